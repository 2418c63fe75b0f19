/*
 * Builds the chooser column's controls and lays them out with sizers, binding no events.
 * FieldChooserPanel creates the plot type box, the field and molecule lists (the molecule one
 * hidden), the component and normal pair, the scale row, the Errors box and the three save
 * buttons, and stacks them in one vertical sizer. Both lists are ScrolledRadioPanels that turn a
 * key list into a one-column radio box; list_items gives them their labels, "Empty" for no keys
 * and otherwise the keys sorted by chooser_labels. Both scrolled panels add the vertical scroll
 * bar's width to their best width so the bar does not cover content.
 */
#include "kestory/visualiser/choosefield.hpp"

#include <wx/arrstr.h>
#include <wx/settings.h>
#include <wx/sizer.h>

#include <algorithm>

#include "ombrel/misc.hpp"

namespace kestory::visualiser {

namespace {

// Each key is read as UTF-8, so a label such as "ρ" produced by latextounicode keeps its character
// instead of being read in the local encoding.
wxArrayString to_wx(const std::vector<std::string>& items) {
    wxArrayString out;
    for (const auto& s : items) out.Add(wxString::FromUTF8(s));
    return out;
}

}  // namespace

// The keys come by value, so the caller's list keeps its order.
std::vector<std::string> chooser_labels(std::vector<std::string> keys, bool to_unicode) {
    // std::string compares as unsigned bytes: for UTF-8 that is code-point order.
    std::sort(keys.begin(), keys.end());
    // The conversion runs after sorting, so the order follows the keys as written, not the shown
    // labels: "rho" stays among the keys starting with "r" though it is shown as "ρ".
    if (to_unicode) ombrel::latextounicode(keys);
    return keys;
}

// ---------------------------------------------------------------------------

PlotTypePanel::PlotTypePanel(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style)
    : wxPanel(parent, id, pos, size, style) {
    const wxString choices[] = {"Profile", "Contour", "Molecules"};
    // With wxRA_SPECIFY_ROWS and a major dimension of 1, the three choices sit in one row.
    radiobox = new wxRadioBox(this, wxID_ANY, "Plot Type", wxDefaultPosition, wxDefaultSize, 3, choices, 1,
                              wxRA_SPECIFY_ROWS);
    // Profile is chosen first, the same plot type a batch request defaults to.
    radiobox->SetSelection(0);
    auto* vbox = new wxBoxSizer(wxVERTICAL);
    vbox->Add(radiobox, 0, wxEXPAND | wxALL, 10);
    SetSizer(vbox);
}

// ---------------------------------------------------------------------------

ScrolledRadioPanel::ScrolledRadioPanel(wxWindow* parent, const wxString& label, const std::vector<std::string>& items,
                                       wxWindowID id, const wxPoint& pos, const wxSize& size, long style)
    : wxScrolled<wxPanel>(parent, id, pos, size, style) {
    const wxArrayString choices = to_wx(items);
    // With wxRA_SPECIFY_COLS and a major dimension of 1, every item is in one column. Selecting
    // item 0 below needs at least one item; the two list panels get that from list_items.
    radio_ = new wxRadioBox(this, wxID_ANY, label, wxDefaultPosition, wxDefaultSize, choices, 1, wxRA_SPECIFY_COLS);
    radio_->SetSelection(0);
    auto* vbox = new wxBoxSizer(wxVERTICAL);
    vbox->Add(radio_, 0, wxALL, 10);
    SetSizer(vbox);
    // Vertical scrolling only; the view is not moved back to the top.
    SetScrollRate(0, 20);
    // A scroll rate of 0 along x turns horizontal scrolling off, and 20 pixels is one vertical
    // step. FitInside sets the scrolled area to the sizer's size.
    FitInside();
}

wxSize ScrolledRadioPanel::DoGetBestSize() const {
    wxSize best = wxScrolled<wxPanel>::DoGetBestSize();
    // The base best size may leave out the scroll bar. The sizer's minimum width plus the bar's
    // width is used instead: content of 180 pixels with a 15-pixel bar gives 195.
    if (GetSizer()) best.x = GetSizer()->GetMinSize().x + wxSystemSettings::GetMetric(wxSYS_VSCROLL_X, this);
    return best;
}

namespace {
// A radio box needs at least one item to have a selection: an empty key list
// shows the single item "Empty", as an empty catalogue's plot list does.
std::vector<std::string> list_items(const std::vector<std::string>& keys, bool to_unicode) {
    // "Empty" is returned as it is, neither sorted nor converted.
    if (keys.empty()) return {"Empty"};
    return chooser_labels(keys, to_unicode);
}
}  // namespace

FieldTypePanel::FieldTypePanel(wxWindow* parent, const std::vector<std::string>& fieldkeys, wxWindowID id,
                               const wxPoint& pos, const wxSize& size, long style)
    : ScrolledRadioPanel(parent, "Field", list_items(fieldkeys, true), id, pos, size, style) {
    // The same box as radio(), kept under the name the visualiser panel uses.
    fieldradiobox = radio();
}

MolTypePanel::MolTypePanel(wxWindow* parent, const std::vector<std::string>& molkeys, wxWindowID id,
                           const wxPoint& pos, const wxSize& size, long style)
    : ScrolledRadioPanel(parent, "Molecule Files", list_items(molkeys, false), id, pos, size, style) {
    molradiobox = radio();
}

// ---------------------------------------------------------------------------

FieldComponentPanel::FieldComponentPanel(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size,
                                         long style)
    : wxPanel(parent, id, pos, size, style) {
    componenttitle = new wxStaticText(this, wxID_ANY, "Component", wxDefaultPosition, wxSize(100, -1));
    normaltitle = new wxStaticText(this, wxID_ANY, "Normal", wxDefaultPosition, wxSize(100, -1));
    // The component box starts with no items, only the text "0".
    componentcombobox = new wxComboBox(this, wxID_ANY, "0", wxDefaultPosition, wxSize(10, -1), wxArrayString(),
                                       wxCB_DROPDOWN);
    const wxString normals[] = {"0", "1", "2"};
    // The normal box offers exactly the indices 0, 1 and 2, starting on 0.
    normalcombobox =
        new wxComboBox(this, wxID_ANY, "0", wxDefaultPosition, wxSize(10, -1), 3, normals, wxCB_DROPDOWN);

    // Two rows and two columns, no vertical gap and a 3-pixel horizontal gap. Both columns grow
    // with equal weight, so the titles fill the first row and the combo boxes the second, in the
    // order they are added.
    auto* grid = new wxFlexGridSizer(2, 2, 0, 3);
    grid->AddGrowableCol(0, 1);
    grid->AddGrowableCol(1, 1);
    grid->Add(componenttitle, 0, wxEXPAND);
    grid->Add(normaltitle, 0, wxEXPAND);
    grid->Add(componentcombobox, 0, wxEXPAND);
    grid->Add(normalcombobox, 0, wxEXPAND);
    SetSizer(grid);
}

// ---------------------------------------------------------------------------

SaveButtonPanel::SaveButtonPanel(wxWindow* parent, const wxString& label, wxWindowID id, const wxPoint& pos,
                                 const wxSize& size, long style)
    : wxPanel(parent, id, pos, size, style) {
    savebutton = new wxButton(this, wxID_ANY, label);
    auto* box = new wxBoxSizer(wxVERTICAL);
    // The button keeps its natural size at the top left instead of stretching across the panel.
    box->Add(savebutton, 0, wxALIGN_LEFT | wxALIGN_TOP);
    SetSizer(box);
}

SaveFigurePanel::SaveFigurePanel(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style)
    : SaveButtonPanel(parent, "Save Fig", id, pos, size, style) {}

SaveDataPanel::SaveDataPanel(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style)
    : SaveButtonPanel(parent, "Save Data", id, pos, size, style) {}

SaveScriptPanel::SaveScriptPanel(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style)
    : SaveButtonPanel(parent, "Save Script", id, pos, size, style) {}

// ---------------------------------------------------------------------------

FieldChooserPanel::FieldChooserPanel(wxWindow* parent, const std::vector<std::string>& fieldkeys,
                                     const std::vector<std::string>& molkeys, wxWindowID id, const wxPoint& pos,
                                     const wxSize& size, long style)
    : wxScrolled<wxPanel>(parent, id, pos, size, style | wxVSCROLL) {
    plottype_p = new PlotTypePanel(this);
    // Each list gets list_height as both its size and its minimum size, so the vertical sizer,
    // which adds them with proportion 0, gives them 340 pixels. Longer lists scroll inside their
    // own panel.
    fieldtype_p = new FieldTypePanel(this, fieldkeys, wxID_ANY, wxDefaultPosition, wxSize(-1, list_height));
    fieldtype_p->SetMinSize(wxSize(-1, list_height));
    moltype_p = new MolTypePanel(this, molkeys, wxID_ANY, wxDefaultPosition, wxSize(-1, list_height));
    moltype_p->SetMinSize(wxSize(-1, list_height));
    // A hidden window in a box sizer takes no space, so the column lays out as if only the field
    // list were there.
    moltype_p->Hide();
    component_p = new FieldComponentPanel(this);
    autoscale_b = new wxCheckBox(this, wxID_ANY, "Autoscale");
    autoscale_b->SetValue(false);
    minpspin = new wxTextCtrl(this, wxID_ANY, "", wxDefaultPosition, wxSize(70, -1), wxTE_PROCESS_ENTER);
    maxpspin = new wxTextCtrl(this, wxID_ANY, "", wxDefaultPosition, wxSize(70, -1), wxTE_PROCESS_ENTER);
    errors_b = new wxCheckBox(this, wxID_ANY, "Errors");
    errors_b->SetValue(false);
    save_b = new SaveFigurePanel(this);
    save_d = new SaveDataPanel(this);
    save_s = new SaveScriptPanel(this);

    auto* scalerow = new wxBoxSizer(wxHORIZONTAL);
    scalerow->Add(autoscale_b, 0);
    scalerow->Add(minpspin, 0);
    scalerow->Add(maxpspin, 0);
    auto* saverow = new wxBoxSizer(wxHORIZONTAL);
    saverow->Add(save_b, 0);
    saverow->Add(save_d, 0);
    saverow->Add(save_s, 0);

    auto* vbox = new wxBoxSizer(wxVERTICAL);
    vbox->Add(plottype_p, 0, wxEXPAND);
    vbox->Add(fieldtype_p, 0, wxEXPAND);
    vbox->Add(moltype_p, 0, wxEXPAND);
    vbox->Add(component_p, 0, wxEXPAND);
    vbox->Add(scalerow, 0, wxEXPAND);
    vbox->Add(errors_b, 0);  // a row of its own: the column keeps its width
    vbox->Add(saverow, 0, wxEXPAND);
    SetSizer(vbox);
    // Vertical scrolling only, and the column may be lower than its content:
    // the window's height decides, the scroll bar reaches the rest.
    SetScrollRate(0, 10);
    // GetBestSize calls DoGetBestSize below, so the minimum width includes the scroll bar. A
    // minimum height of 1 lets the parent shrink the column as far as it likes.
    SetMinSize(wxSize(GetBestSize().x, 1));
    FitInside();
}

wxSize FieldChooserPanel::DoGetBestSize() const {
    wxSize best = wxScrolled<wxPanel>::DoGetBestSize();
    if (GetSizer()) {
        best.x = GetSizer()->GetMinSize().x + wxSystemSettings::GetMetric(wxSYS_VSCROLL_X, this);
        // Unlike ScrolledRadioPanel, the best height is also the sizer's full minimum height, so
        // the column asks for room for all of its content.
        best.y = GetSizer()->GetMinSize().y;
    }
    return best;
}

}  // namespace kestory::visualiser
