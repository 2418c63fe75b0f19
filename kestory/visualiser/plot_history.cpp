// The plot panel's toolbar and the view history it steps through.
#include "kestory/visualiser/plot_history.hpp"

#include <vtkAxis.h>
#include <vtkContextMouseEvent.h>
#include <wx/artprov.h>
#include <wx/dcmemory.h>
#include <wx/filedlg.h>
#include <wx/msgdlg.h>

#include <stdexcept>

#include "kestory/visualiser/plot.hpp"
#include "kestory/visualiser/vtkcanvas.hpp"

namespace kestory::visualiser {

// --- the history ------------------------------------------------------------------------

void ViewHistory::clear() {
    views_.clear();
    pos_ = 0;
}

// Skipping a view equal to the current one keeps repeated pushes of unchanged ranges from adding
// steps that back would have to pass through.
void ViewHistory::push(const View& view) {
    if (!views_.empty() && views_[pos_] == view) return;
    // Drops every view after the current one, so a new view ends any forward path: with [A, B, C]
    // and B current, pushing D leaves [A, B, D] with D current. An empty history keeps nothing,
    // since pos_ + 1 would be 1.
    views_.resize(views_.empty() ? 0 : pos_ + 1);
    views_.push_back(view);
    pos_ = views_.size() - 1;
}

// Needs a non-empty history, since front() on an empty vector is undefined; home() checks first.
// The first view is appended rather than jumped to, so every earlier entry stays reachable with
// back.
ViewHistory::View ViewHistory::go_home() {
    const View first = views_.front();
    views_.push_back(first);
    pos_ = views_.size() - 1;
    return first;
}

const ViewHistory::View* ViewHistory::go_back() {
    // At the first entry or on an empty history nothing moves and nullptr is returned.
    if (pos_ == 0 || views_.empty()) return nullptr;
    return &views_[--pos_];
}

const ViewHistory::View* ViewHistory::go_forward() {
    // Also covers an empty history, where 0 + 1 >= 0 holds.
    if (pos_ + 1 >= views_.size()) return nullptr;
    return &views_[++pos_];
}

namespace {

// Draws the pan tool's icon by hand: a black cross 2 px wide with a filled triangle at each of its
// four ends, on a white 24 × 24 bitmap.
wxBitmap pan_bitmap() {
    wxBitmap bmp(24, 24);
    wxMemoryDC dc(bmp);
    dc.SetBackground(*wxWHITE_BRUSH);
    dc.Clear();
    dc.SetPen(wxPen(*wxBLACK, 2));
    dc.DrawLine(12, 3, 12, 21);
    dc.DrawLine(3, 12, 21, 12);
    const wxPoint heads[4][3] = {{{12, 2}, {8, 7}, {16, 7}}, {{12, 22}, {8, 17}, {16, 17}},
                                 {{2, 12}, {7, 8}, {7, 16}}, {{22, 12}, {17, 8}, {17, 16}}};
    dc.SetBrush(*wxBLACK_BRUSH);
    for (const auto& h : heads) dc.DrawPolygon(3, h);
    // Releases the bitmap from the memory DC before converting it; white then becomes the mask
    // colour, so the background shows through.
    dc.SelectObject(wxNullBitmap);
    wxImage img = bmp.ConvertToImage();
    img.SetMaskColour(255, 255, 255);
    return wxBitmap(img);
}

// Stock toolbar icons at the same 24 × 24 as the drawn pan icon.
wxBitmap art(const wxArtID& id) { return wxArtProvider::GetBitmap(id, wxART_TOOLBAR, wxSize(24, 24)); }

}  // namespace

// --- the toolbar ------------------------------------------------------------------------

void PlotPanel::build_toolbar() {
    chart_toolbar_ = new wxToolBar(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTB_HORIZONTAL | wxTB_FLAT | wxTB_NODIVIDER);
    chart_toolbar_->AddTool(tool_home, "Home", art(wxART_GO_HOME), "Reset original view");
    chart_toolbar_->AddTool(tool_back, "Back", art(wxART_GO_BACK), "Back to previous view");
    chart_toolbar_->AddTool(tool_forward, "Forward", art(wxART_GO_FORWARD), "Forward to next view");
    chart_toolbar_->AddSeparator();
    chart_toolbar_->AddCheckTool(tool_pan, "Pan", pan_bitmap(), wxNullBitmap, "Pan axes with the left mouse button, zoom with the wheel");
    chart_toolbar_->AddCheckTool(tool_zoom, "Zoom", art(wxART_FIND), wxNullBitmap, "Zoom to rectangle");
    chart_toolbar_->AddSeparator();
    chart_toolbar_->AddTool(tool_save, "Save", art(wxART_FILE_SAVE), "Save the figure");
    // Realize lays the tools out, after which the toolbar's height is known; the width is then
    // matched to the canvas.
    chart_toolbar_->Realize();
    chart_toolbar_->SetSize(wxSize(canvas_->GetSize().x, chart_toolbar_->GetSize().y));
    chart_toolbar_->Bind(wxEVT_TOOL, &PlotPanel::on_tool, this);
}

void PlotPanel::on_tool(wxCommandEvent& event) {
    switch (event.GetId()) {
        case tool_home: home(); break;
        case tool_back: back(); break;
        case tool_forward: forward(); break;
        // Unchecking the active tool returns to Mode::none; set_mode sets both check states, so at
        // most one of pan and zoom stays checked.
        case tool_pan: set_mode(event.IsChecked() ? Mode::pan : Mode::none); break;
        case tool_zoom: set_mode(event.IsChecked() ? Mode::zoom : Mode::none); break;
        case tool_save: {
            wxFileDialog dlg(this, "Save the figure", "", "fig.png",
                             "PNG image (*.png)|*.png|SVG drawing (*.svg)|*.svg|PDF document (*.pdf)|*.pdf",
                             wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
            // A cancelled dialog saves nothing; a failure in savefigure is shown in a message box
            // instead of leaving the handler.
            if (dlg.ShowModal() != wxID_OK) return;
            try {
                savefigure(dlg.GetPath().utf8_string());
            } catch (const std::exception& e) {
                wxMessageBox(wxString::FromUTF8(e.what()), "Error saving the figure", wxOK | wxICON_ERROR, this);
            }
            break;
        }
        // Ids not handled here go on to other handlers.
        default: event.Skip();
    }
}

// --- navigation ------------------------------------------------------------------------

void PlotPanel::set_mode(Mode mode) {
    mode_ = mode;
    chart_toolbar_->ToggleTool(tool_pan, mode == Mode::pan);
    chart_toolbar_->ToggleTool(tool_zoom, mode == Mode::zoom);
    update_actions();
}

void PlotPanel::update_actions() {
    if (!chart_) return;
    // Select and axis zoom are taken off every button first, so neither stays on a button from an
    // earlier mode.
    chart_->SetActionToButton(vtkChart::SELECT, vtkContextMouseEvent::NO_BUTTON);
    chart_->SetActionToButton(vtkChart::ZOOM_AXIS, vtkContextMouseEvent::NO_BUTTON);
    switch (mode_) {
        // Without a mode, pan is on the middle button and rectangle zoom on the right; pan mode
        // moves pan to the left button, and zoom mode puts rectangle zoom on the left and pan on
        // the middle.
        case Mode::none:
            chart_->SetActionToButton(vtkChart::PAN, vtkContextMouseEvent::MIDDLE_BUTTON);
            chart_->SetActionToButton(vtkChart::ZOOM, vtkContextMouseEvent::RIGHT_BUTTON);
            break;
        case Mode::pan:
            chart_->SetActionToButton(vtkChart::PAN, vtkContextMouseEvent::LEFT_BUTTON);
            chart_->SetActionToButton(vtkChart::ZOOM, vtkContextMouseEvent::RIGHT_BUTTON);
            break;
        case Mode::zoom:
            chart_->SetActionToButton(vtkChart::ZOOM, vtkContextMouseEvent::LEFT_BUTTON);
            chart_->SetActionToButton(vtkChart::PAN, vtkContextMouseEvent::MIDDLE_BUTTON);
            break;
    }
}

PlotPanel::View PlotPanel::current_view() const {
    // Without a chart the unit square is returned, in View order x min, x max, y min, y max.
    if (!chart_) return {0, 1, 0, 1};
    vtkAxis* x = chart_->GetAxis(vtkAxis::BOTTOM);
    vtkAxis* y = chart_->GetAxis(vtkAxis::LEFT);
    return {x->GetMinimum(), x->GetMaximum(), y->GetMinimum(), y->GetMaximum()};
}

void PlotPanel::apply_view(const View& v) {
    if (!chart_) return;
    vtkAxis* x = chart_->GetAxis(vtkAxis::BOTTOM);
    vtkAxis* y = chart_->GetAxis(vtkAxis::LEFT);
    // Fixed behaviour keeps VTK from rescaling the axes to the data on the next render, which
    // would undo the ranges set below.
    x->SetBehavior(vtkAxis::FIXED);
    y->SetBehavior(vtkAxis::FIXED);
    x->SetRange(v[0], v[1]);
    y->SetRange(v[2], v[3]);
    refresh_canvas();
}

void PlotPanel::push_view() {
    if (!chart_) return;
    history_.push(current_view());
}

void PlotPanel::home() {
    // The view on screen is pushed before the first view is appended, so back from home returns to
    // it: with [A, B], B current and the axes panned to X, home leaves [A, B, X, A] and back shows
    // X.
    if (history_.empty()) return;
    push_view();
    apply_view(history_.go_home());
}

void PlotPanel::back() {
    if (const View* v = history_.go_back()) apply_view(*v);
}

void PlotPanel::forward() {
    if (const View* v = history_.go_forward()) apply_view(*v);
}

}  // namespace kestory::visualiser
