#pragma once
// The trajectories the MD code writes for VMD ("vmd_temp.dcd" raw frames,
// "vmd_out.dcd" DCD records) with their PSF types and tags, and the two
// placeholder readers.
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kestory/core/headerdata.hpp"
#include "kestory/molecules/dcdfile.hpp"
#include "kestory/molecules/molreader.hpp"
#include "kestory/molecules/monomers.hpp"

namespace kestory {

class VMDReader : public MoleculeReader {
public:
    // fname: "newest" (the newer of the two trajectories), or a name containing
    // "vmd_temp" or "vmd_out" for that one only; anything else is a FileError.
    explicit VMDReader(std::string fdir, std::string fname = "newest");

    std::string fdir;
    std::shared_ptr<HeaderData> header;  // null for LAMMPS runs
    long nprocs = 1;
    std::array<double, 3> Lxyz{};
    std::optional<std::string> fname;  // the chosen trajectory
    bool use_temp = false;
    bool data_found = false;

    // Chooses the trajectory and counts its frames; the path, or nothing.
    std::optional<std::string> check_files(int dsize = 4, std::string ftmp = "vmd_temp.dcd",
                                           std::string fout = "vmd_out.dcd");
    // Index 5: type names (two characters at most, "Ar" where no file says);
    // index 4: tags (0 where none).
    using PsfColumn = std::variant<std::vector<std::string>, std::vector<double>>;
    PsfColumn read_psf(int readdindex, const std::string& psfname = "vmd_out.psf");

    long maxrec() const override { return maxrec_; }
    // The chosen trajectory's whole frames: the raw file's size in whole
    // frames, or the DCD records up to the last complete frame.
    long refresh() override;
    long n() const override { return n_; }
    std::vector<std::string> labels() const override { return {"White", "Red", "tag", "moltype"}; }
    Positions read_pos(long start, long end) override;
    std::vector<std::string> read_moltype() override;
    std::vector<double> read_tags() override;
    BondPairs read_chains(const FrameRef& pos) override;

private:
    void read_header();
    void read_lammps_log();
    Positions read_raw(long start, long end);
    Positions read_dcd(long start, long end);
    long n_ = 0;
    long maxrec_ = 0;
    std::uint64_t frame_bytes_ = 0;  // of the raw trajectory
    std::string ftmp_ = "vmd_temp.dcd", fout_ = "vmd_out.dcd";
    DcdIndex dcd_;
    MonomerCache monomers_;
};

// One molecule at the origin, for a view with nothing to show yet.
class DummyReader : public MoleculeReader {
public:
    explicit DummyReader(std::string fname = "./dummy") : fname(std::move(fname)) {}
    std::string fname;
    long maxrec() const override { return 0; }
    long n() const override { return 1; }
    std::vector<std::string> labels() const override { return {"White"}; }
    Positions read_pos(long start, long end) override;
    std::vector<std::string> read_moltype() override { return {"Ar"}; }
    std::vector<double> read_tags() override { return {0.0}; }
    BondPairs read_chains(const FrameRef&) override { return {{0, 0}}; }
};

// Cluster files are not read yet: constructing one says so.
class XYZReader {
public:
    XYZReader(const std::string& fdir, const std::string& fname);
};

}  // namespace kestory
