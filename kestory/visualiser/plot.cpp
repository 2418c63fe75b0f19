#include "kestory/visualiser/vtkcanvas.hpp"

#include "kestory/visualiser/plot.hpp"

#include <cairo-pdf.h>
#include <cairo.h>
#include <librsvg/rsvg.h>
#include <unistd.h>
#include <vtkAxis.h>
#include <vtkBrush.h>
#include <vtkCallbackCommand.h>
#include <vtkCommand.h>
#include <vtkContextMouseEvent.h>
#include <vtkContextScene.h>
#include <vtkDoubleArray.h>
#include <vtkImageData.h>
#include <vtkOpenGLGL2PSExporter.h>
#include <vtkPen.h>
#include <vtkPlotLine.h>
#include <vtkPlotPoints.h>
#include <vtkRenderWindow.h>
#include <vtkRenderer.h>
#include <vtkStringArray.h>
#include <vtkTextProperty.h>
#include <wx/artprov.h>
#include <wx/base64.h>
#include <wx/dcmemory.h>
#include <wx/filedlg.h>
#include <wx/mstream.h>
#include <wx/msgdlg.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <stdexcept>

#include "kestory/visualiser/text/csvtable.hpp"
#include "kestory/core/fileio.hpp"
#include "kestory/visualiser/meshplot.hpp"

namespace kestory::visualiser {
namespace {

constexpr double screen_dpi = 96;
constexpr double export_dpi = 300;
constexpr double export_font_points = 22;
constexpr const char* font_file = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

void style_text(vtkTextProperty* p, double font_px) {
    p->SetFontFamily(VTK_FONT_FILE);
    p->SetFontFile(font_file);
    p->SetFontSize(std::max(1, static_cast<int>(std::lround(font_px))));
    p->SetColor(0, 0, 0);
    p->SetBold(false);
    p->SetItalic(false);
}

std::array<double, 2> finite_range(std::span<const double> v) {
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    for (double x : v)
        if (std::isfinite(x)) {
            lo = std::min(lo, x);
            hi = std::max(hi, x);
        }
    return {lo, hi};
}

// Widens a degenerate range as the plotting convention does (±5 % of the value, or ±0.05 at 0).
std::array<double, 2> nonsingular(std::array<double, 2> r) {
    if (!std::isfinite(r[0]) || !std::isfinite(r[1])) return {0, 1};
    if (r[1] - r[0] <= 1e-12 * std::max(std::abs(r[0]), std::abs(r[1]))) {
        const double v = r[0];
        return v == 0 ? std::array<double, 2>{-0.05, 0.05} : std::array<double, 2>{v - 0.05 * std::abs(v), v + 0.05 * std::abs(v)};
    }
    return r;
}

// The automatic value range: the data range with a 5 % margin on each side.
std::array<double, 2> auto_value_range(std::array<double, 2> r) {
    r = nonsingular(r);
    const double m = 0.05 * (r[1] - r[0]);
    return {r[0] - m, r[1] + m};
}

std::vector<double> cell_edges(const std::vector<double>& c, double single_width) {
    const std::size_t n = c.size();
    std::vector<double> e;
    if (n == 0) return e;
    e.resize(n + 1);
    if (n == 1) {
        e[0] = c[0] - single_width / 2;
        e[1] = c[0] + single_width / 2;
        return e;
    }
    e[0] = c[0] - (c[1] - c[0]) / 2;
    for (std::size_t i = 1; i < n; ++i) e[i] = (c[i - 1] + c[i]) / 2;
    e[n] = c[n - 1] + (c[n - 1] - c[n - 2]) / 2;
    return e;
}

std::array<double, 3> rgb_or(const std::array<double, 3>& c, const std::array<double, 3>& fallback) {
    return c[0] >= 0 ? c : fallback;
}

int marker_style(const std::string& m) {
    if (m == "o" || m == ".") return vtkPlotPoints::CIRCLE;
    if (m == "s") return vtkPlotPoints::SQUARE;
    if (m == "D" || m == "d") return vtkPlotPoints::DIAMOND;
    if (m == "x") return vtkPlotPoints::CROSS;
    if (m == "+") return vtkPlotPoints::PLUS;
    return vtkPlotPoints::NONE;
}

int line_type(const std::string& ls) {
    if (ls == "-" || ls == "solid") return vtkPen::SOLID_LINE;
    if (ls == "--" || ls == "dashed") return vtkPen::DASH_LINE;
    if (ls == ":" || ls == "dotted") return vtkPen::DOT_LINE;
    if (ls == "-." || ls == "dashdot") return vtkPen::DASH_DOT_LINE;
    return vtkPen::NO_PEN;
}

std::string lower_extension(const std::string& fpath) {
    const std::string name = std::filesystem::path(fpath).filename().string();
    const std::size_t dot = name.rfind('.');
    std::string ext = dot == std::string::npos ? std::string() : name.substr(dot + 1);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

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
    dc.SelectObject(wxNullBitmap);
    wxImage img = bmp.ConvertToImage();
    img.SetMaskColour(255, 255, 255);
    return wxBitmap(img);
}

wxBitmap art(const wxArtID& id) { return wxArtProvider::GetBitmap(id, wxART_TOOLBAR, wxSize(24, 24)); }

void ensure_image_handlers() {
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
    if (!wxImage::FindHandler(wxBITMAP_TYPE_JPEG)) wxImage::AddHandler(new wxJPEGHandler);
    if (!wxImage::FindHandler(wxBITMAP_TYPE_TIFF)) wxImage::AddHandler(new wxTIFFHandler);
}

std::string image_bytes(const wxImage& img, wxBitmapType type) {
    ensure_image_handlers();
    wxMemoryOutputStream out;
    if (!img.SaveFile(out, type)) throw std::runtime_error("The image could not be encoded");
    std::string bytes(out.GetSize(), '\0');
    out.CopyTo(bytes.data(), bytes.size());
    return bytes;
}

void write_bytes(const std::string& fpath, const std::string& bytes) {
    write_file_atomically(fpath, [&](std::ostream& out) { out.write(bytes.data(), static_cast<std::streamsize>(bytes.size())); });
}

cairo_status_t append_to_string(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

// A PDF of the SVG drawing, one SVG unit to one point.
std::string pdf_from_svg(const std::string& svg) {
    GError* error = nullptr;
    RsvgHandle* handle = rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(svg.data()), svg.size(), &error);
    if (!handle) {
        std::string msg = error ? error->message : "unknown error";
        if (error) g_error_free(error);
        throw std::runtime_error("The drawing could not be read for PDF output: " + msg);
    }
    rsvg_handle_set_dpi(handle, 72.0);
    double w = 0, h = 0;
    if (!rsvg_handle_get_intrinsic_size_in_pixels(handle, &w, &h) || w <= 0 || h <= 0) {
        w = 640;
        h = 480;
    }
    std::string pdf;
    cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(append_to_string, &pdf, w, h);
    cairo_t* cr = cairo_create(surface);
    const RsvgRectangle viewport{0, 0, w, h};
    const bool ok = rsvg_handle_render_document(handle, cr, &viewport, &error);
    cairo_destroy(cr);
    cairo_surface_finish(surface);
    const cairo_status_t status = cairo_surface_status(surface);
    cairo_surface_destroy(surface);
    g_object_unref(handle);
    if (!ok || status != CAIRO_STATUS_SUCCESS) {
        std::string msg = error ? error->message : cairo_status_to_string(status);
        if (error) g_error_free(error);
        throw std::runtime_error("The PDF could not be written: " + msg);
    }
    return pdf;
}

std::vector<double> to_vector(std::span<const double> s) { return {s.begin(), s.end()}; }

// Ticks at multiples of 1, 2, 2.5 or 5 times a power of ten inside the axis range, about
// one per four label heights; the range itself is left as it is.
void set_nice_ticks(vtkAxis* axis, double pixel_length, double font_px) {
    const double lo = axis->GetMinimum(), hi = axis->GetMaximum();
    if (!(hi > lo) || !std::isfinite(lo) || !std::isfinite(hi)) return;
    const int nmax = std::clamp(static_cast<int>(pixel_length / (font_px * 4.5)), 2, 9);
    const double raw = (hi - lo) / nmax;
    const double mag = std::pow(10.0, std::floor(std::log10(raw)));
    double step = 10 * mag;
    for (double m : {1.0, 2.0, 2.5, 5.0, 10.0})
        if (m * mag >= raw * (1 - 1e-9)) {
            step = m * mag;
            break;
        }
    vtkNew<vtkDoubleArray> positions;
    vtkNew<vtkStringArray> labels;
    const long first = static_cast<long>(std::ceil(lo / step - 1e-9));
    const long last = static_cast<long>(std::floor(hi / step + 1e-9));
    double biggest = 0;
    for (long k = first; k <= last; ++k) biggest = std::max(biggest, std::abs(k * step));
    const bool scientific = biggest >= 1e5 || (biggest > 0 && biggest < 1e-3);
    const int decimals = std::max(0, static_cast<int>(-std::floor(std::log10(step) + 1e-9)) + (std::fmod(step / mag, 1.0) > 1e-9 ? 1 : 0));
    for (long k = first; k <= last; ++k) {
        double t = k * step;
        if (std::abs(t) < step * 1e-9) t = 0;
        positions->InsertNextValue(t);
        char buf[64];
        if (scientific) std::snprintf(buf, sizeof buf, "%.2e", t);
        else std::snprintf(buf, sizeof buf, "%.*f", decimals, t);
        labels->InsertNextValue(buf);
    }
    axis->SetCustomTickPositions(positions, labels);
}

// The chart puts the left axis title a fixed 10 pixels beyond the widest tick
// label, measured from the axis line; tick length plus label offset exceed that
// at print resolution, so the title would run into the labels. Widening the
// labels on their left by four-per-em spaces moves the title out by as much.
void pad_left_labels(vtkStringArray* labels, double scale, double font_px) {
    const double overlap = 7 * scale - 10 + 0.15 * font_px;
    if (overlap <= 0) return;
    const int n = static_cast<int>(std::ceil(overlap / (0.25 * font_px)));
    std::string pad;
    for (int k = 0; k < n; ++k) pad += "\u2005";
    for (vtkIdType i = 0; i < labels->GetNumberOfValues(); ++i) labels->SetValue(i, pad + labels->GetValue(i));
}

}  // namespace

// --- construction -------------------------------------------------------------------

PlotPanel::PlotPanel(wxWindow* parent) : wxPanel(parent, wxID_ANY) {
    canvas_ = new VtkCanvas(this);
    build_toolbar();
    sizer_ = new wxBoxSizer(wxVERTICAL);
    sizer_->Add(chart_toolbar_, 1, wxALIGN_CENTER_HORIZONTAL | wxTOP);
    sizer_->Add(canvas_, 20, wxEXPAND | wxLEFT | wxRIGHT);
    SetSizer(sizer_);

    view_ = vtkSmartPointer<vtkContextView>::New();
    view_->SetRenderWindow(canvas_->render_window());
    view_->SetInteractor(canvas_->interactor());
    view_->GetRenderer()->SetBackground(1, 1, 1);
    cmap_ = make_rdylbu_r(0, 1);
    // Ticks follow the axis ranges wherever they were changed (also by VTK's own pan and zoom).
    canvas_->on_before_render = [this](int w, int h) { update_ticks(w, h); };
    vtkNew<vtkCallbackCommand> start;
    start->SetClientData(this);
    start->SetCallback([](vtkObject* caller, unsigned long, void* client, void*) {
        const int* size = static_cast<vtkRenderWindow*>(caller)->GetSize();
        static_cast<PlotPanel*>(client)->update_ticks(size[0], size[1]);
    });
    canvas_->render_window()->AddObserver(vtkCommand::StartEvent, start);
    canvas_->on_interaction_end = [this] { push_view(); };
    update_actions();
}

PlotPanel::~PlotPanel() {
    canvas_->render_window()->RemoveObservers(vtkCommand::StartEvent);
    if (view_) view_->GetScene()->ClearItems();
}

void PlotPanel::update_ticks(int width, int height) {
    if (!chart_) return;
    const int* p1 = chart_->GetPoint1();
    const int* p2 = chart_->GetPoint2();
    const double font_px = base_font_points_ * screen_dpi / 72;
    const double w = p2[0] > p1[0] ? p2[0] - p1[0] : width * 0.8;
    const double h = p2[1] > p1[1] ? p2[1] - p1[1] : height * 0.8;
    set_nice_ticks(chart_->GetAxis(vtkAxis::BOTTOM), w, font_px);
    set_nice_ticks(chart_->GetAxis(vtkAxis::LEFT), h, font_px);
    if (auto* contour = ContourChart::SafeDownCast(chart_)) {  // VTK's own choice crowds the bar with labels
        vtkAxis* axis = contour->GetColorBar()->GetBarAxis();
        axis->SetRange(drawing_.clim[0], drawing_.clim[1]);
        set_nice_ticks(axis, h, font_px);
    }
}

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
    chart_toolbar_->Realize();
    chart_toolbar_->SetSize(wxSize(canvas_->GetSize().x, chart_toolbar_->GetSize().y));
    chart_toolbar_->Bind(wxEVT_TOOL, &PlotPanel::on_tool, this);
}

void PlotPanel::on_tool(wxCommandEvent& event) {
    switch (event.GetId()) {
        case tool_home: home(); break;
        case tool_back: back(); break;
        case tool_forward: forward(); break;
        case tool_pan: set_mode(event.IsChecked() ? Mode::pan : Mode::none); break;
        case tool_zoom: set_mode(event.IsChecked() ? Mode::zoom : Mode::none); break;
        case tool_save: {
            wxFileDialog dlg(this, "Save the figure", "", "fig.png",
                             "PNG image (*.png)|*.png|SVG drawing (*.svg)|*.svg|PDF document (*.pdf)|*.pdf",
                             wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
            if (dlg.ShowModal() != wxID_OK) return;
            try {
                savefigure(dlg.GetPath().utf8_string());
            } catch (const std::exception& e) {
                wxMessageBox(wxString::FromUTF8(e.what()), "Error saving the figure", wxOK | wxICON_ERROR, this);
            }
            break;
        }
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
    chart_->SetActionToButton(vtkChart::SELECT, vtkContextMouseEvent::NO_BUTTON);
    chart_->SetActionToButton(vtkChart::ZOOM_AXIS, vtkContextMouseEvent::NO_BUTTON);
    switch (mode_) {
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
    if (!chart_) return {0, 1, 0, 1};
    vtkAxis* x = chart_->GetAxis(vtkAxis::BOTTOM);
    vtkAxis* y = chart_->GetAxis(vtkAxis::LEFT);
    return {x->GetMinimum(), x->GetMaximum(), y->GetMinimum(), y->GetMaximum()};
}

void PlotPanel::apply_view(const View& v) {
    if (!chart_) return;
    vtkAxis* x = chart_->GetAxis(vtkAxis::BOTTOM);
    vtkAxis* y = chart_->GetAxis(vtkAxis::LEFT);
    x->SetBehavior(vtkAxis::FIXED);
    y->SetBehavior(vtkAxis::FIXED);
    x->SetRange(v[0], v[1]);
    y->SetRange(v[2], v[3]);
    refresh_canvas();
}

void PlotPanel::push_view() {
    if (!chart_) return;
    const View v = current_view();
    if (!history_.empty() && history_[history_pos_] == v) return;
    history_.resize(history_.empty() ? 0 : history_pos_ + 1);
    history_.push_back(v);
    history_pos_ = history_.size() - 1;
}

void PlotPanel::home() {
    if (history_.empty()) return;
    push_view();
    apply_view(history_.front());
    history_.push_back(history_.front());
    history_pos_ = history_.size() - 1;
}

void PlotPanel::back() {
    if (history_pos_ == 0 || history_.empty()) return;
    apply_view(history_[--history_pos_]);
}

void PlotPanel::forward() {
    if (history_pos_ + 1 >= history_.size()) return;
    apply_view(history_[++history_pos_]);
}

// --- building charts -----------------------------------------------------------------

PlotPanel::Built PlotPanel::build_chart(const Look& look) const {
    Built b;
    const double px_per_pt = look.scale;
    if (drawing_.kind == Kind::contour) {
        b.chart = vtkSmartPointer<ContourChart>::New();
    } else {
        b.chart = vtkSmartPointer<vtkChartXY>::New();
        b.chart->SetShowLegend(false);
    }
    vtkChartXY* chart = b.chart;
    chart->SetRenderEmpty(true);
    chart->SetAutoAxes(false);
    chart->SetHiddenAxisBorder(static_cast<int>(std::lround(10 * px_per_pt)));
    chart->GetBackgroundBrush()->SetColor(255, 255, 255, 0);
    for (int pos : {vtkAxis::LEFT, vtkAxis::BOTTOM, vtkAxis::RIGHT, vtkAxis::TOP}) {
        vtkAxis* a = chart->GetAxis(pos);
        style_text(a->GetTitleProperties(), look.font_px);
        style_text(a->GetLabelProperties(), look.font_px);
        a->SetTickLabelAlgorithm(vtkAxis::TICK_SIMPLE);
        a->SetGridVisible(false);
        a->GetPen()->SetColor(0, 0, 0);
        a->GetPen()->SetWidth(static_cast<float>(0.8 * px_per_pt));
        a->SetTickLength(static_cast<float>(3.5 * px_per_pt));
        a->SetLabelOffset(static_cast<float>(3.5 * px_per_pt));
        a->SetBehavior(vtkAxis::FIXED);
        a->SetVisible(pos == vtkAxis::LEFT || pos == vtkAxis::BOTTOM);
    }
    chart->GetAxis(vtkAxis::BOTTOM)->SetTitle(drawing_.xlabel ? *drawing_.xlabel : std::string());
    chart->GetAxis(vtkAxis::LEFT)->SetTitle(drawing_.ylabel ? *drawing_.ylabel : std::string());

    static const std::array<std::array<double, 3>, 4> cycle = {
        {{31 / 255.0, 119 / 255.0, 180 / 255.0}, {1.0, 127 / 255.0, 14 / 255.0}, {44 / 255.0, 160 / 255.0, 44 / 255.0}, {214 / 255.0, 39 / 255.0, 40 / 255.0}}};
    for (std::size_t k = 0; k < drawing_.series.size(); ++k) {
        const Series& s = drawing_.series[k];
        auto table = vtkSmartPointer<vtkTable>::New();
        vtkNew<vtkDoubleArray> xa, ya;
        xa->SetName("x");
        ya->SetName("y");
        table->AddColumn(xa);
        table->AddColumn(ya);
        const std::size_t n = std::min(s.x.size(), s.y.size());
        table->SetNumberOfRows(static_cast<vtkIdType>(n));
        std::copy_n(s.x.data(), n, xa->GetPointer(0));
        std::copy_n(s.y.data(), n, ya->GetPointer(0));

        SeriesStyle st = s.style;
        std::array<double, 3> colour = rgb_or(st.color, cycle[k % cycle.size()]);
        double width = 1.5;
        if (drawing_.kind == Kind::profile) {
            colour = {1, 0, 0};
            width = 2;
        }
        const std::array<double, 3> marker_colour = rgb_or(st.markerfacecolor, rgb_or(st.markeredgecolor, colour));
        const int marker = marker_style(st.marker);
        const bool separate_markers = marker != vtkPlotPoints::NONE && marker_colour != colour;

        auto* line = vtkPlotLine::SafeDownCast(chart->AddPlot(vtkChart::LINE));
        line->SetInputData(table, 0, 1);
        line->SetColor(colour[0], colour[1], colour[2]);
        line->GetPen()->SetOpacityF(st.alpha);
        line->SetWidth(static_cast<float>(width * px_per_pt));
        line->GetPen()->SetLineType(line_type(st.linestyle));
        line->SetMarkerStyle(separate_markers ? vtkPlotPoints::NONE : marker);
        line->SetMarkerSize(static_cast<float>(st.markersize * px_per_pt));
        line->SetLabel(st.label);
        line->SetTooltipLabelFormat("");
        if (separate_markers) {
            auto* points = vtkPlotPoints::SafeDownCast(chart->AddPlot(vtkChart::POINTS));
            points->SetInputData(table, 0, 1);
            points->SetColor(marker_colour[0], marker_colour[1], marker_colour[2]);
            points->GetPen()->SetOpacityF(st.alpha);
            points->SetMarkerStyle(marker);
            points->SetMarkerSize(static_cast<float>(st.markersize * px_per_pt));
            points->SetTooltipLabelFormat("");
        }
        b.lines.emplace_back(line);
        b.tables.push_back(table);
    }

    if (drawing_.kind == Kind::contour) {
        auto* contour = static_cast<ContourChart*>(chart);
        b.lut = make_rdylbu_r(drawing_.clim[0], drawing_.clim[1]);
        b.mesh = vtkSmartPointer<MeshPlot>::New();
        b.mesh->SetEdges(drawing_.xedges, drawing_.yedges);
        b.mesh->SetLookupTable(b.lut);
        b.mesh->SetValues(drawing_.values);
        b.mesh->SetTooltipLabelFormat("");
        chart->AddPlot(b.mesh);
        ColorBar* bar = contour->GetColorBar();
        bar->SetTransferFunction(b.lut);
        bar->bar_width = static_cast<float>(15 * px_per_pt);
        bar->gap = static_cast<float>(12 * px_per_pt);
        style_text(bar->GetLabelProperties(), look.font_px);
        vtkAxis* baxis = bar->GetBarAxis();
        style_text(baxis->GetLabelProperties(), look.font_px);
        style_text(baxis->GetTitleProperties(), look.font_px);
        baxis->SetTickLabelAlgorithm(vtkAxis::TICK_SIMPLE);
        baxis->GetPen()->SetWidth(static_cast<float>(0.8 * px_per_pt));
        baxis->SetTickLength(static_cast<float>(3.5 * px_per_pt));
        baxis->SetLabelOffset(static_cast<float>(3.5 * px_per_pt));
    }
    return b;
}

void PlotPanel::install(Built built, View view) {
    view_->GetScene()->ClearItems();
    chart_ = built.chart;
    lines_ = std::move(built.lines);
    tables_ = std::move(built.tables);
    colormesh_ = built.mesh;
    if (built.lut) cmap_ = built.lut;
    view_->GetScene()->AddItem(chart_);
    ++charts_built_;
    update_actions();
    history_.clear();
    history_pos_ = 0;
    apply_view(view);
    push_view();
}

void PlotPanel::refresh_canvas() {
    if (chart_) chart_->Update();
    canvas_->mark_dirty();
}

vtkColorLegend* PlotPanel::cbar() {
    auto* c = ContourChart::SafeDownCast(chart_);
    return c ? c->GetColorBar() : nullptr;
}

// --- profiles --------------------------------------------------------------------------

void PlotPanel::redraw_plot(std::span<const double> ax, std::span<const double> data, Label xlabel, Label ylabel) {
    Drawing d;
    d.kind = Kind::profile;
    Series s;
    s.x = to_vector(ax);
    s.y = to_vector(data);
    s.style.marker = "o";
    s.style.markersize = 6;
    s.style.linestyle = "-";
    s.is_default = false;
    d.series.push_back(std::move(s));
    d.xlabel = std::move(xlabel);
    d.ylabel = std::move(ylabel);
    drawing_ = std::move(d);
    const auto xr = nonsingular(finite_range(ax));
    const auto yr = auto_value_range(finite_range(data));
    install(build_chart({screen_dpi / 72, base_font_points_ * screen_dpi / 72}), {xr[0], xr[1], yr[0], yr[1]});
}

void PlotPanel::redraw_plot_many(const std::vector<std::vector<double>>& axs, const std::vector<std::vector<double>>& datas,
                                 const std::vector<SeriesStyle>& styles, Label xlabel, Label ylabel) {
    Drawing d;
    d.kind = Kind::many;
    double xlo = std::numeric_limits<double>::infinity(), xhi = -xlo, ylo = xlo, yhi = -xlo;
    for (std::size_t k = 0; k < std::min(axs.size(), datas.size()); ++k) {
        Series s;
        s.x = axs[k];
        s.y = datas[k];
        if (k < styles.size()) {
            s.style = styles[k];
            s.is_default = false;
        }
        if (k < 3) {
            const auto r = finite_range(s.x);
            xlo = std::min(xlo, r[0]);
            xhi = std::max(xhi, r[1]);
        }
        const auto r = finite_range(s.y);
        ylo = std::min(ylo, r[0]);
        yhi = std::max(yhi, r[1]);
        d.series.push_back(std::move(s));
    }
    d.xlabel = std::move(xlabel);
    d.ylabel = std::move(ylabel);
    drawing_ = std::move(d);
    const auto xr = nonsingular({xlo, xhi});
    const auto yr = auto_value_range({ylo, yhi});
    install(build_chart({screen_dpi / 72, base_font_points_ * screen_dpi / 72}), {xr[0], xr[1], yr[0], yr[1]});
}

void PlotPanel::fill_table(std::size_t k) {
    const Series& s = drawing_.series[k];
    vtkTable* table = tables_[k];
    const std::size_t n = std::min(s.x.size(), s.y.size());
    table->SetNumberOfRows(static_cast<vtkIdType>(n));
    auto* xa = vtkDoubleArray::SafeDownCast(table->GetColumn(0));
    auto* ya = vtkDoubleArray::SafeDownCast(table->GetColumn(1));
    std::copy_n(s.x.data(), n, xa->GetPointer(0));
    std::copy_n(s.y.data(), n, ya->GetPointer(0));
    xa->Modified();
    ya->Modified();
    table->Modified();
}

void PlotPanel::update_plot(std::span<const double> ax, std::span<const double> data) {
    if ((drawing_.kind != Kind::profile && drawing_.kind != Kind::many) || drawing_.series.empty())
        throw std::logic_error("update_plot: no profile is drawn");
    drawing_.series[0].x = to_vector(ax);
    drawing_.series[0].y = to_vector(data);
    fill_table(0);
    refresh_canvas();
}

void PlotPanel::update_plot_many(const std::vector<std::vector<double>>& axs, const std::vector<std::vector<double>>& datas) {
    if (drawing_.kind != Kind::profile && drawing_.kind != Kind::many) throw std::logic_error("update_plot_many: no profile is drawn");
    for (std::size_t k = 0; k < std::min({axs.size(), datas.size(), drawing_.series.size()}); ++k) {
        drawing_.series[k].x = axs[k];
        drawing_.series[k].y = datas[k];
        fill_table(k);
    }
    refresh_canvas();
}

void PlotPanel::set_plot_limits(std::array<double, 2> lims) {
    if (!chart_) return;
    View v = current_view();
    v[2] = lims[0];
    v[3] = lims[1];
    apply_view(v);
    history_.clear();
    history_pos_ = 0;
    push_view();
}

std::array<double, 2> PlotPanel::plot_limits() const {
    const View v = current_view();
    return {v[2], v[3]};
}

// --- contours ---------------------------------------------------------------------------

void PlotPanel::redraw_contour(const Array& ax1, const Array& ax2, const Array& data, Label xlabel, Label ylabel) {
    if (ax1.dimension() != 2 || ax2.dimension() != 2 || data.dimension() != 2 || ax1.shape() != ax2.shape() ||
        ax1.shape() != data.shape())
        throw std::invalid_argument("redraw_contour: coordinates and values must be 2-D arrays of one shape");
    const std::size_t P = data.shape()[0], Q = data.shape()[1];
    std::vector<double> xc(P), yc(Q);
    for (std::size_t i = 0; i < P; ++i) xc[i] = ax1(i, 0);
    for (std::size_t j = 0; j < Q; ++j) yc[j] = ax2(0, j);
    // A plane one cell thick takes its width from the other axis' spacing.
    const double xw = Q > 1 ? std::abs(yc[1] - yc[0]) : 1.0;
    const double yw = P > 1 ? std::abs(xc[1] - xc[0]) : xw;
    Drawing d;
    d.kind = Kind::contour;
    d.xedges = cell_edges(xc, P > 1 ? 0 : xw);
    d.yedges = cell_edges(yc, Q > 1 ? 0 : yw);
    d.values.resize(P * Q);
    for (std::size_t i = 0; i < P; ++i)
        for (std::size_t j = 0; j < Q; ++j) d.values[i * Q + j] = data(i, j);
    const auto r = finite_range(d.values);
    d.clim = nonsingular(r);  // a uniform plane still gets a colour bar
    d.xlabel = std::move(xlabel);
    d.ylabel = std::move(ylabel);
    drawing_ = std::move(d);
    const View v{std::min(drawing_.xedges.front(), drawing_.xedges.back()), std::max(drawing_.xedges.front(), drawing_.xedges.back()),
                 std::min(drawing_.yedges.front(), drawing_.yedges.back()), std::max(drawing_.yedges.front(), drawing_.yedges.back())};
    install(build_chart({screen_dpi / 72, base_font_points_ * screen_dpi / 72}), v);
}

void PlotPanel::update_contour(const Array& data) {
    if (drawing_.kind != Kind::contour || !colormesh_) throw std::logic_error("update_contour: no contour is drawn");
    const std::size_t P = drawing_.xedges.size() - 1, Q = drawing_.yedges.size() - 1;
    if (data.dimension() != 2 || data.shape()[0] != P || data.shape()[1] != Q)
        throw std::invalid_argument("update_contour: the values do not match the drawn mesh");
    for (std::size_t i = 0; i < P; ++i)
        for (std::size_t j = 0; j < Q; ++j) drawing_.values[i * Q + j] = data(i, j);
    colormesh_->SetValues(drawing_.values);
    refresh_canvas();
}

void PlotPanel::set_contour_limits(std::array<double, 2> lims) {
    if (drawing_.kind != Kind::contour || !colormesh_) return;
    drawing_.clim = nonsingular(lims);
    cmap_->SetRange(drawing_.clim[0], drawing_.clim[1]);
    cmap_->Build();
    colormesh_->Recolour();
    if (auto* bar = cbar()) {
        bar->SetTransferFunction(cmap_);
        bar->Update();
    }
    refresh_canvas();
}

std::array<double, 2> PlotPanel::contour_limits() const {
    if (drawing_.kind != Kind::contour) return {0, 1};
    return drawing_.clim;
}

// --- pixels ----------------------------------------------------------------------------

wxImage PlotPanel::snapshot() {
    if (!canvas_->render_now()) return wxImage();
    return canvas_->picture().ConvertToImage();
}

std::vector<unsigned char> PlotPanel::render_offscreen(int width, int height, const Look& look, bool vector_svg,
                                                       const std::string& svg_prefix) const {
    Built b = build_chart(look);
    const View v = current_view();
    vtkAxis* x = b.chart->GetAxis(vtkAxis::BOTTOM);
    vtkAxis* y = b.chart->GetAxis(vtkAxis::LEFT);
    x->SetRange(v[0], v[1]);
    y->SetRange(v[2], v[3]);
    // The same ticks as on screen, the colour bar's included.
    const auto copy_ticks = [&](vtkAxis* on_screen, vtkAxis* exported, bool left) {
        if (!on_screen->GetTickPositions() || on_screen->GetTickPositions()->GetNumberOfTuples() == 0) return;
        vtkNew<vtkDoubleArray> ticks;
        vtkNew<vtkStringArray> labels;
        ticks->DeepCopy(on_screen->GetTickPositions());
        if (on_screen->GetTickLabels()) labels->DeepCopy(on_screen->GetTickLabels());
        if (left) pad_left_labels(labels, look.scale, look.font_px);
        exported->SetCustomTickPositions(ticks, labels->GetNumberOfValues() ? labels.Get() : nullptr);
    };
    copy_ticks(chart_->GetAxis(vtkAxis::BOTTOM), x, false);
    copy_ticks(chart_->GetAxis(vtkAxis::LEFT), y, true);
    auto* export_contour = ContourChart::SafeDownCast(b.chart);
    if (auto* screen_contour = ContourChart::SafeDownCast(chart_); screen_contour && export_contour) {
        vtkAxis* bar_axis = export_contour->GetColorBar()->GetBarAxis();
        bar_axis->SetRange(drawing_.clim[0], drawing_.clim[1]);
        copy_ticks(screen_contour->GetColorBar()->GetBarAxis(), bar_axis, false);
    }
    vtkNew<vtkRenderWindow> rw;
    rw->SetOffScreenRendering(1);
    rw->SetAlphaBitPlanes(1);
    rw->SetMultiSamples(0);
    rw->SetSize(width, height);
    vtkNew<vtkContextView> view;
    view->SetRenderWindow(rw);
    view->GetRenderer()->SetBackground(1, 1, 1);
    view->GetRenderer()->SetBackgroundAlpha(0);
    view->GetScene()->AddItem(b.chart);
    rw->Render();
    std::vector<unsigned char> rgba;
    if (vector_svg) {
        vtkNew<vtkOpenGLGL2PSExporter> exporter;
        exporter->SetRenderWindow(rw);
        exporter->SetFileFormatToSVG();
        exporter->SetFilePrefix(svg_prefix.c_str());
        exporter->CompressOff();
        exporter->DrawBackgroundOff();
        exporter->SetTextAsPath(false);
        exporter->SilentOn();
        exporter->Write();
    } else {
        int w = 0, h = 0;
        rgba = read_pixels(rw, 4, w, h);
    }
    view->GetScene()->ClearItems();
    rw->Finalize();
    return rgba;
}

wxImage PlotPanel::export_raster(double dpi) const {
    wxSize px = canvas_->GetClientSize() * canvas_->GetContentScaleFactor();
    if (px.x < 50 || px.y < 50) px = wxSize(640, 480);
    const int W = static_cast<int>(std::lround(px.x * dpi / screen_dpi));
    const int H = static_cast<int>(std::lround(px.y * dpi / screen_dpi));
    const Look look{dpi / 72, export_font_points * dpi / 72};
    const std::vector<unsigned char> rgba = render_offscreen(W, H, look, false, {});
    // Crop to what was drawn, then add 0.1 inch of transparent margin.
    int x0 = W, y0 = H, x1 = -1, y1 = -1;
    for (int r = 0; r < H; ++r)
        for (int c = 0; c < W; ++c)
            if (rgba[(static_cast<std::size_t>(r) * W + c) * 4 + 3] != 0) {
                x0 = std::min(x0, c);
                x1 = std::max(x1, c);
                y0 = std::min(y0, r);
                y1 = std::max(y1, r);
            }
    if (x1 < 0) {
        x0 = y0 = 0;
        x1 = W - 1;
        y1 = H - 1;
    }
    const int pad = static_cast<int>(std::lround(0.1 * dpi));
    const int w = x1 - x0 + 1 + 2 * pad, h = y1 - y0 + 1 + 2 * pad;
    wxImage out(w, h, true);
    out.InitAlpha();
    std::fill_n(out.GetAlpha(), static_cast<std::size_t>(w) * h, 0);
    unsigned char* rgb = out.GetData();
    unsigned char* alpha = out.GetAlpha();
    for (int r = y0; r <= y1; ++r)
        for (int c = x0; c <= x1; ++c) {
            const unsigned char* s = &rgba[(static_cast<std::size_t>(r) * W + c) * 4];
            const std::size_t d = static_cast<std::size_t>(r - y0 + pad) * w + (c - x0 + pad);
            std::copy_n(s, 3, rgb + d * 3);
            alpha[d] = s[3];
        }
    out.SetOption(wxIMAGE_OPTION_RESOLUTIONUNIT, wxIMAGE_RESOLUTION_INCHES);
    out.SetOption(wxIMAGE_OPTION_RESOLUTIONX, static_cast<int>(dpi));
    out.SetOption(wxIMAGE_OPTION_RESOLUTIONY, static_cast<int>(dpi));
    return out;
}

std::string PlotPanel::export_svg() const {
    if (drawing_.kind == Kind::contour) {
        // Cell meshes do not survive the vector route: an SVG holding the raster picture.
        const wxImage img = export_raster(export_dpi);
        const std::string png = image_bytes(img, wxBITMAP_TYPE_PNG);
        const double wpt = img.GetWidth() * 72.0 / export_dpi, hpt = img.GetHeight() * 72.0 / export_dpi;
        std::ostringstream svg;
        svg << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            << "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"" << wpt
            << "pt\" height=\"" << hpt << "pt\" viewBox=\"0 0 " << wpt << ' ' << hpt << "\">\n"
            << "<image x=\"0\" y=\"0\" width=\"" << wpt << "\" height=\"" << hpt << "\" xlink:href=\"data:image/png;base64,"
            << wxBase64Encode(png.data(), png.size()).utf8_string() << "\"/>\n</svg>\n";
        return svg.str();
    }
    wxSize px = canvas_->GetClientSize() * canvas_->GetContentScaleFactor();
    if (px.x < 50 || px.y < 50) px = wxSize(640, 480);
    // One SVG unit per point: the figure's size in inches times 72.
    const int W = static_cast<int>(std::lround(px.x * 72 / screen_dpi));
    const int H = static_cast<int>(std::lround(px.y * 72 / screen_dpi));
    char tmpl[] = "/tmp/qvfigXXXXXX";
    const int fd = mkstemp(tmpl);
    if (fd < 0) throw std::runtime_error("No temporary file for the SVG drawing");
    close(fd);
    const std::string prefix = tmpl;
    render_offscreen(W, H, {1.0, export_font_points}, true, prefix);
    std::ifstream in(prefix + ".svg", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    std::filesystem::remove(prefix);
    std::filesystem::remove(prefix + ".svg");
    if (text.str().empty()) throw std::runtime_error("The SVG drawing could not be made");
    return text.str();
}

// --- exports ------------------------------------------------------------------------------

void check_figure_format(const std::string& fpath) {
    static const std::vector<std::string> formats{"", "bmp", "jpeg", "jpg", "pdf", "png", "svg", "tif", "tiff"};
    const std::string ext = lower_extension(fpath);
    if (std::find(formats.begin(), formats.end(), ext) == formats.end())
        throw std::invalid_argument("Format '" + ext + "' is not supported (supported formats: bmp, jpeg, jpg, pdf, png, svg, tif, tiff)");
}

void PlotPanel::savefigure(const std::string& fpath) {
    if (!chart_) throw std::logic_error("savefigure: nothing is drawn");
    // The on-screen chart must have laid out its ticks once, so the picture repeats them.
    canvas_->render_now();
    const std::string ext = lower_extension(fpath);
    if (ext == "svg") {
        write_bytes(fpath, export_svg());
    } else if (ext == "pdf") {
        write_bytes(fpath, pdf_from_svg(export_svg()));
    } else if (ext == "png" || ext.empty()) {
        write_bytes(fpath, image_bytes(export_raster(export_dpi), wxBITMAP_TYPE_PNG));
    } else if (ext == "jpg" || ext == "jpeg" || ext == "tif" || ext == "tiff" || ext == "bmp") {
        wxImage img = export_raster(export_dpi);
        // No transparency in these formats: the picture on white.
        unsigned char* rgb = img.GetData();
        const unsigned char* a = img.GetAlpha();
        for (std::size_t k = 0; k < static_cast<std::size_t>(img.GetWidth()) * img.GetHeight(); ++k)
            for (int c = 0; c < 3; ++c) rgb[3 * k + c] = static_cast<unsigned char>((rgb[3 * k + c] * a[k] + 255 * (255 - a[k])) / 255);
        img.ClearAlpha();
        const wxBitmapType type = (ext == "bmp") ? wxBITMAP_TYPE_BMP : (ext == "tif" || ext == "tiff") ? wxBITMAP_TYPE_TIFF : wxBITMAP_TYPE_JPEG;
        if (type == wxBITMAP_TYPE_BMP && !wxImage::FindHandler(wxBITMAP_TYPE_BMP)) wxImage::AddHandler(new wxBMPHandler);
        write_bytes(fpath, image_bytes(img, type));
    } else {
        check_figure_format(fpath);
    }
    canvas_->mark_dirty();
}

void PlotPanel::writedatacsv(const std::string& fpath) {
    if ((drawing_.kind != Kind::profile && drawing_.kind != Kind::many) || drawing_.series.empty())
        throw std::logic_error("writedatacsv: no line is drawn");
    const Series& s = drawing_.series[0];
    kestory::write_csv_table(fpath, s.x, s.y);
}

void PlotPanel::writescript(const std::string& fpath) {
    kestory::script_type_for_path(fpath);  // refuses other extensions before anything else
    if (!view_source_) throw std::logic_error("writescript: the plot panel has no view source");
    kestory::write_script_for_view(fpath, view_source_(), kestory_package_parent());
}

// --- the package directory --------------------------------------------------------------------

std::string kestory_package_parent() {
    namespace fs = std::filesystem;
    std::vector<fs::path> candidates;
    if (const char* env = std::getenv("KESTORY_PPDIR"); env && *env) candidates.emplace_back(env);
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        const fs::path dir = exe.parent_path();
        for (const fs::path& rel : {fs::path("python"), fs::path("../python"), fs::path("../../python"), fs::path("../lib/quorvex/python")})
            candidates.push_back(dir / rel);
    }
#ifdef QV_KESTORY_PYTHON_DIR
    candidates.emplace_back(QV_KESTORY_PYTHON_DIR);
#endif
    for (const fs::path& c : candidates) {
        if (fs::exists(c / "kestory" / "__init__.py", ec)) return fs::canonical(c, ec).string();
    }
    throw std::runtime_error("The kestory Python package was not found; set KESTORY_PPDIR to the directory that holds it");
}

}  // namespace kestory::visualiser
