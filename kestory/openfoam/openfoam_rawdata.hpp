#pragma once
// The raw reader for OpenFOAM cases: one volume field of a case (a file such as
// "U" in every time directory) as Field arrays on the cell centres of a grid of
// box cells (one uniform block, or graded blocks that tile a box), one record
// per time directory. Serial cases and cases decomposed with the simple method
// (processor<p>/) alike.
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestory/openfoam/of_dictionary.hpp"
#include "kestory/openfoam/of_mesh_parser.hpp"
#include "kestory/core/rawdata.hpp"

namespace kestory {

class OpenFOAM_RawData : public RawData {
public:
    // parallel_run unset: decomposed when the processor counts multiply to more
    // than 1; true: read the processor directories; false: serial.
    // resample_cells: the regular grid a mesh that is no grid of boxes is
    // sampled on; unset, KESTORY_OPENFOAM_RESAMPLE ("nx ny nz") or else about
    // as many cells as the mesh has, in the proportions of its bounding box.
    OpenFOAM_RawData(const std::string& fdir, const std::string& fname, long nperbin,
                     std::optional<bool> parallel_run = std::nullopt,
                     std::optional<std::array<long, 3>> resample_cells = std::nullopt);

    std::shared_ptr<FoamMesh> MeshObj;
    bool parallel_run = false;
    std::array<long, 3> procxyz{1, 1, 1};
    long procs = 1;
    long ngx = 0, ngy = 0, ngz = 0;
    long ncx = 0, ncy = 0, ncz = 0;
    double xL = 0, yL = 0, zL = 0;
    std::array<double, 3> xyzL{};
    std::vector<std::vector<long>> cellmap;  // per processor: global index of each local cell
    // A mesh of several or graded blocks: the grid index (x fastest) of each of
    // OpenFOAM's cells, and the n + 1 cell-face positions per axis. Empty for
    // one uniform block, whose cells OpenFOAM already numbers x fastest.
    std::vector<long> cell_order;
    std::array<std::vector<double>, 3> cell_edges;
    // Whether an axis's cells differ in width (derivatives then use the centres).
    std::array<bool, 3> uneven{false, false, false};
    // Any other mesh is sampled on a regular grid over its bounding box: the
    // mesh cell holding each grid point (x fastest), -1 outside the mesh (NaN
    // in the arrays). Empty when the mesh is read as it is.
    std::optional<std::array<long, 3>> resample_cells;
    std::vector<long> sample_cell;
    bool resampled() const { return !sample_cell.empty(); }
    bool masks_cells() const override { return resampled(); }
    std::vector<std::string> reclist;        // time directory names with "/", in increasing time
    long npercell = 0;
    std::string delta_t;  // deltaT of controlDict as written there
    double nu = 0;
    long Nave = 1;

    // The parsed dictionaries plus the VMD attributes (the same object as `header`).
    std::shared_ptr<openfoam_HeaderData> of_header;

    FieldArray read(long startrec, long endrec, const ReadOptions& options = {}) override;
    // The values on boundary patch `haloname`: shape (ncx, 1, ncz, nrecs, npercell).
    // Only `missingrec` of the options is used.
    FieldArray read_halo(long startrec, long endrec, const std::string& haloname, const ReadOptions& options = {});
    // Without a patch name there is no halo to read: MissingOperation.
    FieldArray read_halo(long startrec, long endrec, const ReadOptions& options = {}) override;

    std::vector<std::string> get_reclist(bool skip_inital = false) const;
    Grid get_grid();
    std::array<long, 3> get_proc_topology() const;
    double get_nu() const;
    long get_npercell() const;
    double get_maxrec() override { return maxrec; }
    // Lists the time directories again; the newest ones count only once the
    // field's file is complete in each (it ends with OpenFOAM's closing banner).
    double refresh() override;
    GridTopology get_gridtopology() override;
    Volumes get_gridvolumes(const std::optional<BinLimits>& binlimits = std::nullopt) override;
    long values_per_bin() const override { return npercell; }
    std::optional<RecordTime> record_time(long rec) const override;
    bool evenly_spaced(std::size_t axis) const override { return axis >= 3 || !uneven[axis]; }
    std::vector<double> bin_edges(std::size_t axis) const override {
        return axis < 3 && uneven[axis] ? cell_edges[axis] : std::vector<double>{};
    }
    // A decomposed case's parts are its processor directories.
    long cell_parts() const override { return parallel_run ? procs : 1; }
    void read_only_parts(long first, long last) override;
    void reset_parts() override { only_parts_.reset(); }

    // values: one row per point / cell of `count` values (row-major list);
    // out: (ngx, ngy, ngz, count) / (nx, ny, nz, count), first index fastest.
    Array reshape_list_to_grid(const std::vector<double>& values, long count) const;
    Array reshape_list_to_cells(const std::vector<double>& values, long count, bool global = false) const;

private:
    // The processor directories read (all when unset).
    std::optional<std::pair<long, long>> only_parts_;
    std::pair<long, long> parts_read() const { return only_parts_.value_or(std::pair<long, long>{0, procs - 1}); }
    std::optional<Grid> single_block_grid();
    Grid mesh_grid();
    Grid resampled_grid();
    void mask_outside(FieldArray& out, std::size_t slot) const;
    long grid_index(long cell) const { return cell_order.empty() ? cell : cell_order[static_cast<std::size_t>(cell)]; }
    std::array<long, 3> block_cells(bool global) const;
    void read_cellmap();
    std::string record_path(long proc, long rec) const;  // proc < 0: serial
    std::vector<std::string> record_paths(long rec) const;
    // Writes every value of the slot; `scratch` holds the file's text between records.
    void read_serial_record(long rec, FieldArray& out, std::size_t slot, FoamLines::Scratch& scratch) const;
    bool copy_cell_list(const Array& list, const std::string& path, FieldArray& out, std::size_t slot) const;
    void read_decomposed_record(long rec, FieldArray& out, std::size_t slot) const;
    // Per part read (the case, or each processor directory): the halo column
    // (i + ncx k) of each of the patch's faces, in face order.
    using PatchColumns = std::vector<std::vector<long>>;
    std::vector<long> patch_columns(const FoamMesh& mesh, const std::function<long(long)>& grid_of, const std::string& haloname,
                                    const std::string& path) const;
    PatchColumns halo_columns(const std::string& haloname, const std::string& path) const;
    void read_halo_record(long rec, const std::string& haloname, std::optional<PatchColumns>& columns, FieldArray& out,
                          std::size_t slot) const;
    void check_records(long startrec, long endrec) const;
    bool record_complete(long rec) const;
    // Records startrec..endrec on `ny` rows of cells through the core's record
    // loop, each record's slot filled by `fill` (every value of it when `fill_writes_slot`).
    using RecordFill = std::function<void(long rec, FieldArray& out, std::size_t slot)>;
    FieldArray read_each_record(long startrec, long endrec, std::size_t ny, MissingRec missingrec, const RecordFill& fill,
                                bool fill_writes_slot = false) const;
};

}  // namespace kestory
