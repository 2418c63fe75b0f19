#pragma once
// Reader of the CFD solver's results directory: the grid from lines 4-6 of
// "report", the Reynolds number from "input", and one binary subdomain file
// per output time (little-endian doubles, z fastest, then x, y, component;
// one halo layer below and above the domain in y).
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kestory/core/exceptions.hpp"
#include "kestory/core/rawdata.hpp"

namespace kestory {

// A field needs more values per cell than the subdomain files hold; the
// catalogue leaves such a field out.
struct TooFewValuesPerCell : DataMismatch { using DataMismatch::DataMismatch; };

// The named values of lines 4-6 of a report, "name value | name value ...".
// FormatError naming the file and line for a piece without two words or a
// report shorter than six lines.
std::map<std::string, std::string> parse_cfd_report(const std::string& text, const std::string& path);
// The word directly before the first "Re" of an input file, as a number.
// FormatError naming the file when there is no "Re", no word before it, or
// the word is not a number (or zero: nu = 1/Re).
double parse_cfd_reynolds(const std::string& text, const std::string& path);
// The counter of a subdomain file name: the integer after its one ".".
// FormatError naming the file for no "." or more than one, or no integer.
long subdomain_counter(const std::string& name, const std::string& dir);

class CFD_RawData : public RawData {
public:
    // DataNotAvailable when "report" or every subdomain file is absent, or
    // there is only the initial state; FileError when "input" is missing or
    // unreadable; FormatError naming the file for a broken report, input or
    // file name, or a record 0 whose size fits no layout of the grid.
    explicit CFD_RawData(const std::string& fdir);

    long nx = 0, ny = 0, nz = 0;     // grid points per axis, halo layers included
    long nrx = 0, nry = 0, nrz = 0;  // cells per record: nx-3, ny-1 (two halo layers), nz-3
    double xL = 0, yL = 0, zL = 0;
    std::array<double, 3> xyzL{};
    std::vector<std::string> subdomlist;  // record files in record order
    long npercell = 0;
    double Re = 0, nu = 0;
    // Every "name value" of report lines 4-6, as text.
    std::map<std::string, std::string> report;

    Grid get_grid() const;
    const std::vector<std::string>& get_subdomlist() const { return subdomlist; }
    long get_npercell() const { return npercell; }
    std::pair<double, double> get_couette_params() const { return {Re, nu}; }

    double get_maxrec() override { return maxrec; }
    // Lists the subdomain files again and counts up to the newest that holds
    // a whole record (the size of either layout); newer files are still being
    // written. Once counted, a record stays counted.
    double refresh() override;
    GridTopology get_gridtopology() override;
    Volumes get_gridvolumes(const std::optional<BinLimits>& binlimits = std::nullopt) override;
    // Records startrec ... endrec as [x, y, z, record - startrec, value]; a
    // record file gone since the listing is handled as options.missingrec says.
    FieldArray read(long startrec, long endrec, const ReadOptions& options = {}) override;
    // The same for `count` values per cell from value `first` on: only those
    // parts of the files are read.
    FieldArray read_values(long startrec, long endrec, long first, long count, const ReadOptions& options = {});
    long values_per_bin() const override { return npercell; }

private:
    // The subdomain files in counter order, the initial state first;
    // FormatError for a subdomain name without an output counter.
    std::vector<std::pair<long, std::string>> list_subdomains() const;
    bool holds_whole_record(const std::string& name) const;
    // How a record file of `bytes` holds the grid: the plain layout or the
    // one with an extra x and z layer; FormatError naming the file and the
    // sizes for one that fits neither. Before npercell is known (record 0)
    // any whole number of values per cell fits.
    struct Layout {
        long px = 0, pz = 0;  // x and z layers in the file
        long npercell = 0;
    };
    Layout layout_of(std::uintmax_t bytes, const std::string& path) const;
    void read_record_into(long rec, long first, long count, const std::array<BinRange, 3>& ranges, FieldArray& out,
                          std::size_t slot, std::vector<double>& buffer) const;

    std::size_t refreshed_count_ = 0;  // records the last refresh counted
};

}  // namespace kestory
