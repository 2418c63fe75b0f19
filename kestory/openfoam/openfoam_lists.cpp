/*
 * Reads ASCII OpenFOAM lists and entry values out of a file held as text lines. TextFile::read and
 * TextFile::from_text split the text into lines, and every reader then scans those lines by index.
 * list_at chooses between the one-line form (read_list_on_line) and the counted multi-line form
 * (read_list_from_here). read_list_named_entry and entry_at find a key line and take its uniform
 * or nonuniform value. read_cells finds a processor's cell list by its count. A token that is not
 * a number throws FormatError with the file:line text from TextFile::where.
 */
#include "kestory/openfoam/openfoam_lists.hpp"

#include <charconv>
#include <cmath>

#include "kestory/core/exceptions.hpp"
#include "kestory/core/messages.hpp"
#include "kestory/openfoam/of_field_parser.hpp"

namespace kestory {

namespace {

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

std::string_view lstrip(std::string_view s) {
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    return s;
}

// Leading blanks are skipped first, so an indented "(" or ")" still counts as the start of the
// line.
bool begins_with(std::string_view line, std::string_view prefix) { return lstrip(line).substr(0, prefix.size()) == prefix; }
bool contains(std::string_view line, std::string_view what) { return line.find(what) != std::string_view::npos; }

// Splits on runs of blanks; an empty or all-blank text gives an empty vector.
std::vector<std::string_view> tokens(std::string_view s) {
    std::vector<std::string_view> out;
    for (;;) {
        s = lstrip(s);
        if (s.empty()) return out;
        std::size_t end = 0;
        while (end < s.size() && !blank(s[end])) ++end;
        out.push_back(s.substr(0, end));
        s.remove_prefix(end);
    }
}

// from_chars rejects a leading '+', so it is dropped first; the whole token must be used, so
// "1.5x" throws instead of reading 1.5.
double to_number(std::string_view token, const std::string& where) {
    double v = 0;
    if (!token.empty() && token.front() == '+') token.remove_prefix(1);
    const auto [ptr, ec] = std::from_chars(token.data(), token.data() + token.size(), v);
    if (ec != std::errc() || ptr != token.data() + token.size()) {
        throw FormatError(where + ": '" + std::string(token) + "' is not a number");
    }
    return v;
}

// The stripped text must be an integer and nothing else: "3;" or an empty line gives nothing,
// which callers take as "not a count line".
std::optional<long> to_integer(std::string_view text) {
    const auto t = foam::strip(text);
    long v = 0;
    const auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (t.empty() || ec != std::errc() || ptr != t.data() + t.size()) return std::nullopt;
    return v;
}

// The numbers of a text, with "(", ")" and ";" taken as blanks.
std::vector<double> numbers_in(std::string_view text, const std::string& where) {
    // A copy is needed because the brackets are overwritten in place.
    std::string cleaned(text);
    for (char& c : cleaned) {
        if (c == '(' || c == ')' || c == ';') c = ' ';
    }
    std::vector<double> out;
    for (auto t : tokens(cleaned)) out.push_back(to_number(t, where));
    return out;
}

// The numbers between the last "(" of a line and the following ")".
std::vector<double> last_group(std::string_view line, const std::string& where) {
    // For a point line "(0.5 1 2)" the last "(" and its ")" give the row {0.5, 1, 2}.
    const auto open = line.rfind('(');
    const auto close = line.find(')', open);
    return numbers_in(line.substr(open + 1, close - open - 1), where);
}

// The value after "uniform" on a line: a parenthesised group or one number.
std::optional<std::vector<double>> uniform_value(std::string_view line, const std::string& where) {
    const auto at = line.find("uniform");
    if (at == std::string_view::npos) return std::nullopt;
    // 7 is the length of "uniform", so rest starts just after the keyword.
    std::string_view rest = line.substr(at + 7);
    const auto open = rest.find('(');
    if (open != std::string_view::npos) {
        const auto close = rest.find(')', open);
        if (close == std::string_view::npos) throw FormatError(where + ": uniform value without ')'");
        return numbers_in(rest.substr(open + 1, close - open - 1), where);
    }
    // Without a group the value runs up to ';': "uniform 0.5;" gives {0.5}, "uniform;" gives
    // nothing, and "uniform 1 2;" throws.
    auto values = numbers_in(rest.substr(0, rest.find(';')), where);
    if (values.empty()) return std::nullopt;
    if (values.size() != 1) throw FormatError(where + ": a uniform value holds one number or one group");
    return values;
}

// Whether `name` is the key of the line: its first token, up to a "{", "(" or ";".
bool is_entry_key(std::string_view line, std::string_view name) {
    const auto t = tokens(line);
    if (t.empty()) return false;
    std::string_view key = t.front();
    // The key ends at the first "{", "(" or ";", so "inlet{" and "inlet" both match the name
    // "inlet".
    key = key.substr(0, key.find_first_of("{(;"));
    return key == name;
}

EntryValues from_uniform(std::vector<double> values) {
    EntryValues e;
    e.rows.push_back(std::move(values));
    e.uniform = true;
    return e;
}

// A list starting on line k: whole on that line (as OpenFOAM writes short
// lists) or over the lines that follow.
EntryValues list_at(const TextFile& file, std::size_t k) {
    const std::string& line = file.lines[k];
    // Both brackets on the key line mean an inline list; otherwise the count must stand alone on
    // the next line.
    if (contains(line, "(") && contains(line, ")")) return EntryValues{read_list_on_line(line, file.where(k)), false};
    return EntryValues{read_list_from_here(file, k), false};
}

// Steps of one candidate line; nothing when neither it nor the lines of its
// block give a value.
std::optional<EntryValues> entry_at(const TextFile& file, std::size_t k) {
    const std::string& line = file.lines[k];
    if (contains(line, "nonuniform List")) return list_at(file, k);
    // find("uniform") would also match inside "nonuniform", so a nonuniform line without "List" is
    // not parsed as a uniform value.
    if (!contains(line, "nonuniform")) {
        if (auto v = uniform_value(line, file.where(k))) return from_uniform(std::move(*v));
    }
    // The value may follow within the entry's block, but never past its closing
    // brace: a patch without a value must not take its neighbour's.
    const std::size_t end = std::min(file.lines.size(), k + 6);
    for (std::size_t i = k + 1; i < end; ++i) {
        const std::string& next = file.lines[i];
        if (foam::strip(next) == "}") break;
        // The leading space keeps "nonuniform" from matching here.
        if (contains(next, " uniform")) {
            if (auto v = uniform_value(next, file.where(i))) return from_uniform(std::move(*v));
        }
        if (contains(next, "nonuniform List")) return list_at(file, i);
    }
    return std::nullopt;
}

// A final newline adds no empty last line, but empty lines in between are kept; a trailing '\r' is
// removed, so CRLF files give the same lines as LF files.
void split_lines(std::string_view text, std::vector<std::string>& lines) {
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.emplace_back(line);
        start = end + 1;
    }
}

}  // namespace

std::optional<TextFile> TextFile::read(const std::string& path) {
    auto raw = FoamLines::read(path);
    if (!raw) return std::nullopt;
    TextFile file;
    file.path = path;
    // The format is judged from the raw file, while the lines come from the decodable part of its
    // text.
    file.binary = is_binary_format(*raw);
    split_lines(foam::decodable(raw->text()), file.lines);
    return file;
}

TextFile TextFile::from_text(std::string_view text, std::string name) {
    auto raw = FoamLines::from_text(text, name);
    TextFile file;
    file.path = std::move(name);
    file.binary = is_binary_format(raw);
    split_lines(foam::decodable(text), file.lines);
    return file;
}

ListRows read_list(const TextFile& file) {
    ListRows rows;
    for (std::size_t i = 0; i < file.lines.size(); ++i) {
        const std::string& line = file.lines[i];
        // Only lines whose first character is "(" count, so indented or header lines with brackets
        // are skipped.
        if (line.empty() || line.front() != '(' || !contains(line, ")")) continue;
        rows.push_back(last_group(line, file.where(i)));
    }
    return rows;
}

ListRows read_list_from_here(const TextFile& file, std::size_t k) {
    const auto& lines = file.lines;
    if (k + 2 >= lines.size()) return {};
    const auto count = to_integer(lines[k + 1]);
    if (!count || *count < 0 || !begins_with(lines[k + 2], "(")) return {};
    const std::size_t n = static_cast<std::size_t>(*count);
    // The size check comes before close is computed, so an oversized count is reported rather than
    // read past the end.
    if (n > lines.size() - (k + 3)) {
        throw FormatError(file.where(k + 1) + ": the list counts " + std::to_string(n) + " entries but the file ends after " +
                          std::to_string(lines.size() - (k + 3)) + " more lines");
    }
    const std::size_t close = k + 3 + n;
    if (close >= lines.size() || !begins_with(lines[close], ")")) return {};
    ListRows rows;
    rows.reserve(n);
    for (std::size_t i = k + 3; i < close; ++i) {
        const std::string_view line = lstrip(lines[i]);
        // Blank lines inside the list give no row.
        if (line.empty()) continue;
        if (line.front() == '(' && contains(line, ")")) {
            rows.push_back(last_group(line, file.where(i)));
        } else {
            rows.push_back({to_number(foam::strip(line), file.where(i))});
        }
    }
    return rows;
}

ListRows read_list_on_line(std::string_view line, const std::string& where) {
    const auto first = line.find('(');
    if (first == std::string_view::npos) return {};
    const std::string_view rest = line.substr(first + 1);
    ListRows rows;
    // Without nested groups each number becomes a one-value row: "3(1 2 3);" gives {1},{2},{3}.
    // The count before the first "(" is not checked.
    if (rest.find('(') == std::string_view::npos) {
        for (double v : numbers_in(rest, where)) rows.push_back({v});
        return rows;
    }
    std::size_t start = 0;
    // Splits at every "(": for "2((1 0 0) (0 1 0));" the pieces "", "1 0 0) " and "0 1 0));" give
    // two rows, and empty pieces are dropped. The "<=" lets the piece after the last "(" be read.
    while (start <= rest.size()) {
        auto end = rest.find('(', start);
        if (end == std::string_view::npos) end = rest.size();
        auto group = numbers_in(rest.substr(start, end - start), where);
        if (!group.empty()) rows.push_back(std::move(group));
        start = end + 1;
    }
    return rows;
}

EntryValues read_list_named_entry(const TextFile& file, const std::string& name) {
    for (std::size_t k = 0; k < file.lines.size(); ++k) {
        // A key line whose value is not found is passed over, and the search goes on to later
        // lines with the same key.
        if (!is_entry_key(file.lines[k], name)) continue;
        if (auto e = entry_at(file, k)) return std::move(*e);
    }
    return {};
}

std::vector<long> read_cells(const TextFile& file, long count) {
    // The count is matched as the whole stripped line, so "10" does not match "100" or "10 ".
    const std::string count_text = std::to_string(count);
    const auto& lines = file.lines;
    for (std::size_t k = 0; k < lines.size(); ++k) {
        const std::string_view line = foam::strip(lines[k]);
        if (line == count_text) {
            const std::size_t n = static_cast<std::size_t>(count);
            // Multi-line form: count, "(", one index per line for n lines, then ")".
            if (k + 2 + n >= lines.size() || !begins_with(lines[k + 1], "(") || !begins_with(lines[k + 2 + n], ")")) {
                throw FormatError(file.where(k) + ": the list of " + count_text +
                                  " cells is not followed by '(', one index per line and ')'");
            }
            std::vector<long> cells;
            cells.reserve(n);
            for (std::size_t i = k + 2; i < k + 2 + n; ++i) {
                const auto v = to_integer(lines[i]);
                if (!v) throw FormatError(file.where(i) + ": '" + std::string(foam::strip(lines[i])) + "' is not a cell index");
                cells.push_back(*v);
            }
            return cells;
        }
        // Inline form such as "4(0 1 2 3)": the count must be followed directly by "(".
        if (line.substr(0, count_text.size()) == count_text && line.substr(count_text.size(), 1) == "(") {
            std::vector<long> cells;
            for (const auto& row : read_list_on_line(line, file.where(k))) {
                const double v = row.front();
                if (v != std::floor(v)) throw FormatError(file.where(k) + ": a cell index is not an integer");
                cells.push_back(static_cast<long>(v));
            }
            // The number of indices read must equal the count that was searched for.
            if (cells.size() != static_cast<std::size_t>(count)) {
                throw FormatError(file.where(k) + ": the list counts " + count_text + " cells but holds " +
                                  std::to_string(cells.size()));
            }
            return cells;
        }
    }
    // Reached only when no line holds the count in either form.
    say("Entry for number of cells " + count_text + " not consistent with file " + file.path);
    throw FileError("Entry for number of cells " + count_text + " not consistent with file " + file.path);
}

}  // namespace kestory
