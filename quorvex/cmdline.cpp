/*
 * Turns the quorvex command line into a CommandLine in the manner of Python's argparse, following
 * its option forms, messages, exit statuses and help layout. parse_command_line builds one
 * ArgParser from Option entries: help first, then -d/--fdir (whose second use is stored as
 * compare_fdir), the view and batch options, and --version last. parse_args turns argv into a map
 * from destination to text, with the defaults filled in. Helper functions then convert entries of
 * that map into the typed members of CommandLine and cross-check them. Help, version and every
 * error leave by throwing ParserExit with an exit status, the text to print and a flag that is set
 * only for errors.
 */
#include "quorvex/cmdline.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "ombrel/text.hpp"

namespace quorvex {
namespace {

struct Option {
    std::string short_name;  // "-d", or empty
    std::string long_name;   // "--fdir"
    std::string dest;        // key of the parsed value
    // Text stored when the option is absent; the batch options keep "" so that later code can tell
    // "not given" by an empty value.
    std::string default_value;
    std::string help;
    // Sets how parse_args treats a match: Value takes one argument, Flag stores "1", and Help and
    // Version print their text and exit.
    enum class Kind { Value, Flag, Help, Version } kind = Kind::Value;
    std::string version;  // the text printed by a Version option
    std::string second_dest{};  // where a second value goes (-d given twice); empty: the last value counts

    // The placeholder shown in usage and help is dest in capitals, e.g. "follow_updates" becomes
    // "FOLLOW_UPDATES".
    std::string metavar() const {
        std::string m = dest;
        std::transform(m.begin(), m.end(), m.begin(), [](unsigned char c) { return std::toupper(c); });
        return m;
    }
    // "-d FDIR, --fdir FDIR", "-h, --help"
    std::string invocation() const {
        // Only Value options show the placeholder, so the flag --batch renders as "--batch" while
        // --rec renders as "--rec REC".
        const std::string arg = kind == Kind::Value ? " " + metavar() : "";
        std::string s;
        if (!short_name.empty()) s = short_name + arg;
        if (!long_name.empty()) s += (s.empty() ? "" : ", ") + long_name + arg;
        return s;
    }
    // "-d/--fdir", "--rec": the name argparse gives in its messages.
    std::string names() const {
        // When one name is empty, the plain concatenation yields just the other name.
        return short_name.empty() || long_name.empty() ? short_name + long_name : short_name + "/" + long_name;
    }
    // "[-d FDIR]"
    std::string usage() const {
        // Prefers the short name; a long-only Value option such as --bin shows as "[--bin BIN]".
        const std::string name = short_name.empty() ? long_name : short_name;
        return "[" + name + (kind == Kind::Value ? " " + metavar() : "") + "]";
    }
};

// Words of `text` folded into lines of at most `width` characters, each
// starting with `indent`.
std::string fill(const std::string& text, std::size_t width, const std::string& indent) {
    // The width includes the indent, because the first word of a line is stored with the indent in
    // front; a word longer than width still gets a line of its own. Example: with width 10 and no
    // indent, "aaa bbb cccc" gives "aaa bbb" then "cccc", since 7 + 1 + 4 = 12 exceeds 10. Empty
    // text yields an empty string.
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
            // std::stoi throws on text that does not start with a number, which leaves 80; values
            // below 12 are raised to 12, so the width is at least 10 and columns - 2 cannot wrap
            // below zero.
            columns = std::max(std::stoi(c), 12);
        } catch (...) {
        }
    }
    return columns - 2;
}

// As argparse: "-5" or "-.5" is a value, not an option, while no option
// looks like a negative number.
bool looks_like_negative_number(const std::string& arg) {
    // Static, so the pattern is compiled once; "-5", "-12", "-.5" and "-3.25" match, while "-5."
    // and "-d" do not.
    static const std::regex number("^-\\d+$|^-\\d*\\.\\d+$");
    return std::regex_match(arg, number);
}

bool looks_like_option(const std::string& arg) {
    // A lone "-" has size 1 and so counts as a value.
    return arg.size() > 1 && arg[0] == '-' && !looks_like_negative_number(arg);
}

// A small command-line parser in the manner of Python's argparse: options
// only, each with one value, plus the help and version options.
class ArgParser {
public:
    // A parser without its own help option, whose options another parser
    // merges in front of its own.
    ArgParser() = default;
    // The help option is placed first, so it leads the usage line and the help listing; the
    // parents' options are copied after it, in their own order.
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
        // dest is the long name without its two leading characters, with dashes turned into
        // underscores: "--follow-updates" gives "follow_updates". Every option therefore needs a
        // long name beginning with "--".
        o.dest = o.long_name.substr(2);
        std::replace(o.dest.begin(), o.dest.end(), '-', '_');
        o.default_value = std::move(default_value);
        o.help = std::move(help);
        options_.push_back(std::move(o));
    }

    // An option without a value: its destination is "1" when given, else "".
    void add_flag(std::string long_name, std::string help) {
        add_argument("", std::move(long_name), "", std::move(help));
        // The default is "", so an absent flag reads as empty and a given one as "1"; later checks
        // test it with empty().
        options_.back().kind = Option::Kind::Flag;
    }

    // The option may be given twice: the second value goes to `second_dest`, a third is refused.
    void allow_second(const std::string& long_name, std::string second_dest) {
        // Changes only options already added, so it must follow the add_argument call for that
        // name; an unknown name changes nothing.
        for (auto& o : options_)
            if (o.long_name == long_name) o.second_dest = std::move(second_dest);
    }

    void add_version(std::string version) {
        // Added last in parse_command_line, so --version ends the usage line and the help listing.
        options_.push_back({"", "--version", "version", "", "show program's version number and exit",
                            Option::Kind::Version, std::move(version)});
    }

    // One line when it fits, else folded with the continuation lines aligned
    // after the program name, as argparse does.
    std::string format_usage() const {
        // help_width is read anew on each call, so a COLUMNS value set after construction still
        // counts.
        const std::string head = "usage: " + prog_;
        std::string all = head;
        for (const auto& o : options_) all += " " + o.usage();
        if (all.size() <= help_width()) return all + "\n";
        // The indent is as wide as "usage: quorvex " (15 characters), which is also the width of
        // the head plus its space on the first line, so every folded line keeps the same budget.
        const std::string indent(head.size() + 1, ' ');
        std::string s = head, line;
        for (const auto& o : options_) {
            const std::string part = o.usage();
            if (!line.empty() && indent.size() + line.size() + 1 + part.size() > help_width()) {
                // If s still equals head, no line has been written yet, so this one joins the head
                // after a space; later lines take the indent.
                s += (s == head ? " " : indent) + line + "\n";
                line.clear();
            }
            line += (line.empty() ? "" : " ") + part;
        }
        // Flushes the last collected line, choosing its prefix by the same rule.
        return s + (s == head ? " " : indent) + line + "\n";
    }

    std::string format_help() const {
        const std::size_t width = help_width();
        std::string s = format_usage() + "\n" + fill(description_, width, "") + "\noptions:\n";
        std::size_t longest = 0;
        // The 2 added to each invocation accounts for its two-space lead.
        for (const auto& o : options_) longest = std::max(longest, o.invocation().size() + 2);
        // The help column sits two past the longest invocation but never beyond column 24. For
        // example, "--follow-interval FOLLOW_INTERVAL" is 33 characters, so 35 + 2 is capped to 24
        // and action_width becomes 20.
        const std::size_t help_position = std::min<std::size_t>(longest + 2, 24);
        const std::size_t action_width = help_position - 4;
        for (const auto& o : options_) {
            const std::string inv = o.invocation();
            const std::string lines =
                fill(o.help, std::max(width, help_position + 11), std::string(help_position, ' '));
            if (inv.size() <= action_width) {
                // An invocation that fits is padded so its help starts at help_position: "-h,
                // --help" is 10 long, and 2 + 10 + 12 = 24. substr drops fill's indent from the
                // first help line only.
                s += "  " + inv + std::string(action_width - inv.size() + 2, ' ') + lines.substr(help_position);
            } else {
                // A longer invocation gets its own line, and the help follows on the next lines,
                // already indented by fill.
                s += "  " + inv + "\n" + lines;
            }
        }
        return s;
    }

    // Values by destination, the defaults for options not given.
    std::map<std::string, std::string> parse_args(int argc, const char* const* argv) const {
        std::map<std::string, std::string> values;
        std::map<std::string, int> times_given;
        for (const auto& o : options_) {
            // Only Value and Flag options get an entry; help and version exit instead of storing
            // anything.
            if (o.kind == Option::Kind::Value || o.kind == Option::Kind::Flag) values[o.dest] = o.default_value;
            // The second destination starts empty, so args.at("compare_fdir") works even without a
            // second -d.
            if (!o.second_dest.empty()) values[o.second_dest] = "";
        }
        std::vector<std::string> unrecognised;
        // argv[0], the program name, is skipped.
        for (int i = 1; i < argc; ++i) {
            const std::string arg = argv[i];
            const Option* match = nullptr;
            std::string value;
            bool attached = false;
            // The first option in list order that matches wins. Three forms are tried: the exact
            // short or long name, "--fdir=run1" for long Value options, and "-drun1" for short
            // ones; the size test leaves a bare "-d" to the exact match.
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
            // Unknown arguments are only collected here and reported together after the loop, so a
            // later -h still prints help and exits 0.
            if (!match) {
                unrecognised.push_back(arg);
                continue;
            }
            switch (match->kind) {
                // Help and version end the parse at once with status 0; arguments after them are
                // not read.
                case Option::Kind::Help: throw ParserExit{0, format_help(), false};
                case Option::Kind::Version: throw ParserExit{0, match->version + "\n", false};
                case Option::Kind::Flag: values[match->dest] = "1"; break;
                case Option::Kind::Value:
                    if (!attached) {
                        // The value must be the next argument unless that argument looks like an
                        // option; negative numbers pass, so "--rec -5" reads "-5" here, and
                        // index_from_zero refuses it later.
                        if (i + 1 >= argc || looks_like_option(argv[i + 1]))
                            error("argument " + match->names() + ": expected one argument");
                        value = argv[++i];
                    }
                    // Attached and separate forms both count toward the occurrence number passed
                    // to store.
                    store(*match, value, ++times_given[match->dest], values);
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

    void store(const Option& o, const std::string& value, int nth, std::map<std::string, std::string>& values) const {
        // Without a second destination, each occurrence overwrites the previous one. With one, "-d
        // runA -d runB" stores fdir = runA and compare_fdir = runB, and a third -d is an error.
        if (o.second_dest.empty() || nth == 1) {
            values[o.dest] = value;
        } else if (nth == 2) {
            values[o.second_dest] = value;
        } else {
            error("argument " + o.names() + ": given more than twice (two runs at most are compared)");
        }
    }

    [[noreturn]] void error(const std::string& message) const {
        // Exit status 2 with the usage line first follows argparse's error format, e.g. the usage
        // line, then "quorvex: error: unrecognized arguments: --foo".
        throw ParserExit{2, format_usage() + prog_ + ": error: " + message + "\n", true};
    }

private:
    std::string prog_ = "quorvex";
    std::string description_;
    std::vector<Option> options_;
};

const char* const description =
    "Runs visualiser XXXX where XXXX is an"
    " increasingly more futuristic and exciting number";

// Options that write files: batch only. The view options also choose the view the window opens on.
const char* const batch_output_options[] = {"savefigure", "writedatacsv", "writescript", "errors", "follow"};
// Giving any of these sets CommandLine::view_given.
const char* const view_options[] = {"field", "plottype", "normal", "component", "rec", "time", "recwidth", "bin", "binwidth", "run"};

// Every option here defaults to "", so absent ones read as empty; the defaults named in the help
// texts are not stored by the parser.
void add_batch_arguments(ArgParser& parser) {
    parser.add_flag("--batch", "write the files of one view without opening a window (for machines without a display)");
    parser.add_argument("", "--field", "", "field name as listed in the window, or its key (default: the field the window opens on)");
    parser.add_argument("", "--plottype", "", "Profile or Contour (default Profile)");
    parser.add_argument("", "--normal", "", "axis of the profile or normal of the contour, index or letter (default 0)");
    parser.add_argument("", "--component", "", "component, index or label (default 0)");
    parser.add_argument("", "--rec", "", "centre record (default: the middle one)");
    parser.add_argument("", "--time", "", "centre record by its time (the step for MD results), instead of --rec");
    parser.add_argument("", "--recwidth", "", "half-width of the record window (default 0)");
    parser.add_argument("", "--bin", "", "centre bin along the normal, for contours (default: the middle one)");
    parser.add_argument("", "--binwidth", "", "half-width of the bin window (default 0)");
    parser.add_argument("", "--run", "", "with two -d: the contour of run A, run B or their difference A-B (default A)");
    parser.add_argument("", "--savefigure", "", "batch: write the figure here (.png, .svg, .pdf, ...)");
    parser.add_argument("", "--writedatacsv", "", "batch: write the profile as CSV here");
    parser.add_argument("", "--writescript", "", "batch: write a script redoing the view here (.py or .m)");
    parser.add_flag("--errors", "batch: the CSV table gains the standard error of each value (block averaging over the records)");
    parser.add_flag("--follow", "batch: keep the record window on the newest complete records and write the files again each "
                                "time new ones land, until interrupted (Ctrl-C, SIGTERM); each file is replaced whole");
    parser.add_argument("", "--follow-updates", "", "with --follow: end after this many rewrites");
    parser.add_argument("", "--follow-interval", "", "with --follow: seconds between looks at the directory (default 1)");
    parser.add_flag("--quiet", "print neither the listing of the results nor diagnostics (errors and the files written still are)");
    parser.add_flag("--list-fields", "list the fields of the directory (key, name in the window, components, records, times) and exit");
}

// "--follow-updates" for the destination "follow_updates".
std::string option_for(const std::string& dest) {
    // Reverses the dest naming of add_argument, so error messages name the option as typed.
    std::string option = "--" + dest;
    std::replace(option.begin(), option.end(), '_', '-');
    return option;
}

std::optional<long> whole_number(const ArgParser& parser, const std::map<std::string, std::string>& args, const std::string& name) {
    // args.at throws std::out_of_range for a name that was never registered; every name passed to
    // it in this file is registered.
    const std::string& text = args.at(name);
    if (text.empty()) return std::nullopt;
    const std::optional<long> n = ombrel::parse_int(text);
    // error never returns, so n is returned only when it holds a value, or as nullopt when the
    // option was absent.
    if (!n) parser.error("argument " + option_for(name) + ": invalid int value: '" + text + "'");
    return n;
}

std::optional<double> real_number(const ArgParser& parser, const std::map<std::string, std::string>& args, const std::string& name) {
    const std::string& text = args.at(name);
    if (text.empty()) return std::nullopt;
    const std::optional<double> x = ombrel::parse_double(text);
    // Besides text that ombrel::parse_double refuses, a non-finite result is rejected too, so
    // --time and --follow-interval are finite whenever present.
    if (!x || !std::isfinite(*x)) parser.error("argument " + option_for(name) + ": invalid float value: '" + text + "'");
    return x;
}

// Records and bins are counted from 0; a negative one is a mistake, not a window to clamp.
std::optional<long> index_from_zero(const ArgParser& parser, const std::map<std::string, std::string>& args,
                                    const std::string& name, const std::string& what) {
    const std::optional<long> n = whole_number(parser, args, name);
    // Builds the option as "--" + name directly, which works because rec and bin contain no
    // underscore; e.g. --rec -3 gives "records start at 0, not -3".
    if (n && *n < 0) parser.error("argument --" + name + ": " + what + " start at 0, not " + std::to_string(*n));
    return n;
}

// --run names one of the two runs given by -d twice, or their difference.
void check_run(const ArgParser& parser, const std::map<std::string, std::string>& args) {
    const std::string& run = args.at("run");
    if (run.empty()) return;
    // A run choice needs a second directory, which the second -d records under compare_fdir.
    if (args.at("compare_fdir").empty()) parser.error("argument --run: only with a second run (-d given twice)");
    std::string folded;
    // The comparison ignores case, so "a-b" is accepted; the stored text stays as typed.
    for (const unsigned char c : run) folded += static_cast<char>(std::toupper(c));
    if (folded != "A" && folded != "B" && folded != "A-B")
        parser.error("argument --run: invalid choice: '" + run + "' (choose from 'A', 'B', 'A-B')");
}

// --follow and its two settings; the window on the newest records leaves no place for --rec or --time.
void parse_follow(const ArgParser& parser, CommandLine& cl) {
    cl.follow = !cl.args.at("follow").empty();
    cl.follow_updates = whole_number(parser, cl.args, "follow_updates");
    const std::optional<double> interval = real_number(parser, cl.args, "follow_interval");
    // Either setting given without --follow is an error, even when its value parsed.
    for (const char* name : {"follow_updates", "follow_interval"})
        if (!cl.args.at(name).empty() && !cl.follow) parser.error("argument " + option_for(name) + ": only with --follow");
    if (cl.follow_updates && *cl.follow_updates < 1)
        parser.error("argument --follow-updates: at least 1, not " + std::to_string(*cl.follow_updates));
    // The interval must lie between 0.01 and 86400 seconds inclusive; the error message repeats
    // the text as typed.
    if (interval && !(*interval >= 0.01 && *interval <= 86400.0))
        parser.error("argument --follow-interval: between 0.01 and 86400 seconds, not " + cl.args.at("follow_interval"));
    // Without --follow-interval, CommandLine's own follow_interval is kept.
    if (interval) cl.follow_interval = *interval;
    // Relies on cl.rec and cl.time having been set before parse_follow is called.
    if (cl.follow && cl.rec) parser.error("argument --follow: not allowed with argument --rec");
    if (cl.follow && cl.time) parser.error("argument --follow: not allowed with argument --time");
}

}  // namespace

CommandLine parse_command_line(int argc, const char* const* argv, const std::string& version) {
    // No parents are passed, so every option is added to this parser directly.
    ArgParser parser("quorvex", description, {});
    parser.add_argument("-d", "--fdir", "./", "Directory containing results; given twice, the second run is compared with the first (A and B)");
    // Must come after -d is added, since allow_second changes only existing options.
    parser.allow_second("--fdir", "compare_fdir");
    add_batch_arguments(parser);
    parser.add_version(version);
    CommandLine cl;
    // parse_args may throw ParserExit, in which case nothing below runs.
    cl.args = parser.parse_args(argc, argv);
    cl.batch = !cl.args.at("batch").empty();
    cl.list_fields = !cl.args.at("list_fields").empty();
    cl.rec = index_from_zero(parser, cl.args, "rec", "records");
    cl.time = real_number(parser, cl.args, "time");
    // --rec and --time both choose the centre record, so only one of them may be given.
    if (cl.rec && cl.time) parser.error("argument --time: not allowed with argument --rec");
    cl.recwidth = whole_number(parser, cl.args, "recwidth");
    cl.bin = index_from_zero(parser, cl.args, "bin", "bins");
    cl.binwidth = whole_number(parser, cl.args, "binwidth");
    check_run(parser, cl.args);
    // view_given becomes true if any view option has a non-empty value.
    for (const char* name : view_options) cl.view_given = cl.view_given || !cl.args.at(name).empty();
    // Placed after rec and time are parsed, because parse_follow checks them.
    parse_follow(parser, cl);
    // In batch mode the output options are allowed; otherwise each one given is an error,
    // including --follow and --errors.
    if (cl.batch) return cl;
    for (const char* name : batch_output_options)
        if (!cl.args.at(name).empty()) parser.error("argument --" + std::string(name) + ": only with --batch");
    return cl;
}

}  // namespace quorvex
