// The plot panel under the X display: what it draws (pixels), what updates
// change, and what its exports write.
#include <vtkAxis.h>
#include <vtkChartXY.h>
#include <vtkColorLegend.h>
#include <vtkDoubleArray.h>
#include <vtkPlot.h>
#include <vtkStringArray.h>
#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/image.h>
#include <wx/sizer.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "guitest.hpp"
#include "kestory/visualiser/meshplot.hpp"
#include "kestory/visualiser/plot.hpp"
#include "kestory/visualiser/vtkcanvas.hpp"

namespace fs = std::filesystem;
using kestory::visualiser::ContourChart;
using kestory::visualiser::Label;
using kestory::visualiser::PlotPanel;

namespace {

// Reads the whole file in binary mode, so the CSV, SVG and PDF text and the PNG's raw bytes are
// compared exactly as written. A file that cannot be opened yields an empty string, so the
// comparison fails instead of throwing.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Each test gets a fresh PlotPanel that fills the fixture's frame, plus its own scratch directory.
// The directory is emptied and removed after the test.
class PlotPanelTest : public qvgui::FrameFixture {
protected:
    // Registers the PNG handler only when none is present, so running SetUp for every test never
    // adds a second one. The screenshots and the saved figures are read and written as PNG.
    void SetUp() override {
        qvgui::FrameFixture::SetUp();
        if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        panel = new PlotPanel(frame);
        sizer->Add(panel, 1, wxEXPAND);
        frame->SetSizer(sizer);
        frame->Layout();
        // Pumps pending events so the sizer's layout reaches the panel and the canvas has a real
        // client size before any test draws.
        qvgui::run_events(100);
        // The process id in the name keeps test processes that run at the same time from sharing,
        // or removing, each other's files.
        dir = fs::temp_directory_path() / ("qv_plot_test_" + std::to_string(::getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override {
        // Only the per-test directory is removed. The screenshots saved straight under the temp
        // directory, outside it, stay behind so they can be inspected.
        fs::remove_all(dir);
        qvgui::FrameFixture::TearDown();
    }
    // Pixels of the canvas as the X server shows them (what the user sees).
    wxImage screen_pixels() {
        // Events are pumped both before and after the forced render. Pending resizes are applied
        // before drawing, and the paint reaches the X server before the blit reads it back.
        qvgui::run_events(100);
        panel->canvas()->render_now();
        qvgui::run_events(100);
        wxClientDC src(panel->canvas());
        const wxSize s = panel->canvas()->GetClientSize();
        // wxImage data is always three bytes per pixel. Every pixel helper below indexes the image
        // with a stride of 3.
        wxBitmap bmp(s.x, s.y, 24);
        wxMemoryDC dst(bmp);
        dst.Blit(0, 0, s.x, s.y, &src, 0, 0);
        // The bitmap is deselected from the memory DC before it is converted, as wxWidgets needs.
        dst.SelectObject(wxNullBitmap);
        return bmp.ConvertToImage();
    }
    PlotPanel* panel = nullptr;
    fs::path dir;
};

// red counts near-pure red pixels. other_colour counts pixels with a clear hue that is not that
// red. Greys, black and white count in neither.
struct Counts {
    long red = 0, other_colour = 0;
};
// Classifies each pixel by fixed thresholds. (230,30,30) is red. (128,128,128) counts nowhere.
// (60,120,200) is other_colour because |r-b| = 140 > 40. A pinkish red such as (220,80,80) misses
// the red test and lands in other_colour.
Counts count_colours(const wxImage& img) {
    Counts c;
    const unsigned char* p = img.GetData();
    // The pixel count is computed as a long, from the width cast to long times the height.
    for (long k = 0; k < static_cast<long>(img.GetWidth()) * img.GetHeight(); ++k, p += 3) {
        const int r = p[0], g = p[1], b = p[2];
        if (r > 200 && g < 60 && b < 60) ++c.red;
        else if (std::abs(r - g) > 40 || std::abs(g - b) > 40 || std::abs(r - b) > 40) ++c.other_colour;
    }
    return c;
}

// Distance of a pixel's colour to the nearest colour of the lookup table.
double distance_to_map(vtkLookupTable* lut, const unsigned char* px) {
    // Sums the absolute RGB differences in 0..255 units over every table entry and keeps the
    // smallest. Table colour (0,0,1) against pixel (10,5,250) gives 0+5... more exactly 10 + 5 + 5
    // = 20. The 1e9 start is replaced by the first entry, and an empty table returns 1e9.
    double best = 1e9;
    for (vtkIdType k = 0; k < lut->GetNumberOfTableValues(); ++k) {
        double rgba[4];
        lut->GetTableValue(k, rgba);
        const double d = std::abs(rgba[0] * 255 - px[0]) + std::abs(rgba[1] * 255 - px[1]) + std::abs(rgba[2] * 255 - px[2]);
        best = std::min(best, d);
    }
    return best;
}

// Places n points at cell centres, i + 0.5. For n = 3 that is 0.5, 1.5, 2.5.
std::vector<double> line_x(int n) {
    std::vector<double> x(n);
    for (int i = 0; i < n; ++i) x[i] = i + 0.5;
    return x;
}

TEST_F(PlotPanelTest, ProfileIsARedLineOverTheExactXRangeAndItsCsvFollowsUpdates) {
    const std::vector<double> x = {0.5, 1.5, 2.5}, y = {1, 2, 3};
    // The y label holds non-ASCII text, so the axis title check below also covers UTF-8 labels.
    panel->redraw_plot(x, y, std::string("x"), std::string("ρ u_u"));
    const wxImage shown = screen_pixels();
    ASSERT_TRUE(shown.IsOk());
    shown.SaveFile((fs::temp_directory_path() / "qv_plot_profile_screen.png").string(), wxBITMAP_TYPE_PNG);
    const Counts c = count_colours(shown);
    // More than 200 strongly red pixels must show. Coloured pixels that are not red must stay
    // under a quarter of that count, so the axes and text are drawn in greys.
    EXPECT_GT(c.red, 200) << "the line is red and visible on the screen";
    EXPECT_LT(c.other_colour, c.red / 4) << "nothing but the red line is coloured";

    vtkAxis* xa = panel->ax()->GetAxis(vtkAxis::BOTTOM);
    // The x axis spans exactly the first and last x, with no padding.
    EXPECT_DOUBLE_EQ(xa->GetMinimum(), 0.5);
    EXPECT_DOUBLE_EQ(xa->GetMaximum(), 2.5);
    // The y limits pad the data range 1..3 on both sides. The lower margin must stay under 0.2.
    const auto lims = panel->plot_limits();
    EXPECT_LT(lims[0], 1.0);
    EXPECT_GT(lims[1], 3.0);
    EXPECT_GT(lims[0], 0.8);
    EXPECT_EQ(panel->ax()->GetAxis(vtkAxis::LEFT)->GetTitle(), "ρ u_u");
    ASSERT_EQ(panel->lines().size(), 1u);

    const fs::path csv = dir / "data.csv";
    panel->writedatacsv(csv.string());
    // One row per point, "x,y", each in scientific notation with 18 digits after the point, and no
    // header line.
    EXPECT_EQ(read_file(csv),
              "5.000000000000000000e-01,1.000000000000000000e+00\n"
              "1.500000000000000000e+00,2.000000000000000000e+00\n"
              "2.500000000000000000e+00,3.000000000000000000e+00\n");

    // An update replaces the data only: same chart, same limits, the CSV has the new values.
    const long built = panel->charts_built();
    // The new y values go below the old range (-0.25), above it (7) and include a NaN. The NaN is
    // written as "nan" in the CSV.
    panel->update_plot(x, std::vector<double>{-0.25, 7, std::nan("")});
    qvgui::run_events(50);
    // An unchanged charts_built shows that the update reused the chart instead of building a new
    // one.
    EXPECT_EQ(panel->charts_built(), built);
    // The limits stay at those of the first draw, even though 7 lies above them.
    EXPECT_EQ(panel->plot_limits(), lims);
    panel->writedatacsv(csv.string());
    EXPECT_EQ(read_file(csv),
              "5.000000000000000000e-01,-2.500000000000000000e-01\n"
              "1.500000000000000000e+00,7.000000000000000000e+00\n"
              "2.500000000000000000e+00,nan\n");

    // Limits set by hand are stored exactly as given, without padding, and also reuse the chart.
    panel->set_plot_limits({-1, 10});
    EXPECT_EQ(panel->plot_limits(), (std::array<double, 2>{-1, 10}));
    EXPECT_EQ(panel->charts_built(), built);
}

// Red pixels inside the chart's plot area (its corners in canvas pixels, y up).
long red_in_plot_area(const wxImage& img, vtkChartXY* chart) {
    const int* p1 = chart->GetPoint1();
    const int* p2 = chart->GetPoint2();
    long red = 0;
    for (int col = p1[0]; col <= p2[0]; ++col)
        for (int up = p1[1]; up <= p2[1]; ++up) {
            const int row = img.GetHeight() - 1 - up;
            if (col < 0 || row < 0 || col >= img.GetWidth() || row >= img.GetHeight()) continue;
            if (img.GetRed(col, row) > 200 && img.GetGreen(col, row) < 60 && img.GetBlue(col, row) < 60) ++red;
        }
    return red;
}

// The chart shifts an axis whose range is narrow beside its offset; a line was
// then drawn with the shift of the previous range, outside the picture.
TEST_F(PlotPanelTest, LinesOfNarrowOrDegenerateRangesAreDrawnOnScreenAndInFigures) {
    // Makes n values that wiggle around centre. Because sin never leaves [-1, 1], every value lies
    // within centre ± half_span.
    const auto around = [](double centre, double half_span, int n) {
        std::vector<double> y(n);
        for (int i = 0; i < n; ++i) y[i] = centre + half_span * std::sin(0.7 * i);
        return y;
    };
    struct Case {
        const char* name;
        std::vector<double> y;
        long min_red;  // a single marker is small
    };
    // The cases cover a span tiny beside its offset (1e-4 at 1, 1 at 1e6, 2e-9 at -1e-6), a span
    // of zero (a constant line) and a single point.
    const std::vector<Case> cases{
        {"profile near 1 (the sample's T)", {0.99149, 0.99187, 0.99412, 0.99077, 0.99965, 0.9951, 0.9932, 0.9978,
                                             0.9969, 0.9921, 0.9944, 0.9987, 0.9956, 0.9913, 0.9935, 0.9962}, 150},
        {"narrow around 1", around(1.0, 1e-4, 16), 150},
        {"narrow around 1e6", around(1e6, 0.5, 16), 150},
        {"narrow around -1e-6", around(-1e-6, 1e-9, 16), 150},
        {"constant line", std::vector<double>(16, 0.75), 150},
        {"single point", {1.0 + 1e-3}, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The x values always have as many points as y.
        panel->redraw_plot(line_x(static_cast<int>(c.y.size())), c.y);
        // One render, as a batch run or a single redraw makes.
        const wxImage first = panel->snapshot();
        ASSERT_TRUE(first.IsOk());
        // The line is checked in three outputs: the first snapshot, the live screen and the saved
        // PNG.
        EXPECT_GT(red_in_plot_area(first, panel->ax()), c.min_red) << "the line in the first picture";
        EXPECT_GT(red_in_plot_area(screen_pixels(), panel->ax()), c.min_red) << "the line on the screen";
        const fs::path png = dir / "narrow.png";
        panel->savefigure(png.string());
        wxImage img;
        ASSERT_TRUE(img.LoadFile(png.string(), wxBITMAP_TYPE_PNG));
        // The saved figure is cropped and scaled, so the chart's corners do not map onto it. Red
        // is therefore counted over the whole image.
        EXPECT_GT(count_colours(img).red, c.min_red) << "the line in the saved figure";
    }
}

TEST_F(PlotPanelTest, AxisLabelZeroIsDrawnAndCoupledCsvHoldsOnlyTheFirstSeries) {
    // The x label is the text "0". It must become a title like any other text, and not count as an
    // empty or missing label.
    panel->redraw_plot(line_x(5), std::vector<double>{1, 2, 3, 2, 1}, std::string("0"));
    EXPECT_EQ(panel->ax()->GetAxis(vtkAxis::BOTTOM)->GetTitle(), "0");
    // With no y label given, the left axis title is empty.
    EXPECT_EQ(panel->ax()->GetAxis(vtkAxis::LEFT)->GetTitle(), "");

    std::vector<std::vector<double>> axs = {{0, 1}, {2, 3}, {1, 2}, {100, 200}};
    std::vector<std::vector<double>> datas = {{1, 2}, {3, 4}, {5, 6}, {7, 8}};
    kestory::visualiser::SeriesStyle md;
    md.marker = "s";
    md.color = {0, 0, 1};
    md.linestyle = "None";
    // Four series share one style. The series count, not the style count, decides how many lines
    // are drawn.
    panel->redraw_plot_many(axs, datas, {md});
    EXPECT_EQ(panel->lines().size(), 4u);
    vtkAxis* xa = panel->ax()->GetAxis(vtkAxis::BOTTOM);
    EXPECT_DOUBLE_EQ(xa->GetMinimum(), 0);  // the fourth series does not widen the x range
    EXPECT_DOUBLE_EQ(xa->GetMaximum(), 3);
    const fs::path csv = dir / "kov.csv";
    panel->writedatacsv(csv.string());
    // Only the first series, x {0,1} and y {1,2}, is written to the CSV.
    EXPECT_EQ(read_file(csv), "0.000000000000000000e+00,1.000000000000000000e+00\n1.000000000000000000e+00,2.000000000000000000e+00\n");
    panel->update_plot_many({{5, 6}, {7, 8}}, {{-1, -2}, {-3, -4}});
    panel->writedatacsv(csv.string());
    // After the update, the CSV shows the new first series: x {5,6} and y {-1,-2}.
    EXPECT_EQ(read_file(csv), "5.000000000000000000e+00,-1.000000000000000000e+00\n6.000000000000000000e+00,-2.000000000000000000e+00\n");
}

// Builds a P by Q array whose entry (i, j) is f(i, j). i indexes the first dimension.
kestory::Array grid2d(std::size_t P, std::size_t Q, const std::function<double(std::size_t, std::size_t)>& f) {
    kestory::Array a = kestory::array_zeros({P, Q});
    for (std::size_t i = 0; i < P; ++i)
        for (std::size_t j = 0; j < Q; ++j) a(i, j) = f(i, j);
    return a;
}

TEST_F(PlotPanelTest, ContourDrawsEveryValueInColourMapColoursWithAColourBar) {
    const std::size_t P = 3, Q = 4;
    // X depends only on i (0.5, 1.5, 2.5) and Y only on j (1, 3, 5, 7). D = i*Q + j gives every
    // cell its own value, from 0 to 11.
    const auto X = grid2d(P, Q, [](std::size_t i, std::size_t) { return 0.5 + i; });
    const auto Y = grid2d(P, Q, [](std::size_t, std::size_t j) { return 1.0 + 2.0 * j; });
    const auto D = grid2d(P, Q, [&](std::size_t i, std::size_t j) { return static_cast<double>(i * Q + j); });
    panel->redraw_contour(X, Y, D, std::string("0"), std::string("2"));

    // Every value has its own cell; the edges lie half a cell beyond the outer centres.
    ASSERT_NE(panel->colormesh(), nullptr);
    EXPECT_EQ(panel->colormesh()->GetValues().size(), P * Q);
    vtkAxis* xa = panel->ax()->GetAxis(vtkAxis::BOTTOM);
    vtkAxis* ya = panel->ax()->GetAxis(vtkAxis::LEFT);
    // The edges lie half a spacing beyond the outer centres. In x that is 0.5 - 0.5 = 0 and 2.5 +
    // 0.5 = 3. In y the spacing is 2, so 1 - 1 = 0 and 7 + 1 = 8.
    EXPECT_DOUBLE_EQ(xa->GetMinimum(), 0.0);
    EXPECT_DOUBLE_EQ(xa->GetMaximum(), 3.0);
    EXPECT_DOUBLE_EQ(ya->GetMinimum(), 0.0);
    EXPECT_DOUBLE_EQ(ya->GetMaximum(), 8.0);
    // The colour limits are the data's minimum and maximum, with no padding.
    EXPECT_EQ(panel->contour_limits(), (std::array<double, 2>{0, 11}));

    const wxImage shown = screen_pixels();
    shown.SaveFile((fs::temp_directory_path() / "qv_plot_contour_screen.png").string(), wxBITMAP_TYPE_PNG);
    // Pixel at the centre of the cell of value (i, j): map data coordinates into the plot area.
    vtkChartXY* chart = panel->ax();
    const int H = shown.GetHeight();
    // The plot area of the last render, which is what the image shows.
    auto pixel_in = [&](const wxImage& img, double x, double y) {
        const vtkVector2i p1(chart->GetPoint1()), p2(chart->GetPoint2());
        // The divisors are the axis ranges checked above, 0..3 and 0..8. The cell centre x = 0.5
        // therefore lands one sixth of the way across the plot area.
        const double fx = (x - 0.0) / 3.0, fy = (y - 0.0) / 8.0;
        const int px = static_cast<int>(p1.GetX() + fx * (p2.GetX() - p1.GetX()));
        // The plot-area row is counted up from the bottom, so it is flipped to an image row
        // counted down from the top.
        const int py = H - 1 - static_cast<int>(p1.GetY() + fy * (p2.GetY() - p1.GetY()));
        return img.GetData() + 3 * (static_cast<std::size_t>(py) * img.GetWidth() + px);
    };
    auto pixel_of = [&](double x, double y) { return pixel_in(shown, x, y); };
    const vtkVector2i p2(chart->GetPoint2());
    vtkLookupTable* lut = panel->cmap();
    for (std::size_t i = 0; i < P; ++i)
        for (std::size_t j = 0; j < Q; ++j) {
            const unsigned char* px = pixel_of(0.5 + i, 1.0 + 2.0 * j);
            // Each cell's pixel must match the lookup table's colour for its value within a summed
            // RGB difference of 12.
            const unsigned char* want = lut->MapValue(D(i, j));
            EXPECT_LE(std::abs(px[0] - want[0]) + std::abs(px[1] - want[1]) + std::abs(px[2] - want[2]), 12)
                << "cell " << i << "," << j << " shows its own value";
        }
    // Lowest value dark blue, highest dark red.
    const unsigned char* low = pixel_of(0.5, 1.0);
    const unsigned char* high = pixel_of(2.5, 7.0);
    EXPECT_GT(low[2], 120);
    EXPECT_LT(low[0], 80);
    EXPECT_GT(high[0], 140);
    EXPECT_LT(high[2], 60);

    // The colour bar: visible, right of the plot area, painted with the colour map's colours.
    vtkColorLegend* bar = panel->cbar();
    ASSERT_NE(bar, nullptr);
    EXPECT_TRUE(bar->GetVisible());
    const vtkRectf pos = bar->GetPosition();
    // The bar must start right of the plot area and end inside the canvas.
    EXPECT_GT(pos.GetX(), p2.GetX());
    EXPECT_LT(pos.GetX() + pos.GetWidth(), shown.GetWidth());
    int map_coloured = 0, samples = 0;
    // Samples the bar's centre column at 10% to 90% of its height, skipping both ends. Each sample
    // must lie within 15 of some table colour.
    for (int k = 1; k < 10; ++k) {
        const int px = static_cast<int>(pos.GetX() + pos.GetWidth() / 2);
        const int py = H - 1 - static_cast<int>(pos.GetY() + pos.GetHeight() * k / 10.0);
        const unsigned char* c = shown.GetData() + 3 * (static_cast<std::size_t>(py) * shown.GetWidth() + px);
        ++samples;
        if (distance_to_map(lut, c) < 15) ++map_coloured;
    }
    EXPECT_EQ(map_coloured, samples);

    // Update: values change, colour limits and chart stay.
    const long built = panel->charts_built();
    // Every cell becomes 100, far above the fixed limits 0..11.
    panel->update_contour(grid2d(P, Q, [](std::size_t, std::size_t) { return 100.0; }));
    EXPECT_EQ(panel->charts_built(), built);
    EXPECT_EQ(panel->contour_limits(), (std::array<double, 2>{0, 11}));
    const long renders = panel->canvas()->render_count();
    const wxImage updated = screen_pixels();
    // A larger render count shows the screen was rendered again after the update, not shown from
    // an older picture.
    EXPECT_GT(panel->canvas()->render_count(), renders);
    updated.SaveFile((fs::temp_directory_path() / "qv_plot_contour_updated.png").string(), wxBITMAP_TYPE_PNG);
    const unsigned char* px = pixel_in(updated, 0.5, 1.0);
    EXPECT_GT(px[0], 140);  // above the range: the top colour
    EXPECT_LT(px[2], 60);

    // 100 sits in the middle of 50..150, so the cell takes the table's middle colour.
    panel->set_contour_limits({50, 150});
    EXPECT_EQ(panel->contour_limits(), (std::array<double, 2>{50, 150}));
    const wxImage limited = screen_pixels();
    const unsigned char* mid = pixel_in(limited, 0.5, 1.0);
    EXPECT_GT(mid[0], 200);  // the middle of the range: pale yellow
    EXPECT_GT(mid[1], 200);
    EXPECT_GT(mid[2], 150);
}

// Near-black pixels in a band across the middle of the plot area, where the notice is written.
long dark_across_the_middle(const wxImage& img, vtkChartXY* chart) {
    const int* p1 = chart->GetPoint1();
    const int* p2 = chart->GetPoint2();
    const int width = p2[0] - p1[0], middle = (p1[1] + p2[1]) / 2;
    long dark = 0;
    for (int col = p1[0] + width / 5; col <= p2[0] - width / 5; ++col)
        for (int up = middle - 12; up <= middle + 12; ++up) {
            const int row = img.GetHeight() - 1 - up;
            if (img.GetRed(col, row) < 80 && img.GetGreen(col, row) < 80 && img.GetBlue(col, row) < 80) ++dark;
        }
    return dark;
}

// With Autoscale off a record change can move every value outside the fixed limits: the plot
// says so instead of staying empty, and says nothing while any value shows.
TEST_F(PlotPanelTest, APlotSaysWhenTheLimitsHideEveryValue) {
    // values_from(low) fills the 4 by 5 grid with low, low + 0.1, …, low + 1.9.
    const auto X = grid2d(4, 5, [](std::size_t i, std::size_t) { return 0.05 + 0.1 * i; });
    const auto Y = grid2d(4, 5, [](std::size_t, std::size_t j) { return 0.03 + 0.06 * j; });
    const auto values_from = [](double low) { return grid2d(4, 5, [low](std::size_t i, std::size_t j) { return low + 0.1 * (i * 5 + j); }); };
    const std::vector<double> x{0.5, 1.5, 2.5};
    struct Case {
        const char* name;
        std::function<void()> draw;
        bool hidden;
    };
    // The cases run in order and build on each other. Each update keeps the limits set by the draw
    // before it, so the order must not change. For example, {10, 11, 12} falls wholly above the
    // limits padded around {1, 2, 3}.
    const std::vector<Case> cases{
        {"profile as drawn", [&] { panel->redraw_plot(x, std::vector<double>{1, 2, 3}); }, false},
        {"profile updated above its limits", [&] { panel->update_plot(x, std::vector<double>{10, 11, 12}); }, true},
        {"profile updated partly inside", [&] { panel->update_plot(x, std::vector<double>{2, 11, 12}); }, false},
        {"profile limits set below its values", [&] { panel->set_plot_limits({-5, -1}); }, true},
        {"profile of no finite value", [&] { panel->update_plot(x, std::vector<double>(3, std::nan(""))); }, false},
        {"contour as drawn", [&] { panel->redraw_contour(X, Y, values_from(0)); }, false},
        {"contour updated above its limits", [&] { panel->update_contour(values_from(100)); }, true},
        {"contour limits set around its values", [&] { panel->set_contour_limits({99, 150}); }, false},
        {"contour limits set below its values", [&] { panel->set_contour_limits({-2, -1}); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.draw();
        const wxImage shown = screen_pixels();
        ASSERT_TRUE(shown.IsOk());
        const long dark = dark_across_the_middle(shown, panel->ax());
        // More than 40 dark pixels are taken as the notice's text.
        if (c.hidden) EXPECT_GT(dark, 40) << "the notice is written across the plot";
        else EXPECT_EQ(dark, 0) << "no notice while values show";
    }
}

// With a single x centre, there is no neighbour to take a spacing from. The expected range
// 1.5..2.5 still gives the one column a width of 1 around x = 2.
TEST_F(PlotPanelTest, PlaneOneCellThickStillDraws) {
    const auto X = grid2d(1, 3, [](std::size_t, std::size_t) { return 2.0; });
    const auto Y = grid2d(1, 3, [](std::size_t, std::size_t j) { return 0.5 + j; });
    const auto D = grid2d(1, 3, [](std::size_t, std::size_t j) { return static_cast<double>(j); });
    panel->redraw_contour(X, Y, D);
    vtkAxis* xa = panel->ax()->GetAxis(vtkAxis::BOTTOM);
    EXPECT_DOUBLE_EQ(xa->GetMinimum(), 1.5);
    EXPECT_DOUBLE_EQ(xa->GetMaximum(), 2.5);
    const Counts c = count_colours(screen_pixels());
    // More than 2000 coloured pixels means the three cells were filled, not collapsed to a line.
    EXPECT_GT(c.other_colour, 2000) << "the three cells are painted";
}

TEST_F(PlotPanelTest, UniformPlaneAndEqualTypedLimitsKeepAColourBar) {
    const auto X = grid2d(3, 3, [](std::size_t i, std::size_t) { return 0.5 + i; });
    const auto Y = grid2d(3, 3, [](std::size_t, std::size_t j) { return 0.5 + j; });
    // A constant plane is tried at 2 and at 0. Both must get limits that strictly surround the
    // value.
    for (const double v : {2.0, 0.0}) {
        panel->redraw_contour(X, Y, grid2d(3, 3, [v](std::size_t, std::size_t) { return v; }));
        const auto lims = panel->contour_limits();
        EXPECT_LT(lims[0], v);
        EXPECT_GT(lims[1], v);
        EXPECT_GT(count_colours(screen_pixels()).other_colour, 2000) << "the plane and the bar are painted";
        double range[2];
        panel->cmap()->GetTableRange(range);
        // The lookup table's range must have nonzero width too, not just the reported limits.
        EXPECT_LT(range[0], range[1]);
    }
    // Equal limits typed by the user are widened the same way.
    panel->set_contour_limits({5, 5});
    const auto typed = panel->contour_limits();
    EXPECT_LT(typed[0], 5);
    EXPECT_GT(typed[1], 5);
}

// VTK's own tick choice put dozens of overlapping labels on a bar over a small range.
TEST_F(PlotPanelTest, ColourBarTicksAreFewAndRound) {
    const auto X = grid2d(4, 5, [](std::size_t i, std::size_t) { return 0.05 + 0.1 * i; });
    const auto Y = grid2d(4, 5, [](std::size_t, std::size_t j) { return 0.03 + 0.06 * j; });
    // The values run from -0.0107 to -0.0107 + 0.0029*19 = 0.0444, a span of about 0.055. A step
    // of 0.01 then gives roughly six ticks.
    panel->redraw_contour(X, Y, grid2d(4, 5, [](std::size_t i, std::size_t j) { return -0.0107 + 0.0029 * (i * 5 + j); }));
    screen_pixels();  // lays the chart out
    vtkAxis* bar = ContourChart::SafeDownCast(panel->ax())->GetColorBar()->GetBarAxis();
    vtkDoubleArray* ticks = bar->GetTickPositions();
    ASSERT_NE(ticks, nullptr);
    // Between 3 and 9 ticks, inclusive.
    EXPECT_GE(ticks->GetNumberOfTuples(), 3);
    EXPECT_LE(ticks->GetNumberOfTuples(), 9);
    const double step = ticks->GetValue(1) - ticks->GetValue(0);
    EXPECT_NEAR(step, 0.01, 1e-12);  // 1, 2, 2.5 or 5 times a power of ten
}

// Zoomed in far enough, "%.2e" labels read five times 2.27e-04.
TEST_F(PlotPanelTest, TickLabelsAreDistinctAndReadAsTheirValuesAtAnyZoom) {
    const std::vector<std::array<double, 2>> ranges{
        {2.27e-4, 2.27e-4 + 4e-9},      // deep zoom into a small value
        {0.99032, 1.00010},             // the sample's narrow temperature range
        {1 - 3e-12, 1 + 3e-12},         // deep zoom around 1
        {1e6, 1e6 + 0.02},              // narrow around a large value
        {1e6, 1e6 + 1e-9},              // a few doubles apart
        {-1e-6 - 2e-13, -1e-6 + 2e-13}, // narrow around a small negative value
        {-0.62, -0.515},
    };
    // A constant line gives both axes something to label. The ranges below are then forced onto
    // them.
    panel->redraw_plot(line_x(16), std::vector<double>(16, 1.0));
    for (const auto& r : ranges) {
        SCOPED_TRACE(std::to_string(r[0]) + " .. " + std::to_string(r[1]));
        // The bottom axis range is set on the axis directly. The left one goes through
        // set_plot_limits.
        panel->ax()->GetAxis(vtkAxis::BOTTOM)->SetRange(r[0], r[1]);
        panel->set_plot_limits(r);
        // The snapshot renders the chart, which computes the tick positions and labels read below.
        ASSERT_TRUE(panel->snapshot().IsOk());
        for (int side : {vtkAxis::LEFT, vtkAxis::BOTTOM}) {
            vtkAxis* axis = panel->ax()->GetAxis(side);
            vtkDoubleArray* ticks = axis->GetTickPositions();
            vtkStringArray* labels = axis->GetTickLabels();
            ASSERT_NE(ticks, nullptr);
            ASSERT_NE(labels, nullptr);
            const vtkIdType n = ticks->GetNumberOfTuples();
            ASSERT_GE(n, 2);
            ASSERT_EQ(labels->GetNumberOfValues(), n);
            // The spacing starts at the full range and shrinks to the smallest gap between
            // neighbouring ticks.
            double spacing = r[1] - r[0];
            for (vtkIdType k = 1; k < n; ++k) spacing = std::min(spacing, ticks->GetValue(k) - ticks->GetValue(k - 1));
            for (vtkIdType k = 0; k < n; ++k) {
                const std::string text = labels->GetValue(k);
                char* end = nullptr;
                const double read = std::strtod(text.c_str(), &end);
                // strtod must use up the whole label, so a label with any trailing text fails.
                EXPECT_EQ(*end, '\0') << text << " is a number";
                // Each label must read back within 5% of the smallest tick spacing. With ticks
                // 1e-9 apart, a label may be off by at most 5e-11.
                EXPECT_LE(std::abs(read - ticks->GetValue(k)), 0.05 * spacing) << text << " reads as " << ticks->GetValue(k);
                if (k > 0) {
                    EXPECT_NE(text, labels->GetValue(k - 1).c_str()) << "neighbouring ticks read alike";
                }
            }
        }
    }
}

// What the screen shows right of one colour-bar tick: where the tick's ink stops and how
// tall the first stroke of its label is (a minus is a thin bar, a digit is tall).
struct BarLabelInk {
    int first_blank = -1;       // first column right of the bar with no ink in the label's rows
    int label_start = -1;       // first column of the label's ink after that gap
    int first_stroke_rows = 0;  // rows inked in that column
};

// A pixel counts as ink when its mean channel value is under 160. The scan starts just right of
// the bar and covers at most 60 columns. It first skips the tick's inked columns, then the blank
// gap, and records the first label column. label_start stays -1 when no label ink appears within
// that reach.
BarLabelInk bar_label_ink(const wxImage& img, int bar_right, int tick_row, int half_height) {
    auto inked = [&](int x, int y) {
        const unsigned char* p = img.GetData() + 3 * (static_cast<std::size_t>(y) * img.GetWidth() + x);
        return p[0] + p[1] + p[2] < 3 * 160;
    };
    auto rows_inked = [&](int x) {
        int n = 0;
        for (int y = std::max(0, tick_row - half_height); y <= std::min(img.GetHeight() - 1, tick_row + half_height); ++y) n += inked(x, y);
        return n;
    };
    BarLabelInk ink;
    // The scan is also capped at the image's last column.
    const int last = std::min(img.GetWidth() - 1, bar_right + 60);
    int x = bar_right + 1;
    while (x <= last && rows_inked(x) > 0) ++x;
    ink.first_blank = x;
    while (x <= last && rows_inked(x) == 0) ++x;
    if (x <= last) {
        ink.label_start = x;
        ink.first_stroke_rows = rows_inked(x);
    }
    return ink;
}

// On screen a negative bar label's minus sign touched its tick and read as part of it,
// so -0.62 … -0.515 looked like 0.62 … 0.52.
TEST_F(PlotPanelTest, ColourBarLabelsShowTheirSignsApartFromTheTicks) {
    struct Case {
        const char* name;
        double low, high;
    };
    // The cases cover all-negative values, values on both sides of zero, and tiny negative values.
    const Case cases[] = {{"negative", -0.62, -0.515}, {"symmetric", -0.75, 0.75}, {"tiny", -3.2e-7, -1.1e-7}};
    const auto X = grid2d(4, 5, [](std::size_t i, std::size_t) { return 0.05 + 0.1 * i; });
    const auto Y = grid2d(4, 5, [](std::size_t, std::size_t j) { return 0.03 + 0.06 * j; });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The 20 cells run linearly from low (index 0) to high (index 19).
        panel->redraw_contour(X, Y, grid2d(4, 5, [&](std::size_t i, std::size_t j) { return c.low + (c.high - c.low) * (i * 5 + j) / 19.0; }));
        const wxImage shown = screen_pixels();
        vtkAxis* axis = ContourChart::SafeDownCast(panel->ax())->GetColorBar()->GetBarAxis();
        const vtkRectf pos = panel->cbar()->GetPosition();
        const int bar_right = static_cast<int>(std::lround(pos.GetX() + pos.GetWidth()));
        // The tick's end is the bar's right edge plus the tick length, rounded up.
        const int tick_end = static_cast<int>(std::ceil(pos.GetX() + pos.GetWidth() + axis->GetTickLength()));
        // Converts the font size from points to 96-dpi pixels and takes 60% of it. At 10 points
        // that is 10*96/72*0.6 = 8 rows above and below the tick.
        const int half_height = static_cast<int>(std::lround(panel->base_font_points() * 96 / 72 * 0.6));
        vtkDoubleArray* ticks = axis->GetTickPositions();
        vtkStringArray* labels = axis->GetTickLabels();
        ASSERT_NE(ticks, nullptr);
        ASSERT_NE(labels, nullptr);
        int checked = 0;
        for (vtkIdType k = 0; k < ticks->GetNumberOfTuples(); ++k) {
            const double t = ticks->GetValue(k);
            const std::string label = labels->GetValue(k);
            // A label starts with '-' exactly when its tick value is negative.
            EXPECT_EQ(label.front() == '-', t < 0) << label;
            // The tick's height on the bar assumes the bar spans the data's low..high linearly.
            const double row_up = pos.GetY() + (t - c.low) / (c.high - c.low) * pos.GetHeight();
            const int row = shown.GetHeight() - 1 - static_cast<int>(std::lround(row_up));
            ++checked;
            const BarLabelInk ink = bar_label_ink(shown, bar_right, row, half_height);
            // The blank column must come within one pixel past the tick's end, leaving a gap
            // before the label.
            EXPECT_LE(ink.first_blank, tick_end + 1) << label << ": a gap between the tick and its label";
            ASSERT_GT(ink.label_start, ink.first_blank) << label << ": the label is drawn";
            // A minus sign is a thin horizontal stroke of at most 3 rows. A leading digit inks at
            // least 5 rows in its first column.
            if (t < 0) EXPECT_LE(ink.first_stroke_rows, 3) << label << " starts with a thin minus stroke";
            else EXPECT_GE(ink.first_stroke_rows, 5) << label << " starts with a digit";
        }
        EXPECT_GE(checked, 2);
    }
}

// Runs of inked columns right of the colour bar, over the bar's height: the ticks, their
// labels and, when there is one, the title. Each run is {first column, last column},
// counted from from_x (the bar moves left to make room for a title).
std::vector<std::array<int, 2>> inked_column_runs(const wxImage& img, int from_x, int top_row, int bottom_row) {
    // A column counts as inked if any pixel between top_row and bottom_row has a mean channel
    // value under 160.
    auto column_inked = [&](int x) {
        for (int y = std::max(0, top_row); y <= std::min(img.GetHeight() - 1, bottom_row); ++y) {
            const unsigned char* p = img.GetData() + 3 * (static_cast<std::size_t>(y) * img.GetWidth() + x);
            if (p[0] + p[1] + p[2] < 3 * 160) return true;
        }
        return false;
    };
    std::vector<std::array<int, 2>> runs;
    for (int x = from_x; x < img.GetWidth(); ++x) {
        if (!column_inked(x)) continue;
        const int at = x - from_x;
        // Adjacent inked columns extend the last run, while one blank column starts a new run.
        // Columns at from_x+2, +3 and +7 give {2,3} and {7,7}.
        if (!runs.empty() && runs.back()[1] == at - 1) runs.back()[1] = at;
        else runs.push_back({at, at});
    }
    return runs;
}

TEST_F(PlotPanelTest, ContourAxesAndColourBarShowTheirTitles) {
    const auto X = grid2d(4, 5, [](std::size_t i, std::size_t) { return 0.05 + 0.1 * i; });
    const auto Y = grid2d(4, 5, [](std::size_t, std::size_t j) { return 0.03 + 0.06 * j; });
    const auto D = grid2d(4, 5, [](std::size_t i, std::size_t j) { return -0.5 + 0.05 * (i * 5 + j); });
    std::vector<std::array<int, 2>> runs_without_title;
    // The first pass has no title and records the runs. The second pass adds a title and compares
    // against them.
    for (const Label& title : {Label{}, Label{"ρ u_u"}}) {
        SCOPED_TRACE(title.value_or("no title"));
        panel->redraw_contour(X, Y, D, std::string("x"), std::string("θ"), title);
        EXPECT_EQ(panel->ax()->GetAxis(vtkAxis::BOTTOM)->GetTitle(), "x");
        EXPECT_EQ(panel->ax()->GetAxis(vtkAxis::LEFT)->GetTitle(), "θ");
        // With no title, the bar's title is the empty string.
        EXPECT_EQ(ContourChart::SafeDownCast(panel->ax())->GetColorBar()->title, title.value_or(""));

        const wxImage shown = screen_pixels();
        const vtkRectf pos = panel->cbar()->GetPosition();
        // Converts the bar's rectangle, counted up from the bottom, into the image rows it covers.
        const int top = shown.GetHeight() - 1 - static_cast<int>(pos.GetY() + pos.GetHeight());
        const int bottom = shown.GetHeight() - 1 - static_cast<int>(pos.GetY());
        const int bar_right = static_cast<int>(std::lround(pos.GetX() + pos.GetWidth()));
        const auto runs = inked_column_runs(shown, bar_right + 1, top, bottom);
        ASSERT_FALSE(runs.empty());
        // The last inked column must end before the canvas's last column.
        EXPECT_LT(bar_right + 1 + runs.back()[1], shown.GetWidth() - 1) << "nothing runs off the canvas";
        if (!title) {
            runs_without_title = runs;
            continue;
        }
        // Offsets are taken from each pass's own bar edge, so the two passes compare even though
        // the bar moves. The title must add exactly one run, starting at least 3 columns past
        // where the untitled labels ended.
        ASSERT_EQ(runs.size(), runs_without_title.size() + 1) << "the title stands apart, right of the labels";
        EXPECT_GE(runs.back()[0], runs_without_title.back()[1] + 3);
    }
}

TEST_F(PlotPanelTest, SavedFiguresAre300DpiTransparentAndLeaveTheScreenFontAlone) {
    std::vector<double> x = line_x(20), y(20);
    for (int i = 0; i < 20; ++i) y[i] = std::sin(i * 0.3);
    panel->redraw_plot(x, y, std::string("x"), std::string("ρ u_u"));
    qvgui::run_events(50);
    // The screen font size is recorded before saving. After the save it must be unchanged.
    const double font = panel->base_font_points();
    const wxSize canvas = panel->canvas()->GetClientSize();

    const fs::path png = dir / "fig.png";
    panel->savefigure(png.string());
    EXPECT_EQ(panel->base_font_points(), font);
    wxImage img;
    ASSERT_TRUE(img.LoadFile(png.string(), wxBITMAP_TYPE_PNG));
    img.SaveFile((fs::temp_directory_path() / "qv_plot_saved.png").string(), wxBITMAP_TYPE_PNG);
    // The figure is the canvas at 300 dpi (canvas pixels at 96 dpi), cropped to the drawing plus 30 px of margin.
    const double full_w = canvas.x * 300.0 / 96, full_h = canvas.y * 300.0 / 96;
    EXPECT_LE(img.GetWidth(), full_w + 60);
    EXPECT_GT(img.GetWidth(), full_w * 0.6);
    EXPECT_LE(img.GetHeight(), full_h + 60);
    EXPECT_GT(img.GetHeight(), full_h * 0.6);
    // pHYs: 300 dpi = 11811 pixels per metre on both axes.
    const std::string bytes = read_file(png);
    // Finds the pHYs chunk type. The next 4 bytes are pixels per unit in x, the 4 after are y, and
    // then comes a 1-byte unit.
    const std::size_t phys = bytes.find("pHYs");
    ASSERT_NE(phys, std::string::npos);
    // Reads a big-endian 32-bit value, the byte order PNG uses.
    const auto u32 = [&](std::size_t at) {
        return (static_cast<unsigned>(static_cast<unsigned char>(bytes[at])) << 24) | (static_cast<unsigned char>(bytes[at + 1]) << 16) |
               (static_cast<unsigned char>(bytes[at + 2]) << 8) | static_cast<unsigned char>(bytes[at + 3]);
    };
    EXPECT_EQ(u32(phys + 4), 11811u);
    EXPECT_EQ(u32(phys + 8), 11811u);
    EXPECT_EQ(bytes[phys + 12], 1) << "unit: metre";
    ASSERT_TRUE(img.HasAlpha());
    // Both the top-left and bottom-right corners must be fully transparent.
    EXPECT_EQ(img.GetAlpha(0, 0), 0) << "transparent background";
    EXPECT_EQ(img.GetAlpha(img.GetWidth() - 1, img.GetHeight() - 1), 0);
    // The drawing reaches exactly 30 px (0.1 in) from each edge.
    auto column_has_ink = [&](int col) {
        for (int r = 0; r < img.GetHeight(); ++r)
            if (img.GetAlpha(col, r)) return true;
        return false;
    };
    // Column 29 is empty and column 30 holds ink, so the left margin is exactly 30 pixels.
    EXPECT_FALSE(column_has_ink(29));
    EXPECT_TRUE(column_has_ink(30));
    EXPECT_GT(count_colours(img).red, 2000);

    const fs::path svg = dir / "fig.svg";
    panel->savefigure(svg.string());
    const std::string svg_text = read_file(svg);
    EXPECT_NE(svg_text.find("<svg"), std::string::npos);
    // The Greek letter from the y label appears literally in the SVG.
    EXPECT_NE(svg_text.find("ρ"), std::string::npos) << "Unicode labels stay text";

    const fs::path pdf = dir / "fig.pdf";
    panel->savefigure(pdf.string());
    EXPECT_EQ(read_file(pdf).substr(0, 5), "%PDF-");

    // An unknown extension throws std::invalid_argument and leaves no file behind.
    EXPECT_THROW(panel->savefigure((dir / "fig.xyz").string()), std::invalid_argument);
    EXPECT_FALSE(fs::exists(dir / "fig.xyz"));
}

TEST_F(PlotPanelTest, ContourFigureExportsKeepTheMesh) {
    const auto X = grid2d(8, 6, [](std::size_t i, std::size_t) { return 1.0 * i; });
    const auto Y = grid2d(8, 6, [](std::size_t, std::size_t j) { return 1.0 * j; });
    const auto D = grid2d(8, 6, [](std::size_t i, std::size_t j) { return static_cast<double>(i + j); });
    panel->redraw_contour(X, Y, D, std::string("0"), std::string("1"));
    const fs::path png = dir / "contour.png";
    panel->savefigure(png.string());
    wxImage img;
    ASSERT_TRUE(img.LoadFile(png.string(), wxBITMAP_TYPE_PNG));
    img.SaveFile((fs::temp_directory_path() / "qv_plot_contour_saved.png").string(), wxBITMAP_TYPE_PNG);
    // More than 100000 coloured pixels shows the mesh was filled in the 300-dpi PNG.
    EXPECT_GT(count_colours(img).other_colour, 100000);
    const fs::path pdf = dir / "contour.pdf";
    panel->savefigure(pdf.string());
    // A PDF over 10000 bytes is taken as holding the mesh's drawing.
    EXPECT_GT(read_file(pdf).size(), 10000u);
}

// Fill colours of the SVG's filled shapes at least `min_size` units wide and high
// (mesh cells, not the colour bar's thin bands).
std::set<std::string> large_shape_fills(const std::string& svg, double min_size) {
    // Captures a polygon's lowercase six-digit fill colour and its points list. A fill attribute
    // must come before points to match.
    static const std::regex polygon(R"re(<polygon fill="(#[0-9a-f]{6})"[^>]*points="([^"]*)")re");
    std::set<std::string> fills;
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), polygon); it != std::sregex_iterator(); ++it) {
        std::istringstream points((*it)[2].str());
        // Each "x,y" pair updates a bounding box. A polygon with no readable points keeps inverted
        // bounds and is left out. "0,0 12,0 12,15 0,15" is 12 by 15 and passes a min_size of 10.
        double x, y, xlo = 1e300, xhi = -1e300, ylo = 1e300, yhi = -1e300;
        char comma;
        while (points >> x >> comma >> y) {
            xlo = std::min(xlo, x);
            xhi = std::max(xhi, x);
            ylo = std::min(ylo, y);
            yhi = std::max(yhi, y);
        }
        if (xhi - xlo >= min_size && yhi - ylo >= min_size) fills.insert((*it)[1].str());
    }
    return fills;
}

// Contour SVG and PDF were one embedded picture: now each cell is a shape in its own colour
// and the labels are text, as in profile figures.
TEST_F(PlotPanelTest, ContourVectorExportsDrawCellsAndText) {
    const std::size_t P = 6, Q = 4;
    const auto X = grid2d(P, Q, [](std::size_t i, std::size_t) { return 1.0 * i; });
    const auto Y = grid2d(P, Q, [](std::size_t, std::size_t j) { return 1.0 * j; });
    // 24 cells with the distinct values 0 to 23.
    const auto D = grid2d(P, Q, [&](std::size_t i, std::size_t j) { return static_cast<double>(i * Q + j); });
    panel->redraw_contour(X, Y, D, std::string("x"), std::string("θ"), std::string("ρ u_u"));

    const fs::path svg_path = dir / "contour.svg";
    panel->savefigure(svg_path.string());
    const std::string svg = read_file(svg_path);
    EXPECT_EQ(svg.find("<image"), std::string::npos) << "no embedded picture";
    // Each label must appear as the whole content of a text element.
    for (const std::string label : {"x", "θ", "ρ u_u"}) EXPECT_NE(svg.find(">" + label + "</text>"), std::string::npos) << label;
    std::set<std::string> cell_colours;
    for (std::size_t i = 0; i < P; ++i)
        for (std::size_t j = 0; j < Q; ++j) {
            const unsigned char* c = panel->cmap()->MapValue(D(i, j));
            char hex[8];
            // Formats each cell's table colour as lowercase hex, the form the regex captures.
            std::snprintf(hex, sizeof hex, "#%02x%02x%02x", c[0], c[1], c[2]);
            cell_colours.insert(hex);
        }
    // Set equality requires that every cell's colour has a large shape and that no large shape has
    // any other colour.
    EXPECT_EQ(large_shape_fills(svg, 10), cell_colours) << "every cell a shape in its value's colour";

    const fs::path pdf_path = dir / "contour.pdf";
    panel->savefigure(pdf_path.string());
    const std::string pdf = read_file(pdf_path);
    EXPECT_EQ(pdf.find("/Image"), std::string::npos) << "no embedded picture";
    EXPECT_NE(pdf.find("/FontFile"), std::string::npos) << "labels are text in an embedded font";
}

TEST_F(PlotPanelTest, ScriptsFollowTheViewAndRefuseOtherExtensions) {
    panel->set_view_source([] {
        // The record window expected below, 8 to 12, lies 2 either side of the 10 given here.
        return kestory::ScriptView{"Profile", "/data/run/", "rho u", 10, 2, 1, 2, 4, 1};
    });
    const fs::path py = dir / "script.py";
    panel->writescript(py.string());
    const std::string text = read_file(py);
    EXPECT_NE(text.find("\nstartrec=8\nendrec=12\n"), std::string::npos);
    EXPECT_NE(text.find("\nfdir = '/data/run/'\n"), std::string::npos);
    EXPECT_NE(text.find("plotObj = PPObj.plotlist['rho u']\n"), std::string::npos);
    // The package parent written into the script must really contain kestory/__init__.py.
    const std::string ppdir = kestory::visualiser::kestory_package_parent();
    EXPECT_TRUE(fs::exists(fs::path(ppdir) / "kestory" / "__init__.py"));
    EXPECT_NE(text.find("ppdir = '" + ppdir + "'\n"), std::string::npos);

    const fs::path m = dir / "script.m";
    panel->writescript(m.string());
    EXPECT_NE(read_file(m).find("%Get profile"), std::string::npos);
    // An upper-case ".M" is refused. So is a dot that sits only in a directory name, and so is no
    // extension at all. None of these creates a file.
    for (const char* bad : {"script.M", "a.b/script", "script"}) {
        EXPECT_THROW(panel->writescript((dir / bad).string()), std::invalid_argument) << bad;
        EXPECT_FALSE(fs::exists(dir / bad)) << bad;
    }
}

TEST_F(PlotPanelTest, PanWithTheMouseThenBackForwardAndHome) {
    panel->redraw_plot(line_x(10), std::vector<double>(10, 1.0));
    qvgui::run_events(50);
    const auto start = panel->current_view();
    panel->set_mode(PlotPanel::Mode::pan);
    EXPECT_TRUE(panel->chart_toolbar()->GetToolState(PlotPanel::tool_pan));
    auto* canvas = panel->canvas();
    const wxSize s = canvas->GetClientSize();
    // Builds a mouse event at a canvas position and has the canvas's handler process it at once.
    // m_leftDown marks the motions as a drag.
    auto send = [&](wxEventType type, int x, int y, bool left_down) {
        wxMouseEvent e(type);
        e.SetPosition(wxPoint(x, y));
        e.m_leftDown = left_down;
        e.SetEventObject(canvas);
        canvas->GetEventHandler()->ProcessEvent(e);
    };
    // Presses at the centre, moves right in ten 10-pixel steps, then releases 100 pixels right of
    // the start.
    send(wxEVT_LEFT_DOWN, s.x / 2, s.y / 2, true);
    for (int k = 1; k <= 10; ++k) send(wxEVT_MOTION, s.x / 2 + 10 * k, s.y / 2, true);
    send(wxEVT_LEFT_UP, s.x / 2 + 100, s.y / 2, false);
    qvgui::run_events(100);
    const auto panned = panel->current_view();
    EXPECT_LT(panned[0], start[0]) << "dragging right moves the x range left";
    // back restores the view from before the drag, forward returns to the panned view, and home
    // returns to the first view.
    panel->back();
    EXPECT_EQ(panel->current_view(), start);
    panel->forward();
    EXPECT_EQ(panel->current_view(), panned);
    panel->home();
    EXPECT_EQ(panel->current_view(), start);
}

TEST_F(PlotPanelTest, UpdatesAreFastAndDoNotRebuild) {
    std::vector<double> x = line_x(300), y(300);
    for (int i = 0; i < 300; ++i) y[i] = std::cos(i * 0.05);
    panel->redraw_plot(x, y);
    // The first render happens before timing starts, so set-up cost stays out of the averages.
    panel->snapshot();
    const long built = panel->charts_built();
    const auto t0 = std::chrono::steady_clock::now();
    for (int k = 0; k < 20; ++k) {
        // y[0] changes on every pass, so each update carries new data.
        y[0] = k;
        panel->update_plot(x, y);
        panel->canvas()->render_now();
    }
    const double line_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count() / 20;

    const std::size_t n = 256;
    std::vector<double> c(n);
    // Squared spacing makes the cells widen from 0 towards 10, so the mesh is not uniform.
    for (std::size_t i = 0; i < n; ++i) c[i] = std::pow(i / 255.0, 2) * 10;  // non-uniform
    const auto X = grid2d(n, n, [&](std::size_t i, std::size_t) { return c[i]; });
    const auto Y = grid2d(n, n, [&](std::size_t, std::size_t j) { return c[j]; });
    auto D = grid2d(n, n, [](std::size_t i, std::size_t j) { return std::sin(i * 0.1) * std::cos(j * 0.1); });
    panel->redraw_contour(X, Y, D);
    panel->snapshot();
    const auto t1 = std::chrono::steady_clock::now();
    for (int k = 0; k < 10; ++k) {
        D(0, 0) = k;
        panel->update_contour(D);
        panel->canvas()->render_now();
    }
    const double mesh_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t1).count() / 10;
    std::printf("update+render: 300-point line %.1f ms, 256x256 mesh %.1f ms\n", line_ms, mesh_ms);
    // Exactly one chart was built after the baseline: the contour redraw. None of the 30 updates
    // built one.
    EXPECT_EQ(panel->charts_built(), built + 1);
    // Average update-plus-render time must stay under 200 ms for the line and under 1000 ms for
    // the mesh.
    EXPECT_LT(line_ms, 200);
    EXPECT_LT(mesh_ms, 1000);
}

}  // namespace
