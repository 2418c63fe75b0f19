/*
 * Tests the mini spin control in two layers. The first is the helper functions in the minispin
 * namespace: parsing, arrow choice, stepping, digit insertion, key classification and arrow
 * images, each checked against a table of cases. The second is the assembled MiniSpinCtrl, driven
 * by input inside a frame fixture. GUI tests build the control with make(), which leaves the focus
 * in its text box. A SpinRecorder on the parent frame collects the spin events, and the tests
 * compare their ordered Up, Down and Spin sequences. Clicks and key presses go through
 * wxUIActionSimulator and need run_events pauses before each check; wheel and keypad events are
 * processed directly.
 */
#include "kestory/visualiser/minispinctrl.hpp"

#include <wx/uiaction.h>

#include <optional>
#include <string>
#include <vector>

#include "guitest.hpp"

namespace kv = kestory::visualiser;
namespace ms = kestory::visualiser::minispin;
using ms::Arrows;
using ms::KeyAction;

// ---------------------------------------------------------------- logic ----

TEST(MiniSpinLogic, ParseWhole) {
    // Each case pairs an input text with its expected parse, where nullopt means "not a whole
    // number". Surrounding spaces, a single leading sign and leading zeros are accepted. Inner
    // spaces, a sign after digits, a doubled sign and a value beyond int range ("99999999999") are
    // rejected.
    struct Case { std::string text; std::optional<int> value; };
    const std::vector<Case> cases = {
        {"0", 0}, {"42", 42}, {"-7", -7}, {" 12 ", 12}, {"+3", 3}, {"05", 5},
        {"", std::nullopt}, {"  ", std::nullopt}, {"abc", std::nullopt}, {"1.5", std::nullopt},
        {"3-", std::nullopt}, {"-", std::nullopt}, {"+", std::nullopt}, {"+-3", std::nullopt},
        {"--3", std::nullopt}, {"1 2", std::nullopt}, {"99999999999", std::nullopt},
    };
    // The text is printed in quotes so that cases made of spaces, such as "  ", can be told apart
    // in a failure message.
    for (const auto& c : cases) EXPECT_EQ(ms::parse_whole(c.text), c.value) << '"' << c.text << '"';
}

TEST(MiniSpinLogic, ArrowsFollowTheValue) {
    // Expected arrows: at or below min only Up, at or above max only Down, otherwise both. {0, 0,
    // 0} gives Up, so when the value equals both limits the min test decides. {3, 2, 2} lies above
    // max and gives Down.
    struct Case { int value, min, max; Arrows arrows; };
    const std::vector<Case> cases = {
        {0, 0, 5, Arrows::Up}, {-1, 0, 5, Arrows::Up}, {1, 0, 5, Arrows::UpDown}, {4, 0, 5, Arrows::UpDown},
        {5, 0, 5, Arrows::Down}, {9, 0, 5, Arrows::Down}, {0, 0, 0, Arrows::Up}, {3, 2, 2, Arrows::Down},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ms::arrows_for(c.value, c.min, c.max), c.arrows) << c.value << " in " << c.min << ".." << c.max;
}

TEST(MiniSpinLogic, StepsStayInsideALimitedRange) {
    // With a limited range, a step that would leave 0..5 gives nullopt rather than a clamped
    // value: 4 + 2 = 6 is refused, while 3 + 2 = 5 is accepted. Unlimited steps pass the limits (5
    // + 1 = 6). A value already outside still moves (9 - 1 = 8, -3 + 1 = -2). A zero step gives
    // nullopt in both modes.
    struct Case { int value, step; bool limited; std::optional<int> next; };
    const std::vector<Case> cases = {  // range 0 ... 5
        {5, 1, true, std::nullopt}, {4, 1, true, 5}, {4, 2, true, std::nullopt}, {3, 2, true, 5},
        {0, -1, true, std::nullopt}, {1, -1, true, 0}, {1, -2, true, std::nullopt},
        {5, 1, false, 6}, {0, -1, false, -1}, {9, -1, true, 8}, {-3, 1, true, -2},
        {3, 0, true, std::nullopt}, {3, 0, false, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ms::step_value(c.value, c.step, c.limited, 0, 5), c.next)
            << c.value << " step " << c.step << " limited " << c.limited;
}

TEST(MiniSpinLogic, TypedDigitsAndClamping) {
    // from and to bound the selection that the digit replaces. For example, "123" with 1..2
    // replaced by '9' gives "193", and "12" from 0 to 2 becomes "3". A position past the end (5 in
    // "12") still appends, giving "120". No sign handling takes place: '3' at 0 in "-5" gives
    // "3-5".
    struct Insert { std::string text; char digit; long from, to; std::string result; };
    const std::vector<Insert> inserts = {
        {"4", '7', 1, 1, "47"}, {"4", '7', 0, 0, "74"}, {"12", '3', 0, 2, "3"}, {"123", '9', 1, 2, "193"},
        {"", '5', 0, 0, "5"}, {"-5", '3', 0, 0, "3-5"}, {"12", '0', 5, 5, "120"},
    };
    for (const auto& c : inserts)
        EXPECT_EQ(ms::insert_digit(c.text, c.digit, c.from, c.to), c.result) << c.text << " + " << c.digit;

    // typed_text decides what the box shows after a keystroke. When limited, out-of-range text is
    // clamped ("47" gives "5", "-3" gives "0"). Text already in range keeps its spelling, leading
    // zero included ("05"). Unparseable text such as "3-5" gives nullopt in both modes.
    struct Typed { std::string typed; bool limited; std::optional<std::string> shown; };
    const std::vector<Typed> typed = {  // range 0 ... 5
        {"47", true, "5"}, {"05", true, "05"}, {"3", true, "3"}, {"-3", true, "0"}, {"-3", false, "-3"},
        {"47", false, "47"}, {"3-5", true, std::nullopt}, {"3-5", false, std::nullopt},
    };
    for (const auto& c : typed) EXPECT_EQ(ms::typed_text(c.typed, c.limited, 0, 5), c.shown) << c.typed;

    // Clamping applies only when the limited flag is set; otherwise 7 passes through.
    EXPECT_EQ(ms::clamp_if_limited(7, true, 0, 5), 5);
    EXPECT_EQ(ms::clamp_if_limited(-7, true, 0, 5), 0);
    EXPECT_EQ(ms::clamp_if_limited(7, false, 0, 5), 7);
}

TEST(MiniSpinLogic, KeysAreClassifiedInOrder) {
    // Up and Down step even with modifiers held. Left, Right, Backspace and Delete pass on to the
    // text box. A minus passes only at the start and without modifiers. Digits, keypad digits
    // included, count only without modifiers. Letters, Tab, Escape, Home, End and '+' are
    // discarded.
    struct Case { int key; bool modifiers, at_start; KeyAction action; };
    const std::vector<Case> cases = {
        {WXK_UP, false, false, KeyAction::StepUp}, {WXK_UP, true, false, KeyAction::StepUp},
        {WXK_DOWN, false, true, KeyAction::StepDown}, {WXK_LEFT, false, false, KeyAction::PassOn},
        {WXK_RIGHT, false, false, KeyAction::PassOn}, {WXK_BACK, false, false, KeyAction::PassOn},
        {WXK_DELETE, false, false, KeyAction::PassOn}, {WXK_RETURN, false, false, KeyAction::Return},
        {'-', false, true, KeyAction::PassOn}, {'-', false, false, KeyAction::Discard},
        {'-', true, true, KeyAction::Discard}, {'7', false, false, KeyAction::Digit},
        {'0', false, true, KeyAction::Digit}, {'7', true, false, KeyAction::Discard},
        {WXK_NUMPAD3, false, false, KeyAction::Digit}, {'a', false, false, KeyAction::Discard},
        {'A', false, false, KeyAction::Discard}, {WXK_TAB, false, false, KeyAction::Discard},
        {WXK_ESCAPE, false, false, KeyAction::Discard}, {WXK_HOME, false, false, KeyAction::Discard},
        {WXK_END, false, false, KeyAction::Discard}, {'+', false, true, KeyAction::Discard},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ms::classify_key(c.key, c.modifiers, c.at_start), c.action)
            << "key " << c.key << " modifiers " << c.modifiers << " at start " << c.at_start;
    // digit_of maps keypad codes and ASCII digits to the digit character, and anything else to 0.
    EXPECT_EQ(ms::digit_of(WXK_NUMPAD0), '0');
    EXPECT_EQ(ms::digit_of(WXK_NUMPAD9), '9');
    EXPECT_EQ(ms::digit_of('5'), '5');
    EXPECT_EQ(ms::digit_of('a'), 0);
}

namespace {

// For each row of an image: the first and last opaque column, or (-1, -1).
std::vector<std::pair<int, int>> opaque_spans(const wxImage& image) {
    // Every row starts as (-1, -1), so a row with no opaque pixel keeps that marker.
    std::vector<std::pair<int, int>> spans(image.GetHeight(), {-1, -1});
    for (int y = 0; y < image.GetHeight(); ++y)
        for (int x = 0; x < image.GetWidth(); ++x)
            if (image.GetAlpha(x, y) > 127) {
                // The first hit in a row fixes the left edge; each later hit moves only the right
                // edge.
                if (spans[y].first < 0) spans[y].first = x;
                spans[y].second = x;
            }
    return spans;
}

// Indices of the rows holding any opaque pixel, in ascending order.
std::vector<int> opaque_rows(const wxImage& image) {
    std::vector<int> rows;
    const auto spans = opaque_spans(image);
    for (int y = 0; y < static_cast<int>(spans.size()); ++y)
        if (spans[y].first >= 0) rows.push_back(y);
    return rows;
}

// Inclusive on both ends: range(16, 34) gives 19 rows, and first > last gives an empty vector.
std::vector<int> range(int first, int last) {
    std::vector<int> rows;
    for (int y = first; y <= last; ++y) rows.push_back(y);
    return rows;
}

// a is taken by value so it can be extended and returned without touching the caller's vector.
std::vector<int> join(std::vector<int> a, const std::vector<int>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

TEST(MiniSpinImages, TrianglesSitWhereTheArtworkPutsThem) {
    // apex_base pairs (apex row, base row). The apex is the single column 24 and the base spans
    // columns 8..40. The up triangle points up (apex 16 above base 34) and the down triangle
    // points down (apex 83 below base 65). In UpDown the down triangle sits at 63..81, two rows
    // higher than when alone.
    struct Case { Arrows kind; std::vector<int> rows; std::vector<std::pair<int, int>> apex_base; };
    const std::vector<Case> cases = {
        {Arrows::Up, range(16, 34), {{16, 34}}},
        {Arrows::Down, range(65, 83), {{83, 65}}},
        {Arrows::UpDown, join(range(16, 34), range(63, 81)), {{16, 34}, {81, 63}}},
    };
    for (const auto& c : cases) {
        // Every arrow image is 50 x 100 with an alpha channel; the disabled one, checked below, is
        // the exception.
        const wxImage image = ms::arrow_image(c.kind);
        ASSERT_EQ(image.GetWidth(), 50);
        ASSERT_EQ(image.GetHeight(), 100);
        ASSERT_TRUE(image.HasAlpha());
        EXPECT_EQ(opaque_rows(image), c.rows);
        const auto spans = opaque_spans(image);
        for (auto [apex, base] : c.apex_base) {
            EXPECT_EQ(spans[apex], std::make_pair(24, 24)) << "apex row " << apex;
            EXPECT_EQ(spans[base], std::make_pair(8, 40)) << "base row " << base;
        }
        // Column 24 of the first opaque row is the apex for Up and UpDown and lies on the base
        // (8..40) for Down, so it is opaque in every case.
        EXPECT_EQ(image.GetRed(24, c.rows.front()), 0);  // black triangles
    }
    const wxImage disabled = ms::arrow_image(Arrows::Disabled);
    // The disabled image has its own size and holds no opaque pixel at all.
    EXPECT_EQ(disabled.GetSize(), wxSize(149, 298));
    EXPECT_TRUE(opaque_rows(disabled).empty());
}

TEST(MiniSpinImages, ScaledToTheControlHeight) {
    struct Case { int h; wxSize size; };
    // The width is half the height, rounded down: 40 gives 20, 31 gives 15 and 2 gives 1.
    for (const auto& c : std::vector<Case>{{40, {20, 40}}, {31, {15, 31}}, {2, {1, 2}}}) {
        const wxImage image = ms::scaled_to_height(ms::arrow_image(Arrows::Up), c.h);
        ASSERT_TRUE(image.IsOk()) << c.h;
        EXPECT_EQ(image.GetSize(), c.size) << c.h;
    }
    // Height 1 would give width 0, so heights 0 and 1 both yield an invalid image.
    for (int h : {0, 1}) EXPECT_FALSE(ms::scaled_to_height(ms::arrow_image(Arrows::Up), h).IsOk()) << h;
    // The up triangle stays in the upper half after scaling.
    const wxImage up = ms::scaled_to_height(ms::arrow_image(Arrows::Up), 40);
    const std::vector<int> rows = opaque_rows(up);
    ASSERT_FALSE(rows.empty());
    // Every opaque row of the 40-high image lies above row 20.
    EXPECT_LT(rows.back(), 20);
}

TEST(MiniSpinLogic, SpinEventCarriesItsValue) {
    // The arguments are event type, id and value; the value is also stored in the command event's
    // int.
    kv::SpinEvent event(kv::EVT_MINISPINUP, 7, 12);
    EXPECT_EQ(event.GetEventType(), kv::EVT_MINISPINUP);
    EXPECT_EQ(event.GetId(), 7);
    EXPECT_EQ(event.GetValue(), 12);
    EXPECT_EQ(event.GetInt(), 12);
    EXPECT_TRUE(event.IsCommandEvent());
    // Clone must keep the derived type, or the static_cast and GetValue below would misread the
    // copy.
    std::unique_ptr<wxEvent> copy(event.Clone());
    EXPECT_EQ(static_cast<kv::SpinEvent&>(*copy).GetValue(), 12);
    // A default-constructed event has id 1 and value 0.
    const kv::SpinEvent defaults;
    EXPECT_EQ(defaults.GetId(), 1);
    EXPECT_EQ(defaults.GetValue(), 0);
}

// -------------------------------------------------------------- control ----

namespace {

// An event type plus value pair, so that whole expected sequences compare with one EXPECT_EQ;
// operator<< makes failures readable.
struct Seen {
    wxEventType type;
    int value;
    bool operator==(const Seen&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Seen& s) {
    // Any type other than SPIN or UP prints as DOWN.
    const char* name = s.type == kv::EVT_MINISPIN ? "SPIN" : s.type == kv::EVT_MINISPINUP ? "UP" : "DOWN";
    return os << name << "(" << s.value << ")";
}

// Records the spin events that reach a window (the parent: they travel up).
struct SpinRecorder {
    // All three spin event types are bound on the given window, usually the frame, which receives
    // them as command events propagating from the control. Skip keeps any other handlers running,
    // and the three vectors stay index-aligned.
    explicit SpinRecorder(wxWindow* window) {
        for (const auto* tag : {&kv::EVT_MINISPIN, &kv::EVT_MINISPINUP, &kv::EVT_MINISPINDOWN})
            window->Bind(*tag, [this](kv::SpinEvent& e) {
                seen.push_back({e.GetEventType(), e.GetValue()});
                ids.push_back(e.GetId());
                objects.push_back(e.GetEventObject());
                e.Skip();
            });
    }
    std::vector<Seen> seen;
    std::vector<int> ids;
    std::vector<wxObject*> objects;
};

// Shorthands for building expected sequences, such as Up(4) followed by Spin(4).
const Seen Spin(int v) { return {kv::EVT_MINISPIN, v}; }
const Seen Up(int v) { return {kv::EVT_MINISPINUP, v}; }
const Seen Down(int v) { return {kv::EVT_MINISPINDOWN, v}; }

class SpinFixture : public qvgui::FrameFixture {
protected:
    // The control is 40 wide with default height. Events run once before focusing so that the
    // control exists on screen before the pointer is moved over it.
    kv::MiniSpinCtrl* make(int min, int max, int initial) {
        auto* spin = new kv::MiniSpinCtrl(frame, wxID_ANY, wxPoint(20, 20), wxSize(40, -1), min, max, initial);
        qvgui::run_events();
        // Focus first: the text box selects all its text when it gains the focus.
        sim.MouseMove(spin->ctl->ClientToScreen(wxPoint(3, 3)));
        spin->ctl->SetFocus();
        qvgui::run_events();
        // Tests rely on the returned control holding the focus in its text box, which keys()
        // asserts.
        return spin;
    }
    // A real click (through the X server) at a point of a window.
    void click(wxWindow* window, wxPoint at) {
        sim.MouseMove(window->ClientToScreen(at));
        // The pauses give the simulated motion, then the click, time to be delivered before the
        // caller checks anything.
        qvgui::run_events(30);
        sim.MouseClick();
        qvgui::run_events(60);
    }
    void click_arrow(kv::MiniSpinCtrl* spin, bool up) {
        // The up arrow is hit at a quarter of the strip's height and the down arrow at three
        // quarters, both at the horizontal centre.
        const wxSize size = spin->spinner->GetSize();
        click(spin->spinner, wxPoint(size.x / 2, up ? size.y / 4 : size.y * 3 / 4));
    }
    // Real key presses into the text box, which has the focus.
    void keys(kv::MiniSpinCtrl* spin, std::initializer_list<int> codes) {
        // Simulated characters go to whatever window has the focus, so a lost focus would send
        // them elsewhere and the test would pass on nothing.
        ASSERT_EQ(wxWindow::FindFocus(), spin->ctl);
        sim.MouseMove(spin->ctl->ClientToScreen(wxPoint(3, 3)));
        qvgui::run_events(30);
        for (int code : codes) {
            sim.Char(code);
            qvgui::run_events(30);
        }
    }
    void wheel(wxWindow* window, int rotation) {
        // One notch is a rotation of 120 over a delta of 120. The event goes straight to the
        // target's handler without the simulator.
        wxMouseEvent event(wxEVT_MOUSEWHEEL);
        event.m_wheelRotation = rotation;
        event.m_wheelDelta = 120;
        event.SetEventObject(window);
        window->GetEventHandler()->ProcessEvent(event);
    }
    wxUIActionSimulator sim;
};

using MiniSpin = SpinFixture;

}  // namespace

// The initial value is clamped into 0..5 at construction: 9 shows "5" and -3 shows "0". Each
// control is destroyed before the next is made.
TEST_F(MiniSpin, ConstructionClampsAndChoosesTheArrows) {
    struct Case { int initial; std::string text; Arrows arrows; };
    for (const auto& c : std::vector<Case>{{9, "5", Arrows::Down}, {-3, "0", Arrows::Up}, {2, "2", Arrows::UpDown}}) {
        kv::MiniSpinCtrl* spin = make(0, 5, c.initial);
        EXPECT_EQ(spin->ctl->GetValue(), c.text) << c.initial;
        EXPECT_EQ(spin->GetArrows(), c.arrows) << c.initial;
        spin->Destroy();
    }
    kv::MiniSpinCtrl* spin = make(0, 100, 0);
    EXPECT_EQ(spin->GetRange(), std::make_pair(0, 100));
    EXPECT_TRUE(spin->IsLimited());
    EXPECT_EQ(spin->GetIncrement(), 1);
    // The inner text box carries the control's own id.
    EXPECT_EQ(spin->ctl->GetId(), spin->GetId());
    EXPECT_EQ(spin->GetName(), "MiniSpinCtrl");
    EXPECT_TRUE(spin->ctl->HasFlag(wxTE_RIGHT));
    EXPECT_TRUE(spin->IsShown());
    // The arrow strip is as high as the text box and half as wide; it sits on its right.
    const wxBitmap& bitmap = spin->spinner->GetBitmap();
    const int h = spin->ctl->GetSize().y;
    ASSERT_GT(h, 1);
    EXPECT_EQ(bitmap.GetHeight(), h);
    // The strip bitmap is scaled to the text box height, so its width is h / 2, as in
    // scaled_to_height.
    EXPECT_EQ(bitmap.GetWidth(), h / 2);
    EXPECT_GE(spin->spinner->GetPosition().x, spin->ctl->GetPosition().x + spin->ctl->GetSize().x);
    EXPECT_EQ(spin->ctl->GetSize().x, 40);
    // The total width is the requested 40 for the text box plus the strip's h / 2.
    EXPECT_EQ(spin->GetSize().x, 40 + h / 2);
}

TEST_F(MiniSpin, ArrowClicksStepAndReportUpThenChange) {
    kv::MiniSpinCtrl* spin = make(0, 5, 3);
    SpinRecorder rec(frame);
    click_arrow(spin, true);
    EXPECT_EQ(spin->ctl->GetValue(), "4");
    click_arrow(spin, false);
    click_arrow(spin, false);
    EXPECT_EQ(spin->ctl->GetValue(), "2");
    // Each arrow step raises its direction event first, then EVT_MINISPIN, both carrying the new
    // value.
    EXPECT_EQ(rec.seen, (std::vector<Seen>{Up(4), Spin(4), Down(3), Spin(3), Down(2), Spin(2)}));
    for (std::size_t i = 0; i < rec.ids.size(); ++i) {
        // Events carry the control's id and the control itself as object, not the inner text box
        // or arrow strip.
        EXPECT_EQ(rec.ids[i], spin->GetId());
        EXPECT_EQ(rec.objects[i], spin);
    }
    spin->SetIncrement(2);
    click_arrow(spin, true);
    // With increment 2, one up click takes 2 to 4, still below max 5, so both arrows show.
    EXPECT_EQ(spin->GetValue(), 4);
    EXPECT_EQ(spin->GetArrows(), Arrows::UpDown);
}

TEST_F(MiniSpin, AtTheTopOfALimitedRangeNothingGoesUp) {
    kv::MiniSpinCtrl* spin = make(0, 5, 5);
    SpinRecorder rec(frame);
    click_arrow(spin, true);
    wheel(spin, 120);
    keys(spin, {WXK_UP});
    EXPECT_EQ(spin->ctl->GetValue(), "5");
    // At the top of a limited range, a click, a wheel notch and the Up key change nothing and
    // raise nothing.
    EXPECT_TRUE(rec.seen.empty());
    EXPECT_EQ(spin->GetArrows(), Arrows::Down);
    // Unlimited, the same steps go past the top.
    spin->SetLimited(false);
    click_arrow(spin, true);
    keys(spin, {WXK_UP});
    // Unlimited, the click gives 6 and the key gives 7, one step each.
    EXPECT_EQ(spin->ctl->GetValue(), "7");
    EXPECT_EQ(rec.seen, (std::vector<Seen>{Up(6), Spin(6), Up(7), Spin(7)}));
}

TEST_F(MiniSpin, WheelStepsByTheSignOfItsRotation) {
    kv::MiniSpinCtrl* spin = make(0, 100, 10);
    SpinRecorder rec(frame);
    struct Case { wxWindow* target; int rotation; Seen step; };
    const std::vector<Case> cases = {
        {spin, 120, Up(11)}, {spin, 360, Up(12)}, {spin, -120, Down(11)}, {spin, 0, Down(10)},
        {spin->ctl, 120, Up(11)}, {spin->spinner, -240, Down(10)},
    };
    for (const auto& c : cases) {
        rec.seen.clear();
        wheel(c.target, c.rotation);
        // seen is cleared each case, so only that wheel event's pair is compared.
        EXPECT_EQ(rec.seen, (std::vector<Seen>{c.step, Spin(c.step.value)})) << "rotation " << c.rotation;
        EXPECT_EQ(spin->GetValue(), c.step.value);
    }
}

TEST_F(MiniSpin, ArrowKeysStepAndFlipTheArrows) {
    // In 0..2 from 1: Up reaches 2 with only the Down arrow, and two Downs reach 0 with only Up.
    // The third Down at 0 is refused, so the sequence holds only three pairs.
    kv::MiniSpinCtrl* spin = make(0, 2, 1);
    SpinRecorder rec(frame);
    keys(spin, {WXK_UP});
    EXPECT_EQ(spin->GetArrows(), Arrows::Down);
    keys(spin, {WXK_DOWN, WXK_DOWN});
    EXPECT_EQ(spin->GetArrows(), Arrows::Up);
    keys(spin, {WXK_DOWN});
    EXPECT_EQ(spin->ctl->GetValue(), "0");
    EXPECT_EQ(rec.seen, (std::vector<Seen>{Up(2), Spin(2), Down(1), Spin(1), Down(0), Spin(0)}));
}

TEST_F(MiniSpin, TypedDigitsReportEachNewValue) {
    kv::MiniSpinCtrl* spin = make(0, 100, 0);
    SpinRecorder rec(frame);
    // Selecting all lets '1' replace the initial "0".
    spin->ctl->SelectAll();
    keys(spin, {'1', '2'});
    EXPECT_EQ(spin->ctl->GetValue(), "12");
    // Typed digits raise only EVT_MINISPIN, one per keystroke with the value parsed so far, and
    // never Up or Down.
    EXPECT_EQ(rec.seen, (std::vector<Seen>{Spin(1), Spin(12)}));
    // Letters, Tab, Escape and a minus sign inside the number are discarded.
    rec.seen.clear();
    // The insertion point is at the end after typing, so '-' is not at the start and is discarded.
    // Tab is discarded too, which keeps the focus.
    keys(spin, {'a', WXK_TAB, WXK_ESCAPE, '-'});
    EXPECT_EQ(spin->ctl->GetValue(), "12");
    EXPECT_TRUE(spin->ctl->HasFocus());
    // Backspace edits without an event; Return reports the result.
    keys(spin, {WXK_BACK});
    EXPECT_EQ(spin->ctl->GetValue(), "1");
    EXPECT_TRUE(rec.seen.empty());
    keys(spin, {WXK_RETURN});
    // Return reports the current text's value even though it did not change.
    EXPECT_EQ(rec.seen, (std::vector<Seen>{Spin(1)}));
}

TEST_F(MiniSpin, TypingPastTheLimitGivesTheLimit) {
    kv::MiniSpinCtrl* spin = make(0, 5, 4);
    SpinRecorder rec(frame);
    spin->ctl->SetInsertionPointEnd();
    keys(spin, {'7'});
    // With the cursor at the end of "4", '7' makes "47", which clamps to "5" and leaves the cursor
    // at 1, the end of the shown text.
    EXPECT_EQ(spin->ctl->GetValue(), "5");
    EXPECT_EQ(rec.seen, (std::vector<Seen>{Spin(5)}));
    EXPECT_EQ(spin->GetArrows(), Arrows::Down);
    EXPECT_EQ(spin->ctl->GetInsertionPoint(), 1);
    // A selected whole text is replaced by the digit.
    rec.seen.clear();
    spin->ctl->SelectAll();
    keys(spin, {'3'});
    EXPECT_EQ(spin->ctl->GetValue(), "3");
    EXPECT_EQ(rec.seen, (std::vector<Seen>{Spin(3)}));
    // A leading zero stays as typed.
    spin->ctl->SetInsertionPoint(0);
    keys(spin, {'0'});
    EXPECT_EQ(spin->ctl->GetValue(), "03");
    // The text keeps "03" while the value reads as 3.
    EXPECT_EQ(spin->GetValue(), 3);
}

TEST_F(MiniSpin, MinusAtTheStartAndReturnClamps) {
    kv::MiniSpinCtrl* spin = make(0, 5, 3);
    SpinRecorder rec(frame);
    spin->ctl->SetInsertionPoint(0);
    keys(spin, {'-'});
    // '-' at the start passes to the text box, which shows "-3" and raises no event.
    EXPECT_EQ(spin->ctl->GetValue(), "-3");
    EXPECT_TRUE(rec.seen.empty());
    // A digit typed in front of the sign makes no number: nothing happens.
    spin->ctl->SetInsertionPoint(0);
    keys(spin, {'4'});
    // '4' in front of the sign would make "4-3", which does not parse, so the keystroke is
    // dropped.
    EXPECT_EQ(spin->ctl->GetValue(), "-3");
    keys(spin, {WXK_RETURN});
    // Return clamps -3 to 0 in the limited range and reports it.
    EXPECT_EQ(spin->ctl->GetValue(), "0");
    EXPECT_EQ(rec.seen, (std::vector<Seen>{Spin(0)}));
    struct Case { std::string text; bool limited; std::string shown; std::vector<Seen> seen; };
    const std::vector<Case> cases = {
        {"120", true, "5", {Spin(5)}}, {"120", false, "120", {Spin(120)}},
        {"", true, "", {}}, {"x1", true, "x1", {}},
    };
    for (const auto& c : cases) {
        rec.seen.clear();
        spin->SetLimited(c.limited);
        // ChangeValue sets the text without raising an event. Return then clamps "120" to 5 only
        // when limited; empty and unparseable text stay as they are and nothing is reported.
        spin->ctl->ChangeValue(c.text);
        keys(spin, {WXK_RETURN});
        EXPECT_EQ(spin->ctl->GetValue(), c.shown) << c.text;
        EXPECT_EQ(rec.seen, c.seen) << c.text;
    }
}

TEST_F(MiniSpin, KeypadDigitsCountAsDigits) {
    kv::MiniSpinCtrl* spin = make(0, 100, 0);
    SpinRecorder rec(frame);
    spin->ctl->SelectAll();
    for (int code : {WXK_NUMPAD4, WXK_NUMPAD2}) {
        // Keypad codes are sent as key-down events with no Unicode character, so the control must
        // map the key code itself, as digit_of does.
        wxKeyEvent key(wxEVT_KEY_DOWN);
        key.m_keyCode = code;
        key.m_uniChar = WXK_NONE;
        key.SetEventObject(spin->ctl);
        spin->ctl->GetEventHandler()->ProcessEvent(key);
    }
    EXPECT_EQ(spin->ctl->GetValue(), "42");
    EXPECT_EQ(rec.seen, (std::vector<Seen>{Spin(4), Spin(42)}));
}

TEST_F(MiniSpin, TextThatIsNoNumber) {
    kv::MiniSpinCtrl* spin = make(0, 5, 3);
    SpinRecorder rec(frame);
    spin->ctl->ChangeValue("abc");
    // Unparseable text reads as 0, and 0 lies in 0..5, so it counts as in range.
    EXPECT_EQ(spin->GetValue(), 0);
    EXPECT_TRUE(spin->IsInRange());
    click_arrow(spin, true);
    wheel(spin, -120);
    // Steps do not apply to unparseable text: the text stays and no event is raised.
    EXPECT_EQ(spin->ctl->GetValue(), "abc");
    EXPECT_TRUE(rec.seen.empty());
    // An empty text counts as 0 for a step.
    spin->ctl->ChangeValue("");
    click_arrow(spin, true);
    // Empty text steps from 0, so one up click gives "1".
    EXPECT_EQ(spin->ctl->GetValue(), "1");
    EXPECT_EQ(rec.seen, (std::vector<Seen>{Up(1), Spin(1)}));
}

TEST_F(MiniSpin, SetValueAndRangeRaiseNothing) {
    kv::MiniSpinCtrl* spin = make(0, 5, 1);
    SpinRecorder rec(frame);
    // SetValue, the range setters and SetImage raise no events; this is checked after run_events
    // at the end.
    spin->SetValue(9);  // not clamped
    EXPECT_EQ(spin->ctl->GetValue(), "9");
    EXPECT_EQ(spin->GetValue(), 9);
    EXPECT_FALSE(spin->IsInRange());
    EXPECT_EQ(spin->GetArrows(), Arrows::Down);
    spin->SetRange(0, 20);  // the range alone changes neither text nor arrows
    EXPECT_EQ(spin->GetArrows(), Arrows::Down);
    EXPECT_TRUE(spin->IsInRange());
    spin->SetMin(10);
    spin->SetMax(30);
    EXPECT_EQ(spin->GetMin(), 10);
    EXPECT_EQ(spin->GetMax(), 30);
    EXPECT_FALSE(spin->IsInRange());
    // SetImage chooses the arrows from the value passed, 15 in 10..30, and leaves the text "9"
    // untouched.
    spin->SetImage(15);
    EXPECT_EQ(spin->GetArrows(), Arrows::UpDown);
    EXPECT_EQ(spin->ctl->GetValue(), "9");
    qvgui::run_events();
    EXPECT_TRUE(rec.seen.empty());
    spin->SetFontSize(17);
    EXPECT_EQ(spin->GetFontSize(), 17);
    // SetFontSize is passed through to the text box's font.
    EXPECT_EQ(spin->ctl->GetFont().GetPointSize(), 17);
}

TEST_F(MiniSpin, OutOfRangeTextTurnsRedAtTheNextPaint) {
    kv::MiniSpinCtrl* spin = make(0, 5, 4);
    // Before any range change the text box is black on white.
    EXPECT_EQ(spin->ctl->GetForegroundColour(), *wxBLACK);
    EXPECT_EQ(spin->ctl->GetBackgroundColour(), *wxWHITE);
    spin->SetRange(0, 2);
    EXPECT_EQ(spin->ctl->GetValue(), "4");
    spin->Refresh();
    qvgui::run_events(100);
    // After the range narrows to 0..2, "4" is out of range, and a refresh turns the text red.
    EXPECT_EQ(spin->ctl->GetForegroundColour(), *wxRED);
    spin->SetValue(1);  // repainted at once
    qvgui::run_events(50);
    EXPECT_EQ(spin->ctl->GetForegroundColour(), *wxBLACK);
}

TEST_F(MiniSpin, DisablingFreezesTheText) {
    kv::MiniSpinCtrl* spin = make(0, 5, 3);
    SpinRecorder rec(frame);
    // Disable reports true only when it changes the state; a second call returns false.
    EXPECT_TRUE(spin->Disable());
    EXPECT_FALSE(spin->Disable());  // already disabled: nothing happens
    EXPECT_FALSE(spin->IsEnabled());
    EXPECT_FALSE(spin->ctl->IsEnabled());
    EXPECT_EQ(spin->GetArrows(), Arrows::Disabled);
    click_arrow(spin, true);
    EXPECT_EQ(spin->ctl->GetValue(), "3");
    spin->SetValue(4);
    // While disabled, SetValue still changes the shown text.
    EXPECT_EQ(spin->ctl->GetValue(), "4");
    EXPECT_TRUE(spin->Enable());
    EXPECT_TRUE(spin->IsEnabled());
    qvgui::run_events();
    // Re-enabling restores the text held at disable time, so "3" replaces the "4" set meanwhile
    // once events have run.
    EXPECT_EQ(spin->ctl->GetValue(), "3");
    EXPECT_EQ(spin->GetArrows(), Arrows::UpDown);
    EXPECT_FALSE(spin->Enable());
    EXPECT_TRUE(rec.seen.empty());
}
