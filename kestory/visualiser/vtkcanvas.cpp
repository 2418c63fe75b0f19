/*
 * Shows a VTK scene by rendering it off screen and painting a copy of the picture through wx. A
 * size change or mark_dirty sets dirty_ and asks for a paint; on_paint then renders and reads
 * back, or only reads back when VTK rendered by itself during pan or zoom, which the EndEvent
 * observer records in stale_picture_. Mouse events are turned into interactor calls, and the
 * timers the interactor asks for become wxTimers in timers_, keyed by the platform id the
 * interactor is told. rendering_ separates the canvas's own renders from those VTK starts.
 */
#include "kestory/visualiser/vtkcanvas.hpp"

#include <vtkCallbackCommand.h>
#include <vtkCommand.h>
#include <vtkUnsignedCharArray.h>
#include <wx/dcbuffer.h>
#include <wx/dcclient.h>
#include <wx/image.h>

#include <algorithm>

namespace kestory::visualiser {
namespace {

// Binds a lambda to a VTK event.
template <typename F>
void observe(vtkObject* subject, unsigned long event, F&& fn) {
    // The std::function erases the lambda's type so the C-style callback can reach it through one
    // void* pointer. The command owns the Holder and frees it through the delete callback.
    struct Holder {
        std::function<void(void*)> fn;
    };
    auto* holder = new Holder{std::forward<F>(fn)};
    vtkNew<vtkCallbackCommand> cb;
    cb->SetClientData(holder);
    // The lambda captures nothing, so it converts to the plain function pointer SetCallback needs;
    // the event's call data is passed on to fn.
    cb->SetCallback([](vtkObject*, unsigned long, void* client, void* call) { static_cast<Holder*>(client)->fn(call); });
    cb->SetClientDataDeleteCallback([](void* client) { delete static_cast<Holder*>(client); });
    // AddObserver keeps its own reference to cb, so the command outlives the vtkNew that goes out
    // of scope here.
    subject->AddObserver(event, cb);
}

}  // namespace

VtkCanvas::VtkCanvas(wxWindow* parent, wxWindowID id)
    : wxWindow(parent, id, wxDefaultPosition, wxDefaultSize, wxFULL_REPAINT_ON_RESIZE | wxWANTS_CHARS) {
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    // Nothing reaches the screen directly; every picture comes through read_back.
    render_window_->SetOffScreenRendering(1);
    render_window_->SetMultiSamples(0);
    // This is only a starting size; on_size and render_and_read_back bring it to the window's
    // pixel size.
    render_window_->SetSize(400, 300);
    interactor_->SetRenderWindow(render_window_);

    // Renders VTK makes by itself (after pan and zoom) show at the next paint.
    observe(render_window_, vtkCommand::EndEvent, [this](void*) {
        // The canvas's own renders read back at once, so only renders started by the interactor
        // mark the picture stale.
        if (rendering_) return;
        stale_picture_ = true;
        Refresh(false);
    });
    observe(interactor_, vtkCommand::CreateTimerEvent, [this](void*) {
        TimerInfo info;
        // The wxTimer's id is the platform id, which lets on_timer find this entry by
        // event.GetId().
        info.timer = std::make_unique<wxTimer>(this, next_platform_id_);
        info.vtk_id = interactor_->GetTimerEventId();
        info.one_shot = interactor_->GetTimerEventType() == vtkRenderWindowInteractor::OneShotTimer;
        const int duration = static_cast<int>(interactor_->GetTimerEventDuration());
        // A duration of zero or less becomes 1 ms.
        info.timer->Start(duration > 0 ? duration : 1, info.one_shot ? wxTIMER_ONE_SHOT : wxTIMER_CONTINUOUS);
        // The interactor reports this id back in DestroyTimerEvent, where it selects the entry to
        // stop.
        interactor_->SetTimerEventPlatformId(next_platform_id_);
        timers_.emplace(next_platform_id_++, std::move(info));
    });
    observe(interactor_, vtkCommand::DestroyTimerEvent, [this](void*) {
        auto it = timers_.find(interactor_->GetTimerEventPlatformId());
        if (it == timers_.end()) return;
        it->second.timer->Stop();
        // Not deleted here: this may run inside the timer's own handler.
        wxTimer* stopped = it->second.timer.release();
        timers_.erase(it);
        CallAfter([stopped] { delete stopped; });
    });
    interactor_->Initialize();

    Bind(wxEVT_PAINT, &VtkCanvas::on_paint, this);
    Bind(wxEVT_SIZE, &VtkCanvas::on_size, this);
    Bind(wxEVT_TIMER, &VtkCanvas::on_timer, this);
    for (auto type : {wxEVT_LEFT_DOWN, wxEVT_LEFT_UP, wxEVT_MIDDLE_DOWN, wxEVT_MIDDLE_UP, wxEVT_RIGHT_DOWN, wxEVT_RIGHT_UP,
                      wxEVT_MOTION, wxEVT_MOUSEWHEEL, wxEVT_LEFT_DCLICK, wxEVT_ENTER_WINDOW, wxEVT_LEAVE_WINDOW})
        Bind(type, &VtkCanvas::on_mouse, this);
    // The handler is empty: a lost capture needs no action, because on_mouse checks HasCapture
    // before releasing.
    Bind(wxEVT_MOUSE_CAPTURE_LOST, [](wxMouseCaptureLostEvent&) {});
}

VtkCanvas::~VtkCanvas() {
    // The observer lambdas hold this, so they are removed before Finalize. This keeps VTK from
    // calling back into a canvas that is being destroyed.
    for (auto& [id, info] : timers_) info.timer->Stop();
    timers_.clear();
    render_window_->RemoveAllObservers();
    interactor_->RemoveAllObservers();
    render_window_->Finalize();
}

wxSize VtkCanvas::pixel_size() const {
    const wxSize s = GetClientSize();
    // Each side is at least 1 pixel, so a collapsed window still gives VTK a non-empty size; for
    // example, 0×250 becomes 1×250.
    return {std::max(1, s.x), std::max(1, s.y)};
}

void VtkCanvas::mark_dirty() {
    dirty_ = true;
    Refresh(false);
}

std::vector<unsigned char> read_pixels(vtkRenderWindow* window, int channels, int& width, int& height) {
    const int* size = window->GetSize();
    width = size[0];
    height = size[1];
    vtkNew<vtkUnsignedCharArray> pixels;
    if (channels == 4) window->GetRGBACharPixelData(0, 0, width - 1, height - 1, 0, pixels);
    else window->GetPixelData(0, 0, width - 1, height - 1, 0, pixels);
    // For example, a width of 400 with 3 channels gives 1200 bytes per row, and out holds 1200 ×
    // height bytes.
    const std::size_t row_bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(channels);
    std::vector<unsigned char> out(row_bytes * static_cast<std::size_t>(height));
    const unsigned char* src = pixels->GetPointer(0);
    for (int row = 0; row < height; ++row)  // VTK's rows run bottom-up
        std::copy_n(src + static_cast<std::size_t>(height - 1 - row) * row_bytes, row_bytes, out.data() + row * row_bytes);
    return out;
}

void VtkCanvas::read_back() {
    int w = 0, h = 0;
    std::vector<unsigned char> rgb = read_pixels(render_window_, 3, w, h);
    // The image is not cleared, because the copy fills all w×h×3 bytes in wxImage's RGB layout,
    // top row first.
    wxImage img(w, h, false);
    std::copy(rgb.begin(), rgb.end(), img.GetData());
    picture_ = wxBitmap(img);
    stale_picture_ = false;
}

void VtkCanvas::render_and_read_back() {
    rendering_ = true;
    const wxSize s = pixel_size();
    const int* size = render_window_->GetSize();
    // The size is only changed when it differs. on_before_render then sees the final size before
    // the scene is drawn.
    if (size[0] != s.x || size[1] != s.y) interactor_->UpdateSize(s.x, s.y);
    if (on_before_render) on_before_render(s.x, s.y);
    render_window_->Render();
    ++render_count_;
    dirty_ = false;
    read_back();
    rendering_ = false;
}

bool VtkCanvas::render_now() {
    render_and_read_back();
    // A hidden window still gets a fresh picture, which the next paint shows.
    if (IsShownOnScreen()) {
        wxClientDC dc(this);
        dc.DrawBitmap(picture_, 0, 0);
        ++shown_count_;
    }
    return true;
}

void VtkCanvas::on_paint(wxPaintEvent&) {
    wxPaintDC dc(this);
    // Dirty wins because a new render also makes any stale picture current. A picture that is only
    // stale, or missing, is read back without rendering again.
    if (dirty_) {
        render_and_read_back();
    } else if (stale_picture_ || !picture_.IsOk()) {
        read_back();
    }
    if (picture_.IsOk()) {
        dc.DrawBitmap(picture_, 0, 0);
        ++shown_count_;
    }
}

void VtkCanvas::on_size(wxSizeEvent& event) {
    const wxSize s = pixel_size();
    // The resize reaches VTK at once, but rendering waits for the paint. Skip lets wx go on with
    // its own size handling.
    interactor_->UpdateSize(s.x, s.y);
    mark_dirty();
    event.Skip();
}

void VtkCanvas::on_timer(wxTimerEvent& event) {
    auto it = timers_.find(event.GetId());
    if (it == timers_.end()) return;
    // These values are copied first because the TimerEvent handler may destroy the timer and erase
    // this entry.
    int vtk_id = it->second.vtk_id;
    const bool one_shot = it->second.one_shot;
    interactor_->InvokeEvent(vtkCommand::TimerEvent, &vtk_id);
    // DestroyTimer fires DestroyTimerEvent, whose observer removes the entry and deletes this
    // wxTimer only later, since its event is still being handled.
    if (one_shot) interactor_->DestroyTimer(vtk_id);
}

void VtkCanvas::on_mouse(wxMouseEvent& event) {
    const wxPoint p = event.GetPosition();
    // wx counts y downward and VTK upward, so FlipY converts the position; a double click is
    // passed as a repeat count of 1.
    interactor_->SetEventInformationFlipY(p.x, p.y, event.ControlDown(), event.ShiftDown(), 0, event.ButtonDClick() ? 1 : 0);
    interactor_->SetAltKey(event.AltDown());
    const auto type = event.GetEventType();
    bool finished = false;
    if (type == wxEVT_LEFT_DOWN || type == wxEVT_MIDDLE_DOWN || type == wxEVT_RIGHT_DOWN || type == wxEVT_LEFT_DCLICK) {
        // Focus lets keys reach the canvas. Capture makes sure the release arrives even if the
        // pointer leaves the window.
        SetFocus();
        if (!HasCapture()) CaptureMouse();
        if (type == wxEVT_MIDDLE_DOWN) interactor_->MiddleButtonPressEvent();
        else if (type == wxEVT_RIGHT_DOWN) interactor_->RightButtonPressEvent();
        else interactor_->LeftButtonPressEvent();
    } else if (type == wxEVT_LEFT_UP || type == wxEVT_MIDDLE_UP || type == wxEVT_RIGHT_UP) {
        if (HasCapture()) ReleaseMouse();
        if (type == wxEVT_LEFT_UP) interactor_->LeftButtonReleaseEvent();
        else if (type == wxEVT_MIDDLE_UP) interactor_->MiddleButtonReleaseEvent();
        else interactor_->RightButtonReleaseEvent();
        // Only a button release and a wheel turn count as the end of an interaction; a press or a
        // motion does not.
        finished = true;
    } else if (type == wxEVT_MOTION) {
        interactor_->MouseMoveEvent();
    } else if (type == wxEVT_MOUSEWHEEL) {
        // A rotation of zero is treated as backward.
        if (event.GetWheelRotation() > 0) interactor_->MouseWheelForwardEvent();
        else interactor_->MouseWheelBackwardEvent();
        finished = true;
    } else if (type == wxEVT_ENTER_WINDOW) {
        interactor_->EnterEvent();
    } else if (type == wxEVT_LEAVE_WINDOW) {
        interactor_->LeaveEvent();
    }
    if (finished && on_interaction_end) on_interaction_end();
}

}  // namespace kestory::visualiser
