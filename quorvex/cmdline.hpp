#pragma once
// The viewer's command line, parsed in the manner of Python's argparse. It is
// kept apart from the toolkit so that it can be tested and fuzzed alone: the
// parse never ends the process, it throws ParserExit for the entry point.
#include <map>
#include <optional>
#include <string>

namespace quorvex {

// Ends the parsing: the text goes to standard output (help, version) or to
// standard error (misuse), and the program ends with `status`.
struct ParserExit {
    int status;
    std::string text;
    bool to_stderr;
};

struct CommandLine {
    // Values by destination ("fdir", "field", ...), the defaults for options not given;
    // "compare_fdir" holds the second -d (empty when -d was given at most once).
    std::map<std::string, std::string> args;
    bool batch = false;
    bool list_fields = false;
    // The whole-number options of the view, checked.
    std::optional<long> rec, recwidth, bin, binwidth;
    // The centre record chosen by its time instead of its number.
    std::optional<double> time;
    // Any view option (--field, --plottype, ... --binwidth) given: without
    // --batch the window opens on that view.
    bool view_given = false;
    // Batch on a running simulation: rewrite the outputs as new records land.
    bool follow = false;
    std::optional<long> follow_updates;  // rewrites before ending; unset: until interrupted
    double follow_interval = 1.0;        // seconds between looks at the directory
};

// Parses argv[1 .. argc-1]; ParserExit for --help, --version and misuse.
CommandLine parse_command_line(int argc, const char* const* argv, const std::string& version);

}  // namespace quorvex
