/*
 * Draws a rectilinear mesh of coloured cells in a VTK chart, with a colour bar beside it. MeshPlot
 * keeps cell edges and one value per cell, maps the values through a lookup table into RGBA
 * colours, and builds its polygons lazily at paint time in the chart's shift-scaled coordinates;
 * with cells_as_rects it instead batches the cells into rectangles by colour. ColorBar is a colour
 * legend that can paint itself as 256 flat bands, outlines the bar and adds a rotated title.
 * ContourChart puts a vertical ColorBar in place of its legend, reserves room for it on the right
 * and pins it beside the plot area.
 */
#include "kestory/visualiser/meshplot.hpp"

#include <vtkAbstractMapper.h>
#include <vtkAxis.h>
#include <vtkBrush.h>
#include <vtkCellArray.h>
#include <vtkPen.h>
#include <vtkContext2D.h>
#include <vtkContextDevice2D.h>
#include <vtkObjectFactory.h>
#include <vtkNew.h>
#include <vtkPoints.h>
#include <vtkStringArray.h>
#include <vtkTextProperty.h>
#include <vtkVector.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>

#include "kestory/core/colormap.hpp"

namespace kestory::visualiser {

vtkStandardNewMacro(MeshPlot);
vtkStandardNewMacro(ColorBar);
vtkStandardNewMacro(ContourChart);

// Builds a 256-entry table sampled from the rdylbu_r colour map over [low, high]; NaN maps to
// fully transparent, so the rectangle path skips NaN cells.
vtkSmartPointer<vtkLookupTable> make_rdylbu_r(double low, double high) {
    constexpr int n = 256;
    auto lut = vtkSmartPointer<vtkLookupTable>::New();
    lut->SetNumberOfTableValues(n);
    const std::vector<RGB> colours = rdylbu_r().sample(n);
    for (int k = 0; k < n; ++k) {
        const RGB& c = colours[static_cast<std::size_t>(k)];
        lut->SetTableValue(k, c[0], c[1], c[2], 1.0);
    }
    lut->SetNanColor(0, 0, 0, 0);
    lut->SetRange(low, high);
    lut->Build();
    return lut;
}

void MeshPlot::SetEdges(std::vector<double> xedges, std::vector<double> yedges) {
    xedges_ = std::move(xedges);
    yedges_ = std::move(yedges);
    // Dropping the poly data makes the next Paint rebuild the geometry; the colours are kept, and
    // Paint draws nothing until their count matches the new cells.
    poly_ = nullptr;
    Modified();
}

void MeshPlot::SetValues(std::vector<double> values) {
    values_ = std::move(values);
    Recolour();
}

void MeshPlot::SetLookupTable(vtkLookupTable* lut) {
    lut_ = lut;
    Recolour();
}

void MeshPlot::BuildPolyData() {
    const std::size_t nx = xedges_.size(), ny = yedges_.size();
    poly_ = vtkSmartPointer<vtkPolyData>::New();
    // Fewer than two edges on either axis leaves an empty poly data and the recorded shift-scale
    // unchanged.
    if (nx < 2 || ny < 2) return;
    double ss[4] = {0, 0, 1, 1};
    const vtkRectd shift_scale = GetShiftScale();
    ss[0] = shift_scale.GetX();
    ss[1] = shift_scale.GetY();
    ss[2] = shift_scale.GetWidth();
    ss[3] = shift_scale.GetHeight();
    std::copy(ss, ss + 4, built_shift_scale_);
    vtkNew<vtkPoints> points;
    points->SetDataTypeToFloat();
    points->SetNumberOfPoints(static_cast<vtkIdType>(nx * ny));
    // Point (i, j) lies at index i·ny + j, shifted and scaled as the chart does its own data; the
    // shift-scale used is recorded for Paint.
    for (std::size_t i = 0; i < nx; ++i)
        for (std::size_t j = 0; j < ny; ++j)
            points->SetPoint(static_cast<vtkIdType>(i * ny + j), (xedges_[i] + ss[0]) * ss[2], (yedges_[j] + ss[1]) * ss[3], 0.0);
    vtkNew<vtkCellArray> cells;
    cells->AllocateExact(static_cast<vtkIdType>((nx - 1) * (ny - 1)), static_cast<vtkIdType>(4 * (nx - 1) * (ny - 1)));
    // Cell (i, j) in row-major order, the order of the values.
    for (std::size_t i = 0; i + 1 < nx; ++i)
        for (std::size_t j = 0; j + 1 < ny; ++j) {
            const vtkIdType a = static_cast<vtkIdType>(i * ny + j);
            // Corners (i, j), (i+1, j), (i+1, j+1), (i, j+1): with 3 x-edges and 2 y-edges, cell
            // (0, 0) is {0, 2, 3, 1} and cell (1, 0) is {2, 4, 5, 3}.
            const vtkIdType quad[4] = {a, a + static_cast<vtkIdType>(ny), a + static_cast<vtkIdType>(ny) + 1, a + 1};
            cells->InsertNextCell(4, quad);
        }
    poly_->SetPoints(points);
    poly_->SetPolys(cells);
}

void MeshPlot::Recolour() {
    // Without a lookup table the old colours stay; SetLookupTable recolours from the stored
    // values.
    if (!lut_) return;
    colours_ = vtkSmartPointer<vtkUnsignedCharArray>::New();
    colours_->SetNumberOfComponents(4);
    // One RGBA tuple per value, in the values' order.
    colours_->SetNumberOfTuples(static_cast<vtkIdType>(values_.size()));
    unsigned char* out = colours_->GetPointer(0);
    for (std::size_t k = 0; k < values_.size(); ++k) {
        const unsigned char* c = lut_->MapValue(values_[k]);
        std::copy(c, c + 4, out + 4 * k);
    }
    // The drawing device caches what it drew per poly data object: new colours take a new
    // object (sharing points and cells).
    if (poly_) {
        auto fresh = vtkSmartPointer<vtkPolyData>::New();
        fresh->ShallowCopy(poly_);
        poly_ = fresh;
    }
    Modified();
}

void MeshPlot::PaintCellsAsRects(vtkContext2D* painter) {
    const vtkRectd ss = GetShiftScale();
    // Cells are cut to the axis ranges: a vector picture is not clipped by the chart.
    const double x0 = GetXAxis()->GetMinimum(), x1 = GetXAxis()->GetMaximum();
    const double y0 = GetYAxis()->GetMinimum(), y1 = GetYAxis()->GetMaximum();
    const auto sx = [&](double x) { return static_cast<float>((std::clamp(x, x0, x1) + ss.GetX()) * ss.GetWidth()); };
    const auto sy = [&](double y) { return static_cast<float>((std::clamp(y, y0, y1) + ss.GetY()) * ss.GetHeight()); };
    // One draw call per colour: the vector route records each call slowly, not each cell.
    std::map<std::array<unsigned char, 4>, std::vector<float>> quads_by_colour;
    // ny counts cells along y here, so colour k = i·ny + j matches the cell order of
    // BuildPolyData.
    const std::size_t ny = yedges_.size() - 1;
    for (std::size_t i = 0; i + 1 < xedges_.size(); ++i)
        for (std::size_t j = 0; j < ny; ++j) {
            const unsigned char* c = colours_->GetPointer(static_cast<vtkIdType>(4 * (i * ny + j)));
            // Min and max keep decreasing edges working; a cell from −1 to 2 on an axis from 0 to
            // 1 is cut to 0..1 before the shift-scale.
            const float left = sx(std::min(xedges_[i], xedges_[i + 1])), right = sx(std::max(xedges_[i], xedges_[i + 1]));
            const float bottom = sy(std::min(yedges_[j], yedges_[j + 1])), top = sy(std::max(yedges_[j], yedges_[j + 1]));
            // Cells with alpha 0, such as NaN under make_rdylbu_r's table, and cells cut away
            // entirely are skipped.
            if (c[3] == 0 || right <= left || top <= bottom) continue;
            auto& quads = quads_by_colour[{c[0], c[1], c[2], c[3]}];
            quads.insert(quads.end(), {left, bottom, right, bottom, right, top, left, top});
        }
    painter->GetPen()->SetLineType(vtkPen::NO_PEN);
    for (auto& [c, quads] : quads_by_colour) {
        painter->GetBrush()->SetColor(c[0], c[1], c[2], c[3]);
        // Each quad adds four corners of two floats, so the point count is size / 2: three cells
        // of one colour give 24 floats and 12 points.
        painter->GetDevice()->DrawQuad(quads.data(), static_cast<int>(quads.size() / 2));
    }
}

bool MeshPlot::Paint(vtkContext2D* painter) {
    if (!GetVisible() || xedges_.size() < 2 || yedges_.size() < 2 || !colours_) return false;
    const vtkRectd ss = GetShiftScale();
    // The polygons are rebuilt when missing or when the chart's shift-scale differs from the one
    // they were built with.
    if (!poly_ || ss.GetX() != built_shift_scale_[0] || ss.GetY() != built_shift_scale_[1] ||
        ss.GetWidth() != built_shift_scale_[2] || ss.GetHeight() != built_shift_scale_[3])
        BuildPolyData();
    const std::size_t cells = (xedges_.size() - 1) * (yedges_.size() - 1);
    // A colour count that differs from the cell count, as between SetEdges with new sizes and
    // SetValues, draws nothing: 3 by 2 edges make 2 cells and need 2 values.
    if (static_cast<std::size_t>(colours_->GetNumberOfTuples()) != cells) return false;
    if (cells_as_rects) {
        PaintCellsAsRects(painter);
        return true;
    }
    painter->DrawPolyData(0.f, 0.f, poly_, colours_, VTK_SCALAR_MODE_USE_CELL_DATA);
    return true;
}

void MeshPlot::GetBounds(double bounds[4]) {
    // With fewer than two edges on an axis the bounds are the unit square.
    if (xedges_.size() < 2 || yedges_.size() < 2) {
        bounds[0] = bounds[2] = 0;
        bounds[1] = bounds[3] = 1;
        return;
    }
    // Only the first and last edge count; min and max order them when the edges decrease.
    bounds[0] = std::min(xedges_.front(), xedges_.back());
    bounds[1] = std::max(xedges_.front(), xedges_.back());
    bounds[2] = std::min(yedges_.front(), yedges_.back());
    bounds[3] = std::max(yedges_.front(), yedges_.back());
}

float ColorBar::LabelWidth(vtkContext2D* painter) {
    vtkStringArray* labels = Axis->GetTickLabels();
    if (!labels) return 0;
    painter->ApplyTextProp(Axis->GetLabelProperties());
    float widest = 0;
    // ComputeStringBounds gives x, y, width and height; the widest label's width is kept, or 0
    // without labels.
    for (vtkIdType k = 0; k < labels->GetNumberOfValues(); ++k) {
        float bounds[4] = {0, 0, 0, 0};
        painter->ComputeStringBounds(labels->GetValue(k), bounds);
        widest = std::max(widest, bounds[2]);
    }
    return widest;
}

float ColorBar::TitleHeight(vtkContext2D* painter) {
    if (title.empty()) return 0;
    vtkNew<vtkTextProperty> unrotated;  // the height of the upright text is the width of the rotated one
    unrotated->ShallowCopy(Axis->GetTitleProperties());
    unrotated->SetOrientation(0);
    painter->ApplyTextProp(unrotated);
    float bounds[4] = {0, 0, 0, 0};
    painter->ComputeStringBounds(title, bounds);
    return bounds[3];
}

void ColorBar::PaintBandsAsRects(vtkContext2D* painter) {
    constexpr int bands = 256;
    const double* range = TransferFunction->GetRange();
    const float height = Position.GetHeight() / bands;
    painter->GetPen()->SetLineType(vtkPen::NO_PEN);
    for (int k = 0; k < bands; ++k) {
        // Each band takes the colour at its middle: over 0..1, band 0 maps 0.5/256 and band 255
        // maps 255.5/256; bands go up in y from the bar's bottom.
        const unsigned char* c = TransferFunction->MapValue(range[0] + (range[1] - range[0]) * (k + 0.5) / bands);
        painter->GetBrush()->SetColor(c[0], c[1], c[2], 255);
        painter->DrawRect(Position.GetX(), Position.GetY() + k * height, Position.GetWidth(), height);
    }
}

bool ColorBar::Paint(vtkContext2D* painter) {
    if (bands_as_rects && TransferFunction) {
        PaintBandsAsRects(painter);
        Axis->Paint(painter);
    } else if (!vtkColorLegend::Paint(painter)) {
        return false;
    }
    // An outline round the bar alone: the legend's own border box crossed the end labels.
    painter->ApplyPen(Axis->GetPen());
    painter->GetBrush()->SetColor(0, 0, 0, 0);
    painter->DrawRect(Position.GetX(), Position.GetY(), Position.GetWidth(), Position.GetHeight());
    if (title.empty()) return true;
    // The title sits to the right of the widest tick label, title_gap beyond it.
    const float x = Position.GetX() + Position.GetWidth() + Axis->GetLabelOffset() + LabelWidth(painter) + title_gap;
    vtkTextProperty* props = Axis->GetTitleProperties();
    // These settings are written into the axis's own title properties on every paint.
    props->SetOrientation(90);
    props->SetJustificationToCentered();
    props->SetVerticalJustificationToTop();  // the top of upward text is its left side
    painter->ApplyTextProp(props);
    painter->DrawString(x, Position.GetY() + Position.GetHeight() / 2, title);
    return true;
}

ContourChart::ContourChart() {
    // The chart's own legend is removed before Legend is repointed, so only the ColorBar is drawn.
    RemoveItem(Legend);
    bar_ = vtkSmartPointer<ColorBar>::New();
    bar_->SetOrientation(vtkColorLegend::VERTICAL);
    bar_->SetDrawBorder(false);
    bar_->SetChart(this);
    Legend = bar_;
    AddItem(Legend);
    SetShowLegend(true);
}

int ContourChart::GetLegendBorder(vtkContext2D* painter, int axisPosition) {
    // Border room is reserved only on the right and only while the bar is visible.
    if (axisPosition != vtkAxis::RIGHT || !bar_->GetVisible()) return 0;
    vtkAxis* axis = bar_->GetBarAxis();
    painter->ApplyTextProp(axis->GetLabelProperties());
    float bounds[4] = {0, 0, 0, 0};
    // The label column is sized by the sample text "-0.000e+00" rather than the current tick
    // labels.
    painter->ComputeStringBounds(vtkStdString("-0.000e+00"), bounds);
    const float title = bar_->title.empty() ? 0 : bar_->title_gap + bar_->TitleHeight(painter);
    // Sums gap, bar width, label offset, label width, title room and 10 px: e.g. 10, 20, 5 and 60
    // with no title give 105.
    return static_cast<int>(bar_->gap + bar_->bar_width + axis->GetLabelOffset() + bounds[2] + title + 10);
}

void ContourChart::SetLegendPosition(const vtkRectf&) {
    // The rectangle passed in is ignored: the bar starts gap to the right of the plot area's right
    // edge and spans its height from Point1 to Point2.
    const int* p1 = GetPoint1();
    const int* p2 = GetPoint2();
    bar_->SetPosition(vtkRectf(static_cast<float>(p2[0]) + bar_->gap, static_cast<float>(p1[1]), bar_->bar_width,
                               static_cast<float>(p2[1] - p1[1])));
}

}  // namespace kestory::visualiser
