#pragma once
// The viewer's one top-level window: a directory row and, below it, the
// visualiser panel of the directory last requested (or nothing, when that
// directory could not be shown). Every directory switch tears the current
// view down and builds a new one.
#include <wx/frame.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/string.h>
#include <wx/msgdlg.h>

#include <exception>
#include <functional>
#include <optional>
#include <string>

#include "kestory/visualiser/batch.hpp"
#include "kestory/visualiser/directory.hpp"

namespace kestory::visualiser {

class VisualiserPanel;

// Shows a modal message box without a parent window and waits until it is
// closed.
void showMessageDlg(const wxString& msg, const wxString& title = "Information",
                    long style = wxOK | wxICON_INFORMATION);

// What showMessageDlg calls instead of the modal box when set (tests set it,
// so that no box waits for a click).
using MessageDlgFunction = std::function<void(const wxString& msg, const wxString& title, long style)>;
extern MessageDlgFunction message_dialog_hook;

// Reports the exception being handled (call it inside a catch block) that
// escaped an event handler: ProgramExit is stored in `programexit` and the
// result is false (the event loop should end); anything else is printed and
// shown in a message box, and the result is true (the window keeps working).
bool report_escaped_exception(std::exception_ptr& programexit);

// Sets the window's icon from the image file `path` (any type the toolkit
// reads). A missing file is no error: false, nothing printed. A file that
// cannot be read prints "Couldn't load icon" and gives false.
bool set_icon_from_file(wxTopLevelWindow& window, const std::string& path);

class MainPanel : public wxPanel {
public:
    MainPanel(wxWindow* parent, const std::string& fdir, bool catch_noresults = true);

    void set_bindings();
    // Destroys the current visualiser panel, if any.
    void destroy_visualiserpanel();
    // Replaces the view by one for `fdir`. A directory without results, or
    // any other error while the view is built, leaves the panel empty (only
    // the directory row) and is reported in a message box; for a directory
    // without results the box is shown only if `catch_noresults`. ProgramExit
    // is passed on.
    void new_visualiserpanel(const std::string& fdir, bool catch_noresults = true);
    // Enter in the directory entry: switch to the typed directory.
    void handle_chdir(wxCommandEvent& event);
    // The "..." button: pick a directory in a dialog; a confirmed choice
    // (with "/" appended) goes through handle_chdir.
    void fdir_dialogue(wxCommandEvent& event);
    // File > "Compare with…": a directory picked in the same dialog goes to compare_with.
    void compare_dialogue(wxCommandEvent& event);
    // Draws the run in `fdir_b` beside the current one, also after later
    // directory switches; a directory without results, or any other error, is
    // shown in a message box and the comparison ends.
    void compare_with(const std::string& fdir_b);

    // The directory dialog: given the start path, the chosen path or nothing
    // when cancelled. Tests replace it; empty means the toolkit's dialog.
    using DirDialogFunction = std::function<std::optional<wxString>(wxWindow* parent, const wxString& start)>;
    static DirDialogFunction dir_dialog_hook;

private:
    std::optional<wxString> choose_directory();
    void apply_comparison();

public:

    // Builds the visualiser panel for a directory; empty means
    // `new VisualiserPanel(parent, fdir)`. Tests replace it to provoke errors.
    using PanelFunction = std::function<VisualiserPanel*(wxWindow* parent, const std::string& fdir)>;
    static PanelFunction visualiser_factory;

    DirectoryChooserPanel* dirchooser = nullptr;
    VisualiserPanel* visualiserpanel = nullptr;  // nothing in the empty state
    std::string fdir;                            // as typed or picked, unchanged
    std::string compare_fdir;                    // the run compared with, empty when none
    wxBoxSizer* vbox = nullptr;
};

// What F1 shows: the version, the keys, where the install puts the README and
// the sources the viewer reads (every row of the source table).
std::string help_text();

// Besides the main panel: a File menu (Ctrl+O choose a directory, Ctrl+K
// compare with a second run, Ctrl+S save the figure, Ctrl+Q quit), a Help
// menu (F1) and a status line.
class MainFrame : public wxFrame {
public:
    explicit MainFrame(wxWindow* parent = nullptr, const std::string& fdir = "./",
                       const wxString& title = "Quorvexer", const wxSize& size = wxSize(1200, 800));

    // "logo.gif" in the directory that holds the visualiser's code.
    static std::string icon_file();

    static constexpr int id_compare = wxID_HIGHEST + 601;

    MainPanel* panel = nullptr;

private:
    void build_menus();
    // As a click on "Save Fig": nothing while that button is off (molecules, no view).
    void save_figure();
};

// Starts the toolkit (the command line has been parsed already), shows a
// MainFrame on `fdir` (compared with the run in `compare_fdir` when that is
// not empty; on the view `view` when given) and runs the event loop
// until the window is closed. Returns the exit status; a ProgramExit raised on
// the way, or a BatchError for a view the directory does not have, is
// rethrown after the toolkit has shut down.
int run_mainframe(const std::string& fdir, const std::optional<BatchRequest>& view = std::nullopt,
                  const std::string& compare_fdir = "");

}  // namespace kestory::visualiser
