#include "kestory/openfoam/openfoam_postproc.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <filesystem>
#include <functional>
#include <regex>

#include "kestory/core/exceptions.hpp"
#include "kestory/core/fileio.hpp"
#include "kestory/core/messages.hpp"
#include "kestory/openfoam/of_dictionary.hpp"
#include "kestory/openfoam/openfoam_fields.hpp"
#include "ombrel/text.hpp"

namespace kestory {

namespace {

namespace fs = std::filesystem;

// The write settings as the controlDict files found so far leave them.
struct WriteSettings {
    std::string writeControl;
    std::optional<double> writeInterval;
    std::optional<double> deltaT;
    std::string source;  // the last controlDict read
};

// Takes the top-level writeControl, writeInterval and deltaT of one controlDict;
// a function object's settings, nested in their own level, do not count.
void read_control_dict(const std::string& path, WriteSettings& settings) {
    const OFValue parsed = parse_dictionary_file(path);
    const OFDict* top = parsed.dict();
    if (!top) return;
    settings.source = path;
    if (const OFValue* v = top->find("writeControl"); v && v->text()) settings.writeControl = *v->text();
    for (auto [key, slot] : {std::pair{"writeInterval", &settings.writeInterval}, std::pair{"deltaT", &settings.deltaT}}) {
        const OFValue* v = top->find(key);
        if (!v) continue;
        const std::optional<double> number = v->text() ? ombrel::parse_double(*v->text()) : std::nullopt;
        if (number) *slot = *number;
        else say("Convert failed in OpenFOAM_reader " + path + ", line " + std::to_string(top->line_of(key)) + ": " + key);
    }
}

bool is_processor_dir(const fs::path& dir) {
    static const std::regex processor("processor[0-9]+");
    return std::regex_match(dir.filename().string(), processor);
}

// Every directory at and below `root`, parents before children, names in order;
// linked directories are not followed.
void walk(const fs::path& root, const std::function<void(const fs::path&)>& visit) {
    visit(root);
    std::vector<fs::path> children;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(root, ec)) {
        if (entry.is_directory(ec) && !entry.is_symlink(ec)) children.push_back(entry.path());
    }
    std::sort(children.begin(), children.end());
    for (const auto& child : children) walk(child, visit);
}

double first_time_of(const WriteSettings& s) {
    const std::string where = s.source.empty() ? std::string("controlDict") : s.source;
    const auto need = [&](const std::optional<double>& value, const char* key) {
        if (!value) throw FileError(where + ": no " + key + " to find the first written time");
        return *value;
    };
    if (s.writeControl.find("timeStep") != std::string::npos)
        return need(s.writeInterval, "writeInterval") * need(s.deltaT, "deltaT");
    if (s.writeControl.find("runTime") != std::string::npos || s.writeControl.find("adjustable") != std::string::npos)
        return need(s.writeInterval, "writeInterval");
    throw FileError(where + ": Writecontrol keyword not found in controlDict");
}

std::string integer_part(double t) {
    const double whole = std::trunc(t);
    return std::abs(whole) < 1e18 ? std::to_string(static_cast<long long>(whole)) : repr_double(whole);
}

// The time directory of the first written record, ending in "/".
std::string record_dir_of(const std::string& resultsdir, double time, bool parallel) {
    const std::string base = parallel ? "processor0/" : "";
    for (const std::string& name : {repr_double(time), integer_part(time)}) {
        if (is_directory(resultsdir + base + name)) return base + name + "/";
    }
    if (!parallel) say("Cannot find first record at " + resultsdir + integer_part(time) + " Reverting to 0");
    return base + "0/";
}

// The header lines of a field file (up to its internal field), undecodable bytes dropped.
std::vector<std::string> header_lines(const std::string& path) {
    if (is_directory(path)) throw FileError(path + " is a directory");
    auto in = open_input_stream(path);
    if (!in) throw FileError("Can not open file " + path);
    std::vector<std::string> lines;
    std::string line;
    std::size_t bytes = 0;
    while (std::getline(*in, line) && bytes < (std::size_t{1} << 20)) {
        bytes += line.size() + 1;
        if (line.rfind("internalField", 0) == 0) break;
        lines.push_back(line);
    }
    if (in->bad()) throw FileError("Can not read file " + path);
    return lines;
}

using Build = std::shared_ptr<Field> (*)(const std::string& dir, const std::string& name, bool parallel);

template <class F>
std::shared_ptr<Field> make(const std::string& dir, const std::string& name, bool parallel) {
    return std::make_shared<F>(dir, name, parallel);
}

// One row of the catalogue: a field file whose "class" line names `of_class`
// is entered under its own name as the field `build` makes. A row without a
// field ends the file's class lines, saying `message` after the file's path.
struct Row {
    const char* of_class;
    Build build;
    const char* message;
};

// First match wins, so the order is the order the class line is tried in.
constexpr Row rows[] = {
    {"volScalarField", make<OpenFOAM_ScalarField>, nullptr},
    {"volVectorField", make<OpenFOAM_VectorField>, nullptr},
    {"volSymmTensorField", make<OpenFOAM_SymmTensorField>, nullptr},
    {"surfaceScalarField", nullptr, " is a surfaceScalarField"},
};

// A file that cannot be read is reported and left out, and the catalogue goes
// on; any other error is reported and ends the catalogue, and a program exit
// ends it without a word.
template <class... Errors>
struct Tolerated {
    static bool holds(const std::exception_ptr& error) { return (is<Errors>(error) || ...); }

private:
    template <class E>
    static bool is(const std::exception_ptr& error) {
        try {
            std::rethrow_exception(error);
        } catch (const E&) {
            return true;
        } catch (...) {
            return false;
        }
    }
};
using ToleratedPerFile = Tolerated<FileError, std::out_of_range>;

const Row* row_for_class(const std::string& class_line) {
    for (const Row& row : rows) {
        if (class_line.find(row.of_class) != std::string::npos) return &row;
    }
    return nullptr;
}

// Enters the field of each class line of the file at `path` (a file's name is
// its field's name), until a row without a field ends them.
void add_fields_of(const std::string& path, const std::string& name, const OpenFOAM_PostProc& catalogue,
                   PlotList& plotlist) {
    for (const std::string& line : header_lines(path)) {
        if (line.find("class") == std::string::npos) continue;
        const Row* row = row_for_class(line);
        if (!row) continue;
        if (!row->build) {
            say(path + row->message);
            return;
        }
        plotlist.set(name, row->build(catalogue.resultsdir, name, catalogue.parallel_run));
    }
}

// Every controlDict at and below `dir` read in walk order (the last one read
// sets what it has); a processorN directory marks a decomposed case.
struct Discovery {
    WriteSettings settings;
    bool found_control_dict = false;
    bool parallel = false;
};

Discovery discover(const std::string& dir) {
    Discovery found;
    walk(fs::path(dir), [&](const fs::path& d) {
        if (is_regular_file((d / "controlDict").string())) {
            found.found_control_dict = true;
            read_control_dict((d / "controlDict").string(), found.settings);
        }
        if (is_processor_dir(d) && !found.parallel) {
            found.parallel = true;
            say("Assuming parallel run as processor folder found in " + dir);
        }
    });
    return found;
}

std::vector<std::string> sorted_entries(const std::string& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

OpenFOAM_PostProc::OpenFOAM_PostProc(const std::string& dir) {
    resultsdir = dir;
    if (!is_directory(dir)) {
        say("Directory " + dir + " not found");
        throw FileNotFound("Directory " + dir + " not found");
    }
    const Discovery found = discover(dir);
    parallel_run = found.parallel;
    if (!found.found_control_dict) throw NoResultsInDir("No controlDict in or below " + dir);
    writecontrol = found.settings.writeControl;
    first_write_time = first_time_of(found.settings);
    say(std::string("parallel_run =  ") + (parallel_run ? "True" : "False") + " writeInterval =  " +
        repr_double(first_write_time) + " writecontrol =  " + writecontrol);
    first_record_dir = record_dir_of(resultsdir, first_write_time, parallel_run);

    const std::string records = resultsdir + first_record_dir;
    if (!is_directory(records)) return;  // nothing written yet: an empty catalogue
    for (const std::string& name : sorted_entries(records)) {
        const std::string path = records + name;
        try {
            add_fields_of(path, name, *this, plotlist);
        } catch (const ProgramExit&) {
            throw;
        } catch (...) {
            say("Error reading " + path);
            if (!ToleratedPerFile::holds(std::current_exception())) throw;
        }
    }
}

}  // namespace kestory
