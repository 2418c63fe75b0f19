/*
 * Rng draws from one mt19937_64 seeded per stream and builds every distribution from uniform():
 * normal() on pairs of uniforms, gamma() and chi2() on normal() and uniform(), poisson() and
 * binomial() on uniform(). normal() caches its second value, so the numbers drawn depend on the
 * order of calls made on one Rng, not only on its seed.
 */
#pragma once
// Random variates for md_sample, written out here (not taken from <random>'s
// distributions) so that a seed gives the same numbers with every standard
// library. The engine is std::mt19937_64, whose output the standard fixes.
#include <cmath>
#include <cstdint>
#include <random>

namespace md_sample {

class Rng {
public:
    // One independent stream per (seed, record, averaging interval, quantity).
    Rng(std::uint64_t seed, std::uint64_t record, std::uint64_t interval, std::uint64_t stream) {
        // Each 64-bit key is split into its low and high 32-bit halves; of stream, only the low 32
        // bits enter the sequence.
        std::seed_seq seq{static_cast<std::uint32_t>(seed), static_cast<std::uint32_t>(seed >> 32),
                          static_cast<std::uint32_t>(record), static_cast<std::uint32_t>(record >> 32),
                          static_cast<std::uint32_t>(interval), static_cast<std::uint32_t>(interval >> 32),
                          static_cast<std::uint32_t>(stream)};
        engine_.seed(seq);
    }

    // Uniform on [0, 1) with 53 random bits.
    double uniform() { return static_cast<double>(engine_() >> 11) * 0x1.0p-53; }

    // Standard normal, Marsaglia's polar method (the second value is kept).
    double normal() {
        if (has_spare_) {
            has_spare_ = false;
            return spare_;
        }
        double u, v, s;
        do {
            u = 2.0 * uniform() - 1.0;
            v = 2.0 * uniform() - 1.0;
            s = u * u + v * v;
        } while (s >= 1.0 || s == 0.0);
        const double f = std::sqrt(-2.0 * std::log(s) / s);
        spare_ = v * f;
        has_spare_ = true;
        return u * f;
    }

    // Poisson(mean): inversion for small means, Hoermann's transformed
    // rejection (PTRS) above.
    std::int64_t poisson(double mean) {
        if (mean <= 0.0) return 0;
        if (mean < 10.0) {
            std::int64_t k = 0;
            double p = std::exp(-mean), cdf = p;
            const double u = uniform();
            // The loop also stops once p underflows to zero, so k cannot grow without end.
            // Example: mean 2 and u = 0.5 give p = 0.135, then cdf 0.406 at k = 1 and 0.677 at k =
            // 2, so 2 is returned.
            while (u > cdf && p > 0.0) {
                ++k;
                p *= mean / static_cast<double>(k);
                cdf += p;
            }
            return k;
        }
        const double slam = std::sqrt(mean), loglam = std::log(mean);
        const double b = 0.931 + 2.53 * slam;
        const double a = -0.059 + 0.02483 * b;
        const double invalpha = 1.1239 + 1.1328 / (b - 3.4);
        const double vr = 0.9277 - 3.6224 / (b - 2.0);
        for (;;) {
            const double u = uniform() - 0.5;
            const double v = uniform();
            const double us = 0.5 - std::fabs(u);
            const double k = std::floor((2.0 * a / us + b) * u + mean + 0.43);
            // Quick acceptance needs no logarithm; otherwise negative k and a thin edge region are
            // rejected before the full log-density test.
            if (us >= 0.07 && v <= vr) return static_cast<std::int64_t>(k);
            if (k < 0.0 || (us < 0.013 && v > us)) continue;
            if (std::log(v) + std::log(invalpha) - std::log(a / (us * us) + b) <=
                -mean + k * loglam - std::lgamma(k + 1.0))
                return static_cast<std::int64_t>(k);
        }
    }

    // Binomial(n, p): inversion when n·min(p, 1−p) is small, Hoermann's BTRS above.
    std::int64_t binomial(std::int64_t n, double p) {
        if (n <= 0 || p <= 0.0) return 0;
        if (p >= 1.0) return n;
        // Draws with p above one half go through the mirror n − Binomial(n, 1 − p), so the code
        // below always has p ≤ 0.5.
        if (p > 0.5) return n - binomial(n, 1.0 - p);
        const double q = 1.0 - p, dn = static_cast<double>(n);
        if (dn * p < 10.0) {
            const double s = p / q, a = (dn + 1.0) * s;
            double r = std::pow(q, dn), u = uniform();
            std::int64_t k = 0;
            while (u > r && k < n) {
                u -= r;
                ++k;
                // r steps from P(k − 1) to P(k), since a/k − s = (n + 1 − k)/k · p/q; u is spent
                // term by term, and k < n caps the result at n.
                r *= a / static_cast<double>(k) - s;
            }
            return k;
        }
        const double spq = std::sqrt(dn * p * q);
        const double b = 1.15 + 2.53 * spq;
        const double a = -0.0873 + 0.0248 * b + 0.01 * p;
        const double c = dn * p + 0.5;
        const double vr = 0.92 - 4.2 / b;
        const double alpha = (2.83 + 5.1 / b) * spq;
        const double lpq = std::log(p / q);
        const double m = std::floor((dn + 1.0) * p);
        const double h = std::lgamma(m + 1.0) + std::lgamma(dn - m + 1.0);
        for (;;) {
            const double u = uniform() - 0.5;
            double v = uniform();
            const double us = 0.5 - std::fabs(u);
            const double k = std::floor((2.0 * a / us + b) * u + c);
            // Candidates outside 0..n are drawn again before any test.
            if (k < 0.0 || k > dn) continue;
            if (us >= 0.07 && v <= vr) return static_cast<std::int64_t>(k);
            v = std::log(v * alpha / (a / (us * us) + b));
            if (v <= h - std::lgamma(k + 1.0) - std::lgamma(dn - k + 1.0) + (k - m) * lpq)
                return static_cast<std::int64_t>(k);
        }
    }

    // Gamma(shape, 1), Marsaglia and Tsang; shapes below 1 through Gamma(shape + 1).
    double gamma(double shape) {
        if (shape <= 0.0) return 0.0;
        if (shape < 1.0) {
            const double g = gamma(shape + 1.0);
            // A Gamma(shape + 1) variate scaled by U^(1/shape) has the Gamma(shape) law, so shapes
            // in (0, 1) also go through the main method.
            return g * std::pow(uniform(), 1.0 / shape);
        }
        const double d = shape - 1.0 / 3.0, c = 1.0 / std::sqrt(9.0 * d);
        for (;;) {
            double x, v;
            do {
                x = normal();
                v = 1.0 + c * x;
            } while (v <= 0.0);
            v = v * v * v;
            const double u = uniform();
            if (u < 1.0 - 0.0331 * x * x * x * x) return d * v;
            if (std::log(u) < 0.5 * x * x + d * (1.0 - v + std::log(v))) return d * v;
        }
    }

    // Chi-squared with k degrees of freedom.
    double chi2(double k) { return 2.0 * gamma(0.5 * k); }

private:
    std::mt19937_64 engine_;
    double spare_ = 0.0;
    bool has_spare_ = false;
};

}  // namespace md_sample
