/*
 * Converts a raw trajectory into DCD with a Fortran converter that mpif90 compiles once per
 * distinct source text into a per-user cache. The converter's output is checked against the size
 * the frame count predicts before it takes the output name. build_converter and reformat both
 * write under a name carrying the process id, guarded by RemoveOnExit, and rename only after
 * success. run_vmd works only after a successful reformat on the same object; Chdir and
 * WriteColorMap are helpers beside it.
 */
#include "kestory/vmd/vmdreformat.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "kestory/core/exceptions.hpp"
#include "kestory/core/fileio.hpp"
#include "kestory/core/headerdata.hpp"
#include "kestory/core/messages.hpp"
#include "kestory/core/rawdata.hpp"
#include "kestory/vmd/process.hpp"
#include "ombrel/text.hpp"

namespace kestory {

namespace fs = std::filesystem;

namespace {

std::string read_whole(const std::string& path) {
    auto in = open_input_stream(path);
    if (!in) {
        if (is_absent(path)) throw FileNotFound(path + ": no such file");
        throw FileError(unreadable_reason(path, errno));
    }
    std::ostringstream text;
    text << in->rdbuf();
    return text.str();
}

// 64-bit FNV-1a of the text as 16 lower-case hex digits, so the cache name follows the source's
// content, not its path.
std::string fnv1a_hex(const std::string& text) {
    std::uint64_t h = 1469598103934665603ULL;
    for (unsigned char c : text) h = (h ^ c) * 1099511628211ULL;
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
    return buf;
}

void make_directories(const std::string& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec || !is_directory(dir)) throw FileError(dir + ": cannot create the directory: " + ec.message());
}

// Removes a file at scope exit unless released: a failed step leaves no half-made file.
struct RemoveOnExit {
    explicit RemoveOnExit(std::string p) : path(std::move(p)) {}
    ~RemoveOnExit() {
        if (!path.empty()) ::unlink(path.c_str());
    }
    void release() { path.clear(); }
    std::string path;
};

// The process id keeps two processes building or converting at once from writing the same
// temporary name.
std::string unique_suffix() { return ".incomplete-" + std::to_string(::getpid()); }

// "description ; name ; value": the trimmed name and value, or nothing.
bool name_value(const std::string& line, std::string& name, std::string& value) {
    const auto first = line.find(';');
    if (first == std::string::npos) return false;
    const auto second = line.find(';', first + 1);
    if (second == std::string::npos) return false;
    // A third ";" ends the value, otherwise it runs to the line's end: "Number of molecules ;
    // globalnp ; 1000" gives "globalnp" and "1000".
    const auto third = line.find(';', second + 1);
    name = ombrel::trim(std::string_view(line).substr(first + 1, second - first - 1));
    value = ombrel::trim(std::string_view(line).substr(second + 1, third == std::string::npos ? std::string::npos
                                                                                                : third - second - 1));
    return true;
}

// Reads lines until the one named `wanted`; its value. The scan goes on from where
// the previous one stopped, so the domain lines must follow the globalnp line.
std::string scan_for(std::istream& in, const std::string& wanted, const std::string& path, const std::string& after) {
    std::string name, value;
    // Consumes the stream, so a later call starts after the line this one matched.
    for (std::string line; std::getline(in, line);) {
        if (name_value(line, name, value) && name == wanted) return value;
    }
    throw HeaderKeyError(path + " defines no \"" + wanted + "\"" + after);
}

// Bytes the converted file has before its first frame, and per frame for its unit-cell record;
// reformat adds the axis records to these to predict the output size.
constexpr std::uint64_t kDcdHeaderBytes = (84 + 8) + (84 + 8) + (4 + 8);
constexpr std::uint64_t kUnitCellBytes = 48 + 8;

}  // namespace

std::string vmd_data_dir() {
    const std::string source = QV_VMD_SOURCE_DATA;
    // The source folder counts only when it holds vmd_tcl; otherwise the install folder is
    // returned unchecked.
    if (is_directory(source + "vmd_tcl")) return source;
    return QV_VMD_INSTALL_DATA;
}

std::string converter_cache_dir() {
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    std::string base;
    // XDG_CACHE_HOME counts only as an absolute path; then a non-empty HOME is used, and with
    // neither it throws.
    if (xdg && *xdg == '/') base = xdg;
    else if (const char* home = std::getenv("HOME"); home && *home) base = std::string(home) + "/.cache";
    else throw FileError("no cache directory for the VMD converter: neither XDG_CACHE_HOME nor HOME is set");
    return with_slash(base) + "quorvex/vmd_reformat/";
}

std::string build_converter(const std::string& source) {
    const std::string text = read_whole(source);
    const std::string cache = converter_cache_dir();
    const std::string stem = "vmd_reformat-" + fnv1a_hex(text);
    const std::string exe = cache + stem;
    // A cached build is reused only when it is a regular file the user may execute.
    if (is_regular_file(exe) && ::access(exe.c_str(), X_OK) == 0) return exe;

    make_directories(cache);
    // The compiler reads a copy of exactly the text that was hashed, under the hash name.
    write_file_atomically(cache + stem + ".f90", [&](std::ostream& out) { out << text; });
    const std::string partial = stem + unique_suffix();
    RemoveOnExit cleanup(cache + partial);
    say("Compiling " + source + " into " + exe);
    // mpif90 runs inside the cache folder, so the relative source and partial names resolve there.
    const ProcessResult built = run_process({"mpif90", "-O3", "-o", partial, stem + ".f90"}, cache);
    check_exit(built, "mpif90", "compiling " + source);
    // Besides a zero exit status, the output file must exist.
    if (!is_regular_file(cache + partial)) {
        throw FileError("mpif90 reported success compiling " + source + " but wrote no " + cache + partial);
    }
    // rename puts the executable in place in one step; cleanup is released only after it succeeds.
    if (::rename((cache + partial).c_str(), exe.c_str()) != 0) {
        throw FileError(exe + ": cannot put the compiled converter in place: " + std::strerror(errno));
    }
    cleanup.release();
    return exe;
}

VmdReformat::VmdReformat(std::string fdir_, std::string fname_, std::string scriptdir_)
    : fdir(std::move(fdir_)), fname(std::move(fname_)), scriptdir(with_slash(std::move(scriptdir_))) {
    const std::string header = fdir + "simulation_header";
    auto in = open_input_stream(header);
    if (!in) {
        if (is_absent(header)) throw FileNotFound(header + ": no such file");
        throw FileError(unreadable_reason(header, errno));
    }
    const std::string np_text = scan_for(*in, "globalnp", header, "");
    const auto parsed_np = ombrel::parse_int(np_text);
    // Each axis of a frame is one DCD record, whose length is a 4-byte count.
    if (!parsed_np || *parsed_np < 1 || *parsed_np > (INT32_MAX - 8) / 4) {
        throw FormatError(header + ": globalnp \"" + np_text + "\" is not a molecule count a DCD record can hold");
    }
    // With the bound passed, 4 * np + 8 fits a 32-bit count; the largest np allowed is 536870909.
    np = *parsed_np;
    // globaldomain(1) to (3) are read in that order from the same stream, each after the one
    // before.
    for (int k = 0; k < 3; ++k) {
        const std::string name = "globaldomain(" + std::to_string(k + 1) + ")";
        const std::string text = scan_for(*in, name, header, " after its globalnp line");
        const auto length = ombrel::parse_double(text);
        if (!length) throw FormatError(header + ": " + name + " \"" + text + "\" is not a number");
        domain[static_cast<std::size_t>(k)] = *length;
    }
    // A missing converter source fails at construction, before any conversion work.
    if (!is_regular_file(scriptdir + "vmd_reformat.f90")) {
        say("Error -- vmd_reformat.f90 is missing from " + scriptdir);
        throw ScriptMissing("vmd_reformat.f90 is missing from " + scriptdir);
    }
}

std::string VmdReformat::outname() const {
    std::string out = fname;
    // Only the first "temp" is replaced: "vmd_temp.dcd" becomes "vmd_out.dcd".
    if (const auto at = out.find("temp"); at != std::string::npos) out.replace(at, 4, "out");
    return out;
}

std::vector<std::string> VmdReformat::converter_args(const std::string& program) const {
    std::vector<std::string> args{program, fdir, fname, std::to_string(np)};
    for (double d : domain) args.push_back(repr_double(d));
    return args;
}

void VmdReformat::reformat() {
    const std::string raw = fdir + fname, out = fdir + outname();
    ::unlink(out.c_str());
    // The old output is removed first, so a failed conversion leaves no stale output and
    // Reformatted false.
    Reformatted = false;
    const auto size = file_size(raw);
    if (!is_regular_file(raw) || !size) throw FileNotFound(raw + ": no such file");
    // Twelve bytes per molecule per frame: np 100 gives 1200-byte frames, so 2400 bytes are two
    // frames and 2500 bytes are rejected.
    const std::uint64_t frame_bytes = 12 * static_cast<std::uint64_t>(np);
    if (*size == 0 || *size % frame_bytes != 0) {
        throw FormatError(raw + ": " + std::to_string(*size) + " bytes are not a whole number of frames of " +
                          std::to_string(frame_bytes) + " bytes (" + std::to_string(np) + " molecules)");
    }
    const std::string exe = build_converter(scriptdir + "vmd_reformat.f90");

    // The converter writes a temporary name in fdir (its own working directory);
    // only a complete trajectory is renamed to the output name.
    const std::string partial = outname() + unique_suffix();
    RemoveOnExit cleanup(fdir + partial);
    std::vector<std::string> args = converter_args(exe);
    // The child works in fdir, so a relative fdir would be looked for inside itself.
    args[1] = with_slash(fs::absolute(fdir).lexically_normal().string());
    std::string command;
    // The printed command leaves out the temporary output name appended after it.
    for (const auto& a : args) command += (command.empty() ? "" : " ") + a;
    say(command);
    args.push_back(partial);
    const ProcessResult ran = run_process(args, fdir);
    check_exit(ran, "vmd_reformat", "converting " + raw);

    // With np 100 and 2 frames the output must be 196 + 2 × (56 + 3 × 408) = 2756 bytes.
    const std::uint64_t frames = *size / frame_bytes;
    const std::uint64_t expected = kDcdHeaderBytes + frames * (kUnitCellBytes + 3 * (4 * static_cast<std::uint64_t>(np) + 8));
    const auto written = file_size(fdir + partial);
    // Any other size counts as failure even after a zero exit; the message ends with the
    // converter's last output lines when it printed any.
    if (!written || *written != expected) {
        say("Reformat unsuccessful");
        throw FileError("vmd_reformat exited with status 0 converting " + raw + " but wrote " +
                        (written ? std::to_string(*written) + " bytes, not " + std::to_string(expected) : "nothing") +
                        (ran.output.empty() ? std::string() : ":\n" + last_lines(ran.output)));
    }
    if (::rename((fdir + partial).c_str(), out.c_str()) != 0) {
        throw FileError(out + ": cannot put the converted trajectory in place: " + std::strerror(errno));
    }
    cleanup.release();
    Reformatted = true;
}

void VmdReformat::run_vmd() {
    // Without a successful reformat, or with the output unreadable, it only prints and returns; a
    // nonzero VMD exit throws through check_exit.
    if (!Reformatted) {
        say("VmdReformat.reformat() must be called before VmdReformat.run_vmd()");
        return;
    }
    const std::string path = fdir + "/" + outname();
    if (!InputFile::open(path)) {
        say("vmd_out.dcd file missing in run_vmd  -- have you called reformat?");
        return;
    }
    check_exit(run_process({"vmd", path}), "vmd", "showing " + path);
}

Chdir::Chdir(const std::string& path) {
    // An empty path becomes "./", and "data" becomes "./data".
    target_ = (!path.empty() && (path[0] == '/' || path[0] == '.')) ? path : "./" + path;
    std::error_code ec;
    saved_ = fs::current_path(ec).string();
    if (ec) throw FileError("cannot tell the working directory: " + ec.message());
    if (::chdir(target_.c_str()) != 0) throw FileError(target_ + ": cannot change into it: " + std::strerror(errno));
}

void Chdir::restore() {
    // restored_ is set before trying, so a failed change back is reported once, and the destructor
    // does nothing after an explicit restore.
    if (restored_) return;
    restored_ = true;
    if (::chdir(saved_.c_str()) != 0) say("could not change back to " + saved_ + ": " + std::strerror(errno));
}

WriteColorMap::WriteColorMap(const std::string& cmap, int N_) : N(N_), colormap(named_colormap(cmap).sample(N_)) {}

std::string WriteColorMap::text() const {
    std::string out;
    for (const RGB& c : colormap) {
        // Each value is followed by four blanks, the last on a line too.
        for (double v : c) out += repr_double(v) + "    ";
        out += "\n";
    }
    return out;
}

void WriteColorMap::write(const std::string& fdir) const {
    write_file_atomically(fdir + outfile, [&](std::ostream& out) { out << text(); });
}

}  // namespace kestory
