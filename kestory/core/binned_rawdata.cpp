/*
 * Reads binned records that are stored either all in one file, one record after another, or one
 * file per record named fname.NNNNNNN. locate_files decides which layout holds and sets
 * separate_outfiles, which every later read, count and write branches on; check_layout then
 * rejects a bad per-bin count or type code. A record is nbins[0]·nbins[1]·nbins[2]·nperbin values,
 * each a 4-byte int or an 8-byte double, stored component by component. read copies each component
 * into its record's slot of a FieldArray, while for_each_record_block streams a single file of
 * doubles in pieces instead of building the whole array.
 */
#include "kestory/core/binned_rawdata.hpp"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "kestory/core/catalogue_cache.hpp"
#include "kestory/core/exceptions.hpp"
#include "kestory/core/fileio.hpp"
#include "kestory/core/messages.hpp"
#include "kestory/core/recordloop.hpp"
#include "ombrel/text.hpp"

namespace kestory {

namespace {

// The record number of a per-record file name, when the name is `fname` + "." + digits.
std::optional<long> record_suffix(const std::string& name, const std::string& fname) {
    const std::string prefix = fname + ".";
    // The name must be longer than the prefix, so an empty suffix is rejected; with fname "bins",
    // "bins.0000042" gives 42, but "bins." and "bins.7a" give nothing.
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
    const std::string suffix = name.substr(prefix.size());
    if (!std::all_of(suffix.begin(), suffix.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    return ombrel::parse_int(suffix);
}

// True only when name starts with prefix and has at least one more character after it.
bool has_prefix(const std::string& name, const std::string& prefix) {
    return name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0;
}

// fmt must take a %s followed by %ld values; an unused b is ignored, and output beyond 511
// characters is cut off.
std::string format_rec(const char* fmt, const std::string& name, long a, long b = 0) {
    char buf[512];
    std::snprintf(buf, sizeof buf, fmt, name.c_str(), a, b);
    return buf;
}

}  // namespace

void BinnedRawData::locate_files(const std::string& fdir_in, const std::string& fname_in) {
    fdir = with_slash(fdir_in);
    fname = fname_in;
    // A plain file by the exact name means all records are in that one file.
    if (is_regular_file(fdir + fname)) {
        separate_outfiles = false;
        return;
    }
    const auto& names = directory_names(fdir);
    const bool any = std::any_of(names.begin(), names.end(),
                                 [&](const std::string& n) { return has_prefix(n, fname + "."); });
    if (!any) {
        // Only a name with no entry at all is missing: a directory, FIFO or broken
        // link by that name is reported as what it is.
        InputFile::open_if_present(fdir + fname);
        say("Neither " + fname + " nor " + fname + ".* exist.");
        // The added note tells whether the directory itself is absent rather than just the files
        // in it.
        const std::string why = is_directory(fdir) ? "" : " (no such directory)";
        throw DataNotAvailable("Neither " + fdir + fname + " nor " + fdir + fname + ".* exist" + why);
    }
    separate_outfiles = true;
}

void BinnedRawData::check_layout() const {
    if (nperbin < 1) throw FormatError(fdir + fname + ": values per bin must be at least 1, not " + std::to_string(nperbin));
    element_size();  // rejects an unknown type code now rather than at the first read
}

std::size_t BinnedRawData::element_size() const {
    if (dtype == "i") return 4;
    if (dtype == "d") return 8;
    throw FormatError("Unrecognised dtype in MD_RawData.get_maxrec");
}

std::size_t BinnedRawData::values_per_record() const {
    // Each factor is widened to size_t before multiplying so the product cannot overflow long; for
    // example, 10×20×30 bins with 3 values each give 18000 values per record.
    return static_cast<std::size_t>(nbins[0]) * static_cast<std::size_t>(nbins[1]) *
           static_cast<std::size_t>(nbins[2]) * static_cast<std::size_t>(nperbin);
}

std::string BinnedRawData::record_path(long rec) const {
    // Record numbers are zero-padded to seven digits, so record 42 is fname.0000042; record_suffix
    // reads back a suffix of any number of digits.
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".%07ld", rec);
    return fdir + fname + suffix;
}

long BinnedRawData::last_record_number() const {
    std::vector<std::string> candidates;
    std::optional<long> last;
    // Every name with the prefix is kept for the message, but only all-digit suffixes compete for
    // the highest record number.
    for (const auto& name : directory_names(fdir)) {
        if (!has_prefix(name, fname + ".")) continue;
        candidates.push_back(name);
        if (auto rec = record_suffix(name, fname)) last = std::max(last.value_or(*rec), *rec);
    }
    if (last) return *last;
    std::sort(candidates.begin(), candidates.end());
    // When no numeric suffix is found, the last candidate in sorted order is reported and 0 is
    // returned, as though only record 0 existed.
    say("Error in last record, maybe '*', in filename? =  " + fdir + (candidates.empty() ? fname : candidates.back()));
    return 0;
}

double BinnedRawData::get_maxrec() {
    if (separate_outfiles) return static_cast<double>(last_record_number());
    const std::size_t esize = element_size();
    const auto size = file_size(fdir + fname);
    if (!size) throw FileError(fdir + fname + ": cannot read the file size");
    const double record_bytes = static_cast<double>(esize) * static_cast<double>(values_per_record());
    // A trailing partial record counts as a fraction, and one is subtracted to give the last
    // index: a file holding 2.5 records gives 1.5.
    return static_cast<double>(*size) / record_bytes - 1.0;
}

double BinnedRawData::refresh() {
    const std::uintmax_t record_bytes = element_size() * values_per_record();
    if (!separate_outfiles) {
        const auto size = file_size(fdir + fname);
        if (!size) throw FileError(fdir + fname + ": cannot read the file size");
        // Integer division drops a partly written last record, so the same 2.5-record file gives 1
        // here.
        maxrec = static_cast<double>(*size / record_bytes) - 1.0;
        return maxrec;
    }
    std::vector<long> records;
    for (const auto& name : list_directory(fdir))
        if (auto rec = record_suffix(name, fname)) records.push_back(*rec);
    // Sorted newest first, so the search stops at the highest record whose file is exactly one
    // record long; with records 0 to 5 where file 5 is short, maxrec becomes 4.
    std::sort(records.rbegin(), records.rend());
    // The newest files may still be being written: the count ends at the newest whole one.
    const auto whole = std::find_if(records.begin(), records.end(),
                                    [&](long rec) { return file_size(record_path(rec)) == record_bytes; });
    // -1 means no record file is yet whole.
    maxrec = whole == records.end() ? -1.0 : static_cast<double>(*whole);
    return maxrec;
}

void BinnedRawData::read_record_into(const InputFile& file, FieldArray& out, std::size_t slot,
                                  std::uintmax_t offset) const {
    // out is laid out with the component slowest, then the record, then the nxyz bin values, so
    // record slot of component c starts at (c·nrec + slot)·nxyz.
    const std::size_t nxyz = out.shape(0) * out.shape(1) * out.shape(2);
    const std::size_t nrec = out.shape(3);
    // Doubles go straight from the file into the output as one contiguous nxyz run per component,
    // because the file holds each component's bins together.
    if (dtype == "d") {
        for (std::size_t c = 0; c < static_cast<std::size_t>(nperbin); ++c) {
            file.read_at(out.data() + (c * nrec + slot) * nxyz, nxyz * 8, offset + c * nxyz * 8);
        }
        return;
    }
    // Integers are read as one whole record into a temporary buffer and then widened to double,
    // component by component.
    std::vector<int32_t> ints(values_per_record());
    file.read_at(ints.data(), ints.size() * 4, offset);
    for (std::size_t c = 0; c < static_cast<std::size_t>(nperbin); ++c) {
        double* dst = out.data() + (c * nrec + slot) * nxyz;
        const int32_t* src = ints.data() + c * nxyz;
        for (std::size_t i = 0; i < nxyz; ++i) dst[i] = src[i];
    }
}

namespace {
// A zero-filled array of nrecs records; with nrecs 0 it holds no records, which is what the skip
// option returns.
FieldArray empty_records(const std::array<long, 3>& nbins, long nrecs, long nperbin) {
    return field_zeros(static_cast<std::size_t>(nbins[0]), static_cast<std::size_t>(nbins[1]),
                       static_cast<std::size_t>(nbins[2]), static_cast<std::size_t>(nrecs), static_cast<std::size_t>(nperbin));
}
}  // namespace

FieldArray BinnedRawData::read_single_file(long startrec, long nrecs, const ReadOptions& options) const {
    const std::string path = fdir + fname;
    auto file = InputFile::open_if_present(path);
    if (!file) {
        // The missing-record option chooses between failing, returning zeros of the requested
        // size, and returning no records.
        switch (options.missingrec) {
            case MissingRec::raise:
                say("Unable to find file " + path);
                throw DataNotAvailable("Unable to find file " + path);
            case MissingRec::returnzeros:
                say("Unable to find file " + path + " . Returning zeros");
                return empty_records(nbins, nrecs, nperbin);
            case MissingRec::skip:
                say("Unable to find file " + path + " . Returning nothing");
                return empty_records(nbins, 0, nperbin);
        }
    }
    const std::uintmax_t record_bytes = element_size() * values_per_record();
    const long endrec = startrec + nrecs - 1;
    // Fails before any read when endrec lies past the last whole record in the file.
    check_records_in_file(*file, endrec);
    if (options.verbose) say(format_rec("Reading %s recs %5ld to %5ld", fname, startrec, endrec));
    FieldArray out = empty_records(nbins, nrecs, nperbin);
    for (long i = 0; i < nrecs; ++i) {
        // Records sit end to end, so record startrec+i starts at byte (startrec+i)·record_bytes.
        read_record_into(*file, out, static_cast<std::size_t>(i), static_cast<std::uintmax_t>(startrec + i) * record_bytes);
        report_record_progress(i + 1, nrecs);
    }
    return out;
}

void BinnedRawData::check_record_file(const InputFile& file, long rec) const {
    const std::uintmax_t record_bytes = element_size() * values_per_record();
    // A per-record file must hold exactly one record; any other size means the header's bin counts
    // or type do not match the data.
    if (file.size() != record_bytes) {
        throw FormatError(file.path() + " (record " + std::to_string(rec) + ") holds " + std::to_string(file.size()) +
                          " bytes; one record of " + std::to_string(nbins[0]) + "x" + std::to_string(nbins[1]) + "x" +
                          std::to_string(nbins[2]) + " bins and " + std::to_string(nperbin) + " values per bin is " +
                          std::to_string(record_bytes) + " bytes");
    }
}

void BinnedRawData::read_record_file(const InputFile& file, long rec, FieldArray& out, std::size_t slot, bool verbose) const {
    if (verbose) say(format_rec("Reading %s rec %5ld", fname, rec));
    // A per-record file holds a single record, so it is read from offset 0.
    read_record_into(file, out, slot, 0);
}

FieldArray BinnedRawData::read_per_record(long startrec, long nrecs, const ReadOptions& options) const {
    RecordSource source;
    source.paths = [this](long rec) { return std::vector<std::string>{record_path(rec)}; };
    // Only an absent record file counts as missing; the one found open is the one
    // checked and read, so each record file is opened once.
    std::optional<InputFile> opened;
    source.present = [&opened](const std::string& path) {
        opened.reset();
        if (auto file = InputFile::open_if_present(path)) opened.emplace(std::move(*file));
        return opened.has_value();
    };
    // The header's bin counts are believed only once a record file's size bears them out.
    source.check = [&](long rec) { check_record_file(*opened, rec); };
    source.fill = [&](long rec, FieldArray& out, std::size_t slot) {
        read_record_file(*opened, rec, out, slot, options.verbose);
        // Releasing the file after filling keeps at most one record file open at a time.
        opened.reset();
    };
    const RecordShape shape{static_cast<std::size_t>(nbins[0]), static_cast<std::size_t>(nbins[1]),
                            static_cast<std::size_t>(nbins[2]), static_cast<std::size_t>(nperbin)};
    return read_records(startrec, nrecs, shape, options.missingrec, source);
}

void BinnedRawData::check_read_range(long startrec, long endrec) const {
    // A negative start or a reversed range is refused before any file is touched.
    if (startrec < 0 || endrec < startrec) {
        throw OutsideRecRange(fdir + fname + ": records " + std::to_string(startrec) + " to " +
                              std::to_string(endrec) + " requested; records count from 0 and the end may not precede the start");
    }
    const std::uintmax_t record_bytes = element_size() * values_per_record();
    // 128-bit arithmetic keeps the product of record count and record size from overflowing; the
    // cap is 2^46 bytes, which is 64 TiB.
    const __int128 nrecs = static_cast<__int128>(endrec) - startrec + 1;
    if (nrecs * record_bytes > (static_cast<__int128>(1) << 46)) {
        throw OutsideRecRange(fdir + fname + ": records " + std::to_string(startrec) + " to " + std::to_string(endrec) +
                              " would need more memory than any machine has");
    }
}

void BinnedRawData::check_records_in_file(const InputFile& file, long endrec) const {
    const std::uintmax_t record_bytes = element_size() * values_per_record();
    const std::uintmax_t held = file.size() / record_bytes;
    if (static_cast<std::uintmax_t>(endrec) >= held) {
        throw FormatError(file.path() + " holds " + std::to_string(held) + " whole records of " + std::to_string(record_bytes) +
                          " bytes; record " + std::to_string(endrec) + " is not in it");
    }
}

long BinnedRawData::for_each_record_block(long startrec, long endrec, const ReadOptions& options, std::size_t chunk_bytes,
                                       const RecordBlockFn& consume) {
    // The streaming path below handles only a single file of doubles read without verbose output;
    // every other case goes to the generic RawData version.
    if (separate_outfiles || dtype != "d" || options.verbose) {
        return RawData::for_each_record_block(startrec, endrec, options, chunk_bytes, consume);
    }
    check_read_range(startrec, endrec);
    auto file = InputFile::open(fdir + fname);
    // If open yields no file, the generic path takes over the read and its reporting.
    if (!file) return RawData::for_each_record_block(startrec, endrec, options, chunk_bytes, consume);
    check_records_in_file(*file, endrec);
    const std::array<std::size_t, 3> n{static_cast<std::size_t>(nbins[0]), static_cast<std::size_t>(nbins[1]),
                                       static_cast<std::size_t>(nbins[2])};
    std::array<std::size_t, 3> lo{0, 0, 0}, hi = n;
    if (options.binlimits) {
        for (std::size_t a = 0; a < 3; ++a) {
            if (!(*options.binlimits)[a]) continue;
            // Each given axis limit is checked against that axis's bin count and becomes a
            // half-open range [first, second) of bins.
            check_binrange(*(*options.binlimits)[a], a, n[a]);
            lo[a] = static_cast<std::size_t>((*options.binlimits)[a]->first);
            hi[a] = static_cast<std::size_t>((*options.binlimits)[a]->second);
        }
    }
    // Pieces of whole x-y planes small enough to stay in cache between the
    // read and the reduction.
    constexpr std::size_t piece_bytes = std::size_t{256} << 10;
    const std::size_t plane = n[0] * n[1];
    // A piece holds as many whole planes as fit in 256 KiB, at least one and no more than the z
    // range; for example, 64×64 bins make a 32 KiB plane, so a piece holds 8 planes.
    const std::size_t planes = std::min(hi[2] - lo[2], std::max<std::size_t>(1, piece_bytes / (plane * sizeof(double))));
    std::vector<double> buffer(planes * plane);
    const auto nrecs = static_cast<std::size_t>(endrec - startrec + 1);
    RecordBlock block;
    block.window = {hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2], nrecs, static_cast<std::size_t>(nperbin)};
    // The window covers the trimmed bins of all records and components, while data and strides
    // address the buffer from its first kept x and y bin; the record and component strides are 0
    // because each piece holds one of each, placed by offset.
    block.strides = {1, static_cast<std::ptrdiff_t>(n[0]), static_cast<std::ptrdiff_t>(plane), 0, 0};
    block.data = buffer.data() + lo[0] + n[0] * lo[1];
    for (std::size_t r = 0; r < nrecs; ++r) {
        for (std::size_t c = 0; c < static_cast<std::size_t>(nperbin); ++c) {
            // The file holds each record's components one after another, each n[2] planes long, so
            // this is the index, in doubles, where component c of record startrec+r begins.
            const std::uintmax_t component_start = ((startrec + r) * static_cast<std::size_t>(nperbin) + c) * n[2] * plane;
            for (std::size_t k0 = lo[2]; k0 < hi[2]; k0 += planes) {
                const std::size_t k1 = std::min(hi[2], k0 + planes);
                // Only planes k0 to k1 are read; x and y are read whole and trimmed through data
                // and strides.
                file->read_at(buffer.data(), (k1 - k0) * plane * sizeof(double), (component_start + k0 * plane) * sizeof(double));
                block.shape = {hi[0] - lo[0], hi[1] - lo[1], k1 - k0, 1, 1};
                block.offset = {0, 0, k0 - lo[2], r, c};
                consume(block);
            }
        }
        report_record_progress(static_cast<long>(r) + 1, static_cast<long>(nrecs));
    }
    // The return value is the number of records passed to consume.
    return static_cast<long>(nrecs);
}

FieldArray BinnedRawData::read(long startrec, long endrec, const ReadOptions& options) {
    check_read_range(startrec, endrec);
    const long nrecs = endrec - startrec + 1;
    FieldArray out = separate_outfiles ? read_per_record(startrec, static_cast<long>(nrecs), options)
                                       : read_single_file(startrec, static_cast<long>(nrecs), options);
    if (options.verbose) say("Reshaping and transposing " + fname + " ");
    // Bin limits are applied by trimming after the full records have been read.
    if (!options.binlimits) return out;
    return trim_binlimits_verbose(*options.binlimits, out, options.verbose);
}

void BinnedRawData::write(const FieldArray& data, const std::string& fdir_out, const std::string& fname_out,
                       const WriteOptions& options) {
    // Writing keeps the layout found on reading; any type code other than "i" is written as
    // doubles.
    write_records(data, fdir_out, fname_out, options, separate_outfiles, dtype == "i" ? 'i' : 'd');
}

}  // namespace kestory
