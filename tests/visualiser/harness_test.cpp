#include <wx/button.h>

#include "guitest.hpp"

// The harness itself: a frame shows, a queued event is handled by run_events.
using Harness = qvgui::FrameFixture;

TEST_F(Harness, QueuedEventsAreHandled) {
    auto* button = new wxButton(frame, wxID_ANY, "x");
    int clicks = 0;
    button->Bind(wxEVT_BUTTON, [&](wxCommandEvent&) { ++clicks; });
    wxQueueEvent(button, new wxCommandEvent(wxEVT_BUTTON, button->GetId()));
    EXPECT_EQ(clicks, 0);
    qvgui::run_events();
    EXPECT_EQ(clicks, 1);
    EXPECT_TRUE(frame->IsShown());
}
