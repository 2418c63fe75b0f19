#pragma once
// The faces of the bins seen as control volumes, as the MD code records them
// in its face files (Cartesian bins only). Per record of f steps of delta_t
// (time tau = delta_t f) and per face plane of area A:
//   crossings  n+ ~ Poisson(rho A tau J+) in the +axis direction, n- likewise,
//              J+- the Maxwellian's one-way fluxes; each crossing's normal
//              speed from the flux-weighted Maxwellian, its other components
//              N(u_t, T), its potential energy phi + N(0, phi_sd^2)
//   slab       molecules inside a slab of thickness delta_t about the plane,
//              counted at every step: Poisson(rho A delta_t f)
//   surface    the configurational pressure and its power on the plane, with
//              noise of the size of the volume-average files' noise
// One draw per plane: the upper face of a bin is the lower face of the next.
#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

#include "md_sample_model.hpp"
#include "md_sample_random.hpp"

namespace md_sample::faces {

// Stream ids after those of the bin files, so that the face files draw from
// streams of their own and leave every other file as it was.
enum Stream : std::uint64_t { Crossing = 11, Slab, SurfaceStress, SurfacePower };

using Index = std::array<long, 3>;

// The files made of molecules crossing the faces, drawn one by one.
inline bool draws_crossings(const std::string& name) { return name == "mflux" || name == "vflux" || name == "eflux"; }

// Along axis a, plane p is the lower face of the bins with index p. x and z
// are periodic (the upper face of the last bin is plane 0); y has n + 1
// planes, the outer two being the sliding boundaries of the Couette flow.
class Planes {
public:
    explicit Planes(const Model& m) : m_(m) {
        for (int a = 0; a < 3; ++a) {
            for (int b = 0; b < 3; ++b) extent_[a][b] = m.flow().nbins[b];
            if (a == 1) ++extent_[a][1];
        }
    }

    std::size_t count(int a) const {
        return static_cast<std::size_t>(extent_[a][0]) * static_cast<std::size_t>(extent_[a][1]) *
               static_cast<std::size_t>(extent_[a][2]);
    }

    // The plane cell that is face f (x-bottom, y-bottom, z-bottom, x-top,
    // y-top, z-top) of the bin with indices p, on the planes of axis f mod 3.
    Index plane(int f, Index p) const {
        const int a = f % 3;
        if (f >= 3 && ++p[a] == extent_[a][a]) p[a] = 0;  // only the periodic axes wrap
        return p;
    }

    std::size_t index(int a, const Index& p) const {
        const auto& e = extent_[a];
        return static_cast<std::size_t>(p[0] + e[0] * (p[1] + e[1] * p[2]));
    }

    template <class Fn>
    void each(int a, Fn fn) const {
        Index p{};
        for (p[2] = 0; p[2] < extent_[a][2]; ++p[2])
            for (p[1] = 0; p[1] < extent_[a][1]; ++p[1])
                for (p[0] = 0; p[0] < extent_[a][0]; ++p[0]) fn(index(a, p), p);
    }

    double area(int a) const { return m_.width((a + 1) % 3) * m_.width((a + 2) % 3); }

    // Streaming velocity on the plane cell p of axis a: u_x = shear * y.
    std::array<double, 3> velocity(int a, const Index& p) const {
        const double dy = m_.width(1);
        const double y = a == 1 ? m_.centres(1)[0] - 0.5 * dy + static_cast<double>(p[1]) * dy : m_.centres(1)[p[1]];
        return {m_.flow().shear * y, 0.0, 0.0};
    }

private:
    const Model& m_;
    std::array<Index, 3> extent_{};
};

// Speed w > 0 (in units of the thermal speed) of a molecule crossing a plane,
// density w phi(w - a), with a the streaming speed towards the plane.
inline double flux_speed(Rng& rng, double a) {
    auto rayleigh = [&] { return std::sqrt(-2.0 * std::log(1.0 - rng.uniform())); };
    if (a <= 0.0) {
        // Rayleigh proposal, accepted with exp(a w) <= 1.
        for (;;) {
            const double w = rayleigh();
            if (rng.uniform() < std::exp(a * w)) return w;
        }
    }
    // w <= a + |w - a|: propose x = w - a from (a + |x|) phi(x), a mixture of
    // a normal and a two-sided Rayleigh, accept with w / (a + |x|).
    const double p_normal = a / (a + std::sqrt(2.0 / std::numbers::pi));
    for (;;) {
        double x;
        if (rng.uniform() < p_normal) {
            x = rng.normal();
        } else {
            x = rayleigh();
            if (rng.uniform() < 0.5) x = -x;
        }
        const double w = a + x;
        if (w > 0.0 && rng.uniform() * (a + std::fabs(x)) < w) return w;
    }
}

// What crossed the plane cells of one axis, +axis direction positive:
// molecules, momentum (3 per cell) and energy (kinetic + potential).
struct Crossed {
    std::vector<double> net, momentum, energy;
};

struct Molecules {
    double density, temperature, potential, potential_sd;
};

// Draws the crossings of one plane cell, both directions, into the sums.
inline void cross(Rng& rng, const Molecules& mol, double rho_A_tau, int a, const std::array<double, 3>& u,
                  double& net, double* momentum, double& energy) {
    const double T = mol.temperature, sd = std::sqrt(T);
    const double an = u[a] / sd;
    const double pdf = std::exp(-0.5 * an * an) / std::sqrt(2.0 * std::numbers::pi);
    const double cdf = 0.5 * std::erfc(-an / std::numbers::sqrt2);
    const double up = sd * (pdf + an * cdf);  // one-way flux per density, +direction
    const double down = up - u[a];
    for (const int dir : {1, -1}) {
        const std::int64_t n = rng.poisson(rho_A_tau * (dir > 0 ? up : down));
        if (n == 0) continue;
        const double dn = static_cast<double>(n);
        double speed = 0.0, speed2 = 0.0;  // |v_a| and v_a^2
        for (std::int64_t k = 0; k < n; ++k) {
            const double w = sd * flux_speed(rng, dir * an);
            speed += w;
            speed2 += w * w;
        }
        momentum[a] += speed;  // dir * v_a = |v_a|
        double v2 = speed2;
        for (int t = 0; t < 3; ++t) {
            if (t == a) continue;
            // Sum S and square sum Q of n normal thermal components, drawn together.
            const double S = std::sqrt(dn * T) * rng.normal();
            const double Q = S * S / dn + T * rng.chi2(dn - 1.0);
            momentum[t] += dir * (dn * u[t] + S);
            v2 += dn * u[t] * u[t] + 2.0 * u[t] * S + Q;
        }
        const double pot = dn * mol.potential + std::sqrt(dn) * mol.potential_sd * rng.normal();
        net += dir * dn;
        energy += dir * (0.5 * v2 + pot);
    }
}

// The face draws of one record for one averaging interval f, drawn on first use.
class FaceSums {
public:
    FaceSums(const Model& m, const Planes& planes, long record, long f)
        : m_(m), planes_(planes), record_(record), f_(f) {}

    double tau() const { return m_.flow().delta_t * static_cast<double>(f_); }

    const std::array<Crossed, 3>& crossed() {
        if (crossed_[0].net.empty()) {
            Rng rng = stream(Crossing);
            const Flow& fl = m_.flow();
            const Molecules mol{fl.density, fl.temperature, fl.potential, fl.potential_sd};
            for (int a = 0; a < 3; ++a) {
                Crossed& c = crossed_[a];
                c.net.assign(planes_.count(a), 0.0);
                c.momentum.assign(3 * planes_.count(a), 0.0);
                c.energy.assign(planes_.count(a), 0.0);
                const double rho_A_tau = fl.density * planes_.area(a) * tau();
                planes_.each(a, [&](std::size_t cell, const Index& p) {
                    cross(rng, mol, rho_A_tau, a, planes_.velocity(a, p), c.net[cell], &c.momentum[3 * cell],
                          c.energy[cell]);
                });
            }
        }
        return crossed_;
    }

    const std::array<std::vector<double>, 3>& slab() {
        if (slab_[0].empty()) {
            Rng rng = stream(Slab);
            const Flow& fl = m_.flow();
            for (int a = 0; a < 3; ++a) {
                slab_[a].assign(planes_.count(a), 0.0);
                const double mean = fl.density * planes_.area(a) * tau();
                planes_.each(a, [&](std::size_t cell, const Index&) {
                    slab_[a][cell] = static_cast<double>(rng.poisson(mean));
                });
            }
        }
        return slab_;
    }

    // Zero-mean noise per plane cell and component, of the spread that the
    // volume-average files have per bin: scale * sqrt(rho / (V f)).
    std::array<std::vector<double>, 3> noise(Stream which, int ncomp, double scale) const {
        Rng rng = stream(which);
        const double sd = scale * std::sqrt(m_.flow().density / (m_.volume(0) * static_cast<double>(f_)));
        std::array<std::vector<double>, 3> out;
        for (int a = 0; a < 3; ++a) {
            out[a].resize(static_cast<std::size_t>(ncomp) * planes_.count(a));
            planes_.each(a, [&](std::size_t cell, const Index&) {
                for (int c = 0; c < ncomp; ++c) out[a][ncomp * cell + c] = sd * rng.normal();
            });
        }
        return out;
    }

private:
    Rng stream(Stream which) const {
        return Rng(m_.flow().seed, static_cast<std::uint64_t>(record_), static_cast<std::uint64_t>(f_), which);
    }

    const Model& m_;
    const Planes& planes_;
    long record_, f_;
    std::array<Crossed, 3> crossed_;
    std::array<std::vector<double>, 3> slab_;
};

}  // namespace md_sample::faces
