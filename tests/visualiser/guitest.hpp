#pragma once
// Shared set-up of the GUI tests: the toolkit is started once per test
// program (on the X display of the environment; `make test` provides one
// under Xvfb), and helpers run the event loop until queued events are handled.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/combobox.h>
#include <wx/radiobox.h>
#include <wx/frame.h>
#include <wx/init.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/timer.h>
#include <wx/utils.h>

#include <chrono>
#include <functional>
#include <thread>
#include <type_traits>

#include "kestory/visualiser/events.hpp"

namespace qvgui {

class ToolkitEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        static int argc = 1;
        static char name[] = "guitest";
        static char* argv[] = {name, nullptr};
        wxApp::SetInstance(new wxApp());  // a GUI application object, so the display is opened
        started_ = wxEntryStart(argc, argv);
        ASSERT_TRUE(started_) << "the toolkit could not start (no X display?)";
        ASSERT_TRUE(wxTheApp->CallOnInit());
        // Logs and failed toolkit assertions go to the test output, never to a modal box.
        wxInitAllImageHandlers();
        delete wxLog::SetActiveTarget(new wxLogStderr);
        wxSetAssertHandler([](const wxString& file, int line, const wxString& func, const wxString& cond, const wxString& msg) {
            ADD_FAILURE() << "toolkit assertion " << cond << " in " << func << " (" << file << ":" << line << "): " << msg;
        });
    }
    void TearDown() override {
        if (!started_) return;  // nothing to clean up, and no application object left to ask
        wxTheApp->OnExit();
        wxEntryCleanup();
    }

private:
    bool started_ = false;
};

// Handles pending and queued events, and idles, for about `ms` milliseconds.
inline void run_events(int ms = 50) { kestory::visualiser::handle_events(std::chrono::milliseconds(ms)); }

// The command event a control sends when the user picks `selection` (or
// presses it, without one); a radio box or combo box shows the choice first.
template <class Control>
void send(Control* control, wxEventType type, int selection = -1) {
    wxCommandEvent e(type, control->GetId());
    e.SetEventObject(control);
    if (selection >= 0) {
        e.SetInt(selection);
        if constexpr (std::is_base_of_v<wxRadioBox, Control> || std::is_base_of_v<wxComboBox, Control>) {
            control->SetSelection(selection);
            e.SetString(control->GetString(selection));
        }
    }
    control->GetEventHandler()->ProcessEvent(e);
    run_events(20);
}

// A shown top-level frame for a test's controls; destroyed with the fixture.
class FrameFixture : public ::testing::Test {
protected:
    void SetUp() override {
        frame = new wxFrame(nullptr, wxID_ANY, "test", wxDefaultPosition, wxSize(800, 600));
        frame->Show();
        run_events();
    }
    void TearDown() override {
        frame->Destroy();
        run_events(10);
    }
    wxFrame* frame = nullptr;
};

}  // namespace qvgui

// Each GUI test program starts the toolkit once.
inline ::testing::Environment* const qv_toolkit_env = ::testing::AddGlobalTestEnvironment(new qvgui::ToolkitEnvironment);
