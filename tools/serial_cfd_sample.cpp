// serial_cfd_sample: writes the results directory of the serial Couette
// solver (a "continuum_header", "continuum_vbins" and the surface-stress files
// "continuum_tau_*") for the start-up of plane Couette flow. Run
// `serial_cfd_sample --help` for the files, the flow and the options.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "sample_cli.hpp"
#include "sample_writers.hpp"
#include "couette_startup.hpp"
#include "kestory/core/fileio.hpp"
#include "md_sample_output.hpp"

namespace fs = std::filesystem;

namespace {

constexpr const char* kUsage = R"(Usage: serial_cfd_sample OUTDIR [options]

Writes the results directory of the serial Couette solver into OUTDIR (created
when missing): "continuum_header", "continuum_vbins" and the surface-stress
files continuum_tau_xx, continuum_tau_xy, continuum_tau_yx, continuum_tau_yy.

The flow is the start-up of plane Couette flow: at rest until t = 0, when the
wall at y = LY starts moving along x at speed U (the wall at y = 0 stays):
  u(y, t) = U y/LY - sum_n 2U(-1)^(n+1)/(n pi) sin(n pi y/LY) exp(-n^2 pi^2 nu t/LY^2)
  v = w = 0.
With --ubottom UB the same flow is seen from a frame moving at -UB: the wall
at y = 0 moves at UB, the one at y = LY at U, and u is UB plus the series
above with U - UB in place of U (a coupled run's continuum part, whose lower
wall lies inside the channel).
Record r holds the flow at t = (r + 1) * tplot * delta_t: the solver writes a
record after every tplot steps, and never the state at rest.

Grid: NX x (NY + 2) x 1 cells per record; x runs fastest, then y, then the
component. Row j of a record (j = 0 ... NY + 1) is the cell centred at
y = (j - 1/2) * dy, dy = LY/NY: row 0 is the halo below the fixed wall and
row NY + 1 the halo above the moving one, rows 1 ... NY the NY cells of the
fluid. The halos hold the no-slip ghost values, the flow's own series carried
past the walls: u(-y) = -u(y) below and u(LY + y) = 2U - u(LY - y) above, so
the mean of a halo and its neighbour is the wall's speed.

  continuum_vbins   3 values per cell: u, v (0), w (0)
  continuum_tau_xy  4 values per cell: the stress mu du/dy (mu = rho nu) on
  continuum_tau_yx  the cell's right, top, left and bottom faces (the right
                    and left faces at the cell's centre height, the top and
                    bottom ones at y +- dy/2); xy and yx are equal here
  continuum_tau_xx  4 zeros per cell: 2 mu du/dx = 0
  continuum_tau_yy  4 zeros per cell: 2 mu dv/dy = 0
Doubles in native byte order; single-file form: records back to back;
per-record form: NAME.%07d, one file per record.

Options:
  --grid NX NY NZ       cells (default 8 16 1; the solver is two-dimensional:
                        NZ must be 1)
  --lengths LX LY LZ    domain lengths (default 8 16 2)
  --uwall U             speed of the moving wall (default 1)
  --ubottom UB          speed of the wall at y = 0 (default 0)
  --nu NU               kinematic viscosity (default 4)
  --re RE               Reynolds number U LY / nu instead of --nu
  --rho RHO             density (default 1)
  --dt DT               time step (default 0.05)
  --tplot N             steps between records, continuum_tplot (default 10)
  --records N           records (default 5)
  --form single|per-record   file form (default single)
  --stress LIST|none    stress files to write, a comma list of xx, xy, yx, yy
                        (default xx,xy,yx,yy)
  -h, --help            this text

The header holds nx, ny, nz, lx, ly, lz, rho, nu, Re (of U - UB), uwall, ubottom, delta_t,
continuum_tplot and continuum_records (the records written).

Every file goes to a hidden temporary first and is renamed into place when all
are written; the header comes last. Files of the written quantities that the
new ones would leave inconsistent (the other form, or per-record files past
the last record) are removed. Bad options: exit status 2, nothing written.
)";

using sample_cli::parse_long;
using sample_cli::positive;
using sample_cli::UsageError;

// The stress names that --stress accepts; stress_list checks each item of the list against this
// table.
const char* const kStressNames[] = {"xx", "xy", "yx", "yy"};

struct Options {
    std::string outdir;
    long nx = 8, ny = 16, nz = 1;
    double lx = 8, ly = 16, lz = 2;
    // parse finishes by subtracting ubottom from flow.U and setting flow.L to ly, so every later
    // use sees the speed difference across the channel, not the top wall's own speed.
    couette_startup::Flow flow{1.0, 16.0, 4.0};  // its U: the walls' speed difference, once parsed
    double ubottom = 0.0;
    double rho = 1.0, dt = 0.05;
    long tplot = 10, records = 5;
    bool per_record = false;
    // Stress quantities in the order their files are written; parse replaces this with the
    // --stress list.
    std::vector<std::string> stress{"xx", "xy", "yx", "yy"};
};



// Splits a comma list into known stress names, keeping first-seen order and dropping repeats:
// "yx,xx,yx" gives {"yx", "xx"}. "none" gives an empty list, so only the velocity file is written.
std::vector<std::string> stress_list(const std::string& text) {
    if (text == "none") return {};
    std::vector<std::string> names;
    std::istringstream in(text);
    for (std::string name; std::getline(in, name, ',');) {
        // An empty item, as in "xy,,xx", matches no name and is rejected here.
        if (std::find(std::begin(kStressNames), std::end(kStressNames), name) == std::end(kStressNames))
            throw UsageError("--stress: unknown stress '" + name + "' (xx, xy, yx, yy or none)");
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    }
    // Reached only with an empty text, which getline splits into no items.
    if (names.empty()) throw UsageError("--stress needs xx, xy, yx, yy or none");
    return names;
}

// Options may come in any order. Values that depend on others (flow.L, the frame shift, nu from
// --re) are set only after the loop, so "--ubottom 0.5 --uwall 2" and the reverse give the same
// flow.
Options parse(int argc, char** argv) {
    Options o;
    std::optional<double> re;
    bool nu_given = false;
    // 2^24 = 16777216, the cap on cell counts and on tplot.
    constexpr long kBig = 1L << 24;
    for (int i = 1; i < argc;) {
        const std::string opt = argv[i++];
        auto value = [&]() -> std::string {
            return sample_cli::next_value(argc, argv, i, opt);
        };
        if (opt == "-h" || opt == "--help") {
            std::cout << kUsage;
            // Help exits the process from inside parsing, so main_of never creates a directory for
            // it.
            std::exit(0);
        } else if (opt == "--grid") {
            o.nx = parse_long(opt, value(), 1, kBig);
            o.ny = parse_long(opt, value(), 1, kBig);
            // Only 1 is accepted, since the solver is two-dimensional.
            o.nz = parse_long(opt, value(), 1, 1);
        } else if (opt == "--lengths") {
            o.lx = positive(opt, value());
            o.ly = positive(opt, value());
            o.lz = positive(opt, value());
        } else if (opt == "--uwall") {
            o.flow.U = positive(opt, value());
        } else if (opt == "--ubottom") {
            // Unlike --uwall, any finite speed is accepted here, zero or negative included.
            o.ubottom = sample_cli::parse_double(opt, value());
        } else if (opt == "--nu") {
            o.flow.nu = positive(opt, value());
            nu_given = true;
        } else if (opt == "--re") {
            re = positive(opt, value());
        } else if (opt == "--rho") {
            o.rho = positive(opt, value());
        } else if (opt == "--dt") {
            o.dt = positive(opt, value());
        } else if (opt == "--tplot") {
            o.tplot = parse_long(opt, value(), 1, kBig);
        } else if (opt == "--records") {
            // Seven digits at most, the width of the per-record suffix .%07d; remove_stale relies
            // on that fixed length to recognise record files.
            o.records = parse_long(opt, value(), 1, 9999999);
        } else if (opt == "--form") {
            const std::string form = value();
            if (form != "single" && form != "per-record") throw UsageError("--form: single or per-record, not '" + form + "'");
            o.per_record = form == "per-record";
        } else if (opt == "--stress") {
            o.stress = stress_list(value());
        } else if (!opt.empty() && opt[0] == '-') {
            throw UsageError("unknown option " + opt);
        } else if (o.outdir.empty()) {
            o.outdir = opt;
        } else {
            throw UsageError("more than one output directory given ('" + o.outdir + "' and '" + opt + "')");
        }
    }
    if (o.outdir.empty()) throw UsageError("no output directory given");
    if (re && nu_given) throw UsageError("give --nu or --re, not both");
    o.flow.L = o.ly;
    // From here on flow.U is the walls' speed difference; velocity_record adds ubottom back.
    o.flow.U -= o.ubottom;
    // --uwall is positive, but subtracting a larger --ubottom can leave a zero or negative
    // difference, and no viscosity follows from that.
    if (re && !(o.flow.U > 0)) throw UsageError("--re needs a top wall faster than the bottom one");
    // Example: U 1, UB 0, LY 16 and --re 4 give nu = 1 * 16 / 4 = 4, the default, and header_text
    // then reports Re = 4 again.
    if (re) o.flow.nu = o.flow.U * o.ly / *re;
    // The row count includes the two halo rows. The limit applies to a stress record of 4 values
    // of 8 bytes per cell; the default 8 x 18 cells make 4608 bytes.
    const double cells = static_cast<double>(o.nx) * static_cast<double>(o.ny + 2);
    if (cells * 4.0 * 8.0 > 1e10) throw UsageError("--grid: records of more than 10 GB");
    return o;
}

// Shortest text that reads back as the same double, with a ".0" on whole numbers.
std::string number(double v) {
    char buf[64];
    auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v);
    std::string s(buf, p);
    // to_chars gives the shortest form that reads back, so 2.0 prints as "2" and gets ".0".
    // "0.05", "1e+20", "inf" and "nan" already hold one of the characters searched for and stay as
    // they are.
    if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
    return s;
}

std::string header_text(const Options& o) {
    std::ostringstream h;
    auto line = [&](const std::string& what, const std::string& name, const std::string& value) {
        h << what << " ;  " << name << " ; " << value << "\n";
    };
    line("Number of cells in x", "nx", std::to_string(o.nx));
    line("Number of cells in y", "ny", std::to_string(o.ny));
    line("Number of cells in z", "nz", std::to_string(o.nz));
    line("Domain length in x", "lx", number(o.lx));
    line("Domain length in y", "ly", number(o.ly));
    line("Domain length in z", "lz", number(o.lz));
    line("Density", "rho", number(o.rho));
    line("Kinematic viscosity", "nu", number(o.flow.nu));
    // Re uses the speed difference, so when --re is given it equals the given value.
    line("Reynolds number", "Re", number(o.flow.U * o.ly / o.flow.nu));
    // Adding ubottom back gives the top wall's own speed, as given by --uwall.
    line("Velocity of the top wall", "uwall", number(o.flow.U + o.ubottom));
    line("Velocity of the bottom wall", "ubottom", number(o.ubottom));
    line("Time step", "delta_t", number(o.dt));
    line("Steps between records", "continuum_tplot", std::to_string(o.tplot));
    line("Records written", "continuum_records", std::to_string(o.records));
    return h.str();
}

double record_time(const Options& o, long r) {
    // Record r is the state after (r + 1) * tplot steps. With tplot 10 and dt 0.05, record 0 is at
    // t = 0.5 and record 4 at t = 2.5; t = 0 is never written.
    return static_cast<double>(r + 1) * static_cast<double>(o.tplot) * o.dt;
}

// Height of the centre of record row j (see --help).
double row_height(const Options& o, long j) {
    const double dy = o.ly / static_cast<double>(o.ny);
    // With the defaults dy = 16/16 = 1: row 0 (the lower halo) is at -0.5, row 1 at 0.5, and row
    // 17 (the upper halo) at 16.5.
    return (static_cast<double>(j) - 0.5) * dy;
}

// One record of `nperbin` values per cell from the values of one row: x runs
// fastest, then y, then the component.
template <class RowValues>
std::vector<double> record_of_rows(const Options& o, int nperbin, RowValues&& row_values) {
    // Every value of a row is the same across x, so row_values is called once per row and each
    // component is copied to all nx cells of the row.
    const std::size_t nx = static_cast<std::size_t>(o.nx), nrows = static_cast<std::size_t>(o.ny + 2);
    std::vector<double> rec(nx * nrows * static_cast<std::size_t>(nperbin), 0.0);
    std::vector<double> values(static_cast<std::size_t>(nperbin));
    for (std::size_t j = 0; j < nrows; ++j) {
        row_values(static_cast<long>(j), values);
        for (std::size_t c = 0; c < values.size(); ++c)
            std::fill_n(rec.begin() + static_cast<std::ptrdiff_t>((c * nrows + j) * nx), nx, values[c]);
    }
    return rec;
}

std::vector<double> velocity_record(const Options& o, double t) {
    return record_of_rows(o, 3, [&](long j, std::vector<double>& v) {
        // The series is evaluated at the halo heights as well (-dy/2 and LY + dy/2), which is how
        // the halo rows get their values. Adding ubottom undoes the frame shift held in flow.U.
        v = {o.ubottom + couette_startup::velocity(o.flow, row_height(o, j), t), 0.0, 0.0};
    });
}

// Right, top, left, bottom faces; only xy and yx see the shear.
std::vector<double> stress_record(const Options& o, const std::string& which, double t) {
    // mu = rho nu; half is dy/2, the distance from a cell centre to its top and bottom faces.
    const double mu = o.rho * o.flow.nu, half = 0.5 * o.ly / static_cast<double>(o.ny);
    const bool shear = which == "xy" || which == "yx";
    return record_of_rows(o, 4, [&](long j, std::vector<double>& v) {
        const double y = row_height(o, j);
        auto tau = [&](double at) { return shear ? mu * couette_startup::shear_rate(o.flow, at, t) : 0.0; };
        // Faces in the order right, top, left, bottom. The right and left faces share the centre's
        // height, so their values are equal; for xx and yy every entry is 0.
        v = {tau(y), tau(y + half), tau(y), tau(y - half)};
    });
}

std::string record_name(const std::string& name, long r) {
    char buf[32];
    // r = 42 gives ".0000042"; parse caps records at 9999999, so the suffix always has seven
    // digits.
    std::snprintf(buf, sizeof buf, ".%07ld", r);
    return name + buf;
}

// Velocity first, then the stresses in --stress order; run relies on this to map name q >= 1 to
// o.stress[q - 1].
std::vector<std::string> written_names(const Options& o) {
    std::vector<std::string> names{"continuum_vbins"};
    for (const auto& s : o.stress) names.push_back("continuum_tau_" + s);
    return names;
}

// Files of a written quantity that the new files would leave inconsistent.
void remove_stale(const Options& o) {
    std::error_code ec;
    // If opening the directory fails, the error goes into ec and the loop is empty; entries whose
    // type cannot be read are skipped.
    for (const auto& entry : fs::directory_iterator(o.outdir, ec)) {
        if (!entry.is_regular_file(ec)) continue;
        const std::string fname = entry.path().filename().string();
        for (const auto& name : written_names(o)) {
            bool stale = false;
            if (fname == name) {
                // The single-form file is stale when per-record files were just written.
                stale = o.per_record;
            } else if (fname.size() == name.size() + 8 && fname.compare(0, name.size() + 1, name + ".") == 0 &&
                       std::all_of(fname.begin() + static_cast<std::ptrdiff_t>(name.size()) + 1, fname.end(),
                                   [](char c) { return c >= '0' && c <= '9'; })) {
                // A per-record file (name, a dot, seven digits) is stale after a single-form
                // write, or when its record index is at or past the count: with --records 5,
                // continuum_vbins.0000005 goes.
                stale = !o.per_record || std::stol(fname.substr(name.size() + 1)) >= o.records;
            }
            if (stale) {
                if (fs::remove(entry.path(), ec)) std::cout << "Removed old file " << entry.path().string() << "\n";
                // A file name matches at most one quantity, so the search stops at the first stale
                // match.
                break;
            }
        }
    }
}

int run(const Options& o) {
    // Every data file goes to a staged temporary, and commit moves them all into place.
    md_sample::StagedFiles staged(o.outdir);
    const std::vector<std::string> names = written_names(o);
    std::vector<std::size_t> handle(names.size(), 0);
    // In single form, each quantity keeps one staged file that every record is appended to. In
    // per-record form, each record is a separate staged file and handle is unused.
    if (!o.per_record)
        for (std::size_t q = 0; q < names.size(); ++q) handle[q] = staged.open(names[q]);
    for (long r = 0; r < o.records; ++r) {
        const double t = record_time(o, r);
        for (std::size_t q = 0; q < names.size(); ++q) {
            // Records are computed afresh for each quantity and time; a velocity record holds nx *
            // (ny + 2) * 3 doubles, a stress record 4 per cell.
            const std::vector<double> rec = q == 0 ? velocity_record(o, t) : stress_record(o, o.stress[q - 1], t);
            const std::size_t bytes = rec.size() * sizeof(double);
            if (o.per_record)
                staged.write(record_name(names[q], r), rec.data(), bytes);
            else
                staged.append(handle[q], rec.data(), bytes);
        }
    }
    // The header is written only after every data file is committed, so it comes last, as the
    // usage text states.
    staged.commit();
    kestory::write_file_atomically(o.outdir + "/continuum_header", [&](std::ostream& out) { out << header_text(o); });
    // Old files are removed only after the new data and the header are in place; an exception from
    // either step skips the removal.
    remove_stale(o);
    std::cout << "Wrote " << names.size() << " quantities, " << o.records << " records of " << o.nx << "x" << o.ny + 2
              << "x1 cells (halos included), to " << o.outdir << "\n";
    return 0;
}

}  // namespace

int sample_writers::serial_cfd_sample(int argc, char** argv) {
    // main_of turns a UsageError into status 2 and creates OUTDIR before calling run.
    return sample_cli::main_of("serial_cfd_sample", argc, argv, parse, run);
}
