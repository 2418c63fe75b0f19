/*
 * Tests the jump-to-click slider rows: first the pure helpers, then the two rows of a
 * RecordSliderPanel placed in a frame. One helper maps a click's x position to a value by linear
 * interpolation across a track inset by a gap at each end, then rounds halves to the even
 * neighbour. Another halves a maximum for the width spinner. The row tests watch the frame with a
 * RowRecorder, which sees the rows' scroll, slider, text and spinner events as they propagate up;
 * each of its handlers skips, so other handlers still run. Clicks arrive either as real pointer
 * input through wxUIActionSimulator, followed by waits on the event loop, or as a synthesized
 * left-button press handed straight to the slider's handler.
 */
#include "kestory/visualiser/sliders.hpp"

#include <wx/sizer.h>
#include <wx/uiaction.h>

#include <string>
#include <vector>

#include "guitest.hpp"

namespace kv = kestory::visualiser;
namespace jump = kestory::visualiser::jump;

// ---------------------------------------------------------------- logic ----

TEST(JumpLogic, LinearInterpolation) {
    // Each case gives the line through (x1,y1) and (x2,y2) and the y expected at x; for example
    // x=68 on 12..112 mapped to 0..10 gives 0+(68-12)*10/100 = 5.6. The last case is a falling
    // line, 10 down to 0 over 0..4, so x=1 gives 7.5.
    struct Case { double x1, x2, y1, y2, x, y; };
    const std::vector<Case> cases = {
        {12, 112, 0, 10, 62, 5.0}, {12, 112, 0, 10, 68, 5.6}, {0, 10, 5, 15, 2.5, 7.5},
        {12, 112, 0, 10, 12, 0.0}, {12, 112, 0, 10, 112, 10.0}, {0, 4, 10, 0, 1, 7.5},
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(kv::JumpSlider::linapp(c.x1, c.x2, c.y1, c.y2, c.x), c.y) << c.x;
}

TEST(JumpLogic, HalvesRoundToTheEvenNeighbour) {
    struct Case { double value; int rounded; };
    const std::vector<Case> cases = {
        {2.5, 2}, {3.5, 4}, {0.5, 0}, {1.5, 2}, {-0.5, 0}, {-1.5, -2}, {-2.5, -2},
        {2.49, 2}, {2.51, 3}, {5.0, 5}, {5.6, 6}, {-0.6, -1}, {0.0, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(jump::round_half_even(c.value), c.rounded) << c.value;
}

TEST(JumpLogic, ClickPositionToValue) {
    // With a gap of 12 the usable track of a 124-pixel slider is 12..112, and positions outside it
    // clamp to the ends; x=57 maps to 4.5 and rounds to 4, and x=47 maps to 3.5 and also rounds to
    // 4.
    struct Case { int x, width, min, max, value; };
    const std::vector<Case> cases = {
        // a 124-pixel slider: the track runs from 12 to 112
        {62, 124, 0, 10, 5}, {68, 124, 0, 10, 6}, {12, 124, 0, 10, 0}, {0, 124, 0, 10, 0},
        {-4, 124, 0, 10, 0}, {112, 124, 0, 10, 10}, {123, 124, 0, 10, 10}, {300, 124, 0, 10, 10},
        {13, 124, 0, 10, 0}, {111, 124, 0, 10, 10}, {37, 124, 0, 10, 2}, {47, 124, 0, 10, 4},
        {57, 124, 0, 10, 4}, {62, 124, 5, 15, 10}, {62, 124, 0, 100, 50}, {62, 124, 0, 0, 0},
        // narrower than two gaps: every click lands at an end
        {12, 24, 0, 10, 0}, {13, 24, 0, 10, 10}, {5, 20, 0, 10, 0}, {15, 20, 0, 10, 10},
        {0, 0, 0, 10, 0}, {13, 0, 0, 10, 10},
    };
    // When the track has no length, as with width 24 and gap 12, x=12 gives min and x=13 gives
    // max; width 0 gives min at x=0 and max at x=13.
    for (const auto& c : cases)
        EXPECT_EQ(jump::click_value(c.x, c.width, 12, c.min, c.max), c.value)
            << "x " << c.x << " width " << c.width << " range " << c.min << ".." << c.max;
    // With a gap of 30 the track is 30..94, so x=31 maps to 10/64, about 0.16, which rounds to 0,
    // and x=62 maps to 32*10/64 = 5.
    EXPECT_EQ(jump::click_value(30, 124, 30, 0, 10), 0);  // another gap
    EXPECT_EQ(jump::click_value(31, 124, 30, 0, 10), 0);
    EXPECT_EQ(jump::click_value(62, 124, 30, 0, 10), 5);
}

// Halving rounds toward negative infinity rather than toward zero: -1 stays -1 and -3 gives -2,
// while 1 gives 0.
TEST(JumpLogic, HalfWidthIsHalfTheMaximumRoundedDown) {
    struct Case { int maximum, half; };
    for (const auto& c : std::vector<Case>{{99, 49}, {100, 50}, {0, 0}, {1, 0}, {2, 1}, {-1, -1}, {-3, -2}})
        EXPECT_EQ(jump::half_width_max(c.maximum), c.half) << c.maximum;
}

// ---------------------------------------------------------------- rows -----

namespace {

// Records what a window receives from the rows: scroll events with their
// positions, slider and text events, the Enter key and the width spinner.
struct RowRecorder {
    // Binding on the frame catches events from the row's child controls because these events
    // travel up the parent chain; each handler calls Skip, so the controls' own handling is not
    // cut off.
    explicit RowRecorder(wxWindow* window) {
        // Positions from THUMBTRACK and THUMBRELEASE both go into tracked, only SCROLL_CHANGED
        // feeds changed, and sources records the sender of all three.
        for (const auto* tag : {&wxEVT_SCROLL_CHANGED, &wxEVT_SCROLL_THUMBTRACK, &wxEVT_SCROLL_THUMBRELEASE})
            window->Bind(*tag, [this](wxScrollEvent& e) {
                (e.GetEventType() == wxEVT_SCROLL_CHANGED ? changed : tracked).push_back(e.GetPosition());
                sources.push_back(e.GetEventObject());
                e.Skip();
            });
        window->Bind(wxEVT_SLIDER, [this](wxCommandEvent& e) { ++slider_events; e.Skip(); });
        window->Bind(wxEVT_TEXT, [this](wxCommandEvent& e) { ++text_events; e.Skip(); });
        window->Bind(wxEVT_TEXT_ENTER, [this](wxCommandEvent& e) {
            entered.push_back(e.GetString().ToStdString());
            e.Skip();
        });
        window->Bind(kv::EVT_MINISPIN, [this](kv::SpinEvent& e) {
            spins.push_back(e.GetValue());
            e.Skip();
        });
    }
    // Positions are kept in arrival order; the tests read back() or front() to pick the jump out
    // of any other reports.
    std::vector<int> changed, tracked;
    std::vector<wxObject*> sources;
    int slider_events = 0, text_events = 0;
    std::vector<std::string> entered;
    std::vector<int> spins;
};

class RowFixture : public qvgui::FrameFixture {
protected:
    // The sizer stretches the panel to the frame's width, and events are run so layout is finished
    // before tests read sizes and positions; row is the record row, the lower of the two.
    void SetUp() override {
        qvgui::FrameFixture::SetUp();
        panel = new kv::RecordSliderPanel(frame);
        auto* box = new wxBoxSizer(wxVERTICAL);
        box->Add(panel, 0, wxEXPAND);
        frame->SetSizer(box);
        frame->Layout();
        qvgui::run_events();
        row = panel->recslider;
    }
    // Gives the slider of the row an exact width (the row keeps it until it is laid out again).
    void set_slider_width(int width) {
        // Only the width changes; the height is kept. The assert confirms the exact width that the
        // click positions in the tests rely on.
        row->slider->SetSize(wxSize(width, row->slider->GetSize().y));
        qvgui::run_events();
        ASSERT_EQ(row->slider->GetSize().x, width);
    }
    // A real click (through the X server) at x on the slider, half-way down.
    void click_slider(int x) {
        // The pointer is moved and allowed to settle before the button goes down; the longer wait
        // after the click lets the queued jump report arrive.
        sim.MouseMove(row->slider->ClientToScreen(wxPoint(x, row->slider->GetSize().y / 2)));
        qvgui::run_events(30);
        sim.MouseClick();
        qvgui::run_events(100);
    }
    // The button press as the slider's handler sees it, without the X server.
    void press_slider(int x) {
        // Only the position and the event object are set; processing the event directly runs the
        // slider's press handler at once, so its immediate effects can be checked before any
        // queued event runs.
        wxMouseEvent press(wxEVT_LEFT_DOWN);
        press.m_x = x;
        press.m_y = row->slider->GetSize().y / 2;
        press.SetEventObject(row->slider);
        row->slider->GetEventHandler()->ProcessEvent(press);
    }
    kv::RecordSliderPanel* panel = nullptr;
    kv::SliderPlusWidth* row = nullptr;
    wxUIActionSimulator sim;
};

using Rows = RowFixture;

}  // namespace

TEST_F(Rows, BinRowAboveRecordRowWithTheirItems) {
    struct Case { kv::SliderPlusWidth* row; const char* label; };
    for (const auto& c : {Case{panel->binslider, "Bin:"}, Case{panel->recslider, "Rec:"}}) {
        EXPECT_EQ(c.row->label->GetLabel(), c.label);
        EXPECT_EQ(c.row->GetParent(), panel);
        EXPECT_EQ(c.row->slidertext->GetValue(), "0");
        EXPECT_TRUE(c.row->slidertext->HasFlag(wxTE_PROCESS_ENTER));
        EXPECT_EQ(c.row->slider->GetMin(), 0);
        EXPECT_EQ(c.row->slider->GetMax(), 100);
        EXPECT_EQ(c.row->GetValue(), 0);
        // A gap of 12 is the track inset that the click cases above assume.
        EXPECT_EQ(c.row->slider->gap, 12);
        EXPECT_EQ(c.row->spin->GetRange(), std::make_pair(0, 100));
        EXPECT_TRUE(c.row->spin->IsLimited());
        EXPECT_EQ(c.row->spin->GetValue(), 0);
        // Left to right: label, text box, slider, "±", spinner; the slider takes the spare width.
        const int label_x = c.row->label->GetPosition().x;
        const int text_x = c.row->slidertext->GetPosition().x;
        const int slider_x = c.row->slider->GetPosition().x;
        const int spin_x = c.row->spin->GetPosition().x;
        EXPECT_EQ(label_x, 10);
        EXPECT_LT(label_x, text_x);
        EXPECT_LT(text_x, slider_x);
        EXPECT_LT(slider_x, spin_x);
        EXPECT_EQ(c.row->slidertext->GetSize().x, 50);
        EXPECT_EQ(c.row->spin->ctl->GetSize().x, 30);
        // The spinner ends 10 pixels short of the row's right edge, matching the label's 10-pixel
        // left margin.
        EXPECT_EQ(spin_x + c.row->spin->GetSize().x, c.row->GetClientSize().x - 10);
        EXPECT_GT(c.row->slider->GetSize().x, c.row->GetClientSize().x / 2);
    }
    EXPECT_LT(panel->binslider->GetPosition().y, panel->recslider->GetPosition().y);
    EXPECT_EQ(panel->binslider->GetSize().x, panel->GetClientSize().x);
    bool plusminus = false;
    // Scans the row's children for a static text holding the plus-minus sign.
    for (wxWindow* child : row->GetChildren())
        if (auto* text = dynamic_cast<wxStaticText*>(child)) plusminus |= text->GetLabel() == wxString::FromUTF8("\xC2\xB1");
    EXPECT_TRUE(plusminus);
}

TEST_F(Rows, SetValueMovesSliderAndTextWithoutEvents) {
    RowRecorder rec(frame);
    // No setter posts an event: the recorder is still empty after run_events flushes anything that
    // might have been queued.
    for (int pos : {37, 100, 0, 5}) {
        row->SetValue(pos);
        EXPECT_EQ(row->slidertext->GetValue(), std::to_string(pos));
        EXPECT_EQ(row->slider->GetValue(), pos);
        EXPECT_EQ(row->GetValue(), pos);
    }
    qvgui::run_events();
    EXPECT_TRUE(rec.changed.empty());
    EXPECT_TRUE(rec.tracked.empty());
    EXPECT_EQ(rec.slider_events, 0);
    EXPECT_EQ(rec.text_events, 0);
}

TEST_F(Rows, SetMaxLimitsTheWidthSpinnerToHalf) {
    struct Case { int maximum, half; };
    // For maximum 0 only the spinner range is checked, not the slider maximum.
    for (const auto& c : std::vector<Case>{{99, 49}, {10, 5}, {1, 0}, {0, 0}}) {
        row->SetMax(c.maximum);
        EXPECT_EQ(row->spin->GetRange(), std::make_pair(0, c.half)) << c.maximum;
        if (c.maximum > 0) {
            EXPECT_EQ(row->slider->GetMax(), c.maximum);
        }
    }
    row->SetMax(99);
    row->spin->SetValue(48);
    // Three clicks near the spinner's top-left, starting from 48, must end at 49, the limit
    // SetMax(99) set.
    wxUIActionSimulator().MouseMove(row->spin->spinner->ClientToScreen(wxPoint(2, 2)));
    qvgui::run_events(30);
    for (int i = 0; i < 3; ++i) {
        wxUIActionSimulator().MouseClick();
        qvgui::run_events(40);
    }
    EXPECT_EQ(row->spin->GetValue(), 49);
}

TEST_F(Rows, ClickJumpsToThePointOnTheTrack) {
    row->SetMax(10);
    set_slider_width(124);
    RowRecorder rec(frame);
    struct Case { int x, value; };
    // Clicks at 5 and 118 lie outside the 12..112 track and clamp to 0 and 10; 37 maps to 2.5 and
    // rounds to the even 2.
    for (const auto& c : std::vector<Case>{{62, 5}, {68, 6}, {5, 0}, {118, 10}, {37, 2}}) {
        rec.changed.clear();
        rec.sources.clear();
        click_slider(c.x);
        ASSERT_FALSE(rec.changed.empty()) << "x " << c.x;
        EXPECT_EQ(rec.changed.back(), c.value) << "x " << c.x;  // the jump is reported last
        // The report is sent by the slider itself, not by the row.
        EXPECT_EQ(rec.sources.back(), row->slider);
        EXPECT_EQ(row->slidertext->GetValue(), std::to_string(c.value)) << "x " << c.x;
    }
}

TEST_F(Rows, JumpShowsAtOnceAndIsReportedAfterwards) {
    row->SetMax(10);
    set_slider_width(124);
    RowRecorder rec(frame);
    // The press updates the value and text at once, 68 giving 5.6 and so 6, but the SCROLL_CHANGED
    // report is posted and only shows up after run_events.
    press_slider(68);
    EXPECT_EQ(row->GetValue(), 6);
    EXPECT_EQ(row->slidertext->GetValue(), "6");
    EXPECT_TRUE(rec.changed.empty());  // queued, not yet handled
    qvgui::run_events();
    EXPECT_EQ(rec.changed, std::vector<int>{6});
    press_slider(12);
    EXPECT_EQ(row->GetValue(), 0);
    qvgui::run_events();
    EXPECT_EQ(rec.changed, (std::vector<int>{6, 0}));
}

TEST_F(Rows, ThumbCanStillBeDraggedAfterTheJump) {
    row->SetMax(10);
    set_slider_width(124);
    RowRecorder rec(frame);
    const int y = row->slider->GetSize().y / 2;
    // The press at 62 jumps to 5; holding the button and moving right to 100 must then drag the
    // thumb, producing track events and leaving the value above 6.
    sim.MouseMove(row->slider->ClientToScreen(wxPoint(62, y)));
    qvgui::run_events(30);
    sim.MouseDown();
    qvgui::run_events(60);
    for (int x = 70; x <= 100; x += 10) {
        sim.MouseMove(row->slider->ClientToScreen(wxPoint(x, y)));
        qvgui::run_events(30);
    }
    sim.MouseUp();
    qvgui::run_events(60);
    ASSERT_FALSE(rec.changed.empty());
    EXPECT_EQ(rec.changed.front(), 5);  // the jump
    EXPECT_FALSE(rec.tracked.empty());  // then the thumb followed the pointer
    EXPECT_GT(row->slider->GetValue(), 6);
}

TEST_F(Rows, DisabledRowIgnoresClicks) {
    row->SetMax(10);
    row->SetValue(3);
    set_slider_width(124);
    RowRecorder rec(frame);
    row->Disable();
    qvgui::run_events();
    // The real click and the synthesized press are both tried while disabled, and neither may move
    // the value from 3 or report anything. After Enable, a click at 100 maps to 8.8 and rounds to
    // 9.
    click_slider(100);
    press_slider(100);
    qvgui::run_events();
    EXPECT_EQ(row->GetValue(), 3);
    EXPECT_EQ(row->slidertext->GetValue(), "3");
    EXPECT_TRUE(rec.changed.empty());
    EXPECT_TRUE(rec.tracked.empty());
    row->Enable();
    qvgui::run_events();
    click_slider(100);
    ASSERT_FALSE(rec.changed.empty());
    EXPECT_EQ(rec.changed.back(), 9);
}

TEST_F(Rows, EnterAndSpinnerEventsReachTheParent) {
    RowRecorder rec(frame);
    // This local simulator shadows the fixture's one.
    wxUIActionSimulator sim;
    sim.MouseMove(row->slidertext->ClientToScreen(wxPoint(3, 3)));
    row->slidertext->SetFocus();
    row->slidertext->SelectAll();
    qvgui::run_events(30);
    // Typing replaces the selected "0"; Enter delivers a TEXT_ENTER carrying "42", but the row's
    // value stays 0.
    sim.Text("42");
    sim.Char(WXK_RETURN);
    qvgui::run_events(60);
    EXPECT_EQ(rec.entered, std::vector<std::string>{"42"});
    EXPECT_EQ(row->GetValue(), 0);  // the row itself does not act on the text
    const wxSize size = row->spin->spinner->GetSize();
    // A click in the upper quarter of the spinner takes it from 0 to 1 and arrives as a single
    // EVT_MINISPIN carrying 1.
    sim.MouseMove(row->spin->spinner->ClientToScreen(wxPoint(size.x / 2, size.y / 4)));
    qvgui::run_events(30);
    sim.MouseClick();
    qvgui::run_events(60);
    EXPECT_EQ(rec.spins, std::vector<int>{1});
}
