#pragma once
// Two runs in one view: the same field (same catalogue key) of a second
// results directory beside the first. A profile draws both as series named by
// their folders; a contour shows run A, run B or A − B, the difference only
// when the two grids agree. Shared by the window and the batch mode.
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestory/allpostproc.hpp"
#include "kestory/visualiser/plot.hpp"
#include "kestory/visualiser/viewdata.hpp"

namespace kestory::visualiser {

// The second run of a comparison: its directory, the name its series carry and its catalogue.
struct ComparedRun {
    std::string fdir;
    std::string name;
    std::shared_ptr<All_PostProc> pp;
};

// The folder name of a results directory: "runs/slow/" gives "slow".
std::string run_name(const std::string& fdir);
// The legend's names of runs A and B; folders of one name are told apart by " (A)" and " (B)".
std::array<std::string, 2> run_names(const std::string& fdir_a, const std::string& fdir_b);
// Reads the catalogue of `fdir` (NoResultsInDir when it holds no fields); named against run A's folder.
ComparedRun open_compared_run(const std::string& fdir, const std::string& fdir_a);

// What a contour shows when two runs are compared.
enum class ContourOf { a, b, a_minus_b };
inline constexpr std::array<const char*, 3> contour_of_labels{"A", "B", "A \u2212 B"};
// "A", "B", "A-B" or "A − B", in any case; nothing for other text.
std::optional<ContourOf> contour_of_name(const std::string& name);
// "A", "B" or "A-B": the name the command line and the scripts use.
std::string contour_of_key(ContourOf which);

// The field `key` of a catalogue, or null when it has none.
std::shared_ptr<Field> field_named(const All_PostProc& pp, const std::string& key);
// The status line when run B lacks the field: "Run fast has no field rho u: only slow is drawn".
std::string missing_field_text(const std::array<std::string, 2>& names, const std::string& key);

// The two runs' profiles of one request: A's, then B's when `b` is given.
std::vector<ProfileView> compared_profiles(Field& a, Field* b, const ViewRequest& request);
// A's series in the viewer's cycle colours, B's beside it, each labelled with its run's name.
// The positions and the values of each run's profile, as the plot panel takes several series.
struct ComparedSeries {
    std::vector<std::vector<double>> xs, ys;
};
ComparedSeries compared_series(const std::vector<ProfileView>& views);
std::vector<SeriesStyle> compared_series_styles(const std::array<std::string, 2>& names);

// The contour a comparison shows. B's bin window is cut to B's bins; A − B
// needs both runs on one grid (DataMismatch naming both grids otherwise), and
// B or A − B need B to have the field (DataNotAvailable naming run and field).
ContourView compared_contour_view(Field& a, Field* b, ContourOf which, const ViewRequest& request,
                                  const std::array<std::string, 2>& names);

}  // namespace kestory::visualiser
