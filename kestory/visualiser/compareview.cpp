/*
 * Compares a second results directory with the first in one view. Runs are named after their
 * folders, and B's catalogue is opened under such a name. A profile is built for each run from the
 * same request and gathered into per-series positions and values for the plot. A contour of A uses
 * the request unchanged, a contour of B uses it cut to B's bins, and A − B subtracts B's values
 * only after check_same_grid accepts both whole grids. The run names label the series, the colour
 * bar and the error texts.
 */
#include "kestory/visualiser/compareview.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <span>

#include "kestory/core/exceptions.hpp"
#include "kestory/core/gridmatch.hpp"

namespace kestory::visualiser {

std::string run_name(const std::string& fdir) {
    namespace fs = std::filesystem;
    // An empty path means the current directory. lexically_normal drops "." and ".." parts, so
    // "runs/./slow/" ends in ".../runs/slow/".
    fs::path p = fs::absolute(fs::path(fdir.empty() ? "." : fdir)).lexically_normal();
    if (p.filename().empty()) p = p.parent_path();  // "runs/slow/" ends in an empty name
    const std::string name = p.filename().string();
    // A root path such as "/" has no folder name, so the whole path is used.
    return name.empty() ? p.string() : name;
}

std::array<std::string, 2> run_names(const std::string& fdir_a, const std::string& fdir_b) {
    std::array<std::string, 2> names{run_name(fdir_a), run_name(fdir_b)};
    // "a/slow" and "b/slow" give "slow (A)" and "slow (B)".
    if (names[0] == names[1]) {
        names[0] += " (A)";
        names[1] += " (B)";
    }
    return names;
}

ComparedRun open_compared_run(const std::string& fdir, const std::string& fdir_a) {
    ComparedRun run;
    run.fdir = fdir;
    // B's name comes from the pair, so it gets " (B)" when both folders share a name.
    run.name = run_names(fdir_a, fdir)[1];
    run.pp = std::make_shared<All_PostProc>(fdir);
    return run;
}

std::optional<ContourOf> contour_of_name(const std::string& name) {
    std::string folded;
    // Blanks are dropped and letters upper-cased, so " a - b " folds to "A-B" and "A − B" to
    // "A−B".
    for (const unsigned char c : name)
        if (!std::isspace(c)) folded += static_cast<char>(std::toupper(c));
    if (folded == "A") return ContourOf::a;
    if (folded == "B") return ContourOf::b;
    if (folded == "A-B" || folded == "A\u2212B") return ContourOf::a_minus_b;
    return std::nullopt;
}

std::string contour_of_key(ContourOf which) {
    return which == ContourOf::a ? "A" : which == ContourOf::b ? "B" : "A-B";
}

std::shared_ptr<Field> field_named(const All_PostProc& pp, const std::string& key) {
    // Checking with contains first means a missing key gives null instead of an exception from at.
    return pp.plotlist.contains(key) ? pp.plotlist.at(key) : nullptr;
}

std::string missing_field_text(const std::array<std::string, 2>& names, const std::string& key) {
    return "Run " + names[1] + " has no field " + key + ": only " + names[0] + " is drawn";
}

std::vector<ProfileView> compared_profiles(Field& a, Field* b, const ViewRequest& request) {
    std::vector<ProfileView> views{profile_view(a, request)};
    if (b) views.push_back(profile_view(*b, request));
    return views;
}

std::vector<SeriesStyle> compared_series_styles(const std::array<std::string, 2>& names) {
    // No colour set: the chart's cycle gives A blue and B orange; the markers tell them apart in grey print too.
    SeriesStyle a{.marker = "o", .markersize = 5.0, .label = names[0]};
    SeriesStyle b{.marker = "s", .markersize = 5.0, .linestyle = "--", .label = names[1]};
    return {a, b};
}

namespace {

// The request with its bin window cut to the bins `field` has along the normal.
ViewRequest within_bins(const Field& field, ViewRequest r) {
    // This is the last bin index along the normal. An empty axis gives -1, and max with 0 keeps
    // the clamp's bounds in order. The second end is clamped from the first, so the window is
    // never inverted. With 50 bins, 40–70 becomes 40–49, and 60–70 becomes 49–49.
    const long last = static_cast<long>(field.grid[static_cast<std::size_t>(r.normal)].size()) - 1;
    r.bins.first = std::clamp(r.bins.first, 0L, std::max(last, 0L));
    r.bins.second = std::clamp(r.bins.second, r.bins.first, std::max(last, 0L));
    return r;
}

Field& field_of_b(Field* b, const ViewRequest& r, const std::array<std::string, 2>& names) {
    if (!b) throw DataNotAvailable("Run " + names[1] + " has no field " + r.fieldname);
    return *b;
}

}  // namespace

ContourView compared_contour_view(Field& a, Field* b, ContourOf which, const ViewRequest& r,
                                  const std::array<std::string, 2>& names) {
    if (which == ContourOf::a) {
        // A's own request is used unchanged.
        ContourView v = contour_view(a, r);
        v.barlabel += " (" + names[0] + ")";
        return v;
    }
    Field& fb = field_of_b(b, r, names);
    if (which == ContourOf::b) {
        ContourView v = contour_view(fb, within_bins(fb, r));
        v.barlabel += " (" + names[1] + ")";
        return v;
    }
    // Checked on the whole grids: equal planes over different bins along the normal would average different slabs.
    check_same_grid(std::span<const Axis1D>(a.grid), std::span<const Axis1D>(fb.grid), names[0], names[1]);
    ContourView v = contour_view(a, r);
    // B is read with A's request, which is valid because the grids were just found equal. The
    // label keeps A's text before the two names.
    const ContourView vb = contour_view(fb, r);
    v.values -= vb.values;
    v.barlabel += ": " + names[0] + " \u2212 " + names[1];
    return v;
}

ComparedSeries compared_series(const std::vector<ProfileView>& views) {
    ComparedSeries s;
    for (const ProfileView& v : views) {
        // There is one series per view, in the order given: A first, then B when present.
        s.xs.push_back(v.coords);
        s.ys.push_back(v.values);
    }
    return s;
}

}  // namespace kestory::visualiser
