#pragma once
// The record and bin rows at the bottom of the visualiser: a label, a text box
// for typing the value, a slider that jumps to where it is clicked, and a small
// spin control for the half-width of the averaging window. The rows only show
// values and report the user's changes; the visualiser panel binds their events.
#include <wx/checkbox.h>
#include <wx/panel.h>
#include <wx/slider.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <string>

#include "kestory/visualiser/minispinctrl.hpp"

namespace kestory::visualiser {

class SliderPlusWidth;

// Where a click on the track lands, free of any window.
namespace jump {

// Linear interpolation: (x - x1) / (x2 - x1) * (y2 - y1) + y1.
double linapp(double x1, double x2, double y1, double y2, double x);
// The nearest whole number, an exact half going to the even neighbour.
int round_half_even(double value);
// The value of a click at `x` on a slider `width` pixels wide whose track
// leaves `gap` pixels at each end. A slider narrower than two gaps maps every
// click to one of its ends.
int click_value(int x, int width, int gap, int minimum, int maximum);
// The largest half-width of a window on 0 ... maximum: maximum / 2 rounded down.
int half_width_max(int maximum);

}  // namespace jump

// A horizontal slider that jumps straight to a left click; the jump is
// reported by a queued scroll-changed event after the slider's own handling.
class JumpSlider : public wxSlider {
public:
    explicit JumpSlider(SliderPlusWidth* parent, int gap = 12);

    static double linapp(double x1, double x2, double y1, double y2, double x) { return jump::linapp(x1, x2, y1, y2, x); }
    void post_slide_event(int value);
    void OnClick(wxMouseEvent& event);

    int gap;

private:
    SliderPlusWidth* _row;
};

// One row: "<name>:", its text box, a note (the record's time), the jump
// slider, "±" and the width spinner.
class SliderPlusWidth : public wxPanel {
public:
    SliderPlusWidth(wxWindow* parent, const wxString& slidername);

    void SetValue(int pos);
    int GetValue() const;
    void SetMax(int maximum);

    wxStaticText* label = nullptr;
    wxTextCtrl* slidertext = nullptr;
    wxStaticText* note = nullptr;  // hidden until there is something to say
    JumpSlider* slider = nullptr;
    wxCheckBox* follow = nullptr;  // shown in the record row only
    MiniSpinCtrl* spin = nullptr;
};

// The bin row above the record row.
class RecordSliderPanel : public wxPanel {
public:
    explicit RecordSliderPanel(wxWindow* parent);

    // Shows `text` ("Time: 0.005") beside the record slider; an empty text
    // hides it. The bin row keeps an empty place of the same width, so the
    // two sliders stay aligned.
    void show_record_time(const std::string& text);

    SliderPlusWidth* binslider = nullptr;
    SliderPlusWidth* recslider = nullptr;
    wxCheckBox* follow = nullptr;  // the record row's: keep the window on the newest records
};

}  // namespace kestory::visualiser
