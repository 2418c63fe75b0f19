#pragma once
// Start-up of plane Couette flow: fluid at rest between walls at y = 0 and
// y = L until t = 0, when the wall at y = L starts moving at speed U.
//   u(y, t) = U·y/L − Σₙ 2U(−1)ⁿ⁺¹/(nπ) · sin(nπy/L) · exp(−n²π²νt/L²)
// The sample generators of the continuum solvers write this flow, and their
// tests check what the readers return against it.
#include <cmath>
#include <numbers>

namespace couette_startup {

struct Flow {
    double U = 1.0;   // speed of the moving wall (y = L)
    double L = 1.0;   // channel height
    double nu = 1.0;  // kinematic viscosity
};

namespace detail {
// Terms decay as exp(−n²·a); stop once a term's decay factor is below double
// precision. At very small t the series converges slowly: cap the terms so a
// call stays cheap (the error of the cap is then below 2U/(π·n_max)).
inline int terms_needed(double a) {
    constexpr int n_max = 200000;
    if (a <= 0.0) return n_max;
    const double n = std::sqrt(40.0 / a);  // exp(−40) ≈ 4e-18
    return n >= n_max ? n_max : static_cast<int>(n) + 1;
}
inline double decay_rate(const Flow& f) {
    return std::numbers::pi * std::numbers::pi * f.nu / (f.L * f.L);
}
}  // namespace detail

// Streamwise velocity at height y (0 ≤ y ≤ L) and time t ≥ 0. At t = 0 the
// fluid is at rest except at the moving wall itself.
inline double velocity(const Flow& f, double y, double t) {
    if (t <= 0.0) return y >= f.L ? f.U : 0.0;
    const double a = detail::decay_rate(f) * t;
    const int nterms = detail::terms_needed(a);
    double sum = 0.0;
    for (int n = 1; n <= nterms; ++n) {
        const double sign = (n % 2 == 1) ? 1.0 : -1.0;
        const double k = n * std::numbers::pi / f.L;
        sum += sign * 2.0 * f.U / (n * std::numbers::pi) * std::sin(k * y) *
               std::exp(-a * n * n);
    }
    return f.U * y / f.L - sum;
}

// Shear rate ∂u/∂y at height y and time t > 0 (the wall stress is ν·ρ times
// this at y = 0 and y = L).
inline double shear_rate(const Flow& f, double y, double t) {
    if (t <= 0.0) return 0.0;
    const double a = detail::decay_rate(f) * t;
    const int nterms = detail::terms_needed(a);
    double sum = 0.0;
    for (int n = 1; n <= nterms; ++n) {
        const double sign = (n % 2 == 1) ? 1.0 : -1.0;
        sum += sign * 2.0 * f.U / f.L * std::cos(n * std::numbers::pi * y / f.L) *
               std::exp(-a * n * n);
    }
    return f.U / f.L - sum;
}

}  // namespace couette_startup
