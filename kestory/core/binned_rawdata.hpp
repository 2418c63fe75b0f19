#pragma once
// The binned binary record files of the maker's codes: one file holding all
// records back to back (`fname`), or one file per record (`fname.0000042`),
// x fastest, then y, z, component. The MD code and the serial Couette solver
// write the same files; their readers differ only in where the bin counts and
// the grid come from, so the reading itself lives here once.
#include <array>
#include <cstdint>
#include <string>

#include "kestory/core/rawdata.hpp"

namespace kestory {

class InputFile;

class BinnedRawData : public RawData {
public:
    std::string dtype;  // "i" (4-byte integer) or "d" (8-byte double)
    long nperbin = 0;
    std::array<long, 3> nbins{};  // cells of one record along x, y, z

    double get_maxrec() override;
    // A single file counts its whole records (its size rounded down); per-record
    // files count up to the newest whose size is a whole record.
    double refresh() override;
    FieldArray read(long startrec, long endrec, const ReadOptions& options = {}) override;
    long values_per_bin() const override { return nperbin; }
    // A single file of doubles is streamed in cache-sized pieces straight from the file.
    long for_each_record_block(long startrec, long endrec, const ReadOptions& options, std::size_t chunk_bytes,
                               const RecordBlockFn& consume) override;
    // Writes in the form of the files this reader was opened on, in its element type.
    void write(const FieldArray& data, const std::string& fdir, const std::string& fname,
               const WriteOptions& options = {}) override;

    std::size_t element_size() const;
    std::size_t values_per_record() const;
    std::string record_path(long rec) const;

protected:
    BinnedRawData(std::string dtype, long nperbin) : dtype(std::move(dtype)), nperbin(nperbin) {}
    // Sets fdir and fname and picks the form: the single file when it exists,
    // else per-record files; DataNotAvailable ("Neither ... nor ... exist") when
    // there are neither.
    void locate_files(const std::string& fdir, const std::string& fname);
    // Rejects a bad type code or values per bin before any file is read.
    void check_layout() const;

private:
    FieldArray read_single_file(long startrec, long nrecs, const ReadOptions& options) const;
    // Through the core's record loop, one file per record.
    FieldArray read_per_record(long startrec, long nrecs, const ReadOptions& options) const;
    void check_record_file(const InputFile& file, long rec) const;
    void read_record_file(const InputFile& file, long rec, FieldArray& out, std::size_t slot, bool verbose) const;
    void read_record_into(const InputFile& file, FieldArray& out, std::size_t slot, std::uintmax_t offset) const;
    long last_record_number() const;
    void check_read_range(long startrec, long endrec) const;
    void check_records_in_file(const InputFile& file, long endrec) const;
};

}  // namespace kestory
