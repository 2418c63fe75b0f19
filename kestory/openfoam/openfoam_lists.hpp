#pragma once
// Line-based list readers of the OpenFOAM case reader: point lists, named
// entries of field files (internal field, boundary patches) and processor cell
// addressing. Files are taken as text lines; bytes that do not decode are dropped.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestory {

// A text file as lines without their line ends (empty lines kept).
struct TextFile {
    std::string path;
    std::vector<std::string> lines;
    bool binary = false;  // the header declares "format binary"

    // Nothing when the file cannot be opened.
    static std::optional<TextFile> read(const std::string& path);
    static TextFile from_text(std::string_view text, std::string name = "<text>");
    std::string where(std::size_t line) const { return path + ":" + std::to_string(line + 1); }
};

// One row of numbers per list entry: "(1 0 0)" gives a row of three, "0.5" a row of one.
using ListRows = std::vector<std::vector<double>>;

// A named entry's value: a uniform value is one row (one number or one group).
struct EntryValues {
    ListRows rows;
    bool uniform = false;
};

// The points of a points file: every line that begins with "(" and holds ")".
ListRows read_list(const TextFile& file);
// The value of the first entry whose key (first token of its line) is `name`;
// empty when none has one.
EntryValues read_list_named_entry(const TextFile& file, const std::string& name);
// A list whose count is on line k+1 and whose "(" is on line k+2; empty when
// the lines do not have that shape. FormatError when the count exceeds the file.
ListRows read_list_from_here(const TextFile& file, std::size_t k);
// A list written whole on one line: "3(1 2 3);" or "2((1 0 0) (0 1 0));".
ListRows read_list_on_line(std::string_view line, const std::string& where = "<line>");
// One processor's cellProcAddressing holding `count` cells; prints
// "Entry for number of cells ..." and throws FileError when no line holds that count.
std::vector<long> read_cells(const TextFile& file, long count);

}  // namespace kestory
