/*
 * Supplies the base reader's fallbacks and the helpers shared by every reader: chunked delivery of
 * records to a reduction, writing record files with a minimal header, and number formatting.
 * for_each_record_block drives the subclass's read in chunks and wraps each result as a
 * RecordBlock. write goes through write_records and then write_minimal_header, both built on
 * write_record's per-record layout. repr_double gives the text that maxrec_text and the header use
 * for real numbers.
 */
#include "kestory/core/rawdata.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>

#include "kestory/core/exceptions.hpp"
#include "kestory/core/fileio.hpp"
#include "kestory/core/messages.hpp"
#include "kestory/core/recordloop.hpp"

namespace kestory {

std::shared_ptr<HeaderData> RawData::read_header(const std::string&) { end_program("read_header not defined"); }
double RawData::get_maxrec() { end_program("get_maxrec not defined"); }
GridTopology RawData::get_gridtopology() { end_program("get_gridtopology not defined"); }
Volumes RawData::get_gridvolumes(const std::optional<BinLimits>&) { end_program("get_gridvolumes not defined"); }
FieldArray RawData::read(long, long, const ReadOptions&) { end_program("read not defined"); }
FieldArray RawData::read_halo(long, long, const ReadOptions&) {
    throw MissingOperation(fdir + fname + ": this reader has no halo cells (no read_halo)");
}
std::optional<RecordTime> RawData::record_time(long) const { return std::nullopt; }

RecordBlock RecordBlock::of(const FieldArray& data, std::size_t first, std::array<std::size_t, 5> window) {
    RecordBlock b;
    b.data = data.data();
    // Column-major strides: a shape [4, 3, 2, 5, 1] gives strides 1, 4, 12, 24, 120.
    std::ptrdiff_t stride = 1;
    for (std::size_t a = 0; a < 5; ++a) {
        b.shape[a] = data.shape(a);
        b.strides[a] = stride;
        stride *= static_cast<std::ptrdiff_t>(data.shape(a));
    }
    // Only the record axis is offset; every block spans the whole of the other axes.
    b.offset = {0, 0, 0, first, 0};
    b.window = window;
    return b;
}

long RawData::for_each_record_block(long startrec, long endrec, const ReadOptions& options, std::size_t chunk_bytes,
                                    const RecordBlockFn& consume) {
    long delivered = 0;
    long per_chunk = 1;  // the first record tells how many fit in a chunk
    RecordProgressWindow progress(endrec - startrec + 1);
    for (long s = startrec, e = startrec; s <= endrec; s = e + 1) {
        e = std::min(endrec, s + per_chunk - 1);
        progress.chunk(e - s + 1);
        FieldArray data = read(s, e, options);
        // Bytes per record are the elements divided by the records actually read, times eight. The
        // result is floored at 1 so the division below is never by zero, even for an empty read.
        const std::size_t record_bytes = std::max<std::size_t>(1, data.size() / std::max<std::size_t>(1, data.shape(3)) * sizeof(double));
        const std::array<std::size_t, 5> window{data.shape(0), data.shape(1), data.shape(2),
                                                static_cast<std::size_t>(endrec - startrec + 1), data.shape(4)};
        // Placing the block at delivered, not at s - startrec, means records dropped by a skip
        // policy close up the window instead of leaving gaps.
        consume(RecordBlock::of(data, static_cast<std::size_t>(delivered), window));
        delivered += static_cast<long>(data.shape(3));
        // After the first one-record read, each later chunk holds as many records as fit: 8 MB
        // records with 64 MB chunks give 8 per chunk. Records larger than a chunk still go one at
        // a time.
        per_chunk = std::max<long>(1, static_cast<long>(chunk_bytes / record_bytes));
    }
    return delivered;
}

std::string maxrec_text(const RawData& raw) {
    return raw.maxrec_is_real ? repr_double(raw.maxrec) : std::to_string(static_cast<long>(raw.maxrec));
}

Axis1D linspace(double start, double stop, long n) {
    Axis1D out = zeros_of<Axis1D>(Axis1D::shape_type{static_cast<std::size_t>(std::max(n, 0L))});
    if (n <= 0) return out;
    const double step = n > 1 ? (stop - start) / static_cast<double>(n - 1) : 0.0;
    for (long i = 0; i < n; ++i) out(i) = static_cast<double>(i) * step + start;
    // Set exactly, since i * step + start can miss stop by rounding. linspace(0, 1, 3) gives 0,
    // 0.5, 1, and n = 1 gives {start}.
    if (n > 1) out(n - 1) = stop;
    return out;
}

std::string repr_double(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    char buf[64];
    // This is the shortest scientific form that reads back exactly, e.g. 1234.5 gives
    // "1.2345e+03". Its digits and exponent are then laid out as Python would.
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string sci(buf, res.ptr);
    const auto epos = sci.find('e');
    const int exponent = std::stoi(sci.substr(epos + 1));
    std::string sign = sci[0] == '-' ? "-" : "";
    std::string digits;
    for (char c : sci.substr(0, epos)) if (c >= '0' && c <= '9') digits += c;
    // Exponent form is used below 1e-4 and from 1e16 on: 1e-05 stays "1e-05".
    if (exponent < -4 || exponent >= 16) {
        std::string mantissa = digits.substr(0, 1);
        if (digits.size() > 1) mantissa += "." + digits.substr(1);
        char e[16];
        std::snprintf(e, sizeof e, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
        return sign + mantissa + e;
    }
    // 0.00123 (exponent -3) gets two zeros after the point: "0.00123".
    if (exponent < 0) return sign + "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
    const auto intlen = static_cast<std::size_t>(exponent) + 1;
    // Whole numbers are padded with zeros and ".0": 100 (digits "1", exponent 2) gives "100.0".
    // Otherwise the point splits the digits, so 1234.5 gives "1234.5".
    if (digits.size() <= intlen) return sign + digits + std::string(intlen - digits.size(), '0') + ".0";
    return sign + digits.substr(0, intlen) + "." + digits.substr(intlen);
}

namespace {

std::string record_path(const std::string& fdir, const std::string& fname, long rec) {
    char suffix[32];
    // Seven-digit zero-padded suffix: record 42 of "u" is "u.0000042".
    std::snprintf(suffix, sizeof suffix, ".%07ld", rec);
    return fdir + fname + suffix;
}

int32_t to_int32(double v, const std::string& path) {
    // Rounds in the current rounding mode (to nearest, ties to even, by default). NaN, infinities
    // and anything outside the int32 range are rejected before the cast.
    const double r = std::nearbyint(v);
    if (!std::isfinite(r) || r < std::numeric_limits<int32_t>::min() || r > std::numeric_limits<int32_t>::max()) {
        throw FormatError(path + ": value " + repr_double(v) + " does not fit a 4-byte integer");
    }
    return static_cast<int32_t>(r);
}

// One record (all components, x fastest, component slowest) of a column-major Field array.
void write_record(std::ostream& out, const FieldArray& data, std::size_t rec, char dtype, const std::string& path) {
    const std::size_t nxyz = data.shape(0) * data.shape(1) * data.shape(2);
    const std::size_t nrec = data.shape(3);
    for (std::size_t c = 0; c < data.shape(4); ++c) {
        // Component c of record rec starts at (c * nrec + rec) * nxyz, records being inner to
        // components. Each component's block goes out whole, so a file holds the components one
        // after another.
        const double* block = data.data() + (c * nrec + rec) * nxyz;
        if (dtype == 'd') {
            out.write(reinterpret_cast<const char*>(block), static_cast<std::streamsize>(nxyz * sizeof(double)));
        } else {
            std::vector<int32_t> ints(nxyz);
            for (std::size_t i = 0; i < nxyz; ++i) ints[i] = to_int32(block[i], path);
            out.write(reinterpret_cast<const char*>(ints.data()), static_cast<std::streamsize>(nxyz * sizeof(int32_t)));
        }
    }
}

}  // namespace

void RawData::write_records(const FieldArray& data, const std::string& fdir_in, const std::string& fname_out,
                            const WriteOptions& options, bool separate, char dtype) const {
    const std::string dir = with_slash(fdir_in);
    const long nrec_array = static_cast<long>(data.shape(3));
    const long startrec = options.startrec;
    const long endrec = options.endrec.value_or(nrec_array);
    // endrec is exclusive, so startrec 2 with endrec 5 gives three records.
    const long nrecs = endrec - startrec;
    if (nrecs > nrec_array) throw FileError("Requested startrec and endrec bigger than datasize");
    if (nrecs <= 0 || startrec < 0) {
        throw FormatError(dir + fname_out + ": records " + std::to_string(startrec) + " to " +
                          std::to_string(endrec) + " (end excluded) give nothing to write");
    }
    if (separate) {
        for (long i = 0; i < nrecs; ++i) {
            // One file per record, named by startrec + i; the message lists the shape slowest axis
            // first.
            const std::string path = record_path(dir, fname_out, startrec + i);
            say("Writing " + shape_text({data.shape(4), data.shape(2), data.shape(1), data.shape(0)}) + "  to  " + path);
            if (!options.dryrun) {
                write_file_atomically(path, [&](std::ostream& out) { write_record(out, data, static_cast<std::size_t>(i), dtype, path); });
            }
        }
        return;
    }
    if (endrec > nrec_array) {
        throw FileError(dir + fname_out + ": records " + std::to_string(startrec) + " to " + std::to_string(endrec - 1) +
                        " requested from an array of " + std::to_string(nrec_array) + " records");
    }
    const std::string path = dir + fname_out;
    say("Writing " + shape_text({data.shape(0), data.shape(1), data.shape(2), static_cast<std::size_t>(nrecs), data.shape(4)}) +
        "  to  " + path);
    if (options.dryrun) return;
    write_file_atomically(path, [&](std::ostream& out) {
        // All requested records go into one file, one after another, each laid out by
        // write_record.
        for (long r = startrec; r < endrec; ++r) write_record(out, data, static_cast<std::size_t>(r), dtype, path);
    });
}

void RawData::write_minimal_header(const FieldArray& data, const std::string& fdir_in) const {
    const std::string path = with_slash(fdir_in) + "simulation_header";
    // An existing header is left alone, so writing more quantities into a directory keeps the
    // first header.
    if (is_regular_file(path)) return;
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char date[16];
    // The date is local time as YYYYMMDD.
    std::strftime(date, sizeof date, "%Y%m%d", &local);
    const auto domain = header_domain();
    auto length = [&](int a) { return domain ? repr_double((*domain)[a]) : std::string("1.0"); };
    write_file_atomically(path, [&](std::ostream& out) {
        out << "Simulation run on Date;  sim_date ; " << date << "\n"
            << "Averaging Bins in x ;  gnbins(1) ; " << data.shape(0) << "\n"
            << "Averaging Bins in y ;  gnbins(2) ; " << data.shape(1) << "\n"
            << "Averaging Bins in z ;  gnbins(3) ; " << data.shape(2) << "\n"
            << "Domain in x ;  globaldomain(1)  ; " << length(0) << "\n"
            << "Domain in y ;  globaldomain(2)  ; " << length(1) << "\n"
            << "Domain in z ;  globaldomain(3)  ; " << length(2) << "\n";
    });
}

void RawData::write(const FieldArray& data, const std::string& fdir_out, const std::string& fname_out,
                    const WriteOptions& options) {
    write_records(data, fdir_out, fname_out, options, options.separate_outfiles, 'd');
    // This writer always emits doubles, and a dry run writes no header either.
    if (!options.dryrun) write_minimal_header(data, fdir_out);
}

}  // namespace kestory
