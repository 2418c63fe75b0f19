#pragma once
// Running an outside program: an argument list (never a shell, so paths with
// blanks or quotes pass as they are), a working directory of the child's own,
// and its exit status and output kept for the error that names it.
#include <optional>
#include <string>
#include <vector>

namespace kestory {

struct ProcessResult {
    int status = 0;              // exit status, or 128 + signal
    std::string output;          // standard output and error, interleaved
};

// Runs argv[0] (looked up on PATH) in `workdir` (the caller's own when none)
// and waits for it. FileNotFound when the program is not on PATH.
ProcessResult run_process(const std::vector<std::string>& argv, const std::optional<std::string>& workdir = {});

// Throws FileError "<program> exited with status S: <last lines>" unless the status is 0.
void check_exit(const ProcessResult& result, const std::string& program, const std::string& doing);

// The last `n` lines of a program's output, for an error message.
std::string last_lines(const std::string& output, int n = 12);

}  // namespace kestory
