/*
 * Builds the directory row, laid out left to right: a label, a text entry holding the starting
 * directory, and a button, with only the entry stretching to fill spare width. The row binds no
 * handlers; its parent handles the entry's Enter and the button's click.
 */
#include "kestory/visualiser/directory.hpp"

#include <wx/sizer.h>

namespace kestory::visualiser {

DirectoryChooserPanel::DirectoryChooserPanel(wxWindow* parent, const std::string& fdir, wxWindowID id,
                                             const wxPoint& pos, const wxSize& size, long style)
    : wxPanel(parent, id, pos, size, style), fdir(fdir) {
    label = new wxStaticText(this, wxID_ANY, "File directory: ");
    textctrl = new wxTextCtrl(this, wxID_ANY, wxString::FromUTF8(fdir), wxDefaultPosition, wxDefaultSize,
                              wxTE_PROCESS_ENTER);
    changebutton = new wxButton(this, wxID_ANY, "...");

    auto* hbox = new wxBoxSizer(wxHORIZONTAL);
    hbox->Add(label, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 5);
    hbox->Add(textctrl, 1);
    hbox->Add(changebutton, 0);
    SetSizer(hbox);
}

}  // namespace kestory::visualiser
