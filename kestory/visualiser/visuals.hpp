#pragma once
// The controller of the viewer for one results directory: the chooser column,
// the plot area and the two slider rows, and the whole selection state.
// Every control event ends in one of three actions of the current plot type:
// redraw (new plot, automatic limits), update (new data, same limits) or set
// limits.
#include <wx/panel.h>
#include <wx/sizer.h>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestory/allpostproc.hpp"
#include "kestory/molecules/molpostproc.hpp"
#include "kestory/visualiser/compareview.hpp"
#include "kestory/visualiser/molview.hpp"
#include "kestory/visualiser/follow.hpp"
#include "kestory/visualiser/viewdata.hpp"
#include "kestory/visualiser/viewstate.hpp"

class wxCommandEvent;
class wxRadioBox;
class wxTextCtrl;

namespace kestory::visualiser {

class FieldChooserPanel;
class PlotPanel;
class RecordSliderPanel;
class SliderPlusWidth;

// The molecule files of a directory in the catalogue's order; the single entry
// "Empty" (no reader) when there are none.
class MolList {
public:
    using Entry = std::pair<std::string, std::shared_ptr<MoleculeReader>>;
    void set(const std::string& key, std::shared_ptr<MoleculeReader> reader);
    bool contains(const std::string& key) const;
    // The reader of `key` (null for "Empty"); std::out_of_range when absent.
    const std::shared_ptr<MoleculeReader>& at(const std::string& key) const;
    std::vector<std::string> keys() const;
    const std::vector<Entry>& entries() const { return entries_; }
    bool has_molecules() const;

private:
    std::vector<Entry> entries_;
};

// The status line while a view is read: "Reading ρ u, records 3–7…".
std::string reading_text(const std::string& fieldname, std::pair<long, long> records);
// Why the Errors box draws nothing: the tip of the greyed-out box, the status line of a coupled profile.
inline constexpr const char* compared_errors_text = "Errors are not drawn for a comparison of two runs";
inline constexpr const char* coupled_errors_text = "Errors are not drawn for a coupled profile";

class VisualiserPanel : public wxPanel {
public:
    // NoResultsInDir when the directory has neither fields nor molecules.
    VisualiserPanel(wxWindow* parent, const std::string& fdir);

    // --- state -----------------------------------------------------------------------
    std::string fdir;
    std::unique_ptr<All_PostProc> PP;  // nothing when the directory has no fields
    std::unique_ptr<MolAllPostProc> molcatalogue;  // nothing when the directory has no molecule files
    MolList MM;                                    // its readers; "Empty" when there are none
    std::string gridfile;
    std::string fieldname;
    std::shared_ptr<Field> field;
    std::string molname;
    std::shared_ptr<MoleculeReader> mol;
    std::string plottype = "Profile";
    std::vector<std::string> labels;
    ComponentChoice components;
    int normal = 0;
    ClampedWindow recs;  // centre record, half-width, last record
    ClampedWindow bins;  // centre bin along the normal, half-width, last bin
    bool autoscale = false;
    double minp = 0, maxp = 0;
    // Errors: a profile is drawn in a band of ±1 standard error, a contour's
    // component list gains the error map of each component ("<component> error").
    bool errors = false;
    // What the library said of the errors at the last draw (a window reaching no
    // plateau, a field without errors); shown in the status line, empty when nothing.
    std::string errors_notice;
    // Follow: the record window stays on the newest complete records.
    bool following = false;
    long looks = 0;  // looks at the directory made so far

    FieldChooserPanel* choosep = nullptr;
    PlotPanel* plotp = nullptr;
    MolView* molviewp = nullptr;
    RecordSliderPanel* slidersp = nullptr;

    // --- a second run compared with this one (none: one run, as always) ----------------
    std::optional<ComparedRun> compared;
    ContourOf contour_of = ContourOf::a;
    wxRadioBox* contour_of_box = nullptr;  // "A", "B", "A − B"; shown for a comparison's contour
    // What the status line said after the last draw of a comparison ("Run fast has no field …"); empty when all drew.
    std::string compare_notice;
    // Reads the run in `fdir` (NoResultsInDir when it has no fields) and draws it beside this one.
    void compare_with(const std::string& fdir);
    void stop_comparing();
    // A − B on different grids is refused (the error is shown) and the choice goes back to what it was.
    void handle_contour_of(int index);
    bool comparing_profile() const;
    std::array<std::string, 2> compared_names() const;

    // --- handlers (also callable with a name in place of the event) --------------------
    void handle_plottype(const std::string& name);
    void handle_fieldtype(const std::string& name);
    void handle_moltype(const std::string& name);
    void handle_component(int index);
    void handle_normal(int index);
    void handle_autoscale(bool ticked);
    void handle_errors(bool ticked);
    // Whether the Errors box is in force: ticked, on one run's profile or contour (a coupled
    // profile and a comparison of two runs draw none).
    bool errors_apply() const;
    // The entry of the component list shown: a component, or its error map.
    ComponentEntry component_shown() const;
    void handle_minscale(const std::string& typed);
    void handle_maxscale(const std::string& typed);
    void handle_rectxt(const std::string& typed);
    void handle_bintxt(const std::string& typed);
    void save_dialogue(const std::string& default_name);

    // --- setters with clamping ----------------------------------------------------------
    void SetRecord(long rec);
    void SetRecordWidth(long width);
    void SetBin(long bin);
    void SetBinWidth(long width);

    // --- data and drawing -----------------------------------------------------------------
    ViewRequest view_request() const;
    // The view as a script redoes it.
    ScriptView script_view() const;
    ProfileView get_plot_data();
    // A coupled field's profile: four series (MD, CFD, MD constrained, CFD boundary points).
    CoupledProfileView get_kov_plot_data();
    void redraw_kov_plot();
    void update_kov_plot();
    // Whether the profile drawn is the coupled one (checked on the current field).
    bool coupled_profile() const;
    ContourView get_contour_data();
    void redraw();
    void update();
    void set_limits(std::array<double, 2> lims);
    // Molecules: redraw recomputes colours and sizes; update puts in the positions of the shown record.
    void redraw_md();
    void update_md();
    // The records of the current molecule file read so far (the shown one and a few neighbours).
    const FrameCache& molecule_frames() const { return frames_; }

    // --- following a run that is still writing (follow.cpp) --------------------------------
    // How often the directory is looked at (tests shorten it before building a panel).
    static std::chrono::milliseconds poll_interval;
    void handle_follow(bool ticked);
    // Counts the current field's complete records, or the molecules' whole frames,
    // again (the catalogue too, when a source came or went): a longer range extends
    // the record slider, and when following, the window moves onto the newest
    // records and the view is redrawn.
    void look_for_new_records();

    // --- panel control ------------------------------------------------------------------
    void SwitchPanels(const std::string& kind);
    void FieldPanelOnOff(const std::string& mode);
    void toggle_binslider(const std::string& mode);
    void toggle_button(wxWindow* button, const std::string& mode);

    // How save_dialogue asks for a path (tests replace it): the default file
    // name and the type filter in, the chosen path or "" (cancelled) out.
    using SavePathFunction = std::function<std::string(wxWindow* parent, const std::string& default_name,
                                                       const std::string& wildcard)>;
    static SavePathFunction save_path_hook;

private:
    void initialise_visuals(const std::string& key);
    // A directory with molecule files and no field results.
    void initialise_molecule_visuals();
    void read_molecule_catalogue();
    std::optional<GridPoints> surface_grid(long rec) const;
    void build_children();
    void set_bindings();
    void update_components();
    std::size_t component_count() const;
    void show_errors_box();
    void show_errors_notice();
    void update_normals(int keep);
    void show_limits();
    void take_typed_limit(wxTextCtrl* box, const std::string& typed);
    void show_record_row();
    void show_bin_row();
    long bins_along(int axis) const;
    // Runs a handler body; an error that escapes it is shown and the window keeps working.
    void guarded(const std::function<void()>& body);
    void redraw_compared_plot();
    void update_compared_plot();
    std::vector<ProfileView> get_compared_plot_data();
    void show_compare_controls();
    void show_status(const std::string& text);

    void watch_directory();
    // The last whole record of the field, or frame of the molecules, shown now, counted again.
    std::optional<long> count_records_again();
    void take_record_range(long last);
    void show_newest_records();
    void take_new_sources();

    enum class Kind { profile, contour, molecules };
    Kind kind_ = Kind::profile;
    FrameCache frames_;
    MolColours mol_colours_;
    MolSizes mol_sizes_;
    std::vector<std::string> known_sources_;
    std::unique_ptr<DirectoryPoll> poll_;
    bool looking_ = false;
    bool errors_drawn_ = false;  // the last draw showed a band or an error map (the script redoes it)
};

}  // namespace kestory::visualiser
