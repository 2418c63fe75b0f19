// coupled_sample: writes a coupled MD-continuum run directory of steady plane
// Couette flow: the coupler's "kov/coupler_header", the MD code's results for
// the lower part of the channel and the serial Couette solver's for the upper
// part, both written by those codes' sample writers. Run
// `coupled_sample --help` for the layout, the flow and the options.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "kestory/core/fileio.hpp"
#include "sample_cli.hpp"
#include "sample_writers.hpp"

namespace {

// Builds a coupled MD-continuum run of steady Couette flow. It calls two sample writers in turn,
// each with arguments derived from one Options, then writes the coupler header that ties them
// together. Options places the continuum so that its lowest OVERLAP cells share the top of the MD
// domain. Both sides take their speeds from the single line Options::velocity: the continuum
// through its wall speeds, plus a time step long enough for its start-up flow to settle. parse
// validates everything before the first writer runs.
constexpr const char* kUsage = R"(Usage: coupled_sample OUTDIR [options]

Writes a coupled run into OUTDIR (created when missing):
  kov/coupler_header        the coupler's overlap and constrained cells and
                            density_cfd
  zentrim/results/          the MD code's results (md_sample): mbins, vbins, pVA
  couette_serial/results/   the serial Couette solver's (serial_cfd_sample)

The channel: the MD domain is its lower part, from y = 0 to the MD height
LY; the continuum domain starts OVERLAP continuum cells below the MD's top,
at y0 = LY - OVERLAP * DY, and is NY cells of height DY tall. Its x cells
split the MD's LX into NX; it has one cell in z, of the MD's LZ. The overlap
band is continuum cells 1 ... OVERLAP in y (all of x and z), the constrained
band cells JMIN ... JMAX in y (counted from 1, inside the overlap).

The flow is one straight line over the whole channel, steady plane Couette
flow seen from the frame in which the middle of the MD domain is at rest:
  u(y) = G (y - LY/2),  v = w = 0.
The MD side is md_sample's flow (u = G times the bin centre counted from the
middle, with sampling noise); the continuum side is serial_cfd_sample's
start-up flow with its walls at u(y0) and u(y0 + NY DY), written long after
the start so that it has settled on the line (its halo cells are on the line
too). Both sides write the same number of records unless --cfd-records says
otherwise.

Options:
  --md-bins NX NY NZ       MD bins (default 8 16 4)
  --md-domain LX LY LZ     MD domain (default 10 20 5)
  --cells NX NY            continuum cells along x and y (default 4 8)
  --cell-height DY         continuum cell height (default 2.5); LY must be a
                           whole number of them
  --overlap N              continuum cells of the overlap in y (default 3)
  --constrained JMIN JMAX  constrained continuum cells in y (default 2 2)
  --shear G                shear rate (default 0.1)
  --density RHO            density_cfd, and the MD's number density (default 0.8)
  --records N              records of each side (default 5)
  --cfd-records N          records of the continuum side (default: --records)
  --seed S                 seed of the MD noise (default 20240315)
  -h, --help               this text
)";

using sample_cli::parse_long;
using sample_cli::positive;
using sample_cli::UsageError;

// cfd_records stays 0 until parse replaces it with records. The seed is kept as text because it is
// only passed on.
struct Options {
    std::string outdir;
    long md_nx = 8, md_ny = 16, md_nz = 4;
    double lx = 10, ly = 20, lz = 5;
    long cfd_nx = 4, cfd_ny = 8;
    double dy = 2.5;
    long overlap = 3, cnst_min = 2, cnst_max = 2;
    double shear = 0.1, density = 0.8;
    long records = 5;
    long cfd_records = 0;  // 0: as records
    std::string seed = "20240315";

    // With the defaults, y0 = 20 - 3 * 2.5 = 12.5.
    double cfd_origin() const { return ly - static_cast<double>(overlap) * dy; }
    // The line is zero at the MD's mid-height; with the defaults, u(12.5) = 0.1 * 2.5 = 0.25.
    double velocity(double y) const { return shear * (y - ly / 2); }
};

// Checks what single options cannot. LY must be a whole number of cells (defaults 20/2.5 = 8,
// relative tolerance 1e-9). The overlap must fit both the MD height, keeping y0 >= 0, and the
// continuum. The constrained band must lie inside the overlap.
void check(const Options& o) {
    const double md_cells = o.ly / o.dy;
    if (std::abs(md_cells - std::round(md_cells)) > 1e-9 * md_cells)
        throw UsageError("--cell-height: the MD height " + std::to_string(o.ly) + " is not a whole number of cells");
    if (o.overlap > std::lround(md_cells)) throw UsageError("--overlap: more cells than the MD domain is high");
    if (o.overlap > o.cfd_ny) throw UsageError("--overlap: more cells than the continuum has");
    if (o.cnst_min > o.cnst_max || o.cnst_max > o.overlap)
        throw UsageError("--constrained: JMIN ... JMAX must lie inside the overlap 1 ... " + std::to_string(o.overlap));
}

// Multi-value options read their values in order through value(). cfd_records falls back to
// records before check runs, so any UsageError comes before a writer starts.
Options parse(int argc, char** argv) {
    Options o;
    constexpr long kBig = 1L << 20;
    for (int i = 1; i < argc;) {
        const std::string opt = argv[i++];
        auto value = [&]() -> std::string {
            return sample_cli::next_value(argc, argv, i, opt);
        };
        if (opt == "-h" || opt == "--help") {
            std::cout << kUsage;
            std::exit(0);
        } else if (opt == "--md-bins") {
            o.md_nx = parse_long(opt, value(), 1, kBig);
            o.md_ny = parse_long(opt, value(), 1, kBig);
            o.md_nz = parse_long(opt, value(), 1, kBig);
        } else if (opt == "--md-domain") {
            o.lx = positive(opt, value());
            o.ly = positive(opt, value());
            o.lz = positive(opt, value());
        } else if (opt == "--cells") {
            o.cfd_nx = parse_long(opt, value(), 1, kBig);
            o.cfd_ny = parse_long(opt, value(), 1, kBig);
        } else if (opt == "--cell-height") {
            o.dy = positive(opt, value());
        } else if (opt == "--overlap") {
            o.overlap = parse_long(opt, value(), 1, kBig);
        } else if (opt == "--constrained") {
            o.cnst_min = parse_long(opt, value(), 1, kBig);
            o.cnst_max = parse_long(opt, value(), 1, kBig);
        } else if (opt == "--shear") {
            o.shear = positive(opt, value());
        } else if (opt == "--density") {
            o.density = positive(opt, value());
        } else if (opt == "--records") {
            o.records = parse_long(opt, value(), 1, 9999999);
        } else if (opt == "--cfd-records") {
            o.cfd_records = parse_long(opt, value(), 1, 9999999);
        } else if (opt == "--seed") {
            // The seed is checked as a number in 0 ... INT64_MAX and passed on as its decimal
            // text.
            o.seed = std::to_string(parse_long(opt, value(), 0, INT64_MAX));
        } else if (!opt.empty() && opt[0] == '-') {
            throw UsageError("unknown option " + opt);
        } else if (o.outdir.empty()) {
            o.outdir = opt;
        } else {
            throw UsageError("more than one output directory given ('" + o.outdir + "' and '" + opt + "')");
        }
    }
    if (o.outdir.empty()) throw UsageError("no output directory given");
    if (o.cfd_records == 0) o.cfd_records = o.records;
    check(o);
    return o;
}

// Shortest text that reads back as the same double.
std::string number(double v) {
    char buf[64];
    // std::to_chars without a format gives the shortest text that reads back as the same double,
    // so 0.1 stays 0.1.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, end);
}

// Runs one sample writer on its command line; a failure ends this run.
void run_writer(int (*writer)(int, char**), const std::string& name, std::vector<std::string> args) {
    // The writer receives a main-style list: its own name first and a null pointer after the last
    // argument. args is a copy owned here, so the char pointers stay valid through the call.
    args.insert(args.begin(), name);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // A nonzero status throws, so no later writer runs and no header is written.
    if (writer(static_cast<int>(args.size()), argv.data()) != 0) throw std::runtime_error(name + " failed");
}

// Passes this run's shear, density, record count and seed, with only mbins, vbins and pVA
// requested and one thread.
void write_md(const Options& o) {
    run_writer(sample_writers::md_sample, "md_sample",
               {o.outdir + "/zentrim/results", "--nbins", std::to_string(o.md_nx), std::to_string(o.md_ny),
                std::to_string(o.md_nz), "--domain", number(o.lx), number(o.ly), number(o.lz), "--shear",
                number(o.shear), "--density", number(o.density), "--records", std::to_string(o.records), "--seed",
                o.seed, "--only", "mbins,vbins,pVA", "--threads", "1"});
}

void write_continuum(const Options& o) {
    // With the defaults, height = 8 * 2.5 = 20, so the continuum spans y = 12.5 to 32.5.
    const double height = static_cast<double>(o.cfd_ny) * o.dy, y0 = o.cfd_origin();
    // The start-up flow settles as exp(-pi^2 nu t / H^2): by the first record
    // (t = 10 dt) that factor is below 1e-20.
    const double nu = 4.0, dt = 50.0 * height * height / (std::acos(-1.0) * std::acos(-1.0) * nu * 10.0);
    // The walls take the line's values at the continuum's bottom and top (0.25 and 2.25 with
    // defaults), so the settled flow lies on the same line.
    run_writer(sample_writers::serial_cfd_sample, "serial_cfd_sample",
               {o.outdir + "/couette_serial/results", "--grid", std::to_string(o.cfd_nx), std::to_string(o.cfd_ny),
                "1", "--lengths", number(o.lx), number(height), number(o.lz), "--ubottom", number(o.velocity(y0)),
                "--uwall", number(o.velocity(y0 + height)), "--nu", number(nu), "--rho", number(o.density), "--dt",
                number(dt), "--tplot", "10", "--records", std::to_string(o.cfd_records)});
}

// Each line reads description ' ;  ' name ' ; ' value, with cells counted from 1. The constrained
// band differs from the overlap only in y.
std::string header_text(const Options& o) {
    std::ostringstream h;
    auto line = [&](const std::string& what, const std::string& name, const std::string& value) {
        h << what << " ;  " << name << " ; " << value << "\n";
    };
    line("First continuum cell of the overlap in x", "icmin_olap", "1");
    line("Last continuum cell of the overlap in x", "icmax_olap", std::to_string(o.cfd_nx));
    line("First continuum cell of the overlap in y", "jcmin_olap", "1");
    line("Last continuum cell of the overlap in y", "jcmax_olap", std::to_string(o.overlap));
    line("First continuum cell of the overlap in z", "kcmin_olap", "1");
    line("Last continuum cell of the overlap in z", "kcmax_olap", "1");
    line("First constrained continuum cell in x", "icmin_cnst", "1");
    line("Last constrained continuum cell in x", "icmax_cnst", std::to_string(o.cfd_nx));
    line("First constrained continuum cell in y", "jcmin_cnst", std::to_string(o.cnst_min));
    line("Last constrained continuum cell in y", "jcmax_cnst", std::to_string(o.cnst_max));
    line("First constrained continuum cell in z", "kcmin_cnst", "1");
    line("Last constrained continuum cell in z", "kcmax_cnst", "1");
    line("Continuum density", "density_cfd", number(o.density));
    return h.str();
}

// MD and continuum results come first. The header follows only after both writers report success.
int run(const Options& o) {
    write_md(o);
    write_continuum(o);
    std::filesystem::create_directories(o.outdir + "/kov");
    kestory::write_file_atomically(o.outdir + "/kov/coupler_header", [&](std::ostream& out) { out << header_text(o); });
    std::cout << "Wrote a coupled run of u = " << o.shear << " (y - " << o.ly / 2 << ") to " << o.outdir << "\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv) { return sample_cli::main_of("coupled_sample", argc, argv, parse, run); }
