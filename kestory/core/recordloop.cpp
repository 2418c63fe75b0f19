/*
 * Runs the per-record read loop shared by file-per-record readers and routes progress reports to a
 * per-thread hook. read_records asks the RecordSource for each record's paths and applies the
 * missing-record policy through record_present. It lets the source fill each present record into
 * an array allocated on first need, then compacts out skipped slots with keep_records.
 * RecordProgressScope installs the hook, and RecordProgressWindow wraps it for a while to rescale
 * chunked reads. Both restore the previous hook on destruction, so they must nest last-in,
 * first-out.
 */
#include "kestory/core/recordloop.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "kestory/core/exceptions.hpp"
#include "kestory/core/fileio.hpp"
#include "kestory/core/messages.hpp"

namespace kestory {

namespace {

// One hook per thread, so reads on other threads neither report into it nor share it.
thread_local RecordProgress record_progress;

// Whether every file of record `rec` is present; says so and raises, or only
// says so, per `missingrec` when one is not.
bool record_present(const RecordSource& source, long rec, MissingRec missingrec) {
    for (const auto& path : source.paths(rec)) {
        // The first missing file ends the check. returnzeros and skip differ only in what
        // read_records then does with the slot.
        if (source.present ? source.present(path) : InputFile::open_if_present(path).has_value()) continue;
        switch (missingrec) {
            case MissingRec::raise:
                say("Unable to find file " + path);
                throw DataNotAvailable("Unable to find file " + path + " (record " + std::to_string(rec) + ")");
            case MissingRec::returnzeros:
                say("Unable to find file " + path + " . Returning zeros");
                return false;
            case MissingRec::skip:
                say("Unable to find file " + path + " . Reducing returned records by one");
                return false;
        }
    }
    return true;
}

// The records kept (by slot) of a read in which missing records were skipped.
void clear_slot(FieldArray& data, std::size_t slot) {
    const std::size_t ncells = data.shape(0) * data.shape(1) * data.shape(2);
    for (std::size_t c = 0; c < data.shape(4); ++c) std::fill_n(data.data() + (c * data.shape(3) + slot) * ncells, ncells, 0.0);
}

FieldArray keep_records(FieldArray data, const std::vector<std::size_t>& kept) {
    if (kept.size() == data.shape(3)) return data;
    FieldArray out = field_zeros(data.shape(0), data.shape(1), data.shape(2), kept.size(), data.shape(4));
    const std::size_t ncells = data.shape(0) * data.shape(1) * data.shape(2);
    for (std::size_t c = 0; c < data.shape(4); ++c) {
        for (std::size_t j = 0; j < kept.size(); ++j) {
            const double* src = data.data() + (c * data.shape(3) + kept[j]) * ncells;
            std::copy(src, src + ncells, out.data() + (c * kept.size() + j) * ncells);
        }
    }
    return out;
}

}  // namespace

RecordProgressScope::RecordProgressScope(RecordProgress progress)
    : previous_(std::exchange(record_progress, std::move(progress))) {}

RecordProgressScope::~RecordProgressScope() { record_progress = std::move(previous_); }

RecordProgressWindow::RecordProgressWindow(long total) : total_(total) {
    // The lambda captures this, so the window must outlive every read made under it.
    if (record_progress) outer_ = std::exchange(record_progress, [this](long done, long n) { report(done, n); });
}

RecordProgressWindow::~RecordProgressWindow() {
    if (outer_) record_progress = std::move(outer_);
}

void RecordProgressWindow::chunk(long records) {
    // The previous chunk's size moves the base forward, so chunk must be called before each
    // chunk's reads.
    offset_ += chunk_;
    chunk_ = records;
}

void RecordProgressWindow::report(long done, long total) {
    // A chunk of 10 starting at record 40, with an inner read at 3 of 5, shows 40 + 3 * 10 / 5 =
    // 46. A later read in that chunk at 1 of 5 gives 42 and is ignored, so the count never falls
    // back.
    const long at = offset_ + (total > 0 ? std::min(done, total) * chunk_ / total : chunk_);
    if (at <= shown_) return;
    shown_ = at;
    outer_(at, total_);
}

void report_record_progress(long done, long total) {
    if (record_progress) record_progress(done, total);
}

FieldArray read_records(long startrec, long nrecs, const RecordShape& shape, MissingRec missingrec,
                        const RecordSource& source) {
    auto records = [&](std::size_t n) { return field_zeros(shape.nx, shape.ny, shape.nz, n, shape.ncomponents); };
    std::optional<FieldArray> out;
    std::vector<std::size_t> kept;
    std::vector<bool> filled(static_cast<std::size_t>(std::max(nrecs, 0L)));
    for (std::size_t slot = 0; slot < static_cast<std::size_t>(nrecs); ++slot) {
        const long rec = startrec + static_cast<long>(slot);
        if (record_present(source, rec, missingrec)) {
            if (source.check) source.check(rec);
            // With fill_writes_slot the array is set aside without clearing, and filled records
            // which slots received data.
            if (!out && source.fill_writes_slot) out = FieldArray(FieldArray::shape_type{shape.nx, shape.ny, shape.nz, static_cast<std::size_t>(nrecs), shape.ncomponents});
            if (!out) out = records(static_cast<std::size_t>(nrecs));
            source.fill(rec, *out, slot);
            filled[slot] = true;
            kept.push_back(slot);
        } else if (missingrec == MissingRec::returnzeros) {
            kept.push_back(slot);
        }
        report_record_progress(static_cast<long>(slot) + 1, nrecs);
    }
    if (!out) return records(kept.size());  // no record was present: all zeros or none
    if (source.fill_writes_slot)
        for (const std::size_t slot : kept)
            if (!filled[slot]) clear_slot(*out, slot);
    return keep_records(std::move(*out), kept);
}

}  // namespace kestory
