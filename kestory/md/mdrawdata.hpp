#pragma once
// Reader of the MD code's binned binary record files: one file holding all
// records back to back ("mbins"), or one file per record ("mbins.0000042").
#include "kestory/core/rawdata.hpp"

namespace kestory {

// The grid of the MD code's bins as a "simulation_header" describes it, with
// the domain lengths it spans; shared by every reader of MD bins.
struct MDGridTopology : GridTopology {
    std::array<double, 3> domain{};
};

// Whether the header's bins are cylindrical; a header without "cpol_bins"
// gets the value false stored under that name.
bool md_cpol_bins(HeaderData& header);
// Bin counts from gnbins1..3, domain lengths (Cartesian or cylindrical) and
// centred bin coordinates; `nperbin` only bounds the size of one record.
MDGridTopology md_gridtopology(const HeaderData& header, bool cpol_bins, long nperbin);
// Bin volumes [x, y, z, 1] of a grid with the given widths, cut to `binlimits`.
Volumes md_gridvolumes(const Grid& grid, const std::array<double, 3>& widths, bool cpol_bins, const HeaderData& header,
                       const std::optional<BinLimits>& binlimits);

class MD_RawData : public RawData {
public:
    // dtype: "i" (4-byte integer) or "d" (8-byte double).
    MD_RawData(const std::string& fdir, const std::string& fname, const std::string& dtype, long nperbin);

    std::string dtype;
    long nperbin = 0;
    std::array<long, 3> nbins{};
    bool cpol_bins = false;
    std::array<double, 3> domain{};

    std::shared_ptr<HeaderData> read_header(const std::string& fdir) override;
    double get_maxrec() override;
    GridTopology get_gridtopology() override;
    Volumes get_gridvolumes(const std::optional<BinLimits>& binlimits = std::nullopt) override;
    FieldArray read(long startrec, long endrec, const ReadOptions& options = {}) override;
    long values_per_bin() const override { return nperbin; }
    // A single file of doubles is streamed in cache-sized pieces straight from the file.
    long for_each_record_block(long startrec, long endrec, const ReadOptions& options, std::size_t chunk_bytes,
                               const RecordBlockFn& consume) override;

    // Writes in the form of the files this reader was opened on, in its element type.
    void write(const FieldArray& data, const std::string& fdir, const std::string& fname,
               const WriteOptions& options = {}) override;

    // Old names, kept for scripts that still call them.
    GridTopology get_bintopology();
    Volumes get_binvolumes(const std::optional<BinLimits>& binlimits = std::nullopt);

    std::size_t element_size() const;
    std::size_t values_per_record() const;
    std::string record_path(long rec) const;

protected:
    std::optional<std::array<double, 3>> header_domain() const override { return domain; }

private:
    FieldArray read_single_file(long startrec, long nrecs, const ReadOptions& options) const;
    // Through the core's record loop, one file per record.
    FieldArray read_per_record(long startrec, long nrecs, const ReadOptions& options) const;
    void check_record_file(const class InputFile& file, long rec) const;
    void read_record_file(const class InputFile& file, long rec, FieldArray& out, std::size_t slot, bool verbose) const;
    void read_record_into(const class InputFile& file, FieldArray& out, std::size_t slot,
                          std::uintmax_t offset) const;
    long last_record_number() const;
    void check_read_range(long startrec, long endrec) const;
    void check_records_in_file(const class InputFile& file, long endrec) const;
};

}  // namespace kestory
