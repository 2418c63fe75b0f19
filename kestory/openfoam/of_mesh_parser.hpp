#pragma once
// OpenFOAM's polyMesh (boundary, points, faces, owner, neighbour), ASCII and
// binary, with the cell-to-face and cell-to-cell topology derived from it.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kestory/core/fieldarray.hpp"
#include "kestory/core/flat_lists.hpp"
#include "kestory/openfoam/of_field_parser.hpp"

namespace kestory {

struct Boundary {
    std::string type;  // patch type word, such as "wall" or "patch"
    Label num = 0;     // nFaces
    Label start = 0;   // startFace
    Label id = 0;      // -10 - k for the k-th patch of the file
};
// Patch name -> Boundary, in file order.
using PatchList = std::vector<std::pair<std::string, Boundary>>;
// Point, face and cell numbers of a mesh are 32-bit whatever the file's width:
// a label of a 64-bit file beyond 2^31 - 1 is refused, naming the file.
using MeshLabel = std::int32_t;
using FaceList = FlatLists<MeshLabel>;
using LabelList = std::vector<Label>;
// A mesh's owner and neighbour cells, one per face, 32-bit like its other labels.
using CellLabels = FlatVector<MeshLabel>;

// Whether the text, surrounding blanks and line end ignored, reads as an integer.
bool is_integer(std::string_view text);

class FoamMesh {
public:
    // Parses <case_dir>/constant/polyMesh/; DataNotAvailable naming the file
    // when one of the five files is missing, FormatError when they are malformed
    // or do not fit together. Without `with_topology` the cell-to-face and
    // cell-to-cell lists are left for build_topology() (a case reader never
    // uses them; on a large mesh they cost as much as the parse).
    explicit FoamMesh(const std::string& case_dir, bool with_topology = true);

    std::string path;
    PatchList boundary;
    Array points;  // num_point x 3
    FaceList faces;
    CellLabels owner;
    CellLabels neighbour;  // extended to num_face: boundary faces hold their patch id
    // num_cell: the owner header's nCells, else the cells the faces close.
    Label num_point = 0, num_face = 0, num_inner_face = 0, num_cell = 0;
    // Empty until build_topology() (the constructor calls it by default).
    mutable FaceList cell_faces;
    mutable FaceList cell_neighbour;
    // Fills cell_faces and cell_neighbour once; later calls do nothing.
    void build_topology() const;
    // Absent until read from a field file.
    FoamValue cell_centres, cell_volumes, face_areas;

    // Internal field of a field file (such as 0/C) into the attribute of that name.
    void read_cell_centres(const std::string& file);
    void read_cell_volumes(const std::string& file);
    void read_face_areas(const std::string& file);

    LabelList cell_neighbour_cells(Label i) const;  // std::out_of_range outside the cells
    bool is_cell_on_boundary(Label i, const std::optional<std::string>& patch = std::nullopt) const;
    bool is_face_on_boundary(Label i, const std::optional<std::string>& patch = std::nullopt) const;
    // Owner cells of the patch's faces in face order; nothing for an unknown name.
    LabelList boundary_cells(const std::string& patch) const;
    // The patch of exactly this name, or null.
    const Boundary* find_patch(std::string_view name) const;

    // Class-level parsers on lines already read; the count is searched from
    // line `first_line` on. Nothing when no count line is found.
    static std::optional<Array> parse_points_content(const FoamLines& lines, bool binary, std::size_t first_line = 10);
    static std::optional<FaceList> parse_faces_content(const FoamLines& lines, bool binary, std::size_t first_line = 10);
    static std::optional<LabelList> parse_owner_neighbour_content(const FoamLines& lines, bool binary, std::size_t first_line = 10);
    static std::optional<LabelList> parse_cellProcAddressing_content(const FoamLines& lines, bool binary, std::size_t first_line = 10);
    static PatchList parse_boundary_content(const FoamLines& lines, bool binary, std::size_t first_line = 10);

    // Reads the file, detects its form and runs the parser on it; a missing
    // file prints "file not found: <path>" and gives nothing.
    template <class Parser>
    static auto parse_mesh_file(const std::string& file, Parser&& parser)
        -> std::optional<std::decay_t<decltype(parser(std::declval<const FoamLines&>(), false))>> {
        auto lines = read_mesh_lines(file);
        if (!lines) return std::nullopt;
        return parser(*lines, is_binary_format(*lines));
    }
    static std::optional<FoamLines> read_mesh_lines(const std::string& file);

private:
    void extend_neighbour();
    mutable bool topology_built_ = false;
    void check_consistency() const;
    Label count_cells(std::optional<Label> noted) const;
    std::vector<Label> faces_per_cell(Label bound) const;
    void read_cells(const std::string& file, CellLabels& cells, std::optional<foam::WideLabel>& wide, std::optional<Label>* noted = nullptr);
    void check_cells(const std::optional<foam::WideLabel>& wide_owner, const std::optional<foam::WideLabel>& wide_neighbour) const;
};

}  // namespace kestory
