#pragma once
// The directory row of the main window: "File directory: ", the directory
// entry (Enter is reported as wxEVT_TEXT_ENTER) and the "..." button that
// opens a directory dialog. The main panel binds and handles both events.
#include <wx/button.h>
#include <wx/panel.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <string>

namespace kestory::visualiser {

class DirectoryChooserPanel : public wxPanel {
public:
    DirectoryChooserPanel(wxWindow* parent, const std::string& fdir, wxWindowID id = wxID_ANY,
                          const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize,
                          long style = wxTAB_TRAVERSAL);

    wxStaticText* label = nullptr;
    wxTextCtrl* textctrl = nullptr;
    wxButton* changebutton = nullptr;
    // The directory the row was created with.
    std::string fdir;
};

}  // namespace kestory::visualiser
