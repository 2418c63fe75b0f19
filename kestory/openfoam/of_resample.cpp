#include "kestory/openfoam/of_resample.hpp"

#include <vtkCellType.h>
#include <vtkIdList.h>
#include <vtkNew.h>
#include <vtkPoints.h>
#include <vtkCellLocator.h>
#include <vtkUnstructuredGrid.h>

#include <algorithm>
#include <cmath>
#include <optional>

#include "kestory/core/exceptions.hpp"

namespace kestory {

std::array<long, 3> resample_counts(const std::array<double, 3>& lengths, long target) {
    std::array<bool, 3> thin{};
    target = std::max(1L, target);
    double h = 0;
    // Each pass sizes the cells over the axes still free; one thinner than a cell leaves.
    for (int pass = 0; pass < 3; ++pass) {
        double volume = 1;
        int free = 0;
        for (std::size_t a = 0; a < 3; ++a)
            if (!thin[a] && lengths[a] > 0) volume *= lengths[a], ++free;
        if (free == 0) break;
        h = std::pow(volume / static_cast<double>(target), 1.0 / free);
        bool changed = false;
        for (std::size_t a = 0; a < 3; ++a)
            if (!thin[a] && lengths[a] < h) thin[a] = changed = true;
        if (!changed) break;
    }
    std::array<long, 3> n{1, 1, 1};
    for (std::size_t a = 0; a < 3; ++a)
        if (!thin[a] && lengths[a] > 0 && h > 0) n[a] = std::max(1L, std::lround(lengths[a] / h));
    return n;
}

namespace {

using CellFaces = std::vector<std::pair<std::size_t, bool>>;  // face, reversed

// A cell of six quadrilaterals as VTK's hexahedron (whose inside test is exact,
// where a polyhedron's accepts points near it): the first face turned inwards
// is the base, each of its points joined by an edge to the one above it.
std::optional<std::array<vtkIdType, 8>> as_hexahedron(const FoamMesh& mesh, const CellFaces& faces) {
    if (faces.size() != 6) return std::nullopt;
    for (const auto& [f, reversed] : faces)
        if (mesh.faces[f].size() != 4) return std::nullopt;
    const auto& first = mesh.faces[faces[0].first];
    std::array<vtkIdType, 8> ids{};
    for (std::size_t k = 0; k < 4; ++k)  // outward reversed: inward
        ids[k] = static_cast<vtkIdType>(faces[0].second ? first[k] : first[3 - k]);
    const auto in_base = [&](vtkIdType p) { return std::find(ids.begin(), ids.begin() + 4, p) != ids.begin() + 4; };
    for (std::size_t k = 0; k < 4; ++k) {
        vtkIdType above = -1;
        for (std::size_t f = 1; f < 6 && above < 0; ++f) {
            const auto& face = mesh.faces[faces[f].first];
            for (std::size_t v = 0; v < 4; ++v) {
                if (static_cast<vtkIdType>(face[v]) != ids[k]) continue;
                for (const auto w : {face[(v + 1) % 4], face[(v + 3) % 4]})
                    if (!in_base(static_cast<vtkIdType>(w))) above = static_cast<vtkIdType>(w);
            }
        }
        if (above < 0) return std::nullopt;
        ids[4 + k] = above;
    }
    return ids;
}

// The mesh as VTK cells: hexahedra where they are, else polyhedra from their
// faces, those a cell owns as written, those it neighbours reversed so that
// all face out of it.
vtkNew<vtkUnstructuredGrid> vtk_cells(const FoamMesh& mesh) {
    vtkNew<vtkPoints> points;
    points->SetDataTypeToDouble();
    points->SetNumberOfPoints(static_cast<vtkIdType>(mesh.points.shape(0)));
    for (std::size_t p = 0; p < mesh.points.shape(0); ++p)
        points->SetPoint(static_cast<vtkIdType>(p), mesh.points(p, 0), mesh.points(p, 1), mesh.points(p, 2));
    const auto ncells = static_cast<std::size_t>(mesh.num_cell);
    std::vector<CellFaces> faces_of(ncells);
    for (std::size_t f = 0; f < mesh.owner.size(); ++f) faces_of[static_cast<std::size_t>(mesh.owner[f])].emplace_back(f, false);
    for (std::size_t f = 0; f < static_cast<std::size_t>(mesh.num_inner_face); ++f)
        faces_of[static_cast<std::size_t>(mesh.neighbour[f])].emplace_back(f, true);
    vtkNew<vtkUnstructuredGrid> grid;
    grid->SetPoints(points);
    grid->Allocate(static_cast<vtkIdType>(ncells));
    std::vector<vtkIdType> ids, stream;
    for (std::size_t c = 0; c < ncells; ++c) {
        if (const auto hex = as_hexahedron(mesh, faces_of[c])) {
            grid->InsertNextCell(VTK_HEXAHEDRON, 8, hex->data());
            continue;
        }
        ids.clear();
        stream.clear();
        for (const auto& [f, reversed] : faces_of[c]) {
            const auto& face = mesh.faces[f];
            stream.push_back(static_cast<vtkIdType>(face.size()));
            for (std::size_t k = 0; k < face.size(); ++k) {
                const auto p = static_cast<vtkIdType>(reversed ? face[face.size() - 1 - k] : face[k]);
                stream.push_back(p);
                ids.push_back(p);
            }
        }
        std::sort(ids.begin(), ids.end());
        ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
        grid->InsertNextCell(VTK_POLYHEDRON, static_cast<vtkIdType>(ids.size()), ids.data(),
                             static_cast<vtkIdType>(faces_of[c].size()), stream.data());
    }
    return grid;
}

}  // namespace

ResampledGrid resample_mesh(const FoamMesh& mesh, const std::array<long, 3>& n) {
    ResampledGrid out;
    out.n = n;
    const Array& pts = mesh.points;
    if (pts.shape(0) == 0) throw FormatError(mesh.path + ": no points to resample");
    for (std::size_t a = 0; a < 3; ++a) {
        out.lo[a] = out.hi[a] = pts(0, a);
        for (std::size_t p = 1; p < pts.shape(0); ++p) {
            out.lo[a] = std::min(out.lo[a], pts(p, a));
            out.hi[a] = std::max(out.hi[a], pts(p, a));
        }
        const double w = (out.hi[a] - out.lo[a]) / static_cast<double>(n[a]);
        out.centres[a] = Axis1D::from_shape({static_cast<std::size_t>(n[a])});
        for (long i = 0; i < n[a]; ++i) out.centres[a](static_cast<std::size_t>(i)) = out.lo[a] + (static_cast<double>(i) + 0.5) * w;
    }
    vtkNew<vtkUnstructuredGrid> cells = vtk_cells(mesh);
    // The serial locator: the threaded one may order the cells of a bin differently
    // from run to run, and a point on a face shared by two cells then changes sides.
    vtkNew<vtkCellLocator> locator;
    locator->SetDataSet(cells);
    locator->BuildLocator();
    out.cell_of.assign(static_cast<std::size_t>(n[0] * n[1] * n[2]), -1);
    for (long k = 0; k < n[2]; ++k)
        for (long j = 0; j < n[1]; ++j)
            for (long i = 0; i < n[0]; ++i) {
                double x[3] = {out.centres[0](static_cast<std::size_t>(i)), out.centres[1](static_cast<std::size_t>(j)),
                               out.centres[2](static_cast<std::size_t>(k))};
                out.cell_of[static_cast<std::size_t>(i + n[0] * (j + n[1] * k))] = static_cast<long>(locator->FindCell(x));
            }
    return out;
}

}  // namespace kestory
