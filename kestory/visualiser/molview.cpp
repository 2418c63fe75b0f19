#include "kestory/visualiser/molview.hpp"

#include <vtkActor.h>
#include <vtkCamera.h>
#include <vtkCellArray.h>
#include <vtkFloatArray.h>
#include <vtkInteractorStyleTerrain.h>
#include <vtkLookupTable.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPointGaussianMapper.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkPolyDataMapper.h>
#include <vtkProperty.h>
#include <vtkRenderWindow.h>
#include <vtkRenderer.h>
#include <vtkUnsignedCharArray.h>
#include <wx/sizer.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>

#include "kestory/molecules/final_state.hpp"
#include "kestory/visualiser/mainframe.hpp"
#include "kestory/visualiser/meshplot.hpp"
#include "kestory/visualiser/vtkcanvas.hpp"
#include "ombrel/text.hpp"

namespace kestory::visualiser {

namespace {

constexpr float alpha = 0.5f;  // opacity of type colours and of marker edges

const std::map<std::string, float>& size_factors() {
    static const std::map<std::string, float> table = {{"Ar", 1.0f}, {"S", 1.2f}, {"W", 1.0f},  {"W1", 1.0f},
                                                       {"CM", 3.0f}, {"EO", 3.0f}, {"T", 3.0f}, {"EM", 3.0f},
                                                       {"OA", 3.0f}, {"M", 3.0f}};
    return table;
}

const std::map<std::string, std::array<float, 3>>& type_colours() {
    static const std::map<std::string, std::array<float, 3>> table = {
        {"Ar", {1, 0, 0}},   {"S", {1, 1, 1}},          {"W", {0.8f, 0.8f, 1}}, {"W1", {0.8f, 0.8f, 1}},
        {"CM", {0, 0, 1}},   {"EO", {0, 1, 1}},         {"T", {0, 0, 1}},       {"EM", {1, 0.75f, 0.75f}},
        {"OA", {1, 0, 0}},   {"M", {0, 1, 1}}};
    return table;
}

// A type outside the table still gets a steady colour: numeric types by their value.
std::size_t type_hash(const std::string& type) {
    if (const auto n = ombrel::parse_int(type)) return static_cast<std::size_t>(std::llabs(*n));
    return std::hash<std::string>{}(type);
}

MolColours by_type(MoleculeReader& reader, std::size_t n) {
    MolColours out(n, {1, 1, 1, 1});
    const std::vector<std::string> types = reader.read_moltype();
    for (std::size_t k = 0; k < std::min(n, types.size()); ++k) {
        const auto it = type_colours().find(types[k]);
        if (it != type_colours().end()) {
            out[k] = {it->second[0], it->second[1], it->second[2], alpha};
        } else {
            std::array<float, 4> c = mol_colour_map(static_cast<double>(type_hash(types[k]) % 256) / 256.0);
            c[3] = alpha;
            out[k] = c;
        }
    }
    return out;
}

MolColours by_value(const std::vector<double>& values, std::size_t n) {
    MolColours out(n, {1, 1, 1, 1});
    const std::vector<double> t = unit_scaled(values);
    for (std::size_t k = 0; k < std::min(n, t.size()); ++k) out[k] = mol_colour_map(t[k]);
    return out;
}

// A per-molecule quantity of the state file by its scheme name ("v2": column 2 of
// the velocities, "globnum" whole); empty when the file does not hold it.
std::vector<double> state_quantity(final_state& state, const std::string& name) {
    const MolData& d = state.read_moldata();
    if (name == "globnum") {
        if (!d.globnum) return {};
        return {d.globnum->begin(), d.globnum->end()};
    }
    if (name.empty() || !std::isdigit(static_cast<unsigned char>(name.back()))) return {};
    const std::string entry = name.substr(0, name.size() - 1);
    const std::size_t column = static_cast<std::size_t>(name.back() - '1');
    const MolData::Rows* rows = nullptr;
    if (entry == "v") rows = &d.v;
    else if (entry == "rtether") rows = &d.rtether;
    else if (entry == "rtrue" && d.rtrue) rows = &*d.rtrue;
    else if (entry == "potdata" && d.potdata) rows = &*d.potdata;
    if (!rows || rows->dimension() != 2 || column >= rows->shape(1)) return {};
    std::vector<double> out(rows->shape(0));
    for (std::size_t k = 0; k < out.size(); ++k) out[k] = (*rows)(k, column);
    return out;
}

}  // namespace

std::array<float, 4> mol_colour_map(double t) {
    static const vtkSmartPointer<vtkLookupTable> lut = make_rdylbu_r(0, 1);
    double rgb[3];
    lut->GetColor(std::clamp(t, 0.0, 1.0), rgb);
    return {static_cast<float>(rgb[0]), static_cast<float>(rgb[1]), static_cast<float>(rgb[2]), 1.0f};
}

std::vector<double> unit_scaled(const std::vector<double>& values) {
    if (values.empty()) return {};
    const auto [lo, hi] = std::minmax_element(values.begin(), values.end());
    const double min = *lo, range = *hi - *lo;
    std::vector<double> out(values.size(), 0.0);
    if (range > 0)
        for (std::size_t k = 0; k < values.size(); ++k) out[k] = (values[k] - min) / range;
    return out;
}

MolColours get_mol_colours(MoleculeReader& reader, int component) {
    const std::size_t n = static_cast<std::size_t>(std::max(reader.n(), 0L));
    const std::vector<std::string> labels = reader.labels();
    if (component < 0 || static_cast<std::size_t>(component) >= labels.size()) return MolColours(n, {1, 1, 1, 1});
    const std::string& scheme = labels[static_cast<std::size_t>(component)];
    if (scheme == "Red") return MolColours(n, {1, 0.2f, 0.2f, alpha});
    if (scheme == "moltype") return by_type(reader, n);
    if (scheme == "tag") return by_value(reader.read_tags(), n);
    if (auto* state = dynamic_cast<final_state*>(&reader)) {
        const std::vector<double> values = state_quantity(*state, scheme);
        if (!values.empty()) return by_value(values, n);
    }
    return MolColours(n, {1, 1, 1, 1});
}

MolSizes get_mol_sizes(MoleculeReader& reader, double scalefact) {
    const std::size_t n = static_cast<std::size_t>(std::max(reader.n(), 0L));
    MolSizes out(n, 1.0f);
    const std::vector<std::string> types = reader.read_moltype();
    for (std::size_t k = 0; k < std::min(n, types.size()); ++k) {
        const auto it = size_factors().find(types[k]);
        if (it != size_factors().end()) out[k] = it->second;
    }
    for (float& s : out) s *= static_cast<float>(scalefact);
    return out;
}

// --- which view -----------------------------------------------------------------------

std::function<bool()> MolView::renderer_available;

namespace {
bool opengl_works() {
    static const bool works = [] {
        vtkNew<vtkRenderWindow> probe;
        probe->SetOffScreenRendering(1);
        return probe->SupportsOpenGL() != 0;
    }();
    return works;
}
}  // namespace

MolView* make_mol_view(wxWindow* parent) {
    const bool available = MolView::renderer_available ? MolView::renderer_available() : opengl_works();
    if (available) return new MolViewPanel(parent);
    return new MolViewPlaceholder(parent);
}

MolViewPlaceholder::MolViewPlaceholder(wxWindow* parent) : MolView(parent) {}

void MolViewPlaceholder::CreatePlot(const FrameRef&, const MolColours&, const MolSizes&, const BondPairs&,
                                    const GridPoints*) {
    plotexists = true;  // later records update silently: one message per view
    showMessageDlg("3D not available, install VTK with OpenGL rendering");
}

// --- the 3-D view ---------------------------------------------------------------------

namespace {
// Round markers; the rim drawn black and half opaque gives each marker an edge.
const char* const edged_splat =
    "//VTK::Color::Impl\n"
    "float dist = dot(offsetVCVSOutput.xy, offsetVCVSOutput.xy);\n"
    "if (dist > 1.0) { discard; }\n"
    "if (dist > 0.7) { ambientColor = vec3(0.0); diffuseColor = vec3(0.0); opacity = 0.5; }\n";
const char* const plain_splat =
    "//VTK::Color::Impl\n"
    "float dist = dot(offsetVCVSOutput.xy, offsetVCVSOutput.xy);\n"
    "if (dist > 1.0) { discard; }\n";

// Nominal height of the view in pixels, to turn marker sizes into scene lengths.
constexpr double nominal_height_px = 500.0;

unsigned char byte_of(float v) { return static_cast<unsigned char>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); }
}  // namespace

struct MolViewPanel::Scene {
    vtkNew<vtkRenderer> renderer;
    vtkNew<vtkPoints> points;
    vtkNew<vtkPolyData> markers;
    vtkNew<vtkPointGaussianMapper> marker_mapper;
    vtkNew<vtkActor> marker_actor;
    vtkNew<vtkPolyData> bonds;
    vtkNew<vtkPolyDataMapper> bond_mapper;
    vtkNew<vtkActor> bond_actor;
    vtkSmartPointer<vtkPolyData> grid;
    vtkSmartPointer<vtkActor> grid_actor;
    double world_per_px = 1.0;
    bool detailed = true;
    std::size_t segments = 0;
};

MolViewPanel::MolViewPanel(wxWindow* parent) : MolView(parent), scene_(std::make_unique<Scene>()) {
    canvas = new VtkCanvas(this);
    canvas->SetMinSize(wxSize(200, 150));
    auto* box = new wxBoxSizer(wxVERTICAL);
    box->Add(canvas, 1, wxEXPAND);
    SetSizer(box);
    Scene& s = *scene_;
    s.renderer->SetBackground(1, 1, 1);
    canvas->render_window()->AddRenderer(s.renderer);
    vtkNew<vtkInteractorStyleTerrain> turntable;
    canvas->interactor()->SetInteractorStyle(turntable);

    s.markers->SetPoints(s.points);
    s.marker_mapper->SetInputData(s.markers);
    s.marker_mapper->SetScaleArray("sizes");
    s.marker_mapper->SetScalarModeToUsePointData();
    s.marker_mapper->SetColorModeToDirectScalars();
    s.marker_mapper->EmissiveOff();  // ordinary blending, not light added up
    s.marker_mapper->SetTriangleScale(1.0f);  // the splats draw discs of radius 1: no fragments to discard around them
    s.marker_actor->SetMapper(s.marker_mapper);
    s.marker_actor->ForceTranslucentOn();

    s.bonds->SetPoints(s.points);  // segments join the markers' own points
    s.bond_mapper->SetInputData(s.bonds);
    s.bond_mapper->SetColorModeToDirectScalars();
    s.bond_actor->SetMapper(s.bond_mapper);
    s.bond_actor->ForceTranslucentOn();
}

MolViewPanel::~MolViewPanel() = default;

namespace {
void fill_points(vtkPoints* points, const FrameRef& data) {
    points->SetDataTypeToFloat();
    points->SetNumberOfPoints(static_cast<vtkIdType>(data.n));
    auto* xyz = static_cast<float*>(points->GetVoidPointer(0));
    for (std::size_t k = 0; k < data.n; ++k)
        for (std::size_t a = 0; a < 3; ++a) xyz[3 * k + a] = data.at(k, a);
    points->Modified();
}

vtkSmartPointer<vtkUnsignedCharArray> colour_array(const MolColours& cdata, std::size_t n) {
    auto out = vtkSmartPointer<vtkUnsignedCharArray>::New();
    out->SetName("colours");
    out->SetNumberOfComponents(4);
    out->SetNumberOfTuples(static_cast<vtkIdType>(n));
    unsigned char* p = out->GetPointer(0);
    for (std::size_t k = 0; k < n; ++k) {
        const std::array<float, 4> c = k < cdata.size() ? cdata[k] : std::array<float, 4>{1, 1, 1, 1};
        for (std::size_t i = 0; i < 4; ++i) p[4 * k + i] = byte_of(c[i]);
    }
    return out;
}

// The chain pairs as segments; a pair joining a molecule to itself ((0, 0): no bonds) draws nothing.
vtkSmartPointer<vtkCellArray> segments_of(const BondPairs& connect, std::size_t n, std::size_t& count) {
    auto lines = vtkSmartPointer<vtkCellArray>::New();
    count = 0;
    for (const auto& [a, b] : connect) {
        if (a == b || a < 0 || b < 0 || static_cast<std::size_t>(a) >= n || static_cast<std::size_t>(b) >= n) continue;
        const vtkIdType ids[2] = {a, b};
        lines->InsertNextCell(2, ids);
        ++count;
    }
    return lines;
}
}  // namespace

void MolViewPanel::CreatePlot(const FrameRef& data, const MolColours& cdata, const MolSizes& sizes,
                              const BondPairs& connect, const GridPoints* grid) {
    Scene& s = *scene_;
    s.renderer->AddActor(s.marker_actor);
    s.renderer->AddActor(s.bond_actor);
    if (grid) {
        s.grid = vtkSmartPointer<vtkPolyData>::New();
        vtkNew<vtkPolyDataMapper> mapper;
        mapper->SetInputData(s.grid);
        mapper->ScalarVisibilityOff();
        s.grid_actor = vtkSmartPointer<vtkActor>::New();
        s.grid_actor->SetMapper(mapper);
        s.grid_actor->GetProperty()->SetColor(0, 0, 0);
        s.renderer->AddActor(s.grid_actor);
    }
    set_data(data, cdata, sizes, connect, grid);
    // Straight down onto the plane of the first two axes, without perspective.
    vtkCamera* camera = s.renderer->GetActiveCamera();
    camera->ParallelProjectionOn();
    camera->SetFocalPoint(0, 0, 0);
    camera->SetPosition(0, 0, 1);
    camera->SetViewUp(0, 1, 0);
    s.renderer->ResetCamera(s.markers->GetBounds());
    plotexists = true;
    canvas->mark_dirty();
}

void MolViewPanel::set_data(const FrameRef& data, const MolColours& cdata, const MolSizes& sizes,
                            const BondPairs& connect, const GridPoints* grid) {
    Scene& s = *scene_;
    fill_points(s.points, data);
    if (!plotexists) {  // marker sizes in scene lengths, fixed by the first record's extent
        const double* b = s.points->GetBounds();
        const double radius = 0.5 * std::hypot(b[1] - b[0], b[3] - b[2]);
        s.world_per_px = 2.0 * std::max(radius, 1.0) / nominal_height_px;
    }
    s.detailed = data.n <= detailed_style_limit;
    vtkNew<vtkFloatArray> radii;
    radii->SetName("sizes");
    radii->SetNumberOfTuples(static_cast<vtkIdType>(data.n));
    const double shrink = s.detailed ? 1.0 : 0.1;
    for (std::size_t k = 0; k < data.n; ++k) {
        const double px = k < sizes.size() ? sizes[k] : 5.0;
        radii->SetValue(static_cast<vtkIdType>(k), static_cast<float>(0.5 * px * shrink * s.world_per_px));
    }
    const auto colours = colour_array(cdata, data.n);
    s.markers->GetPointData()->SetScalars(colours);
    s.markers->GetPointData()->AddArray(radii);
    s.markers->Modified();
    s.marker_mapper->SetSplatShaderCode(s.detailed ? edged_splat : plain_splat);

    s.bonds->SetLines(segments_of(connect, data.n, s.segments));
    if (s.detailed) {
        s.bonds->GetPointData()->SetScalars(colours);
        s.bond_mapper->ScalarVisibilityOn();
        s.bond_actor->GetProperty()->SetLineWidth(5);
    } else {
        s.bond_mapper->ScalarVisibilityOff();
        s.bond_actor->GetProperty()->SetColor(0, 0, 0);
        s.bond_actor->GetProperty()->SetLineWidth(2);
    }
    s.bonds->Modified();

    if (grid && s.grid) {  // a grid that appears after the first record has no layer: it is not drawn
        vtkNew<vtkPoints> gp;
        gp->SetNumberOfPoints(static_cast<vtkIdType>(grid->size()));
        vtkNew<vtkCellArray> line;
        line->InsertNextCell(static_cast<vtkIdType>(grid->size()));
        for (std::size_t k = 0; k < grid->size(); ++k) {
            gp->SetPoint(static_cast<vtkIdType>(k), (*grid)[k].data());
            line->InsertCellPoint(static_cast<vtkIdType>(k));
        }
        s.grid->SetPoints(gp);
        s.grid->SetLines(line);
        s.grid->Modified();
    }
    canvas->mark_dirty();
}

std::size_t MolViewPanel::marker_count() const { return static_cast<std::size_t>(scene_->points->GetNumberOfPoints()); }
bool MolViewPanel::detailed_style() const { return scene_->detailed; }
std::size_t MolViewPanel::segment_count() const { return scene_->segments; }
std::size_t MolViewPanel::grid_point_count() const {
    return scene_->grid ? static_cast<std::size_t>(scene_->grid->GetNumberOfPoints()) : 0;
}

// --- records read -----------------------------------------------------------------------

const Positions& FrameCache::frame(long rec) {
    for (auto it = held_.begin(); it != held_.end(); ++it) {
        if (it->first != rec) continue;
        held_.splice(held_.begin(), held_, it);
        return held_.front().second;
    }
    held_.emplace_front(rec, reader_->read_pos(rec, rec));
    ++reads_;
    if (held_.size() > keep_) held_.pop_back();
    return held_.front().second;
}

}  // namespace kestory::visualiser
