/*
 * Indexes a DCD trajectory by walking its Fortran record framing. RecordWalker reads each record's
 * leading and trailing 4-byte lengths, checks that they fit in the file and agree, then advances.
 * On failure it keeps a numbered reason and returns nothing. check_count_record passes over the
 * first two records and checks the molecule count in the third. index_dcd then collects frames of
 * three coordinate records until the end of the file or the first broken record, noting where it
 * stopped.
 */
#include "kestory/molecules/dcdfile.hpp"

#include <optional>

#include "kestory/core/exceptions.hpp"

namespace kestory {

namespace {

struct Record {
    std::uint64_t payload = 0;  // offset of the first payload byte
    std::uint32_t length = 0;
    // The next record starts after the payload and its 4-byte trailing length. For example,
    // payload 4 with length 84 gives 92.
    std::uint64_t next() const { return payload + length + 4; }
};

// Walks the records one framing at a time; `error` says why one could not be read.
class RecordWalker {
public:
    explicit RecordWalker(const InputFile& f) : file_(f), size_(f.size()) {}

    std::optional<Record> next() {
        // The counter is raised before any check, so records are numbered from 1 and a failure
        // names the record it failed on.
        ++number_;
        if (offset_ + 4 > size_) return fail("the file ends inside its leading length");
        std::uint32_t before = 0, after = 0;
        // The length is read in the machine's byte order, with no swapping.
        file_.read_at(&before, 4, offset_);
        Record r{offset_ + 4, before};
        // This sum is done in 64 bits, so a 32-bit length near its maximum cannot wrap.
        if (r.next() > size_)
            return fail("the file ends inside it (" + std::to_string(before) + " bytes announced, " +
                        std::to_string(size_ - r.payload) + " left)");
        file_.read_at(&after, 4, r.payload + before);
        if (after != before)
            return fail("its framing lengths disagree (" + std::to_string(before) + " before, " +
                        std::to_string(after) + " after)");
        // The offset advances only on success, so after a failure offset_ still points at the
        // start of the bad record.
        offset_ = r.next();
        return r;
    }

    // The test is exact: a walker that stopped on a failure never reports being at the end.
    bool at_end() const { return offset_ == size_; }
    long number() const { return number_; }
    std::uint64_t size() const { return size_; }
    const std::string& error() const { return error_; }

private:
    std::optional<Record> fail(const std::string& why) {
        error_ = "record " + std::to_string(number_) + ": " + why;
        return std::nullopt;
    }
    const InputFile& file_;
    std::uint64_t size_;
    std::uint64_t offset_ = 0;
    long number_ = 0;
    std::string error_;
};

FileError not_expected(const InputFile& f, const std::string& why) {
    return FileError(f.path() + " is not in expected format: " + why);
}

void check_count_record(const InputFile& f, RecordWalker& walk, long n) {
    // The header and title records are checked only for their framing; their contents are not
    // read.
    for (int skipped = 0; skipped < 2; ++skipped)
        if (!walk.next()) throw not_expected(f, walk.error());
    const auto count = walk.next();
    if (!count) throw not_expected(f, walk.error());
    // The count is a 4-byte integer at the start of the third record's payload.
    if (count->length < 4) throw not_expected(f, "record 3 is too short for the molecule count");
    std::int32_t natoms = 0;
    f.read_at(&natoms, 4, count->payload);
    if (natoms != n)
        throw not_expected(f, "record 3 gives " + std::to_string(natoms) + " molecules, the run has " +
                                  std::to_string(n));
    // This is a size sanity check: one axis record of n 4-byte floats must fit inside the file.
    if (std::uint64_t(n) * 4 > walk.size())
        throw not_expected(f, std::to_string(n) + " molecules cannot fit in its " + std::to_string(walk.size()) +
                                  " bytes");
}

}  // namespace

DcdIndex index_dcd(const InputFile& file, long n) {
    RecordWalker walk(file);
    check_count_record(file, walk, n);
    const std::uint64_t axis_bytes = std::uint64_t(n) * 4;
    DcdIndex index;
    while (!walk.at_end()) {
        std::array<std::uint64_t, 3> frame{};
        // The loop stops as soon as an axis record fails, so the rest of that frame is not read.
        for (std::size_t axis = 0; axis < 3 && index.broken.empty(); ++axis) {
            auto r = walk.next();
            // This check runs for each axis, so at most one odd-length record is skipped before
            // each of x, y and z. Two odd lengths in a row break the index.
            if (r && r->length != axis_bytes) r = walk.next();  // the unit cell, once
            if (!r)
                index.broken = walk.error();
            else if (r->length != axis_bytes)
                index.broken = "record " + std::to_string(walk.number()) + ": " + std::to_string(r->length) +
                               " bytes where " + std::to_string(axis_bytes) + " of coordinates were expected";
            else
                frame[axis] = r->payload;
        }
        if (!index.broken.empty()) {
            // broken_frame is the index of the frame being read, and its partial offsets are not
            // appended.
            index.broken_frame = long(index.frames.size());
            break;
        }
        index.frames.push_back(frame);
    }
    // A file that ends right after the count record yields an index with no frames and no break.
    return index;
}

}  // namespace kestory
