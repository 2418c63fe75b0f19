// md_sample: writes a complete MD results directory of plane Couette flow in
// the MD code's formats (a "simulation_header" and the binned record files),
// with sampling noise from a fixed seed. Run `md_sample --help` for the files,
// the flow and the options.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <future>
#include <iostream>
#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "sample_cli.hpp"
#include "sample_writers.hpp"
#include "kestory/core/fileio.hpp"
#include "md_sample_faces.hpp"
#include "md_sample_model.hpp"
#include "md_sample_molecules.hpp"
#include "md_sample_output.hpp"

namespace fs = std::filesystem;
using namespace md_sample;

namespace {

// Generates a synthetic MD results directory from command-line options. `parse` walks argv into an
// `Options`, fills in the default forms and checks the limits that must hold before anything is
// drawn. `run` builds a `Model` from the flow and makes records on worker threads, a batch at a
// time. While the next batch is made, the previous batch is stored on an async task, either
// appended to staged single files or written as per-record files. It then stages the molecules,
// commits the staged files, writes the header atomically and removes old files that would
// contradict the new ones. `kUsage` is printed by `--help` and documents every file and option.
constexpr const char* kUsage = R"(Usage: md_sample OUTDIR [options]

Writes an MD results directory of plane Couette flow into OUTDIR (created when
missing): a "simulation_header" and the binned record files of the MD code.

The flow, per bin (unit mass, k_B = 1), with y the bin-centre coordinate
(centred on zero: centre i = -L/2 + (i + 1/2) L/n):
  u = (shear * y, 0, 0), number density rho, temperature T, configurational
  pressure pconf, shear stress viscosity * shear (pressure xy = yx =
  -viscosity * shear), potential energy phi per molecule.
With --cylindrical the bins are r, theta, z between the radii r_oi and r_io,
the flow is azimuthal, u_theta = shear * r with r the radial bin-centre
coordinate (again centred on zero), and bin volumes are those of the annular
sectors, r_mid dr dtheta dz.

Each record sums f samples (f = the file's averaging interval in the header).
Per bin and record: N ~ Poisson(rho V f) molecules; thermal velocity sum s =
sqrt(N T) N(0,1) per component; thermal sum C = sum c c^T = s s^T/N + T W,
W ~ Wishart(I, N - 1). The files (form: S = one file, records back to back;
R = one file per record, NAME.%07d):
  mbins  S  N (interval Nmass_ave)
  msolv  S  N - Np, Np ~ Binomial(N, poly-fraction)
  mpoly  S  Np
  msnap  R  N of one sample (f = 1)
  vbins  S  N u + s (interval Nvel_ave)
  vsolv  S  (N - Np) u + s - sp, sp the polymer part of s
  vpoly  S  Np u + sp                       (vsolv + vpoly = vbins)
  vsnap  R  N u + s of one sample
  Fext   S  0 (interval Nvel_ave)
  combin R  positions relative to the bin centre: sqrt(N/12) * width N(0,1)
  Tbins  S  K = N|u|^2 + 2 u.s + trace C (interval NTemp_ave)
  ebins  S  K/2 + N phi + sqrt(N) N(0,1) (interval Nenergy_ave)
  esnap  R  the same for one sample
  Fvext  S  sqrt(N) T N(0,1) (interval Neflux_ave)
  P      S  trace(pVA)/3 (interval Nvflux_ave)
  pVA_k  S  (N u u + u s + s u + C) / (V f), so trace = K/(V f) (Nstress_ave)
  pVA_c  S  pconf I, xy = yx = -viscosity*shear, plus symmetric noise
            T sqrt(rho/(V f)) N(0,1)
  pVA    S  pVA_k + pVA_c
  hfVA_k R  sqrt(35 N/4) T^1.5/(V f) N(0,1) per component (Nheatflux_ave)
  hfVA_c R  T^1.5 sqrt(rho/(V f)) N(0,1)
  hfVA   R  hfVA_k + hfVA_c
Inside a record x runs fastest, then y, z, component; doubles in native byte
order (4-byte integers for the count files with --old-int). Tensor component
(a, b) is value 3a + b. Files of one interval share N, s and C, so with equal
intervals (the default) every file agrees with every other, bin by bin.

The face files see each bin as a control volume (Cartesian bins only: they
are not written with --cylindrical). Value f = 0..5 is the face x-bottom,
y-bottom, z-bottom, x-top, y-top, z-top ("bottom" at the lower coordinate); the
18-value files hold value 3f + c, c the component, so values 0, 4, 8 are the
normal components. A face is a cell of a plane shared with the neighbouring
bin: the top face of a bin is the bottom face of the next, periodic in x and
z; the two outer y planes are separate, with u_x = -+shear Ly/2. Per record of
f steps, tau = delta_t f, face area A (product of the other two binsizes), a
the face's axis, u the streaming velocity on the plane, and P_c the
configurational pressure (pconf I, xy = yx = -viscosity*shear):
  mflux  S  n+ - n-: molecules crossing in the +axis and -axis direction,
            n+- ~ Poisson(rho A tau J+-), J+- the Maxwellian's one-way fluxes
            (J+ - J- = u_a); each crossing's normal speed is drawn from the
            flux-weighted Maxwellian, its other components from N(u_t, T), its
            potential energy from phi + N(0, 1) (interval Nmflux_ave)
  msurf  S  molecules inside a slab of thickness delta_t about the face,
            counted at each step: Poisson(rho A delta_t f) (Nsurfm_ave), so
            msurf/(A tau) is the density on the face and mflux/msurf the
            normal velocity u_a
  vflux  S  sum over the crossings of sign(v_a) v_c / (A tau): mean
            rho (u_a u_c + T delta_ac) (Nvflux_ave)
  psurface S  P_c(a, c) + T sqrt(rho/(V f)) N(0,1), the noise of pVA_c
            (Nvflux_ave)
  eflux  S  sum over the crossings of sign(v_a) (|v|^2/2 + potential) / (A tau):
            mean rho u_a (|u|^2/2 + 3T/2 + phi) + rho T u_a, the advected energy
            and the kinetic pressure work, no heat flux (Neflux_ave)
  esurface S  sum over c of P_c(a, c) u_c + T^1.5 sqrt(rho/(V f)) N(0,1)
            (Neflux_ave): the power of the configurational pressure
  dsurf_mflux S  0: the control volumes do not move (Nmflux_ave)
  dsurf_vflux S  0 (Nvflux_ave)
  dsurf_eflux S  0 (Neflux_ave)
With equal intervals (the default) mflux, vflux and eflux count the same
crossings. On average vflux - rho u u + psurface is the pressure tensor of
pVA_k + pVA_c less rho u u, and eflux + esurface less the advected energy
rho u E and the power P.u of that pressure is zero: the flow carries no heat.

Options:
  --nbins NX NY NZ      bins per axis (default 8 16 4)
  --records N           records per file (default 20)
  --domain LX LY LZ     domain lengths (default 10 20 5)
  --shear G             shear rate (default 0.1)
  --density R           number density (default 0.8)
  --temperature T       temperature (default 1)
  --viscosity E         shear viscosity (default 2)
  --pconf P             configurational pressure (default 0.5)
  --potential PHI       potential energy per molecule (default -4)
  --poly-fraction C     share of polymer molecules (default 0.25)
  --seed S              seed of the noise (default 20240315)
  --cylindrical         cylindrical bins (r, theta, z), cpol_bins = 1
  --radii RIN ROUT      r_oi and r_io of the cylindrical bins (default 1 4)
  --old-int             a run from before 25/02/2015: sim_date 20141201 and the
                        count files mbins, msolv, mpoly, msnap, mflux, msurf,
                        dsurf_mflux as 4-byte integers
  --nmass N, --nvel N, --ntemp N, --nstress N, --nenergy N, --nheatflux N,
  --nvflux N, --neflux N, --nmflux N
                        averaging intervals Nmass_ave ... Nmflux_ave (all 100)
  --nsurfm N            Nsurfm_ave, the steps of msurf (default: Nmflux_ave)
  --only A,B,...        write only these files (the header is always written;
                        the face files need Cartesian bins)
  --per-record A,B,...|all   write these files one per record
  --single-file A,B,...|all  write these files as one file
  --threads N           worker threads (default: the number of processors)
  --molecules N         also write N molecules (Cartesian bins only), below
  --mol-frames F        frames of their trajectory (default 5)
  --chains C, --chain-length L
                        the first C * L molecules are C polymer chains of L
                        monomers, L at most 124 (default 4 and 10)
  -h, --help            this text

Molecules (--molecules N): frame 0 places the chains as random walks of steps
0.97 and the others uniformly in the domain (centred on zero); each next frame,
one Nvel_ave * delta_t later, carries them by shear * y along x and a small
random wander, periodic in x and z, mirrored at the y walls. Files:
  vmd_temp.dcd  the frames, raw float32: per frame all x, all y, all z
  final_state   the last frame as the state file of one process: per molecule
                tag 0, position, velocity (shear * y + N(0, T)); then the header
  vmd_out.psf   atom lines (field 5 the tag 0, field 6 the type: "P" for
                monomers, "Ar" for the others), then the chains' bond section
  monomers_1    per molecule: number, chain (0: none), subchain, four bond-flag
                words (each monomer bonded to its neighbours in the chain)
  simulation_progress  the step of the frame after the last: the run is still
                going, so the trajectory is only raw frames
and the header gains globalnp and npx = npy = npz = 1 (before the domain
lines), the run's Nsteps (sample_records * Nvel_ave) and initialstep 0, and
the trajectory interval vmd_start(1) 0, vmd_end(1) frames * Nvel_ave with
vmd_skip Nvel_ave. Other monomers_* files are removed.

The header holds gnbins(1-3), globaldomain(1-3), binsize(1-3) (the bin widths,
for cylindrical bins dr, dtheta, dz), sim_date, cpol_bins (and r_oi, r_io when
cylindrical), delta_t, the N*_ave intervals with Nsurfm_ave, and the flow's
own values under sample_shear, sample_density, sample_temperature,
sample_viscosity, sample_pconf, sample_potential, sample_poly_fraction,
sample_seed and sample_records.

Every file goes to a hidden temporary first and is renamed into place when all
are written; the header comes last. Old files of the written quantities that
the new ones would leave inconsistent (the other form, or per-record files
beyond the last record) are removed. Bad options: exit status 2, nothing written.
)";

using sample_cli::parse_long;
using sample_cli::positive;
using sample_cli::UsageError;
using sample_cli::parse_double;

// Everything `parse` gathers for `run`; both `run` and `remove_stale` read it only.
struct Options {
    std::string outdir;
    Flow flow;
    bool old_int = false;
    // Pointers into the table returned by `quantities()`, in that table's order. `run` indexes
    // records by the same position q, so `batch[t][q]` is the record of `files[q]`.
    std::vector<const Quantity*> files;
    // Holds an entry for every quantity name once parsing ends, so `at()` in `run` and
    // `remove_stale` finds each written file.
    std::map<std::string, bool> per_record;
    // Zero means the processor count, chosen in `run`.
    unsigned threads = 0;
    MoleculeOptions molecules;
};

// Cursor over argv. `value` is called once per value, so options with three values, such as
// `--nbins`, call it three times.
class Args {
public:
    Args(int argc, char** argv) : argc_(argc), argv_(argv) {}
    bool more() const { return i_ < argc_; }
    std::string next() { return argv_[i_++]; }
    std::string value(const std::string& opt) {
        return sample_cli::next_value(argc_, argv_, i_, opt);
    }

private:
    int argc_;
    char** argv_;
    // Starts at 1 to skip the program name.
    int i_ = 1;
};


// `from_chars` takes no sign and no leading space, so "-1", "+5" and "" are rejected. The `p !=
// end` test rejects trailing text such as "12x". Values above 2^64 - 1 fail with
// `result_out_of_range`.
std::uint64_t parse_u64(const std::string& opt, const std::string& text) {
    std::uint64_t v = 0;
    const auto* end = text.data() + text.size();
    auto [p, ec] = std::from_chars(text.data(), end, v);
    if (ec != std::errc() || p != end) throw UsageError(opt + ": '" + text + "' is not a non-negative integer");
    return v;
}



// Splits a comma-separated list and checks each name against the quantity table, allowing "all".
// Duplicates are kept, since callers store the names in a set or a map. A list with no names, such
// as an empty value, is a usage error.
std::vector<std::string> split_names(const std::string& opt, const std::string& text) {
    std::vector<std::string> names;
    std::string cur;
    std::istringstream in(text);
    while (std::getline(in, cur, ',')) {
        if (cur.empty()) throw UsageError(opt + ": empty file name in '" + text + "'");
        if (cur != "all" && !find_quantity(cur)) throw UsageError(opt + ": unknown file '" + cur + "'");
        names.push_back(cur);
    }
    if (names.empty()) throw UsageError(opt + " needs at least one file name");
    return names;
}

// Face crossings are drawn one by one: keep their number per face bounded.
void check_crossings(const Flow& f, const Model& model, const Quantity& q) {
    double area = 0.0, umax = 0.0;
    // The face normal to axis a spans the other two axes: a = 0 gives the y-by-z face, a = 1 gives
    // z-by-x, a = 2 gives x-by-y.
    for (int a = 0; a < 3; ++a) area = std::max(area, model.width((a + 1) % 3) * model.width((a + 2) % 3));
    // u_x depends only on the y index, so column i = 0 covers every y row.
    for (long j = 0; j < model.ny(); ++j) umax = std::max(umax, std::abs(model.velocity(0, j)[0]));
    umax += std::abs(f.shear) * model.width(1);  // the outer y planes
    const double mean = f.density * area * f.delta_t * static_cast<double>(f.intervals.of(q.interval)) *
                        (umax + std::sqrt(f.temperature));
    // For example, with the default widths of 1.25 the area is 1.5625. Then mean = 0.8 × 1.5625 ×
    // delta_t × 100 × (umax + 1), far below 1e6 unless delta_t or the interval is very large.
    if (mean > 1e6)
        throw UsageError(std::string(q.name) + ": about " + std::to_string(mean) +
                         " crossings per face and record, too many to draw one by one");
}

// Options may come in any order. A repeated scalar option keeps its last value, `--only`
// accumulates, and `--per-record`/`--single-file` entries overwrite earlier ones per name. Checks
// that involve several options run after the loop, so they do not depend on order.
Options parse(int argc, char** argv) {
    Options o;
    Args a(argc, argv);
    std::set<std::string> only;
    bool radii_given = false;
    bool molecule_detail_given = false;
    // 2^30 = 1073741824, the upper bound for bin counts and intervals.
    constexpr long kBig = 1L << 30;
    while (a.more()) {
        const std::string opt = a.next();
        Flow& f = o.flow;
        if (opt == "-h" || opt == "--help") {
            std::cout << kUsage;
            // Exits at once, so options after `--help` are not checked. An error in an earlier
            // option is thrown before this point is reached.
            std::exit(0);
        } else if (opt == "--nbins") {
            for (int i = 0; i < 3; ++i) f.nbins[i] = parse_long(opt, a.value(opt), 1, kBig);
        } else if (opt == "--records") {
            f.records = parse_long(opt, a.value(opt), 1, 9999999);
        } else if (opt == "--domain") {
            for (int i = 0; i < 3; ++i) f.domain[i] = positive(opt, a.value(opt));
        } else if (opt == "--shear") {
            f.shear = parse_double(opt, a.value(opt));
        } else if (opt == "--density") {
            f.density = positive(opt, a.value(opt));
        } else if (opt == "--temperature") {
            f.temperature = positive(opt, a.value(opt));
        } else if (opt == "--viscosity") {
            f.viscosity = parse_double(opt, a.value(opt));
            // Zero is allowed, which gives a flow with no shear stress.
            if (f.viscosity < 0.0) throw UsageError(opt + " must not be negative");
        } else if (opt == "--pconf") {
            f.pconf = parse_double(opt, a.value(opt));
        } else if (opt == "--potential") {
            f.potential = parse_double(opt, a.value(opt));
        } else if (opt == "--poly-fraction") {
            f.poly_fraction = parse_double(opt, a.value(opt));
            if (f.poly_fraction < 0.0 || f.poly_fraction > 1.0) throw UsageError(opt + " must lie in [0, 1]");
        } else if (opt == "--seed") {
            f.seed = parse_u64(opt, a.value(opt));
        } else if (opt == "--cylindrical") {
            f.cylindrical = true;
        } else if (opt == "--radii") {
            f.r_oi = parse_double(opt, a.value(opt));
            // Both radii are read now and checked after the loop, because `--cylindrical` may come
            // later.
            f.r_io = parse_double(opt, a.value(opt));
            radii_given = true;
        } else if (opt == "--old-int") {
            o.old_int = true;
        } else if (opt == "--nmass" || opt == "--nvel" || opt == "--ntemp" || opt == "--nstress" ||
                   opt == "--nenergy" || opt == "--nheatflux" || opt == "--nvflux" || opt == "--neflux" ||
                   opt == "--nmflux") {
            // The conditional expression yields a reference to the chosen interval member, which
            // receives n. The final branch is reached only by `--nmflux`, since the enclosing test
            // admits just these nine names.
            const long n = parse_long(opt, a.value(opt), 1, kBig);
            Intervals& iv = f.intervals;
            (opt == "--nmass"       ? iv.mass
             : opt == "--nvel"      ? iv.vel
             : opt == "--ntemp"     ? iv.temp
             : opt == "--nstress"   ? iv.stress
             : opt == "--nenergy"   ? iv.energy
             : opt == "--nheatflux" ? iv.heatflux
             : opt == "--nvflux"    ? iv.vflux
             : opt == "--neflux"    ? iv.eflux
                                    : iv.mflux) = n;
        } else if (opt == "--nsurfm") {
            // Kept apart from the other intervals. When it is not given, `of(Interval::Surfm)`
            // supplies the default, as the header line for `Nsurfm_ave` shows.
            f.intervals.surfm = parse_long(opt, a.value(opt), 1, kBig);
        } else if (opt == "--only") {
            for (const auto& n : split_names(opt, a.value(opt))) {
                // `split_names` lets "all" through, so `--only` rejects it here.
                if (n == "all") throw UsageError("--only takes file names, not 'all'");
                only.insert(n);
            }
        } else if (opt == "--per-record" || opt == "--single-file") {
            const bool per = opt == "--per-record";
            for (const auto& n : split_names(opt, a.value(opt))) {
                // "all" sets every quantity, and names later in the list or in later options
                // override it. For example, `--per-record all --single-file vbins` makes every
                // file per-record except vbins.
                if (n == "all")
                    for (const auto& q : quantities()) o.per_record[q.name] = per;
                else
                    o.per_record[n] = per;
            }
        } else if (opt == "--molecules") {
            // The lower bound of 1 keeps n = 0 free to mean "no molecules", which the checks below
            // rely on.
            o.molecules.n = parse_long(opt, a.value(opt), 1, 10'000'000);
        } else if (opt == "--mol-frames") {
            molecule_detail_given = true;
            o.molecules.frames = parse_long(opt, a.value(opt), 1, 1000);
        } else if (opt == "--chains") {
            molecule_detail_given = true;
            o.molecules.chains = parse_long(opt, a.value(opt), 0, 10'000'000);
        } else if (opt == "--chain-length") {
            molecule_detail_given = true;
            o.molecules.chain_length = parse_long(opt, a.value(opt), 2, 124);  // 124 bond-flag bits
        } else if (opt == "--threads") {
            o.threads = static_cast<unsigned>(parse_long(opt, a.value(opt), 1, 256));
        } else if (!opt.empty() && opt[0] == '-') {
            throw UsageError("unknown option " + opt);
        } else if (o.outdir.empty()) {
            o.outdir = opt;
        } else {
            throw UsageError("more than one output directory given ('" + o.outdir + "' and '" + opt + "')");
        }
    }
    if (o.outdir.empty()) throw UsageError("no output directory given");

    Flow& f = o.flow;
    if (radii_given && !f.cylindrical) throw UsageError("--radii needs --cylindrical");
    if (f.cylindrical) {
        // Written as a negated conjunction so that NaN radii also fail.
        if (!(f.r_oi >= 0.0 && f.r_io > f.r_oi))
            throw UsageError("--radii: need 0 <= r_oi < r_io");
        // With the default domain of 10 by 20, r_io may be at most 5.
        if (f.r_io > 0.5 * std::min(f.domain[0], f.domain[1]))
            throw UsageError("--radii: r_io must fit in the domain (at most half of the x and y lengths)");
    }
    const MoleculeOptions& mol = o.molecules;
    if (molecule_detail_given && mol.n == 0) throw UsageError("--mol-frames, --chains and --chain-length need --molecules");
    if (mol.n > 0 && f.cylindrical) throw UsageError("--molecules: the molecules follow the Cartesian flow, not --cylindrical");
    // With the defaults, 4 chains × 10 monomers need at least 40 molecules.
    if (mol.n > 0 && mol.chains * mol.chain_length > mol.n)
        throw UsageError("--chains x --chain-length: " + std::to_string(mol.chains * mol.chain_length) +
                         " monomers, more than the " + std::to_string(mol.n) + " molecules");
    // Each frame stores three float32 values per molecule, 12 bytes, against a 16e9-byte cap.
    if (static_cast<double>(mol.n) * static_cast<double>(mol.frames) * 12.0 > 16e9)
        throw UsageError("--molecules x --mol-frames: a trajectory of more than 16 GB");
    // Computed in double so the product of three counts of up to 2^30 cannot overflow. Nine values
    // per bin is the size of a tensor record, which must stay within int32.
    const double nbins = static_cast<double>(f.nbins[0]) * static_cast<double>(f.nbins[1]) * static_cast<double>(f.nbins[2]);
    if (nbins * 9.0 > static_cast<double>(std::numeric_limits<std::int32_t>::max()))
        throw UsageError("--nbins: too many bins for one record");

    for (const auto& q : quantities()) {
        const bool asked = only.count(q.name) != 0;
        if (q.face && f.cylindrical && asked)
            throw UsageError(std::string("--only: ") + q.name +
                             " is a face file, which needs Cartesian bins (not --cylindrical)");
        // Face files are dropped silently with cylindrical bins unless `--only` named them, which
        // the line above turns into an error.
        if (q.face && f.cylindrical) continue;
        if (only.empty() || asked) o.files.push_back(&q);
    }
    // Fills the table's default form only where no option chose one.
    for (const auto& q : quantities())
        if (!o.per_record.count(q.name)) o.per_record[q.name] = q.per_record;

    // Expected molecules per bin and record must stay far from the integer limits.
    const Model model(f);
    // The largest bin volume is searched over the first index only. For cylindrical bins that
    // index is radial, and the annular volumes r_mid dr dtheta dz grow with it.
    double vmax = 0.0;
    for (long i = 0; i < model.nx(); ++i) vmax = std::max(vmax, model.volume(i));
    for (const Quantity* q : o.files) {
        if (faces::draws_crossings(q->name)) check_crossings(f, model, *q);
        // Mean molecules per bin and record is rho × V × f.
        const double mean = f.density * vmax * static_cast<double>(f.intervals.of(q->interval));
        // 1e9 leaves room for Poisson spread below the int32 maximum of about 2.147e9.
        const double limit = (o.old_int && q->count) ? 1e9 : 1e15;
        if (mean > limit)
            throw UsageError(std::string(q->name) + ": about " + std::to_string(mean) +
                             " molecules per bin and record, too many to count" +
                             (o.old_int && q->count ? " in 4-byte integers" : ""));
    }
    return o;
}

// Shortest text that reads back as the same double, with a ".0" on whole numbers.
std::string number(double v) {
    char buf[64];
    // `to_chars` without a precision gives the shortest round-trip form. 64 characters fit any
    // double.
    auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v);
    std::string s(buf, p);
    // 'n' matches "inf" and "nan". For example, 2 → "2.0", 0.5 stays "0.5" and 1e+20 stays
    // "1e+20".
    if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
    return s;
}

// Builds the header as lines of the form "description ;  name ; value". Doubles go through
// `number`, and integers go through `to_string`.
std::string header_text(const Options& o) {
    const Flow& f = o.flow;
    const Intervals& iv = f.intervals;
    std::ostringstream h;
    auto line = [&](const std::string& what, const std::string& name, const std::string& value) {
        h << what << " ;  " << name << " ; " << value << "\n";
    };
    // The date is fixed and selected only by `--old-int`.
    h << "Simulation run on Date;  sim_date ; " << (o.old_int ? "20141201" : "20240315") << "\n";
    // As in the MD code's header, the molecule count comes before the domain lines.
    if (o.molecules.n > 0) h << molecule_header_lines(o.molecules, f);
    const char* axis[3] = {"x", "y", "z"};
    for (int a = 0; a < 3; ++a)
        line(std::string("Averaging Bins in ") + axis[a], "gnbins(" + std::to_string(a + 1) + ")",
             std::to_string(f.nbins[a]));
    for (int a = 0; a < 3; ++a)
        h << "Domain in " << axis[a] << " ;  globaldomain(" << a + 1 << ")  ; " << number(f.domain[a]) << "\n";
    // Gives the bin widths, which are dr, dtheta and dz for cylindrical bins.
    const Model model(f);
    for (int a = 0; a < 3; ++a)
        line(std::string("Bin size in ") + axis[a], "binsize(" + std::to_string(a + 1) + ")", number(model.width(a)));
    line("Cylindrical polar bins (1 = r, theta, z)", "cpol_bins", f.cylindrical ? "1" : "0");
    if (f.cylindrical) {
        line("Inner radius of the cylindrical bins", "r_oi", number(f.r_oi));
        line("Outer radius of the cylindrical bins", "r_io", number(f.r_io));
    }
    line("Time step", "delta_t", number(f.delta_t));
    // Every step is sampled, so each record's last step is known and shown beside the record.
    line("Steps between samples", "tplot", "1");
    line("Samples per record of mbins, msolv, mpoly", "Nmass_ave", std::to_string(iv.mass));
    line("Samples per record of vbins, vsolv, vpoly, Fext, combin", "Nvel_ave", std::to_string(iv.vel));
    line("Samples per record of Tbins", "NTemp_ave", std::to_string(iv.temp));
    line("Samples per record of pVA, pVA_k, pVA_c", "Nstress_ave", std::to_string(iv.stress));
    line("Samples per record of ebins", "Nenergy_ave", std::to_string(iv.energy));
    line("Samples per record of hfVA, hfVA_k, hfVA_c", "Nheatflux_ave", std::to_string(iv.heatflux));
    line("Samples per record of momentum fluxes and P", "Nvflux_ave", std::to_string(iv.vflux));
    line("Samples per record of energy fluxes and Fvext", "Neflux_ave", std::to_string(iv.eflux));
    line("Samples per record of mass fluxes", "Nmflux_ave", std::to_string(iv.mflux));
    // Uses the resolved interval rather than `iv.surfm`, so the default taken from Nmflux_ave
    // appears in the header.
    line("Samples per record of msurf", "Nsurfm_ave", std::to_string(iv.of(Interval::Surfm)));
    line("Sample flow: shear rate", "sample_shear", number(f.shear));
    line("Sample flow: number density", "sample_density", number(f.density));
    line("Sample flow: temperature", "sample_temperature", number(f.temperature));
    line("Sample flow: shear viscosity", "sample_viscosity", number(f.viscosity));
    line("Sample flow: configurational pressure", "sample_pconf", number(f.pconf));
    line("Sample flow: potential energy per molecule", "sample_potential", number(f.potential));
    line("Sample flow: polymer share of the molecules", "sample_poly_fraction", number(f.poly_fraction));
    line("Sample flow: seed of the noise", "sample_seed", std::to_string(f.seed));
    line("Sample flow: records written", "sample_records", std::to_string(f.records));
    return h.str();
}

// For example, ("vsnap", 3) → "vsnap.0000003". Records are capped at 9999999, so the suffix is
// always '.' plus 7 digits, which is the `name.size() + 8` that `remove_stale` matches.
std::string record_name(const std::string& name, long r) {
    char buf[32];
    std::snprintf(buf, sizeof buf, ".%07ld", r);
    return name + buf;
}

// Files of a written quantity that the new files would leave inconsistent.
void remove_stale(const Options& o) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(o.outdir, ec)) {
        if (!entry.is_regular_file(ec)) continue;
        const std::string fname = entry.path().filename().string();
        // `rfind(prefix, 0) == 0` tests for a prefix.
        if (o.molecules.n > 0 && fname.rfind("monomers_", 0) == 0 && fname != "monomers_1") {
            // another run's per-process monomer files would add their lines to ours
            if (fs::remove(entry.path(), ec)) std::cout << "Removed old file " << entry.path().string() << "\n";
            continue;
        }
        for (const Quantity* q : o.files) {
            const std::string name = q->name;
            const bool per = o.per_record.at(name);
            bool stale = false;
            if (fname == name) {
                // A plain NAME file is stale only when the quantity is now per-record. In
                // single-file form, NAME is the file just written.
                stale = per;
            } else if (fname.size() == name.size() + 8 && fname.compare(0, name.size() + 1, name + ".") == 0 &&
                       std::all_of(fname.begin() + name.size() + 1, fname.end(), [](char c) { return c >= '0' && c <= '9'; })) {
                // Per-record files are stale in single-file form, or when their index reaches the
                // record count. For example, after an earlier run of 30 records, a run of 20
                // removes NAME.0000020 through NAME.0000029.
                stale = !per || std::stol(fname.substr(name.size() + 1)) >= o.flow.records;
            }
            if (stale) {
                if (fs::remove(entry.path(), ec)) std::cout << "Removed old file " << entry.path().string() << "\n";
                // Once the file is removed, no other quantity needs to test it.
                break;
            }
        }
    }
}

// Makes every record, stages every file, then publishes them. The header and the stale removal
// come only after the commit.
int run(const Options& o) {
    const Model model(o.flow);
    const long nrec = o.flow.records;
    const std::size_t nb = model.nbins();

    StagedFiles staged(o.outdir);
    // Only single-file quantities get a handle. Per-record entries stay 0 and are unused.
    std::vector<std::size_t> handle(o.files.size(), 0);
    for (std::size_t q = 0; q < o.files.size(); ++q)
        if (!o.per_record.at(o.files[q]->name)) handle[q] = staged.open(o.files[q]->name);

    // Records are made `threads` at a time while the previous batch is written.
    unsigned threads = o.threads ? o.threads : std::max(1u, std::thread::hardware_concurrency());
    // Capped at the record count, so no worker slot is idle. Records are at least 1, so threads
    // stays at least 1.
    threads = static_cast<unsigned>(std::min<long>(threads, nrec));
    using Batch = std::vector<std::vector<std::vector<double>>>;
    // Two batches for double buffering. `batch[t][q]` is record t of the batch for file q.
    Batch batches[2] = {Batch(threads), Batch(threads)};
    // One `jthread` per record of the batch. The jthreads join when the inner block ends, so the
    // error slots are read only after every worker has finished. The first captured error is then
    // rethrown.
    auto make = [&](long r0, Batch& batch) {
        const long n = std::min<long>(threads, nrec - r0);
        std::vector<std::exception_ptr> errors(n);
        {
            std::vector<std::jthread> workers;
            for (long t = 0; t < n; ++t)
                workers.emplace_back([&, t] {
                    try {
                        model.make_record(r0 + t, o.files, batch[t]);
                    } catch (...) {
                        errors[t] = std::current_exception();
                    }
                });
        }
        for (auto& e : errors)
            if (e) std::rethrow_exception(e);
    };
    // One conversion buffer is enough, because `store` calls are sequential: each is awaited
    // before the next begins.
    std::vector<std::int32_t> ints;
    auto store = [&](long r0, const Batch& batch) {
        const long n = std::min<long>(threads, nrec - r0);
        for (long t = 0; t < n; ++t) {
            for (std::size_t q = 0; q < o.files.size(); ++q) {
                const Quantity& Q = *o.files[q];
                const std::vector<double>& rec = batch[t][q];
                const void* data = rec.data();
                std::size_t bytes = rec.size() * sizeof(double);
                // Count values are whole numbers under the 1e9 limit checked in `parse`, so the
                // cast to int32 is exact.
                if (o.old_int && Q.count) {
                    ints.resize(rec.size());
                    for (std::size_t i = 0; i < rec.size(); ++i) ints[i] = static_cast<std::int32_t>(rec[i]);
                    data = ints.data();
                    bytes = ints.size() * sizeof(std::int32_t);
                }
                if (o.per_record.at(Q.name))
                    staged.write(record_name(Q.name, r0 + t), data, bytes);
                else
                    staged.append(handle[q], data, bytes);
            }
        }
    };
    make(0, batches[0]);
    // k alternates between the two batches. Batch k is stored on an async task while the next
    // records are made into the other batch. `get()` waits for the store before that batch is
    // refilled. For example, with 20 records and 8 threads: 0–7 are made into batch 0, then stored
    // while 8–15 fill batch 1, then 16–19 refill batch 0, and the last pass stores those 4. The
    // stores run in record order, so single files get their records in sequence.
    for (long r0 = 0, k = 0; r0 < nrec; r0 += threads, k ^= 1) {
        auto writing = std::async(std::launch::async, [&, r0, k] { store(r0, batches[k]); });
        if (r0 + threads < nrec) make(r0 + threads, batches[k ^ 1]);
        // Also rethrows any error from the store.
        writing.get();
    }
    if (o.molecules.n > 0) write_molecules(staged, o.flow, o.molecules);
    // The header follows the data files, so a directory that has a new header already has its data
    // files in place.
    staged.commit();
    kestory::write_file_atomically(o.outdir + "/simulation_header", [&](std::ostream& out) { out << header_text(o); });
    // Runs last, so old files are removed only after the new ones exist. If any earlier step
    // throws, the old files are kept.
    remove_stale(o);
    std::cout << "Wrote " << o.files.size() << " quantities, " << nrec << " records of " << o.flow.nbins[0] << "x"
              << o.flow.nbins[1] << "x" << o.flow.nbins[2] << " bins (" << nb << " per record), to " << o.outdir << "\n";
    return 0;
}

}  // namespace

// Entry point: hands the program name, the arguments, `parse` and `run` to `sample_cli::main_of`.
int sample_writers::md_sample(int argc, char** argv) {
    return sample_cli::main_of("md_sample", argc, argv, parse, run);
}
