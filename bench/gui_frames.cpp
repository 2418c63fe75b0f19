// Frame times of the viewer on a results directory: start-up to the first
// profile on screen, and record-slider event to updated frame on screen for a
// velocity profile and a contour, each beside the time the data alone take;
// then the same with Errors ticked (the band, and the contour's error map of
// the first component) when the field has errors.
// Prints one JSON object. Usage: gui_frames DIR [FIELD]
#include <wx/app.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/slider.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "kestory/core/messages.hpp"
#include "kestory/visualiser/choosefield.hpp"
#include "kestory/visualiser/events.hpp"
#include "kestory/visualiser/mainframe.hpp"
#include "kestory/visualiser/plot.hpp"
#include "kestory/visualiser/sliders.hpp"
#include "kestory/visualiser/visuals.hpp"
#include "kestory/visualiser/vtkcanvas.hpp"

using namespace kestory::visualiser;
using Clock = std::chrono::steady_clock;

namespace {

const auto program_start = Clock::now();

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Handles events until `done` holds; false after `limit_s` seconds.
bool handle_events_until(const std::function<bool()>& done, double limit_s = 30) {
    return handle_events(std::chrono::milliseconds(static_cast<long>(limit_s * 1000)), done);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct Timing {
    double frame_median, frame_max, data_median;
};

// Moves the record slider `n` times and times each event up to the new frame on screen.
Timing slider_frames(VisualiserPanel* vp, const std::function<void()>& data_alone, int n) {
    VtkCanvas* canvas = vp->plotp->canvas();
    wxSlider* slider = vp->slidersp->recslider->slider;
    std::vector<double> frames, data;
    for (int k = 0; k < n; ++k) {
        const int value = (slider->GetValue() + 1) % (slider->GetMax() + 1);
        const long shown = canvas->shown_count();
        const auto start = Clock::now();
        slider->SetValue(value);
        auto* event = new wxScrollEvent(wxEVT_SCROLL_THUMBTRACK, slider->GetId(), value, wxHORIZONTAL);
        event->SetEventObject(slider);
        slider->GetEventHandler()->QueueEvent(event);
        if (!handle_events_until([&] { return canvas->shown_count() > shown; }))
            throw std::runtime_error("no frame after a slider event");
        frames.push_back(seconds_since(start));
        const auto t = Clock::now();
        data_alone();
        data.push_back(seconds_since(t));
    }
    return {median(frames), *std::max_element(frames.begin(), frames.end()), median(data)};
}

void print_timing(const char* name, const Timing& t) {
    std::printf("  \"%s\": {\"frame_median_s\": %.5f, \"frame_max_s\": %.5f, \"data_median_s\": %.5f},\n", name,
                t.frame_median, t.frame_max, t.data_median);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: gui_frames DIR [FIELD]\n";
        return 2;
    }
    const std::string fdir = argv[1];
    const std::string field = argc > 2 ? argv[2] : "u";
    kestory::set_message_sink([](const std::string&) {});
    wxApp::SetInstance(new wxApp());
    int wx_argc = 1;
    if (!wxEntryStart(wx_argc, argv)) return 1;
    wxTheApp->CallOnInit();
    delete wxLog::SetActiveTarget(new wxLogStderr);

    auto* frame = new MainFrame(nullptr, fdir);
    frame->Show();
    VisualiserPanel* vp = frame->panel->visualiserpanel;
    if (!vp || !handle_events_until([&] { return vp->plotp->canvas()->shown_count() > 0; })) return 1;
    const double first = seconds_since(program_start);
    const double epoch = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();

    const int n = 30;
    vp->handle_fieldtype(field);
    vp->handle_normal(1);
    const Timing profile = slider_frames(vp, [&] { vp->get_plot_data(); }, n);
    vp->handle_errors(true);
    const bool with_errors = vp->errors_apply();
    const Timing profile_errors = with_errors ? slider_frames(vp, [&] { vp->get_plot_data(); }, n) : Timing{};
    vp->handle_errors(false);
    vp->handle_plottype("Contour");
    vp->handle_normal(2);
    const Timing contour = slider_frames(vp, [&] { vp->get_contour_data(); }, n);
    Timing contour_errors{};
    if (with_errors) {
        vp->handle_errors(true);
        vp->handle_component(static_cast<int>(vp->choosep->component_p->componentcombobox->GetCount() / 2));
        contour_errors = slider_frames(vp, [&] { vp->get_contour_data(); }, n);
    }

    std::printf("{\n  \"first_profile_after_main_s\": %.4f,\n  \"first_profile_epoch_s\": %.6f,\n", first, epoch);
    print_timing("profile", profile);
    print_timing("contour", contour);
    if (with_errors) {
        print_timing("profile with errors", profile_errors);
        print_timing("contour error map", contour_errors);
    }
    std::printf("  \"events\": %d\n}\n", n);
    frame->Destroy();
    handle_events_until([] { return true; });
    wxTheApp->OnExit();
    wxEntryCleanup();
    return 0;
}
