#include "kestory/core/numerics_blocking.hpp"

#include <cmath>
#include <stdexcept>

#include "kestory/core/exceptions.hpp"

namespace kestory::numerics {

namespace {
double block_value(double num, double den) {
    const double r = num / den;
    return std::isnan(r) && num == 0 && den == 0 ? 0.0 : r;
}
}  // namespace

BlockAverager::BlockAverager(std::size_t nvalues, bool ratio)
    : nvalues_(nvalues), ratio_(ratio), total_num_(nvalues, 0.0), total_den_(ratio ? nvalues : 0, 0.0) {}

BlockAverager::Level& BlockAverager::level_at(std::size_t level) {
    if (level == levels_.size()) {
        Level l;
        l.mean.assign(nvalues_, 0.0);
        l.m2.assign(nvalues_, 0.0);
        l.pending_num.assign(nvalues_, 0.0);
        if (ratio_) l.pending_den.assign(nvalues_, 0.0);
        levels_.push_back(std::move(l));
    }
    return levels_[level];
}

void BlockAverager::add(const double* values) {
    if (ratio_) throw FormatError("a ratio blocking needs a numerator and a denominator per record");
    for (std::size_t i = 0; i < nvalues_; ++i) total_num_[i] += values[i];
    ++records_;
    push(0, values, nullptr);
}

void BlockAverager::add(const double* num, const double* den) {
    if (!ratio_) throw FormatError("a plain blocking takes one value per record");
    for (std::size_t i = 0; i < nvalues_; ++i) {
        total_num_[i] += num[i];
        total_den_[i] += den[i];
    }
    ++records_;
    push(0, num, den);
}

// A whole block of 2^level records: its value goes into the level's Welford
// sums, and it either waits for a partner or joins the one waiting into a
// block of the next level.
void BlockAverager::push(std::size_t level, const double* num, const double* den) {
    Level& l = level_at(level);
    const double size = std::ldexp(1.0, static_cast<int>(level));
    const double n = static_cast<double>(++l.count);
    for (std::size_t i = 0; i < nvalues_; ++i) {
        const double v = ratio_ ? block_value(num[i], den[i]) : num[i] / size;
        const double d = v - l.mean[i];
        l.mean[i] += d / n;
        l.m2[i] += d * (v - l.mean[i]);
    }
    if (!l.pending) {
        std::copy(num, num + nvalues_, l.pending_num.begin());
        if (ratio_) std::copy(den, den + nvalues_, l.pending_den.begin());
        l.pending = true;
        return;
    }
    for (std::size_t i = 0; i < nvalues_; ++i) l.pending_num[i] += num[i];
    if (ratio_) for (std::size_t i = 0; i < nvalues_; ++i) l.pending_den[i] += den[i];
    l.pending = false;
    // Growing levels_ moves the Level objects but not their vectors' storage,
    // so the pointers stay good.
    const double* pn = l.pending_num.data();
    const double* pd = ratio_ ? l.pending_den.data() : nullptr;
    push(level + 1, pn, pd);
}

double BlockAverager::mean(std::size_t value) const {
    if (ratio_) return block_value(total_num_.at(value), total_den_.at(value));
    return records_ ? total_num_.at(value) / static_cast<double>(records_) : 0.0;
}

double BlockAverager::level_error(std::size_t level, std::size_t value) const {
    const Level& l = levels_.at(level);
    if (l.count < 2) throw FormatError("a level needs two blocks for an error estimate");
    const double n = static_cast<double>(l.count);
    return std::sqrt(l.m2.at(value) / (n - 1) / n);
}

BlockingEstimate BlockAverager::estimate(std::size_t value) const {
    if (levels_.empty() || levels_[0].count < 2) return {std::nan(""), false, 0};  // nothing to estimate from
    const double e1 = level_error(0, value);
    if (e1 == 0) return {0.0, true, 1};  // a constant series is known exactly
    const double N = static_cast<double>(records_);
    std::size_t last = 0;
    for (std::size_t k = 0; k < levels_.size() && levels_[k].count >= 2; ++k) {
        last = k;
        const double eB = level_error(k, value);
        const double B = std::ldexp(1.0, static_cast<int>(k));
        const double tau = (eB / e1) * (eB / e1);
        if (B * B * B > 2 * N * tau * tau) return {eB, true, static_cast<std::size_t>(B)};
    }
    return {level_error(last, value), false, std::size_t{1} << last};
}

}  // namespace kestory::numerics
