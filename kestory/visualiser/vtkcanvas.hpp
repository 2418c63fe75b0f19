#pragma once
// A window that shows a VTK render window. VTK renders off screen in its own
// GL context; the canvas reads the picture back and paints it with the toolkit,
// and passes mouse, size and timer events to VTK's interactor. (Presenting
// through a GL canvas of the toolkit lost every frame after the second under
// GTK 3 here, so the picture goes through the toolkit's own drawing.)
#include <vtkGenericRenderWindowInteractor.h>
#include <vtkNew.h>
#include <vtkRenderWindow.h>
#include <vtkSmartPointer.h>
#include <wx/bitmap.h>
#include <wx/timer.h>
#include <wx/window.h>

#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace kestory::visualiser {

// The back buffer of a render window, top row first, 3 (RGB) or 4 (RGBA)
// bytes per pixel; `width` and `height` receive its size.
std::vector<unsigned char> read_pixels(vtkRenderWindow* window, int channels, int& width, int& height);

class VtkCanvas : public wxWindow {
public:
    explicit VtkCanvas(wxWindow* parent, wxWindowID id = wxID_ANY);
    ~VtkCanvas() override;

    vtkRenderWindow* render_window() { return render_window_; }
    vtkGenericRenderWindowInteractor* interactor() { return interactor_; }

    // The scene changed: render again at the next paint.
    void mark_dirty();
    // Renders now and updates the picture on the window.
    bool render_now();
    // The picture last rendered (RGB, top row first).
    const wxBitmap& picture() const { return picture_; }
    // Number of renders made through the canvas so far.
    long render_count() const { return render_count_; }
    // Number of times the picture was put on the window (paints and render_now).
    long shown_count() const { return shown_count_; }

    // Called after a mouse button is released or the wheel turned, once VTK has handled it.
    std::function<void()> on_interaction_end;
    // Called before each render the canvas makes, with the pixel size.
    std::function<void(int, int)> on_before_render;

private:
    void on_paint(wxPaintEvent&);
    void on_size(wxSizeEvent&);
    void on_mouse(wxMouseEvent&);
    void on_timer(wxTimerEvent&);
    void read_back();
    // Renders the scene at the window's pixel size and keeps the picture for painting.
    void render_and_read_back();
    wxSize pixel_size() const;

    vtkNew<vtkRenderWindow> render_window_;
    vtkNew<vtkGenericRenderWindowInteractor> interactor_;
    wxBitmap picture_;
    bool dirty_ = true;
    bool stale_picture_ = false;  // VTK rendered by itself (pan, zoom): read it back
    bool rendering_ = false;
    long render_count_ = 0;
    long shown_count_ = 0;

    struct TimerInfo {
        std::unique_ptr<wxTimer> timer;
        int vtk_id = 0;
        bool one_shot = true;
    };
    std::map<int, TimerInfo> timers_;  // by platform id
    int next_platform_id_ = 1;
};

}  // namespace kestory::visualiser
