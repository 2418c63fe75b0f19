#pragma once
// Reader of the requested columns of a LAMMPS chunk-average file (see
// lammps_chunkfile.hpp): all records in one text file, bins of a 3-D grid.
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestory/core/exceptions.hpp"
#include "kestory/core/fileio.hpp"
#include "kestory/core/rawdata.hpp"
#include "kestory/lammps/lammps_chunkfile.hpp"

namespace kestory {

// A requested column that the file's column header does not name (Python: ValueError).
struct ColumnNotFound : FormatError { using FormatError::FormatError; };

class LAMMPS_RawData : public RawData {
public:
    // Opens fdir/fname and keeps it open. FileNotFound when it is missing,
    // FileError when it cannot be read; DataNotAvailable when it is empty, has
    // no "Chunk Coord1 Coord2 Coord3" column header or no complete record;
    // ColumnNotFound for a name the header lacks; FormatError for a broken
    // record (see chunk_file_index).
    LAMMPS_RawData(const std::string& fdir, const std::string& fname, const std::vector<std::string>& readnames);

    std::vector<std::string> readnames;
    std::vector<std::uint64_t> recoffsets;  // byte offset of each complete record's header
    long plotfreq = 0;                       // the first record's time step
    std::array<long, 3> nbins{};
    std::vector<long> readindices;           // column of each of readnames
    long nperbin = 0;
    std::array<double, 3> domain{};          // the largest bin centre on each axis

    // Time step of each complete record, from its header line; the time a
    // record stands for.
    const std::vector<long>& record_steps() const { return steps_; }
    const ChunkFileIndex& index() const { return *index_; }

    std::vector<std::uint64_t> get_recoffsets() const;
    long get_plotfreq() const;
    Grid get_grid() const;
    // Column of each name; ColumnNotFound naming the file and the columns it has.
    std::vector<long> get_readindices(const std::vector<std::string>& names) const;

    double get_maxrec() override { return maxrec; }
    // Scans the file again (only when it changed) and counts its complete
    // records; a last record with fewer data lines than its header announces
    // is still being written. Once counted, a record stays counted.
    double refresh() override;
    GridTopology get_gridtopology() override;
    // Every bin has the volume of the first bin's spacing on each axis. A
    // single-bin axis has no spacing: DataNotAvailable naming the axis.
    Volumes get_gridvolumes(const std::optional<BinLimits>& binlimits = std::nullopt) override;
    // Records startrec ... endrec as [x, y, z, record, value]. missingrec has
    // no effect: every record up to maxrec is in the file.
    FieldArray read(long startrec, long endrec, const ReadOptions& options = {}) override;
    long values_per_bin() const override { return nperbin; }
    // The time step in the record's header line.
    std::optional<RecordTime> record_time(long rec) const override;

private:
    void take_index(std::shared_ptr<const ChunkFileIndex> index);
    void read_record_into(long rec, FieldArray& out, std::size_t slot) const;

    std::optional<InputFile> file_;
    std::shared_ptr<const ChunkFileIndex> index_;
    std::vector<long> steps_;
};

}  // namespace kestory
