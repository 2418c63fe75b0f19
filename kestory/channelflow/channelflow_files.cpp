/*
 * Turns channelflow's plain-text outputs into values and runs its helper programs. Record names of
 * the form u<time>.h5 are parsed to a time, listed per directory, sorted by that time, and refused
 * when two of them carry the same time. The text printed by fieldprops -g is split into
 * name/number pairs and the lines that did not parse. Programs are looked up first in the
 * directory named by the dedicated environment variable, then along PATH. They are run through
 * posix_spawn with an argument vector, stdin from /dev/null and stdout captured through a pipe.
 */
#include "kestory/channelflow/channelflow_files.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "kestory/core/exceptions.hpp"
#include "kestory/core/fileio.hpp"
#include "kestory/core/headerdata.hpp"
#include "kestory/core/messages.hpp"

extern char** environ;

namespace kestory {

namespace {

// Every test of the record suffix goes through this one constant, so is_channelflow_record_file
// and the stem cut in parse_channelflow_record_name always agree.
constexpr std::string_view record_suffix = ".h5";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// "12", "12.500": digits, optionally a "." and more digits.
bool is_time_text(std::string_view t) {
    // Without a dot, the whole text lands in whole and fraction is left empty and unchecked. "12."
    // and ".5" fail because an empty side counts as having no digits.
    const auto dot = t.find('.');
    const std::string_view whole = t.substr(0, dot);
    const std::string_view fraction = dot == std::string_view::npos ? std::string_view() : t.substr(dot + 1);
    const auto digits = [](std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), is_digit); };
    return digits(whole) && (dot == std::string_view::npos || digits(fraction));
}

// Accepts only text that from_chars reads to its very end as a finite double. "12.500" gives 12.5,
// while "12x", "inf" and "" give nothing.
std::optional<double> whole_number(std::string_view text) {
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

// Strips spaces, tabs and carriage returns from both ends; an all-blank view becomes empty.
std::string_view trimmed(std::string_view s) {
    const auto first = s.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

// A C-style name made of letters, digits and underscores that does not start with a digit.
// std::isalpha gets an unsigned char, so bytes above 127 are not passed as negative values.
bool is_identifier(std::string_view s) {
    if (s.empty() || is_digit(s[0])) return false;
    return std::all_of(s.begin(), s.end(), [](char c) { return is_digit(c) || c == '_' || std::isalpha(static_cast<unsigned char>(c)); });
}

// The line as reported: every run of "=" (a "==" or longer) written as one "=".
std::string with_single_equals(const std::string& line) {
    // An "=" is dropped only when it continues a run already written. For "a == 1", the first "="
    // is kept; the second has an "=" before it and out already ends in "=", so it is skipped,
    // giving "a = 1".
    std::string out;
    for (std::size_t at = 0; at < line.size(); ++at) {
        const bool run = line[at] == '=' && ((at + 1 < line.size() && line[at + 1] == '=') || (at > 0 && line[at - 1] == '='));
        if (run && !out.empty() && out.back() == '=' && at > 0 && line[at - 1] == '=') continue;
        out += line[at];
    }
    return out;
}

// The path must be a regular file that this process may execute according to access(2), so a
// directory of the same name on PATH is passed over.
bool is_executable_file(const std::string& path) { return is_regular_file(path) && ::access(path.c_str(), X_OK) == 0; }

std::string command_text(const std::string& program, const std::vector<std::string>& args) {
    std::string text = program;
    for (const auto& a : args) text += " " + a;
    return text;
}

}  // namespace

// The name must be strictly longer than ".h5", so ".h5" on its own is not a record file.
bool is_channelflow_record_file(std::string_view name) {
    return name.size() > record_suffix.size() && name.substr(name.size() - record_suffix.size()) == record_suffix;
}

ChannelflowRecordName parse_channelflow_record_name(const std::string& fdir, const std::string& name) {
    // std::min keeps the cut from going below zero, so a name shorter than the suffix gives an
    // empty stem instead of an out-of-range substr.
    const std::string_view stem = std::string_view(name).substr(0, name.size() - std::min(name.size(), record_suffix.size()));
    // At least one character must follow "u": "u.h5" has the stem "u" and fails here.
    const bool named_as_record = is_channelflow_record_file(name) && stem.size() > 1 && stem[0] == 'u';
    const std::string_view time = named_as_record ? stem.substr(1) : std::string_view();
    // Example: "u12.500.h5" gives the stem "u12.500", the time text "12.500" and the value 12.5.
    // Names such as "v3.h5" or "u1e3.h5" leave the value empty and throw below.
    const auto value = named_as_record && is_time_text(time) ? whole_number(time) : std::nullopt;
    if (!value) {
        say("Unrecognised fileno: " + std::string(stem) + " " + std::string(record_suffix));
        throw DataNotAvailable("Unrecognised fileno: " + fdir + name + " is not u + time + .h5 (as u10.h5 or u12.500.h5)");
    }
    return {name, std::string(time), *value};
}

std::vector<ChannelflowRecordName> channelflow_records(const std::string& fdir) {
    std::vector<ChannelflowRecordName> records;
    for (const auto& name : list_directory(fdir)) {
        // Every ".h5" entry is parsed, so a single differently named ".h5" file in the directory
        // makes the whole listing throw.
        if (is_channelflow_record_file(name)) records.push_back(parse_channelflow_record_name(fdir, name));
    }
    // Sorting by the numeric time puts "u5.h5" before "u12.500.h5" whatever the directory order.
    // After the sort, equal times sit next to each other, which adjacent_find relies on.
    std::sort(records.begin(), records.end(), [](const auto& a, const auto& b) { return a.time < b.time; });
    const auto twice = std::adjacent_find(records.begin(), records.end(), [](const auto& a, const auto& b) { return a.time == b.time; });
    if (twice != records.end()) {
        throw FormatError(fdir + twice->name + " and " + fdir + std::next(twice)->name + " are records of the same time " +
                          twice->text);
    }
    return records;
}

FieldpropsOutput parse_fieldprops(std::string_view text) {
    FieldpropsOutput out;
    while (!text.empty()) {
        const auto eol = text.find('\n');
        const std::string_view line = text.substr(0, eol);
        text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
        // A line without "==" goes neither into the values nor into the unparsed lines, so it
        // vanishes silently.
        const auto first = line.find("==");
        if (first == std::string_view::npos) continue;
        const std::string_view name = trimmed(line.substr(0, first));
        const std::string_view rest = line.substr(first + 2);
        // The value stops at a second "==": for "Lx == 6.28319 == 2pi" the number read is 6.28319.
        const auto value = whole_number(trimmed(rest.substr(0, rest.find("=="))));
        if (is_identifier(name) && value) {
            // A name that appears on several lines keeps the value from its last line.
            out.values[std::string(name)] = *value;
        } else {
            out.unparsed.push_back(with_single_equals(std::string(line)));
        }
    }
    return out;
}

std::optional<std::string> find_channelflow_program(const std::string& name) {
    // An unset or empty variable is skipped. A set one whose directory lacks an executable of that
    // name falls through to the PATH search.
    if (const char* dir = std::getenv(channelflow_bin_variable); dir && *dir) {
        const std::string candidate = with_slash(dir) + name;
        if (is_executable_file(candidate)) return candidate;
    }
    const char* path = std::getenv("PATH");
    // An unset PATH becomes empty, which the loop treats as one empty entry, so only "./name" is
    // tried.
    std::string_view dirs = path ? path : "";
    while (true) {
        const auto colon = dirs.find(':');
        const std::string dir(dirs.substr(0, colon));
        // An empty entry means the current directory: PATH "/a::/b" tries "/a/name", then
        // "./name", then "/b/name".
        const std::string candidate = with_slash(dir.empty() ? "." : dir) + name;
        if (is_executable_file(candidate)) return candidate;
        if (colon == std::string_view::npos) return std::nullopt;
        dirs.remove_prefix(colon + 1);
    }
}

std::string run_program(const std::string& program, const std::vector<std::string>& args) {
    int fds[2];
    // Close-on-exec keeps the read end out of the child. The write end reaches the child only as
    // its stdout, through the dup2 action.
    if (::pipe2(fds, O_CLOEXEC) != 0) throw FileError("cannot run " + program + ": " + std::strerror(errno));
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's stdin is /dev/null, so a program that asks for input sees end of file instead of
    // waiting.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    pid_t pid = 0;
    // posix_spawn, unlike posix_spawnp, does not search PATH, so program must already be a path,
    // as find_channelflow_program returns. environ passes this process's whole environment on to
    // the child.
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    // The parent's copy of the write end is closed next; while it stayed open, read would never
    // return 0.
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        throw FileError("cannot run " + program + ": " + std::strerror(rc));
    }
    std::string output;
    char buffer[4096];
    // Reading goes on past the 1 MiB cap and only discards the extra data. This way the child
    // never blocks on a full pipe, and the waitpid below can finish.
    for (ssize_t got; (got = ::read(fds[0], buffer, sizeof buffer)) != 0;) {
        // EINTR is retried; any other read error stops reading, but the child is still reaped
        // below.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) break;
        if (output.size() < (std::size_t{1} << 20)) output.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fds[0]);
    int status = 0;
    // waitpid is retried on EINTR, so the child is reaped before its status is judged.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A normal exit with status 0 is the only success. Any other exit status, or death by a
    // signal, throws with the full command line.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        const std::string how = WIFEXITED(status) ? "exited with status " + std::to_string(WEXITSTATUS(status))
                                                  : "ended by signal " + std::to_string(WTERMSIG(status));
        throw FileError(command_text(program, args) + " " + how);
    }
    return output;
}

}  // namespace kestory
