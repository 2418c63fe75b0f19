#include "kestory/core/numerics_blocking.hpp"

#include <algorithm>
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

namespace {
// The level of the largest block that fits in the window.
std::size_t top_level(std::size_t window_records) {
    std::size_t k = 0;
    while ((std::size_t{2} << k) <= window_records) ++k;
    return k;
}
}  // namespace

BlockAverager BlockAverager::share(std::size_t nvalues, bool ratio, std::size_t offset, std::size_t window_records) {
    BlockAverager b(nvalues, ratio);
    b.offset_ = offset;
    b.top_ = top_level(window_records);
    return b;
}

BlockAverager::Level& BlockAverager::level_at(std::size_t level) {
    if (level == levels_.size()) {
        Level l;
        l.mean.assign(nvalues_, 0.0);
        l.m2.assign(nvalues_, 0.0);
        l.pending_num.assign(nvalues_, 0.0);
        l.head_num.assign(nvalues_, 0.0);
        l.tail_num.assign(nvalues_, 0.0);
        if (ratio_) {
            l.pending_den.assign(nvalues_, 0.0);
            l.head_den.assign(nvalues_, 0.0);
            l.tail_den.assign(nvalues_, 0.0);
        }
        levels_.push_back(std::move(l));
    }
    return levels_[level];
}

void BlockAverager::add(const double* values) {
    if (ratio_) throw FormatError("a ratio blocking needs a numerator and a denominator per record");
    for (std::size_t i = 0; i < nvalues_; ++i) total_num_[i] += values[i];
    ++records_;
    push(0, offset_ + records_ - 1, values, nullptr, true);
}

void BlockAverager::add(const double* num, const double* den) {
    if (!ratio_) throw FormatError("a plain blocking takes one value per record");
    for (std::size_t i = 0; i < nvalues_; ++i) {
        total_num_[i] += num[i];
        total_den_[i] += den[i];
    }
    ++records_;
    push(0, offset_ + records_ - 1, num, den, true);
}

// The value of a whole block of 2^level records into the level's Welford sums.
void BlockAverager::add_block(Level& l, std::size_t level, const double* num, const double* den) {
    const double size = std::ldexp(1.0, static_cast<int>(level));
    const double n = static_cast<double>(++l.count);
    for (std::size_t i = 0; i < nvalues_; ++i) {
        const double v = ratio_ ? block_value(num[i], den[i]) : num[i] / size;
        const double d = v - l.mean[i];
        l.mean[i] += d / n;
        l.m2[i] += d * (v - l.mean[i]);
    }
}

// Block `index` of 2^level records, final: whole, it goes into the level's
// Welford sums, cut by a share's end it is kept as the share's first or last
// block; then it either waits for its partner or joins the one waiting into
// block index / 2 of the next level (cut when a half is cut or missing).
void BlockAverager::push(std::size_t level, std::size_t index, const double* num, const double* den, bool whole) {
    if (level > top_) return;  // a share's cut blocks past the window's largest
    Level& l = level_at(level);
    if (whole) {
        add_block(l, level, num, den);
    } else {
        const bool first = index == (offset_ >> level);
        std::copy(num, num + nvalues_, (first ? l.head_num : l.tail_num).begin());
        if (ratio_) std::copy(den, den + nvalues_, (first ? l.head_den : l.tail_den).begin());
        (first ? l.head : l.tail) = true;
    }
    if (index % 2 == 0) {
        std::copy(num, num + nvalues_, l.pending_num.begin());
        if (ratio_) std::copy(den, den + nvalues_, l.pending_den.begin());
        l.pending = true;
        l.pending_whole = whole;
        l.pending_index = index;
        return;
    }
    if (!l.pending) {  // the left half lies before the share
        push(level + 1, index / 2, num, den, false);
        return;
    }
    for (std::size_t i = 0; i < nvalues_; ++i) l.pending_num[i] += num[i];
    if (ratio_) for (std::size_t i = 0; i < nvalues_; ++i) l.pending_den[i] += den[i];
    l.pending = false;
    // Growing levels_ moves the Level objects but not their vectors' storage,
    // so the pointers stay good.
    const double* pn = l.pending_num.data();
    const double* pd = ratio_ ? l.pending_den.data() : nullptr;
    push(level + 1, index / 2, pn, pd, l.pending_whole && whole);
}

// A share's halves still waiting for a partner past its end go up as cut blocks.
void BlockAverager::close_share() {
    if (closed_) return;
    closed_ = true;
    for (std::size_t k = 0; k < levels_.size(); ++k) {
        if (!levels_[k].pending) continue;
        levels_[k].pending = false;
        const double* pn = levels_[k].pending_num.data();
        const double* pd = ratio_ ? levels_[k].pending_den.data() : nullptr;
        push(k + 1, levels_[k].pending_index / 2, pn, pd, false);
    }
}

std::size_t BlockAverager::state_size(std::size_t nvalues, bool ratio, std::size_t window_records) {
    const std::size_t sums = ratio ? 2 : 1;  // numerator (and denominator) per value
    const std::size_t per_level = 3 + nvalues * (2 + 2 * sums);
    return 2 + nvalues * sums + (top_level(window_records) + 1) * per_level;
}

// [offset, records, totals; per level: count, mean, m2, head?, head sums, tail?, tail sums]
std::vector<double> BlockAverager::share_state() {
    if (top_ == static_cast<std::size_t>(-1)) throw FormatError("only a share of a window has a share's state");
    close_share();
    std::vector<double> out;
    auto put = [&](const std::vector<double>& v) { out.insert(out.end(), v.begin(), v.end()); };
    out.push_back(static_cast<double>(offset_));
    out.push_back(static_cast<double>(records_));
    put(total_num_);
    put(total_den_);
    const std::vector<double> zeros(nvalues_, 0.0);
    for (std::size_t k = 0; k <= top_; ++k) {
        const Level* l = k < levels_.size() ? &levels_[k] : nullptr;
        out.push_back(l ? static_cast<double>(l->count) : 0.0);
        put(l ? l->mean : zeros);
        put(l ? l->m2 : zeros);
        out.push_back(l && l->head ? 1.0 : 0.0);
        put(l ? l->head_num : zeros);
        if (ratio_) put(l ? l->head_den : zeros);
        out.push_back(l && l->tail ? 1.0 : 0.0);
        put(l ? l->tail_num : zeros);
        if (ratio_) put(l ? l->tail_den : zeros);
    }
    return out;
}

namespace {
// Reads a share's state in the order share_state wrote it.
struct StateReader {
    const double* p;
    std::size_t n;
    double scalar() { return *p++; }
    const double* values() {
        const double* v = p;
        p += n;
        return v;
    }
};

// Chan et al.'s merge of Welford sums: (count, mean, m2) of b after those of a.
void merge_welford(std::size_t& count, std::vector<double>& mean, std::vector<double>& m2, double nb, const double* mean_b,
                   const double* m2_b) {
    if (nb == 0) return;
    const double na = static_cast<double>(count), n = na + nb;
    for (std::size_t i = 0; i < mean.size(); ++i) {
        const double delta = mean_b[i] - mean[i];
        mean[i] = na == 0 ? mean_b[i] : mean[i] + delta * nb / n;
        m2[i] += m2_b[i] + delta * delta * na * nb / n;
    }
    count += static_cast<std::size_t>(nb);
}
}  // namespace

BlockAverager BlockAverager::joined(std::size_t nvalues, bool ratio, std::size_t window_records,
                                    const std::vector<const double*>& states) {
    BlockAverager out(nvalues, ratio);
    const std::size_t top = top_level(window_records);
    std::vector<StateReader> readers;
    std::vector<std::pair<std::size_t, std::size_t>> spans;  // first and last record of each share that has any
    for (const double* s : states) {
        StateReader r{s, nvalues};
        const auto offset = static_cast<std::size_t>(r.scalar());
        const auto records = static_cast<std::size_t>(r.scalar());
        const double* num = r.values();
        for (std::size_t i = 0; i < nvalues; ++i) out.total_num_[i] += num[i];
        if (ratio) {
            const double* den = r.values();
            for (std::size_t i = 0; i < nvalues; ++i) out.total_den_[i] += den[i];
        }
        out.records_ += records;
        if (records == 0) continue;
        readers.push_back(r);
        spans.emplace_back(offset, offset + records - 1);
    }
    std::vector<double> open_num(nvalues), open_den(ratio ? nvalues : 0);
    for (std::size_t k = 0; k <= top; ++k) {
        Level& l = out.level_at(k);
        const std::size_t B = std::size_t{1} << k;
        std::size_t open_records = 0;
        auto open_with = [&](const double* num, const double* den, std::size_t records) {
            for (std::size_t i = 0; i < nvalues; ++i) open_num[i] += num[i];
            if (ratio) for (std::size_t i = 0; i < nvalues; ++i) open_den[i] += den[i];
            open_records += records;
        };
        auto clear_open = [&] {
            std::fill(open_num.begin(), open_num.end(), 0.0);
            std::fill(open_den.begin(), open_den.end(), 0.0);
            open_records = 0;
        };
        clear_open();
        // Window order: a share's cut first block completes the block the
        // shares before it opened, then come its whole blocks, then its cut
        // last block opens the next.
        for (std::size_t s = 0; s < readers.size(); ++s) {
            StateReader& r = readers[s];
            const auto [a, b] = spans[s];
            const double count = r.scalar();
            const double* mean = r.values();
            const double* m2 = r.values();
            const bool head = r.scalar() != 0;
            const double* head_num = r.values();
            const double* head_den = ratio ? r.values() : nullptr;
            const bool tail = r.scalar() != 0;
            const double* tail_num = r.values();
            const double* tail_den = ratio ? r.values() : nullptr;
            if (head) {
                open_with(head_num, head_den, std::min(b, (a / B + 1) * B - 1) - a + 1);
                if (open_records == B) {
                    out.add_block(l, k, open_num.data(), ratio ? open_den.data() : nullptr);
                    clear_open();
                }
            }
            merge_welford(l.count, l.mean, l.m2, count, mean, m2);
            if (tail) {
                clear_open();
                open_with(tail_num, tail_den, b - (b / B) * B + 1);
            }
        }
    }
    // The levels that hold a whole block, as a blocking of the whole window has them.
    while (!out.levels_.empty() && out.levels_.back().count == 0) out.levels_.pop_back();
    return out;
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
