#pragma once
// Dictionary files of an OpenFOAM case (controlDict, transportProperties,
// blockMeshDict ...) parsed into nested levels kept in file order. Long lists
// (points, field values) stop the parse at their count line: the mesh and
// field parsers read those.
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kestory/core/headerdata.hpp"

namespace kestory {

// One token of a value list: an integer, a double or plain text.
using OFToken = std::variant<long, double, std::string>;
using OFList = std::vector<OFToken>;
using OFLists = std::vector<OFList>;

struct OFValue;

// A parsed level: keys with their values in insertion order. Setting an
// existing key replaces its value in place.
class OFDict {
public:
    bool has(const std::string& key) const;
    // HeaderKeyError when the key is absent.
    const OFValue& at(const std::string& key) const;
    const OFValue* find(const std::string& key) const;
    // `line` is the line of the source file the entry came from (0: unknown).
    void set(const std::string& key, OFValue value, long line = 0);
    long line_of(const std::string& key) const;
    std::size_t size() const { return keys_.size(); }
    bool empty() const { return keys_.empty(); }
    const std::vector<std::string>& keys() const { return keys_; }
    const OFValue& value(std::size_t i) const;
    // Same keys in the same order with equal values (source lines not compared).
    bool operator==(const OFDict& other) const;

private:
    std::optional<std::size_t> index_of(const std::string& key) const;
    std::vector<std::string> keys_;
    std::vector<OFValue> values_;
    std::vector<long> lines_;
};

// No value (a bare word), text, a number list, a list of number lists, or a nested level.
struct OFValue {
    std::variant<std::monostate, std::string, OFList, OFLists, OFDict> v;

    OFValue() = default;
    OFValue(std::string s) : v(std::move(s)) {}
    OFValue(OFList l) : v(std::move(l)) {}
    OFValue(OFLists l) : v(std::move(l)) {}
    OFValue(OFDict d) : v(std::move(d)) {}

    bool is_none() const { return std::holds_alternative<std::monostate>(v); }
    const std::string* text() const { return std::get_if<std::string>(&v); }
    const OFList* list() const { return std::get_if<OFList>(&v); }
    const OFLists* lists() const { return std::get_if<OFLists>(&v); }
    const OFDict* dict() const { return std::get_if<OFDict>(&v); }
    bool operator==(const OFValue& other) const { return v == other.v; }
};

// One stripped, non-empty line with its 1-based line number in the file.
struct OFLine {
    std::string text;
    long number = 0;
};

// The lines of a dictionary file, comments removed, surrounding white space
// stripped, empty lines skipped. Consumed front to back by the parser.
class OFLineSource {
public:
    OFLineSource(std::vector<OFLine> lines, std::string source);
    bool next(OFLine& line);
    const std::string& source() const { return source_; }

private:
    std::vector<OFLine> lines_;
    std::size_t pos_ = 0;
    std::string source_;
};

// Invalid UTF-8 bytes are dropped; "//" comments run to the line end and
// "/* ... */" comments end at the first "*/" (both ignored inside "..." text).
// FormatError naming the source and line for a block comment left open.
std::vector<OFLine> lines_generator_strip(const std::string& text, const std::string& source);
// The same for a file; FileNotFound / FileError naming the path.
std::vector<OFLine> lines_generator_strip_file(const std::string& path);

// "(" and ")" removed, split on white space, each token an integer, else a
// double, else the text.
OFList stringtolist(const std::string& text);

// Real dictionaries nest a handful of levels; the bound keeps a hostile file
// from exhausting the stack of the recursive parser.
inline constexpr int kMaxDictionaryDepth = 1000;

// Parses one level from the shared line source (nested levels consume their
// own lines); the result is an OFDict, or OFLists for a level of value groups.
// FormatError naming the source and line for nesting deeper than kMaxDictionaryDepth.
OFValue header_parser(OFLineSource& lines);
// Parses a whole dictionary file; FileNotFound naming the path when it is missing.
OFValue parse_dictionary_file(const std::string& path);

// The write settings of a controlDict's top level.
struct OFWriteControl {
    std::string writeControl;
    double writeInterval = 0;
    double deltaT = 0;
    // Time of the first written output: writeInterval x deltaT for "timeStep",
    // writeInterval for "runTime"/"adjustableRunTime".
    double first_write_time() const;
};

class openfoam_HeaderData : public HeaderData {
public:
    explicit openfoam_HeaderData(const std::string& fdir, bool readfields = false);

    std::vector<std::string> get_header_files() const;
    std::vector<std::string> get_field_files() const;

    // The parsed top level of a dictionary by base name; FileNotFound naming
    // the case and file when it was not parsed.
    const OFDict& dictionary(const std::string& name) const;
    // A top-level entry; HeaderKeyError naming the file and key when absent.
    const OFValue& entry(const std::string& name, const std::string& key) const;
    // The path a dictionary was read from ("" when it was not read).
    std::string path_of(const std::string& name) const;
    // Top-level writeControl, writeInterval and deltaT of controlDict; FormatError
    // "Writecontrol keyword not found in controlDict" naming the file when the
    // keyword is missing or not a time-based kind.
    OFWriteControl write_control() const;

    std::string fdir;
    // Base name of each dictionary file -> its parsed content.
    OFDict headerDict;

private:
    void parse_into_dict(const std::string& path);
    double top_level_number(const std::string& name, const std::string& key) const;
    std::vector<std::pair<std::string, std::string>> paths_;
};

}  // namespace kestory
