// OpenFOAM's own tutorial cases (tests/data/openfoam/tutorials) opened in the
// viewer: the field list, the profile on the reader's grid with the library's
// values, and a contour that leaves the cells outside the mesh blank.
#include <vtkAxis.h>
#include <vtkChartXY.h>
#include <vtkDataArray.h>
#include <vtkLookupTable.h>
#include <vtkPlot.h>
#include <vtkTable.h>
#include <wx/combobox.h>
#include <wx/radiobox.h>
#include <wx/sizer.h>
#include <wx/statusbr.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "guitest.hpp"
#include "kestory/allpostproc.hpp"
#include "kestory/openfoam/openfoam_rawdata.hpp"
#include "kestory/visualiser/choosefield.hpp"
#include "kestory/visualiser/mainframe.hpp"
#include "kestory/visualiser/plot.hpp"
#include "kestory/visualiser/sliders.hpp"
#include "kestory/visualiser/visuals.hpp"
#include "kestory/visualiser/vtkcanvas.hpp"
#include "xshot.hpp"  // last: Xlib macros

using namespace kestory::visualiser;

namespace {

// QV_TEST_DATA is the compiled-in root of the test data. The path ends in '/', the form in which
// the panel, All_PostProc and the raw reader all receive it.
std::string case_dir(const std::string& name) { return std::string(QV_TEST_DATA) + "/openfoam/tutorials/" + name + "/"; }

// Reads column k of the plot's input table as doubles. A column that is not a vtkDataArray gives
// an empty vector, so size checks fail instead of the loop reading through null.
std::vector<double> column(vtkPlot* line, int k) {
    vtkDataArray* a = vtkDataArray::SafeDownCast(line->GetInput()->GetColumn(k));
    std::vector<double> v(static_cast<std::size_t>(a ? a->GetNumberOfTuples() : 0));
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = a->GetTuple1(static_cast<vtkIdType>(i));
    return v;
}

// Compares every step with the first one, to within 1e-9 of its size. Fewer than three points pass
// trivially. Example: {0, 1, 2.5} has steps 1 and 1.5, so the result is false.
bool evenly_spaced(const std::vector<double>& x) {
    for (std::size_t i = 2; i < x.size(); ++i)
        if (std::abs((x[i] - x[i - 1]) - (x[1] - x[0])) > 1e-9 * std::abs(x[1] - x[0])) return false;
    return true;
}

// Sum of absolute RGB differences, from 0 to 765. The bytes are promoted to int before
// subtracting, so a negative difference is kept until abs.
int colour_distance(const unsigned char* a, const unsigned char* b) {
    return std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]);
}

// Distance of a pixel's colour to the nearest colour of the lookup table.
int distance_to_map(vtkLookupTable* lut, const unsigned char* px) {
    // 1 << 20 is above any possible distance (765), so the first table entry always replaces it.
    int best = 1 << 20;
    for (vtkIdType k = 0; k < lut->GetNumberOfTableValues(); ++k) {
        double rgba[4];
        lut->GetTableValue(k, rgba);
        // Table values are doubles in 0..1 and are scaled to bytes with rounding: 0.5 becomes 128.
        const unsigned char c[3] = {static_cast<unsigned char>(std::lround(rgba[0] * 255)),
                                    static_cast<unsigned char>(std::lround(rgba[1] * 255)),
                                    static_cast<unsigned char>(std::lround(rgba[2] * 255))};
        best = std::min(best, colour_distance(c, px));
    }
    return best;
}

struct TutorialCase {
    const char* name;
    int normal;            // the profile's axis
    bool graded;           // its cells differ in width along that axis
    bool cells_outside;    // the mesh fills only part of its bounding box (resampled)
};

// The profile test uses these normals. The contour test always takes normal 2, the one-cell-thick
// direction.
const TutorialCase kCases[] = {
    {"cavity", 0, false, false},
    {"cavityGrade", 1, true, false},
    {"pitzDaily", 1, false, true},
};

class Tutorials : public qvgui::FrameFixture {
protected:
    void SetUp() override {
        FrameFixture::SetUp();
        // Message boxes are recorded into messages instead of shown. TearDown clears the hook
        // because the lambda captures this.
        message_dialog_hook = [this](const wxString& msg, const wxString&, long) { messages.push_back(msg.utf8_string()); };
        // expect_drawn_without_error reads the status bar, so the frame needs one.
        frame->CreateStatusBar();
        frame->SetSize(1400, 900);
    }
    void TearDown() override {
        message_dialog_hook = nullptr;
        FrameFixture::TearDown();
    }
    // A second open replaces the panel. SetSizer(nullptr) deletes the old sizer, which still
    // refers to the panel, before the panel itself is destroyed, and pending events run before the
    // new panel is built.
    void open(const std::string& dir) {
        if (panel) {
            frame->SetSizer(nullptr);
            panel->Destroy();
            qvgui::run_events(20);
        }
        // Cleared per case, so one case's error message cannot fail the next.
        messages.clear();
        panel = new VisualiserPanel(frame, dir);
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        sizer->Add(panel, 1, wxEXPAND);
        frame->SetSizer(sizer);
        frame->Layout();
        qvgui::run_events(100);
    }
    FieldChooserPanel* choose() { return panel->choosep; }
    // ASSERT_NE returns only from this helper. The tests therefore check panel->fieldname
    // afterwards so that they stop too.
    void pick_field(const std::string& shown) {
        wxRadioBox* box = choose()->fieldtype_p->fieldradiobox;
        const int index = box->FindString(wxString::FromUTF8(shown));
        ASSERT_NE(index, wxNOT_FOUND) << shown;
        qvgui::send(box, wxEVT_RADIOBOX, index);
    }
    // ChangeValue sets the text without a text-changed event. The explicit TEXT_ENTER event is
    // what makes the panel apply the record.
    void type_record(long rec) {
        wxTextCtrl* box = panel->slidersp->recslider->slidertext;
        box->ChangeValue(std::to_string(rec));
        qvgui::send(box, wxEVT_TEXT_ENTER);
    }
    void expect_drawn_without_error() {
        EXPECT_EQ(frame->GetStatusBar()->GetStatusText(), "");
        // gtest streams the message only when the check fails. front() is therefore read only when
        // at least one message exists.
        EXPECT_TRUE(messages.empty()) << messages.front();
    }
    // The canvas as the X server shows it, after a render of what is drawn now.
    wxImage canvas_on_screen() {
        // The layout is settled and events run both before and after the explicit render, so the
        // screen grab shows the finished image.
        frame->Layout();
        qvgui::run_events(100);
        panel->plotp->canvas()->render_now();
        qvgui::run_events(100);
        return qvgui::screen_region(panel->plotp->canvas()->GetScreenRect());
    }

    VisualiserPanel* panel = nullptr;
    std::vector<std::string> messages;
};

TEST_F(Tutorials, ProfileOfUHasTheLibraryValuesOnTheReadersGrid) {
    constexpr long rec = 1;
    for (const TutorialCase& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string dir = case_dir(c.name);
        open(dir);
        const wxRadioBox* fields = choose()->fieldtype_p->fieldradiobox;
        EXPECT_NE(fields->FindString("U"), wxNOT_FOUND);
        EXPECT_NE(fields->FindString("p"), wxNOT_FOUND);
        pick_field("U");
        ASSERT_EQ(panel->fieldname, "U");
        qvgui::send(choose()->component_p->normalcombobox, wxEVT_COMBOBOX, c.normal);
        type_record(rec);
        ASSERT_EQ(panel->normal, c.normal);
        // Bounds (rec, rec) means a window of width 0: only record 1 is averaged, the same as the
        // library call below.
        ASSERT_EQ(panel->recs.bounds(), std::make_pair(rec, rec));
        ASSERT_EQ(panel->components.component, 0);
        expect_drawn_without_error();

        kestory::All_PostProc pp(dir);
        const auto [coords, values] = pp.plotlist.at("U")->profile(c.normal, rec, rec);
        // The reader's grid along the profile's normal is the x the panel must show.
        const kestory::Axis1D grid = kestory::OpenFOAM_RawData(dir, "U", 3).grid[static_cast<std::size_t>(c.normal)];
        ASSERT_EQ(panel->plotp->lines().size(), 1u);
        vtkPlot* line = panel->plotp->lines()[0];
        const std::vector<double> x = column(line, 0), y = column(line, 1);
        ASSERT_EQ(x.size(), grid.size());
        ASSERT_EQ(y.size(), values.shape(0));
        for (std::size_t i = 0; i < x.size(); ++i) {
            // Exact equality: the panel's x values are expected to be the reader's grid values
            // unchanged, not recomputed.
            EXPECT_EQ(x[i], grid(i)) << "x at " << i;
            ASSERT_TRUE(std::isfinite(values(i, 0))) << "library value at " << i;
            // The tolerance is 1e-12 scaled by 1 + |value|; for a value of 2.0 it is 3e-12.
            EXPECT_NEAR(y[i], values(i, 0), 1e-12 * (1 + std::abs(values(i, 0)))) << "value at " << i;
        }
        // A graded case must give uneven x steps and the others even ones, so the grid is shown as
        // read, not resampled evenly.
        EXPECT_EQ(evenly_spaced(x), !c.graded);
    }
}

// Each cell of the plane is sampled at its centre, mapped to the screen by the
// chart's own axes and plot area; only cells whose eight neighbours are alike
// (all inside or all outside the mesh) are judged, so a pixel on an edge never is.
TEST_F(Tutorials, ContourOfULeavesTheCellsOutsideTheMeshBlank) {
    constexpr long rec = 1;
    for (const TutorialCase& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string dir = case_dir(c.name);
        open(dir);
        // Index 1 of the plot-type radio box is Contour, as the ASSERT below confirms.
        qvgui::send(choose()->plottype_p->radiobox, wxEVT_RADIOBOX, 1);
        pick_field("U");
        qvgui::send(choose()->component_p->normalcombobox, wxEVT_COMBOBOX, 2);
        type_record(rec);
        ASSERT_EQ(panel->plottype, "Contour");
        ASSERT_EQ(panel->normal, 2);
        ASSERT_EQ(panel->recs.bounds(), std::make_pair(rec, rec));
        expect_drawn_without_error();

        kestory::All_PostProc pp(dir);
        auto field = pp.plotlist.at("U");
        ASSERT_EQ(field->grid[2].size(), 1u) << "one cell across: the plane is the whole case";
        // The library's contour over axes 0 and 1 gives P×Q cells, with X and Y the matching
        // coordinates.
        const auto [X, Y, values] = field->contour({0, 1}, rec, rec);
        const std::size_t P = values.shape(0), Q = values.shape(1);

        const wxImage shown = canvas_on_screen();
        ASSERT_TRUE(shown.IsOk());
        vtkChartXY* chart = panel->plotp->ax();
        vtkAxis* xa = chart->GetAxis(vtkAxis::BOTTOM);
        vtkAxis* ya = chart->GetAxis(vtkAxis::LEFT);
        const vtkVector2i p1(chart->GetPoint1()), p2(chart->GetPoint2());
        // Maps a data point linearly into the chart's plot area. VTK counts y upward from the
        // bottom and the image counts it downward, so py is flipped against height - 1. The result
        // points at that pixel's 3 RGB bytes.
        auto pixel_at = [&](double x, double y) {
            const double fx = (x - xa->GetMinimum()) / (xa->GetMaximum() - xa->GetMinimum());
            const double fy = (y - ya->GetMinimum()) / (ya->GetMaximum() - ya->GetMinimum());
            const int px = static_cast<int>(p1.GetX() + fx * (p2.GetX() - p1.GetX()));
            const int py = shown.GetHeight() - 1 - static_cast<int>(p1.GetY() + fy * (p2.GetY() - p1.GetY()));
            return shown.GetData() + 3 * (static_cast<std::size_t>(py) * shown.GetWidth() + px);
        };
        // The first pixel of the grab is the canvas's top-left corner, outside the chart.
        const unsigned char* background = shown.GetData();  // the canvas's corner, outside the chart
        vtkLookupTable* lut = panel->plotp->cmap();
        // Unless the background is more than 30 away from every map colour, a blank cell could not
        // be told from a coloured one.
        ASSERT_GT(distance_to_map(lut, background), 30) << "the background is told apart from the colour map";

        // A NaN in component 0 marks a cell outside the mesh.
        auto outside = [&](std::size_t i, std::size_t j) { return std::isnan(values(i, j, 0)); };
        long blank = 0, coloured = 0;
        bool any_outside = false;
        // any_outside scans every cell, border included. The judging loop below skips the border.
        for (std::size_t i = 0; i < P; ++i)
            for (std::size_t j = 0; j < Q; ++j) any_outside |= outside(i, j);
        // Only interior cells have all eight neighbours. With P = 3, only i = 1 is judged.
        for (std::size_t i = 1; i + 1 < P; ++i)
            for (std::size_t j = 1; j + 1 < Q; ++j) {
                int nan_neighbours = 0;
                int nearest = 1 << 20;
                const unsigned char* px = pixel_at(X(i, j), Y(i, j));
                // Counts NaN cells in the 3×3 block, centre included. For the others it keeps the
                // smallest distance from the pixel to their mapped colours, so a pixel may match
                // any neighbour's colour.
                for (std::size_t a = i - 1; a <= i + 1; ++a)
                    for (std::size_t b = j - 1; b <= j + 1; ++b) {
                        if (outside(a, b)) ++nan_neighbours;
                        else nearest = std::min(nearest, colour_distance(px, lut->MapValue(values(a, b, 0))));
                    }
                // All nine outside: the pixel must be within 6 of the background.
                if (nan_neighbours == 9) {
                    ++blank;
                    EXPECT_LE(colour_distance(px, background), 6) << "cell " << i << "," << j << " outside the mesh";
                } else if (nan_neighbours == 0) {
                    ++coloured;
                    EXPECT_LE(nearest, 15) << "cell " << i << "," << j << " shows its value's colour";
                }
            }
        EXPECT_EQ(any_outside, c.cells_outside);
        // A case with cells outside the mesh must have at least one fully blank block; the others
        // must have none.
        EXPECT_EQ(blank > 0, c.cells_outside) << "cells judged blank: " << blank;
        EXPECT_GT(coloured, 0);
    }
}

}  // namespace
