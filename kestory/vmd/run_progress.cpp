/*
 * Reads the step a run has reached from the first line of its "simulation_progress" file and
 * combines it with the header's Nsteps, initialstep, vmd_skip and vmd_start/vmd_end values into a
 * RunProgress; read_progress_file opens the file and hands the stream to read_progress_step.
 */
#include "kestory/vmd/run_progress.hpp"

#include <cerrno>
#include <optional>

#include "kestory/core/exceptions.hpp"
#include "kestory/core/fileio.hpp"
#include "kestory/core/messages.hpp"
#include "ombrel/text.hpp"

namespace kestory {

namespace {

bool begins_with(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

long required(const std::optional<long>& value, const HeaderData& header, const std::string& name) {
    if (!value) throw HeaderKeyError(header.source() + " defines no \"" + name + "\"");
    return *value;
}

}  // namespace

long read_progress_step(std::istream& in, const std::string& source) {
    std::string line;
    if (!std::getline(in, line)) throw FormatError(source + ", line 1: empty, expected the step the run has reached");
    const auto step = ombrel::parse_int(line);
    if (!step) {
        // Only the first 80 characters are quoted, so a long bad line does not swamp the message.
        throw FormatError(source + ", line 1: \"" + ombrel::trim(line.substr(0, 80)) +
                          "\" is not a step number");
    }
    return *step;
}

long read_progress_file(const std::string& path) {
    auto in = open_input_stream(path);
    if (!in) {
        if (is_absent(path)) throw FileNotFound(path + ": no such file");
        throw FileError(unreadable_reason(path, errno));
    }
    return read_progress_step(*in, path);
}

RunProgress read_run_progress(const HeaderData& header, long progress_step) {
    std::optional<long> Nsteps, initialstep, skip;
    std::vector<std::pair<std::string, long>> interval_names;
    // Names match by prefix, so "vmd_start2" counts too; when several names share a prefix, the
    // last one walked sets Nsteps, initialstep or vmd_skip.
    for (const std::string& name : header.names()) {
        const bool initial = begins_with(name, "initialstep");
        say(name + " " + (initial ? "True" : "False"));
        if (begins_with(name, "Nsteps")) Nsteps = header.get_int(name);
        if (initial) initialstep = header.get_int(name);
        if (begins_with(name, "vmd_skip")) skip = header.get_int(name);
        if (begins_with(name, "vmd_start") || begins_with(name, "vmd_end")) {
            interval_names.emplace_back(name, header.get_int(name));
        }
    }
    RunProgress p;
    p.Nsteps = required(Nsteps, header, "Nsteps");
    p.initialstep = required(initialstep, header, "initialstep");
    // The checked subtraction turns wrap-around into a FormatError; step 1500 with initialstep 500
    // gives p.step 1000.
    if (__builtin_sub_overflow(progress_step, p.initialstep, &p.step)) {
        throw FormatError(header.source() + ": step " + std::to_string(progress_step) + " less initialstep " +
                          std::to_string(p.initialstep) + " is out of range");
    }
    p.finished = p.step >= p.Nsteps;
    if (!p.finished) p.Nsteps = progress_step;
    p.vmd_skip = skip.value_or(1);
    if (p.vmd_skip < 1) throw FormatError(header.source() + ": vmd_skip is " + std::to_string(p.vmd_skip));

    bool any_start = false;
    for (const auto& [name, value] : interval_names) {
        const bool start = begins_with(name, "vmd_start");
        any_start = any_start || start;
        // Only values below the current step are kept: with step 1000, starts 200 and 900 and ends
        // 600 and 1200 leave starts {200, 900}, ends {600}.
        if (value < p.step) (start ? p.starts : p.ends).push_back(value);
    }
    if (!any_start) required(std::nullopt, header, "vmd_start");
    // One start more than ends marks an interval still open, closed at the current step: the
    // example's ends become {600, 1000}.
    if (p.starts.size() > p.ends.size()) p.ends.push_back(p.step);
    return p;
}

}  // namespace kestory
