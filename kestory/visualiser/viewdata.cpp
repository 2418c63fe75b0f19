/*
 * Turns a Field's profile, coupled profile or contour into plain view structs holding one
 * component, with axis and value labels for the viewer. Every read sets missingrec to returnzeros,
 * contours also limit the normal axis to the chosen bins, and each result is checked for the
 * component before it is sliced. The error variants try the read with errors, gathering the
 * library's messages into a notice, and fall back to the plain read when the field throws
 * DataNotAvailable. A few helpers name a field's class, spot example fields and list the in-plane
 * axes.
 */
#include "kestory/visualiser/viewdata.hpp"

#include <cxxabi.h>

#include <cstdlib>
#include <typeinfo>

#include "kestory/core/exceptions.hpp"
#include "kestory/core/messages.hpp"
#include "kestory/coupled/kov_fields.hpp"

namespace kestory::visualiser {

namespace {
// Sets missingrec to returnzeros, the same option name the generated scripts pass.
ReadOptions viewer_options() {
    ReadOptions o;
    o.missingrec = MissingRec::returnzeros;
    return o;
}

void check_component(const Array& values, int component, const std::string& fieldname) {
    // The last dimension holds the components: values of shape (n, 3) accept components 0 to 2,
    // and component 3 gives "… has no component 3 (it has 3)". A negative component is rejected
    // before the cast.
    const std::size_t ncomp = values.shape(values.dimension() - 1);
    if (component < 0 || static_cast<std::size_t>(component) >= ncomp) {
        throw FormatError(fieldname + " has no component " + std::to_string(component) + " (it has " + std::to_string(ncomp) + ")");
    }
}

// "rho u_u": the field's name and the component's label, the component's number without one.
std::string value_label(const Field& field, const ViewRequest& r) {
    const auto c = static_cast<std::size_t>(r.component);
    // Labels {"u","v","w"} with component 1 give "rho u_v"; component 4 with only three labels
    // gives "rho u_4".
    return r.fieldname + "_" + (c < field.labels.size() ? field.labels[c] : std::to_string(r.component));
}
}  // namespace

std::string class_name(const Field& f) {
    int status = 0;
    const char* mangled = typeid(f).name();
    // Demangles with the Itanium C++ ABI; on failure status is nonzero and the mangled name is
    // kept, and std::free of a null result does nothing.
    char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    std::string name = status == 0 && demangled ? demangled : mangled;
    std::free(demangled);
    const auto colon = name.rfind("::");
    // Only the part after the last "::" is kept: "a::b::Name" gives "Name".
    return colon == std::string::npos ? name : name.substr(colon + 2);
}

bool is_example(const std::string& key, const Field& f) {
    // Case-sensitive substring match on either the key or the class name.
    return key.find("example") != std::string::npos || class_name(f).find("example") != std::string::npos;
}

std::array<int, 2> in_plane_axes(int normal) {
    std::array<int, 2> axes{};
    int k = 0;
    // The two axes other than normal, in increasing order: normal 1 gives {0, 2}, normal 0 gives
    // {1, 2}.
    for (int a = 0; a < 3; ++a) if (a != normal) axes[k++] = a;
    return axes;
}

ProfileView profile_view(Field& field, const ViewRequest& r) {
    auto [coords, values] = field.profile(r.normal, r.records.first, r.records.second, viewer_options());
    check_component(values, r.component, r.fieldname);
    ProfileView v;
    v.coords.assign(coords.begin(), coords.end());
    // One value per row of the profile, taken from the component's column.
    for (std::size_t i = 0; i < values.shape(0); ++i) v.values.push_back(values(i, static_cast<std::size_t>(r.component)));
    v.xlabel = field.axislabels[static_cast<std::size_t>(r.normal)];
    v.ylabel = value_label(field, r);
    return v;
}

ProfileView profile_view_with_errors(Field& field, const ViewRequest& r) {
    auto [coords, values, errors] = field.profile_with_errors(r.normal, r.records.first, r.records.second, viewer_options());
    check_component(values, r.component, r.fieldname);
    ProfileView v;
    v.coords.assign(coords.begin(), coords.end());
    const auto c = static_cast<std::size_t>(r.component);
    for (std::size_t i = 0; i < values.shape(0); ++i) {
        v.values.push_back(values(i, c));
        v.errors.push_back(errors(i, c));
    }
    v.xlabel = field.axislabels[static_cast<std::size_t>(r.normal)];
    v.ylabel = value_label(field, r);
    return v;
}

bool is_coupled(const Field& field) {
    const auto* kov = dynamic_cast<const KOVField*>(&field);
    // True only when the field's dynamic type is exactly the type direct_subclass reports; a field
    // that is not a KOVField gives false.
    return kov && typeid(field) == kov->direct_subclass();
}

CoupledProfileView coupled_profile_view(Field& field, const ViewRequest& r) {
    // The reference cast throws std::bad_cast for a field that is not a KOVField.
    auto& kov = dynamic_cast<KOVField&>(field);
    auto p = kov.profile_both_cnstinfo(r.normal, r.records.first, r.records.second, viewer_options());
    // Series index s follows the order MD, CFD, MD constrained, CFD boundary, the same order the
    // coupled-profile scripts use.
    const std::array<std::pair<const Axis1D*, const Array*>, 4> series{
        std::pair{&p.both.md_pos, &p.both.md_profile}, std::pair{&p.both.cfd_pos, &p.both.cfd_profile},
        std::pair{&p.md_cnst_pos, &p.md_cnst_profile}, std::pair{&p.cfd_bc_pos, &p.cfd_bc_values}};
    CoupledProfileView v;
    const auto c = static_cast<std::size_t>(r.component);
    for (std::size_t s = 0; s < series.size(); ++s) {
        const auto& [pos, values] = series[s];
        check_component(*values, r.component, r.fieldname);
        v.coords[s].assign(pos->begin(), pos->end());
        for (std::size_t i = 0; i < values->shape(0); ++i) v.values[s].push_back((*values)(i, c));
    }
    v.xlabel = field.axislabels[static_cast<std::size_t>(r.normal)];
    v.ylabel = value_label(field, r);
    return v;
}

namespace {
ReadOptions contour_options(const ViewRequest& r) {
    ReadOptions o = viewer_options();
    BinLimits limits;
    // The end is exclusive, so bins (8, 12) become the range 8 to 13 and include bin 12; the other
    // two axes keep the default of BinLimits.
    limits[static_cast<std::size_t>(r.normal)] = BinRange{r.bins.first, r.bins.second + 1};
    o.binlimits = limits;
    return o;
}

// The chosen component's plane of `values` on the coordinates X, Y.
ContourView contour_of_component(const Field& field, const ViewRequest& r, Array X, Array Y, const Array& values) {
    check_component(values, r.component, r.fieldname);
    ContourView v;
    v.axes = in_plane_axes(r.normal);
    v.X = std::move(X);
    v.Y = std::move(Y);
    // A fresh plane of shape (rows, columns), filled from the component slice of the
    // three-dimensional values.
    v.values = array_zeros({values.shape(0), values.shape(1)});
    for (std::size_t i = 0; i < values.shape(0); ++i)
        for (std::size_t j = 0; j < values.shape(1); ++j) v.values(i, j) = values(i, j, static_cast<std::size_t>(r.component));
    // Contour axes are labelled with their axis numbers, as the viewer always has.
    v.xlabel = std::to_string(v.axes[0]);
    v.ylabel = std::to_string(v.axes[1]);
    v.barlabel = value_label(field, r);
    return v;
}

// Runs `with_errors`; the library's lines meanwhile become `notice`. A field without errors
// gives its message as the notice and `plain` is run instead.
template <class View, class WithErrors, class Plain>
View with_errors_or_plain(WithErrors with_errors, Plain plain, std::string& notice) {
    // Cleared first, so a notice from an earlier call never survives a call that succeeds without
    // messages.
    notice.clear();
    try {
        // The tap lives only inside the try block, so it is destroyed before plain() runs.
        MessageTap tap;
        View v = with_errors();
        for (const auto& line : tap.lines()) notice += (notice.empty() ? "" : "; ") + line;
        return v;
    } catch (const DataNotAvailable& e) {
        // Only DataNotAvailable leads to the fallback; lines gathered before it are dropped and
        // the exception text becomes the whole notice. Other exceptions, and any thrown by
        // plain(), reach the caller.
        notice = e.what();
    }
    return plain();
}
}  // namespace

ContourView contour_view(Field& field, const ViewRequest& r) {
    auto [X, Y, values] = field.contour(in_plane_axes(r.normal), r.records.first, r.records.second, contour_options(r));
    return contour_of_component(field, r, std::move(X), std::move(Y), values);
}

ContourView contour_error_view(Field& field, const ViewRequest& r) {
    auto [X, Y, values, errors] =
        field.contour_with_errors(in_plane_axes(r.normal), r.records.first, r.records.second, contour_options(r));
    // The errors array supplies the plane and the values are discarded, so the component check
    // also runs on errors.
    ContourView v = contour_of_component(field, r, std::move(X), std::move(Y), errors);
    v.barlabel += " error";
    v.error_map = true;
    return v;
}

ProfileView profile_view_or_plain(Field& field, const ViewRequest& r, std::string& notice) {
    return with_errors_or_plain<ProfileView>([&] { return profile_view_with_errors(field, r); },
                                             [&] { return profile_view(field, r); }, notice);
}

ContourView contour_error_view_or_plain(Field& field, const ViewRequest& r, std::string& notice) {
    return with_errors_or_plain<ContourView>([&] { return contour_error_view(field, r); },
                                             [&] { return contour_view(field, r); }, notice);
}

}  // namespace kestory::visualiser
