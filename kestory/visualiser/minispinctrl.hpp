#pragma once
// A very small integer spin control: a borderless text box with a narrow
// strip of arrow images on its right. Typed digits, the arrow keys, clicks on
// the arrows and the mouse wheel change the value; every change is reported
// with the command events below, processed at once by the control's handler.
#include <wx/bitmap.h>
#include <wx/containr.h>
#include <wx/control.h>
#include <wx/event.h>
#include <wx/font.h>
#include <wx/generic/statbmpg.h>
#include <wx/image.h>
#include <wx/string.h>
#include <wx/textctrl.h>

#include <optional>
#include <string>
#include <utility>

namespace kestory::visualiser {

// A command event that carries the control's value; GetInt() returns it too.
class SpinEvent : public wxCommandEvent {
public:
    explicit SpinEvent(wxEventType eventType = wxEVT_NULL, int eventId = 1, int value = 0);
    int GetValue() const { return _value; }
    wxEvent* Clone() const override { return new SpinEvent(*this); }

private:
    int _value;
};

// The value changed (digit typed, Return, arrow click, wheel or arrow key).
wxDECLARE_EVENT(EVT_MINISPIN, SpinEvent);
// A step up: up-arrow click, wheel forward, up-arrow key.
wxDECLARE_EVENT(EVT_MINISPINUP, SpinEvent);
// A step down: down-arrow click, wheel backward, down-arrow key.
wxDECLARE_EVENT(EVT_MINISPINDOWN, SpinEvent);

// The logic of the control, free of any window.
namespace minispin {

enum class Arrows { Up, Down, UpDown, Disabled };

// A whole number written in decimal: blanks around it and a sign allowed.
std::optional<int> parse_whole(const std::string& text);
// Which arrows can still be used at `value` in the range.
Arrows arrows_for(int value, int min, int max);
// The value after a step, or nothing when a limited range forbids it (or step is 0).
std::optional<int> step_value(int value, int step, bool limited, int min, int max);
// The value pulled into the range when limited, unchanged otherwise.
int clamp_if_limited(int value, bool limited, int min, int max);
// The text after typing `digit` with the selection [from, to) (from == to: the insertion point).
std::string insert_digit(const std::string& text, char digit, long from, long to);
// The text to show after typing: the clamped value's text when clamping changed it,
// otherwise exactly as typed; nothing when the typed text is no whole number.
std::optional<std::string> typed_text(const std::string& typed, bool limited, int min, int max);

// What a key press does, tested in this order.
enum class KeyAction { StepUp, StepDown, PassOn, Return, Digit, Discard };
// `key` is the character of the key, or its key code for keys without one;
// `at_start` tells whether the insertion point is at the very start of the text.
KeyAction classify_key(int key, bool modifiers, bool at_start);
// The decimal digit of a key (keypad digits included), or 0 when it is none.
char digit_of(int key);

// The arrow-strip pictures at their stored size: 50 x 100 pixels, black
// triangles on transparency; the disabled picture is 149 x 298 and empty.
wxImage arrow_image(Arrows kind);
// A picture scaled to height h and width h / 2 (high quality); empty for h < 2.
wxImage scaled_to_height(const wxImage& image, int h);

}  // namespace minispin

class MiniSpinCtrl : public wxNavigationEnabled<wxControl> {
public:
    MiniSpinCtrl(wxWindow* parent, wxWindowID id = wxID_ANY, const wxPoint& pos = wxDefaultPosition,
                 const wxSize& size = wxDefaultSize, int min = 0, int max = 100, int initial = 0,
                 long style = wxTE_RIGHT, const wxString& name = "MiniSpinCtrl");

    void SetValue(int value);
    int GetValue() const;
    void SetMin(int min) { _min = min; }
    void SetMax(int max) { _max = max; }
    void SetRange(int min, int max) { _min = min; _max = max; }
    int GetMin() const { return _min; }
    int GetMax() const { return _max; }
    std::pair<int, int> GetRange() const { return {_min, _max}; }
    void SetLimited(bool flag) { _limited = flag; }
    bool IsLimited() const { return _limited; }
    void SetIncrement(int n) { _increment = n; }
    int GetIncrement() const { return _increment; }
    void SetFontSize(int points);
    int GetFontSize() const { return _font.GetPointSize(); }
    bool Enable(bool flag = true) override;
    bool IsInRange() const;
    void SetImage(int value);
    // The arrows currently shown (the image of `_img`).
    minispin::Arrows GetArrows() const { return _arrows; }

    // A step: by the wheel event's direction, or by the signed `spin`.
    void OnScroll(wxMouseEvent& event);
    void OnScroll(int spin);
    void OnSpin(wxMouseEvent& event);
    void OnChar(wxKeyEvent& event);
    void OnPaint(wxPaintEvent& event);
    void OnReset();

    wxTextCtrl* ctl = nullptr;
    wxGenericStaticBitmap* spinner = nullptr;

private:
    void BindEvents();
    void PrepareImages(int h);
    void ShowImage(minispin::Arrows kind);
    void Raise(const wxEventType& type, int value);
    void OnReturn();
    void OnDigit(char digit);
    std::string Text() const;

    int _min;
    int _max;
    int _initial;
    bool _limited = true;
    int _increment = 1;
    wxString _frozen_value = "0";
    wxColour _fgcolour = *wxBLACK;
    wxColour _bgcolour = *wxWHITE;
    wxColour _outrange_colour = *wxRED;
    wxFont _font;
    long _style;
    wxBitmap _imgup, _imgdown, _imgupdown, _imgdisabled;
    wxBitmap _img;
    minispin::Arrows _arrows = minispin::Arrows::UpDown;
};

}  // namespace kestory::visualiser
