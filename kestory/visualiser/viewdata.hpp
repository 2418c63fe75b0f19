#pragma once
// The data of a view: what the visualiser (and the batch mode) asks of a
// field for a profile or a contour, with the labels that go with it.
#include <array>
#include <string>
#include <utility>
#include <vector>

#include "kestory/core/field.hpp"

namespace kestory::visualiser {

struct ViewRequest {
    std::string fieldname;
    int normal = 0;
    int component = 0;
    std::pair<long, long> records{0, 0};  // first and last record, both included
    std::pair<long, long> bins{0, 0};     // first and last bin along the normal (contours)
};

struct ProfileView {
    std::vector<double> coords;
    std::vector<double> values;
    std::vector<double> errors;  // standard errors of the values; empty unless asked for
    std::string xlabel, ylabel;
};

struct ContourView {
    // coordinates and values [i][j]: i along the first in-plane axis, j along the second
    Array X, Y, values;
    std::array<int, 2> axes{};
    std::string xlabel, ylabel;
    std::string barlabel;  // the colour bar's title: field and component
    bool error_map = false;  // values are the standard errors of the component's values
};

// The four series of a coupled field's profile, in the order MD, CFD, MD in
// the constrained cells, CFD boundary points.
struct CoupledProfileView {
    std::array<std::vector<double>, 4> coords, values;
    std::string xlabel, ylabel;
};
inline constexpr std::array<const char*, 4> coupled_series_names{"MD", "CFD", "MD const", "CFD const"};

// Whether `field` is drawn as a coupled profile: its class derives directly
// from KOVField.
bool is_coupled(const Field& field);
// profile_both_cnstinfo of a coupled field over the request's records, the
// chosen component of each series.
CoupledProfileView coupled_profile_view(Field& field, const ViewRequest& request);

// The profile along `normal` of the chosen component, missing records read as zeros.
ProfileView profile_view(Field& field, const ViewRequest& request);
// The same with the standard error of every value (block averaging over the records).
ProfileView profile_view_with_errors(Field& field, const ViewRequest& request);
// The plane across `normal`, averaged over the bin window along it.
ContourView contour_view(Field& field, const ViewRequest& request);
// The standard error of that plane's values, titled "<field>_<component> error".
ContourView contour_error_view(Field& field, const ViewRequest& request);

// The viewer's Errors box: the view with its errors when the field has them.
// `notice` gets what the library said about them (a window too short for a
// plateau, naming the file) or why there are none (its DataNotAvailable
// message, and the view comes without them); empty when it said nothing.
ProfileView profile_view_or_plain(Field& field, const ViewRequest& request, std::string& notice);
ContourView contour_error_view_or_plain(Field& field, const ViewRequest& request, std::string& notice);
// The field's class name without namespaces.
std::string class_name(const Field& f);
// Synthetic example fields, which the viewer never opens on by itself.
bool is_example(const std::string& key, const Field& f);
// The two in-plane axes for a normal, ascending.
std::array<int, 2> in_plane_axes(int normal);

}  // namespace kestory::visualiser
