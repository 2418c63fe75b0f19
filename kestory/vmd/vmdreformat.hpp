#pragma once
// Bringing a running MD job's raw trajectory ("vmd_temp.dcd") into the DCD
// form VMD reads, with the project's own converter (vmd_reformat.f90, built by
// mpif90 into a per-user cache), a scoped change of working directory, and the
// colour-map table the VMD scripts read.
#include <array>
#include <string>
#include <vector>

#include "kestory/core/colormap.hpp"

namespace kestory {

// The folder of the library's own VMD data (vmd_tcl/ and vmd_reformat.f90),
// with a trailing "/": the source tree's while the library runs from its build
// tree, else the install prefix's. Never the working directory.
std::string vmd_data_dir();

// Where compiled converters are kept: $XDG_CACHE_HOME (or ~/.cache) + "/quorvex/vmd_reformat/".
std::string converter_cache_dir();

// The converter built from `source` (compiled only when no build of the same
// source text is cached); the executable's path. Errors name mpif90, its exit
// status and its last output lines.
std::string build_converter(const std::string& source);

class VmdReformat {
public:
    // Reads np and the domain from fdir + "simulation_header" (the domain lines
    // after the globalnp line); ScriptMissing when scriptdir has no vmd_reformat.f90.
    VmdReformat(std::string fdir, std::string fname = "vmd_temp.dcd", std::string scriptdir = vmd_data_dir());

    // Converts fdir + fname into fdir + outname(), replacing it only when the
    // conversion succeeded.
    void reformat();
    // Opens the converted trajectory in VMD.
    void run_vmd();
    // The converter's command line, as printed before it runs.
    std::vector<std::string> converter_args(const std::string& program) const;
    std::string outname() const;

    std::string fdir, fname, scriptdir;
    long np = 0;
    std::array<double, 3> domain{};
    bool Reformatted = false;
};

// Scope guard for the process's working directory: changes to `path` ("./"
// put in front unless it begins with "/" or ".") and changes back on every
// exit from the scope. Programs this library runs get their own directory
// instead; this is for callers.
class Chdir {
public:
    explicit Chdir(const std::string& path);
    ~Chdir() { restore(); }
    // Changes back now (Python's with block ends here); later calls do nothing.
    void restore();
    Chdir(const Chdir&) = delete;
    Chdir& operator=(const Chdir&) = delete;
    const std::string& saved() const { return saved_; }
    const std::string& target() const { return target_; }

private:
    std::string saved_, target_;
    bool restored_ = false;
};

class WriteColorMap {
public:
    explicit WriteColorMap(const std::string& cmap = "RdYlBu_r", int N = 1024);
    // One line per colour: red, green, blue as shortest decimal text, each followed by four blanks.
    std::string text() const;
    // Writes text() to fdir + outfile, replacing any earlier file.
    void write(const std::string& fdir = "./") const;

    int N;
    std::vector<RGB> colormap;
    std::string outfile = "cmap.dat";
};

}  // namespace kestory
