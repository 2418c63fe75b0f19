#pragma once
// The raw reader interface: one concrete reader per source turns that source's
// files of one quantity into Field arrays [x, y, z, record, component].
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestory/core/fieldarray.hpp"
#include "kestory/core/headerdata.hpp"
#include "kestory/core/recordtime.hpp"

namespace kestory {

struct GridTopology {
    std::array<long, 3> nbins{};
    Grid centres;
    std::array<double, 3> widths{};
};

// Bin volumes, shape [x, y, z, 1].
using Volumes = xt::xtensor<double, 4, xt::layout_type::column_major>;

// A piece of a window of records handed to a reduction without building the
// whole window: a strided block of the Field array [x, y, z, record, component]
// whose element 0 sits at `offset` in the window.
struct RecordBlock {
    const double* data = nullptr;
    std::array<std::size_t, 5> shape{};
    std::array<std::ptrdiff_t, 5> strides{};  // in elements
    std::array<std::size_t, 5> offset{};
    std::array<std::size_t, 5> window{};      // shape of the whole window

    // The whole of a Field array, its records starting at record `first` of the window.
    static RecordBlock of(const FieldArray& data, std::size_t first, std::array<std::size_t, 5> window);
};
using RecordBlockFn = std::function<void(const RecordBlock&)>;

struct WriteOptions {
    long startrec = 0;
    std::optional<long> endrec;  // exclusive; default: the array's record count
    bool dryrun = false;
    bool verbose = false;
    bool separate_outfiles = true;
};

class RawData {
public:
    virtual ~RawData() = default;

    std::string fdir;   // always ends in "/"
    std::string fname;  // the quantity's file name without record suffix
    std::shared_ptr<HeaderData> header;
    Grid grid;
    double dx = 0, dy = 0, dz = 0;
    double maxrec = 0;
    // A single-file quantity's last record is a real number (fractional when
    // the last record is incomplete); it prints with its fraction.
    bool maxrec_is_real = false;
    bool separate_outfiles = false;

    // The base versions end the program: a reader that lacks one fails loudly.
    virtual std::shared_ptr<HeaderData> read_header(const std::string& fdir);
    virtual double get_maxrec();
    // Counts again the records now complete on disk, without reopening (a run
    // that is still writing), and sets maxrec to the last of them (-1: none yet).
    // A record being written is never counted; what complete means is the
    // source's (docs/<source>.md). Sources that do not grow keep their count.
    virtual double refresh() { return maxrec; }
    virtual GridTopology get_gridtopology();
    virtual Volumes get_gridvolumes(const std::optional<BinLimits>& binlimits = std::nullopt);
    virtual FieldArray read(long startrec, long endrec, const ReadOptions& options = {});
    // Only sources with halo cells have it; the others throw MissingOperation.
    virtual FieldArray read_halo(long startrec, long endrec, const ReadOptions& options = {});
    // Hands records startrec..endrec to `consume` in pieces of about `chunk_bytes`,
    // exactly as `read` would return them; returns the number of records handed
    // over (fewer than asked when records are skipped).
    virtual long for_each_record_block(long startrec, long endrec, const ReadOptions& options, std::size_t chunk_bytes,
                                       const RecordBlockFn& consume);
    // Values per bin of the arrays `read` returns (0 when the reader cannot tell).
    virtual long values_per_bin() const { return 0; }
    // When record `rec` was written, for a source whose files say it; nothing
    // when they do not (the default) or `rec` is not a record.
    virtual std::optional<RecordTime> record_time(long rec) const;
    // Whether the bins along an axis share one width (dx, dy or dz); where not,
    // derivatives take the spacing from the grid's centres.
    virtual bool evenly_spaced(std::size_t /*axis*/) const { return true; }
    // The n + 1 face positions of an axis whose bins differ in width: spatial
    // means weight each bin by its width there (a volume mean) and exports put
    // the faces there. Nothing where the bins are evenly spaced.
    virtual std::vector<double> bin_edges(std::size_t /*axis*/) const { return {}; }
    // Whether NaN marks cells the reader leaves out on purpose (outside a
    // resampled mesh), which averages skip; elsewhere a NaN is a broken value
    // and stays in every mean it touches.
    virtual bool masks_cells() const { return false; }
    // Readers whose cells are stored in separate parts (the processor
    // directories of a decomposed OpenFOAM case) let processes split those
    // parts instead of the records: each part's cells are read from its own
    // files. read_only_parts(first, last) leaves the other parts' cells zero
    // in every record read afterwards; reset_parts reads them all again.
    virtual long cell_parts() const { return 1; }
    virtual void read_only_parts(long /*first*/, long /*last*/) {}
    virtual void reset_parts() {}

    // Writes records [startrec, endrec) of `data` as binned record files of
    // doubles, and a minimal "simulation_header" when the directory has none.
    virtual void write(const FieldArray& data, const std::string& fdir, const std::string& fname,
                       const WriteOptions& options = {});

protected:
    // The domain lengths the written header records (1.0 each when unknown).
    virtual std::optional<std::array<double, 3>> header_domain() const { return std::nullopt; }
    // Steps shared by every writer: the record files themselves, in the given
    // element type ('d' or 'i').
    void write_records(const FieldArray& data, const std::string& fdir, const std::string& fname,
                       const WriteOptions& options, bool separate, char dtype) const;
    void write_minimal_header(const FieldArray& data, const std::string& fdir) const;
};

// maxrec in its plain text form: "99" for a count of files, "99.0" for a real.
std::string maxrec_text(const RawData& raw);

// numpy-style evenly spaced values, the last one exactly `stop`.
Axis1D linspace(double start, double stop, long n);

// Shortest decimal text that reads back to the same double, as Python's repr.
std::string repr_double(double value);

}  // namespace kestory
