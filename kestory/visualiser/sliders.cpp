/*
 * Maps a left click on a slider track straight to a value and keeps each row's text box, slider
 * and spin range in step. click_value interpolates the click's x between the track's ends and
 * rounds half to even. JumpSlider's handler lets the native slider run, sets the row through
 * SliderPlusWidth::SetValue and queues a scroll-changed event for whoever binds it.
 * RecordSliderPanel stacks the bin and record rows and shows their notes together so both sliders
 * start at the same x.
 */
#include "kestory/visualiser/sliders.hpp"

#include <wx/sizer.h>

#include <cmath>
#include <string>

namespace kestory::visualiser {

namespace jump {

double linapp(double x1, double x2, double y1, double y2, double x) {
    // Example: linapp(12, 112, 0, 100, 62) = 50 / 100 × 100 + 0 = 50.
    return (x - x1) / (x2 - x1) * (y2 - y1) + y1;
}

int round_half_even(double value) {
    const double below = std::floor(value);
    const double rest = value - below;
    if (rest > 0.5) return static_cast<int>(below) + 1;
    if (rest < 0.5) return static_cast<int>(below);
    // Exact halves: 2.5 gives 2, 3.5 gives 4, and -2.5 gives -2, since floor(-2.5) is -3 and
    // fmod(-3, 2) is -1.
    return std::fmod(below, 2.0) == 0.0 ? static_cast<int>(below) : static_cast<int>(below) + 1;
}

int click_value(int x, int width, int gap, int minimum, int maximum) {
    const int click_min = gap;
    const int click_max = width - gap;
    // With width 124 and gap 12 the track runs from 12 to 112, so a click at 62 on a 0 ... 100
    // slider gives 50. The strict bounds keep x2 - x1 above zero; clicks on or past either end
    // take that end.
    if (click_min < x && x < click_max) return round_half_even(linapp(click_min, click_max, minimum, maximum, x));
    return x <= click_min ? minimum : maximum;
}

// C++ division truncates toward zero, so negatives are handled apart to round down: 7 gives 3, -3
// gives -2.
int half_width_max(int maximum) { return maximum >= 0 ? maximum / 2 : -((1 - maximum) / 2); }

}  // namespace jump

JumpSlider::JumpSlider(SliderPlusWidth* parent, int gap)
    : wxSlider(parent, wxID_ANY, 0, 0, 100, wxDefaultPosition, wxDefaultSize, wxSL_HORIZONTAL), gap(gap), _row(parent) {
    Bind(wxEVT_LEFT_DOWN, &JumpSlider::OnClick, this);
}

void JumpSlider::post_slide_event(int value) {
    // Queued rather than processed at once, so the new value is reported after the slider's own
    // mouse handling; wxQueueEvent takes ownership of the event.
    auto* event = new wxScrollEvent(wxEVT_SCROLL_CHANGED, GetId(), value, wxHORIZONTAL);
    event->SetEventObject(this);
    wxQueueEvent(GetEventHandler(), event);
}

void JumpSlider::OnClick(wxMouseEvent& event) {
    event.Skip();  // the slider's own handling still runs, so the thumb can be dragged
    if (!IsEnabled()) return;
    const int value = jump::click_value(event.GetX(), GetSize().x, gap, GetMin(), GetMax());
    _row->SetValue(value);
    post_slide_event(value);
}

SliderPlusWidth::SliderPlusWidth(wxWindow* parent, const wxString& slidername) : wxPanel(parent) {
    label = new wxStaticText(this, wxID_ANY, slidername + ":", wxDefaultPosition, wxSize(50, -1));
    slidertext = new wxTextCtrl(this, wxID_ANY, "", wxDefaultPosition, wxSize(50, -1), wxTE_PROCESS_ENTER);
    // A fixed width, so the slider does not move as the text changes.
    note = new wxStaticText(this, wxID_ANY, "", wxDefaultPosition, wxSize(120, -1), wxST_NO_AUTORESIZE | wxST_ELLIPSIZE_END);
    note->Hide();
    slider = new JumpSlider(this);
    follow = new wxCheckBox(this, wxID_ANY, "Follow");
    auto* plusminus = new wxStaticText(this, wxID_ANY, wxString::FromUTF8("\xC2\xB1"), wxDefaultPosition, wxSize(10, -1));
    spin = new MiniSpinCtrl(this, wxID_ANY, wxDefaultPosition, wxSize(30, -1), 0, 100, 0);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(label, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 10);
    row->Add(slidertext, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 10);
    row->Add(note, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 10);
    row->Add(slider, 1, wxEXPAND);
    // Reserving space keeps the bin row laid out like the record row when its follow box is
    // hidden.
    row->Add(follow, 0, wxALIGN_CENTER_VERTICAL | wxLEFT | wxRESERVE_SPACE_EVEN_IF_HIDDEN, 10);
    row->Add(plusminus, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 10);
    row->Add(spin, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 10);
    auto* box = new wxBoxSizer(wxVERTICAL);
    box->Add(row, 1, wxEXPAND);
    SetSizer(box);
    SetValue(0);
}

void SliderPlusWidth::SetValue(int pos) {
    // ChangeValue sends no text event, so a value set from code is not reported back as a user
    // edit.
    slidertext->ChangeValue(std::to_string(pos));
    slider->SetValue(pos);
}

int SliderPlusWidth::GetValue() const { return slider->GetValue(); }

void SliderPlusWidth::SetMax(int maximum) {
    slider->SetMax(maximum);
    // The width spinner allows at most half the range: a maximum of 7 allows 0 ... 3.
    spin->SetRange(0, jump::half_width_max(maximum));
}

RecordSliderPanel::RecordSliderPanel(wxWindow* parent) : wxPanel(parent) {
    binslider = new SliderPlusWidth(this, "Bin");
    recslider = new SliderPlusWidth(this, "Rec");
    // Only the record row follows; the bin row keeps the box's place, so the sliders stay aligned.
    binslider->follow->Hide();
    follow = recslider->follow;
    follow->SetToolTip("Keep the record window on the newest complete records as the run writes them");
    auto* box = new wxBoxSizer(wxVERTICAL);
    box->Add(binslider, 1, wxEXPAND);
    box->Add(recslider, 1, wxEXPAND);
    SetSizer(box);
}

void RecordSliderPanel::show_record_time(const std::string& text) {
    recslider->note->SetLabel(wxString::FromUTF8(text));
    // The label changes on every call, but the rows are re-laid out only when the note's
    // visibility changes; the bin row's empty note is shown or hidden with the record's so both
    // sliders keep the same start.
    if (recslider->note->IsShown() == !text.empty()) return;
    for (SliderPlusWidth* row : {binslider, recslider}) {
        row->note->Show(!text.empty());
        row->Layout();
    }
}

}  // namespace kestory::visualiser
