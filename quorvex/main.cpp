// quorvex: the viewer's entry point. The command line is parsed before the
// toolkit starts, so that modes without a display can branch off after the
// parsing. Misuse that the library reports as ProgramExit ends the program
// here, with its message and a failure status.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "kestory/exceptions.hpp"
#include "kestory/visualiser/mainframe.hpp"

namespace {

// Ends the parsing: the text goes to standard output (help, version) or to
// standard error (misuse), and the program ends with `status`.
struct ParserExit {
    int status;
    std::string text;
    bool to_stderr;
};

struct Option {
    std::string short_name;  // "-d", or empty
    std::string long_name;   // "--fdir"
    std::string dest;        // key of the parsed value
    std::string default_value;
    std::string help;
    enum class Kind { Value, Help, Version } kind = Kind::Value;
    std::string version;  // the text printed by a Version option

    std::string metavar() const {
        std::string m = dest;
        std::transform(m.begin(), m.end(), m.begin(), [](unsigned char c) { return std::toupper(c); });
        return m;
    }
    // "-d FDIR, --fdir FDIR", "-h, --help"
    std::string invocation() const {
        const std::string arg = kind == Kind::Value ? " " + metavar() : "";
        std::string s;
        if (!short_name.empty()) s = short_name + arg;
        if (!long_name.empty()) s += (s.empty() ? "" : ", ") + long_name + arg;
        return s;
    }
    // "[-d FDIR]"
    std::string usage() const {
        const std::string name = short_name.empty() ? long_name : short_name;
        return "[" + name + (kind == Kind::Value ? " " + metavar() : "") + "]";
    }
};

// Words of `text` folded into lines of at most `width` characters, each
// starting with `indent`.
std::string fill(const std::string& text, std::size_t width, const std::string& indent) {
    std::istringstream words(text);
    std::string word, line, out;
    while (words >> word) {
        if (!line.empty() && line.size() + 1 + word.size() > width) {
            out += line + "\n";
            line.clear();
        }
        line = line.empty() ? indent + word : line + " " + word;
    }
    if (!line.empty()) out += line + "\n";
    return out;
}

std::size_t help_width() {
    // As Python's argparse: the terminal width from COLUMNS (else 80) less 2.
    std::size_t columns = 80;
    if (const char* c = std::getenv("COLUMNS")) {
        try {
            columns = std::max(std::stoi(c), 12);
        } catch (...) {
        }
    }
    return columns - 2;
}

// A small command-line parser in the manner of Python's argparse: options
// only, each with one value, plus the help and version options.
class ArgParser {
public:
    // A parser without its own help option, whose options another parser
    // merges in front of its own.
    ArgParser() = default;
    ArgParser(std::string prog, std::string description, const std::vector<const ArgParser*>& parents)
        : prog_(std::move(prog)), description_(std::move(description)) {
        options_.push_back({"-h", "--help", "help", "", "show this help message and exit", Option::Kind::Help, ""});
        for (const ArgParser* parent : parents)
            options_.insert(options_.end(), parent->options_.begin(), parent->options_.end());
    }

    void add_argument(std::string short_name, std::string long_name, std::string default_value, std::string help) {
        Option o;
        o.short_name = std::move(short_name);
        o.long_name = std::move(long_name);
        o.dest = o.long_name.substr(2);
        std::replace(o.dest.begin(), o.dest.end(), '-', '_');
        o.default_value = std::move(default_value);
        o.help = std::move(help);
        options_.push_back(std::move(o));
    }

    void add_version(std::string version) {
        options_.push_back({"", "--version", "version", "", "show program's version number and exit",
                            Option::Kind::Version, std::move(version)});
    }

    std::string format_usage() const {
        std::string s = "usage: " + prog_;
        for (const auto& o : options_) s += " " + o.usage();
        return s + "\n";
    }

    std::string format_help() const {
        const std::size_t width = help_width();
        std::string s = format_usage() + "\n" + fill(description_, width, "") + "\noptions:\n";
        std::size_t longest = 0;
        for (const auto& o : options_) longest = std::max(longest, o.invocation().size() + 2);
        const std::size_t help_position = std::min<std::size_t>(longest + 2, 24);
        const std::size_t action_width = help_position - 4;
        for (const auto& o : options_) {
            const std::string inv = o.invocation();
            const std::string lines =
                fill(o.help, std::max(width, help_position + 11), std::string(help_position, ' '));
            if (inv.size() <= action_width) {
                s += "  " + inv + std::string(action_width - inv.size() + 2, ' ') + lines.substr(help_position);
            } else {
                s += "  " + inv + "\n" + lines;
            }
        }
        return s;
    }

    // Values by destination, the defaults for options not given.
    std::map<std::string, std::string> parse_args(int argc, char** argv) const {
        std::map<std::string, std::string> values;
        for (const auto& o : options_)
            if (o.kind == Option::Kind::Value) values[o.dest] = o.default_value;
        std::vector<std::string> unrecognised;
        for (int i = 1; i < argc; ++i) {
            const std::string arg = argv[i];
            const Option* match = nullptr;
            std::string value;
            bool attached = false;
            for (const auto& o : options_) {
                if (arg == o.short_name || arg == o.long_name) {
                    match = &o;
                } else if (o.kind == Option::Kind::Value && !o.long_name.empty() &&
                           arg.rfind(o.long_name + "=", 0) == 0) {
                    match = &o;
                    value = arg.substr(o.long_name.size() + 1);
                    attached = true;
                } else if (o.kind == Option::Kind::Value && !o.short_name.empty() && arg.size() > 2 &&
                           arg.rfind(o.short_name, 0) == 0) {
                    match = &o;
                    value = arg.substr(o.short_name.size());
                    attached = true;
                }
                if (match) break;
            }
            if (!match) {
                unrecognised.push_back(arg);
                continue;
            }
            switch (match->kind) {
                case Option::Kind::Help: throw ParserExit{0, format_help(), false};
                case Option::Kind::Version: throw ParserExit{0, match->version + "\n", false};
                case Option::Kind::Value:
                    if (!attached) {
                        if (i + 1 >= argc || (argv[i + 1][0] == '-' && argv[i + 1][1] != '\0'))
                            error("argument " + match->short_name + "/" + match->long_name +
                                  ": expected one argument");
                        value = argv[++i];
                    }
                    values[match->dest] = value;
                    break;
            }
        }
        if (!unrecognised.empty()) {
            std::string list;
            for (const auto& u : unrecognised) list += (list.empty() ? "" : " ") + u;
            error("unrecognized arguments: " + list);
        }
        return values;
    }

private:
    [[noreturn]] void error(const std::string& message) const {
        throw ParserExit{2, format_usage() + prog_ + ": error: " + message + "\n", true};
    }

    std::string prog_ = "quorvex";
    std::string description_;
    std::vector<Option> options_;
};

const char* const description =
    "Runs visualiser XXXX where XXXX is an"
    " increasingly more futuristic and exciting number";

// Builds the command line parser (the options of `parent_parser` come in
// front), parses the command line and opens the viewer on the directory.
int run_visualiser(int argc, char** argv, const ArgParser& parent_parser = ArgParser()) {
    ArgParser parser("quorvex", description, {&parent_parser});
    parser.add_argument("-d", "--fdir", "./", "Directory containing results");
    parser.add_version(std::string("quorvex ") + QUORVEX_VERSION);
    const auto args = parser.parse_args(argc, argv);
    // Modes that need no display would branch off here, before the toolkit starts.
    return kestory::visualiser::run_mainframe(args.at("fdir"));
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run_visualiser(argc, argv);
    } catch (const ParserExit& e) {
        (e.to_stderr ? std::cerr : std::cout) << e.text << std::flush;
        return e.status;
    } catch (const kestory::ProgramExit& e) {
        std::cout << e.what() << std::endl;
        return EXIT_FAILURE;
    }
}
