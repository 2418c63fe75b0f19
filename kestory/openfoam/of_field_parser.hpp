#pragma once
// Readers of OpenFOAM's own field files (a time directory's U, p, ...), ASCII
// and binary. Files are read whole into one buffer and taken as byte lines,
// each with its line end; lists are scanned straight from the buffer.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "kestory/core/fieldarray.hpp"
#include "kestory/core/flat_lists.hpp"

namespace kestory {

using Label = std::int64_t;

// A file (or a text) as byte lines. Lines are indexed on demand, so finding a
// header entry does not index the million lines of a list behind it.
class FoamLines {
    struct Buffer;

public:
    // Memory kept for files read one after another (the records of a read):
    // the next file goes into it when it fits and no FoamLines holds it any
    // more, so pages touched once serve every record.
    class Scratch {
        friend class FoamLines;
        std::shared_ptr<Buffer> buf_;
    };
    // Nothing when the file cannot be opened.
    static std::optional<FoamLines> read(const std::string& path, Scratch* scratch = nullptr);
    static FoamLines from_text(std::string_view text, std::string name = "<lines>");

    const std::string& name() const { return name_; }
    std::string_view text() const;
    std::size_t size() const;                         // indexes every line
    bool has_line(std::size_t i) const;
    std::string_view line(std::size_t i) const;        // with its line end; empty past the end
    std::size_t line_start(std::size_t i) const;       // text().size() past the end
    std::size_t line_end(std::size_t i) const { return line_start(i + 1); }
    std::size_t line_of(std::size_t offset) const;     // the line holding byte `offset`
    // "name:line" (1-based) for messages.
    std::string where(std::size_t line) const;
    std::string where_offset(std::size_t offset) const { return where(line_of(offset)); }

private:
    FoamLines(std::shared_ptr<const Buffer> buf, std::string name);
    void index_to(std::size_t line) const;
    void index_all() const;

    std::shared_ptr<const Buffer> buf_;
    std::string name_;
    mutable std::vector<std::size_t> starts_;  // starts_[i]: first byte of line i
    mutable bool complete_ = false;
};

// Widths of the binary values, from the header's arch entry
// ("LSB;label=32;scalar=64"); these are also the defaults.
struct FoamArch {
    int label_bytes = 4;
    int scalar_bytes = 8;
};
// Reads the arch entry among the first `max_lines` lines; FormatError naming
// the file for widths or a byte order this reader does not support.
FoamArch read_arch(const FoamLines& lines, std::size_t max_lines = 20);

// Whether, among the first `max_lines` lines, the first one holding "format"
// also holds "binary".
bool is_binary_format(const FoamLines& lines, std::size_t max_lines = 20);

// A parsed value: absent, one number (uniform scalar), or an array: 1-D for a
// uniform group or a scalar list, n rows x k columns for a list of groups.
using FoamValue = std::variant<std::monostate, double, Array>;
// Entry key (first word of the entry's line) -> value, per patch name.
using PatchEntries = std::map<std::string, FoamValue>;
using BoundaryData = std::map<std::string, PatchEntries>;

struct PatchRange {
    std::string name;
    std::size_t first = 0;  // first line inside the patch's braces
    std::size_t last = 0;   // last line before its closing brace
};

// `value uniform (0 0 0);` -> array; `value uniform 0.25;` -> number.
FoamValue parse_data_uniform(std::string_view line, const std::string& where = "<line>");
// The list whose entry ("... nonuniform List<T> ...") is on line `entry`; its
// data must end by the end of line `last`.
Array parse_data_nonuniform(const FoamLines& lines, std::size_t entry, std::size_t last, bool binary);

FoamValue parse_internal_field_content(const FoamLines& lines);
// The internal field's list read straight into `columns` (value c of entry i at
// columns[i + c * stride]) when it is a nonuniform list of exactly `count`
// entries of `width` values; false, nothing written, for anything else.
bool read_internal_field_into(const FoamLines& lines, std::size_t count, std::size_t width, double* columns, std::size_t stride);
std::vector<PatchRange> split_boundary_content(const FoamLines& lines);
BoundaryData parse_boundary_content(const FoamLines& lines);

// File operations: a missing file prints "Can not open file <path>" and gives
// absent (a monostate value, or nothing); a file that is there but cannot be
// read is a FileError naming it.
FoamValue parse_internal_field(const std::string& path);
std::optional<BoundaryData> parse_boundary_field(const std::string& path);
std::optional<std::pair<FoamValue, BoundaryData>> parse_field_all(const std::string& path);

// Low-level pieces shared with the mesh parser.
namespace foam {

// Widths of one list entry.
struct ValueKind {
    int width = 1;         // values per entry
    bool grouped = false;  // entries written as "( ... )" in ASCII
    bool integral = false; // labels rather than scalars
};

// A list as scanned: where its data start and where its closing ")" ends.
struct ListExtent {
    std::size_t count = 0;
    std::size_t data_begin = 0;  // first byte after "("
    std::size_t end = 0;         // first byte after ")"
};

// How a large ASCII list is parsed across threads: cut into up to `parts`
// pieces (0: one per hardware thread, at most 8) of at least `min_part_bytes`
// each, after the first `lead_entries` entries have been read in order to
// learn their size. The result is the one-thread parse's, values and errors.
struct ListSplit {
    unsigned parts = 0;
    std::size_t min_part_bytes = std::size_t(4) << 20;
    std::size_t lead_entries = 1024;
};

// The first offset at or after `pos` where a piece of a list's data may start:
// the start of a line, after an entry's ")" when entries are groups. `limit`
// when there is none before it.
std::size_t piece_start(std::string_view text, std::size_t pos, std::size_t limit, bool grouped);

// Locates the count and the "(" starting at byte `pos` (blank space before
// either is skipped), checking the count against the bytes up to `limit`.
ListExtent open_list(const FoamLines& lines, std::size_t pos, std::size_t limit, const ValueKind& kind, bool binary,
                     const FoamArch& arch);
// Reads an opened list into an array (1-D for width 1, else count x width).
Array read_scalar_list(const FoamLines& lines, ListExtent& list, std::size_t limit, const ValueKind& kind, bool binary,
                       const FoamArch& arch, const ListSplit& split = {});
// The same into columns of the caller's: value c of entry i at dst[i + c * stride].
void read_scalar_list_into(const FoamLines& lines, ListExtent& list, std::size_t limit, const ValueKind& kind, bool binary,
                           const FoamArch& arch, double* dst, std::size_t stride, const ListSplit& split = {});
std::vector<Label> read_label_list(const FoamLines& lines, ListExtent& list, std::size_t limit, bool binary,
                                   const FoamArch& arch, const ListSplit& split = {});
// A list of labels held in 32 bits (a mesh's point numbers, face offsets); a
// label beyond them is a FormatError naming the file.
FlatVector<std::int32_t> read_label32_list(const FoamLines& lines, ListExtent& list, std::size_t limit, bool binary,
                                           const FoamArch& arch, const ListSplit& split = {});
// The first entry of a list whose label does not fit in 32 bits, and that label.
struct WideLabel {
    std::size_t entry = 0;
    Label value = 0;
};
// read_label32_list appending to `out`, whose room the caller may have made for
// more (say, entries that follow). With `wide`, a label beyond 32 bits is held
// as -1 and the first such entry noted there, for a message the caller can make
// more telling; without, it is refused as above.
void append_label32_list(const FoamLines& lines, ListExtent& list, std::size_t limit, bool binary, const FoamArch& arch,
                         FlatVector<std::int32_t>& out, std::optional<WideLabel>* wide = nullptr, const ListSplit& split = {});
// ASCII only: a list of "k(i j ...)" entries, point numbers in 32 bits.
FlatLists<std::int32_t> read_face_list(const FoamLines& lines, ListExtent& list, std::size_t limit, const ListSplit& split = {});

// The word after "class" in the header, or empty.
std::string header_class(const FoamLines& lines, std::size_t max_lines = 20);
// Keeps the valid UTF-8 of a text; bytes that do not decode are dropped.
std::string decodable(std::string_view text);
std::string_view strip(std::string_view s);

}  // namespace foam

}  // namespace kestory
