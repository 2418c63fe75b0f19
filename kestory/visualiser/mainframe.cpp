/*
 * Runs the viewer's window: run_mainframe installs a QuorvexApp and enters wxEntry, whose OnInit
 * creates the MainFrame holding the menus and a MainPanel. The panel builds a VisualiserPanel for
 * the requested directory, replaces it on each switch and reapplies any stored comparison to each
 * new one; a view that cannot be built leaves the panel empty and shows a message box. Errors
 * escaping event handlers are shown and the window carries on, while ProgramExit and any failure
 * in OnInit are kept in one exception_ptr and rethrown by run_mainframe after wxEntry returns.
 * Message boxes, directory dialogs and view construction go through replaceable hooks.
 */
#include "kestory/visualiser/mainframe.hpp"

#include <wx/app.h>
#include <wx/bitmap.h>
#include <wx/dirdlg.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/icon.h>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/menu.h>

#include <iostream>
#include <utility>

#include "kestory/allpostproc.hpp"
#include "kestory/core/exceptions.hpp"
#include "kestory/visualiser/choosefield.hpp"
#include "kestory/visualiser/startview.hpp"
#include "kestory/visualiser/visuals.hpp"

namespace kestory::visualiser {

MessageDlgFunction message_dialog_hook;

void showMessageDlg(const wxString& msg, const wxString& title, long style) {
    if (message_dialog_hook) {
        message_dialog_hook(msg, title, style);
        return;
    }
    wxMessageDialog dialog(nullptr, msg, title, style);
    dialog.ShowModal();
}

bool report_escaped_exception(std::exception_ptr& programexit) {
    try {
        // Rethrows the exception being handled so the catches below can sort it by type.
        throw;
    } catch (const ProgramExit&) {
        programexit = std::current_exception();
        return false;
    } catch (const std::exception& e) {
        std::cout << "Error: " << e.what() << std::endl;
        showMessageDlg(wxString::FromUTF8(e.what()), "Error", wxOK | wxICON_ERROR);
    } catch (...) {
        std::cout << "Error: unknown exception" << std::endl;
        showMessageDlg("An unknown error occurred.", "Error", wxOK | wxICON_ERROR);
    }
    return true;
}

bool set_icon_from_file(wxTopLevelWindow& window, const std::string& path) {
    const wxString file = wxString::FromUTF8(path);
    if (!wxFileName::FileExists(file)) return false;
    // The image handlers are registered once per process, on the first call that finds an existing
    // file.
    static const bool handlers = [] {
        wxInitAllImageHandlers();
        return true;
    }();
    (void)handlers;
    wxBitmap bitmap;
    {
        wxLogNull quiet;  // the failure is reported below, not in a log window
        if (!bitmap.LoadFile(file, wxBITMAP_TYPE_ANY) || !bitmap.IsOk()) {
            std::cout << "Couldn't load icon" << std::endl;
            return false;
        }
    }
    wxIcon icon;
    icon.CopyFromBitmap(bitmap);
    window.SetIcon(icon);
    return true;
}

// ---------------------------------------------------------------------------

MainPanel::DirDialogFunction MainPanel::dir_dialog_hook;
MainPanel::PanelFunction MainPanel::visualiser_factory;

MainPanel::MainPanel(wxWindow* parent, const std::string& fdir, bool catch_noresults) : wxPanel(parent, wxID_ANY) {
    dirchooser = new DirectoryChooserPanel(this, fdir);
    vbox = new wxBoxSizer(wxVERTICAL);
    vbox->Add(dirchooser, 0, wxEXPAND);
    SetSizer(vbox);
    visualiserpanel = nullptr;
    new_visualiserpanel(fdir, catch_noresults);
    this->fdir = fdir;
    // Bound after the first view is built, by the ids of the entry and the button; their command
    // events travel up to this panel.
    set_bindings();
}

void MainPanel::set_bindings() {
    Bind(wxEVT_TEXT_ENTER, &MainPanel::handle_chdir, this, dirchooser->textctrl->GetId());
    Bind(wxEVT_BUTTON, &MainPanel::fdir_dialogue, this, dirchooser->changebutton->GetId());
}

void MainPanel::destroy_visualiserpanel() {
    if (visualiserpanel) {
        // The pointer is cleared so later calls, and apply_comparison, see the empty state.
        visualiserpanel->Destroy();
        visualiserpanel = nullptr;
    }
}

void MainPanel::new_visualiserpanel(const std::string& fdir, bool catch_noresults) {
    // The old view is gone before the new one is built, so any failure below leaves only the
    // directory row.
    destroy_visualiserpanel();
    this->fdir = fdir;
    VisualiserPanel* panel = nullptr;
    try {
        panel = visualiser_factory ? visualiser_factory(this, fdir) : new VisualiserPanel(this, fdir);
    } catch (const NoResultsInDir& e) {
        std::cout << "Traceback (NoResultsInDir while building the view for \"" << fdir
                  << "\"):\nkestory::NoResultsInDir: " << e.what() << std::endl;
        // Each path lays the panel out again, since it has lost its old view.
        Layout();
        if (catch_noresults) showMessageDlg("No results in this directory.");
        return;
    } catch (const ProgramExit&) {
        Layout();
        throw;
    } catch (const std::exception& e) {
        std::cout << "Error while building the view for \"" << fdir << "\": " << e.what() << std::endl;
        Layout();
        showMessageDlg("Couldn't show the results in \"" + wxString::FromUTF8(fdir) + "\":\n" +
                           wxString::FromUTF8(e.what()),
                       "Error", wxOK | wxICON_ERROR);
        return;
    }
    visualiserpanel = panel;
    // Proportion 1 gives the view all the height left below the directory row.
    vbox->Add(visualiserpanel, 1, wxEXPAND);
    Layout();
    std::cout << "New visualiser file directory: " << fdir << std::endl;
    // A comparison stored earlier is applied to every new view, which is how it survives directory
    // switches.
    apply_comparison();
}

void MainPanel::handle_chdir(wxCommandEvent&) {
    // The typed text is read as UTF-8 and used as it is; no slash is added here.
    const std::string text = dirchooser->textctrl->GetValue().utf8_string();
    new_visualiserpanel(text);
    fdir = text;
}

std::optional<wxString> MainPanel::choose_directory() {
    const wxString start = dirchooser->textctrl->GetValue();
    // With a hook set, the toolkit's dialog is never shown.
    if (dir_dialog_hook) return dir_dialog_hook(this, start);
    wxDirDialog dialog(this, wxDirSelectorPromptStr, start);
    if (dialog.ShowModal() == wxID_OK) return dialog.GetPath();
    return std::nullopt;
}

void MainPanel::fdir_dialogue(wxCommandEvent&) {
    const std::optional<wxString> chosen = choose_directory();
    if (!chosen) return;
    // A picked "/data/run1" becomes "/data/run1/".
    const wxString newdir = *chosen + "/";
    // ChangeValue sets the text without raising a text event.
    dirchooser->textctrl->ChangeValue(newdir);
    // The switch runs through the same path as typing the directory + Enter.
    wxCommandEvent enter(wxEVT_TEXT_ENTER, dirchooser->textctrl->GetId());
    enter.SetEventObject(dirchooser->textctrl);
    enter.SetString(newdir);
    // Processed at once, so handle_chdir has built the new view before this returns.
    GetEventHandler()->ProcessEvent(enter);
    fdir = newdir.utf8_string();
}

void MainPanel::compare_dialogue(wxCommandEvent&) {
    const std::optional<wxString> chosen = choose_directory();
    // A cancelled dialog leaves the current comparison as it is.
    if (chosen) compare_with((*chosen + "/").utf8_string());
}

void MainPanel::compare_with(const std::string& fdir_b) {
    // Stored before it is applied, so apply_comparison can clear it again when it fails.
    compare_fdir = fdir_b;
    apply_comparison();
}

void MainPanel::apply_comparison() {
    // Nothing to do without a comparison or without a view; the next new_visualiserpanel applies a
    // stored one.
    if (compare_fdir.empty() || !visualiserpanel) return;
    wxString message;
    try {
        visualiserpanel->compare_with(compare_fdir);
        return;
    } catch (const NoResultsInDir&) {
        message = "No results in \"" + wxString::FromUTF8(compare_fdir) + "\" to compare with.";
    } catch (const ProgramExit&) {
        throw;
    } catch (const std::exception& e) {
        message = "Couldn't compare with the results in \"" + wxString::FromUTF8(compare_fdir) + "\":\n" +
                  wxString::FromUTF8(e.what());
    }
    std::cout << message.utf8_string() << std::endl;
    // Clearing it stops later views from retrying a comparison that failed.
    compare_fdir.clear();
    if (visualiserpanel->compared) visualiserpanel->stop_comparing();
    showMessageDlg(message, "Error", wxOK | wxICON_ERROR);
}

// ---------------------------------------------------------------------------

MainFrame::MainFrame(wxWindow* parent, const std::string& fdir, const wxString& title, const wxSize& size)
    : wxFrame(parent, wxID_ANY, title, wxDefaultPosition, size) {
    // A missing icon file is ignored.
    set_icon_from_file(*this, icon_file());
    build_menus();
    CreateStatusBar();  // says what is read while a slow read runs
    panel = new MainPanel(this, fdir);
}

void MainFrame::build_menus() {
    auto* file = new wxMenu;
    file->Append(wxID_OPEN, "&Open directory...\tCtrl+O", "Choose the results directory");
    file->Append(id_compare, "&Compare with...\tCtrl+K", "Draw a second run beside this one");
    file->Append(wxID_SAVE, "&Save figure...\tCtrl+S", "Save the figure shown");
    file->AppendSeparator();
    file->Append(wxID_EXIT, "&Quit\tCtrl+Q");
    auto* help = new wxMenu;
    help->Append(wxID_HELP, "&Help\tF1", "Version, README and supported sources");
    auto* bar = new wxMenuBar;
    bar->Append(file, "&File");
    bar->Append(help, "&Help");
    SetMenuBar(bar);
    // Open and Compare forward to the panel's handlers, which do not use the event they are given.
    Bind(wxEVT_MENU, [this](wxCommandEvent& e) { panel->fdir_dialogue(e); }, wxID_OPEN);
    Bind(wxEVT_MENU, [this](wxCommandEvent& e) { panel->compare_dialogue(e); }, id_compare);
    Bind(wxEVT_MENU, [this](wxCommandEvent&) { save_figure(); }, wxID_SAVE);
    Bind(wxEVT_MENU, [this](wxCommandEvent&) { Close(); }, wxID_EXIT);
    Bind(wxEVT_MENU, [](wxCommandEvent&) { showMessageDlg(wxString::FromUTF8(help_text()), "Quorvex help"); }, wxID_HELP);
}

void MainFrame::save_figure() {
    // Without a view nothing happens; otherwise the click goes through the save button's own
    // handler.
    if (!panel->visualiserpanel) return;
    wxWindow* button = panel->visualiserpanel->choosep->save_b;
    if (!button->IsEnabled()) return;
    wxCommandEvent click(wxEVT_BUTTON, button->GetId());
    click.SetEventObject(button);
    button->GetEventHandler()->ProcessEvent(click);
}

std::string help_text() {
    std::string sources;
    // Names are joined with ", ": names "A" and "B" give "A, B".
    for (const auto& source : source_catalogues()) sources += (sources.empty() ? "" : ", ") + source.name;
    // QV_INSTALLED_README is joined to its neighbours as adjacent string literals, so it must
    // expand to a literal.
    return std::string("Quorvex ") + QUORVEX_VERSION +
           "\n\n"
           "Ctrl+O  choose a results directory\n"
           "Ctrl+K  compare with a second run\n"
           "Ctrl+S  save the figure\n"
           "Ctrl+Q  quit\n"
           "F1      this help\n\n"
           "README: " QV_INSTALLED_README "\n"
           "Supported sources: " +
           sources;
}

std::string MainFrame::icon_file() {
    // QV_VISUALISER_DIR is joined without a separator, so it must end in one.
    return std::string(QV_VISUALISER_DIR) + "logo.gif";
}

// ---------------------------------------------------------------------------

namespace {

class QuorvexApp : public wxApp {
public:
    // failure_ refers to run_mainframe's exception_ptr, which outlives the app's run inside
    // wxEntry.
    QuorvexApp(std::string fdir, std::optional<BatchRequest> view, std::string compare_fdir, std::exception_ptr& failure)
        : fdir_(std::move(fdir)), view_(std::move(view)), compare_fdir_(std::move(compare_fdir)), failure_(failure) {}

    // The command line was parsed before the toolkit started: the base
    // class's parsing is not run.
    bool OnInit() override {
        // The display works: toolkit messages go to message boxes again.
        delete wxLog::SetActiveTarget(new wxLogGui);
        try {
            auto* frame = new MainFrame(nullptr, fdir_);
            if (!compare_fdir_.empty()) frame->panel->compare_with(compare_fdir_);
            try {
                // A directory without results has shown its message box already.
                if (view_ && frame->panel->visualiserpanel) show_view(*frame->panel->visualiserpanel, *view_);
            } catch (...) {
                // A frame whose requested view failed is destroyed and the error passed to the
                // outer catch.
                frame->Destroy();
                throw;
            }
            frame->Show();
            return true;
        } catch (...) {
            failure_ = std::current_exception();
            // False from OnInit ends wxEntry without running the main loop; run_mainframe rethrows
            // the stored exception.
            return false;
        }
    }

    // An error that escapes an event handler: shown, and the window keeps
    // working; ProgramExit ends the event loop and is rethrown after it.
    bool OnExceptionInMainLoop() override { return report_escaped_exception(failure_); }

    void OnUnhandledException() override {
        try {
            // Rethrows to capture the current exception; a failure stored earlier is kept, not
            // overwritten.
            throw;
        } catch (...) {
            if (!failure_) failure_ = std::current_exception();
        }
    }

private:
    std::string fdir_;
    std::optional<BatchRequest> view_;
    std::string compare_fdir_;
    std::exception_ptr& failure_;
};

}  // namespace

int run_mainframe(const std::string& fdir, const std::optional<BatchRequest>& view, const std::string& compare_fdir) {
    std::exception_ptr failure;
    // argv must be writable char pointers ending in a null; the name is static so it outlives
    // wxEntry.
    static char name[] = "quorvex";
    char* argv[] = {name, nullptr};
    int argc = 1;
    // Until the display is open, toolkit messages (such as a missing
    // display) go to standard error: a message box could not be shown.
    delete wxLog::SetActiveTarget(new wxLogStderr);
    // Installed before wxEntry so that wxEntry runs this app instead of creating its own.
    wxApp::SetInstance(new QuorvexApp(fdir, view, compare_fdir, failure));
    const int status = wxEntry(argc, argv);
    // Rethrown only after wxEntry has returned and the toolkit has shut down.
    if (failure) std::rethrow_exception(failure);
    // Any nonzero status becomes 1.
    return status == 0 ? 0 : 1;
}

}  // namespace kestory::visualiser
