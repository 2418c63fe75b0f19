#pragma once
// The record loop of every reader that keeps one file (or one set of files)
// per record: the reader says where record r lives and how to fill its slot;
// the loop applies the missing-record policy (raise, returnzeros, skip) with
// the same messages for every source.
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "kestory/core/fieldarray.hpp"

namespace kestory {

struct RecordSource {
    // Every file record `rec` needs; the first one not present is reported.
    std::function<std::vector<std::string>(long rec)> paths;
    // Whether a file counts as present; unset: a readable regular file by that name. The
    // missing-record modes are for absent files: one that exists but cannot be read is a
    // FileError naming it.
    std::function<bool(const std::string& path)> present;
    // Optional: checks the files of record `rec`, all present, against the record shape
    // before the loop sets aside memory of that shape; throws when they do not fit.
    std::function<void(long rec)> check;
    // Fills slot `slot` of `out` with record `rec`, all of whose files are present.
    std::function<void(long rec, FieldArray& out, std::size_t slot)> fill;
    // Set when fill writes every value of its slot: the array is then not
    // cleared first (clearing touches every page once more for nothing).
    bool fill_writes_slot = false;
};

// Bins and values per bin of one record of the array a read returns.
struct RecordShape {
    std::size_t nx = 0, ny = 0, nz = 0, ncomponents = 0;
};

// Told after each record a read has dealt with (read, zeroed or dropped):
// records done so far and records in the read.
using RecordProgress = std::function<void(long done, long total)>;

// While it lives, reads on this thread report their progress to `progress`
// (the viewer's status line, the batch mode's bar); the hook in force before
// comes back when it ends. Without one a read reports nothing and pays nothing.
class RecordProgressScope {
public:
    explicit RecordProgressScope(RecordProgress progress);
    ~RecordProgressScope();
    RecordProgressScope(const RecordProgressScope&) = delete;
    RecordProgressScope& operator=(const RecordProgressScope&) = delete;

private:
    RecordProgress previous_;
};

// Reads made chunk by chunk report as parts of their whole window of `total`
// records while this lives: a chunk's own reads move the count within the
// chunk and never back (a derived field reads several files per chunk).
// Without a hook in force it does nothing.
class RecordProgressWindow {
public:
    explicit RecordProgressWindow(long total);
    ~RecordProgressWindow();
    RecordProgressWindow(const RecordProgressWindow&) = delete;
    RecordProgressWindow& operator=(const RecordProgressWindow&) = delete;
    // The reads that follow cover the next `records` records of the window.
    void chunk(long records);

private:
    void report(long done, long total);
    RecordProgress outer_;
    long total_, offset_ = 0, chunk_ = 0, shown_ = 0;
};

// Tells the hook in force, if any, that `done` of `total` records are read;
// for readers that loop over records without read_records.
void report_record_progress(long done, long total);

// Records startrec ... startrec + nrecs - 1 as a Field array. A missing record
// raises DataNotAvailable, stays zeros or is dropped, as `missingrec` says. The
// array is set aside only once a record's files have passed `check`, so a shape
// no file bears out costs no memory.
FieldArray read_records(long startrec, long nrecs, const RecordShape& shape, MissingRec missingrec,
                        const RecordSource& source);

}  // namespace kestory
