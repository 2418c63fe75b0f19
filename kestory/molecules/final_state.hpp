#pragma once
// The MD code's end-of-run state file ("final_state", "initial_state"): every
// molecule's full state, then a packed header whose start the last 8 bytes
// give. Offered to the molecule view as a one-record source; molecules inside
// a sphere or cylinder can be removed and a consistent file written to restart from.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <xtensor/xtensor.hpp>

#include "kestory/molecules/molreader.hpp"
#include "kestory/molecules/monomers.hpp"

namespace kestory {

struct StateHeaderEntry {
    std::string name;
    bool is_int = true;
    double value = 0;  // ints are held exactly
};

// The per-molecule arrays; the optional ones exist when their header flag is non-zero.
struct MolData {
    using Rows = xt::xtensor<double, 2>;  // [molecule, value]
    xt::xtensor<double, 1> tag;
    Rows r, v, rtether;
    std::optional<Rows> rtrue, potdata;
    std::optional<xt::xtensor<double, 1>> moltype, globnum;
};

class final_state : public MoleculeReader {
public:
    static const std::vector<double> default_tether_tags;

    explicit final_state(std::string fdir = "./results/", std::string fname = "./final_state",
                         std::vector<double> tether_tags = default_tether_tags, bool verbose = false);

    std::string fdir, fname;
    std::vector<double> tether_tags;
    std::uintmax_t size = 0;
    std::int64_t headersize = 0;
    std::string binaryheader;
    std::vector<StateHeaderEntry> header;  // in file order
    long nproc = 0;
    long Ntethered = 0;
    long Nnew = 0;
    bool molecules_deleted = false;
    std::vector<bool> delmol;
    bool dataloaded = false;

    std::string path() const { return fdir + fname; }
    // Header value by name; HeaderKeyError naming the file when absent.
    double header_value(const std::string& name) const;
    void read_header(bool verbose = false);
    const MolData& read_moldata(bool forcereload = false);
    void remove_molecules(const std::array<double, 3>& rpos, double radius, int rdim = 0);
    // Default name: path() + "2".
    void write_moldata(const std::optional<std::string>& outfile = std::nullopt, bool verbose = false);

    long maxrec() const override { return 0; }
    long n() const override;
    std::vector<std::string> labels() const override;
    Positions read_pos(long start, long end) override;
    std::vector<std::string> read_moltype() override;
    std::vector<double> read_tags() override;
    BondPairs read_chains(const FrameRef& pos) override;

private:
    std::optional<MolData> data_;
    MonomerCache monomers_;
    void require_header() const;
    bool flag(const std::string& name) const { return header_value(name) != 0; }
    bool is_tethered(double tag) const;
    std::size_t values_per_molecule() const;
};

}  // namespace kestory
