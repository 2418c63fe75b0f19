// The plot panel's chart: built from the drawing (lines or a contour mesh with
// its colour bar), updated in place, with ticks that follow the axis ranges.
// The toolbar and view history are in plot_history.cpp, the exports in plot_export.cpp.
#include "kestory/visualiser/vtkcanvas.hpp"

#include "kestory/visualiser/plot.hpp"

#include <vtkAxis.h>
#include <vtkBrush.h>
#include <vtkCallbackCommand.h>
#include <vtkChartLegend.h>
#include <vtkCommand.h>
#include <vtkContext2D.h>
#include <vtkContextItem.h>
#include <vtkContextScene.h>
#include <vtkDoubleArray.h>
#include <vtkCharArray.h>
#include <vtkObjectFactory.h>
#include <vtkPen.h>
#include <vtkPlotArea.h>
#include <vtkPlotLine.h>
#include <vtkPlotPoints.h>
#include <vtkRenderWindow.h>
#include <vtkRenderer.h>
#include <vtkStringArray.h>
#include <vtkTextProperty.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "kestory/visualiser/meshplot.hpp"
#include "kestory/visualiser/plot_shared.hpp"

namespace kestory::visualiser {
namespace {

// The file style_text hands to VTK as the font for every chart text, since it sets the family to
// VTK_FONT_FILE.
constexpr const char* font_file = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
// The error band: the line's colour, light enough that the line reads over it.
constexpr double band_opacity = 0.25;

void style_text(vtkTextProperty* p, double font_px) {
    p->SetFontFamily(VTK_FONT_FILE);
    p->SetFontFile(font_file);
    p->SetFontSize(std::max(1, static_cast<int>(std::lround(font_px))));
    p->SetColor(0, 0, 0);
    p->SetBold(false);
    p->SetItalic(false);
}

// Skips NaN and infinities. With no finite value at all (or an empty span) it returns the inverted
// pair {+inf, -inf}, which nonsingular turns into {0, 1}. Example: {1, NaN, 3} gives {1, 3}.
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
    // This also catches the {+inf, -inf} that finite_range gives when there is no finite value.
    if (!std::isfinite(r[0]) || !std::isfinite(r[1])) return {0, 1};
    // A relative tolerance: a span under 1e-12 of the larger magnitude counts as a single value.
    // Example: {2, 2} becomes {1.9, 2.1}; {0, 0} becomes {-0.05, 0.05}.
    if (r[1] - r[0] <= 1e-12 * std::max(std::abs(r[0]), std::abs(r[1]))) {
        const double v = r[0];
        return v == 0 ? std::array<double, 2>{-0.05, 0.05} : std::array<double, 2>{v - 0.05 * std::abs(v), v + 0.05 * std::abs(v)};
    }
    return r;
}

// The automatic value range: the data range with a 5 % margin on each side.
std::array<double, 2> auto_value_range(std::array<double, 2> r) {
    r = nonsingular(r);
    // Example: data {0, 10} gives a margin of 0.5 and the range {-0.5, 10.5}; a single value 2
    // becomes {1.9, 2.1} and then {1.89, 2.11}.
    const double m = 0.05 * (r[1] - r[0]);
    return {r[0] - m, r[1] + m};
}

// Turns n cell centres into n + 1 cell edges: inner edges halfway between neighbours, outer edges
// half the neighbouring spacing beyond the end centres. Example: {0, 1, 3} gives {-0.5, 0.5, 2,
// 4}. A single centre 5 with single_width 2 gives {4, 6}; no centres give no edges. Descending
// centres give descending edges.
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
    // A negative red component marks a colour that was not set, so the fallback is used.
    return c[0] >= 0 ? c : fallback;
}

// Letters not listed, the empty string included, give NONE, so the series draws no markers. "." is
// drawn as a circle too.
int marker_style(const std::string& m) {
    if (m == "o" || m == ".") return vtkPlotPoints::CIRCLE;
    if (m == "s") return vtkPlotPoints::SQUARE;
    if (m == "D" || m == "d") return vtkPlotPoints::DIAMOND;
    if (m == "x") return vtkPlotPoints::CROSS;
    if (m == "+") return vtkPlotPoints::PLUS;
    return vtkPlotPoints::NONE;
}

// An unknown or empty style gives NO_PEN: the line is not drawn and only its markers (if any)
// show.
int line_type(const std::string& ls) {
    if (ls == "-" || ls == "solid") return vtkPen::SOLID_LINE;
    if (ls == "--" || ls == "dashed") return vtkPen::DASH_LINE;
    if (ls == ":" || ls == "dotted") return vtkPen::DOT_LINE;
    if (ls == "-." || ls == "dashdot") return vtkPen::DASH_DOT_LINE;
    return vtkPen::NO_PEN;
}


// The chart shifts an axis whose range is narrow beside its offset (data near 1 over a range
// of 0.01) and hands the shift to the plots only after they have cached their points, so one
// render drew the line with the previous range's shift, outside the picture. Handing it over
// first lets the plots cache their points with the shift the frame is painted with.
class LineChart : public vtkChartXY {
public:
    static LineChart* New();
    vtkTypeMacro(LineChart, vtkChartXY);
    bool Paint(vtkContext2D* painter) override {
        // The transforms are recomputed before the base class paints, so the axis shift is in
        // place when the plots cache their points; a hidden chart skips the work.
        if (GetVisible()) RecalculatePlotTransforms();
        return vtkChartXY::Paint(painter);
    }

protected:
    LineChart() = default;
    ~LineChart() override = default;
};
// Supplies New(); with the protected constructor, instances come only from New or vtkSmartPointer.
vtkStandardNewMacro(LineChart);

// Says in the plot area when fixed limits hide every value, so an empty plot is not
// taken for missing data. Painted after the chart, over it.
class LimitsNotice : public vtkContextItem {
public:
    static LimitsNotice* New();
    vtkTypeMacro(LimitsNotice, vtkContextItem);
    vtkChartXY* chart = nullptr;  // the chart beside it in the scene
    // Decides whether the notice shows; build_chart sets it to PlotPanel::values_hidden, so it
    // reads the panel's drawing and the chart's axis ranges at each paint.
    std::function<bool(vtkChartXY*)> all_hidden;
    vtkNew<vtkTextProperty> text;
    bool Paint(vtkContext2D* painter) override {
        // Without a chart or a predicate nothing is painted; returning true keeps the scene
        // painting the other items.
        if (!chart || !all_hidden || !all_hidden(chart)) return true;
        const int* p1 = chart->GetPoint1();
        const int* p2 = chart->GetPoint2();
        // The message is centred in the chart's plot area, between its two corner points.
        const float x = 0.5f * static_cast<float>(p1[0] + p2[0]), y = 0.5f * static_cast<float>(p1[1] + p2[1]);
        const vtkStdString message = "values outside the limits: tick Autoscale";
        painter->ApplyTextProp(text);
        float bounds[4];
        // bounds[2] and bounds[3] are the message's width and height in the applied text style;
        // they size the white box behind it.
        painter->ComputeStringBounds(message, bounds);
        // On white, so it reads over a mesh coloured at the end of its map.
        const float pad = 0.4f * static_cast<float>(text->GetFontSize());
        vtkNew<vtkPen> pen;
        pen->SetLineType(vtkPen::NO_PEN);
        vtkNew<vtkBrush> white;
        white->SetColor(255, 255, 255, 255);
        painter->ApplyPen(pen);
        painter->ApplyBrush(white);
        // The box is centred on x, y like the text, which build_chart justifies centred both ways.
        // Example: a 13 px font gives a pad of 5.2 px on every side.
        painter->DrawRect(x - bounds[2] / 2 - pad, y - bounds[3] / 2 - pad, bounds[2] + 2 * pad, bounds[3] + 2 * pad);
        painter->DrawString(x, y, message);
        return true;
    }

protected:
    LimitsNotice() = default;
    ~LimitsNotice() override = default;
};
vtkStandardNewMacro(LimitsNotice);

bool any_inside(std::span<const double> values, double lo, double hi) {
    // Both ends are inclusive; NaN is never inside since its comparisons fail. An empty span gives
    // false.
    return std::any_of(values.begin(), values.end(), [&](double v) { return v >= lo && v <= hi; });
}

bool any_finite(std::span<const double> values) {
    return std::any_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
}

std::vector<double> to_vector(std::span<const double> s) { return {s.begin(), s.end()}; }

// The value range of a line, its band (values ± errors) included.
std::array<double, 2> range_with_band(std::span<const double> values, std::span<const double> errors) {
    // Starts from the finite range of the values, then widens it by each value ± its error. Pairs
    // past the shorter span are ignored and non-finite ends skipped. Example: values {1, 2},
    // errors {0.5, NaN} give {0.5, 2}.
    auto r = finite_range(values);
    for (std::size_t i = 0; i < std::min(values.size(), errors.size()); ++i)
        for (double v : {values[i] - errors[i], values[i] + errors[i]})
            if (std::isfinite(v)) {
                r[0] = std::min(r[0], v);
                r[1] = std::max(r[1], v);
            }
    return r;
}

vtkDataArray* column_named(vtkTable* table, const char* name) {
    // Null when the table has no column of that name or it is not a numeric array.
    return vtkDataArray::SafeDownCast(table->GetColumnByName(name));
}

// The step of ticks at multiples of 1, 2, 2.5 or 5 times a power of ten, about nmax over the range.
double nice_step(double lo, double hi, int nmax) {
    // Needs hi > lo and nmax > 0, or the logarithm fails. Example: 0 ... 7 with nmax 5 gives raw
    // 1.4 and magnitude 1; 1 is too small, so the step is 2. A raw step of 7 passes 5 and gives
    // 10. The 1e-9 keeps a raw step equal to a candidate from being pushed up by rounding.
    const double raw = (hi - lo) / nmax;
    const double mag = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 2.5, 5.0})
        if (m * mag >= raw * (1 - 1e-9)) return m * mag;
    return 10 * mag;
}

// The 1e-9 keeps exact powers such as 1000 at exponent 3 when log10 comes out a hair below.
// Examples: 0.25 gives -1, 1000 gives 3. Needs v > 0.
int decimal_exponent(double v) { return static_cast<int>(std::floor(std::log10(v) + 1e-9)); }

// Labels with as many digits as the step needs, so neighbouring ticks never read alike
// (at a deep zoom 2.2700e-04 and 2.2701e-04, not twice 2.27e-04).
struct TickFormat {
    bool scientific = false;
    int digits = 0;  // decimals, or mantissa decimals when scientific
    std::string text(double t) const {
        char buf[64];
        std::snprintf(buf, sizeof buf, scientific ? "%.*e" : "%.*f", digits, t);
        return buf;
    }
};

TickFormat tick_format(double biggest, double step) {
    // Example: a step of 0.25 has exponent -1 and mantissa 2.5, so half_digit is 1; fixed format
    // then takes 1 + 1 = 2 decimals and prints 0.25.
    const double mantissa = step / std::pow(10.0, decimal_exponent(step));
    const int half_digit = std::abs(mantissa - std::round(mantissa)) > 1e-6 ? 1 : 0;  // a step of 2.5
    TickFormat f;
    // Scientific for labels of 1e5 and above or below 1e-3; all-zero ticks (biggest 0) stay fixed.
    // Example: biggest 2.2701e-4 (exponent -4) with step 1e-8 (exponent -8) gives 4 mantissa
    // decimals, 2.2701e-04.
    f.scientific = biggest >= 1e5 || (biggest > 0 && biggest < 1e-3);
    if (f.scientific) f.digits = std::clamp(decimal_exponent(biggest) - decimal_exponent(step) + half_digit, 2, 16);
    else f.digits = std::clamp(-decimal_exponent(step) + half_digit, 0, 17);
    return f;
}

// Ticks inside the axis range, about one per four label heights; the range itself is left as
// it is. A range narrower than doubles resolve keeps its two ends as ticks.
void set_nice_ticks(vtkAxis* axis, double pixel_length, double font_px) {
    const double lo = axis->GetMinimum(), hi = axis->GetMaximum();
    // An empty, inverted or non-finite range leaves the axis's ticks as they were.
    if (!(hi > lo) || !std::isfinite(lo) || !std::isfinite(hi)) return;
    // About one tick per 4.5 label heights, at least 2 and at most 9. Example: 400 px with a 13 px
    // font gives 6.
    const int nmax = std::clamp(static_cast<int>(pixel_length / (font_px * 4.5)), 2, 9);
    double step = nice_step(lo, hi, nmax);
    const double biggest_end = std::max(std::abs(lo), std::abs(hi));
    std::vector<double> ticks;
    // When the step is below 1e-15 of the largest end, multiples of it can no longer be told apart
    // in a double, so only the two ends are ticked.
    if (biggest_end / step > 1e15) {
        ticks = {lo, hi};
        step = hi - lo;
    } else {
        // The first and last multiples of the step inside [lo, hi]; the tolerance keeps an end
        // that lies on a multiple up to rounding. Example: -0.5 ... 10.5 with step 2 gives k = 0
        // ... 5, ticks 0, 2, ..., 10.
        const long first = static_cast<long>(std::ceil(lo / step - 1e-9));
        const long last = static_cast<long>(std::floor(hi / step + 1e-9));
        // A tick within rounding of zero is set to exactly 0, so it prints as zero and not as a
        // tiny or negative number.
        for (long k = first; k <= last; ++k) ticks.push_back(std::abs(k * step) < step * 1e-9 ? 0.0 : k * step);
    }
    double biggest = 0;
    // The format follows the largest tick actually labelled, not the range ends.
    for (double t : ticks) biggest = std::max(biggest, std::abs(t));
    const TickFormat format = tick_format(biggest, step);
    vtkNew<vtkDoubleArray> positions;
    vtkNew<vtkStringArray> labels;
    for (double t : ticks) {
        const std::string text = format.text(t);
        // A tick whose label equals the previous one is dropped, so no two neighbouring labels
        // read alike.
        if (labels->GetNumberOfValues() > 0 && labels->GetValue(labels->GetNumberOfValues() - 1) == text) continue;
        positions->InsertNextValue(t);
        labels->InsertNextValue(text);
    }
    // The custom positions replace VTK's own tick choice; the axis range itself stays as it is.
    axis->SetCustomTickPositions(positions, labels);
}


}  // namespace

// --- construction -------------------------------------------------------------------

PlotPanel::PlotPanel(wxWindow* parent) : wxPanel(parent, wxID_ANY) {
    canvas_ = new VtkCanvas(this);
    build_toolbar();
    sizer_ = new wxBoxSizer(wxVERTICAL);
    // The toolbar gets 1 part and the canvas 20 parts of the panel's height.
    sizer_->Add(chart_toolbar_, 1, wxALIGN_CENTER_HORIZONTAL | wxTOP);
    sizer_->Add(canvas_, 20, wxEXPAND | wxLEFT | wxRIGHT);
    SetSizer(sizer_);

    view_ = vtkSmartPointer<vtkContextView>::New();
    // The context view draws into the canvas's render window and takes its interactor, so VTK's
    // pan and zoom act on the chart.
    view_->SetRenderWindow(canvas_->render_window());
    view_->SetInteractor(canvas_->interactor());
    view_->GetRenderer()->SetBackground(1, 1, 1);
    // A 0 ... 1 map until a contour chart is installed with its own.
    cmap_ = make_rdylbu_r(0, 1);
    // Ticks follow the axis ranges wherever they were changed (also by VTK's own pan and zoom).
    canvas_->on_before_render = [this](int w, int h) { update_ticks(w, h); };
    // The same tick update runs at each StartEvent of the render window, with the window's size at
    // that moment. The client data is this panel, which is why the destructor removes the
    // observer.
    vtkNew<vtkCallbackCommand> start;
    start->SetClientData(this);
    start->SetCallback([](vtkObject* caller, unsigned long, void* client, void*) {
        const int* size = static_cast<vtkRenderWindow*>(caller)->GetSize();
        static_cast<PlotPanel*>(client)->update_ticks(size[0], size[1]);
    });
    canvas_->render_window()->AddObserver(vtkCommand::StartEvent, start);
    // Each pan or zoom, once it ends, is recorded in the view history.
    canvas_->on_interaction_end = [this] { push_view(); };
    update_actions();
}

PlotPanel::~PlotPanel() {
    // The observer is removed first, since its client data points at this panel; clearing the
    // scene detaches the chart and the notice.
    canvas_->render_window()->RemoveObservers(vtkCommand::StartEvent);
    if (view_) view_->GetScene()->ClearItems();
}

void PlotPanel::update_ticks(int width, int height) {
    if (!chart_) return;
    const int* p1 = chart_->GetPoint1();
    const int* p2 = chart_->GetPoint2();
    // Points to pixels. Example: 10 pt at 96 dpi gives 13.3 px.
    const double font_px = base_font_points_ * screen_dpi / 72;
    // Before the chart's first layout its corners coincide, so 80 % of the window's width or
    // height stands in for the plot area.
    const double w = p2[0] > p1[0] ? p2[0] - p1[0] : width * 0.8;
    const double h = p2[1] > p1[1] ? p2[1] - p1[1] : height * 0.8;
    set_nice_ticks(chart_->GetAxis(vtkAxis::BOTTOM), w, font_px);
    set_nice_ticks(chart_->GetAxis(vtkAxis::LEFT), h, font_px);
    if (auto* contour = ContourChart::SafeDownCast(chart_)) {  // VTK's own choice crowds the bar with labels
        vtkAxis* axis = contour->GetColorBar()->GetBarAxis();
        // The bar axis is set to the contour limits before its ticks are laid, so the ticks follow
        // set_contour_limits.
        axis->SetRange(drawing_.clim[0], drawing_.clim[1]);
        set_nice_ticks(axis, h, font_px);
    }
}

// --- building charts -----------------------------------------------------------------

PlotPanel::Built PlotPanel::build_chart(const Look& look) const {
    // Builds a complete chart from drawing_ without touching the panel; install puts the result in
    // place. look.scale is pixels per point and scales every line, tick and gap.
    Built b;
    const double px_per_pt = look.scale;
    if (drawing_.kind == Kind::contour) {
        b.chart = vtkSmartPointer<ContourChart>::New();
    } else {
        b.chart = vtkSmartPointer<LineChart>::New();
        // Only line charts get a legend here; the contour chart shows the colour bar instead.
        b.chart->SetShowLegend(drawing_.legend);
        style_text(b.chart->GetLegend()->GetLabelProperties(), look.font_px);
    }
    vtkChartXY* chart = b.chart;
    // An empty chart still draws its axes. With automatic axes off and FIXED behaviour, the axis
    // ranges change only through the view that install applies, or through pan and zoom.
    chart->SetRenderEmpty(true);
    chart->SetAutoAxes(false);
    chart->SetHiddenAxisBorder(static_cast<int>(std::lround(10 * px_per_pt)));
    // Alpha 0 lets the renderer's white background show through.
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
        // Right and top are styled as well but hidden.
        a->SetVisible(pos == vtkAxis::LEFT || pos == vtkAxis::BOTTOM);
    }
    chart->GetAxis(vtkAxis::BOTTOM)->SetTitle(drawing_.xlabel ? *drawing_.xlabel : std::string());
    chart->GetAxis(vtkAxis::LEFT)->SetTitle(drawing_.ylabel ? *drawing_.ylabel : std::string());

    // Default colours for series whose style sets none, by series index: the fifth series reuses
    // the first colour.
    static const std::array<std::array<double, 3>, 4> cycle = {
        {{31 / 255.0, 119 / 255.0, 180 / 255.0}, {1.0, 127 / 255.0, 14 / 255.0}, {44 / 255.0, 160 / 255.0, 44 / 255.0}, {214 / 255.0, 39 / 255.0, 40 / 255.0}}};
    for (std::size_t k = 0; k < drawing_.series.size(); ++k) {
        const Series& s = drawing_.series[k];
        auto table = new_series_table(!s.err.empty());
        fill_series_table(table, s);

        SeriesStyle st = s.style;
        std::array<double, 3> colour = rgb_or(st.color, cycle[k % cycle.size()]);
        double width = 1.5;
        // A profile is always red and 2 pt wide, whatever its style says.
        if (drawing_.kind == Kind::profile) {
            colour = {1, 0, 0};
            width = 2;
        }
        // Markers take the face colour, else the edge colour, else the line's colour.
        const std::array<double, 3> marker_colour = rgb_or(st.markerfacecolor, rgb_or(st.markeredgecolor, colour));
        const int marker = marker_style(st.marker);
        // The line plot draws its markers in the line's colour, so markers of another colour need
        // a points plot of their own over the line.
        const bool separate_markers = marker != vtkPlotPoints::NONE && marker_colour != colour;

        if (!s.err.empty()) {  // added first, so painted under the line
            auto* band = vtkPlotArea::SafeDownCast(chart->AddPlot(vtkChart::AREA));
            band->SetInputData(table);
            band->SetInputArray(0, "x");
            band->SetInputArray(1, "lower");
            band->SetInputArray(2, "upper");
            // Points whose "valid" entry is 0 (no finite error) get no band.
            band->SetValidPointMaskName("valid");
            band->SetColor(colour[0], colour[1], colour[2]);
            // Example: a series alpha of 0.8 gives a band opacity of 0.2.
            band->GetBrush()->SetOpacityF(band_opacity * st.alpha);
            band->GetPen()->SetLineType(vtkPen::NO_PEN);
            band->SetTooltipLabelFormat("");
            b.bands.emplace_back(band);
        }
        auto* line = vtkPlotLine::SafeDownCast(chart->AddPlot(vtkChart::LINE));
        // Columns 0 and 1 of the table are x and y.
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
        // lines and tables follow the series index, so fill_table(k) reaches series k; bands exist
        // only for series with errors, so their index can differ.
        b.lines.emplace_back(line);
        b.tables.push_back(table);
    }

    if (drawing_.kind == Kind::contour) {
        auto* contour = static_cast<ContourChart*>(chart);
        // One lookup table, ranged on the contour limits, colours both the mesh and the bar, so
        // they agree; install keeps it as cmap_, which set_contour_limits later changes.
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
        // The offset counts from the bar's edge, not from the tick's end: without room for
        // the tick, a leading minus sign joins the tick and reads as part of it.
        baxis->SetLabelOffset(static_cast<float>((3.5 + 3.5) * px_per_pt));
        bar->title = drawing_.barlabel ? *drawing_.barlabel : std::string();
        bar->title_gap = static_cast<float>(4 * px_per_pt);
    }
    // A notice is added for every kind of chart; its predicate reads the panel, so it follows
    // limits set after the chart was built.
    auto notice = vtkSmartPointer<LimitsNotice>::New();
    notice->chart = chart;
    notice->all_hidden = [this](vtkChartXY* c) { return values_hidden(c); };
    style_text(notice->text, look.font_px);
    notice->text->SetJustificationToCentered();
    notice->text->SetVerticalJustificationToCentered();
    b.notice = notice;
    return b;
}

// Whether the drawing has values but the value limits in force show none of them.
bool PlotPanel::values_hidden(vtkChartXY* chart) const {
    if (drawing_.kind == Kind::contour)
        return any_finite(drawing_.values) && !any_inside(drawing_.values, drawing_.clim[0], drawing_.clim[1]);
    vtkAxis* y = chart->GetAxis(vtkAxis::LEFT);
    bool has_values = false;
    for (const Series& s : drawing_.series) {
        // Line charts: one value of any series inside the left axis range means nothing is hidden;
        // the x range is not checked. All-NaN or empty series never count as hidden.
        if (any_inside(s.y, y->GetMinimum(), y->GetMaximum())) return false;
        has_values = has_values || any_finite(s.y);
    }
    return has_values;
}

void PlotPanel::install(Built built, View view) {
    // The old chart leaves the scene first; the chart is added before the notice so that the
    // notice is painted over it.
    view_->GetScene()->ClearItems();
    chart_ = built.chart;
    notice_ = built.notice;
    lines_ = std::move(built.lines);
    bands_ = std::move(built.bands);
    tables_ = std::move(built.tables);
    colormesh_ = built.mesh;
    // Line charts carry no table, so the last contour's map is kept.
    if (built.lut) cmap_ = built.lut;
    view_->GetScene()->AddItem(chart_);
    view_->GetScene()->AddItem(notice_);
    ++charts_built_;
    update_actions();
    // The history restarts: the view applied here becomes its only entry.
    history_.clear();
    apply_view(view);
    push_view();
}

void PlotPanel::refresh_canvas() {
    // Updating the chart makes it pick up the modified tables; the canvas then redraws on its next
    // render.
    if (chart_) chart_->Update();
    canvas_->mark_dirty();
}

vtkColorLegend* PlotPanel::cbar() {
    auto* c = ContourChart::SafeDownCast(chart_);
    // Null while a line chart is shown.
    return c ? c->GetColorBar() : nullptr;
}

// --- profiles --------------------------------------------------------------------------

void PlotPanel::redraw_plot(std::span<const double> ax, std::span<const double> data, Label xlabel, Label ylabel,
                            std::span<const double> errors) {
    // A profile is one series of circles of size 6 on a solid line; build_chart makes it red.
    Drawing d;
    d.kind = Kind::profile;
    Series s;
    s.x = to_vector(ax);
    s.y = to_vector(data);
    s.err = to_vector(errors);
    s.style.marker = "o";
    s.style.markersize = 6;
    s.style.linestyle = "-";
    s.is_default = false;
    d.series.push_back(std::move(s));
    d.xlabel = std::move(xlabel);
    d.ylabel = std::move(ylabel);
    drawing_ = std::move(d);
    const auto xr = nonsingular(finite_range(ax));
    // x spans the data exactly; y gets a 5 % margin around values and band. Example: data {1, 3}
    // with errors {1, 1} give the band range {0, 4} and the y range {-0.2, 4.2}.
    const auto yr = auto_value_range(range_with_band(data, errors));
    install(build_chart({screen_dpi / 72, base_font_points_ * screen_dpi / 72}), {xr[0], xr[1], yr[0], yr[1]});
}

void PlotPanel::redraw_plot_many(const std::vector<std::vector<double>>& axs, const std::vector<std::vector<double>>& datas,
                                 const std::vector<SeriesStyle>& styles, Label xlabel, Label ylabel) {
    Drawing d;
    d.kind = Kind::many;
    double xlo = std::numeric_limits<double>::infinity(), xhi = -xlo, ylo = xlo, yhi = -xlo;
    // Series past the shorter of axs and datas are dropped; series past styles keep the default
    // style.
    for (std::size_t k = 0; k < std::min(axs.size(), datas.size()); ++k) {
        Series s;
        s.x = axs[k];
        s.y = datas[k];
        if (k < styles.size()) {
            s.style = styles[k];
            s.is_default = false;
        }
        // Only the first three series widen the x range; every series widens the y range. With no
        // finite value the ranges fall back to {0, 1} and {-0.05, 1.05}.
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

// Columns x and y; with a band also its edges and which points have one.
vtkSmartPointer<vtkTable> PlotPanel::new_series_table(bool band) {
    auto table = vtkSmartPointer<vtkTable>::New();
    // The band columns follow x and y, so the line's columns 0 and 1 stay x and y.
    std::vector<const char*> names{"x", "y"};
    if (band) names.insert(names.end(), {"lower", "upper"});
    for (const char* name : names) {
        vtkNew<vtkDoubleArray> a;
        a->SetName(name);
        table->AddColumn(a);
    }
    if (band) {
        vtkNew<vtkCharArray> valid;
        valid->SetName("valid");
        table->AddColumn(valid);
    }
    return table;
}

void PlotPanel::fill_series_table(vtkTable* table, const Series& s) {
    // Rows follow the shorter of x and y; extra values are dropped. SetNumberOfRows sizes the
    // columns before the raw copies into them.
    const std::size_t n = std::min(s.x.size(), s.y.size());
    table->SetNumberOfRows(static_cast<vtkIdType>(n));
    std::copy_n(s.x.data(), n, vtkDoubleArray::SafeDownCast(column_named(table, "x"))->GetPointer(0));
    std::copy_n(s.y.data(), n, vtkDoubleArray::SafeDownCast(column_named(table, "y"))->GetPointer(0));
    if (auto* valid = vtkCharArray::SafeDownCast(table->GetColumnByName("valid"))) {
        auto* lower = vtkDoubleArray::SafeDownCast(column_named(table, "lower"));
        auto* upper = vtkDoubleArray::SafeDownCast(column_named(table, "upper"));
        for (std::size_t i = 0; i < n; ++i) {
            // A missing error entry counts as NaN. Points without a finite error and value get
            // lower = upper = y and valid 0.
            const double e = i < s.err.size() ? s.err[i] : std::nan("");
            const bool ok = std::isfinite(e) && std::isfinite(s.y[i]);  // a window of one record has no error
            lower->SetValue(static_cast<vtkIdType>(i), ok ? s.y[i] - e : s.y[i]);
            upper->SetValue(static_cast<vtkIdType>(i), ok ? s.y[i] + e : s.y[i]);
            valid->SetValue(static_cast<vtkIdType>(i), ok ? 1 : 0);
        }
    }
    // The raw pointer writes bypass VTK's change tracking, so each column and the table are marked
    // modified for the plots to see the new values.
    for (vtkIdType c = 0; c < table->GetNumberOfColumns(); ++c) table->GetColumn(c)->Modified();
    table->Modified();
}

// Needs tables_[k] to belong to series k, as install leaves them; callers keep k below both
// counts.
void PlotPanel::fill_table(std::size_t k) { fill_series_table(tables_[k], drawing_.series[k]); }

void PlotPanel::update_plot(std::span<const double> ax, std::span<const double> data, std::span<const double> errors) {
    // Only series 0 is replaced; throws std::logic_error while a contour or nothing is drawn.
    if ((drawing_.kind != Kind::profile && drawing_.kind != Kind::many) || drawing_.series.empty())
        throw std::logic_error("update_plot: no profile is drawn");
    Series& s = drawing_.series[0];
    const bool band_was = !s.err.empty();
    s.x = to_vector(ax);
    s.y = to_vector(data);
    s.err = to_vector(errors);
    // The band plot exists only if errors were present at build time.
    if (band_was != !s.err.empty()) {  // a band came or went: the chart is built again, the view kept
        install(build_chart({screen_dpi / 72, base_font_points_ * screen_dpi / 72}), current_view());
        return;
    }
    // The chart, view and history stay; only the table changes.
    fill_table(0);
    refresh_canvas();
}

void PlotPanel::update_plot_many(const std::vector<std::vector<double>>& axs, const std::vector<std::vector<double>>& datas) {
    if (drawing_.kind != Kind::profile && drawing_.kind != Kind::many) throw std::logic_error("update_plot_many: no profile is drawn");
    // Extra inputs are ignored, and series without new data keep their old values; bands are not
    // rebuilt here.
    for (std::size_t k = 0; k < std::min({axs.size(), datas.size(), drawing_.series.size()}); ++k) {
        drawing_.series[k].x = axs[k];
        drawing_.series[k].y = datas[k];
        fill_table(k);
    }
    refresh_canvas();
}

void PlotPanel::set_plot_limits(std::array<double, 2> lims) {
    if (!chart_) return;
    // Only the y range changes; x stays as currently shown, and the history restarts from the new
    // view.
    View v = current_view();
    v[2] = lims[0];
    v[3] = lims[1];
    apply_view(v);
    history_.clear();
    push_view();
}

void PlotPanel::show_legend(bool on) {
    // Kept in the drawing so a rebuilt chart keeps the setting.
    drawing_.legend = on;
    if (chart_) chart_->SetShowLegend(on);
    refresh_canvas();
}

std::array<double, 2> PlotPanel::plot_limits() const {
    const View v = current_view();
    // The y range of the view currently shown.
    return {v[2], v[3]};
}

// --- contours ---------------------------------------------------------------------------

void PlotPanel::redraw_contour(const Array& ax1, const Array& ax2, const Array& data, Label xlabel, Label ylabel, Label barlabel) {
    // The coordinates are laid out with x varying along the first index and y along the second: x
    // comes from ax1's first column, y from ax2's first row.
    if (ax1.dimension() != 2 || ax2.dimension() != 2 || data.dimension() != 2 || ax1.shape() != ax2.shape() ||
        ax1.shape() != data.shape())
        throw std::invalid_argument("redraw_contour: coordinates and values must be 2-D arrays of one shape");
    const std::size_t P = data.shape()[0], Q = data.shape()[1];
    std::vector<double> xc(P), yc(Q);
    for (std::size_t i = 0; i < P; ++i) xc[i] = ax1(i, 0);
    for (std::size_t j = 0; j < Q; ++j) yc[j] = ax2(0, j);
    // A plane one cell thick takes its width from the other axis' spacing.
    const double xw = Q > 1 ? std::abs(yc[1] - yc[0]) : 1.0;
    // Example: P = 1, Q = 3 with y = {0, 2, 4} gives xw = 2, so the single x cell spans ±1 around
    // its centre; with P = Q = 1 both widths are 1.
    const double yw = P > 1 ? std::abs(xc[1] - xc[0]) : xw;
    Drawing d;
    d.kind = Kind::contour;
    d.xedges = cell_edges(xc, P > 1 ? 0 : xw);
    d.yedges = cell_edges(yc, Q > 1 ? 0 : yw);
    // Values are stored row by row, at i * Q + j, the layout update_contour writes too.
    d.values.resize(P * Q);
    for (std::size_t i = 0; i < P; ++i)
        for (std::size_t j = 0; j < Q; ++j) d.values[i * Q + j] = data(i, j);
    const auto r = finite_range(d.values);
    // With no finite value the limits are {0, 1}.
    d.clim = nonsingular(r);  // a uniform plane still gets a colour bar
    d.xlabel = std::move(xlabel);
    d.ylabel = std::move(ylabel);
    d.barlabel = std::move(barlabel);
    drawing_ = std::move(d);
    // Edges are ordered so that descending coordinates still give min below max.
    const View v{std::min(drawing_.xedges.front(), drawing_.xedges.back()), std::max(drawing_.xedges.front(), drawing_.xedges.back()),
                 std::min(drawing_.yedges.front(), drawing_.yedges.back()), std::max(drawing_.yedges.front(), drawing_.yedges.back())};
    install(build_chart({screen_dpi / 72, base_font_points_ * screen_dpi / 72}), v);
}

void PlotPanel::update_contour(const Array& data) {
    if (drawing_.kind != Kind::contour || !colormesh_) throw std::logic_error("update_contour: no contour is drawn");
    // The mesh's shape is recovered from the edge counts; the colour limits are not changed by new
    // values.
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
    // Equal limits are widened as for data: {3, 3} becomes {2.85, 3.15}.
    drawing_.clim = nonsingular(lims);
    // cmap_ is the table shared with the mesh and the bar, so rebuilding it and recolouring the
    // mesh changes both.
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
    // {0, 1} while a line chart is shown.
    if (drawing_.kind != Kind::contour) return {0, 1};
    return drawing_.clim;
}

// --- pixels ----------------------------------------------------------------------------

wxImage PlotPanel::snapshot() {
    // When the canvas cannot render, an empty wxImage comes back.
    if (!canvas_->render_now()) return wxImage();
    return canvas_->picture().ConvertToImage();
}

}  // namespace kestory::visualiser
