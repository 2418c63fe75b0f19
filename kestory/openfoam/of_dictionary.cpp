/*
 * Reads OpenFOAM-style dictionary text into nested, order-keeping levels and gathers a case's
 * dictionary files. Raw text first loses bytes that are not valid UTF-8, then its comments (line
 * breaks kept). It is then trimmed into numbered non-empty lines that an OFLineSource hands out
 * one by one. parse_level consumes those lines recursively and sorts each line by its count of
 * blank-separated tokens, building either a keyed OFDict or a list of value groups.
 * openfoam_HeaderData parses every file found under constant/, system/, blockMeshDict and
 * optionally 0/ into headerDict by base name, and answers entry, number and write-control lookups
 * from it.
 */
#include "kestory/openfoam/of_dictionary.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "kestory/core/exceptions.hpp"
#include "kestory/core/fileio.hpp"
#include "kestory/core/messages.hpp"
#include "ombrel/text.hpp"

namespace fs = std::filesystem;

namespace kestory {

// --- OFDict -------------------------------------------------------------------------

std::optional<std::size_t> OFDict::index_of(const std::string& key) const {
    // Linear search returning the first match; set never appends a key twice, so the first match
    // is the only one.
    auto it = std::find(keys_.begin(), keys_.end(), key);
    if (it == keys_.end()) return std::nullopt;
    return static_cast<std::size_t>(it - keys_.begin());
}

bool OFDict::has(const std::string& key) const { return index_of(key).has_value(); }

const OFValue* OFDict::find(const std::string& key) const {
    auto i = index_of(key);
    return i ? &values_[*i] : nullptr;
}

const OFValue& OFDict::at(const std::string& key) const {
    if (const auto* v = find(key)) return *v;
    throw HeaderKeyError("no entry \"" + key + "\"");
}

// keys_, values_ and lines_ are parallel vectors of equal length; a replaced key keeps its
// original position, so insertion order survives updates.
void OFDict::set(const std::string& key, OFValue value, long line) {
    if (auto i = index_of(key)) {
        values_[*i] = std::move(value);
        lines_[*i] = line;
        return;
    }
    keys_.push_back(key);
    values_.push_back(std::move(value));
    lines_.push_back(line);
}

long OFDict::line_of(const std::string& key) const {
    auto i = index_of(key);
    // An absent key gives 0, the same value set uses for an unknown line.
    return i ? lines_[*i] : 0;
}

const OFValue& OFDict::value(std::size_t i) const { return values_.at(i); }

// lines_ is left out on purpose, so the same content read from different lines compares equal.
bool OFDict::operator==(const OFDict& other) const { return keys_ == other.keys_ && values_ == other.values_; }

// --- line source -------------------------------------------------------------------------

namespace {

// Length of the valid UTF-8 sequence starting at s[i], or 0 when it is not one.
std::size_t utf8_length(const std::string& s, std::size_t i) {
    // Lead bytes 0xC0, 0xC1 and 0xF5 and above are refused outright; for E0, ED, F0 and F4 the
    // first continuation byte's range is narrowed, e.g. "\xE0\x80\x80" fails because 0x80 is below
    // lo = 0xA0.
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) return 1;
    std::size_t n = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) n = 2;
    else if (b >= 0xE0 && b <= 0xEF) {
        n = 3;
        if (b == 0xE0) lo = 0xA0;
        if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        n = 4;
        if (b == 0xF0) lo = 0x90;
        if (b == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the string counts as invalid.
    if (i + n > s.size()) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        const auto c = static_cast<unsigned char>(s[i + k]);
        if (c < (k == 1 ? lo : 0x80) || c > (k == 1 ? hi : 0xBF)) return 0;
    }
    return n;
}

std::string drop_undecodable(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        std::size_t n = utf8_length(s, i);
        // Only the bad lead byte is dropped and the next byte is examined afresh: "a\xC3(" keeps
        // "a(" because C3 followed by '(' fails.
        if (n == 0) { ++i; continue; }
        out.append(s, i, n);
        i += n;
    }
    return out;
}

// Removes comments but keeps every line break, so line numbers still match the file.
std::string strip_comments(const std::string& s, const std::string& source) {
    std::string out;
    out.reserve(s.size());
    bool in_quotes = false;
    long line = 1;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        const char next = i + 1 < s.size() ? s[i + 1] : '\0';
        // A line break always ends quoted text, so an unbalanced quote cannot hide comment markers
        // on later lines.
        if (c == '\n') { in_quotes = false; ++line; out += c; continue; }
        if (c == '"') in_quotes = !in_quotes;
        if (!in_quotes && c == '/' && next == '/') {
            while (i + 1 < s.size() && s[i + 1] != '\n') ++i;
            continue;
        }
        if (!in_quotes && c == '/' && next == '*') {
            const long opened = line;
            std::size_t end = s.find("*/", i + 2);
            if (end == std::string::npos)
                throw FormatError(source + ", line " + std::to_string(opened) + ": comment \"/*\" is never closed by \"*/\"");
            // Line breaks inside the comment are copied so lines after it keep their numbers.
            for (std::size_t k = i; k < end; ++k)
                if (s[k] == '\n') { out += '\n'; ++line; }
            out += ' ';  // a comment separates the tokens around it
            i = end + 1;
            continue;
        }
        out += c;
    }
    return out;
}

}  // namespace

std::vector<OFLine> lines_generator_strip(const std::string& text, const std::string& source) {
    std::istringstream in(strip_comments(drop_undecodable(text), source));
    std::vector<OFLine> lines;
    std::string line;
    // Numbering from 1 here matches the file because strip_comments kept every line break.
    for (long number = 1; std::getline(in, line); ++number) {
        std::string stripped = ombrel::trim(line);
        if (!stripped.empty()) lines.push_back({std::move(stripped), number});
    }
    return lines;
}

std::vector<OFLine> lines_generator_strip_file(const std::string& path) {
    auto in = open_input_stream(path);
    if (!in) {
        // errno is captured at once, before building the message can change it.
        const int err = errno;
        const std::string what = path + ": cannot open dictionary file (" + std::strerror(err) + ")";
        if (err == ENOENT) throw FileNotFound(what);
        throw FileError(what);
    }
    std::ostringstream text;
    text << in->rdbuf();
    if (in->bad()) throw FileError(path + ": read error");
    return lines_generator_strip(text.str(), path);
}

OFLineSource::OFLineSource(std::vector<OFLine> lines, std::string source)
    : lines_(std::move(lines)), source_(std::move(source)) {}

bool OFLineSource::next(OFLine& line) {
    if (pos_ >= lines_.size()) return false;
    // Each line is handed out once; the source cannot be rewound.
    line = lines_[pos_++];
    return true;
}

// --- tokens ------------------------------------------------------------------------------

namespace {

std::vector<std::string> split_blank(const std::string& s) {
    std::istringstream in(s);
    std::vector<std::string> tokens;
    for (std::string t; in >> t;) tokens.push_back(t);
    return tokens;
}

OFToken to_token(const std::string& t) {
    // Integer is tried first, so "3" becomes a long while "3.0" and "1e-5" become doubles.
    if (auto i = ombrel::parse_int(t)) return *i;
    if (auto d = ombrel::parse_double(t)) return *d;
    return t;
}

bool reads_as_number(const std::string& t) { return ombrel::parse_double(t).has_value(); }

std::string without(std::string s, const std::string& chars) {
    std::erase_if(s, [&](char c) { return chars.find(c) != std::string::npos; });
    return s;
}

std::string strip_semicolons(std::string s) {
    const auto first = s.find_first_not_of(';');
    // A token made only of semicolons becomes empty text.
    if (first == std::string::npos) return "";
    const auto last = s.find_last_not_of(';');
    return s.substr(first, last - first + 1);
}

// Each "(...)" group after the key, a group ending at the first ")" after its "(".
OFLists parenthesised_groups(const std::string& text) {
    OFLists groups;
    std::size_t pos = 0;
    // Groups do not nest: in " ((1 2) (3 4));" the first group runs from the outer "(" to the
    // first ")", giving [1 2] once "(" is removed, then [3 4].
    while ((pos = text.find('(', pos)) != std::string::npos) {
        const std::size_t close = text.find(')', pos + 1);
        // An unclosed "(" ends the scan; groups already found are kept.
        if (close == std::string::npos) break;
        groups.push_back(stringtolist(text.substr(pos + 1, close - pos - 1)));
        pos = close + 1;
    }
    return groups;
}

// One level in the making: a map until its first value group, a list after.
struct Level {
    OFDict dict;
    OFLists groups;
    bool is_list = false;

    // Once the level has turned into a list, keyed entries are ignored.
    void store(const std::string& key, OFValue value, long line) {
        if (!is_list) dict.set(key, std::move(value), line);
    }
    void add_group(OFList group) {
        is_list = true;
        groups.push_back(std::move(group));
    }
    OFValue result() { return is_list ? OFValue(std::move(groups)) : OFValue(std::move(dict)); }
};

enum class Step { next_line, handled, end_level };

OFValue parse_level(OFLineSource& lines, int depth);

OFValue parse_nested(const OFLine& opening, OFLineSource& lines, int depth) {
    // depth counts levels from the top call (0), so at most kMaxDictionaryDepth nested levels are
    // accepted.
    if (depth > kMaxDictionaryDepth)
        throw FormatError(lines.source() + ", line " + std::to_string(opening.number) + ": dictionary nested deeper than " +
                          std::to_string(kMaxDictionaryDepth) + " levels");
    return parse_level(lines, depth);
}

Step single_token(const OFLine& line, const std::string& previous, Level& level, OFLineSource& lines, int depth) {
    const std::string& t = line.text;
    if (t == "{" || t == "(") {
        // A lone "{" or "(" opens a level named by the previous line's text, as with
        // "boundaryField" followed by "{" on its own line; in a list level the nested result is
        // parsed, consuming its lines, and then discarded.
        OFValue nested = parse_nested(line, lines, depth + 1);
        if (level.is_list) return Step::handled;
        level.store(previous, std::move(nested), line.number);
        return Step::next_line;
    }
    // Closing tokens end only the current level; the caller resumes with the next line.
    if (t == ");" || t == "}" || t == ")") return Step::end_level;
    // The count line of a long list: its body is for the mesh and field parsers.
    if (reads_as_number(t)) return Step::end_level;
    // A bare word is stored without a value and also becomes the name for a following "{".
    level.store(t, OFValue(), line.number);
    return Step::next_line;
}

void two_tokens(const OFLine& line, const std::vector<std::string>& tokens, Level& level) {
    // Two tokens form an entry only when the line ends in ';': "application icoFoam;" stores key
    // "application" with text "icoFoam".
    if (line.text.back() != ';') {
        say("Error, two values not a statement " + line.text);
        return;
    }
    level.store(tokens[0], OFValue(strip_semicolons(tokens[1])), line.number);
}

void many_tokens(const OFLine& line, const std::vector<std::string>& tokens, Level& level) {
    const std::string& text = line.text;
    const std::string& key = tokens[0];
    // A dimension set's value is whatever follows "]": "nu [0 2 -1 0 0 0 0] 0.01;" stores the list
    // [0.01].
    if (text.find('[') != std::string::npos) {
        const auto close = text.find(']');
        const std::string value = close == std::string::npos ? "" : text.substr(close + 1);
        level.store(key, OFValue(stringtolist(without(value, ";"))), line.number);
    } else if (key.find('(') != std::string::npos) {
        level.add_group(stringtolist(text));
    } else {
        // Otherwise the parenthesised groups after the key become its value; a line with none
        // stores an empty group list.
        level.store(key, OFValue(parenthesised_groups(text.substr(key.size()))), line.number);
    }
}

OFValue parse_level(OFLineSource& lines, int depth) {
    Level level;
    std::string previous;
    OFLine line;
    while (lines.next(line)) {
        // Dispatch depends only on the token count, so "key value ;" with a spaced semicolon is
        // handled as a three-token line.
        const auto tokens = split_blank(line.text);
        if (tokens.size() == 1) {
            const Step step = single_token(line, previous, level, lines, depth);
            if (step == Step::end_level) break;
            if (step == Step::handled) continue;
        } else if (tokens.size() == 2) {
            two_tokens(line, tokens, level);
        } else {
            many_tokens(line, tokens, level);
        }
        // A line whose text ends in "}" closes the level after its own entry has been stored.
        if (line.text.back() == '}') break;
        // Lines that end a level or are skipped in a list never become the name for a following
        // "{".
        previous = line.text;
    }
    return level.result();
}

}  // namespace

OFList stringtolist(const std::string& text) {
    OFList out;
    // Parentheses are removed before splitting, so "(1 2)" and "1 2" give the same list.
    for (const auto& t : split_blank(without(text, "()"))) out.push_back(to_token(t));
    return out;
}

OFValue header_parser(OFLineSource& lines) { return parse_level(lines, 0); }

OFValue parse_dictionary_file(const std::string& path) {
    OFLineSource lines(lines_generator_strip_file(path), path);
    return header_parser(lines);
}

// --- write control -----------------------------------------------------------------------

double OFWriteControl::first_write_time() const {
    // For "timeStep" the interval counts steps, so writeInterval 20 with deltaT 0.005 first writes
    // at time 0.1.
    if (writeControl.find("timeStep") != std::string::npos) return writeInterval * deltaT;
    return writeInterval;
}

// --- openfoam_HeaderData ---------------------------------------------------------------------

namespace {

// Entries directly inside a directory in listing order; none when it is absent.
std::vector<std::string> entries_of(const std::string& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    // A missing or unreadable directory stops the loop through ec without throwing, returning the
    // entries gathered so far.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        out.push_back(it->path().string());
    return out;
}

bool has_class_line(const std::string& path) {
    auto in = open_input_stream(path);
    if (!in) return false;
    // Any line containing "class" anywhere qualifies, not only a FoamFile header entry.
    for (std::string line; std::getline(*in, line);)
        if (line.find("class") != std::string::npos) return true;
    return false;
}

}  // namespace

openfoam_HeaderData::openfoam_HeaderData(const std::string& directory, bool readfields) : fdir(with_slash(directory)) {
    // Files are parsed in list order, so a later file with the same base name replaces the earlier
    // one in headerDict and paths_.
    std::vector<std::string> files = get_header_files();
    if (readfields) {
        auto fields = get_field_files();
        files.insert(files.end(), fields.begin(), fields.end());
    }
    for (const auto& path : files)
        if (is_regular_file(path)) parse_into_dict(path);
}

void openfoam_HeaderData::parse_into_dict(const std::string& path) {
    const std::string name = fs::path(path).filename().string();
    // The line argument defaults to 0, since a file has no line in the case.
    headerDict.set(name, parse_dictionary_file(path));
    auto it = std::find_if(paths_.begin(), paths_.end(), [&](const auto& p) { return p.first == name; });
    if (it != paths_.end()) it->second = path;
    else paths_.emplace_back(name, path);
}

std::vector<std::string> openfoam_HeaderData::get_header_files() const {
    std::vector<std::string> files = entries_of(fdir + "constant");
    auto system = entries_of(fdir + "system");
    files.insert(files.end(), system.begin(), system.end());
    files.push_back(fdir + "constant/polyMesh/blockMeshDict");
    return files;
}

std::vector<std::string> openfoam_HeaderData::get_field_files() const {
    std::vector<std::string> files;
    for (const auto& path : entries_of(fdir + "0"))
        if (has_class_line(path)) files.push_back(path);
    return files;
}

std::string openfoam_HeaderData::path_of(const std::string& name) const {
    for (const auto& [n, p] : paths_)
        if (n == name) return p;
    return "";
}

const OFDict& openfoam_HeaderData::dictionary(const std::string& name) const {
    const OFValue* v = headerDict.find(name);
    if (!v) throw FileNotFound(fdir + ": dictionary file \"" + name + "\" not found in constant/ or system/");
    const OFDict* d = v->dict();
    // path_of is empty when the name was never recorded, which makes the message start with ":".
    if (!d) throw FormatError(path_of(name) + ": not a dictionary of keyed entries");
    return *d;
}

const OFValue& openfoam_HeaderData::entry(const std::string& name, const std::string& key) const {
    const OFValue* v = dictionary(name).find(key);
    if (!v) throw HeaderKeyError(path_of(name) + " has no top-level entry \"" + key + "\"");
    return *v;
}

double openfoam_HeaderData::top_level_number(const std::string& name, const std::string& key) const {
    const OFValue& v = entry(name, key);
    const std::string* text = v.text();
    // Only a text value can be a number; a list or nested level fails like unparsable text.
    auto number = text ? ombrel::parse_double(*text) : std::nullopt;
    if (!number)
        throw FormatError(path_of(name) + ", line " + std::to_string(dictionary(name).line_of(key)) + ": \"" + key +
                          "\" is not a number");
    return *number;
}

OFWriteControl openfoam_HeaderData::write_control() const {
    const OFDict& control = dictionary("controlDict");
    const OFValue* kind = control.find("writeControl");
    const std::string* text = kind ? kind->text() : nullptr;
    // Substring matching also accepts "adjustableRunTime" and other words that contain these.
    const bool time_based = text && (text->find("timeStep") != std::string::npos || text->find("runTime") != std::string::npos ||
                                     text->find("adjustable") != std::string::npos);
    if (!time_based) {
        std::string where = path_of("controlDict");
        if (kind) where += ", line " + std::to_string(control.line_of("writeControl"));
        throw FormatError(where + ": Writecontrol keyword not found in controlDict");
    }
    // text is non-null here because time_based is false whenever it is null.
    return {*text, top_level_number("controlDict", "writeInterval"), top_level_number("controlDict", "deltaT")};
}

}  // namespace kestory
