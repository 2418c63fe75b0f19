/*
 * Gives each molecule a colour and a marker size read through a `MoleculeReader`, picks between a
 * VTK 3-D panel and a placeholder, and draws the panel's scene. The colour scheme is the reader
 * label chosen by `component`: a fixed red, a per-type table, or tags or state-file quantities
 * scaled to [0, 1] through the reversed red–yellow–blue table. The panel keeps every position in
 * one shared float point array that the bond segments index. The markers are GL points grouped
 * into one layer per size; each layer copies its members' positions and colours, and a pre-render
 * observer turns sizes into pixel sizes. `CreatePlot` runs once and `set_data` runs per record,
 * both through `load`. `FrameCache` keeps the most recently used records.
 */
#include "kestory/visualiser/molview.hpp"

#include <vtkActor.h>
#include <vtkCallbackCommand.h>
#include <vtkCamera.h>
#include <vtkCellArray.h>
#include <vtkInteractorStyleTerrain.h>
#include <vtkLookupTable.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkPolyDataMapper.h>
#include <vtkProperty.h>
#include <vtkRenderStepsPass.h>
#include <vtkRenderWindow.h>
#include <vtkRenderer.h>
#include <vtkShaderProperty.h>
#include <vtkUnsignedCharArray.h>
#include <wx/sizer.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <functional>
#include <map>

#include "kestory/molecules/final_state.hpp"
#include "kestory/visualiser/mainframe.hpp"
#include "kestory/visualiser/meshplot.hpp"
#include "kestory/visualiser/vtkcanvas.hpp"
#include "ombrel/text.hpp"

namespace kestory::visualiser {

namespace {

constexpr float alpha = 0.5f;  // opacity of type colours and of marker edges

// Types missing from this table keep the size 1 set in `get_mol_sizes`.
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

// Molecules past the end of the type list stay opaque white. Known types take the table colour at
// half opacity.
MolColours by_type(MoleculeReader& reader, std::size_t n) {
    MolColours out(n, {1, 1, 1, 1});
    const std::vector<std::string> types = reader.read_moltype();
    for (std::size_t k = 0; k < std::min(n, types.size()); ++k) {
        const auto it = type_colours().find(types[k]);
        if (it != type_colours().end()) {
            out[k] = {it->second[0], it->second[1], it->second[2], alpha};
        } else {
            // Example: type "7" hashes to 7, so the map is read at 7/256 ≈ 0.027, near the blue
            // end.
            std::array<float, 4> c = mol_colour_map(static_cast<double>(type_hash(types[k]) % 256) / 256.0);
            c[3] = alpha;
            out[k] = c;
        }
    }
    return out;
}

// Colours here keep the map's full opacity; only type colours are half opaque.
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
    // Only 2-D arrays with enough columns qualify; anything else yields the empty result that
    // callers treat as unavailable.
    if (!rows || rows->dimension() != 2 || column >= rows->shape(1)) return {};
    std::vector<double> out(rows->shape(0));
    for (std::size_t k = 0; k < out.size(); ++k) out[k] = (*rows)(k, column);
    return out;
}

}  // namespace

std::array<float, 4> mol_colour_map(double t) {
    // Built once over [0, 1]; t is clamped into that range before lookup, and alpha is always 1.
    static const vtkSmartPointer<vtkLookupTable> lut = make_rdylbu_r(0, 1);
    double rgb[3];
    lut->GetColor(std::clamp(t, 0.0, 1.0), rgb);
    return {static_cast<float>(rgb[0]), static_cast<float>(rgb[1]), static_cast<float>(rgb[2]), 1.0f};
}

// Min-max scaling: {2, 4, 6} gives {0, 0.5, 1}. When all values are equal the range is 0 and every
// result stays 0, the bottom colour.
std::vector<double> unit_scaled(const std::vector<double>& values) {
    if (values.empty()) return {};
    const auto [lo, hi] = std::minmax_element(values.begin(), values.end());
    const double min = *lo, range = *hi - *lo;
    std::vector<double> out(values.size(), 0.0);
    if (range > 0)
        for (std::size_t k = 0; k < values.size(); ++k) out[k] = (values[k] - min) / range;
    return out;
}

// A negative molecule count becomes 0. A component outside the labels, or an unknown scheme, gives
// opaque white for every molecule.
MolColours get_mol_colours(MoleculeReader& reader, int component) {
    const std::size_t n = static_cast<std::size_t>(std::max(reader.n(), 0L));
    const std::vector<std::string> labels = reader.labels();
    if (component < 0 || static_cast<std::size_t>(component) >= labels.size()) return MolColours(n, {1, 1, 1, 1});
    const std::string& scheme = labels[static_cast<std::size_t>(component)];
    if (scheme == "Red") return MolColours(n, {1, 0.2f, 0.2f, alpha});
    if (scheme == "moltype") return by_type(reader, n);
    if (scheme == "tag") return by_value(reader.read_tags(), n);
    // State-file quantities exist only when the reader is a `final_state`; any other reader falls
    // through to white.
    if (auto* state = dynamic_cast<final_state*>(&reader)) {
        const std::vector<double> values = state_quantity(*state, scheme);
        if (!values.empty()) return by_value(values, n);
    }
    return MolColours(n, {1, 1, 1, 1});
}

// The table factor is multiplied by `scalefact`: type "S" with 2.0 gives 2.4, and an unknown type
// gives 2.0.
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
    // Probes once with an off-screen window and caches the answer for the rest of the process.
    static const bool works = [] {
        vtkNew<vtkRenderWindow> probe;
        probe->SetOffScreenRendering(1);
        return probe->SupportsOpenGL() != 0;
    }();
    return works;
}
}  // namespace

MolView* make_mol_view(wxWindow* parent) {
    // When the `renderer_available` hook is set, it replaces the probe.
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
// Markers are GL points, one vertex per molecule, cut round in the fragment
// shader; the rim drawn black and half opaque gives each marker an edge.
const char* const edged_disc =
    "//VTK::Color::Impl\n"
    "vec2 rim = 2.0 * gl_PointCoord - 1.0;\n"
    "float dist = dot(rim, rim);\n"
    "if (dist > 1.0) { discard; }\n"
    "if (dist > 0.7) { ambientColor = vec3(0.0); diffuseColor = vec3(0.0); opacity = 0.5; }\n";
// The same round cut without the dark rim, used in the plain style. In the edged shader, the rim
// is the ring where the squared distance exceeds 0.7, beyond about 0.84 of the radius.
const char* const plain_disc =
    "//VTK::Color::Impl\n"
    "vec2 rim = 2.0 * gl_PointCoord - 1.0;\n"
    "if (dot(rim, rim) > 1.0) { discard; }\n";

// Nominal height of the view in pixels, to turn marker sizes into scene lengths.
constexpr double nominal_height_px = 500.0;
// The largest point the software renderer draws.
constexpr double largest_point_px = 255.0;

// Clamps to [0, 1] and rounds: 0.5 gives 128.
unsigned char byte_of(float v) { return static_cast<unsigned char>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); }

// The markers of one size: a point size applies to a whole draw, so each
// distinct size is its own layer with its own copy of its molecules.
struct MarkerLayer {
    float size_px = 0;  // nominal marker diameter
    bool shaded = false, edged = false;  // whether the disc shader is set, and with edges
    std::vector<vtkIdType> members;
    vtkNew<vtkPoints> points;
    vtkNew<vtkPolyData> data;
    vtkNew<vtkPolyDataMapper> mapper;
    vtkNew<vtkActor> actor;

    // Float points let `fill_layers` copy coordinates straight from the shared float array. Direct
    // scalars make the RGBA bytes the colours as given. The actor is forced translucent because
    // the colours themselves carry alpha.
    MarkerLayer() {
        points->SetDataTypeToFloat();
        data->SetPoints(points);
        mapper->SetInputData(data);
        mapper->SetColorModeToDirectScalars();
        mapper->SetScalarModeToUsePointData();
        actor->SetMapper(mapper);
        actor->ForceTranslucentOn();
    }
};
}  // namespace

struct MolViewPanel::Scene {
    vtkNew<vtkRenderer> renderer;
    vtkNew<vtkPoints> points;  // every molecule, in file order: the bonds' ends
    std::vector<std::unique_ptr<MarkerLayer>> layers;
    MolSizes layered_sizes;  // the sizes the layers were grouped by
    vtkNew<vtkPolyData> bonds;
    vtkNew<vtkPolyDataMapper> bond_mapper;
    vtkNew<vtkActor> bond_actor;
    vtkSmartPointer<vtkPolyData> grid;
    vtkSmartPointer<vtkActor> grid_actor;
    vtkNew<vtkCallbackCommand> before_render;
    // Together with `shrink` and the camera zoom, this turns a nominal marker size into pixels in
    // `size_points`.
    double world_per_px = 1.0;  // scene length of one nominal pixel, fixed by the first record
    // 1 in the detailed style and 0.1 otherwise, set by `load`.
    double shrink = 1.0;
    bool detailed = true;
    // The number of segments kept by the last `load`.
    std::size_t segments = 0;

    void regroup(const MolSizes& sizes, std::size_t n);
    void fill_layers(const MolColours& cdata);
    void size_points();
};

namespace {
// A missing, non-finite or non-positive size falls back to 5.
float size_of(const MolSizes& sizes, std::size_t k) {
    return k < sizes.size() && std::isfinite(sizes[k]) && sizes[k] > 0 ? sizes[k] : 5.0f;
}
}  // namespace

// Rebuilds the layers only when the per-molecule sizes differ from the last grouping, so records
// with unchanged sizes reuse them. Example: sizes {3, 1, 3} give a size-3 layer with members {0,
// 2} and a size-1 layer with {1}. With n = 0 there are no layers.
void MolViewPanel::Scene::regroup(const MolSizes& sizes, std::size_t n) {
    MolSizes wanted(n);
    for (std::size_t k = 0; k < n; ++k) wanted[k] = size_of(sizes, k);
    if (wanted == layered_sizes && !layers.empty()) return;
    for (const auto& layer : layers) renderer->RemoveActor(layer->actor);
    layers.clear();
    // The descending map adds the largest layer first, so it is drawn first.
    std::map<float, std::vector<vtkIdType>, std::greater<>> by_size;  // large first: small markers stay on top
    for (std::size_t k = 0; k < n; ++k) by_size[wanted[k]].push_back(static_cast<vtkIdType>(k));
    for (auto& [size, members] : by_size) {
        auto layer = std::make_unique<MarkerLayer>();
        layer->size_px = size;
        layer->members = std::move(members);
        vtkNew<vtkCellArray> verts;
        // m cells with one point id each; the ids index the layer's own points 0..m-1, not the
        // shared array.
        verts->AllocateExact(static_cast<vtkIdType>(layer->members.size()), static_cast<vtkIdType>(layer->members.size()));
        for (vtkIdType i = 0; i < static_cast<vtkIdType>(layer->members.size()); ++i) verts->InsertNextCell(1, &i);
        layer->data->SetVerts(verts);
        renderer->AddActor(layer->actor);
        layers.push_back(std::move(layer));
    }
    layered_sizes = std::move(wanted);
}

// Needs the shared points already filled for this record and `regroup` already run for the same n,
// since member indices address `points`. Missing colours give opaque white.
void MolViewPanel::Scene::fill_layers(const MolColours& cdata) {
    const auto* all = static_cast<const float*>(points->GetVoidPointer(0));
    for (const auto& layer : layers) {
        const auto m = static_cast<vtkIdType>(layer->members.size());
        layer->points->SetNumberOfPoints(m);
        auto* xyz = static_cast<float*>(layer->points->GetVoidPointer(0));
        vtkNew<vtkUnsignedCharArray> colours;
        colours->SetName("colours");
        colours->SetNumberOfComponents(4);
        colours->SetNumberOfTuples(m);
        unsigned char* rgba = colours->GetPointer(0);
        for (vtkIdType i = 0; i < m; ++i) {
            const auto k = static_cast<std::size_t>(layer->members[static_cast<std::size_t>(i)]);
            std::copy_n(all + 3 * k, 3, xyz + 3 * i);
            const std::array<float, 4> c = k < cdata.size() ? cdata[k] : std::array<float, 4>{1, 1, 1, 1};
            for (std::size_t a = 0; a < 4; ++a) rgba[4 * i + a] = byte_of(c[a]);
        }
        layer->points->Modified();
        layer->data->GetPointData()->SetScalars(colours);
        layer->data->Modified();
        if (layer->edged != detailed || !layer->shaded) {  // a new replacement recompiles the shader: only on change
            vtkShaderProperty* shaders = layer->actor->GetShaderProperty();
            shaders->ClearAllFragmentShaderReplacements();
            // With the first flag true, this replacement is applied before VTK's own. Each string
            // begins with the tag again, so the default colour code is still filled in ahead of
            // the added lines that cut the disc.
            shaders->AddFragmentShaderReplacement("//VTK::Color::Impl", true, detailed ? edged_disc : plain_disc, false);
            layer->edged = detailed;
            layer->shaded = true;
        }
    }
}

// Points have a size in screen pixels: keep each marker its scene length at the
// camera's present zoom and the window's present height.
void MolViewPanel::Scene::size_points() {
    vtkCamera* camera = renderer->GetActiveCamera();
    const int* px = renderer->GetSize();
    const double scale = camera->GetParallelScale();
    // With no zoom or no height there is no scale to apply, so the sizes from the last render
    // stay.
    if (scale <= 0 || px[1] <= 0) return;
    // The parallel scale is half the view height in scene units. A 500-pixel view at scale 50
    // gives 5 pixels per unit.
    const double px_per_world = px[1] / (2.0 * scale);
    for (const auto& layer : layers) {
        // Example: size 3, shrink 1, `world_per_px` 0.2 and 5 pixels per unit give 3 pixels, which
        // is then clamped to 1..255.
        const double diameter = layer->size_px * shrink * world_per_px * px_per_world;
        layer->actor->GetProperty()->SetPointSize(static_cast<float>(std::clamp(diameter, 1.0, largest_point_px)));
    }
}

// The canvas fills the panel through a vertical sizer, the background is white, and the terrain
// interactor style rotates the scene like a turntable.
MolViewPanel::MolViewPanel(wxWindow* parent) : MolView(parent), scene_(std::make_unique<Scene>()) {
    canvas = new VtkCanvas(this);
    canvas->SetMinSize(wxSize(200, 150));
    auto* box = new wxBoxSizer(wxVERTICAL);
    box->Add(canvas, 1, wxEXPAND);
    SetSizer(box);
    Scene& s = *scene_;
    s.renderer->SetBackground(1, 1, 1);
    // Translucent markers blend in drawing order, as on a 2-D scatter plot; the
    // renderer's default order-independent blending costs a set of full-window
    // passes per frame, half the frame time under software rendering.
    vtkNew<vtkRenderStepsPass> plain_passes;
    s.renderer->SetPass(plain_passes);
    canvas->render_window()->AddRenderer(s.renderer);
    vtkNew<vtkInteractorStyleTerrain> turntable;
    canvas->interactor()->SetInteractorStyle(turntable);

    s.points->SetDataTypeToFloat();
    s.before_render->SetClientData(&s);
    // Runs at the start of every render, so zooming or resizing resizes the markers before they
    // are drawn.
    s.before_render->SetCallback([](vtkObject*, unsigned long, void* scene, void*) { static_cast<Scene*>(scene)->size_points(); });
    s.renderer->AddObserver(vtkCommand::StartEvent, s.before_render);

    // The bond cells index the shared points, so only their lines and colours change per record.
    s.bonds->SetPoints(s.points);  // segments join the molecules' own points
    s.bond_mapper->SetInputData(s.bonds);
    s.bond_mapper->SetColorModeToDirectScalars();
    s.bond_actor->SetMapper(s.bond_mapper);
    s.bond_actor->ForceTranslucentOn();
}

// The render window also holds the renderer, so the renderer can outlive the `Scene` whose address
// the callback keeps; removing the observer stops any later call into it.
MolViewPanel::~MolViewPanel() { scene_->renderer->RemoveObserver(scene_->before_render); }

namespace {
// Writes `data.n` positions straight into the float storage that `SetDataTypeToFloat` guarantees.
void fill_points(vtkPoints* points, const FrameRef& data) {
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

void bounds_of(vtkPoints* points, double b[6]) {
    // An empty frame reports a zero extent at the origin.
    if (points->GetNumberOfPoints() == 0) {
        std::fill_n(b, 6, 0.0);
        return;
    }
    points->GetBounds(b);
}
}  // namespace

void MolViewPanel::CreatePlot(const FrameRef& data, const MolColours& cdata, const MolSizes& sizes,
                              const BondPairs& connect, const GridPoints* grid) {
    Scene& s = *scene_;
    // The bond actor is added only here; `load` merely shows or hides it.
    s.renderer->AddActor(s.bond_actor);
    // A grid actor exists only when the first record brings a grid.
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
    // Runs while `plotexists` is still false, so this first load fixes `world_per_px`; the camera
    // is fitted to the points it has just filled.
    load(data, cdata, sizes, connect, grid);
    // Straight down onto the plane of the first two axes, without perspective.
    vtkCamera* camera = s.renderer->GetActiveCamera();
    camera->ParallelProjectionOn();
    camera->SetFocalPoint(0, 0, 0);
    // Looking from +z toward the origin, with y up.
    camera->SetPosition(0, 0, 1);
    camera->SetViewUp(0, 1, 0);
    double b[6];
    bounds_of(s.points, b);
    s.renderer->ResetCamera(b);
    plotexists = true;
    canvas->mark_dirty();
}

void MolViewPanel::set_data(const FrameRef& data, const MolColours& cdata, const MolSizes& sizes,
                            const BondPairs& connect, const GridPoints* grid) {
    load(data, cdata, sizes, connect, grid);
    canvas->mark_dirty();
    canvas->Update();  // a new record shows now, not at the next frame-clock tick (a fifth of the frame time)
}

// Order matters: the shared points must be filled before `fill_layers` copies from them, and
// `regroup` must precede `fill_layers`.
void MolViewPanel::load(const FrameRef& data, const MolColours& cdata, const MolSizes& sizes, const BondPairs& connect,
                        const GridPoints* grid) {
    Scene& s = *scene_;
    fill_points(s.points, data);
    if (!plotexists) {  // marker sizes in scene lengths, fixed by the first record's extent
        double b[6];
        bounds_of(s.points, b);
        // Example: an extent of 60 x 80 gives half of hypot 100, a radius of 50, so `world_per_px`
        // = 2·50/500 = 0.2. The radius floor of 1 keeps it at least 0.004.
        const double radius = 0.5 * std::hypot(b[1] - b[0], b[3] - b[2]);
        s.world_per_px = 2.0 * std::max(radius, 1.0) / nominal_height_px;
    }
    // Frames up to `detailed_style_limit` molecules get edged full-size markers and coloured bonds
    // 5 wide; larger ones get plain markers at a tenth of the size and black bonds 2 wide.
    s.detailed = data.n <= detailed_style_limit;
    s.shrink = s.detailed ? 1.0 : 0.1;
    s.regroup(sizes, data.n);
    s.fill_layers(cdata);

    s.bonds->SetLines(segments_of(connect, data.n, s.segments));
    s.bond_actor->SetVisibility(s.segments > 0);  // no segments: the positions need not reach the bond mapper
    if (s.detailed) {
        // Each bond end takes its molecule's colour, the same RGBA bytes as the markers.
        if (s.segments > 0) s.bonds->GetPointData()->SetScalars(colour_array(cdata, data.n));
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
        // One polyline runs through every grid point in order.
        line->InsertNextCell(static_cast<vtkIdType>(grid->size()));
        for (std::size_t k = 0; k < grid->size(); ++k) {
            gp->SetPoint(static_cast<vtkIdType>(k), (*grid)[k].data());
            line->InsertCellPoint(static_cast<vtkIdType>(k));
        }
        s.grid->SetPoints(gp);
        s.grid->SetLines(line);
        s.grid->Modified();
    }
}

std::size_t MolViewPanel::marker_count() const {
    std::size_t n = 0;
    // After a load this equals the frame's molecule count, since each molecule sits in exactly one
    // layer.
    for (const auto& layer : scene_->layers) n += static_cast<std::size_t>(layer->points->GetNumberOfPoints());
    return n;
}
bool MolViewPanel::detailed_style() const { return scene_->detailed; }
std::size_t MolViewPanel::segment_count() const { return scene_->segments; }
std::size_t MolViewPanel::grid_point_count() const {
    return scene_->grid ? static_cast<std::size_t>(scene_->grid->GetNumberOfPoints()) : 0;
}

// --- records read -----------------------------------------------------------------------

const Positions& FrameCache::frame(long rec) {
    // Most recently used records sit at the front. A hit is spliced to the front, which moves no
    // element, so references already handed out stay valid. A miss reads the single record `rec`
    // and counts the read. Once more than `keep_` entries are held, the oldest is dropped, which
    // ends the life of any reference to it.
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
