#include "kestory/lammps/lammps_chunkfile.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <map>
#include <mutex>
#include <string_view>
#include <tuple>

#include <fast_float/fast_float.h>

#include "kestory/core/exceptions.hpp"

namespace kestory {

namespace {

// Newline is not in the set because lines are already split at '\n'; '\r' is, so CRLF line ends
// pass as trailing blanks.
inline bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

const char* skip_blanks(const char* p, const char* e) {
    while (p < e && is_blank(*p)) ++p;
    return p;
}

const char* skip_word(const char* p, const char* e) {
    while (p < e && !is_blank(*p)) ++p;
    return p;
}

// The words of [p, e), counted no further than limit + 1: enough to tell a
// record header (exactly three) from a data line without walking the line.
int count_words(const char* p, const char* e, int limit) {
    int n = 0;
    for (p = skip_blanks(p, e); p < e; p = skip_blanks(skip_word(p, e), e)) {
        if (++n > limit) break;
    }
    return n;
}

std::vector<std::string_view> words_of(const char* p, const char* e) {
    std::vector<std::string_view> out;
    for (p = skip_blanks(p, e); p < e;) {
        const char* w = p;
        p = skip_word(p, e);
        out.emplace_back(w, static_cast<std::size_t>(p - w));
        p = skip_blanks(p, e);
    }
    return out;
}

// Fails on an empty word, on trailing characters or on overflow. std::from_chars takes a leading
// '-' but not '+'.
bool parse_long(std::string_view word, long& out) {
    auto [ptr, ec] = std::from_chars(word.data(), word.data() + word.size(), out);
    return ec == std::errc() && ptr == word.data() + word.size();
}

std::string at_line(const std::string& path, long line) { return path + ": line " + std::to_string(line); }

// Walks the file's lines once, in big blocks, noting each record header and
// checking each record's count against the lines that follow it.
class Scanner {
public:
    explicit Scanner(ChunkFileIndex& index) : index_(index) {}

    // [b, e) is the line without its '\n'. begin is the line's file offset and next the offset
    // just past its '\n', so a record's end lands on the byte after its last data line.
    void line(const char* b, const char* e, std::uint64_t begin, std::uint64_t next) {
        ++line_;
        if (line_ <= 3) {
            if (line_ == 3) column_header(b, e);
            return;
        }
        const char* p = skip_blanks(b, e);
        if (p == e || *p == '#') return;  // blank lines and comments hold no chunk
        if (count_words(p, e, 3) == 3) {
            if (open_) close(line_);
            start(p, e, begin, next);
            return;
        }
        if (!open_) throw FormatError(at_line(index_.path, line_) + ": data before the first record header");
        // Blank and comment lines returned earlier, so they neither count as data nor move the
        // record's end.
        ++present_;
        current_.end = next;
    }

    // At the end of the file the record still open is judged. With exactly its count it is
    // complete. With fewer lines it is still being written, so it is recorded as partial and left
    // out of records. With more lines, close(0) throws.
    void finish() {
        if (!open_) return;
        if (present_ == current_.nlines) {
            index_.records.push_back(current_);
        } else if (present_ < current_.nlines) {  // still being written
            index_.partial_header_line = current_.header_line;
            index_.partial_lines = present_;
        } else {
            close(0);
        }
    }

private:
    // words[0] is the comment mark and is skipped. has_chunk_header needs that exact substring,
    // with single spaces between the words.
    void column_header(const char* b, const char* e) {
        const auto words = words_of(b, e);
        for (std::size_t i = 1; i < words.size(); ++i) index_.columns.emplace_back(words[i]);
        index_.has_chunk_header = std::string_view(b, static_cast<std::size_t>(e - b)).find("Chunk Coord1 Coord2 Coord3") !=
                                  std::string_view::npos;
    }

    void start(const char* p, const char* e, std::uint64_t begin, std::uint64_t next) {
        const auto words = words_of(p, e);
        current_ = ChunkRecord{};
        current_.offset = begin;
        current_.end = next;
        current_.header_line = line_;
        // words holds exactly three entries here, because count_words returned 3; the third word,
        // the total count, is never read. A negative count is rejected together with unparsable
        // words.
        if (!parse_long(words[0], current_.step) || !parse_long(words[1], current_.nlines) || current_.nlines < 0) {
            throw FormatError(at_line(index_.path, line_) + ": a line of three words is a record header, but \"" +
                              std::string(words[0]) + " " + std::string(words[1]) +
                              "\" is not a time step and a count of data lines");
        }
        present_ = 0;
        open_ = true;
    }

    // Ends the open record where the next header (at `next_header`, 0 at the end of the file) begins.
    void close(long next_header) {
        // index_.records.size() is the 0-based number this record would take, which is the number
        // given in the message.
        if (present_ != current_.nlines) {
            throw FormatError(at_line(index_.path, current_.header_line) + ": record " +
                              std::to_string(index_.records.size()) + " (step " + std::to_string(current_.step) +
                              ") announces " + std::to_string(current_.nlines) + " data lines but " +
                              std::to_string(present_) + " follow " +
                              (next_header ? "before the next record header at line " + std::to_string(next_header)
                                           : std::string("before the end of the file")));
        }
        index_.records.push_back(current_);
        open_ = false;
    }

    ChunkFileIndex& index_;
    long line_ = 0;
    bool open_ = false;
    ChunkRecord current_;
    long present_ = 0;
};

// Blocks of at most 8 MiB (the whole file when it is smaller), left unfilled:
// every byte is read into before it is looked at.
class ScanBuffer {
public:
    // The size is clamped to at least 1 so that an empty file still gets a buffer that grow can
    // double, and to at most 8 MiB. make_unique_for_overwrite leaves the bytes uninitialised.
    explicit ScanBuffer(std::uint64_t file_size)
        : size_(static_cast<std::size_t>(std::clamp<std::uint64_t>(file_size, 1, std::uint64_t{8} << 20))),
          data_(std::make_unique_for_overwrite<char[]>(size_)) {}
    char* data() { return data_.get(); }
    std::size_t size() const { return size_; }
    // For a line longer than the block: twice the room, the first `keep` bytes kept.
    void grow(std::size_t keep) {
        // Used only when the whole buffer holds one unfinished line, so keep is then the full
        // size.
        auto bigger = std::make_unique_for_overwrite<char[]>(2 * size_);
        std::memcpy(bigger.get(), data_.get(), keep);
        data_ = std::move(bigger);
        size_ *= 2;
    }

private:
    std::size_t size_;
    std::unique_ptr<char[]> data_;
};

void scan_lines(const InputFile& file, ChunkFileIndex& index) {
    ScanBuffer buf(index.size);
    Scanner scanner(index);
    std::uint64_t pos = 0, base = 0;  // next byte to read; file offset of buf[0]
    std::size_t have = 0;
    for (;;) {
        // A full buffer means no '\n' was found in it. The block is doubled and keeps the partial
        // line rather than dropping bytes.
        if (have == buf.size()) buf.grow(have);
        // Reads stop at index.size, which may be less than the file's current size, so bytes
        // appended after the size was taken are ignored.
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size() - have, index.size - pos));
        if (want) file.read_at(buf.data() + have, want, pos);
        have += want;
        pos += want;
        const char* p = buf.data();
        const char* end = p + have;
        // File offsets are base plus the position in the buffer. With base 100 and a '\n' at
        // buf[9] for a line starting at buf[0], begin is 100 and next is 110.
        while (const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)))) {
            scanner.line(p, nl, base + static_cast<std::uint64_t>(p - buf.data()),
                         base + static_cast<std::uint64_t>(nl + 1 - buf.data()));
            p = nl + 1;
        }
        const auto consumed = static_cast<std::size_t>(p - buf.data());
        // Once every byte up to index.size has been read, any bytes after the last '\n' are never
        // given to the scanner.
        if (pos >= index.size) break;  // an unterminated last line is still being written
        // The unconsumed tail, the start of a line, moves to the front of the buffer, and base
        // advances by the consumed bytes so that offsets stay relative to the file.
        std::memmove(buf.data(), p, have - consumed);
        have -= consumed;
        base += consumed;
    }
    scanner.finish();
}

// Returns the bytes from the record's header line to just past its last data line, which is the
// text parse_chunk_record expects.
std::string record_bytes(const InputFile& file, const ChunkRecord& r) {
    std::string text(static_cast<std::size_t>(r.end - r.offset), '\0');
    file.read_at(text.data(), text.size(), r.offset);
    return text;
}

// Distinct values of one coordinate in order of first appearance.
std::vector<double> distinct(const std::vector<double>& coords, std::size_t axis) {
    // coords holds x, y, z triples, so stepping by 3 from `axis` visits one coordinate. Values are
    // compared for exact equality.
    std::vector<double> out;
    for (std::size_t i = axis; i < coords.size(); i += 3) {
        if (std::find(out.begin(), out.end(), coords[i]) == out.end()) out.push_back(coords[i]);
    }
    return out;
}

// The first record's grid; its chunks must fill it with z fastest, x slowest.
void first_record_grid(const InputFile& file, ChunkFileIndex& index) {
    // With no complete record, no chunk header, or fewer than four columns (the chunk id plus
    // three coordinates), the function returns and the grid stays empty.
    if (index.records.empty() || !index.has_chunk_header || index.columns.size() < 4) return;
    const ChunkRecord& r = index.records.front();
    std::vector<double> coords(static_cast<std::size_t>(r.nlines) * 3);
    // An empty `wanted` and a null `values` mean only the coordinates, words 1 to 3 of each line,
    // are parsed.
    parse_chunk_record(index, 0, record_bytes(file, r), {}, nullptr, coords.data());
    for (std::size_t a = 0; a < 3; ++a) index.grid[a] = distinct(coords, a);
    const std::size_t nx = index.grid[0].size(), ny = index.grid[1].size(), nz = index.grid[2].size();
    // For example, 24 chunks with 2, 3 and 4 distinct x, y and z values pass, while 24 chunks with
    // only 2, 3 and 3 distinct values throw.
    if (nx * ny * nz != static_cast<std::size_t>(r.nlines)) {
        throw FormatError(at_line(index.path, r.header_line) + ": the first record's " + std::to_string(r.nlines) +
                          " chunks have " + std::to_string(nx) + " x " + std::to_string(ny) + " x " + std::to_string(nz) +
                          " distinct coordinates: not one chunk per bin of a 3-D grid");
    }
    for (std::size_t i = 0; i < static_cast<std::size_t>(r.nlines); ++i) {
        // Splits i with z fastest. With ny = 3 and nz = 4, i = 17 gives (17/12, (17/4)%3, 17%4) =
        // (1, 1, 1).
        const std::array<std::size_t, 3> at{i / (ny * nz), (i / nz) % ny, i % nz};
        for (std::size_t a = 0; a < 3; ++a) {
            // Because the grid lists values in order of first appearance, a chunk matches only if
            // the chunks run through x, y and z in nested order.
            if (coords[3 * i + a] != index.grid[a][at[a]]) {
                throw FormatError(at_line(index.path, r.header_line + 1 + static_cast<long>(i)) +
                                  ": chunks out of order: expected Coord3 varying fastest, then Coord2, then Coord1");
            }
        }
    }
}

// A change in any of path, size, inode or modification time gives a new key, so the changed file
// is scanned again.
struct Key {
    std::string path;
    std::uint64_t size, ino;
    long mtime_s, mtime_ns;
    bool operator<(const Key& o) const {
        return std::tie(path, size, ino, mtime_s, mtime_ns) < std::tie(o.path, o.size, o.ino, o.mtime_s, o.mtime_ns);
    }
};

Key key_of(const InputFile& file) {
    struct stat st {};
    // When stat fails, the key falls back to the path and the open file's size, with zero inode
    // and time.
    if (::stat(file.path().c_str(), &st) != 0) return {file.path(), file.size(), 0, 0, 0};
    return {file.path(), static_cast<std::uint64_t>(st.st_size), static_cast<std::uint64_t>(st.st_ino),
            static_cast<long>(st.st_mtim.tv_sec), static_cast<long>(st.st_mtim.tv_nsec)};
}

std::shared_ptr<const ChunkFileIndex> build_index(const InputFile& file, std::uint64_t size) {
    auto index = std::make_shared<ChunkFileIndex>();
    index->path = file.path();
    // The scan covers at most the smaller of the stat size and the open file's size.
    index->size = std::min<std::uint64_t>(size, file.size());
    scan_lines(file, *index);
    first_record_grid(file, *index);
    return index;
}

}  // namespace

std::shared_ptr<const ChunkFileIndex> chunk_file_index(const InputFile& file) {
    // The mutex and map are shared by every caller. The lock is held through the build, so
    // concurrent requests for one file scan it once, and builds of different files run one after
    // another.
    static std::mutex mutex;
    static std::map<Key, std::weak_ptr<const ChunkFileIndex>> cache;
    const Key key = key_of(file);
    std::lock_guard<std::mutex> lock(mutex);
    if (auto it = cache.find(key); it != cache.end()) {
        // The cache holds weak pointers. An index whose last holder released it has expired, and
        // it is rebuilt here.
        if (auto index = it->second.lock()) return index;
    }
    auto index = build_index(file, key.size);
    // Expired entries are pruned on each build, so keys of released indexes do not pile up.
    std::erase_if(cache, [](const auto& entry) { return entry.second.expired(); });
    cache[key] = index;
    return index;
}

void parse_chunk_record(const ChunkFileIndex& index, long recno, const std::string& text, const std::vector<long>& wanted,
                        double* values, double* coords) {
    // at() throws std::out_of_range for a recno past the complete records.
    const ChunkRecord& r = index.records.at(static_cast<std::size_t>(recno));
    const std::size_t ncols = index.columns.size();
    // slot_of maps a column number to its place in `wanted`, or -1 when the column is not wanted.
    // at() throws for a wanted column beyond the column count, and a column listed twice keeps
    // only its last slot.
    std::vector<int> slot_of(ncols, -1);
    for (std::size_t k = 0; k < wanted.size(); ++k) slot_of.at(static_cast<std::size_t>(wanted[k])) = static_cast<int>(k);
    const char* p = text.data();
    const char* e = p + text.size();
    const char* first_nl = static_cast<const char*>(std::memchr(p, '\n', text.size()));
    // The first line of `text` is the record header, so parsing starts after it.
    p = first_nl ? first_nl + 1 : e;  // past the header line
    long line = r.header_line;
    auto where = [&] { return at_line(index.path, line) + " (record " + std::to_string(recno) + ")"; };
    // i counts data lines only and advances at the end of the body. Blank and comment lines
    // `continue` without advancing it.
    for (long i = 0; i < r.nlines;) {
        if (p >= e) {
            ++line;
            throw FormatError(where() + ": the record ends after " + std::to_string(i) + " of its " +
                              std::to_string(r.nlines) + " data lines");
        }
        const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(e - p)));
        if (!nl) nl = e;
        ++line;
        const char* q = skip_blanks(p, nl);
        p = nl + 1;
        if (q == nl || *q == '#') continue;
        std::size_t w = 0;
        for (; q < nl; q = skip_blanks(q, nl), ++w) {
            const char* word = q;
            q = skip_word(q, nl);
            // Words beyond the column count are still counted, so the error below reports the real
            // number of words.
            if (w >= ncols) continue;
            // Words 1 to 3 follow the chunk id in word 0. They are parsed as coordinates whenever
            // coords is given, even when no value is wanted from them.
            const bool as_coord = coords && w >= 1 && w <= 3;
            if (slot_of[w] < 0 && !as_coord) continue;
            double v = 0;
            auto [end, ec] = fast_float::from_chars(word, q, v);
            if (ec != std::errc() || end != q) {
                throw FormatError(where() + ": word " + std::to_string(w + 1) + " (" + index.columns[w] + ") \"" +
                                  std::string(word, q) + "\" is not a number");
            }
            if (slot_of[w] >= 0) values[static_cast<std::size_t>(i) * wanted.size() + static_cast<std::size_t>(slot_of[w])] = v;
            if (as_coord) coords[3 * static_cast<std::size_t>(i) + w - 1] = v;
        }
        // w counts every word on the line, so both too few and too many words throw.
        if (w != ncols) {
            throw FormatError(where() + ": " + std::to_string(w) + " words on a data line, the column header names " +
                              std::to_string(ncols));
        }
        ++i;
    }
}

}  // namespace kestory
