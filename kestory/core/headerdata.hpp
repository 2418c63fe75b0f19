#pragma once
// Parameter files of the form "description ; name ; value" per line
// ("simulation_header", "continuum_header", "coupler_header").
#include <istream>
#include <map>
#include <string>
#include <vector>

namespace kestory {

class HeaderData {
public:
    // Parses every line of the stream; `source` names it in error messages.
    explicit HeaderData(std::istream& stream, std::string source = "<stream>");
    virtual ~HeaderData() = default;

    bool has(const std::string& name) const;
    // The value text; HeaderKeyError when the name is absent.
    const std::string& get(const std::string& name) const;
    // The value converted; FormatError naming the file and name when it is not a number.
    long get_int(const std::string& name) const;
    double get_double(const std::string& name) const;
    void set(const std::string& name, std::string value);
    // All names in ascending character order.
    std::vector<std::string> names() const;
    const std::map<std::string, std::string>& values() const { return values_; }
    const std::string& source() const { return source_; }

protected:
    HeaderData() = default;
    void parse(std::istream& stream);
    // Opens fdir + filename and parses it; FileNotFound when it is missing.
    void parse_file(std::string fdir, const std::string& filename);

private:
    std::string source_;
    std::map<std::string, std::string> values_;
};

class MDHeaderData : public HeaderData {
public:
    explicit MDHeaderData(const std::string& fdir);
};

class Serial_CFD_HeaderData : public HeaderData {
public:
    explicit Serial_CFD_HeaderData(const std::string& fdir);
};

class FEA_HeaderData : public HeaderData {
public:
    explicit FEA_HeaderData(const std::string& fdir);
};

// The directory with a trailing "/" (file paths are formed by concatenation).
std::string with_slash(std::string fdir);

}  // namespace kestory
