// cfd_sample: writes a results directory of the CFD solver (a "report", an
// "input" and one subdomain file per output) holding the start-up of plane
// Couette flow, so the CFD source's tests, benchmarks and `make run` have
// data with a known answer. Run `cfd_sample --help` for the files and options.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "sample_cli.hpp"
#include "sample_writers.hpp"
#include "couette_startup.hpp"
#include "md_sample_output.hpp"

namespace fs = std::filesystem;

namespace {

// Writes a CFD results directory of start-up Couette flow. parse turns the arguments into Options
// and refuses bad ones before anything is touched. run then has RecordWriter stage one subdomain
// file per output time in md_sample::StagedFiles, stages the input and report texts, commits them
// all, and only then deletes subdomain files of other runs. RecordWriter evaluates the
// couette_startup series once per output for each y layer and repeats it over x and z, so only
// pressure varies with x and nothing varies with z.
constexpr const char* kUsage = R"(Usage: cfd_sample OUTDIR [options]

Writes a CFD solver results directory into OUTDIR (created when missing):
  report                 grid and domain on lines 4-6 ("nx 35 | ny 19 | nz 7",
                         "xL 32 | yL 16 | zL 4", "ngx 32 | ngy 16 | ngz 4":
                         the cells inside the domain)
  input                  the solver's parameters, the Reynolds number as the
                         word before "Re"
  <prefix>SubDom_dble.C  one file per output, C = k * counter-step for output
                         k = 0 ... records; output 0 is the initial state
Each subdomain file is little-endian doubles, value index
z + nrz*(x + nrx*(y + nry*c)), with nrx = NX-3, nry = NY-1, nrz = NZ-3: the
cells inside the domain in x and z, and in y those cells plus one halo layer
below (y = -dy/2) and one above (y = yL + dy/2).

The flow at output k, time t = k * interval, nu = 1/Re, cell centres
x = (i + 1/2) dx, y = (j - 1/2) dy, z = (l + 1/2) dz:
  c = 0      u = the start-up series at y (wall y = 0 at rest, wall y = yL
             moving at U); the halo layers hold the ghost values 2 u_wall - u
             of the cell next to the wall inside, so that halo and neighbour
             average to the wall's speed
  c = 1, 2   v = w = 0
  c = 3      p = 1 - 0.1 x
  c = 4..12  rho nu dv_a/dx_b in component 4 + 3a + b: only xy (c = 5),
             rho nu du/dy from the series, is not zero
With --npercell 3 only c = 0..2 are written.

Options:
  --grid NX NY NZ      grid points per axis as the report gives them, 3 more
                       than the cells inside (default 35 19 7; each >= 4)
  --lengths XL YL ZL   domain lengths (default 32 16 4)
  --Re R               Reynolds number, nu = 1/R (default 1)
  --wall-speed U       speed of the wall at y = yL (default 1)
  --rho RHO            density in the stress components (default 1)
  --records N          outputs after the initial state (default 3)
  --interval T         time between outputs (default 5)
  --counter-step K     file counter increment per output (default 1)
  --npercell 3|13      values per cell (default 13)
  --prefix TEXT        text before "SubDom" in the file names (default none)
  --extra-halos        every subdomain file holds one more x and z layer (the
                       last, a periodic copy of the first), as some runs write

Bad options are refused (exit status 2) before anything is written. Files
are written to hidden temporaries and renamed into place when all are
complete; subdomain files of an earlier run that this one did not write are
removed, so the directory holds one run.
)";

using sample_cli::parse_long;
using sample_cli::positive;
using sample_cli::UsageError;

// Each field holds the kUsage default until parse overwrites it. grid counts points, three more
// than the cells inside, so the defaults 35 19 7 give 32x18x4 stored cells, the 18 including the
// two y halos.
struct Options {
    std::string outdir;
    long grid[3] = {35, 19, 7};
    double lengths[3] = {32, 16, 4};
    double Re = 1.0;
    double U = 1.0;
    double rho = 1.0;
    long records = 3;
    double interval = 5.0;
    long counter_step = 1;
    long npercell = 13;
    std::string prefix;
    bool extra_halos = false;
};



// Options are read left to right, so a repeated option keeps its last value. A word without a
// leading '-' is OUTDIR, and exactly one is accepted.
Options parse(int argc, char** argv) {
    Options o;
    int i = 1;
    // Shares the loop index i with sample_cli::next_value, which is how the three calls for --grid
    // or --lengths walk through consecutive arguments.
    auto value = [&](const std::string& opt) -> std::string {
        return sample_cli::next_value(argc, argv, i, opt);
    };
    constexpr long kBig = 1L << 20;
    while (i < argc) {
        const std::string opt = argv[i++];
        if (opt == "-h" || opt == "--help") {
            std::cout << kUsage;
            std::exit(0);
        } else if (opt == "--grid") {
            // A minimum of 4 points leaves at least one inside cell in x and z, so i % nrx_ never
            // divides by zero. In y it leaves three layers: one interior layer between the two
            // halos.
            for (long& n : o.grid) n = parse_long(opt, value(opt), 4, kBig);
        } else if (opt == "--lengths") {
            for (double& L : o.lengths) L = positive(opt, value(opt));
        } else if (opt == "--Re") {
            o.Re = positive(opt, value(opt));
        } else if (opt == "--wall-speed") {
            o.U = positive(opt, value(opt));
        } else if (opt == "--rho") {
            o.rho = positive(opt, value(opt));
        } else if (opt == "--records") {
            o.records = parse_long(opt, value(opt), 1, 999999);
        } else if (opt == "--interval") {
            o.interval = positive(opt, value(opt));
        } else if (opt == "--counter-step") {
            o.counter_step = parse_long(opt, value(opt), 1, kBig);
        } else if (opt == "--npercell") {
            o.npercell = parse_long(opt, value(opt), 3, 13);
            // parse_long already limits the value to 3...13; this keeps only the two layouts,
            // velocity alone or all 13 components.
            if (o.npercell != 3 && o.npercell != 13) throw UsageError(opt + " must be 3 or 13");
        } else if (opt == "--prefix") {
            o.prefix = value(opt);
            // A '/' would make the name a path, and a '.' would add to the single '.' before the
            // counter in <prefix>SubDom_dble.C.
            if (o.prefix.find_first_of("./") != std::string::npos)
                throw UsageError(opt + ": '" + o.prefix + "' holds a '.' or '/' (a file name has exactly one '.')");
        } else if (opt == "--extra-halos") {
            o.extra_halos = true;
        } else if (!opt.empty() && opt[0] == '-') {
            throw UsageError("unknown option " + opt);
        } else if (o.outdir.empty()) {
            o.outdir = opt;
        } else {
            throw UsageError("more than one OUTDIR: " + o.outdir + " and " + opt);
        }
    }
    if (o.outdir.empty()) throw UsageError("no OUTDIR given");
    return o;
}

// %.17g prints enough digits to read back the same double; for example, 0.1 becomes
// 0.10000000000000001.
std::string number(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

std::string report_text(const Options& o) {
    const long* n = o.grid;
    return "CFD solver report (sample written by cfd_sample: start-up of plane Couette flow)\n"
           "==============================================================================\n"
           "Grid and domain\n"
           "nx " + std::to_string(n[0]) + " | ny " + std::to_string(n[1]) + " | nz " + std::to_string(n[2]) + "\n" +
           "xL " + number(o.lengths[0]) + " | yL " + number(o.lengths[1]) + " | zL " + number(o.lengths[2]) + "\n" +
           "ngx " + std::to_string(n[0] - 3) + " | ngy " + std::to_string(n[1] - 3) + " | ngz " +
           std::to_string(n[2] - 3) + "\n" +
           "wall speed " + number(o.U) + ", density " + number(o.rho) + ", " + std::to_string(o.records) +
           " outputs every " + number(o.interval) + " time units\n";
}

std::string input_text(const Options& o) {
    const long* n = o.grid;
    return "Couette flow start-up (sample written by cfd_sample)\n" + std::to_string(n[0]) + " " +
           std::to_string(n[1]) + " " + std::to_string(n[2]) + "        nx ny nz\n" + number(o.lengths[0]) + " " +
           number(o.lengths[1]) + " " + number(o.lengths[2]) + "        xL yL zL\n" + number(o.Re) + "        Re\n" +
           number(o.U) + "        wall speed\n" + number(o.interval) + "        time between outputs\n" +
           std::to_string(o.counter_step) + "        file counter step\n";
}

// Writes one output: per component and y layer, a plane of z-fastest values.
class RecordWriter {
public:
    // nrx_ and nrz_ count the inside cells, and nry_ adds the two y halos. dx_ and dy_ divide the
    // lengths by the inside cells, so the defaults give 32/32 = 1 and 16/16 = 1. o_ is a
    // reference, so the Options must outlive the writer.
    explicit RecordWriter(const Options& o)
        : o_(o), nrx_(o.grid[0] - 3), nry_(o.grid[1] - 1), nrz_(o.grid[2] - 3),
          dx_(o.lengths[0] / static_cast<double>(o.grid[0] - 3)),
          dy_(o.lengths[1] / static_cast<double>(o.grid[1] - 3)),
          flow_{o.U, o.lengths[1], 1.0 / o.Re} {}

    // The velocity and shear columns are computed once per call. Each (c, j) then fills a px by pz
    // plane, l fastest, and appends it, giving the file order z, x, y, c from fastest to slowest.
    void write(md_sample::StagedFiles& files, const std::string& name, double t) const {
        const std::size_t handle = files.open(name);
        const long px = nrx_ + (o_.extra_halos ? 1 : 0), pz = nrz_ + (o_.extra_halos ? 1 : 0);
        std::vector<double> plane(static_cast<std::size_t>(px * pz));
        const std::vector<double> u = velocity(t), shear = shear_rate(t);
        for (long c = 0; c < o_.npercell; ++c) {
            for (long j = 0; j < nry_; ++j) {
                for (long i = 0; i < px; ++i) {
                    // i % nrx_ maps the extra x layer i = nrx_ back to cell 0's centre. The extra
                    // z layer needs nothing, since no value depends on z.
                    const double x = (static_cast<double>(i % nrx_) + 0.5) * dx_;  // extra layer: periodic copy
                    for (long l = 0; l < pz; ++l) plane[static_cast<std::size_t>(l + pz * i)] = value(c, x, u, shear, j);
                }
                files.append(handle, plane.data(), plane.size() * sizeof(double));
            }
        }
    }

private:
    // Values depend only on j, except pressure (c = 3), which also depends on x. The xy stress (c
    // = 5) is rho*nu*du/dy, and every other component is 0.
    double value(long c, double x, const std::vector<double>& u, const std::vector<double>& shear, long j) const {
        const auto at = static_cast<std::size_t>(j);
        if (c == 0) return u[at];
        if (c == 3) return 1.0 - 0.1 * x;
        if (c == 5) return o_.rho * flow_.nu * shear[at];
        return 0.0;
    }
    // Layer j = 0 is the lower halo at -dy/2. With the defaults, j = 17 is the upper halo at 16.5
    // = yL + dy/2.
    double y_of(long j) const { return (static_cast<double>(j) - 0.5) * dy_; }

    std::vector<double> velocity(double t) const {
        std::vector<double> u(static_cast<std::size_t>(nry_));
        // Only interior layers take the series. At t = 0 they all lie below yL and so hold 0.
        for (long j = 1; j + 1 < nry_; ++j) u[static_cast<std::size_t>(j)] = couette_startup::velocity(flow_, y_of(j), t);
        // The halo is chosen so that (halo + neighbour)/2 equals the wall speed. At t = 0 this
        // gives 0 below and 2U - 0 = 2U above.
        u.front() = 2.0 * 0.0 - u[1];
        u.back() = 2.0 * flow_.U - u[u.size() - 2];
        return u;
    }
    // For t > 0 the series continues smoothly through the walls into the
    // halo cells, which the ghost values above follow (odd about the wall).
    std::vector<double> shear_rate(double t) const {
        // Every layer, the halos included, takes the series directly, and at t = 0 each is 0.
        std::vector<double> s(static_cast<std::size_t>(nry_));
        for (long j = 0; j < nry_; ++j) s[static_cast<std::size_t>(j)] = couette_startup::shear_rate(flow_, y_of(j), t);
        return s;
    }

    const Options& o_;
    long nrx_, nry_, nrz_;
    double dx_, dy_;
    couette_startup::Flow flow_;
};

// With --counter-step 10 and 3 records, the files end in .0, .10, .20 and .30.
std::string subdomain_name(const Options& o, long output) {
    return o.prefix + "SubDom_dble." + std::to_string(output * o.counter_step);
}

// Deletes each file whose name contains SubDom but matches none of this run's names exactly, which
// includes files of another prefix or counter step. Names starting with '.' are skipped, which
// leaves hidden temporaries alone.
void remove_other_runs(const Options& o) {
    std::vector<std::string> written;
    for (long k = 0; k <= o.records; ++k) written.push_back(subdomain_name(o, k));
    for (const auto& entry : fs::directory_iterator(o.outdir)) {
        const std::string name = entry.path().filename().string();
        if (name.find("SubDom") == std::string::npos || name[0] == '.') continue;
        bool ours = false;
        for (const auto& w : written) ours = ours || w == name;
        if (!ours) fs::remove(entry.path());
    }
}

int run(const Options& o) {
    md_sample::StagedFiles files(o.outdir);
    const RecordWriter writer(o);
    // Output k holds the state at time k * interval, so k = 0 is the rest state.
    for (long k = 0; k <= o.records; ++k) writer.write(files, subdomain_name(o, k), static_cast<double>(k) * o.interval);
    const std::string report = report_text(o), input = input_text(o);
    files.write("input", input.data(), input.size());
    files.write("report", report.data(), report.size());
    // The staged files appear at this step. remove_other_runs follows it, so an earlier run's
    // files go only once the new ones are in place.
    files.commit();
    remove_other_runs(o);
    std::cout << "Wrote " << o.records << " outputs and the initial state of " << o.grid[0] - 3 << "x"
              << o.grid[1] - 1 << "x" << o.grid[2] - 3 << " cells, " << o.npercell << " values each, to " << o.outdir
              << "\n";
    return 0;
}

}  // namespace

int sample_writers::cfd_sample(int argc, char** argv) {
    return sample_cli::main_of("cfd_sample", argc, argv, parse, run);
}
