#include "kestory/core/headerdata.hpp"

#include <cerrno>
#include <cstring>

#include "kestory/core/catalogue_cache.hpp"
#include "kestory/core/exceptions.hpp"
#include "kestory/core/fileio.hpp"
#include "ombrel/text.hpp"

namespace kestory {

std::string with_slash(std::string fdir) {
    if (fdir.empty() || fdir.back() != '/') fdir += '/';
    return fdir;
}

namespace {
std::vector<std::string> split(const std::string& line, char sep) {
    std::vector<std::string> pieces(1);
    for (char ch : line) {
        if (ch == sep) pieces.emplace_back();
        else pieces.back() += ch;
    }
    return pieces;
}

std::string without_brackets(std::string s) {
    std::erase_if(s, [](char c) { return c == '(' || c == ')'; });
    return s;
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
        if (pieces.size() < 3) {
            throw HeaderLineError(source_ + ", line " + std::to_string(lineno) +
                                  ": expected \"description ; name ; value\", got \"" +
                                  ombrel::trim(line) + "\"");
        }
        parsed[without_brackets(ombrel::trim(pieces[1]))] = ombrel::trim(pieces[2]);
    }
    if (stream.bad()) throw FileError(source_ + ": read error");
    values_ = std::move(parsed);
}

void HeaderData::parse_file(std::string fdir, const std::string& filename) {
    source_ = with_slash(std::move(fdir)) + filename;
    if (const auto* cached = cached_header(source_)) {
        values_ = *cached;
        return;
    }
    auto in = open_input_stream(source_);
    if (!in) {
        int err = errno;
        std::string what = source_ + ": " + std::strerror(err);
        if (err == ENOENT) throw FileNotFound(what);
        throw FileError(what);
    }
    parse(*in);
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
