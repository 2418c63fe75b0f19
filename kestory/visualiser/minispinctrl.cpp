/*
 * Implements the spin control: the `minispin` helpers parse, step, clamp and classify keys and
 * draw the arrow pictures without touching a window, and `MiniSpinCtrl` ties them to a text box
 * and an arrow bitmap. The value lives only as text in the text box. Each input path (wheel, arrow
 * click, arrow key, digit, Return) parses that text, works out the new value with the helpers,
 * writes it back with `ChangeValue`, raises its events and finally calls `SetImage` to match the
 * arrows to the value. Disabling saves the text, and re-enabling restores it later through
 * `CallAfter`.
 */
#include "kestory/visualiser/minispinctrl.hpp"

#include <wx/dcclient.h>
#include <wx/settings.h>
#include <wx/sizer.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <string_view>

namespace kestory::visualiser {

wxDEFINE_EVENT(EVT_MINISPIN, SpinEvent);
wxDEFINE_EVENT(EVT_MINISPINUP, SpinEvent);
wxDEFINE_EVENT(EVT_MINISPINDOWN, SpinEvent);

// The value is kept twice, in `_value` and as the command event's int, so handlers can read it
// through either `GetValue` or `GetInt`.
SpinEvent::SpinEvent(wxEventType eventType, int eventId, int value)
    : wxCommandEvent(eventType, eventId), _value(value) {
    SetInt(value);
}

namespace minispin {

// Trims blanks, strips a single leading '+', then requires `from_chars` to consume every remaining
// character. So "  +12 " gives 12, while "12a", "+-3", a lone "+" and all-blank text give nothing.
// A value too large for int also gives nothing, because `ec` reports the range error.
std::optional<int> parse_whole(const std::string& text) {
    const char* blanks = " \t\n\r\f\v";
    const std::size_t begin = text.find_first_not_of(blanks);
    if (begin == std::string::npos) return std::nullopt;
    // `begin` was found, so a last non-blank character exists, and the length runs from `begin` up
    // to and including it.
    std::string_view s(text.data() + begin, text.find_last_not_of(blanks) + 1 - begin);
    const bool plus = s.front() == '+';  // from_chars takes a minus sign only
    if (plus) s.remove_prefix(1);
    if (s.empty() || (plus && s.front() == '-')) return std::nullopt;
    int value = 0;
    const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
    return value;
}

// The min test comes first, so when min >= max any value at or below min shows only the up arrow.
// With 0..100, the value 0 gives Up and 100 gives Down.
Arrows arrows_for(int value, int min, int max) {
    if (value <= min) return Arrows::Up;
    if (value >= max) return Arrows::Down;
    return Arrows::UpDown;
}

// The sum is formed in long long so that `value + step` cannot wrap before it is compared. With
// the limited range 0..100, 99 + 1 gives 100 but 100 + 1 gives nothing; a step of 0 matches
// neither branch and always gives nothing.
std::optional<int> step_value(int value, int step, bool limited, int min, int max) {
    const long long next = static_cast<long long>(value) + step;
    if (step > 0 && (!limited || next <= max)) return static_cast<int>(next);
    if (step < 0 && (!limited || next >= min)) return static_cast<int>(next);
    return std::nullopt;
}

int clamp_if_limited(int value, bool limited, int min, int max) {
    if (!limited) return value;
    if (value > max) return max;
    if (value < min) return min;
    return value;
}

// `from` is clamped to the text and `to` to [from, len]. Example: "123" with selection [1, 2) and
// '9' gives "193"; an empty selection at 3 appends, giving "1239".
std::string insert_digit(const std::string& text, char digit, long from, long to) {
    const long len = static_cast<long>(text.size());
    from = std::clamp(from, 0L, len);
    to = std::clamp(to, from, len);
    if (from == to) return text.substr(0, from) + digit + text.substr(from);
    if (from == 0 && to == len) return std::string(1, digit);
    return text.substr(0, from) + digit + text.substr(to);
}

// Text that parses and needs no clamping is returned unchanged, so "050" in 0..100 stays "050".
// "150" is replaced by "100".
std::optional<std::string> typed_text(const std::string& typed, bool limited, int min, int max) {
    const std::optional<int> value = parse_whole(typed);
    if (!value) return std::nullopt;
    const int clamped = clamp_if_limited(*value, limited, min, max);
    if (clamped != *value) return std::to_string(clamped);
    return typed;
}

// The char 0 marks "no digit", which cannot clash with any digit because '0' is non-zero.
char digit_of(int key) {
    if (key >= '0' && key <= '9') return static_cast<char>(key);
    if (key >= WXK_NUMPAD0 && key <= WXK_NUMPAD9) return static_cast<char>('0' + (key - WXK_NUMPAD0));
    return 0;
}

// The fixed keys are matched before modifiers are checked, so Shift+Up still steps. Any modifier
// (Shift included) discards digits. A minus sign passes only at the start of the text.
KeyAction classify_key(int key, bool modifiers, bool at_start) {
    switch (key) {
        case WXK_UP: case WXK_NUMPAD_UP: return KeyAction::StepUp;
        case WXK_DOWN: case WXK_NUMPAD_DOWN: return KeyAction::StepDown;
        case WXK_LEFT: case WXK_NUMPAD_LEFT: case WXK_RIGHT: case WXK_NUMPAD_RIGHT:
        case WXK_BACK: case WXK_DELETE: case WXK_NUMPAD_DELETE: return KeyAction::PassOn;
        case WXK_RETURN: case WXK_NUMPAD_ENTER: return KeyAction::Return;
        default: break;
    }
    if (modifiers) return KeyAction::Discard;
    if (key == '-' && at_start) return KeyAction::PassOn;
    if (digit_of(key) != 0) return KeyAction::Digit;
    return KeyAction::Discard;
}

namespace {

// The stored picture is 50 x 100; the triangles span columns 8..40 and 19 rows each.
constexpr int kStoredWidth = 50;
constexpr int kStoredHeight = 100;
constexpr int kLeftColumn = 8;
constexpr int kRightColumn = 40;
constexpr int kTriangleRows = 19;

// Paints a triangle whose apex row is `apex` and base row `base` (rows inclusive).
void paint_triangle(wxImage& image, int apex, int base) {
    // The centre column is 24 and the base half-width 16. Row r from the apex has half-width
    // 16·r/18, so row 9 covers columns 16..32. The small tolerance keeps boundary columns that
    // rounding would otherwise drop.
    const double centre = (kLeftColumn + kRightColumn) / 2.0;
    const double half_base = (kRightColumn - kLeftColumn) / 2.0;
    // `base` sets only the direction; the height is always `kTriangleRows`.
    const int dir = base > apex ? 1 : -1;
    for (int r = 0; r < kTriangleRows; ++r) {
        const double half = half_base * r / (kTriangleRows - 1);
        for (int x = kLeftColumn; x <= kRightColumn; ++x)
            if (std::abs(x - centre) <= half + 1e-9) image.SetAlpha(x, apex + dir * r, wxALPHA_OPAQUE);
    }
}

// Starts black with every pixel transparent, so painting a triangle only has to make its pixels
// opaque.
wxImage transparent(int w, int h) {
    wxImage image(w, h);  // black
    image.InitAlpha();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) image.SetAlpha(x, y, wxALPHA_TRANSPARENT);
    return image;
}

}  // namespace

wxImage arrow_image(Arrows kind) {
    // The empty disabled picture has the same 1:2 shape as the others, so after scaling it takes
    // the same size.
    if (kind == Arrows::Disabled) return transparent(149, 298);
    wxImage image = transparent(kStoredWidth, kStoredHeight);
    if (kind == Arrows::Up || kind == Arrows::UpDown) paint_triangle(image, 16, 34);
    if (kind == Arrows::UpDown) paint_triangle(image, 81, 63);
    if (kind == Arrows::Down) paint_triangle(image, 83, 65);
    return image;
}

// The width is h / 2 in integer division: h = 25 gives 12 x 25.
wxImage scaled_to_height(const wxImage& image, int h) {
    if (h < 2) return wxImage();
    return image.Scale(h / 2, h, wxIMAGE_QUALITY_HIGH);
}

}  // namespace minispin

using minispin::Arrows;

// The initial value is always pulled into [min, max], whatever the limited flag later becomes.
MiniSpinCtrl::MiniSpinCtrl(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, int min,
                           int max, int initial, long style, const wxString& name)
    : _min(min), _max(max), _initial(minispin::clamp_if_limited(initial, true, min, max)),
      _font(wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT)), _style(style | wxBORDER_NONE) {
    // The window must exist before the child text box and bitmap can be parented to it.
    Create(parent, id, pos, size, wxBORDER_NONE, wxDefaultValidator, name);
    SetForegroundColour(_fgcolour);
    SetBackgroundColour(_bgcolour);
    // The text box lies at the start of the control; the sizer places it.
    ctl = new wxTextCtrl(this, GetId(), std::to_string(_initial), wxDefaultPosition, size, _style,
                         wxDefaultValidator, name);
    // `wxDefaultSize` has height -1, so without a given height the arrows take the text box's
    // natural height.
    PrepareImages(size.y > 1 ? size.y : ctl->GetSize().y);
    _arrows = minispin::arrows_for(_initial, _min, _max);
    spinner = new wxGenericStaticBitmap(this, wxID_ANY, _img);
    // Runs after `ctl` and `spinner` exist, since it binds on both of them.
    BindEvents();
    auto* box = new wxBoxSizer(wxHORIZONTAL);
    box->Add(ctl, 1, wxEXPAND);
    box->Add(spinner, 0, wxEXPAND);
    SetSizer(box);
    SetImage(_initial);
    box->SetSizeHints(this);  // the contents decide the control's (minimum) size
    Show();
}

void MiniSpinCtrl::BindEvents() {
    // The wheel works over the whole control, whichever part is under the pointer.
    for (wxWindow* window : {static_cast<wxWindow*>(this), static_cast<wxWindow*>(ctl), static_cast<wxWindow*>(spinner)})
        window->Bind(wxEVT_MOUSEWHEEL, [this](wxMouseEvent& e) { OnScroll(e); });
    spinner->Bind(wxEVT_LEFT_DOWN, &MiniSpinCtrl::OnSpin, this);
    // The toolkit turns the second of two quick presses into a double click.
    spinner->Bind(wxEVT_LEFT_DCLICK, &MiniSpinCtrl::OnSpin, this);
    // Keys for which `OnChar` does not call `Skip` never reach the text box's own handling, so
    // only passed-on keys edit the text directly.
    ctl->Bind(wxEVT_KEY_DOWN, &MiniSpinCtrl::OnChar, this);
    Bind(wxEVT_PAINT, &MiniSpinCtrl::OnPaint, this);
}

void MiniSpinCtrl::PrepareImages(int h) {
    auto scaled = [h](Arrows kind) {
        const wxImage image = minispin::scaled_to_height(minispin::arrow_image(kind), h);
        return image.IsOk() ? wxBitmap(image) : wxNullBitmap;
    };
    _imgup = scaled(Arrows::Up);
    _imgdown = scaled(Arrows::Down);
    _imgupdown = scaled(Arrows::UpDown);
    _imgdisabled = scaled(Arrows::Disabled);
    const Arrows first = minispin::arrows_for(_initial, _min, _max);
    _img = first == Arrows::Up ? _imgup : first == Arrows::Down ? _imgdown : _imgupdown;
}

void MiniSpinCtrl::ShowImage(Arrows kind) {
    _arrows = kind;
    switch (kind) {
        case Arrows::Up: _img = _imgup; break;
        case Arrows::Down: _img = _imgdown; break;
        case Arrows::UpDown: _img = _imgupdown; break;
        case Arrows::Disabled: _img = _imgdisabled; break;
    }
    spinner->SetBitmap(_img);
    // Lays the sizer out again so it picks up the newly set bitmap.
    Layout();
}

std::string MiniSpinCtrl::Text() const { return ctl->GetValue().ToStdString(); }

// Writes the text without clamping and without raising a `SpinEvent`. `Refresh` plus `Update`
// repaint at once, so `OnPaint` re-checks the range colour.
void MiniSpinCtrl::SetValue(int value) {
    ctl->ChangeValue(std::to_string(value));
    SetImage(value);
    Refresh();
    Update();
}

// Text that is no whole number (empty, "-") reads as 0.
int MiniSpinCtrl::GetValue() const { return minispin::parse_whole(Text()).value_or(0); }

void MiniSpinCtrl::SetFontSize(int points) {
    _font.SetPointSize(points);
    ctl->SetFont(_font);
}

bool MiniSpinCtrl::Enable(bool flag) {
    // Returns false and does nothing when the state would not change.
    if (flag == IsThisEnabled()) return false;
    wxNavigationEnabled<wxControl>::Enable(flag);
    ctl->Enable(flag);
    spinner->Enable(flag);
    if (!flag) {
        _frozen_value = ctl->GetValue();
        ShowImage(Arrows::Disabled);
    } else {
        // Posted rather than called, so the saved text is restored only after the current event
        // has been processed.
        CallAfter(&MiniSpinCtrl::OnReset);
    }
    Refresh();
    return true;
}

void MiniSpinCtrl::OnReset() {
    ctl->ChangeValue(_frozen_value);
    SetImage(GetValue());
}

// Tests the range even when the control is not limited; unparsable text counts as 0.
bool MiniSpinCtrl::IsInRange() const {
    const int value = GetValue();
    return _min <= value && value <= _max;
}

void MiniSpinCtrl::SetImage(int value) { ShowImage(minispin::arrows_for(value, _min, _max)); }

void MiniSpinCtrl::Raise(const wxEventType& type, int value) {
    SpinEvent event(type, GetId(), value);
    event.SetEventObject(this);
    // `ProcessEvent` runs the handlers synchronously, before `Raise` returns.
    GetEventHandler()->ProcessEvent(event);
}

void MiniSpinCtrl::OnScroll(wxMouseEvent& event) { OnScroll(event.GetWheelRotation() > 0 ? _increment : -_increment); }

void MiniSpinCtrl::OnScroll(int spin) {
    const std::string text = Text();
    // Empty text steps from 0, so one step up gives the increment. Other unparsable text, such as
    // a lone "-", makes the step do nothing.
    const std::optional<int> value = text.empty() ? std::optional<int>(0) : minispin::parse_whole(text);
    if (!value) return;
    const std::optional<int> next = minispin::step_value(*value, spin, _limited, _min, _max);
    if (next) {
        ctl->ChangeValue(std::to_string(*next));
        // The directional event comes first, then `EVT_MINISPIN`, both carrying the new value.
        Raise(spin > 0 ? EVT_MINISPINUP : EVT_MINISPINDOWN, *next);
        Raise(EVT_MINISPIN, *next);
    }
    // A refused step still refreshes the arrows: at 100 in 0..100 a step up changes nothing, but
    // Down is shown.
    SetImage(next.value_or(*value));
}

void MiniSpinCtrl::OnSpin(wxMouseEvent& event) {
    // `_img` has the full control height, so a press in its upper half steps up and one in its
    // lower half steps down.
    OnScroll(event.GetY() < _img.GetHeight() / 2.0 ? _increment : -_increment);
}

void MiniSpinCtrl::OnChar(wxKeyEvent& event) {
    const int key = event.GetUnicodeKey() != WXK_NONE ? static_cast<int>(event.GetUnicodeKey()) : event.GetKeyCode();
    // When the key code itself names a digit (keypad digits included), that code is used instead
    // of the Unicode character.
    const int code = minispin::digit_of(event.GetKeyCode()) != 0 ? event.GetKeyCode() : key;
    const bool modifiers = event.GetModifiers() != wxMOD_NONE;
    switch (minispin::classify_key(code, modifiers, ctl->GetInsertionPoint() == 0)) {
        case minispin::KeyAction::StepUp: OnScroll(_increment); break;
        case minispin::KeyAction::StepDown: OnScroll(-_increment); break;
        case minispin::KeyAction::PassOn: event.Skip(); break;
        case minispin::KeyAction::Return: OnReturn(); break;
        case minispin::KeyAction::Digit: OnDigit(minispin::digit_of(code)); break;
        case minispin::KeyAction::Discard: break;
    }
}

void MiniSpinCtrl::OnReturn() {
    const std::optional<int> value = minispin::parse_whole(Text());
    if (!value) return;
    const int result = minispin::clamp_if_limited(*value, _limited, _min, _max);
    // Rewrites the text in normal form, so "050" becomes "50". The event is raised even when the
    // value is unchanged.
    ctl->ChangeValue(std::to_string(result));
    Raise(EVT_MINISPIN, result);
    SetImage(result);
}

void MiniSpinCtrl::OnDigit(char digit) {
    long from = 0, to = 0;
    // With no selection, wx reports `from` == `to` at the insertion point, which `insert_digit`
    // treats as an insert.
    ctl->GetSelection(&from, &to);
    const std::string typed = minispin::insert_digit(Text(), digit, from, to);
    const std::optional<std::string> shown = minispin::typed_text(typed, _limited, _min, _max);
    if (!shown) return;
    ctl->ChangeValue(*shown);
    ctl->SetInsertionPointEnd();
    // `shown` always parses: it is either the typed text that just parsed or the text of a clamped
    // number.
    const int value = *minispin::parse_whole(*shown);
    Raise(EVT_MINISPIN, value);
    SetImage(value);
}

void MiniSpinCtrl::OnPaint(wxPaintEvent&) {
    wxPaintDC dc(this);
    // The text turns to the out-of-range colour whenever the value lies outside [min, max].
    const wxColour text = IsInRange() ? GetForegroundColour() : _outrange_colour;
    // Each colour is compared first, so an unchanged colour is not set again on every paint.
    if (ctl->GetForegroundColour() != text) ctl->SetForegroundColour(text);
    const wxColour back = GetBackgroundColour();
    if (ctl->GetBackgroundColour() != back) ctl->SetBackgroundColour(back);
    if (spinner->GetBackgroundColour() != back) spinner->SetBackgroundColour(back);
}

}  // namespace kestory::visualiser
