#pragma once
// The command line shared by the sample writers: option values that must be
// numbers, and the main() that creates the output directory, runs the tool
// and removes the directory again if this run made it and then failed.
#include <charconv>
#include <cmath>
#include <exception>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <string>
#include <system_error>

namespace sample_cli {

// A bad option: reported with a pointer to --help, exit status 2, nothing written.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

inline long parse_long(const std::string& opt, const std::string& text, long lo, long hi) {
    long v = 0;
    const auto* end = text.data() + text.size();
    auto [p, ec] = std::from_chars(text.data(), end, v);
    if (ec != std::errc() || p != end) throw UsageError(opt + ": '" + text + "' is not an integer");
    if (v < lo || v > hi)
        throw UsageError(opt + ": " + text + " is out of range (" + std::to_string(lo) + " to " + std::to_string(hi) + ")");
    return v;
}

inline double parse_double(const std::string& opt, const std::string& text) {
    double v = 0.0;
    const auto* end = text.data() + text.size();
    auto [p, ec] = std::from_chars(text.data(), end, v);
    if (ec != std::errc() || p != end || !std::isfinite(v)) throw UsageError(opt + ": '" + text + "' is not a number");
    return v;
}

inline double positive(const std::string& opt, const std::string& text) {
    const double v = parse_double(opt, text);
    if (!(v > 0.0)) throw UsageError(opt + ": " + text + " must be positive");
    return v;
}

// The value after option `opt`, at argv[i] (i moves past it).
inline std::string next_value(int argc, char** argv, int& i, const std::string& opt) {
    if (i >= argc) throw UsageError(opt + " needs a value");
    return argv[i++];
}

// main() of a sample writer: `parse` turns argv into options with an
// `outdir`, `run` writes the files and returns the exit status.
template <class Parse, class Run>
int main_of(const char* tool, int argc, char** argv, Parse parse, Run run) {
    namespace fs = std::filesystem;
    decltype(parse(argc, argv)) options;
    try {
        options = parse(argc, argv);
    } catch (const UsageError& e) {
        std::cerr << tool << ": " << e.what() << "\nTry '" << tool << " --help'.\n";
        return 2;
    }
    std::error_code ec;
    const bool created = fs::create_directories(options.outdir, ec);
    if (ec || !fs::is_directory(options.outdir)) {
        std::cerr << tool << ": cannot create the directory " << options.outdir << ": "
                  << (ec ? ec.message() : "a file of that name exists") << "\n";
        return 1;
    }
    try {
        return run(options);
    } catch (const std::exception& e) {
        std::cerr << tool << ": " << e.what() << "\n";
        // The temporaries are gone by now; a directory made for this run goes too.
        if (created) fs::remove(options.outdir, ec);
        return 1;
    }
}

}  // namespace sample_cli
