// OpenFOAM's polyMesh files. One file: every mesh-file parser runs on it. Five
// files (separated as split_files expects: boundary, points, faces, owner,
// neighbour): they are laid out as a case and read as one mesh, topology included.
#include <array>
#include <string>

#include "fuzz/targets/fuzz_target.hpp"
#include "kestory/openfoam/of_mesh_parser.hpp"

namespace qvfuzz {
namespace {

void parse_alone(std::string_view input) {
    using kestory::FoamMesh;
    const auto lines = kestory::FoamLines::from_text(input, "<fuzz>");
    const bool binary = kestory::is_binary_format(lines);
    accepted([&] { FoamMesh::parse_boundary_content(lines, binary); });
    accepted([&] { FoamMesh::parse_points_content(lines, binary); });
    accepted([&] { FoamMesh::parse_faces_content(lines, binary); });
    accepted([&] { FoamMesh::parse_owner_neighbour_content(lines, binary); });
    accepted([&] { FoamMesh::parse_cellProcAddressing_content(lines, binary); });
}

constexpr std::array<const char*, 5> kMeshFiles = {"boundary", "points", "faces", "owner", "neighbour"};

void read_case(const std::vector<std::string_view>& files) {
    const std::string& dir = fresh_scratch_dir();
    for (std::size_t i = 0; i < kMeshFiles.size(); ++i)
        write_file(dir + "constant/polyMesh/" + kMeshFiles[i], files[i]);
    accepted([&] {
        kestory::FoamMesh mesh(dir);
        if (mesh.num_cell > 0) {
            mesh.cell_neighbour_cells(0);
            mesh.is_cell_on_boundary(0);
        }
        for (const auto& [name, patch] : mesh.boundary) mesh.boundary_cells(name);
    });
}

}  // namespace

void of_mesh(std::string_view input) {
    silence_messages();
    const auto files = split_files(input);
    if (files.size() == kMeshFiles.size()) read_case(files);
    else parse_alone(input);
}

}  // namespace qvfuzz
