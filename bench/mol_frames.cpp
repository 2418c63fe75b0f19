// Frame times of the molecule view: record-slider event to the new frame on
// screen for a raw trajectory of N molecules, beside the read of one frame
// alone, and the viewer's resident memory after the changes (it must not hold
// all frames). Writes the trajectory into DIR (created; a simulation_header
// and vmd_temp.dcd), then opens the viewer on it. Prints one JSON object.
// Usage: mol_frames DIR [MOLECULES [FRAMES]]
#include <wx/app.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/slider.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "kestory/core/messages.hpp"
#include "kestory/visualiser/events.hpp"
#include "kestory/visualiser/mainframe.hpp"
#include "kestory/visualiser/molview.hpp"
#include "kestory/visualiser/sliders.hpp"
#include "kestory/visualiser/visuals.hpp"
#include "kestory/visualiser/vtkcanvas.hpp"

using namespace kestory::visualiser;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Converts the limit to milliseconds for handle_events; the 60 s default becomes 60000 ms.
bool handle_events_until(const std::function<bool()>& done, double limit_s = 60) {
    return handle_events(std::chrono::milliseconds(static_cast<long>(limit_s * 1000)), done);
}

// Takes a copy and returns the element at index size/2 after sorting, which is the upper middle
// for an even count: 30 samples give the 16th smallest. The vector must not be empty.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Molecules scattered in a 100 × 100 × 10 box, drifting a little each frame.
void write_trajectory(const std::string& dir, long n, long frames) {
    std::filesystem::create_directories(dir);
    // Each header line is description ; name ; value, giving one processor and one averaging bin
    // per axis and a 100 × 100 × 10 domain.
    std::ofstream(dir + "/simulation_header")
        << "Number of molecules ; globalnp ; " << n << "\nProcessors in x ; npx ; 1\nProcessors in y ; npy ; 1\n"
        << "Processors in z ; npz ; 1\nDomain in x ; globaldomain(1) ; 100.0\nDomain in y ; globaldomain(2) ; 100.0\n"
        << "Domain in z ; globaldomain(3) ; 10.0\nAveraging Bins in x ; gnbins(1) ; 1\n"
        << "Averaging Bins in y ; gnbins(2) ; 1\nAveraging Bins in z ; gnbins(3) ; 1\n";
    // A fixed seed makes every run write the same trajectory.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    // Positions are stored component by component: all x, then all y, then all z, at index a·n +
    // i.
    std::vector<float> base(static_cast<std::size_t>(3 * n));
    for (long i = 0; i < n; ++i)
        for (long a = 0; a < 3; ++a) base[static_cast<std::size_t>(a * n + i)] = u(rng) * (a == 2 ? 10.0f : 100.0f);
    std::ofstream out(dir + "/vmd_temp.dcd", std::ios::binary);
    std::vector<float> frame(base.size());
    for (long r = 0; r < frames; ++r) {
        // Each frame adds fresh noise scaled by 0.5·r to the base, so frame 0 is the base itself
        // and later frames spread further, rather than accumulating steps.
        for (std::size_t k = 0; k < base.size(); ++k) frame[k] = base[k] + 0.5f * static_cast<float>(r) * u(rng);
        // Frames are written back to back with no header, 3n floats or 12n bytes each: 100000
        // molecules give 1.2 MB per frame.
        out.write(reinterpret_cast<const char*>(frame.data()), static_cast<std::streamsize>(frame.size() * sizeof(float)));
    }
}

// Reads the VmRSS entry of /proc/self/status, in kB; returns 0 when the file or the entry is
// absent.
long resident_kib() {
    std::ifstream status("/proc/self/status");
    std::string key;
    long value = 0;
    while (status >> key) {
        if (key == "VmRSS:") {
            status >> value;
            return value;
        }
        status.ignore(1 << 12, '\n');
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: mol_frames DIR [MOLECULES [FRAMES]]\n";
        return 2;
    }
    const std::string fdir = argv[1];
    const long n = argc > 2 ? std::stol(argv[2]) : 100000;
    const long nframes = argc > 3 ? std::stol(argv[3]) : 10;
    // The trajectory is written before wx starts, so writing it is not part of any timing.
    write_trajectory(fdir, n, nframes);
    kestory::set_message_sink([](const std::string&) {});
    wxApp::SetInstance(new wxApp());
    // Only the program name reaches wx, so the benchmark's own arguments are not parsed as wx
    // options.
    int wx_argc = 1;
    if (!wxEntryStart(wx_argc, argv)) return 1;
    wxTheApp->CallOnInit();
    delete wxLog::SetActiveTarget(new wxLogStderr);

    const auto opening = Clock::now();
    auto* frame = new MainFrame(nullptr, fdir);
    frame->Show();
    VisualiserPanel* vp = frame->panel->visualiserpanel;
    // dynamic_cast yields null when the panel holds no molecule view, which ends the run with 1.
    auto* view = vp ? dynamic_cast<MolViewPanel*>(vp->molviewp) : nullptr;
    if (!view || !handle_events_until([&] { return view->canvas->shown_count() > 0; })) return 1;
    const double first = seconds_since(opening);

    const int changes = 30;
    wxSlider* slider = vp->slidersp->recslider->slider;
    std::vector<double> frames, reads;
    for (int k = 0; k < changes; ++k) {
        // Steps to the next record, wrapping to 0 after the maximum: with max 9, value 9 goes to
        // 0.
        const int value = (slider->GetValue() + 1) % (slider->GetMax() + 1);
        // The count is taken before the event is queued, so the wait below ends only on a frame
        // drawn after this change.
        const long shown = view->canvas->shown_count();
        const auto start = Clock::now();
        slider->SetValue(value);
        // SetValue sends no scroll event, so one is queued by hand, as a dragged thumb would send
        // it.
        auto* event = new wxScrollEvent(wxEVT_SCROLL_THUMBTRACK, slider->GetId(), value, wxHORIZONTAL);
        event->SetEventObject(slider);
        slider->GetEventHandler()->QueueEvent(event);
        if (!handle_events_until([&] { return view->canvas->shown_count() > shown; })) {
            std::cerr << "no frame after a slider event\n";
            return 1;
        }
        frames.push_back(seconds_since(start));
        const auto t = Clock::now();
        // Reads the same record alone after the frame is shown, as the baseline for the frame
        // time.
        vp->mol->read_pos(value, value);
        reads.push_back(seconds_since(t));
    }
    std::printf("{\n  \"molecules\": %ld,\n  \"frames_in_file\": %ld,\n  \"first_frame_s\": %.4f,\n", n, nframes, first);
    std::printf("  \"record_change\": {\"frame_median_s\": %.5f, \"frame_max_s\": %.5f, \"read_median_s\": %.5f},\n",
                median(frames), *std::max_element(frames.begin(), frames.end()), median(reads));
    // The trajectory size is 12 bytes per molecule per frame: 100000 molecules × 10 frames is
    // 12,000,000 bytes, about 11.4 MiB.
    std::printf("  \"frames_read_by_view\": %ld,\n  \"resident_mib\": %.1f,\n  \"trajectory_mib\": %.1f,\n  \"changes\": %d\n}\n",
                vp->molecule_frames().reads(), static_cast<double>(resident_kib()) / 1024.0,
                static_cast<double>(12 * n * nframes) / (1 << 20), changes);
    // Destroy defers deletion of the top-level window; the event pass after it lets wx process
    // that before cleanup.
    frame->Destroy();
    handle_events_until([] { return true; });
    wxTheApp->OnExit();
    wxEntryCleanup();
    return 0;
}
