#pragma once
// Chart pieces of the contour map: a cell mesh over a rectilinear grid coloured
// cell by cell through a lookup table, a colour bar whose axis can be styled,
// and an XY chart that keeps room for that colour bar at its right.
#include <vtkAxis.h>
#include <vtkChartXY.h>
#include <vtkColorLegend.h>
#include <vtkLookupTable.h>
#include <vtkPlot.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>
#include <vtkUnsignedCharArray.h>

#include <string>
#include <vector>

namespace kestory::visualiser {

// The reversed ColorBrewer red–yellow–blue scheme: dark blue, pale yellow, dark red.
vtkSmartPointer<vtkLookupTable> make_rdylbu_r(double low, double high);

class MeshPlot : public vtkPlot {
public:
    static MeshPlot* New();
    vtkTypeMacro(MeshPlot, vtkPlot);

    // Cell edges along x (P + 1) and y (Q + 1); builds the quads once.
    void SetEdges(std::vector<double> xedges, std::vector<double> yedges);
    // P × Q values, value (i, j) at values[i * Q + j]; colours the cells anew.
    void SetValues(std::vector<double> values);
    const std::vector<double>& GetValues() const { return values_; }
    void SetLookupTable(vtkLookupTable* lut);
    vtkLookupTable* GetLookupTable() { return lut_; }
    // Recolours after the lookup table's range changed.
    void Recolour();
    // One filled rectangle per cell instead of one mesh: vector exports record rectangles
    // but not meshes.
    bool cells_as_rects = false;

    bool Paint(vtkContext2D* painter) override;
    void GetBounds(double bounds[4]) override;
    bool PaintLegend(vtkContext2D*, const vtkRectf&, int) override { return true; }

protected:
    MeshPlot() = default;
    ~MeshPlot() override = default;

private:
    void BuildPolyData();
    void PaintCellsAsRects(vtkContext2D* painter);
    std::vector<double> xedges_, yedges_, values_;
    vtkSmartPointer<vtkLookupTable> lut_;
    vtkSmartPointer<vtkPolyData> poly_;
    vtkSmartPointer<vtkUnsignedCharArray> colours_;
    double built_shift_scale_[4] = {0, 0, 1, 1};
};

// A vertical colour bar with its title right of the tick labels, reading upwards.
class ColorBar : public vtkColorLegend {
public:
    static ColorBar* New();
    vtkTypeMacro(ColorBar, vtkColorLegend);
    vtkAxis* GetBarAxis() { return Axis; }
    float bar_width = 20;  // pixels
    float gap = 12;        // between plot area and bar
    float title_gap = 5;   // between the widest tick label and the title
    std::string title;     // drawn with the bar axis' title properties
    bool bands_as_rects = false;  // the colours as stacked rectangles, for vector exports

    bool Paint(vtkContext2D* painter) override;
    // Width of the widest tick label and of the title (0 without one) as drawn.
    float LabelWidth(vtkContext2D* painter);
    float TitleHeight(vtkContext2D* painter);

private:
    void PaintBandsAsRects(vtkContext2D* painter);

protected:
    ColorBar() = default;
    ~ColorBar() override = default;
};

// An XY chart whose legend is a colour bar beside the plot area, right of it.
class ContourChart : public vtkChartXY {
public:
    static ContourChart* New();
    vtkTypeMacro(ContourChart, vtkChartXY);
    ColorBar* GetColorBar() { return bar_; }

protected:
    ContourChart();
    ~ContourChart() override = default;
    int GetLegendBorder(vtkContext2D* painter, int axisPosition) override;
    void SetLegendPosition(const vtkRectf& rect) override;

private:
    vtkSmartPointer<ColorBar> bar_;
};

}  // namespace kestory::visualiser
