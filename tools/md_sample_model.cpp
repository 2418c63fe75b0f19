/*
 * Builds one record of synthetic MD bin files from a steady flow model: the mean Couette flow (or
 * its cylindrical form) plus sampled fluctuations. Model holds the bin geometry and streaming
 * velocity. make_record creates one Sums per averaging interval f, so every file that shares an
 * interval shares its draws. Each Sums draws lazily, from its own seeded stream, the counts N, the
 * thermal velocity sum s, the second-moment tensor C, the potential and the polymer split. Face
 * files go through faces::Planes, faces::FaceSums and fill_faces instead. Every record is laid out
 * component-major: value c of bin b sits at b + nb * c.
 */
#include "md_sample_model.hpp"

#include <cmath>
#include <map>
#include <numbers>
#include <optional>
#include <stdexcept>

#include "md_sample_faces.hpp"
#include "md_sample_random.hpp"

namespace md_sample {

// Built once, on the first call, as a function-local static, so the returned reference and the
// pointers taken into it stay valid for the rest of the program. The second column is the number
// of values per bin. Entries with a trailing true are face files, with 6 values (one per face) or
// 18 values (three per face).
const std::vector<Quantity>& quantities() {
    static const std::vector<Quantity> list = {
        {"mbins", 1, true, false, Interval::Mass, "molecule counts"},
        {"msolv", 1, true, false, Interval::Mass, "solvent molecule counts"},
        {"mpoly", 1, true, false, Interval::Mass, "polymer molecule counts (binomial share of mbins)"},
        {"msnap", 1, true, true, Interval::Snap, "molecule counts of one sample"},
        {"vbins", 3, false, false, Interval::Vel, "summed velocities"},
        {"vsolv", 3, false, false, Interval::Vel, "summed solvent velocities"},
        {"vpoly", 3, false, false, Interval::Vel, "summed polymer velocities (vsolv + vpoly = vbins)"},
        {"vsnap", 3, false, true, Interval::Snap, "summed velocities of one sample"},
        {"Fext", 3, false, false, Interval::Vel, "summed external force (zero)"},
        {"combin", 3, false, true, Interval::Vel, "summed positions relative to the bin centre"},
        {"Tbins", 1, false, false, Interval::Temp, "summed squared speeds"},
        {"ebins", 1, false, false, Interval::Energy, "summed energies"},
        {"esnap", 1, false, true, Interval::Snap, "summed energies of one sample"},
        {"Fvext", 1, false, false, Interval::Eflux, "summed external power (zero mean)"},
        {"P", 1, false, false, Interval::Vflux, "scalar pressure, a third of the trace of pVA"},
        {"pVA_k", 9, false, false, Interval::Stress, "kinetic pressure tensor"},
        {"pVA_c", 9, false, false, Interval::Stress, "configurational pressure tensor"},
        {"pVA", 9, false, false, Interval::Stress, "pressure tensor, pVA_k + pVA_c"},
        {"hfVA_k", 3, false, true, Interval::Heatflux, "kinetic heat flux (zero mean)"},
        {"hfVA_c", 3, false, true, Interval::Heatflux, "configurational heat flux (zero mean)"},
        {"hfVA", 3, false, true, Interval::Heatflux, "heat flux, hfVA_k + hfVA_c"},
        {"mflux", 6, true, false, Interval::Mflux, "net molecule crossings of the faces", true},
        {"msurf", 6, true, false, Interval::Surfm, "molecules counted on the faces", true},
        {"vflux", 18, false, false, Interval::Vflux, "momentum flux through the faces", true},
        {"psurface", 18, false, false, Interval::Vflux, "configurational pressure on the faces", true},
        {"eflux", 6, false, false, Interval::Eflux, "energy flux through the faces", true},
        {"esurface", 6, false, false, Interval::Eflux, "power of the configurational pressure on the faces", true},
        {"dsurf_mflux", 6, true, false, Interval::Mflux, "crossings due to moving faces (zero)", true},
        {"dsurf_vflux", 18, false, false, Interval::Vflux, "momentum flux due to moving faces (zero)", true},
        {"dsurf_eflux", 6, false, false, Interval::Eflux, "energy flux due to moving faces (zero)", true},
    };
    return list;
}

// Linear search by exact name, returning a pointer into the static table, or nullptr when no entry
// matches.
const Quantity* find_quantity(const std::string& name) {
    for (const auto& q : quantities())
        if (name == q.name) return &q;
    return nullptr;
}

// Maps an interval kind to its number of averaged steps f. That f keys both the Sums group and the
// random streams.
long Intervals::of(Interval which) const {
    switch (which) {
        case Interval::Mass: return mass;
        case Interval::Vel: return vel;
        case Interval::Temp: return temp;
        case Interval::Energy: return energy;
        case Interval::Stress: return stress;
        case Interval::Heatflux: return heatflux;
        case Interval::Vflux: return vflux;
        case Interval::Eflux: return eflux;
        case Interval::Mflux: return mflux;
        // A zero surfm means no separate interval was set, so the slab counts use the mflux
        // interval.
        case Interval::Surfm: return surfm ? surfm : mflux;
        // Snapshot files hold a single sample, so f = 1.
        case Interval::Snap: return 1;
    }
    // Reached only when the enum holds a value outside the listed cases.
    return 1;
}

Model::Model(const Flow& flow) : flow_(flow) {
    nb_ = static_cast<std::size_t>(nx()) * static_cast<std::size_t>(ny()) * static_cast<std::size_t>(nz());
    std::array<double, 3> length = flow_.domain;
    // For cylindrical bins the three axes are radius (the annulus width), angle (a full turn) and
    // z.
    if (flow_.cylindrical) length = {flow_.r_io - flow_.r_oi, 2.0 * std::numbers::pi, flow_.domain[2]};
    for (int a = 0; a < 3; ++a) {
        const long n = flow_.nbins[a];
        width_[a] = length[a] / static_cast<double>(n);
        centre_[a].resize(n);
        // Centres are symmetric about zero: for length 10 and 4 bins, width 2.5 gives -3.75,
        // -1.25, 1.25 and 3.75. In the cylindrical case the radial centres are therefore measured
        // from the middle of the annulus, not from r_oi.
        for (long i = 0; i < n; ++i) centre_[a][i] = -0.5 * length[a] + (static_cast<double>(i) + 0.5) * width_[a];
    }
    if (flow_.cylindrical) {
        // The annular sector between r_oi + i dr and r_oi + (i + 1) dr.
        volume_r_.resize(nx());
        for (long i = 0; i < nx(); ++i) {
            const double rmid = flow_.r_oi + (static_cast<double>(i) + 0.5) * width_[0];
            // Sector volume r dr dtheta dz taken at the mid radius: r_oi = 1, dr = 0.5 and i = 0
            // give rmid = 1.25.
            volume_r_[i] = rmid * width_[0] * width_[1] * width_[2];
        }
    } else {
        // Cartesian bins all share one volume, so one entry is stored.
        volume_r_.assign(1, width_[0] * width_[1] * width_[2]);
    }
}

// Cartesian flow has u_x = shear * y, so only j matters. The cylindrical flow has an azimuthal
// component shear * radial centre, so only i matters.
std::array<double, 3> Model::velocity(long i, long j) const {
    if (flow_.cylindrical) return {0.0, flow_.shear * centre_[0][i], 0.0};
    return {flow_.shear * centre_[1][j], 0.0, 0.0};
}

namespace {

// Random streams, one per kind of draw, so that a file's values do not depend
// on which other files are written.
enum Stream : std::uint64_t { Counts = 1, Thermal, Tensor, Potential, Split, Position, Config, HeatK, HeatC, Power };

// The sums over the f samples of one record, drawn on first use.
class Sums {
public:
    Sums(const Model& model, long record, long f) : m_(model), record_(record), f_(f) {}

    long f() const { return f_; }

    // The counts summed over f samples are drawn as a single Poisson variable per bin. An empty
    // vector marks "not drawn yet".
    const std::vector<std::int64_t>& N() {
        if (N_.empty()) {
            Rng rng = stream(Counts);
            N_.resize(m_.nbins());
            // lambda takes the radial index i because cylindrical bin volumes grow with radius.
            each_bin([&](std::size_t b, long i, long) { N_[b] = rng.poisson(lambda(i)); });
        }
        return N_;
    }

    // Sum of thermal velocities, 3 per bin.
    const std::vector<double>& s() {
        // The sum of N thermal components, each N(0, T), is drawn directly as N(0, N T) per axis.
        // A bin with N = 0 gets sd 0 and so a zero sum.
        if (s_.empty()) {
            // N is drawn before it is read here. Each accessor uses its own stream, so calling the
            // accessors in any order gives the same values.
            N();
            Rng rng = stream(Thermal);
            s_.resize(3 * m_.nbins());
            const double T = m_.flow().temperature;
            for (std::size_t b = 0; b < m_.nbins(); ++b) {
                const double sd = std::sqrt(static_cast<double>(N_[b]) * T);
                for (int c = 0; c < 3; ++c) s_[3 * b + c] = sd * rng.normal();
            }
        }
        return s_;
    }

    // Sum of c c^T, 6 per bin: xx, yy, zz, xy, xz, yz.
    const std::vector<double>& C() {
        // The scatter splits as s s^T / n plus T times a Wishart with n - 1 degrees of freedom.
        // For normal samples the centred part is independent of the sum, so it can be drawn after
        // s.
        if (C_.empty()) {
            s();
            Rng rng = stream(Tensor);
            C_.resize(6 * m_.nbins());
            const double T = m_.flow().temperature;
            for (std::size_t b = 0; b < m_.nbins(); ++b) {
                const std::int64_t n = N_[b];
                double* c = &C_[6 * b];
                // An empty bin has no scatter. Skipping it also avoids the 1 / n below.
                if (n == 0) {
                    for (int k = 0; k < 6; ++k) c[k] = 0.0;
                    continue;
                }
                double W[6];
                wishart(rng, n - 1, W);
                const double* sb = &s_[3 * b];
                const double inv = 1.0 / static_cast<double>(n);
                c[0] = sb[0] * sb[0] * inv + T * W[0];
                c[1] = sb[1] * sb[1] * inv + T * W[1];
                c[2] = sb[2] * sb[2] * inv + T * W[2];
                c[3] = sb[0] * sb[1] * inv + T * W[3];
                c[4] = sb[0] * sb[2] * inv + T * W[4];
                c[5] = sb[1] * sb[2] * inv + T * W[5];
            }
        }
        return C_;
    }

    // Summed potential energy: N phi + sqrt(N) sd N(0,1).
    const std::vector<double>& potential() {
        if (pot_.empty()) {
            N();
            Rng rng = stream(Potential);
            pot_.resize(m_.nbins());
            const double phi = m_.flow().potential, sd = m_.flow().potential_sd;
            for (std::size_t b = 0; b < m_.nbins(); ++b) {
                const double n = static_cast<double>(N_[b]);
                // A bin with N = 0 gets 0, because both terms carry n.
                pot_[b] = n * phi + std::sqrt(n) * sd * rng.normal();
            }
        }
        return pot_;
    }

    // Polymer share: count Np ~ Binomial(N, fraction) and the sum of its
    // thermal velocities given the whole sum s.
    void split(const std::vector<std::int64_t>*& Np, const std::vector<double>*& sp) {
        // Given the total sum s of n thermal components, the sum over a random k of them is normal
        // with mean (k/n) s and variance T k (n - k) / n. For n = 10 and k = 4 that is 0.4 s and
        // 2.4 T.
        if (Np_.empty()) {
            s();
            Rng rng = stream(Split);
            Np_.resize(m_.nbins());
            sp_.resize(3 * m_.nbins());
            const double T = m_.flow().temperature;
            for (std::size_t b = 0; b < m_.nbins(); ++b) {
                const std::int64_t n = N_[b];
                const std::int64_t k = rng.binomial(n, m_.flow().poly_fraction);
                Np_[b] = k;
                // Guards the empty bin, whose binomial draw is 0 and whose share is 0.
                const double frac = n > 0 ? static_cast<double>(k) / static_cast<double>(n) : 0.0;
                const double sd = n > 0 ? std::sqrt(T * static_cast<double>(k) * static_cast<double>(n - k) /
                                                    static_cast<double>(n))
                                        : 0.0;
                for (int c = 0; c < 3; ++c) sp_[3 * b + c] = frac * s_[3 * b + c] + sd * rng.normal();
            }
        }
        // Both outputs point at members of this object, so they stay valid as long as the Sums
        // lives in its map.
        Np = &Np_;
        sp = &sp_;
    }

    // Zero-mean noise per bin and component with the given spread.
    template <class Spread>
    std::vector<double> noise(Stream which, int ncomp, Spread spread) {
        // The stream is reseeded on every call, so asking for the same stream twice returns
        // identical noise.
        Rng rng = stream(which);
        std::vector<double> out(static_cast<std::size_t>(ncomp) * m_.nbins());
        each_bin([&](std::size_t b, long i, long) {
            const double sd = spread(b, i);
            for (int c = 0; c < ncomp; ++c) out[ncomp * b + c] = sd * rng.normal();
        });
        return out;
    }

    // The expected molecule count over the f samples, for example density 0.8, volume 2 and f =
    // 100 give 160.
    double lambda(long i) const { return m_.flow().density * m_.volume(i) * static_cast<double>(f_); }

    template <class Fn>
    void each_bin(Fn fn) const {
        // x runs fastest, so b matches the flat bin index that the records and N_ use.
        std::size_t b = 0;
        for (long k = 0; k < m_.nz(); ++k)
            for (long j = 0; j < m_.ny(); ++j)
                for (long i = 0; i < m_.nx(); ++i, ++b) fn(b, i, j);
    }

private:
    Rng stream(Stream which) const {
        // Seeded by seed, record, f and kind. The same record and interval always reproduce the
        // same draws, while different intervals or kinds stay independent.
        return Rng(m_.flow().seed, static_cast<std::uint64_t>(record_), static_cast<std::uint64_t>(f_), which);
    }

    // Wishart(I, n) in 3-D, 6 values as C above: direct sums of outer products
    // for n < 3, Bartlett's decomposition otherwise.
    static void wishart(Rng& rng, std::int64_t n, double* W) {
        for (int k = 0; k < 6; ++k) W[k] = 0.0;
        // n is N - 1 here, so n can be 0, 1 or 2. Those cases are summed directly from n outer
        // products of standard normals; n = 0 leaves W zero.
        if (n < 3) {
            for (std::int64_t t = 0; t < n; ++t) {
                const double x = rng.normal(), y = rng.normal(), z = rng.normal();
                W[0] += x * x, W[1] += y * y, W[2] += z * z, W[3] += x * y, W[4] += x * z, W[5] += y * z;
            }
            return;
        }
        const double dn = static_cast<double>(n);
        // Bartlett: a lower-triangular A with sqrt(chi2(n - r)) on the diagonal and standard
        // normals below it. W = A A^T, expanded term by term in the 6-value order.
        const double a00 = std::sqrt(rng.chi2(dn)), a11 = std::sqrt(rng.chi2(dn - 1.0)),
                     a22 = std::sqrt(rng.chi2(dn - 2.0));
        const double a10 = rng.normal(), a20 = rng.normal(), a21 = rng.normal();
        W[0] = a00 * a00;
        W[1] = a10 * a10 + a11 * a11;
        W[2] = a20 * a20 + a21 * a21 + a22 * a22;
        W[3] = a00 * a10;
        W[4] = a00 * a20;
        W[5] = a10 * a20 + a11 * a21;
    }

    const Model& m_;
    long record_, f_;
    std::vector<std::int64_t> N_, Np_;
    std::vector<double> s_, C_, pot_, sp_;
};

// Index of tensor component (a, b) in the 6-value symmetric layout.
constexpr int sym(int a, int b) {
    // For example sym(1, 0) swaps to (0, 1) and gives 3, while sym(2, 1) gives 5.
    if (a == b) return a;
    if (a > b) std::swap(a, b);
    return a == 0 ? (b == 1 ? 3 : 4) : 5;
}

// Configurational pressure of the flow, value 3a + b: pconf on the diagonal,
// -viscosity * shear in xy and yx (pVA_c without its noise).
std::array<double, 9> conf_pressure(const Flow& fl) {
    std::array<double, 9> P{};
    P[0] = P[4] = P[8] = fl.pconf;
    // Indices 1 and 3 are xy and yx in the row-major 3x3 layout.
    P[1] = P[3] = -fl.viscosity * fl.shear;
    return P;
}

// One record of a face file: value f (or 3f + c) of every bin from the plane
// cell that is its face f. The fluxes are per area and time, the counts whole.
void fill_faces(const Model& m, const faces::Planes& planes, const std::string& name, faces::FaceSums& g,
                std::vector<double>& rec) {
    enum class Kind { Mflux, Msurf, Vflux, Psurface, Eflux, Esurface };
    // The caller has already zeroed rec, so the dsurf_ files stay zero.
    if (name.starts_with("dsurf_")) return;  // the control volumes stand still
    // The throw sits inside the conditional expression, so any unlisted name fails before any draw
    // is made.
    const Kind kind = name == "mflux"      ? Kind::Mflux
                      : name == "msurf"    ? Kind::Msurf
                      : name == "vflux"    ? Kind::Vflux
                      : name == "psurface" ? Kind::Psurface
                      : name == "eflux"    ? Kind::Eflux
                      : name == "esurface" ? Kind::Esurface
                                           : throw std::logic_error("no generator for " + name);
    const Flow& fl = m.flow();
    const std::size_t nb = m.nbins();
    const auto Pc = conf_pressure(fl);
    const double T = fl.temperature;
    // FaceSums caches its crossings, so mflux, vflux and eflux of one interval are built from the
    // same molecules and agree with each other.
    const std::array<faces::Crossed, 3>* crossed = faces::draws_crossings(name) ? &g.crossed() : nullptr;
    const std::array<std::vector<double>, 3>* slab = kind == Kind::Msurf ? &g.slab() : nullptr;
    std::array<std::vector<double>, 3> noise;
    // The stress noise scales with T and the power noise with T^(3/2), as the volume-average files
    // do.
    if (kind == Kind::Psurface) noise = g.noise(faces::SurfaceStress, 3, T);
    if (kind == Kind::Esurface) noise = g.noise(faces::SurfacePower, 1, T * std::sqrt(T));
    auto put = [&](std::size_t b, int c, double v) { rec[b + nb * static_cast<std::size_t>(c)] = v; };

    std::size_t b = 0;
    for (long k = 0; k < m.nz(); ++k)
        for (long j = 0; j < m.ny(); ++j)
            for (long i = 0; i < m.nx(); ++i, ++b)
                for (int f = 0; f < 6; ++f) {
                    const int a = f % 3;
                    // For example bin i with face f = 3 (x-top) maps to x-plane i + 1, which is
                    // plane 0 for the last bin.
                    const faces::Index p = planes.plane(f, {i, j, k});
                    const std::size_t cell = planes.index(a, p);
                    const double per_area_time = 1.0 / (planes.area(a) * g.tau());
                    switch (kind) {
                        // Mass crossings and slab counts are written as whole counts, not per area
                        // and time.
                        case Kind::Mflux: put(b, f, (*crossed)[a].net[cell]); break;
                        case Kind::Msurf: put(b, f, (*slab)[a][cell]); break;
                        case Kind::Eflux: put(b, f, (*crossed)[a].energy[cell] * per_area_time); break;
                        case Kind::Esurface: {
                            const auto u = planes.velocity(a, p);
                            double power = 0.0;
                            // Power is row a of the pressure times u. Only the y faces get a
                            // nonzero mean: -viscosity * shear * shear * y.
                            for (int c = 0; c < 3; ++c) power += Pc[3 * a + c] * u[c];
                            put(b, f, power + noise[a][cell]);
                            break;
                        }
                        case Kind::Vflux:
                            for (int c = 0; c < 3; ++c)
                                put(b, 3 * f + c, (*crossed)[a].momentum[3 * cell + c] * per_area_time);
                            break;
                        case Kind::Psurface:
                            for (int c = 0; c < 3; ++c) put(b, 3 * f + c, Pc[3 * a + c] + noise[a][3 * cell + c]);
                            break;
                    }
                }
}

}  // namespace

void Model::make_record(long record, const std::vector<const Quantity*>& wanted,
                        std::vector<std::vector<double>>& out) const {
    // One Sums per distinct f. std::map keeps references stable while later groups are added.
    std::map<long, Sums> sums;
    auto group = [&](Interval which) -> Sums& {
        const long f = flow_.intervals.of(which);
        return sums.try_emplace(f, *this, record, f).first->second;
    };
    const double T = flow_.temperature;
    // The same xy shear stress that conf_pressure puts in entries 1 and 3.
    const double tau = -flow_.viscosity * flow_.shear;  // xy pressure of the shear stress
    out.assign(wanted.size(), {});

    // Kinetic tensor sum over molecules of v v^T for bin b: N u u + u s + s u + C.
    auto kinetic = [&](Sums& g, std::size_t b, long i, long j, double* P) {
        const auto u = velocity(i, j);
        const double n = static_cast<double>(g.N()[b]);
        const double* s = &g.s()[3 * b];
        const double* C = &g.C()[6 * b];
        for (int a = 0; a < 3; ++a)
            for (int c = 0; c < 3; ++c) P[3 * a + c] = n * u[a] * u[c] + u[a] * s[c] + s[a] * u[c] + C[sym(a, c)];
    };
    auto conf_noise = [&](Sums& g) {
        const double rho = flow_.density;
        const double f = static_cast<double>(g.f());
        // The spread T sqrt(rho / (V f)) shrinks as the bin volume or the number of averaged steps
        // grows.
        return g.noise(Config, 6, [&](std::size_t, long i) { return T * std::sqrt(rho / (volume(i) * f)); });
    };

    // The planes are built only when some face file is requested, and then only once for all of
    // them.
    std::optional<faces::Planes> planes;
    std::map<long, faces::FaceSums> face_sums;

    for (std::size_t q = 0; q < wanted.size(); ++q) {
        const Quantity& Q = *wanted[q];
        const std::string name = Q.name;
        if (Q.face) {
            // Face planes are defined for Cartesian bins only.
            if (flow_.cylindrical) throw std::logic_error(name + " needs Cartesian bins");
            if (!planes) planes.emplace(*this);
            const long f = flow_.intervals.of(Q.interval);
            out[q].assign(static_cast<std::size_t>(Q.nperbin) * nb_, 0.0);
            // Face draws are keyed by interval, like Sums, so face files that share f share their
            // crossings and slabs.
            faces::FaceSums& sums = face_sums.try_emplace(f, *this, *planes, record, f).first->second;
            fill_faces(*this, *planes, name, sums, out[q]);
            continue;
        }
        Sums& g = group(Q.interval);
        std::vector<double>& rec = out[q];
        rec.assign(static_cast<std::size_t>(Q.nperbin) * nb_, 0.0);
        const double f = static_cast<double>(g.f());
        auto put = [&](std::size_t b, int c, double v) { rec[b + nb_ * static_cast<std::size_t>(c)] = v; };

        // msnap runs through the same code, but its Snap interval gives f = 1.
        if (name == "mbins" || name == "msnap") {
            const auto& N = g.N();
            for (std::size_t b = 0; b < nb_; ++b) put(b, 0, static_cast<double>(N[b]));
        } else if (name == "msolv" || name == "mpoly" || name == "vsolv" || name == "vpoly") {
            const std::vector<std::int64_t>* Np;
            const std::vector<double>* sp;
            g.split(Np, sp);
            const auto& N = g.N();
            const auto& s = g.s();
            const bool poly = name == "mpoly" || name == "vpoly";
            g.each_bin([&](std::size_t b, long i, long j) {
                const double np = static_cast<double>((*Np)[b]);
                const double n = poly ? np : static_cast<double>(N[b]) - np;
                // Count files have one value per bin; velocity files have three.
                if (Q.nperbin == 1) {
                    put(b, 0, n);
                    return;
                }
                const auto u = velocity(i, j);
                for (int c = 0; c < 3; ++c) {
                    const double sc = poly ? (*sp)[3 * b + c] : s[3 * b + c] - (*sp)[3 * b + c];
                    put(b, c, n * u[c] + sc);
                }
            });
        } else if (name == "vbins" || name == "vsnap") {
            const auto& N = g.N();
            const auto& s = g.s();
            g.each_bin([&](std::size_t b, long i, long j) {
                const auto u = velocity(i, j);
                for (int c = 0; c < 3; ++c) put(b, c, static_cast<double>(N[b]) * u[c] + s[3 * b + c]);
            });
        } else if (name == "Fext") {
            // No body force acts: the record stays zero.
        } else if (name == "combin") {
            const auto& N = g.N();
            // The offset of a molecule, uniform across the bin, has variance 1/12 in units of the
            // width. The sum over N molecules is drawn as normal with sd sqrt(N / 12), then scaled
            // by each axis width.
            const auto pos = g.noise(Position, 3, [&](std::size_t b, long) {
                return std::sqrt(static_cast<double>(N[b]) / 12.0);
            });
            for (std::size_t b = 0; b < nb_; ++b)
                for (int c = 0; c < 3; ++c) put(b, c, pos[3 * b + c] * width_[c]);
        } else if (name == "Tbins" || name == "ebins" || name == "esnap") {
            // Tbins is the trace of the summed v v^T, that is the sum of v^2. ebins and esnap use
            // half of it plus the summed potential.
            const bool energy = name != "Tbins";
            const std::vector<double>* pot = energy ? &g.potential() : nullptr;
            g.each_bin([&](std::size_t b, long i, long j) {
                double P[9];
                kinetic(g, b, i, j, P);
                const double K = P[0] + P[4] + P[8];
                put(b, 0, energy ? 0.5 * K + (*pot)[b] : K);
            });
        } else if (name == "Fvext") {
            const auto& N = g.N();
            // Zero-mean external power with sd sqrt(N) T per bin.
            const auto fv = g.noise(Power, 1, [&](std::size_t b, long) { return std::sqrt(static_cast<double>(N[b])) * T; });
            for (std::size_t b = 0; b < nb_; ++b) put(b, 0, fv[b]);
        } else if (name == "pVA_k" || name == "pVA_c" || name == "pVA" || name == "P") {
            // P needs both the kinetic and the configurational part, so both flags are set for it.
            const bool kin = name != "pVA_c", conf = name != "pVA_k";
            std::vector<double> noise;
            if (conf) noise = conf_noise(g);
            g.each_bin([&](std::size_t b, long i, long j) {
                double P[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
                if (kin) {
                    kinetic(g, b, i, j, P);
                    // Divides by V f to turn the sum over f samples into a per-sample average per
                    // unit volume.
                    for (double& p : P) p /= volume(i) * f;
                }
                if (conf) {
                    for (int a = 0; a < 3; ++a)
                        for (int c = 0; c < 3; ++c) P[3 * a + c] += noise[6 * b + sym(a, c)] + (a == c ? flow_.pconf : 0.0);
                    P[1] += tau;
                    P[3] += tau;
                }
                // The scalar pressure is a third of the trace of the full tensor.
                if (name == "P") {
                    put(b, 0, (P[0] + P[4] + P[8]) / 3.0);
                } else {
                    for (int c = 0; c < 9; ++c) put(b, c, P[c]);
                }
            });
        } else if (name == "hfVA_k" || name == "hfVA_c" || name == "hfVA") {
            const double T32 = T * std::sqrt(T);
            std::vector<double> hk, hc;
            if (name != "hfVA_c") {
                const auto& N = g.N();
                hk = g.noise(HeatK, 3, [&](std::size_t b, long i) {
                    // Kinetic heat-flux spread sqrt(35/4 N) T^(3/2) / (V f). It grows with the
                    // count and is averaged over volume and samples.
                    return std::sqrt(35.0 / 4.0 * static_cast<double>(N[b])) * T32 / (volume(i) * f);
                });
            }
            if (name != "hfVA_k") {
                const double rho = flow_.density;
                hc = g.noise(HeatC, 3, [&](std::size_t, long i) { return T32 * std::sqrt(rho / (volume(i) * f)); });
            }
            // Either part may be absent; an empty vector adds 0.
            for (std::size_t b = 0; b < nb_; ++b)
                for (int c = 0; c < 3; ++c)
                    put(b, c, (hk.empty() ? 0.0 : hk[3 * b + c]) + (hc.empty() ? 0.0 : hc[3 * b + c]));
        } else {
            // A name that no branch handles fails the whole record instead of writing zeros.
            throw std::logic_error("no generator for " + name);
        }
    }
}

}  // namespace md_sample
