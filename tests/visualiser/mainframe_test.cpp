// The main window: start-up on good and bad directories, switching the
// directory by Enter and by the directory dialog, the empty state, errors
// while a view is built, escaped errors, the icon and the directory row.
#include <gtest/gtest.h>
#include <unistd.h>
#include <wx/filename.h>
#include <wx/image.h>
#include <wx/uiaction.h>
#include <wx/weakref.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "guitest.hpp"
#include "kestory/allpostproc.hpp"
#include "kestory/core/exceptions.hpp"
#include "kestory/visualiser/choosefield.hpp"
#include "kestory/visualiser/mainframe.hpp"
#include "kestory/visualiser/sliders.hpp"
#include "kestory/visualiser/startview.hpp"
#include "kestory/visualiser/visuals.hpp"

#include "xshot.hpp"  // last: Xlib macros

namespace kv = kestory::visualiser;
namespace fs = std::filesystem;

namespace {

// One message box as the hook received it: text, title and style flags.
struct Shown {
    std::string msg, title;
    long style;
};

// Records the message boxes instead of showing them, for one test.
struct MessageBoxes {
    std::vector<Shown> shown;
    // Installs a hook that records every message box in `shown` for as long as this object lives.
    MessageBoxes() {
        kv::message_dialog_hook = [this](const wxString& m, const wxString& t, long s) {
            shown.push_back({m.utf8_string(), t.utf8_string(), s});
        };
    }
    // Also clears the dialog and factory hooks that tests set themselves, so a test that fails
    // midway cannot leave them set for the next test.
    ~MessageBoxes() {
        kv::message_dialog_hook = nullptr;
        kv::MainPanel::dir_dialog_hook = nullptr;
        kv::MainPanel::visualiser_factory = nullptr;
    }
};

// The build directory holds the sample-results generator in tools/.
std::string build_dir() {
    // The executable lies two levels below the build directory, so three parent steps reach it:
    // /b/tests/visualiser/mainframe_test gives /b.
    return fs::canonical("/proc/self/exe").parent_path().parent_path().parent_path().string();
}

fs::path scratch() {
    // Made once per program; the process id in the name keeps concurrent test programs apart, and
    // remove_all clears what a run with the same id left behind.
    static const fs::path dir = [] {
        fs::path d = fs::temp_directory_path() / ("qv_mainframe_" + std::to_string(::getpid()));
        fs::remove_all(d);
        fs::create_directories(d / "empty");
        return d;
    }();
    return dir;
}

// MD sample results, written once; the path has no trailing slash.
std::string sample_dir() {
    // The generator runs only on the first call; if it fails, the test that called first is marked
    // failed and the path is still returned.
    static const std::string dir = [] {
        const fs::path d = scratch() / "md";
        // Five records give records 0 to 4, which the view-option cases rely on when they clamp.
        const std::string cmd = build_dir() + "/tools/md_sample " + d.string() + " --records 5 > /dev/null";
        EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
        return d.string();
    }();
    return dir;
}

// Unlike sample_dir, this path ends in "/", and the tests compare fdir with it exactly.
std::string empty_dir() { return (scratch() / "empty").string() + "/"; }

// The scratch directory goes when the test program ends.
struct ScratchCleanup : ::testing::Environment {
    void TearDown() override {
        // Errors are ignored so a missing or half-removed directory does not fail the program at
        // its end.
        std::error_code ignored;
        fs::remove_all(scratch(), ignored);
    }
};
::testing::Environment* const scratch_cleanup = ::testing::AddGlobalTestEnvironment(new ScratchCleanup);

// Enter in the directory entry, as the entry itself reports it.
void type_directory(kv::MainPanel* panel, const std::string& dir) {
    // Same steps as typing a path and pressing Enter: the value is set without a change event,
    // then one Enter event goes through the entry's own handlers.
    wxTextCtrl* text = panel->dirchooser->textctrl;
    text->ChangeValue(wxString::FromUTF8(dir));
    wxCommandEvent enter(wxEVT_TEXT_ENTER, text->GetId());
    enter.SetEventObject(text);
    enter.SetString(text->GetValue());
    text->ProcessWindowEvent(enter);
}

void click_change(kv::MainPanel* panel) {
    // Sends the button's click event directly, so the dialog hook decides the outcome without a
    // real dialog.
    wxButton* button = panel->dirchooser->changebutton;
    wxCommandEvent click(wxEVT_BUTTON, button->GetId());
    click.SetEventObject(button);
    button->ProcessWindowEvent(click);
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The confirmation is the last line printed (the view may print its catalogue before).
bool ends_with(const std::string& text, const std::string& tail) {
    // The length check comes first so compare is never given a start position before the beginning
    // of the text.
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

using Fixture = qvgui::FrameFixture;

TEST_F(Fixture, FrameStartsOnResultsAndSwitchesByEnterToEmptyAndBack) {
    MessageBoxes boxes;
    const std::string md = sample_dir();
    // The constructor itself prints the confirmation, so the capture must already be running when
    // the frame is created.
    testing::internal::CaptureStdout();
    auto* main = new kv::MainFrame(nullptr, md);
    const std::string started = testing::internal::GetCapturedStdout();
    main->Show();
    // Layout and the first paint happen in the event loop, so the sizes below are only settled
    // after events have run.
    qvgui::run_events(200);

    EXPECT_EQ(main->GetTitle(), "Quorvexer");
    EXPECT_EQ(main->GetSize(), wxSize(1200, 800));
    kv::MainPanel* panel = main->panel;
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->GetParent(), main);
    ASSERT_NE(panel->visualiserpanel, nullptr);
    EXPECT_EQ(panel->visualiserpanel->GetParent(), panel);
    EXPECT_TRUE(boxes.shown.empty());
    // The directory is kept as given, without a slash added.
    EXPECT_EQ(panel->fdir, md);
    EXPECT_EQ(panel->dirchooser->textctrl->GetValue().utf8_string(), md);
    EXPECT_TRUE(contains(started, "New visualiser file directory: " + md + "\n")) << started;
    // Directory row on top over the full width, the view below taking the rest.
    const wxSize client = panel->GetClientSize();
    EXPECT_EQ(panel->dirchooser->GetRect().GetTop(), 0);
    EXPECT_EQ(panel->dirchooser->GetSize().x, client.x);
    // The view starts on the pixel row right after the directory row, leaving no gap and no
    // overlap.
    EXPECT_EQ(panel->visualiserpanel->GetRect().GetTop(), panel->dirchooser->GetRect().GetBottom() + 1);
    EXPECT_EQ(panel->visualiserpanel->GetRect().GetBottom(), client.y - 1);
    EXPECT_EQ(panel->visualiserpanel->GetSize().x, client.x);

    // An empty directory: message box, empty state, the old view gone.
    wxWeakRef<wxWindow> old = panel->visualiserpanel;
    testing::internal::CaptureStdout();
    type_directory(panel, empty_dir());
    const std::string emptied = testing::internal::GetCapturedStdout();
    qvgui::run_events();
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].msg, "No results in this directory.");
    EXPECT_EQ(boxes.shown[0].title, "Information");
    EXPECT_EQ(boxes.shown[0].style, wxOK | wxICON_INFORMATION);
    EXPECT_EQ(panel->visualiserpanel, nullptr);
    EXPECT_FALSE(old);  // destroyed
    // Only the directory row is left in the sizer once the view is removed.
    EXPECT_EQ(panel->vbox->GetItemCount(), 1u);
    EXPECT_EQ(panel->fdir, empty_dir());
    EXPECT_TRUE(contains(emptied, "NoResultsInDir")) << emptied;
    // A failed switch prints the error name but no confirmation line.
    EXPECT_FALSE(contains(emptied, "New visualiser file directory: ")) << emptied;
    EXPECT_TRUE(main->IsShown());

    // And back: a fresh view.
    testing::internal::CaptureStdout();
    // The same results with a slash added: fdir keeps the text exactly as typed, slash included.
    type_directory(panel, md + "/");
    const std::string back = testing::internal::GetCapturedStdout();
    qvgui::run_events(200);
    EXPECT_EQ(boxes.shown.size(), 1u);
    ASSERT_NE(panel->visualiserpanel, nullptr);
    EXPECT_EQ(panel->vbox->GetItemCount(), 2u);
    EXPECT_EQ(panel->fdir, md + "/");
    // The new view may print its catalogue first, so only the end of the output is checked.
    EXPECT_TRUE(ends_with(back, "\nNew visualiser file directory: " + md + "/\n")) << back;
    // The rebuilt view fills the panel down to its last pixel row, as at start-up.
    EXPECT_EQ(panel->visualiserpanel->GetRect().GetBottom(), panel->GetClientSize().y - 1);
    main->Destroy();
    qvgui::run_events();
}

// A directory with no results and one that does not exist both end in the same message and the
// same empty window.
TEST_F(Fixture, BadStartDirectoryOpensTheEmptyWindowAfterTheMessageBox) {
    MessageBoxes boxes;
    for (const std::string& dir : {empty_dir(), std::string("/no/such/directory/for/quorvex")}) {
        testing::internal::CaptureStdout();
        auto* main = new kv::MainFrame(nullptr, dir);
        const std::string out = testing::internal::GetCapturedStdout();
        main->Show();
        qvgui::run_events();
        // ASSERT inside the loop stops the whole test at the first directory that shows no box.
        ASSERT_FALSE(boxes.shown.empty()) << dir;
        EXPECT_EQ(boxes.shown.back().msg, "No results in this directory.");
        EXPECT_EQ(main->panel->visualiserpanel, nullptr);
        EXPECT_EQ(main->panel->vbox->GetItemCount(), 1u);
        EXPECT_EQ(main->panel->fdir, dir);
        EXPECT_EQ(main->panel->dirchooser->textctrl->GetValue().utf8_string(), dir);
        EXPECT_TRUE(contains(out, "NoResultsInDir")) << out;
        EXPECT_TRUE(main->IsShown());
        // Still usable: a good directory typed now is shown.
        testing::internal::CaptureStdout();
        // The empty window's entry still works: switching to the sample builds a view.
        type_directory(main->panel, sample_dir());
        EXPECT_TRUE(contains(testing::internal::GetCapturedStdout(), "New visualiser file directory: "));
        EXPECT_NE(main->panel->visualiserpanel, nullptr);
        main->Destroy();
        qvgui::run_events();
    }
    // Exactly one box per bad directory: switching to a good one shows none.
    EXPECT_EQ(boxes.shown.size(), 2u);

    // Without catching, no message box; the panel is still empty.
    testing::internal::CaptureStdout();
    auto* quiet = new kv::MainPanel(frame, empty_dir(), false);
    // The error name is still printed even though no box is shown.
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(boxes.shown.size(), 2u);
    EXPECT_EQ(quiet->visualiserpanel, nullptr);
    EXPECT_TRUE(contains(out, "NoResultsInDir")) << out;
}

TEST_F(Fixture, AnyErrorWhileBuildingTheViewIsShownAndLeavesTheEmptyState) {
    MessageBoxes boxes;
    testing::internal::CaptureStdout();
    auto* panel = new kv::MainPanel(frame, sample_dir());
    testing::internal::GetCapturedStdout();
    ASSERT_NE(panel->visualiserpanel, nullptr);
    wxWeakRef<wxWindow> old = panel->visualiserpanel;

    // Any exception from building the view goes through the same path as a directory without
    // results.
    kv::MainPanel::visualiser_factory = [](wxWindow*, const std::string& dir) -> kv::VisualiserPanel* {
        throw kestory::FormatError("bad header line in " + dir);
    };
    testing::internal::CaptureStdout();
    type_directory(panel, "/some/dir");
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].title, "Error");
    EXPECT_TRUE(contains(boxes.shown[0].msg, "bad header line in /some/dir")) << boxes.shown[0].msg;
    EXPECT_TRUE(boxes.shown[0].style & wxICON_ERROR);
    EXPECT_EQ(panel->visualiserpanel, nullptr);
    EXPECT_FALSE(old);
    // fdir takes the new directory even though no view could be built from it.
    EXPECT_EQ(panel->fdir, "/some/dir");
    EXPECT_TRUE(contains(out, "bad header line")) << out;

    // A start-up error is caught the same way: the panel is created empty.
    auto* started = new kv::MainPanel(frame, "/other");
    // No factory reset is needed in between: the throwing factory is still set, so this start-up
    // also fails and shows the second box.
    EXPECT_EQ(started->visualiserpanel, nullptr);
    EXPECT_EQ(boxes.shown.size(), 2u);

    // Misuse is not swallowed.
    kv::MainPanel::visualiser_factory = [](wxWindow*, const std::string&) -> kv::VisualiserPanel* {
        // end_program throws ProgramExit, and calling new_visualiserpanel directly shows that it
        // passes through uncaught while the view stays empty.
        kestory::end_program("Error in plotype specified");
    };
    EXPECT_THROW(panel->new_visualiserpanel(sample_dir()), kestory::ProgramExit);
    EXPECT_EQ(panel->visualiserpanel, nullptr);

    // The window goes on working with a good directory.
    kv::MainPanel::visualiser_factory = nullptr;
    testing::internal::CaptureStdout();
    type_directory(panel, sample_dir());
    testing::internal::GetCapturedStdout();
    EXPECT_NE(panel->visualiserpanel, nullptr);
    EXPECT_EQ(boxes.shown.size(), 2u);
}

TEST_F(Fixture, DirectoryDialogConfirmedSwitchesWithSlashCancelledChangesNothing) {
    MessageBoxes boxes;
    const std::string md = sample_dir();
    testing::internal::CaptureStdout();
    auto* panel = new kv::MainPanel(frame, md);
    testing::internal::GetCapturedStdout();
    ASSERT_NE(panel->visualiserpanel, nullptr);
    wxWeakRef<wxWindow> view = panel->visualiserpanel;

    std::vector<std::string> starts;
    // Returning nullopt stands for a cancelled dialog; the hook also checks that the panel is the
    // parent and that the current fdir is the starting path.
    kv::MainPanel::dir_dialog_hook = [&](wxWindow* parent, const wxString& start) -> std::optional<wxString> {
        EXPECT_EQ(parent, panel);
        starts.push_back(start.utf8_string());
        return std::nullopt;
    };
    testing::internal::CaptureStdout();
    click_change(panel);
    // A cancelled dialog prints nothing and leaves the view, fdir and entry text as they were.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0], md);
    EXPECT_TRUE(view);
    EXPECT_EQ(panel->visualiserpanel, view.get());
    EXPECT_EQ(panel->fdir, md);
    EXPECT_EQ(panel->dirchooser->textctrl->GetValue().utf8_string(), md);

    // Confirmed: the chosen path with "/" goes through handle_chdir.
    const std::string chosen = (scratch() / "empty").string();
    // The dialog returns the path without a slash; the panel adds one before switching, as the
    // checks on the entry text and fdir show.
    kv::MainPanel::dir_dialog_hook = [&](wxWindow*, const wxString& start) -> std::optional<wxString> {
        starts.push_back(start.utf8_string());
        return wxString::FromUTF8(chosen);
    };
    testing::internal::CaptureStdout();
    click_change(panel);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(panel->dirchooser->textctrl->GetValue().utf8_string(), chosen + "/");
    EXPECT_EQ(panel->fdir, chosen + "/");
    EXPECT_EQ(panel->visualiserpanel, nullptr);
    EXPECT_FALSE(view);
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].msg, "No results in this directory.");
    EXPECT_TRUE(contains(out, "NoResultsInDir")) << out;

    // Choosing the sample gives md + "/", a text different from fdir, so a new view is built and
    // confirmed.
    kv::MainPanel::dir_dialog_hook = [&](wxWindow*, const wxString&) -> std::optional<wxString> {
        return wxString::FromUTF8(md);
    };
    testing::internal::CaptureStdout();
    click_change(panel);
    const std::string again = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(ends_with(again, "\nNew visualiser file directory: " + md + "/\n")) << again;
    EXPECT_NE(panel->visualiserpanel, nullptr);
    EXPECT_EQ(panel->fdir, md + "/");
}

TEST_F(Fixture, EscapedErrorsAreShownAndProgramExitIsKept) {
    MessageBoxes boxes;
    std::exception_ptr exit;
    try {
        throw kestory::DataMismatch("records differ");
    } catch (...) {
        testing::internal::CaptureStdout();
        // report_escaped_exception reads the exception in flight, so it must be called inside a
        // catch block.
        EXPECT_TRUE(kv::report_escaped_exception(exit));
        EXPECT_TRUE(contains(testing::internal::GetCapturedStdout(), "records differ"));
    }
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].msg, "records differ");
    EXPECT_EQ(boxes.shown[0].title, "Error");
    // Ordinary errors are reported and not kept: `exit` stays empty.
    EXPECT_FALSE(exit);
    try {
        kestory::end_program("Error - button must be str On of Off");
    } catch (...) {
        // For ProgramExit it returns false, shows no box and stores the exception in `exit` for a
        // later rethrow.
        EXPECT_FALSE(kv::report_escaped_exception(exit));
    }
    ASSERT_TRUE(exit);
    EXPECT_EQ(boxes.shown.size(), 1u);
    try {
        // The stored exception is the original ProgramExit, message included.
        std::rethrow_exception(exit);
    } catch (const kestory::ProgramExit& e) {
        EXPECT_STREQ(e.what(), "Error - button must be str On of Off");
    }
}

TEST_F(Fixture, IconIsTakenFromTheVisualiserDirectoryWhenItLoads) {
    // The icon path points next to mainframe.cpp, which is how the check below finds the source
    // directory.
    const wxFileName icon(wxString::FromUTF8(kv::MainFrame::icon_file()));
    EXPECT_EQ(icon.GetFullName(), "logo.gif");
    EXPECT_TRUE(wxFileName::FileExists(icon.GetPath(wxPATH_GET_SEPARATOR) + "mainframe.cpp")) << icon.GetFullPath();

    // Missing: no icon, nothing printed.
    testing::internal::CaptureStdout();
    // A missing file fails quietly: nothing is printed and no icon is set.
    EXPECT_FALSE(kv::set_icon_from_file(*frame, (scratch() / "none.gif").string()));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(frame->GetIcons().IsEmpty());

    // Unreadable: reported, no icon.
    const std::string broken = (scratch() / "broken.gif").string();
    // A GIF signature followed by text, so the file exists and looks like a GIF but cannot be
    // decoded.
    FILE* f = std::fopen(broken.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("GIF89a not really", f);
    std::fclose(f);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(kv::set_icon_from_file(*frame, broken));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Couldn't load icon\n");
    EXPECT_TRUE(frame->GetIcons().IsEmpty());

    // A real image becomes the window's icon (the image handlers were
    // registered by the attempt above).
    ASSERT_NE(wxImage::FindHandler(wxBITMAP_TYPE_PNG), nullptr);
    // A 16 by 16 red PNG written by the toolkit itself, so the icon width can be checked exactly.
    const std::string good = (scratch() / "good.png").string();
    wxImage image(16, 16);
    image.SetRGB(wxRect(0, 0, 16, 16), 200, 30, 30);
    ASSERT_TRUE(image.SaveFile(wxString::FromUTF8(good), wxBITMAP_TYPE_PNG));
    testing::internal::CaptureStdout();
    EXPECT_TRUE(kv::set_icon_from_file(*frame, good));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_EQ(frame->GetIcons().GetIconCount(), 1u);
    EXPECT_EQ(frame->GetIcons().GetIconByIndex(0).GetWidth(), 16);
}

TEST_F(Fixture, DirectoryRowHasLabelEntryAndButtonAcrossTheWidth) {
    // The row alone in a vertical sizer with wxEXPAND, so it should take the frame's full client
    // width.
    auto* row = new kv::DirectoryChooserPanel(frame, "results/run1");
    auto* box = new wxBoxSizer(wxVERTICAL);
    box->Add(row, 0, wxEXPAND);
    frame->SetSizer(box);
    frame->Layout();
    qvgui::run_events();

    EXPECT_EQ(row->fdir, "results/run1");
    EXPECT_EQ(row->label->GetLabel(), "File directory: ");
    EXPECT_EQ(row->textctrl->GetValue(), "results/run1");
    EXPECT_TRUE(row->textctrl->HasFlag(wxTE_PROCESS_ENTER));
    EXPECT_EQ(row->changebutton->GetLabel(), "...");
    EXPECT_EQ(row->GetSize().x, frame->GetClientSize().x);
    // The label keeps a 5-pixel margin from the left edge.
    EXPECT_EQ(row->label->GetPosition().x, 5);
    // Label, entry and button follow one another without gaps, and the button ends at the row's
    // right edge.
    EXPECT_EQ(row->textctrl->GetPosition().x, row->label->GetRect().GetRight() + 1);
    EXPECT_EQ(row->changebutton->GetPosition().x, row->textctrl->GetRect().GetRight() + 1);
    EXPECT_EQ(row->changebutton->GetRect().GetRight(), row->GetClientSize().x - 1);
    // The label is centred on the row's height.
    const wxRect label = row->label->GetRect();
    // Within one pixel, to allow for a remainder when the height is halved.
    EXPECT_NEAR(label.GetTop() + label.GetHeight() / 2.0, row->GetClientSize().y / 2.0, 1.0);
}

// Real key input via wxUIActionSimulator: it goes to the focused window, so the frame is raised
// and the entry focused first.
TEST_F(Fixture, TypingADirectoryAndPressingEnterSwitches) {
    MessageBoxes boxes;
    testing::internal::CaptureStdout();
    auto* main = new kv::MainFrame(nullptr, sample_dir());
    testing::internal::GetCapturedStdout();
    main->Show();
    main->Raise();
    qvgui::run_events(200);
    kv::MainPanel* panel = main->panel;
    ASSERT_NE(panel->visualiserpanel, nullptr);
    wxTextCtrl* text = panel->dirchooser->textctrl;
    text->SetFocus();
    // Selecting the current text lets the typed path replace it rather than add to it.
    text->SelectAll();
    qvgui::run_events(100);
    wxUIActionSimulator sim;
    sim.Text(empty_dir().c_str());
    qvgui::run_events(100);
    EXPECT_EQ(text->GetValue().utf8_string(), empty_dir());
    // The Return key must reach the entry as a real Enter for the switch to happen.
    sim.Char(WXK_RETURN);
    qvgui::run_events(200);
    EXPECT_EQ(panel->visualiserpanel, nullptr);
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].msg, "No results in this directory.");
    EXPECT_EQ(panel->fdir, empty_dir());
    main->Destroy();
    qvgui::run_events();
}

// The view options of the command line open the window on that view: the
// panel's state and every control show it, as if the user had chosen it.
struct StartView {
    // One case: the request, the field key the view stores, the label the radio box shows, the
    // plot type, the combo box indices, and the expected record and bin centres and widths; a bin
    // of -1 means the bins are not checked.
    kv::BatchRequest request;
    std::string key, shown_field, plottype;
    int normal, component;
    long rec, recwidth, bin, binwidth;
};

TEST_F(Fixture, ViewOptionsOpenTheWindowOnThatView) {
    MessageBoxes boxes;
    auto request = [](std::string field, std::string plottype, std::string normal, std::string component,
                      std::optional<long> rec, std::optional<long> recwidth, std::optional<long> bin,
                      std::optional<long> binwidth) {
        // An empty plottype leaves BatchRequest's own default in place; in the case that passes
        // "", the view opens on Profile.
        kv::BatchRequest r;
        r.field = std::move(field);
        if (!plottype.empty()) r.plottype = std::move(plottype);
        r.normal = std::move(normal);
        r.component = std::move(component);
        r.rec = rec;
        r.recwidth = recwidth;
        r.bin = bin;
        r.binwidth = binwidth;
        return r;
    };
    // The sample: records 0-4, 8 × 16 × 4 bins; the last case is clamped as the sliders clamp.
    const StartView cases[] = {
        {request("ρ u", "contour", "y", "z", 3, 1, 2, 1), "rho u", "ρ u", "Contour", 1, 2, 3, 1, 2, 1},
        {request("T", "", "", "", 1, 0, std::nullopt, std::nullopt), "T", "T", "Profile", 0, 0, 1, 0, -1, 0},
        {request("rho", "Profile", "2", "", 40, 9, std::nullopt, std::nullopt), "rho", "ρ", "Profile", 2, 0, 2, 2, -1, 0},
    };
    // The last case asks for record 40 with width 9; with records 0 to 4 the view settles on
    // centre 2 and width 2, which still spans 0 to 4.
    for (const StartView& c : cases) {
        SCOPED_TRACE(c.key);
        testing::internal::CaptureStdout();
        // Stderr is captured too, so output from building and changing the view does not reach the
        // test log.
        testing::internal::CaptureStderr();
        auto* main = new kv::MainFrame(nullptr, sample_dir());
        kv::BatchRequest r = c.request;
        r.fdir = sample_dir();
        ASSERT_NE(main->panel->visualiserpanel, nullptr);
        kv::VisualiserPanel& v = *main->panel->visualiserpanel;
        // The view is changed after construction but before Show, as the command line options are
        // applied.
        kv::show_view(v, r);
        testing::internal::GetCapturedStdout();
        testing::internal::GetCapturedStderr();
        main->Show();
        qvgui::run_events(200);

        EXPECT_EQ(v.fieldname, c.key);
        EXPECT_EQ(v.choosep->fieldtype_p->fieldradiobox->GetStringSelection().utf8_string(), c.shown_field);
        EXPECT_EQ(v.plottype, c.plottype);
        EXPECT_EQ(v.choosep->plottype_p->radiobox->GetStringSelection().utf8_string(), c.plottype);
        EXPECT_EQ(v.normal, c.normal);
        EXPECT_EQ(v.choosep->component_p->normalcombobox->GetSelection(), c.normal);
        EXPECT_EQ(v.components.component, c.component);
        EXPECT_EQ(v.choosep->component_p->componentcombobox->GetSelection(), c.component);
        EXPECT_EQ(v.recs.centre(), c.rec);
        EXPECT_EQ(v.recs.width(), c.recwidth);
        EXPECT_EQ(v.slidersp->recslider->GetValue(), c.rec);
        EXPECT_EQ(v.slidersp->recslider->spin->GetValue(), c.recwidth);
        // Bins are only checked when a case gives a bin.
        if (c.bin >= 0) {
            EXPECT_EQ(v.bins.centre(), c.bin);
            EXPECT_EQ(v.bins.width(), c.binwidth);
            EXPECT_EQ(v.slidersp->binslider->GetValue(), c.bin);
        }
        // The records requested are centre minus width to centre plus width: 3 ± 1 gives 2 to 4.
        EXPECT_EQ(v.view_request().records, std::make_pair(c.rec - c.recwidth, c.rec + c.recwidth));
        // The limits fit the view opened (not the one the window started on), as in the batch figure.
        std::vector<double> values;
        // The data is fetched the same way the view would draw it, so the limits can be checked
        // against the values actually plotted.
        if (c.plottype == "Profile") values = v.get_plot_data().values;
        else {
            const auto contour = v.get_contour_data();
            values.assign(contour.values.begin(), contour.values.end());
        }
        ASSERT_FALSE(values.empty());
        // The limits only have to enclose the data; they need not equal its minimum and maximum.
        EXPECT_LE(v.minp, *std::min_element(values.begin(), values.end()));
        EXPECT_GE(v.maxp, *std::max_element(values.begin(), values.end()));
        EXPECT_TRUE(boxes.shown.empty());
        main->Destroy();
        qvgui::run_events(50);
    }
}

TEST_F(Fixture, AViewTheDirectoryDoesNotHaveIsAnError) {
    MessageBoxes boxes;
    testing::internal::CaptureStdout();
    auto* main = new kv::MainFrame(nullptr, sample_dir());
    kv::BatchRequest r;
    r.fdir = sample_dir();
    r.field = "no such";
    // Asking for a field the directory lacks throws BatchError from show_view.
    EXPECT_THROW(kv::show_view(*main->panel->visualiserpanel, r), kv::BatchError);
    testing::internal::GetCapturedStdout();
    main->Destroy();
    qvgui::run_events(50);
}

namespace {
// Scrolls the chooser column, if it scrolls, until `control` is inside its visible part.
void scroll_into_view(kv::FieldChooserPanel* column, wxWindow* control) {
    // The column may not scroll at all, and then there is nothing to do.
    auto* scrolled = dynamic_cast<wxScrollHelper*>(static_cast<wxWindow*>(column));
    if (!scrolled) return;
    const wxRect visible(column->GetScreenPosition(), column->GetClientSize());
    const wxRect rect(control->GetScreenPosition(), control->GetSize());
    if (visible.Contains(rect)) return;
    int unit_x = 0, unit_y = 0, x = 0, y = 0;
    scrolled->GetScrollPixelsPerUnit(&unit_x, &unit_y);
    scrolled->GetViewStart(&x, &y);
    // A zero unit would divide by zero below, and means the column does not scroll vertically.
    if (unit_y <= 0) return;
    // Current scroll offset in pixels plus the control's distance from the visible top: with y 3,
    // unit 10 and the control 120 px down, this gives 150, and 145 / 10 scrolls to unit 14,
    // keeping a 5-pixel margin.
    const int top_in_virtual = y * unit_y + (rect.GetTop() - visible.GetTop());
    scrolled->Scroll(x, std::max(0, top_in_virtual - 5) / unit_y);
}

// Distinct colours in a picture: a drawn control has its text and frame; a cut-off one shows one background.
std::size_t colours_in(const wxImage& image) {
    // Each pixel is packed into one 24-bit number so that equal colours compare equal in the set.
    std::set<unsigned long> colours;
    for (int y = 0; y < image.GetHeight(); ++y)
        for (int x = 0; x < image.GetWidth(); ++x)
            colours.insert((static_cast<unsigned long>(image.GetRed(x, y)) << 16) | (image.GetGreen(x, y) << 8) | image.GetBlue(x, y));
    return colours.size();
}
}  // namespace

// A small screen: every control of the chooser column can be reached, on
// screen or by scrolling the column, and is drawn where it is.
TEST_F(Fixture, AtSevenHundredByFiveHundredEveryChooserControlCanBeReached) {
    MessageBoxes boxes;
    testing::internal::CaptureStdout();
    // A 700 by 500 window, so the chooser column has less height than it needs.
    auto* main = new kv::MainFrame(nullptr, sample_dir(), "Quorvexer", wxSize(700, 500));
    testing::internal::GetCapturedStdout();
    // At the screen's corner the whole window is on screen, so the screen capture really shows it.
    main->Move(0, 0);
    main->Show();
    main->Raise();
    qvgui::run_events(300);
    ASSERT_NE(main->panel->visualiserpanel, nullptr);
    kv::FieldChooserPanel* c = main->panel->visualiserpanel->choosep;
    // The client area in screen coordinates, compared with controls placed by GetScreenPosition.
    const wxRect window(main->GetScreenPosition(), main->GetClientSize());
    const std::pair<const char*, wxWindow*> controls[] = {
        {"plot type", c->plottype_p->radiobox},         {"field list", c->fieldtype_p},
        {"component", c->component_p->componentcombobox}, {"normal", c->component_p->normalcombobox},
        {"autoscale", c->autoscale_b},                  {"minimum", c->minpspin},
        {"maximum", c->maxpspin},                       {"errors", c->errors_b},
        {"save figure", c->save_b->savebutton},
        {"save data", c->save_d->savebutton},           {"save script", c->save_s->savebutton},
    };
    for (const auto& [name, control] : controls) {
        SCOPED_TRACE(name);
        scroll_into_view(c, control);
        qvgui::run_events(150);
        const wxRect rect(control->GetScreenPosition(), control->GetSize());
        EXPECT_TRUE(window.Contains(rect)) << "control at " << rect.x << "," << rect.y << " size " << rect.width << "x"
                                           << rect.height << "; window client " << window.width << "x" << window.height;
        // The control must also lie within the column's visible client area, not just within the
        // window.
        EXPECT_TRUE(wxRect(c->GetScreenPosition(), c->GetClientSize()).Contains(rect));
        // Only the part inside the window is captured, so a control partly outside it is still
        // checked where it is visible.
        const wxImage shot = qvgui::screen_region(rect.Intersect(window));
        ASSERT_TRUE(shot.IsOk());
        // Fewer than three colours means only the background was captured, so nothing was drawn
        // there.
        EXPECT_GE(colours_in(shot), 3u) << "nothing drawn where the control is";
    }
    const wxImage whole = qvgui::screen_region(wxRect(main->GetScreenPosition(), main->GetSize()));
    // Saved only when the capture worked, into screenshots/ under the working directory, as a
    // picture to inspect.
    if (whole.IsOk()) {
        wxFileName::Mkdir("screenshots", wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL);
        whole.SaveFile("screenshots/small-window.png", wxBITMAP_TYPE_PNG);
    }
    main->Destroy();
    qvgui::run_events(50);
}

namespace {
// A key pressed as a person would, on the focused window of `frame`.
void press(wxFrame* frame, int key, int modifiers) {
    // The simulator sends the key to the focused window, so the frame is raised and focused first;
    // the long wait lets the menu handler and its hooks run.
    frame->Raise();
    frame->SetFocus();
    qvgui::run_events(100);
    wxUIActionSimulator().Char(key, modifiers);
    qvgui::run_events(400);
}
}  // namespace

// The keys of the File and Help menus, pressed on the window.
TEST_F(Fixture, KeysOpenTheDirectoryDialogSaveTheFigureShowTheHelpAndQuit) {
    MessageBoxes boxes;
    testing::internal::CaptureStdout();
    auto* main = new kv::MainFrame(nullptr, sample_dir());
    testing::internal::GetCapturedStdout();
    main->Move(0, 0);
    main->Show();
    qvgui::run_events(300);
    ASSERT_NE(main->panel->visualiserpanel, nullptr);
    // Ctrl+Q may delete the frame, so a weak reference shows whether it is still there.
    wxWeakRef<wxFrame> alive = main;
    {
        SCOPED_TRACE("Ctrl+O");
        // The directory dialog as the "..." button opens it; closed without a choice.
        std::vector<std::pair<wxWindow*, std::string>> opened;
        kv::MainPanel::dir_dialog_hook = [&](wxWindow* parent, const wxString& start) -> std::optional<wxString> {
            opened.emplace_back(parent, start.utf8_string());
            return std::nullopt;
        };
        press(main, 'O', wxMOD_CONTROL);
        // Cleared at once so the keys pressed later cannot reach this hook.
        kv::MainPanel::dir_dialog_hook = nullptr;
        EXPECT_EQ(opened, (std::vector<std::pair<wxWindow*, std::string>>{{main->panel, sample_dir()}}));
        EXPECT_EQ(main->panel->fdir, sample_dir()) << "closed: the view stays";
        EXPECT_NE(main->panel->visualiserpanel, nullptr);
    }
    {
        SCOPED_TRACE("Ctrl+S");
        const fs::path figure = scratch() / "keyed.png";
        std::vector<std::string> asked;
        // The hook gives the save path without a dialog and records the file name offered, which
        // must be fig.png.
        kv::VisualiserPanel::save_path_hook = [&](wxWindow*, const std::string& name, const std::string&) {
            asked.push_back(name);
            return figure.string();
        };
        press(main, 'S', wxMOD_CONTROL);
        kv::VisualiserPanel::save_path_hook = nullptr;
        EXPECT_EQ(asked, std::vector<std::string>{"fig.png"});
        ASSERT_TRUE(fs::exists(figure));
        // More than 1000 bytes and readable as PNG, so a drawn figure was written rather than an
        // empty file.
        EXPECT_GT(fs::file_size(figure), 1000u);
        EXPECT_TRUE(wxImage(figure.string(), wxBITMAP_TYPE_PNG).IsOk());
    }
    {
        SCOPED_TRACE("F1");
        press(main, WXK_F1, wxMOD_NONE);
        ASSERT_EQ(boxes.shown.size(), 1u);
        const std::string& help = boxes.shown[0].msg;
        // The help box must name the version, the install prefix, the README and every source
        // catalogue.
        EXPECT_TRUE(contains(help, std::string("Quorvex ") + QV_PROJECT_VERSION)) << help;
        EXPECT_TRUE(contains(help, std::string(QV_INSTALL_PREFIX) + "/")) << help;
        EXPECT_TRUE(contains(help, "/README.md")) << help;
        for (const auto& source : kestory::source_catalogues()) EXPECT_TRUE(contains(help, source.name)) << help;
    }
    {
        SCOPED_TRACE("Ctrl+Q");
        press(main, 'Q', wxMOD_CONTROL);
        qvgui::run_events(200);
        // Closed: hidden and queued for deletion (the toolkit deletes it when idle), or gone.
        EXPECT_TRUE(!alive || (!alive->IsShown() && wxPendingDelete.Member(alive.get()))) << "the window is still open";
    }
    // Destroyed here only if Ctrl+Q left it, so a failed close does not leave a window open for
    // the next test.
    if (alive) alive->Destroy();
    qvgui::run_events(50);
}
