/*
 * Reads parameter files with one "description ; name ; value" entry per line into a name-to-value
 * map, and serves typed look-ups on that map. parse splits each line on ';' and keeps the trimmed
 * second and third fields, with brackets dropped from the name. It rejects names or values that
 * are not UTF-8, and installs the map only after the whole stream has been read without error.
 * parse_file forms the path and takes a cached map when one exists; otherwise it opens and parses
 * the file and stores the result in the cache. The three subclasses differ only in the file name
 * they pass.
 */
#include "kestory/core/headerdata.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <utility>

#include "kestory/core/catalogue_cache.hpp"
#include "kestory/core/exceptions.hpp"
#include "kestory/core/fileio.hpp"
#include "ombrel/text.hpp"

namespace kestory {

// The slash is added only when it is missing, so an empty directory becomes "/".
std::string with_slash(std::string fdir) {
    if (fdir.empty() || fdir.back() != '/') fdir += '/';
    return fdir;
}

namespace {
// Always returns at least one piece, because each separator starts a new one. For example, "a;;b"
// gives three pieces with an empty middle one.
std::vector<std::string> split(const std::string& line, char sep) {
    std::vector<std::string> pieces(1);
    for (char ch : line) {
        if (ch == sep) pieces.emplace_back();
        else pieces.back() += ch;
    }
    return pieces;
}

// Removes every round bracket wherever it stands, so "(x)" and "x()" both become "x".
std::string without_brackets(std::string s) {
    std::erase_if(s, [](char c) { return c == '(' || c == ')'; });
    return s;
}

// Length of the well-formed UTF-8 sequence at s[i], or 0 when there is none: the
// strict form Python decodes (no overlong forms, surrogates or values past U+10FFFF).
std::size_t utf8_length_at(std::string_view s, std::size_t i) {
    // Only the second byte has a range that depends on the lead byte. After E0 it must be A0–BF,
    // after ED 80–9F, after F0 90–BF and after F4 80–8F; any later byte must be 80–BF. A lone
    // continuation byte, or C0, C1 or F5–FF as a lead, gives 0.
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80) return 1;
    std::size_t n = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) n = 2;
    else if (lead >= 0xE0 && lead <= 0xEF) n = 3, lo = lead == 0xE0 ? 0xA0 : 0x80, hi = lead == 0xED ? 0x9F : 0xBF;
    else if (lead >= 0xF0 && lead <= 0xF4) n = 4, lo = lead == 0xF0 ? 0x90 : 0x80, hi = lead == 0xF4 ? 0x8F : 0xBF;
    else return 0;
    // The length is checked before the second byte is read, so a sequence cut short by the end of
    // the text gives 0 rather than reading past it.
    if (i + n > s.size() || byte(i + 1) < lo || byte(i + 1) > hi) return 0;
    for (std::size_t k = 2; k < n; ++k) {
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
    }
    return n;
}

// The text with each byte that is not UTF-8 written as \xNN, so that a message quoting
// it stays text (Python would otherwise lose the whole message).
std::string printable(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size();) {
        // For example, the bytes 'a', 0xFF, 'b' become "a\xffb".
        if (const std::size_t n = utf8_length_at(s, i)) {
            out.append(s.substr(i, n));
            i += n;
            continue;
        }
        char hex[8];
        // A single byte is escaped per failure and scanning resumes at the next byte. A truncated
        // sequence therefore escapes its lead byte and then each continuation byte, since none of
        // them is a valid lead.
        std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned char>(s[i++]));
        out += hex;
    }
    return out;
}

bool is_utf8(std::string_view s) {
    // n is the length of the sequence just checked, so i always steps over whole sequences.
    for (std::size_t i = 0, n = 0; i < s.size(); i += n) {
        if ((n = utf8_length_at(s, i)) == 0) return false;
    }
    return true;
}
}  // namespace

HeaderData::HeaderData(std::istream& stream, std::string source) : source_(std::move(source)) {
    parse(stream);
}

void HeaderData::parse(std::istream& stream) {
    std::map<std::string, std::string> parsed;
    std::string line;
    for (long lineno = 1; std::getline(stream, line); ++lineno) {
        auto pieces = split(line, ';');
        const auto where = [&] { return source_ + ", line " + std::to_string(lineno); };
        // A line with fewer than two ';' is rejected, and any fields after the value are ignored.
        if (pieces.size() < 3) {
            throw HeaderLineError(where() + ": expected \"description ; name ; value\", got \"" +
                                  printable(ombrel::trim(line)) + "\"");
        }
        std::string name = without_brackets(ombrel::trim(pieces[1]));
        std::string value = ombrel::trim(pieces[2]);
        // Names and values are numbers and short words; a byte that is not UTF-8 there is
        // damage, and would fail later, far from the file. The description is never used.
        for (const auto& [what, text] : {std::pair{"name", &name}, std::pair{"value", &value}}) {
            if (!is_utf8(*text)) {
                throw FormatError(where() + ": the " + what + " \"" + printable(*text) + "\" is not UTF-8 text");
            }
        }
        // A name that repeats keeps the value from its last line.
        parsed[std::move(name)] = std::move(value);
    }
    // getline ends on end of file or on failure; only bad(), an input error, is reported.
    if (stream.bad()) throw FileError(source_ + ": read error");
    // values_ is replaced only after every line has passed, so a throw leaves the earlier map as
    // it was.
    values_ = std::move(parsed);
}

void HeaderData::parse_file(std::string fdir, const std::string& filename) {
    source_ = with_slash(std::move(fdir)) + filename;
    // A cache hit copies the stored map and never opens the file.
    if (const auto* cached = cached_header(source_)) {
        values_ = *cached;
        return;
    }
    auto in = open_input_stream(source_);
    if (!in) {
        // errno is saved at once, because the string building that follows may change it.
        int err = errno;
        std::string what = source_ + ": " + std::strerror(err);
        if (err == ENOENT) throw FileNotFound(what);
        throw FileError(what);
    }
    parse(*in);
    // This is reached only when parse did not throw, so a file that fails to parse is not cached.
    cache_header(source_, values_);
}

bool HeaderData::has(const std::string& name) const { return values_.count(name) != 0; }

const std::string& HeaderData::get(const std::string& name) const {
    auto it = values_.find(name);
    if (it == values_.end()) throw HeaderKeyError(source_ + " defines no \"" + name + "\"");
    return it->second;
}

long HeaderData::get_int(const std::string& name) const {
    const std::string& text = get(name);
    // The accepted forms are those of ombrel::parse_int; an empty result becomes a FormatError
    // that quotes both the name and the text.
    auto value = ombrel::parse_int(text);
    if (!value) {
        throw FormatError(source_ + ": \"" + name + "\" is \"" + text + "\", not an integer");
    }
    return *value;
}

double HeaderData::get_double(const std::string& name) const {
    const std::string& text = get(name);
    auto value = ombrel::parse_double(text);
    if (!value) {
        throw FormatError(source_ + ": \"" + name + "\" is \"" + text + "\", not a number");
    }
    return *value;
}

void HeaderData::set(const std::string& name, std::string value) { values_[name] = std::move(value); }

std::vector<std::string> HeaderData::names() const {
    std::vector<std::string> out;
    out.reserve(values_.size());
    for (const auto& kv : values_) out.push_back(kv.first);
    return out;
}

MDHeaderData::MDHeaderData(const std::string& fdir) { parse_file(fdir, "simulation_header"); }
Serial_CFD_HeaderData::Serial_CFD_HeaderData(const std::string& fdir) { parse_file(fdir, "continuum_header"); }
FEA_HeaderData::FEA_HeaderData(const std::string& fdir) { parse_file(fdir, "continuum_header"); }

}  // namespace kestory
