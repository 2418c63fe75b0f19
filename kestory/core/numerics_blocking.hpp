#pragma once
// The standard error of the mean of correlated records by block averaging
// (Flyvbjerg and Petersen, J. Chem. Phys. 91, 461 (1989)), streamed: records
// arrive one at a time and each level k keeps, per value, the running mean and
// squared deviations of the means of blocks of 2^k records, plus the one
// half-finished block it is pairing up. Memory is O(log N) per value.
//
// GSL has no blocking routine; its running statistics (gsl_rstat) carry a
// quantile workspace per accumulator and know nothing of ratios, so the
// levels keep their own Welford sums here.
#include <cstddef>
#include <vector>

namespace kestory::numerics {

struct BlockingEstimate {
    double error = 0;            // standard error of the mean (0 for a constant series)
    bool plateau = false;        // false: the window is too short for its correlation
    std::size_t block_size = 0;  // records per block at the level taken
};

// Each of `nvalues` series gets its own blocking. A plain series is the
// record values; a ratio series (sum-first quantities such as Σmv / Σm) is
// given a numerator and a denominator per record, and the value of a block is
// the ratio of its sums (0/0 counts as 0).
//
// Plateau rule (Lee et al., Phys. Rev. E 83, 066706 (2011)): the smallest block
// size B with B^3 > 2 N (e_B / e_1)^4, e_B the estimate from blocks of B
// records, N the records seen, and at least two blocks. The ratio (e_B/e_1)^2
// estimates the correlation time τ, so this is the B where the bias of short
// blocks (~τ/B) meets the noise of few blocks (~sqrt(B/N)). When no level
// satisfies it the window is too short: the estimate of the largest level with
// two blocks or more is returned with plateau = false (it underestimates);
// fewer than two records give NaN with plateau = false.
// Processes that stream contiguous shares of one window each keep a share
// (`share`): the blocks stay aligned to the window's start, so a share's first
// and last block at each level are generally cut by its ends. Per level a
// share keeps the Welford sums of its whole blocks and the sums of its
// records in the cut first and last blocks; `joined` stitches the cut blocks
// of the shares in window order into whole ones and merges the Welford sums,
// giving the blocking of the whole window to rounding. O(log N) per value.
class BlockAverager {
public:
    explicit BlockAverager(std::size_t nvalues, bool ratio = false);
    // The share of records offset ... of a window of `window_records`.
    static BlockAverager share(std::size_t nvalues, bool ratio, std::size_t offset, std::size_t window_records);

    void add(const double* values);                    // a plain record
    void add(const double* num, const double* den);   // a ratio record

    std::size_t values() const { return nvalues_; }
    std::size_t records() const { return records_; }
    // Σnum / Σden over every record (the plain mean for a plain series).
    double mean(std::size_t value) const;
    // Levels that hold at least one whole block.
    std::size_t levels() const { return levels_.size(); }
    std::size_t blocks(std::size_t level) const { return levels_.at(level).count; }
    // The error estimate from the blocks of one level (needs two blocks).
    double level_error(std::size_t level, std::size_t value) const;
    BlockingEstimate estimate(std::size_t value) const;

    // A share flattened for message passing: every share of one window has
    // state_size doubles. Ends the share (its last cut blocks are closed).
    std::vector<double> share_state();
    static std::size_t state_size(std::size_t nvalues, bool ratio, std::size_t window_records);
    // The blocking of the whole window from the states of its shares in window order.
    static BlockAverager joined(std::size_t nvalues, bool ratio, std::size_t window_records,
                                const std::vector<const double*>& states);

private:
    struct Level {
        std::size_t count = 0;  // whole blocks seen
        std::vector<double> mean, m2;
        bool pending = false;
        bool pending_whole = true;
        std::size_t pending_index = 0;
        std::vector<double> pending_num, pending_den;
        // A share's records in its first and last block where these are cut.
        bool head = false, tail = false;
        std::vector<double> head_num, head_den, tail_num, tail_den;
    };
    void push(std::size_t level, std::size_t index, const double* num, const double* den, bool whole);
    void add_block(Level& l, std::size_t level, const double* num, const double* den);
    void close_share();
    Level& level_at(std::size_t level);

    std::size_t nvalues_;
    bool ratio_;
    std::size_t records_ = 0;
    std::vector<double> total_num_, total_den_;
    std::vector<Level> levels_;
    // A share's first record in the window and the window's top level (the
    // largest block that fits); a whole-window blocking has offset 0 and no top.
    std::size_t offset_ = 0;
    std::size_t top_ = static_cast<std::size_t>(-1);
    bool closed_ = false;
};

}  // namespace kestory::numerics
