#pragma once
// The chooser column on the left of the visualiser: plot type, the field (or
// molecule file) list, component and normal, autoscale with the two limit
// boxes, the Errors box, and the three save buttons. These panels only build and lay out
// controls; the visualiser panel binds and handles every event they raise,
// and shows, hides, enables and disables them.
//
// The panels hold no catalogue: the visualiser panel passes the plot-list keys
// of its field catalogue and of its molecule catalogue to the constructor.
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/panel.h>
#include <wx/radiobox.h>
#include <wx/scrolwin.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/button.h>

#include <string>
#include <vector>

namespace kestory::visualiser {

// Keys in ascending character-code order (upper case before lower case, a
// blank before "_"); `to_unicode` then writes each "rho" as "ρ".
std::vector<std::string> chooser_labels(std::vector<std::string> keys, bool to_unicode);

// "Plot Type": "Profile", "Contour", "Molecules" side by side, the first chosen.
class PlotTypePanel : public wxPanel {
public:
    explicit PlotTypePanel(wxWindow* parent, wxWindowID id = wxID_ANY, const wxPoint& pos = wxDefaultPosition,
                           const wxSize& size = wxDefaultSize, long style = wxTAB_TRAVERSAL);
    wxRadioBox* radiobox = nullptr;
};

// A panel that scrolls vertically only, holding one radio box of keys in one
// column. Scrolling is set up without moving back to the top, and a child
// taking the focus does not scroll the panel.
class ScrolledRadioPanel : public wxScrolled<wxPanel> {
public:
    ScrolledRadioPanel(wxWindow* parent, const wxString& label, const std::vector<std::string>& items,
                       wxWindowID id, const wxPoint& pos, const wxSize& size, long style);
    wxRadioBox* radio() const { return radio_; }

protected:
    bool ShouldScrollToChildOnFocus(wxWindow*) override { return false; }
    // Natural width of the content plus room for the vertical scroll bar.
    wxSize DoGetBestSize() const override;

private:
    wxRadioBox* radio_ = nullptr;
};

// "Field": one item per field key, sorted, "rho" shown as "ρ"; an empty key
// list shows the single item "Empty".
class FieldTypePanel : public ScrolledRadioPanel {
public:
    FieldTypePanel(wxWindow* parent, const std::vector<std::string>& fieldkeys, wxWindowID id = wxID_ANY,
                   const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize,
                   long style = wxTAB_TRAVERSAL | wxVSCROLL);
    wxRadioBox* fieldradiobox = nullptr;
};

// "Molecule Files": one item per molecule key, sorted, shown unchanged; an
// empty key list shows the single item "Empty", as an empty molecule
// catalogue does.
class MolTypePanel : public ScrolledRadioPanel {
public:
    MolTypePanel(wxWindow* parent, const std::vector<std::string>& molkeys, wxWindowID id = wxID_ANY,
                 const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize,
                 long style = wxTAB_TRAVERSAL | wxVSCROLL);
    wxRadioBox* molradiobox = nullptr;
};

// "Component" and "Normal" titles over their two combo boxes.
class FieldComponentPanel : public wxPanel {
public:
    explicit FieldComponentPanel(wxWindow* parent, wxWindowID id = wxID_ANY, const wxPoint& pos = wxDefaultPosition,
                                 const wxSize& size = wxDefaultSize, long style = wxTAB_TRAVERSAL);
    wxStaticText* componenttitle = nullptr;
    wxStaticText* normaltitle = nullptr;
    wxComboBox* componentcombobox = nullptr;
    wxComboBox* normalcombobox = nullptr;
};

// A small panel with one push button at its top-left corner; the button's
// click reaches the panel as a command event.
class SaveButtonPanel : public wxPanel {
public:
    SaveButtonPanel(wxWindow* parent, const wxString& label, wxWindowID id, const wxPoint& pos, const wxSize& size,
                    long style);
    wxButton* savebutton = nullptr;
};

class SaveFigurePanel : public SaveButtonPanel {
public:
    explicit SaveFigurePanel(wxWindow* parent, wxWindowID id = wxID_ANY, const wxPoint& pos = wxDefaultPosition,
                             const wxSize& size = wxDefaultSize, long style = wxTAB_TRAVERSAL);
};

class SaveDataPanel : public SaveButtonPanel {
public:
    explicit SaveDataPanel(wxWindow* parent, wxWindowID id = wxID_ANY, const wxPoint& pos = wxDefaultPosition,
                           const wxSize& size = wxDefaultSize, long style = wxTAB_TRAVERSAL);
};

class SaveScriptPanel : public SaveButtonPanel {
public:
    explicit SaveScriptPanel(wxWindow* parent, wxWindowID id = wxID_ANY, const wxPoint& pos = wxDefaultPosition,
                             const wxSize& size = wxDefaultSize, long style = wxTAB_TRAVERSAL);
};

// The whole column. `fieldkeys` and `molkeys` are the plot-list keys of the
// field and molecule catalogues (in any order). The field list shows first;
// the molecule list is hidden. In a window too low for all of it the column
// scrolls vertically, so that every control can still be reached.
class FieldChooserPanel : public wxScrolled<wxPanel> {
public:
    FieldChooserPanel(wxWindow* parent, const std::vector<std::string>& fieldkeys,
                      const std::vector<std::string>& molkeys, wxWindowID id = wxID_ANY,
                      const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize,
                      long style = wxTAB_TRAVERSAL);

    // Height of the field and molecule lists, in pixels.
    static constexpr int list_height = 340;

    PlotTypePanel* plottype_p = nullptr;
    FieldTypePanel* fieldtype_p = nullptr;
    MolTypePanel* moltype_p = nullptr;
    FieldComponentPanel* component_p = nullptr;
    wxCheckBox* autoscale_b = nullptr;
    wxTextCtrl* minpspin = nullptr;
    wxTextCtrl* maxpspin = nullptr;
    // "Errors": a profile's band of ±1 standard error, a contour's error maps among the components.
    wxCheckBox* errors_b = nullptr;
    SaveFigurePanel* save_b = nullptr;
    SaveDataPanel* save_d = nullptr;
    SaveScriptPanel* save_s = nullptr;

protected:
    // Natural width of the content plus room for the vertical scroll bar.
    wxSize DoGetBestSize() const override;
};

}  // namespace kestory::visualiser
