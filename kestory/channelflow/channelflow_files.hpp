#pragma once
// The plain-text side of a channelflow run: record file names ("u12.500.h5"),
// the output of channelflow's `fieldprops -g`, and finding and running
// channelflow's programs (argument lists, never a shell).
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestory {

// A record file: "u" + the simulation time + ".h5". channelflow writes the
// time as an integer when it is one and with three decimals otherwise.
struct ChannelflowRecordName {
    std::string name;  // the file name
    std::string text;  // the time as written, "12.500"
    double time = 0;
};

// Whether a directory entry counts as a record file: its name ends in ".h5"
// ("u0.h5dump.txt" does not).
bool is_channelflow_record_file(std::string_view name);

// The time of record file `name` (in directory `fdir`, for the message);
// DataNotAvailable "Unrecognised fileno: ..." naming the file when the name is
// not u + number + ".h5".
ChannelflowRecordName parse_channelflow_record_name(const std::string& fdir, const std::string& name);

// The record files of `fdir`, ordered by their time; FormatError naming both
// files when two carry the same time ("u5.h5", "u5.000.h5").
std::vector<ChannelflowRecordName> channelflow_records(const std::string& fdir);

// The numbers of `fieldprops -g` output: every line holding "==" whose name
// (before the first "==") is a plain identifier and whose value (up to a
// second "==", which some lines have) reads wholly as a finite number. The
// other "==" lines are kept, with each "==" (or longer run of "=") written
// "=", for the caller to report.
struct FieldpropsOutput {
    std::map<std::string, double> values;
    std::vector<std::string> unparsed;
};
FieldpropsOutput parse_fieldprops(std::string_view text);

// The environment variable naming the directory of channelflow's programs,
// searched before PATH.
inline constexpr const char* channelflow_bin_variable = "KESTORY_CHANNELFLOW_BIN";

// The path of channelflow program `name`: in $KESTORY_CHANNELFLOW_BIN, else
// the first executable of that name on PATH; nothing when there is none.
std::optional<std::string> find_channelflow_program(const std::string& name);

// Runs `program` with `args` (no shell) and returns what it wrote to its
// standard output (at most 1 MiB is kept); FileError naming the program when
// it cannot be started or does not exit with status 0.
std::string run_program(const std::string& program, const std::vector<std::string>& args);

}  // namespace kestory
