#pragma once
// The 2-D drawing area of the viewer: a VTK chart in a GL canvas with a
// navigation toolbar above it. Draws a profile (one line), a coupled profile
// (styled series) or a contour map (cell mesh with colour bar); updates replace
// data without rebuilding axes; exports the picture, the line as CSV and the
// view as a script.
#include <vtkChartXY.h>
#include <vtkColorLegend.h>
#include <vtkContextItem.h>
#include <vtkContextView.h>
#include <vtkLookupTable.h>
#include <vtkPlot.h>
#include <vtkSmartPointer.h>
#include <vtkTable.h>
#include <wx/image.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/toolbar.h>

#include <array>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "kestory/core/fieldarray.hpp"
#include "kestory/visualiser/text/scripttemplates.hpp"
#include "kestory/visualiser/meshplot.hpp"
#include "kestory/visualiser/plot_history.hpp"

namespace kestory::visualiser {

class VtkCanvas;

// Style of one series of a coupled profile. Colours are RGB in 0…1; a negative
// first entry means "not set". Markers: "o" circle, "s" square, "D"/"d" diamond,
// "x" cross, "+" plus, "" or "None" none. Line styles: "-", "--", ":", "-.",
// "" or "None" (no line). VTK draws a marker in one colour: the face colour
// when set, else the edge colour, else the line colour.
struct SeriesStyle {
    std::string marker;
    double markersize = 6;  // points
    std::array<double, 3> markeredgecolor{-1, 0, 0};
    double markeredgewidth = 1;
    std::array<double, 3> markerfacecolor{-1, 0, 0};
    std::array<double, 3> color{-1, 0, 0};
    double alpha = 1;
    std::string linestyle = "-";
    std::string label;
};

using Label = std::optional<std::string>;

// The four series of a coupled profile: MD (blue filled circles), CFD (green
// crosses), MD in the constrained cells (red, translucent), CFD boundary
// points (large green rings, no line).
std::vector<SeriesStyle> coupled_series_styles();

class PlotPanel : public wxPanel {
public:
    explicit PlotPanel(wxWindow* parent);
    ~PlotPanel() override;

    // --- drawing -------------------------------------------------------------------
    // Non-empty `errors` (one per value) shade a band of value ± error under the line.
    void redraw_plot(std::span<const double> ax, std::span<const double> data, Label xlabel = {}, Label ylabel = {},
                     std::span<const double> errors = {});
    void redraw_plot_many(const std::vector<std::vector<double>>& axs, const std::vector<std::vector<double>>& datas,
                          const std::vector<SeriesStyle>& styles = {}, Label xlabel = {}, Label ylabel = {});
    void update_plot(std::span<const double> ax, std::span<const double> data, std::span<const double> errors = {});
    void update_plot_many(const std::vector<std::vector<double>>& axs, const std::vector<std::vector<double>>& datas);
    void set_plot_limits(std::array<double, 2> lims);
    // The legend of the series' labels (two compared runs); every redraw starts without one.
    void show_legend(bool on);
    bool legend_shown() const { return drawing_.legend; }

    // ax1, ax2: P × Q coordinate arrays (first in-plane axis along rows, second
    // along columns); data: P × Q values. Every value colours its own cell; cell
    // edges lie midway between neighbouring centres and half a cell beyond the
    // outer ones. barlabel titles the colour bar.
    void redraw_contour(const Array& ax1, const Array& ax2, const Array& data, Label xlabel = {}, Label ylabel = {},
                        Label barlabel = {});
    void update_contour(const Array& data);
    void set_contour_limits(std::array<double, 2> lims);

    // Current value-axis range of a profile and colour range of a contour.
    std::array<double, 2> plot_limits() const;
    std::array<double, 2> contour_limits() const;

    // --- exports -------------------------------------------------------------------
    // PNG (300 dpi, 22-point fonts, transparent, cropped to the drawing plus 0.1 in),
    // SVG or PDF by extension; .jpg/.jpeg/.tif/.tiff/.bmp as raster too.
    void savefigure(const std::string& fpath);
    // The first line's points as "x,y" lines (see kestory/csvtable.hpp); with a band, under a
    // line naming the columns, "x,y,error" as the batch mode's --errors writes them.
    void writedatacsv(const std::string& fpath);
    // Every line's points as "label,x,y" lines, line after line.
    void writedatacsv_series(const std::string& fpath);
    // The view given by the view source as a Python (.py) or MATLAB (.m) script.
    void writescript(const std::string& fpath);

    // Where writescript gets the view (the visualiser panel's state).
    void set_view_source(std::function<kestory::ScriptView()> source) { view_source_ = std::move(source); }

    // --- inspection (tests, the visualiser) ----------------------------------------
    VtkCanvas* canvas() { return canvas_; }
    wxToolBar* chart_toolbar() { return chart_toolbar_; }
    vtkChartXY* ax() { return chart_; }
    const std::vector<vtkSmartPointer<vtkPlot>>& lines() const { return lines_; }
    // The error bands (vtkPlotArea, columns x, y, lower, upper), one per line that has one.
    const std::vector<vtkSmartPointer<vtkPlot>>& bands() const { return bands_; }
    MeshPlot* colormesh() { return colormesh_; }
    vtkColorLegend* cbar();
    vtkLookupTable* cmap() { return cmap_; }
    // The on-screen base font size in points (exports use their own).
    double base_font_points() const { return base_font_points_; }
    // Renders now and returns the canvas pixels (RGB, top row first); empty when not shown.
    wxImage snapshot();
    // Number of charts built so far (every redraw builds one; updates do not).
    long charts_built() const { return charts_built_; }

    // Navigation (the toolbar's actions).
    enum class Mode { none, pan, zoom };
    void set_mode(Mode mode);
    Mode mode() const { return mode_; }
    void home();
    void back();
    void forward();
    void push_view();  // records the current axis ranges as a new view
    using View = std::array<double, 4>;  // x min, x max, y min, y max
    View current_view() const;

    enum ToolId { tool_home = wxID_HIGHEST + 701, tool_back, tool_forward, tool_pan, tool_zoom, tool_save };

private:
    enum class Kind { none, profile, many, contour };
    struct Series {
        std::vector<double> x, y;
        std::vector<double> err;  // the band's half-width at each point; empty: no band
        SeriesStyle style;
        bool is_default = true;
    };
    // Everything needed to build the chart again (for the exports).
    struct Drawing {
        Kind kind = Kind::none;
        std::vector<Series> series;
        Label xlabel, ylabel, barlabel;
        std::vector<double> xedges, yedges, values;  // contour, values row-major P × Q
        std::array<double, 2> clim{0, 1};
        bool legend = false;
    };
    struct Look {
        double scale = 1;      // pens and markers
        double font_px = 13;   // text
    };
    struct Built {
        vtkSmartPointer<vtkChartXY> chart;
        std::vector<vtkSmartPointer<vtkPlot>> lines;
        std::vector<vtkSmartPointer<vtkPlot>> bands;
        std::vector<vtkSmartPointer<vtkTable>> tables;
        vtkSmartPointer<MeshPlot> mesh;
        vtkSmartPointer<vtkLookupTable> lut;
        vtkSmartPointer<vtkContextItem> notice;  // over the chart when the limits hide every value
    };

    Built build_chart(const Look& look) const;
    void install(Built built, View view);
    bool values_hidden(vtkChartXY* chart) const;
    void apply_view(const View& view);
    void refresh_canvas();
    void update_ticks(int width, int height);
    void fill_table(std::size_t k);
    static vtkSmartPointer<vtkTable> new_series_table(bool band);
    static void fill_series_table(vtkTable* table, const Series& s);
    void build_toolbar();
    void on_tool(wxCommandEvent& event);
    void update_actions();
    // Renders the current drawing off screen at the given size and look; RGBA, top row first.
    std::vector<unsigned char> render_offscreen(int width, int height, const Look& look, bool vector_svg,
                                                const std::string& svg_prefix) const;
    wxImage export_raster(double dpi) const;
    std::string export_svg() const;

    VtkCanvas* canvas_ = nullptr;
    wxToolBar* chart_toolbar_ = nullptr;
    wxBoxSizer* sizer_ = nullptr;
    vtkSmartPointer<vtkContextView> view_;
    vtkSmartPointer<vtkChartXY> chart_;
    vtkSmartPointer<vtkContextItem> notice_;
    std::vector<vtkSmartPointer<vtkPlot>> lines_;
    std::vector<vtkSmartPointer<vtkPlot>> bands_;
    std::vector<vtkSmartPointer<vtkTable>> tables_;
    vtkSmartPointer<MeshPlot> colormesh_;
    vtkSmartPointer<vtkLookupTable> cmap_;
    Drawing drawing_;
    double base_font_points_ = 10;
    long charts_built_ = 0;
    Mode mode_ = Mode::none;
    ViewHistory history_;
    std::function<kestory::ScriptView()> view_source_;
};

// The directory that contains the `kestory` Python package, symbolic links resolved:
// $KESTORY_PPDIR when set, else a python/ directory beside or above the running
// program, else the build tree's package directory.
std::string kestory_package_parent();
// std::invalid_argument naming the format when savefigure cannot write `fpath`'s type.
void check_figure_format(const std::string& fpath);

}  // namespace kestory::visualiser
