/*
 * Builds the viewer's main panel over a results directory, from a field catalogue and a molecule
 * catalogue, with chooser, plot, molecule view and slider children, and routes each control's
 * event through guarded into a handler. Handlers change the shared selection state (the recs and
 * bins windows, components, normal, kind_, errors, compared) and then call either redraw, which
 * draws afresh with labels and reads the new limits back, or update, which swaps in new data only.
 * Both fetch data through view_request and the view functions, chosen by kind_, the field and any
 * comparison. build_children must run before set_bindings and before any handler, because every
 * handler reaches the children.
 */
#include "kestory/visualiser/visuals.hpp"

#include <wx/button.h>
#include <wx/frame.h>
#include <wx/statusbr.h>
#include <wx/utils.h>
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/filedlg.h>
#include <wx/radiobox.h>
#include <wx/slider.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <typeinfo>

#include "kestory/core/exceptions.hpp"
#include "kestory/core/headerdata.hpp"
#include "kestory/core/messages.hpp"
#include "kestory/molecules/monomers.hpp"
#include "kestory/visualiser/choosefield.hpp"
#include "kestory/visualiser/mainframe.hpp"
#include "kestory/visualiser/minispinctrl.hpp"
#include "kestory/visualiser/plot.hpp"
#include "kestory/visualiser/sliders.hpp"
#include "ombrel/misc.hpp"
#include "ombrel/text.hpp"

namespace kestory::visualiser {

// Empty unless set; when set, save_dialogue takes the path from it instead of opening a file
// dialog.
VisualiserPanel::SavePathFunction VisualiserPanel::save_path_hook;

namespace {
// Position of `key` among the sorted keys (the order the chooser lists them in).
int sorted_index(const std::vector<std::string>& keys, const std::string& key) {
    std::vector<std::string> sorted = keys;
    std::sort(sorted.begin(), sorted.end());
    // A key missing from the list gives keys.size().
    return static_cast<int>(std::find(sorted.begin(), sorted.end(), key) - sorted.begin());
}

// "Contour of": A, B or A − B in one row, for a comparison of two runs.
wxRadioBox* make_contour_of_box(wxWindow* parent) {
    wxArrayString choices;
    for (const char* label : contour_of_labels) choices.Add(wxString::FromUTF8(label));
    // The buttons follow contour_of_labels in order, so a selection index is read directly as a
    // ContourOf value.
    return new wxRadioBox(parent, wxID_ANY, "Contour of", wxDefaultPosition, wxDefaultSize, choices, 1, wxRA_SPECIFY_ROWS);
}

std::optional<double> number_in(const wxTextCtrl* box) {
    // Empty when ombrel::parse_double finds no number in the box's text.
    return ombrel::parse_double(box->GetValue().ToStdString());
}

// While a view's records are read (seconds, for a large directory): the busy
// cursor, and the window's status line says what is read; both go after.
class ReadingNotice {
public:
    ReadingNotice(wxWindow* panel, const std::string& text) {
        // Without a frame or a status bar, only the busy cursor is shown.
        if (auto* frame = wxDynamicCast(wxGetTopLevelParent(panel), wxFrame)) statusbar_ = frame->GetStatusBar();
        if (!statusbar_) return;
        statusbar_->SetStatusText(wxString::FromUTF8(text));
        statusbar_->Update();  // painted now: the read keeps the event loop away
    }
    ~ReadingNotice() {
        // The members go after this body, so the busy cursor stays until the status text is
        // cleared.
        if (statusbar_) statusbar_->SetStatusText("");
    }
    ReadingNotice(const ReadingNotice&) = delete;
    ReadingNotice& operator=(const ReadingNotice&) = delete;

private:
    // Constructed before the body runs, so the busy cursor shows even when there is no status bar.
    wxBusyCursor busy_;
    wxStatusBar* statusbar_ = nullptr;
};
}  // namespace

std::string reading_text(const std::string& fieldname, std::pair<long, long> records) {
    // Records {3, 7} give "Reading <field>, records 3–7…", with the field name passed through
    // ombrel::latextounicode.
    return "Reading " + ombrel::latextounicode(fieldname) + ", records " + std::to_string(records.first) + "\u2013" +
           std::to_string(records.second) + "\u2026";
}

VisualiserPanel::VisualiserPanel(wxWindow* parent, const std::string& fdir_in) : wxPanel(parent) {
    fdir = with_slash(fdir_in);
    try {
        // A directory with no field results leaves PP empty; molecules alone may still be shown.
        PP = std::make_unique<All_PostProc>(fdir);
    } catch (const NoResultsInDir&) {
    }
    read_molecule_catalogue();
    // With neither fields nor a readable molecule file, the panel cannot be built.
    if (!PP && !MM.has_molecules()) throw NoResultsInDir("No results in " + fdir);
    gridfile = fdir + "/surface.grid";
    bool initialised = false;
    if (PP) {
        // Each non-example field is tried in catalogue order, and the first one that reads sets
        // the view. A field that throws DataNotAvailable leaves half-built children, which are
        // destroyed before the next try.
        for (const auto& [key, f] : PP->plotlist.entries()) {
            if (is_example(key, *f)) continue;
            try {
                initialise_visuals(key);
                initialised = true;
                break;
            } catch (const DataNotAvailable&) {
                DestroyChildren();
            }
        }
    }
    // MM holds at least the "Empty" entry added by read_molecule_catalogue, so back() has an
    // element.
    molname = MM.keys().back();
    if (initialised) return;
    // No field could be read: the first key is opened anyway, or molecule-only controls are built
    // when there are no fields, and then the first molecule file that opens becomes the view.
    if (PP) initialise_visuals(PP->plotlist.keys().front());
    else initialise_molecule_visuals();
    // The first molecule file that can be read is shown.
    const std::vector<std::string> keys = MM.keys();
    for (std::size_t k = 0; k < keys.size(); ++k) {
        molname = keys[k];
        try {
            handle_plottype("Molecules");
            return;
        } catch (const DataNotAvailable& e) {
            say(std::string("Molecules: ") + e.what());  // try the next file
            // mol may already point at the failed file, so it is cleared before the next try.
            mol.reset();
        }
    }
}

void VisualiserPanel::read_molecule_catalogue() {
    std::error_code ec;
    // A missing directory stays "no results", as the field catalogue reports it.
    if (std::filesystem::is_directory(fdir, ec)) {
        try {
            molcatalogue = std::make_unique<MolAllPostProc>(fdir);
            // Each reader is stored under its catalogue key and replaces an earlier reader with
            // the same key.
            for (const auto& [key, reader] : molcatalogue->plotlist) MM.set(key, reader);
        } catch (const NoResultsInDir&) {
            molcatalogue.reset();
        }
    }
    // The placeholder keeps the list non-empty. Its null reader does not count for has_molecules,
    // and handle_moltype turns it away with a message.
    if (!MM.has_molecules()) MM.set("Empty", nullptr);
}

void VisualiserPanel::build_children() {
    // The old children go first, so a retried or rebuilt panel never holds two sets.
    DestroyChildren();
    plotp = new PlotPanel(this);
    molviewp = make_mol_view(this);
    choosep = new FieldChooserPanel(this, PP ? PP->plotlist.keys() : std::vector<std::string>{}, MM.keys());
    slidersp = new RecordSliderPanel(this);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(choosep, 0, wxEXPAND);
    row->Add(plotp, 1, wxEXPAND);
    row->Add(molviewp, 1, wxEXPAND);
    auto* column = new wxBoxSizer(wxVERTICAL);
    column->Add(row, 1, wxEXPAND);
    column->Add(slidersp, 0, wxEXPAND);
    SetSizer(column);
    molviewp->Hide();
    // The plot panel gets script_view as its source for the current view.
    plotp->set_view_source([this] { return script_view(); });
    // The A/B/A − B box sits at the foot of the chooser and starts hidden; show_compare_controls
    // shows it only for contour comparisons.
    contour_of_box = make_contour_of_box(choosep);
    choosep->GetSizer()->Add(contour_of_box, 0, wxEXPAND | wxALL, 2);
    contour_of_box->Hide();
    Layout();
}

ScriptView VisualiserPanel::script_view() const {
    ScriptView v;
    v.plottype = plottype;
    v.fdir = fdir;
    v.fieldname = fieldname;
    v.rec = recs.centre();
    v.recwidth = recs.width();
    // This is the data component, so an error-map entry gives the component it maps.
    v.component = view_request().component;
    // Records whether the last draw actually carried errors, not whether the Errors box is ticked.
    v.errors = errors_drawn_;
    v.normal = normal;
    v.bin = bins.centre();
    v.binwidth = bins.width();
    v.coupled = field && is_coupled(*field);
    if (compared) {
        v.compare_fdir = compared->fdir;
        v.contour_of = contour_of_key(contour_of);
    }
    return v;
}

void VisualiserPanel::initialise_visuals(const std::string& key) {
    say("Trying to initialise visuals with " + key);
    fieldname = key;
    field = PP->plotlist.at(key);
    // Children are built before the bindings and before any state that writes to the sliders or
    // boxes.
    build_children();
    set_bindings();
    watch_directory();
    autoscale = false;
    labels = field->labels;
    components = ComponentChoice{};
    update_components();
    update_normals(0);
    plottype = "Profile";
    kind_ = Kind::profile;
    bins = ClampedWindow{};
    recs = ClampedWindow{};
    // For a grid of 50 points along axis 0, the bin range is 0 ... 49 with centre 24. A last
    // record of 10.6 gives records 0 ... 10 with centre 5. Both windows have width 0 after the
    // reset.
    bins.set_max(bins_along(0) - 1);
    bins.set_centre(bins.max() / 2);
    recs.set_max(whole_records(field->maxrec));
    recs.set_centre(recs.max() / 2);
    // The sliders' ranges follow the clamped windows, so they are set only after set_max.
    slidersp->recslider->SetMax(static_cast<int>(recs.max()));
    slidersp->binslider->SetMax(static_cast<int>(bins.max()));
    show_record_row();
    show_bin_row();
    // A profile has no bin window, so the bin slider starts disabled.
    toggle_binslider("Off");
    redraw();
    // The radio index is the key's place in sorted order; handle_fieldtype then redraws with this
    // field in force.
    choosep->fieldtype_p->fieldradiobox->SetSelection(sorted_index(PP->plotlist.keys(), fieldname));
    handle_fieldtype(fieldname);
}

void VisualiserPanel::initialise_molecule_visuals() {
    say("Trying to initialise visuals with molecules only");
    fieldname.clear();
    field.reset();
    build_children();
    set_bindings();
    watch_directory();
    autoscale = false;
    labels.clear();
    components = ComponentChoice{};
    bins = ClampedWindow{};
    recs = ClampedWindow{};
    // Records get their range from the molecule file once handle_moltype opens one.
    toggle_binslider("Off");
}

void VisualiserPanel::guarded(const std::function<void()>& body) {
    // ProgramExit passes through, so an ordered exit still ends the program. Any other
    // std::exception is logged and shown in a dialog, so a failing event never escapes its
    // handler. Exceptions that do not derive from std::exception are not caught.
    try {
        body();
    } catch (const ProgramExit&) {
        throw;
    } catch (const std::exception& e) {
        say(std::string("Error: ") + e.what());
        showMessageDlg(wxString::FromUTF8(e.what()), "Error", wxOK | wxICON_ERROR);
    }
}

void VisualiserPanel::set_bindings() {
    // Every handler is wrapped in guarded, so an error inside a handler ends in a dialog instead
    // of the wxWidgets event loop.
    auto on = [this](wxWindow* w, auto type, auto fn) { w->Bind(type, [this, fn](auto& e) { guarded([&] { fn(e); }); }); };
    on(choosep->plottype_p->radiobox, wxEVT_RADIOBOX,
       [this](wxCommandEvent& e) { handle_plottype(e.GetString().ToStdString()); });
    on(choosep->fieldtype_p->fieldradiobox, wxEVT_RADIOBOX,
       [this](wxCommandEvent& e) { handle_fieldtype(ombrel::unicodetolatex(e.GetString().utf8_string())); });
    on(choosep->moltype_p->molradiobox, wxEVT_RADIOBOX,
       [this](wxCommandEvent& e) { handle_moltype(e.GetString().utf8_string()); });
    on(choosep->component_p->componentcombobox, wxEVT_COMBOBOX, [this](wxCommandEvent& e) { handle_component(e.GetSelection()); });
    on(choosep->component_p->normalcombobox, wxEVT_COMBOBOX, [this](wxCommandEvent& e) { handle_normal(e.GetSelection()); });
    on(contour_of_box, wxEVT_RADIOBOX, [this](wxCommandEvent& e) { handle_contour_of(e.GetInt()); });
    on(choosep->autoscale_b, wxEVT_CHECKBOX, [this](wxCommandEvent& e) { handle_autoscale(e.IsChecked()); });
    on(choosep->errors_b, wxEVT_CHECKBOX, [this](wxCommandEvent& e) { handle_errors(e.IsChecked()); });
    on(choosep->minpspin, wxEVT_TEXT_ENTER, [this](wxCommandEvent&) { handle_minscale(choosep->minpspin->GetValue().ToStdString()); });
    on(choosep->maxpspin, wxEVT_TEXT_ENTER, [this](wxCommandEvent&) { handle_maxscale(choosep->maxpspin->GetValue().ToStdString()); });
    SliderPlusWidth* rec = slidersp->recslider;
    SliderPlusWidth* bin = slidersp->binslider;
    // Both thumb-track and scroll-changed events move the window, so the plot follows the drag and
    // settles on the final value.
    for (auto type : {wxEVT_SCROLL_THUMBTRACK, wxEVT_SCROLL_CHANGED}) {
        on(rec->slider, type, [this, rec](wxScrollEvent&) { SetRecord(rec->slider->GetValue()); });
        on(bin->slider, type, [this, bin](wxScrollEvent&) { SetBin(bin->slider->GetValue()); });
    }
    on(rec->slidertext, wxEVT_TEXT_ENTER, [this, rec](wxCommandEvent&) { handle_rectxt(rec->slidertext->GetValue().ToStdString()); });
    on(bin->slidertext, wxEVT_TEXT_ENTER, [this, bin](wxCommandEvent&) { handle_bintxt(bin->slidertext->GetValue().ToStdString()); });
    on(rec->spin, EVT_MINISPIN, [this](SpinEvent& e) { SetRecordWidth(e.GetValue()); });
    on(bin->spin, EVT_MINISPIN, [this](SpinEvent& e) { SetBinWidth(e.GetValue()); });
    on(choosep->save_b, wxEVT_BUTTON, [this](wxCommandEvent&) { save_dialogue("fig.png"); });
    on(choosep->save_d, wxEVT_BUTTON, [this](wxCommandEvent&) { save_dialogue("data.csv"); });
    on(choosep->save_s, wxEVT_BUTTON, [this](wxCommandEvent&) { save_dialogue("script.py"); });
}

long VisualiserPanel::bins_along(int axis) const {
    // Counts the points of the field's grid along `axis`; the bin range ends one below this. A
    // field must be set and the axis must be within the grid.
    return static_cast<long>(field->grid[static_cast<std::size_t>(axis)].size());
}

// --- plot type, field, molecule file ----------------------------------------------------

void VisualiserPanel::handle_plottype(const std::string& name) {
    if (name != "Profile" && name != "Contour" && name != "Molecules") end_program("Error in plotype specified");
    // Without a field, only Molecules can be chosen, and the box goes back to the type in force.
    if (name != "Molecules" && !field) {
        choosep->plottype_p->radiobox->SetStringSelection(plottype);
        showMessageDlg("No field results in this directory, only molecules");
        return;
    }
    plottype = name;
    choosep->plottype_p->radiobox->SetStringSelection(name);  // the box shows the type in force
    if (name == "Molecules") {
        SwitchPanels("molecules");
        kind_ = Kind::molecules;
        toggle_binslider("Off");
        // In the molecule view nothing can be saved as a figure, data or script.
        for (wxWindow* b : {static_cast<wxWindow*>(choosep->save_b), static_cast<wxWindow*>(choosep->save_d),
                            static_cast<wxWindow*>(choosep->save_s)}) {
            toggle_button(b, "Off");
        }
        // Only the component box stays on, because molecule colours follow the chosen component.
        if (choosep->fieldtype_p->IsShown()) {
            FieldPanelOnOff("ComponentsOnly");
            choosep->fieldtype_p->Hide();
            choosep->moltype_p->Show();
        }
        choosep->moltype_p->molradiobox->SetSelection(sorted_index(MM.keys(), molname));
        handle_moltype(molname);
    } else {
        SwitchPanels("plot");
        kind_ = name == "Profile" ? Kind::profile : Kind::contour;
        toggle_binslider(name == "Contour" ? "On" : "Off");
        toggle_button(choosep->save_b, "On");
        toggle_button(choosep->save_d, name == "Contour" ? "Off" : "On");
        toggle_button(choosep->save_s, "On");
        if (choosep->moltype_p->IsShown()) {
            FieldPanelOnOff("On");
            choosep->moltype_p->Hide();
            choosep->fieldtype_p->Show();
        }
        // autoscale is true for this call only; the final redraw puts the checkbox back to the
        // user's choice.
        const bool saved = autoscale;
        autoscale = true;
        handle_fieldtype(fieldname);
        autoscale = saved;
        if (name == "Profile") say(class_name(*field));
    }
    // The Compare and Errors controls depend on kind_, so they are refreshed after it changes.
    show_compare_controls();
    show_errors_box();
    choosep->Layout();
    Layout();
    redraw();
}

void VisualiserPanel::handle_fieldtype(const std::string& name) {
    // The key must be in the catalogue. The normal is kept, and the windows keep their centres and
    // widths where the new ranges allow.
    field = PP->plotlist.at(name);
    fieldname = name;
    labels = field->labels;
    update_components();
    update_normals(normal);
    // New maxima: the half-widths are cut to the new ranges before the centres move.
    bins.set_max(bins_along(normal) - 1);
    recs.set_max(whole_records(field->maxrec));
    slidersp->recslider->SetMax(static_cast<int>(recs.max()));
    slidersp->binslider->SetMax(static_cast<int>(bins.max()));
    show_record_row();
    // The bin row is refreshed only for contours, where the bin slider is on.
    if (kind_ == Kind::contour) show_bin_row();
    redraw();
}

void VisualiserPanel::handle_moltype(const std::string& name) {
    // The "Empty" placeholder and unknown names end here with a message and no change of state.
    if (!MM.contains(name) || !MM.at(name)) {
        showMessageDlg("No Molecular data found. Should be format vmd_out.dcd, vmd_temp.dcd, final_state, initial_state, etc");
        return;
    }
    mol = MM.at(name);
    molname = name;
    // The frame cache is rebuilt from the new reader.
    frames_ = FrameCache(mol);
    labels = mol->labels();
    update_components();
    // The record range becomes the file's last record; set_max clamps the width and then the
    // centre into it.
    recs.set_max(mol->maxrec());
    slidersp->recslider->SetMax(static_cast<int>(recs.max()));
    autoscale = true;
    if (recs.centre() > recs.max()) SetRecord(recs.max());
    autoscale = false;  // later record changes update, whatever the Autoscale box says
    show_record_row();
    redraw();
}

// --- component, normal, limits ---------------------------------------------------------

void VisualiserPanel::update_components() {
    wxComboBox* box = choosep->component_p->componentcombobox;
    box->Clear();
    // Without labels, the components are named by index: a field with 3 values per bin gives 0, 1,
    // 2.
    std::vector<std::string> names = labels;
    if (names.empty())
        for (std::size_t i = 0; i < component_count(); ++i) names.push_back(std::to_string(i));
    // Error-map entries are added only for contours with errors in force. Labels u, v, w give six
    // entries, and entry 4 is the error map of v.
    const std::vector<std::string> entries = component_entries(names, errors_apply() && kind_ == Kind::contour);
    for (const auto& e : entries) box->Append(wxString::FromUTF8(e));
    // refill keeps the choice within the new list and brings back a remembered choice when it
    // fits.
    components.refill(entries.size());
    box->SetSelection(components.component);
}

std::size_t VisualiserPanel::component_count() const {
    if (!labels.empty()) return labels.size();
    // Without labels, nperbin counts the components, at least 1; with no field there is 1.
    return static_cast<std::size_t>(field ? std::max(field->nperbin, 1L) : 1L);
}

ComponentEntry VisualiserPanel::component_shown() const { return component_entry(components.component, component_count()); }

bool VisualiserPanel::errors_apply() const {
    // Errors are off for molecules, comparisons and coupled profiles, whatever the box says.
    if (!errors || !field || compared) return false;
    return (kind_ == Kind::profile && !coupled_profile()) || kind_ == Kind::contour;
}

void VisualiserPanel::handle_errors(bool ticked) {
    errors = ticked;
    // On a contour the list grows or shrinks by the error-map entries, so it is rebuilt. Unticking
    // while on entry 4 of 6 falls back to 0, and ticking again returns to 4.
    update_components();
    redraw();
}

// A comparison draws no errors: the box is greyed out, keeps its tick, and its tip says why.
void VisualiserPanel::show_errors_box() {
    wxCheckBox* box = choosep->errors_b;
    box->SetValue(errors);
    box->Enable(!compared && kind_ != Kind::molecules);
    if (compared) box->SetToolTip(wxString::FromUTF8(compared_errors_text));
    else box->UnsetToolTip();
}

// The library's own lines went to the console as it said them; the status line keeps them in sight.
void VisualiserPanel::show_errors_notice() { show_status(errors_notice); }

void VisualiserPanel::update_normals(int keep) {
    wxComboBox* box = choosep->component_p->normalcombobox;
    box->Clear();
    if (field)
        for (const auto& a : field->axislabels) box->Append(wxString::FromUTF8(a));
    // normal is set to keep even when the field has no axes; keep is taken to index
    // field->axislabels.
    normal = keep;
    if (box->GetCount() > 0) box->SetSelection(normal);
}

void VisualiserPanel::handle_component(int index) {
    if (index < 0) return;
    components.choose(index);
    redraw();
}

void VisualiserPanel::handle_normal(int index) {
    // Only axes 0 to 2 are normals, and the bin window is clamped to the grid along the new one.
    if (index < 0 || index > 2) return;
    normal = index;
    bins.set_max(bins_along(normal) - 1);
    slidersp->binslider->SetMax(static_cast<int>(bins.max()));
    if (kind_ == Kind::contour) show_bin_row();
    redraw();
}

void VisualiserPanel::handle_autoscale(bool ticked) {
    autoscale = ticked;
    redraw();
}

void VisualiserPanel::handle_minscale(const std::string& typed) { take_typed_limit(choosep->minpspin, typed); }
void VisualiserPanel::handle_maxscale(const std::string& typed) { take_typed_limit(choosep->maxpspin, typed); }

// One limit from what was typed in `box`, the other from the other box; both must be numbers.
void VisualiserPanel::take_typed_limit(wxTextCtrl* box, const std::string& typed) {
    const bool is_min = box == choosep->minpspin;
    const auto mine = ombrel::parse_double(typed);
    const auto other = number_in(is_min ? choosep->maxpspin : choosep->minpspin);
    // A non-number in either box leaves the limits as they were.
    if (!mine || !other) return;
    minp = is_min ? *mine : *other;
    maxp = is_min ? *other : *mine;
    // ChangeValue sets the text without sending a text event.
    box->ChangeValue(typed);
    set_limits({minp, maxp});
}

void VisualiserPanel::show_limits() {
    // ChangeValue is used here too, so showing the limits is never taken for a typed limit.
    choosep->minpspin->ChangeValue(ombrel::round_to_n(minp, 3));
    choosep->maxpspin->ChangeValue(ombrel::round_to_n(maxp, 3));
}

// --- records and bins --------------------------------------------------------------------

void VisualiserPanel::show_record_row() {
    slidersp->recslider->SetValue(static_cast<int>(recs.centre()));
    slidersp->recslider->spin->SetValue(static_cast<int>(recs.width()));
    // A time label appears only for fields, and only for a record the field can time; otherwise
    // the label is empty.
    const auto time = field && kind_ != Kind::molecules ? field->record_time(recs.centre()) : std::nullopt;
    slidersp->show_record_time(time ? time->label() : "");
}

void VisualiserPanel::show_bin_row() {
    slidersp->binslider->SetValue(static_cast<int>(bins.centre()));
    slidersp->binslider->spin->SetValue(static_cast<int>(bins.width()));
}

void VisualiserPanel::SetRecord(long rec) {
    recs.set_centre(rec);
    show_record_row();
    // With Autoscale ticked, the plot is drawn afresh with new limits; otherwise only the data
    // changes and the limits stay.
    autoscale ? redraw() : update();
}

void VisualiserPanel::SetRecordWidth(long width) {
    recs.set_width(width);
    show_record_row();
    autoscale ? redraw() : update();
}

void VisualiserPanel::SetBin(long bin) {
    bins.set_centre(bin);
    show_bin_row();
    autoscale ? redraw() : update();
}

void VisualiserPanel::SetBinWidth(long width) {
    bins.set_width(width);
    show_bin_row();
    autoscale ? redraw() : update();
}

void VisualiserPanel::handle_rectxt(const std::string& typed) {
    const auto n = ombrel::parse_int(typed);
    if (!n) return;
    // Typed numbers above the range become its end, and set_centre then clamps. With max 10 and
    // width 2, typing 999 gives centre 8.
    SetRecord(*n > recs.max() ? recs.max() : *n);
}

void VisualiserPanel::handle_bintxt(const std::string& typed) {
    const auto n = ombrel::parse_int(typed);
    if (!n) return;
    SetBin(*n > bins.max() ? bins.max() : *n);
}

// --- data and drawing ------------------------------------------------------------------------

ViewRequest VisualiserPanel::view_request() const {
    // The record and bin windows go in as inclusive bounds, and an error-map entry asks for its
    // own component's data.
    return {fieldname, normal, component_shown().component, recs.bounds(), bins.bounds()};
}

ProfileView VisualiserPanel::get_plot_data() {
    // Cleared first, so a view drawn without errors never keeps the previous draw's flag or
    // notice.
    errors_drawn_ = false;
    errors_notice.clear();
    ProfileView v;
    {
        // The notice lives only in this block, so the status line is free again before
        // show_errors_notice writes to it.
        ReadingNotice notice(this, reading_text(fieldname, view_request().records));
        // Without errors in force, the plain profile is returned and errors_drawn_ stays false.
        if (!errors_apply()) return profile_view(*field, view_request());
        v = profile_view_or_plain(*field, view_request(), errors_notice);
    }
    // The library may return no errors, so the flag follows what was actually drawn.
    errors_drawn_ = !v.errors.empty();
    show_errors_notice();  // after the reading notice has cleared the status line
    return v;
}

ContourView VisualiserPanel::get_contour_data() {
    errors_drawn_ = false;
    errors_notice.clear();
    ContourView v;
    {
        ReadingNotice notice(this, reading_text(fieldname, view_request().records));
        // A comparison draws A, B or A − B as contour_of says; B's field is null when run B lacks
        // it.
        if (compared)
            return compared_contour_view(*field, field_named(*compared->pp, fieldname).get(), contour_of, view_request(),
                                         compared_names());
        // The plain contour is drawn unless errors apply and the chosen entry is an error map.
        if (!errors_apply() || !component_shown().error_map) return contour_view(*field, view_request());
        v = contour_error_view_or_plain(*field, view_request(), errors_notice);
    }
    // Taken from the view, so a fallback to plain values clears it.
    errors_drawn_ = v.error_map;
    show_errors_notice();
    return v;
}

CoupledProfileView VisualiserPanel::get_kov_plot_data() {
    ReadingNotice notice(this, reading_text(fieldname, view_request().records));
    return coupled_profile_view(*field, view_request());
}

bool VisualiserPanel::coupled_profile() const { return kind_ == Kind::profile && field && is_coupled(*field); }

void VisualiserPanel::redraw_kov_plot() {
    CoupledProfileView v = get_kov_plot_data();
    // Errors do not apply to coupled profiles, so a ticked box puts coupled_errors_text on the
    // status line.
    if (errors) show_status(coupled_errors_text);
    // The limit boxes and minp, maxp stay as they were.
    plotp->redraw_plot_many({v.coords.begin(), v.coords.end()}, {v.values.begin(), v.values.end()},
                            coupled_series_styles(), v.xlabel, v.ylabel);
    Refresh();
}

void VisualiserPanel::update_kov_plot() {
    CoupledProfileView v = get_kov_plot_data();
    if (errors) show_status(coupled_errors_text);
    plotp->update_plot_many({v.coords.begin(), v.coords.end()}, {v.values.begin(), v.values.end()});
    Refresh();
}

void VisualiserPanel::redraw() {
    // Coupled fields are tested first, then comparisons, then kind_; a molecule view falls through
    // to redraw_md.
    if (coupled_profile()) {
        redraw_kov_plot();
    } else if (comparing_profile()) {
        redraw_compared_plot();
    } else if (kind_ == Kind::profile) {
        ProfileView v = get_plot_data();
        plotp->redraw_plot(v.coords, v.values, v.xlabel, v.ylabel, v.errors);
        // The limits the plot chose are read back into minp and maxp and shown in the boxes.
        std::tie(minp, maxp) = std::pair(plotp->plot_limits()[0], plotp->plot_limits()[1]);
        show_limits();
    } else if (kind_ == Kind::contour) {
        ContourView v = get_contour_data();
        plotp->redraw_contour(v.X, v.Y, v.values, v.xlabel, v.ylabel, v.barlabel);
        std::tie(minp, maxp) = std::pair(plotp->contour_limits()[0], plotp->contour_limits()[1]);
        show_limits();
    } else {
        redraw_md();
    }
    choosep->autoscale_b->SetValue(autoscale);  // the box shows the state in force
}

void VisualiserPanel::update() {
    // Uses the same dispatch as redraw, but only new data goes to the plot, so labels and limits
    // stay.
    if (coupled_profile()) {
        update_kov_plot();
    } else if (comparing_profile()) {
        update_compared_plot();
    } else if (kind_ == Kind::profile) {
        ProfileView v = get_plot_data();
        plotp->update_plot(v.coords, v.values, v.errors);
    } else if (kind_ == Kind::contour) {
        plotp->update_contour(get_contour_data().values);
    } else {
        update_md();
    }
}

std::optional<GridPoints> VisualiserPanel::surface_grid(long rec) const {
    std::error_code ec;
    // Without a surface.grid file, no grid is drawn.
    if (!std::filesystem::is_regular_file(gridfile, ec)) return std::nullopt;
    // ny and nz come from the molecule catalogue; missing or unparseable values give 1.
    const long ny = molcatalogue ? ombrel::parse_int(molcatalogue->ny).value_or(1) : 1;
    const long nz = molcatalogue ? ombrel::parse_int(molcatalogue->nz).value_or(1) : 1;
    const SurfaceLine line = read_grid(rec, gridfile, ny, nz);
    GridPoints out(line.x.size());
    // The x, y and z columns become points, and the count is that of x.
    for (std::size_t k = 0; k < out.size(); ++k) out[k] = {line.x[k], line.y[k], line.z[k]};
    return out;
}

void VisualiserPanel::redraw_md() {
    if (!mol) return;
    // Colours follow the chosen component, which the component box sets while in the molecule
    // view.
    mol_colours_ = get_mol_colours(*mol, components.component);
    mol_sizes_ = get_mol_sizes(*mol);
    // The plot is created once; after that only its data is set.
    if (!molviewp->plotexists) {
        const FrameRef frame = frame_of(frames_.frame(recs.centre()));
        const auto grid = surface_grid(recs.centre());
        molviewp->CreatePlot(frame, mol_colours_, mol_sizes_, mol->read_chains(frame), grid ? &*grid : nullptr);
    } else {
        update_md();
    }
}

void VisualiserPanel::update_md() {
    if (!mol) return;
    const long rec = recs.centre();
    // A record outside 0 ... maxrec is not drawn.
    if (rec < 0 || rec > mol->maxrec()) return;
    const FrameRef frame = frame_of(frames_.frame(rec));
    const auto grid = surface_grid(rec);
    molviewp->set_data(frame, mol_colours_, mol_sizes_, mol->read_chains(frame), grid ? &*grid : nullptr);
}

// --- the molecule list ------------------------------------------------------------------------

void MolList::set(const std::string& key, std::shared_ptr<MoleculeReader> reader) {
    // Keys are unique: setting an existing key replaces its reader in place, so keys() keeps the
    // order in which keys were first set.
    for (auto& e : entries_) {
        if (e.first == key) {
            e.second = std::move(reader);
            return;
        }
    }
    entries_.emplace_back(key, std::move(reader));
}

bool MolList::contains(const std::string& key) const {
    return std::any_of(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.first == key; });
}

const std::shared_ptr<MoleculeReader>& MolList::at(const std::string& key) const {
    for (const auto& e : entries_)
        if (e.first == key) return e.second;
    // Unknown keys throw; handle_moltype checks contains before calling this.
    throw std::out_of_range("no molecule file named \"" + key + "\" in the list");
}

std::vector<std::string> MolList::keys() const {
    std::vector<std::string> out;
    for (const auto& e : entries_) out.push_back(e.first);
    return out;
}

bool MolList::has_molecules() const {
    // Null readers, such as the "Empty" placeholder, do not count.
    return std::any_of(entries_.begin(), entries_.end(), [](const Entry& e) { return e.second != nullptr; });
}

void VisualiserPanel::set_limits(std::array<double, 2> lims) {
    // Molecule views have no limits, so nothing is set for them.
    if (kind_ == Kind::profile) plotp->set_plot_limits(lims);
    else if (kind_ == Kind::contour) plotp->set_contour_limits(lims);
}

// --- panel control ---------------------------------------------------------------------------

void VisualiserPanel::SwitchPanels(const std::string& kind) {
    // Any kind except "molecules" shows the plot panel.
    wxWindow* show = kind == "molecules" ? static_cast<wxWindow*>(molviewp) : static_cast<wxWindow*>(plotp);
    wxWindow* hide = kind == "molecules" ? static_cast<wxWindow*>(plotp) : static_cast<wxWindow*>(molviewp);
    // Returns early when the wanted panel is already shown, which skips a relayout.
    if (show->IsShown()) return;
    show->Show();
    hide->Hide();
    Layout();
}

void VisualiserPanel::FieldPanelOnOff(const std::string& mode) {
    if (mode != "On" && mode != "Off" && mode != "ComponentsOnly") {
        end_program("Error - FieldPanelOnOff must be str On of Off");
    }
    // "ComponentsOnly" leaves only the component box on, for the molecule view; "Off" turns every
    // control here off.
    const bool all = mode == "On";
    choosep->fieldtype_p->Enable(all);
    choosep->component_p->componentcombobox->Enable(mode != "Off");
    choosep->component_p->normalcombobox->Enable(all);
    choosep->autoscale_b->Enable(all);
    choosep->minpspin->Enable(all);
    choosep->maxpspin->Enable(all);
}

void VisualiserPanel::toggle_binslider(const std::string& mode) {
    if (mode == "On") {
        slidersp->binslider->Enable();
        // Shows the bin window's values again, because turning the slider off set it to 0.
        show_bin_row();
    } else if (mode == "Off") {
        // The slider goes to 0 and is dimmed, while the bin window itself is kept for when
        // contours return.
        slidersp->binslider->SetValue(0);
        slidersp->binslider->Disable();
        slidersp->binslider->SetTransparent(10);
    } else {
        end_program("Error - toggle_position_slider must be str On of Off");
    }
}

void VisualiserPanel::toggle_button(wxWindow* button, const std::string& mode) {
    if (mode == "On") {
        button->Enable();
    } else if (mode == "Off") {
        button->Disable();
        button->SetTransparent(10);
    } else {
        end_program("Error - button must be str On of Off");
    }
}

// --- saving --------------------------------------------------------------------------------------

void VisualiserPanel::save_dialogue(const std::string& default_name) {
    // The default name picks the action, and only scripts get a file-type filter (Python or
    // MATLAB).
    const std::string wildcard = default_name == "script.py" ? "Python source (*.py)|*.py|MATLAB source (*.m)|*.m" : "";
    std::string path;
    if (save_path_hook) {
        path = save_path_hook(this, default_name, wildcard);
    } else {
        wxFileDialog dialog(this, "Save", "./", default_name, wildcard.empty() ? wxString(wxFileSelectorDefaultWildcardStr) : wxString(wildcard),
                            wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
        if (dialog.ShowModal() != wxID_OK) return;
        path = dialog.GetPath().utf8_string();
    }
    // An empty path saves nothing.
    if (path.empty()) return;
    if (default_name == "fig.png") {
        say("Saving figure as " + path);
        plotp->savefigure(path);
        say("Saved.");
    } else if (default_name == "data.csv") {
        say("Writing data as " + path);
        // Coupled and compared profiles hold several series and are written as series.
        if (coupled_profile() || comparing_profile()) {
            plotp->writedatacsv_series(path);
        } else {
            plotp->writedatacsv(path);
        }
        say("Finished.");
    } else {
        plotp->writescript(path);
    }
}

}  // namespace kestory::visualiser

namespace kestory::visualiser {

// --- comparing with a second run ------------------------------------------------------------

void VisualiserPanel::compare_with(const std::string& fdir_b) {
    compared = open_compared_run(with_slash(fdir_b), fdir);
    contour_of = ContourOf::a;  // a new run B may not share A's grid
    contour_of_box->SetSelection(0);
    say("Comparing with " + compared->fdir);
    show_compare_controls();
    show_errors_box();
    // The component list loses its error-map entries because errors do not apply to comparisons; a
    // molecule view is left as it is.
    if (kind_ != Kind::molecules) update_components();
    if (kind_ != Kind::molecules) redraw();
}

void VisualiserPanel::stop_comparing() {
    // Undoes compare_with in the same order, so errors apply again if the box is ticked.
    compared.reset();
    compare_notice.clear();
    show_compare_controls();
    show_errors_box();
    if (kind_ != Kind::molecules) update_components();
    if (kind_ != Kind::molecules) redraw();
}

bool VisualiserPanel::comparing_profile() const { return compared && kind_ == Kind::profile && !coupled_profile(); }

std::array<std::string, 2> VisualiserPanel::compared_names() const {
    // Without a second run there is one name, A's, and the second is empty.
    return compared ? run_names(fdir, compared->fdir) : std::array<std::string, 2>{run_name(fdir), ""};
}

void VisualiserPanel::handle_contour_of(int index) {
    // Indices outside the box's labels are ignored.
    if (index < 0 || index >= static_cast<int>(contour_of_labels.size())) return;
    const ContourOf before = contour_of;
    contour_of = static_cast<ContourOf>(index);
    try {
        redraw();
    } catch (...) {
        // The failed draw left the previous contour on screen: the choice says so again.
        contour_of = before;
        contour_of_box->SetSelection(static_cast<int>(before));
        // Rethrown so that guarded shows the error.
        throw;
    }
}

std::vector<ProfileView> VisualiserPanel::get_compared_plot_data() {
    const std::shared_ptr<Field> b = field_named(*compared->pp, fieldname);
    std::vector<ProfileView> views;
    {
        ReadingNotice notice(this, reading_text(fieldname, view_request().records));
        // compared_profiles gets B's field, or null when run B has no field of this name.
        views = compared_profiles(*field, b.get(), view_request());
    }
    // The notice names the missing field or is empty; an empty notice clears the status line.
    compare_notice = b ? "" : missing_field_text(compared_names(), fieldname);
    if (!compare_notice.empty()) say(compare_notice);
    show_status(compare_notice);
    return views;
}

void VisualiserPanel::redraw_compared_plot() {
    const std::vector<ProfileView> views = get_compared_plot_data();
    const auto [xs, ys] = compared_series(views);
    std::vector<SeriesStyle> styles = compared_series_styles(compared_names());
    // The styles are cut or padded to the number of views.
    styles.resize(views.size());
    // Axis labels come from the first view.
    plotp->redraw_plot_many(xs, ys, styles, views.front().xlabel, views.front().ylabel);
    plotp->show_legend(true);
    std::tie(minp, maxp) = std::pair(plotp->plot_limits()[0], plotp->plot_limits()[1]);
    show_limits();
}

void VisualiserPanel::update_compared_plot() {
    const std::vector<ProfileView> views = get_compared_plot_data();
    const auto [xs, ys] = compared_series(views);
    plotp->update_plot_many(xs, ys);
}

void VisualiserPanel::show_compare_controls() {
    // Before build_children there is no box to show.
    if (!contour_of_box) return;
    // Only a contour comparison has A, B or A − B to choose from.
    const bool show = compared && kind_ == Kind::contour;
    // If nothing changes, there is no relayout.
    if (contour_of_box->IsShown() == show) return;
    contour_of_box->Show(show);
    choosep->Layout();
    choosep->FitInside();
    Layout();
}

void VisualiserPanel::show_status(const std::string& text) {
    // Without a frame or a status bar, the text is not shown anywhere.
    if (auto* frame = wxDynamicCast(wxGetTopLevelParent(this), wxFrame))
        if (wxStatusBar* bar = frame->GetStatusBar()) bar->SetStatusText(wxString::FromUTF8(text));
}

}  // namespace kestory::visualiser
