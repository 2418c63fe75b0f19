// The distributed record sums without MPI: threads stand for the processes,
// each with its own reader, exchanging through shared slots.
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <thread>
#include <variant>

#include "kestory/core/distributed.hpp"
#include "kestory/core/exceptions.hpp"
#include "kestory/core/field.hpp"
#include "graded_reader.hpp"
#include "kestory/md/mdrawdata.hpp"
#include "testdirs.hpp"

using namespace kestory;
using qvtest::MDLayout;
using qvtest::TempDir;

namespace {
// The value of bin (i, j, k), record r and component c: a deterministic oscillation of amplitude
// 100 plus r itself, so every run writes the same records and no two records are alike.
double noise(long i, long j, long k, long r, long c) { return 100.0 * std::sin(0.9 * i + 1.7 * j + 0.4 * k + 0.31 * r + c) + r; }

// What the threads of one run share: a slot each, and a barrier around every exchange.
struct Exchange {
    // The barrier counts n threads, so each arrive_and_wait blocks until every rank has reached
    // it; each vector gets one slot per rank, indexed by rank.
    explicit Exchange(int n) : sync(n), failures(n), doubles(n), longs(n) {}
    std::barrier<> sync;
    std::vector<std::optional<PartFailure>> failures;
    std::vector<std::vector<double>> doubles;
    std::vector<std::vector<long>> longs;
    // Counts the calls of sum_all over all ranks together; the sums test expects exactly one per
    // process.
    std::atomic<int> sums{0};
};

// A Distribution whose ranks are threads of one process. Every collective call writes the caller's
// slot in the shared Exchange, waits at the barrier, reads all slots and waits again. Every rank
// must therefore make the same collective calls in the same order, because the barrier cannot tell
// one kind of call from another.
class ThreadRank : public Distribution {
public:
    ThreadRank(Exchange& x, int rank) : x_(x), rank_(rank) {}
    int rank() const override { return rank_; }
    // The rank count is the number of slots, which is the n the Exchange was built with.
    int size() const override { return static_cast<int>(x_.failures.size()); }
    // Every rank returns the same answer. Once all ranks have posted, each one scans the slots in
    // rank order and keeps the lowest rank's failure, so if ranks 1 and 2 both fail, every rank
    // returns rank 1's failure.
    std::optional<PartFailure> first_failure(const std::optional<PartFailure>& mine) override {
        x_.failures[rank_] = mine;
        x_.sync.arrive_and_wait();
        std::optional<PartFailure> first;
        for (const auto& f : x_.failures)
            if (f && !first) first = f;
        // Without this second wait, a fast rank could post its slot for a later call while a slow
        // rank is still scanning this call's slots.
        x_.sync.arrive_and_wait();
        return first;
    }
    void sum_all(std::span<double> values) override {
        ++x_.sums;
        combine(x_.doubles, values, [](double a, double b) { return a + b; });
    }
    void max_all(std::span<long> values) override {
        combine(x_.longs, values, [](long a, long b) { return std::max(a, b); });
    }

private:
    // Copies this rank's values into its slot and waits until all ranks have posted. It then folds
    // slots 0, 1, 2 and so on, in that fixed order, into each element, so every rank performs the
    // same operations in the same order and gets bit-identical results. All ranks must pass spans
    // of equal length, because every slot is read at each index of this rank's span.
    template <class T, class Op>
    void combine(std::vector<std::vector<T>>& slots, std::span<T> values, Op op) {
        slots[rank_].assign(values.begin(), values.end());
        x_.sync.arrive_and_wait();
        for (std::size_t k = 0; k < values.size(); ++k) {
            T v = slots[0][k];
            for (std::size_t r = 1; r < slots.size(); ++r) v = op(v, slots[r][k]);
            values[k] = v;
        }
        // As in first_failure, the closing wait keeps the slots unchanged until every rank has
        // read them.
        x_.sync.arrive_and_wait();
    }
    Exchange& x_;
    int rank_;
};

// What `run` threw, with its kind: a file's format or anything else.
std::string failure_of_call(const std::function<void()>& run) {
    // An empty string stands for a normal return, and on_ranks relies on that; an exception not
    // derived from std::exception is not caught here.
    try {
        run();
    } catch (const FormatError& e) {
        return std::string("FormatError: ") + e.what();
    } catch (const std::exception& e) {
        return std::string("other: ") + e.what();
    }
    return "";
}

// With `edges`, a reader whose bins differ in width along the axes that have them.
std::shared_ptr<Field> open_field(const std::string& dir, const MDLayout& m, const qvtest::BinEdges* edges = nullptr) {
    // The graded reader takes the bin edges; otherwise the plain MD reader opens the "vbins"
    // records with nperbin values per bin.
    if (edges) return std::make_shared<Field>(std::make_shared<qvtest::GradedReader>(dir, m.nperbin, *edges));
    return std::make_shared<Field>(std::make_shared<MD_RawData>(dir, "vbins", "d", m.nperbin));
}

// `reduce(field)` in `n` threads standing for processes; what each returned or threw.
template <class Result>
std::vector<std::variant<Result, std::string>> on_ranks(int n, const std::string& dir, const MDLayout& m,
                                                        const std::function<Result(Field&)>& reduce, int* sums = nullptr,
                                                        const qvtest::BinEdges* edges = nullptr) {
    // x must outlive every thread, since each ThreadRank holds a reference to it; the joins below
    // make sure it does.
    Exchange x(n);
    std::vector<std::variant<Result, std::string>> out(static_cast<std::size_t>(n));
    std::vector<std::thread> threads;
    for (int r = 0; r < n; ++r) {
        // r is captured by value because the loop variable changes while the threads run.
        // Everything else, including out, is shared by reference, and each thread writes only its
        // own element of out.
        threads.emplace_back([&, r] {
            // Each thread opens its own Field and reader, so the ranks share no reading state.
            const auto field = open_field(dir, m, edges);
            field->chunk_bytes = 1;  // many pieces per block
            // The scope lives until the lambda ends, so it covers the whole reduce call, and this
            // rank's ThreadRank serves the collective calls made there.
            const DistributionScope scope(std::make_shared<ThreadRank>(x, r));
            // The exception has to be caught inside the thread: one that leaves a std::thread's
            // function calls std::terminate and would end the whole test run.
            const std::string failure = failure_of_call([&] { out[r] = reduce(*field); });
            // A failure replaces the result, so each element of out holds either the rank's answer
            // or its message.
            if (!failure.empty()) out[r] = failure;
        });
    }
    for (auto& t : threads) t.join();
    // Read only after every join, when no thread can still be counting.
    if (sums) *sums = x.sums;
    return out;
}
}  // namespace

// Case (2, 4, 5) puts 3 records on 5 ranks. Since block sizes may differ by at most one and may
// not be negative, three ranks get one record each and two get an empty block whose end is its
// start minus one.
TEST(RankBlock, ContiguousBlocksCoverTheWindowInRankOrder) {
    // (first, last, processes)
    const std::vector<std::tuple<long, long, int>> cases{{0, 9, 1}, {0, 9, 3}, {5, 11, 7}, {2, 4, 5}, {0, 99, 64}};
    for (const auto& [first, last, size] : cases) {
        // smallest starts above any possible block size and largest at zero, so the first block
        // sets both.
        long next = first, smallest = last + 1, largest = 0;
        for (int r = 0; r < size; ++r) {
            const auto [s, e] = rank_block(first, last, r, size);
            EXPECT_EQ(s, next) << first << "-" << last << " rank " << r << " of " << size;
            next = std::max(next, e + 1);
            smallest = std::min(smallest, e - s + 1);
            largest = std::max(largest, e - s + 1);
        }
        // Together the blocks must end exactly at last, leaving no record out.
        EXPECT_EQ(next, last + 1);
        EXPECT_LE(largest - smallest, 1);
        EXPECT_GE(smallest, 0);
    }
}

TEST(DistributedSums, EveryProcessGetsTheOneProcessMean) {
    TempDir dir;
    // 3 × 4 × 2 bins with 2 values per bin and unit domain sizes.
    const MDLayout m{3, 4, 2, 2, 1, 1, 1};
    qvtest::write_header(dir.path(), m);
    // The final true writes one file per record.
    qvtest::write_records(dir.path(), "vbins", m, 5, noise, true);
    // (processes, first and last record, averaged axes): more processes than records leaves some without any.
    const std::vector<std::tuple<int, long, long, std::vector<int>>> cases{
        {2, 0, 4, {0, 2, 3}}, {3, 1, 4, {0, 1, 2, 3}}, {4, 2, 3, {2, 3}}, {3, 0, 4, {3}}};
    // Case (4, 2, 3) has two records for four ranks, so two ranks hold none, yet each must still
    // make its one exchange of the sums.
    for (const auto& [n, first, last, axes] : cases) {
        // The reference is the same average with no DistributionScope, so a single process reads
        // the whole window.
        const Array alone = open_field(dir.path(), m)->averaged_data(first, last, axes);
        int sums = 0;
        const auto got = on_ranks<Array>(n, dir.path(), m, [&](Field& f) { return f.averaged_data(first, last, axes); }, &sums);
        EXPECT_EQ(sums, n) << "one exchange of the sums per process";
        for (int r = 0; r < n; ++r) {
            ASSERT_TRUE(std::holds_alternative<Array>(got[r])) << std::get<std::string>(got[r]);
            const Array& a = std::get<Array>(got[r]);
            ASSERT_EQ(a.shape(), alone.shape());
            // The tolerance is relative because the ranks add partial sums in a different grouping
            // from one process, which can change the last bits.
            for (std::size_t k = 0; k < a.size(); ++k)
                EXPECT_NEAR(a.data()[k], alone.data()[k], 1e-12 * std::abs(alone.data()[k])) << n << " processes, rank " << r;
        }
    }
}

TEST(DistributedSums, ABrokenRecordInOneBlockFailsEveryProcessAlike) {
    TempDir dir;
    const MDLayout m{3, 4, 2, 2, 1, 1, 1};
    qvtest::write_header(dir.path(), m);
    qvtest::write_records(dir.path(), "vbins", m, 6, noise, true);
    // Cutting record 5's file to 8 bytes breaks it. With 6 records split into contiguous blocks in
    // rank order, record 5 falls in the last rank's block, so only that rank meets it while
    // reading, and every other rank must learn of it through the exchange.
    std::filesystem::resize_file(std::filesystem::path(dir.path()) / "vbins.0000005", 8);
    const std::string alone = failure_of_call([&] { open_field(dir.path(), m)->averaged_data(0, 5, {0, 1, 2, 3}); });
    // The single-process message names the broken file, and every rank must return exactly this
    // string, kind prefix included.
    ASSERT_NE(alone.find("vbins.0000005"), std::string::npos) << alone;
    for (int n : {2, 3}) {
        const auto got = on_ranks<Array>(n, dir.path(), m, [](Field& f) { return f.averaged_data(0, 5, {0, 1, 2, 3}); });
        for (int r = 0; r < n; ++r) {
            ASSERT_TRUE(std::holds_alternative<std::string>(got[r])) << n << " processes, rank " << r;
            EXPECT_EQ(std::get<std::string>(got[r]), alone) << n << " processes, rank " << r;
        }
    }
}

// Errors by block averaging: each process blocks its own records, the blocks
// aligned to the window's start, and the shares join into the one-process
// blocking. Windows of odd lengths and offsets, one record per process, more
// processes than records.
TEST(DistributedErrors, EveryProcessGetsTheOneProcessStandardErrors) {
    TempDir dir;
    const MDLayout m{3, 4, 2, 2, 1, 1, 1};
    qvtest::write_header(dir.path(), m);
    // 23 records allow windows of uneven length: case (2, 7, 7) is one record for two ranks, and
    // (3, 2, 4) is one record per rank.
    qvtest::write_records(dir.path(), "vbins", m, 23, noise, true);
    // (processes, first and last record, averaged axes)
    const std::vector<std::tuple<int, long, long, std::vector<int>>> cases{
        {2, 0, 22, {0, 2, 3}}, {3, 1, 22, {0, 1, 2, 3}}, {4, 5, 17, {3}}, {3, 2, 4, {0, 2, 3}}, {4, 3, 5, {1, 3}},
        {2, 7, 7, {0, 1, 3}}};
    for (const auto& [n, first, last, axes] : cases) {
        SCOPED_TRACE(std::to_string(n) + " processes, records " + std::to_string(first) + " to " + std::to_string(last));
        // The single-process blocking that each rank's joined result must reproduce.
        const Field::WithErrors alone = open_field(dir.path(), m)->averaged_with_errors(first, last, axes);
        const auto got = on_ranks<Field::WithErrors>(n, dir.path(), m, [&](Field& f) {
            return f.averaged_with_errors(first, last, axes);
        });
        for (int r = 0; r < n; ++r) {
            ASSERT_TRUE(std::holds_alternative<Field::WithErrors>(got[r])) << std::get<std::string>(got[r]);
            const auto& w = std::get<Field::WithErrors>(got[r]);
            // records and no_plateau are counts, so they must agree exactly.
            EXPECT_EQ(w.records, alone.records);
            EXPECT_EQ(w.no_plateau, alone.no_plateau);
            ASSERT_EQ(w.mean.shape(), alone.mean.shape());
            ASSERT_EQ(w.error.shape(), alone.error.shape());
            for (std::size_t k = 0; k < w.mean.size(); ++k) {
                EXPECT_NEAR(w.mean.data()[k], alone.mean.data()[k], 1e-12 * std::abs(alone.mean.data()[k])) << "rank " << r;
                const double e = alone.error.data()[k];
                // A NaN error never falls within any tolerance, so a NaN in the reference must be
                // matched by a NaN on the rank.
                if (std::isnan(e)) {
                    EXPECT_TRUE(std::isnan(w.error.data()[k])) << "rank " << r;
                } else {
                    EXPECT_NEAR(w.error.data()[k], e, 1e-12 * e) << "rank " << r;
                }
            }
        }
    }
}

// Bins of uneven width: each process weights its records before the sums are
// added, so every process gets the one-process weighted mean and errors.
TEST(DistributedSums, UnevenBinsAreWeightedAlikeOnEveryProcess) {
    TempDir dir;
    const MDLayout m{3, 4, 2, 2, 1, 1, 1};
    qvtest::write_header(dir.path(), m);
    qvtest::write_records(dir.path(), "vbins", m, 7, noise, true);
    // Four x edges make the layout's three x bins 0.2, 0.1 and 0.7 wide, and three z edges make
    // its two z bins 0.1 and 0.9 wide; y is left even.
    const qvtest::BinEdges edges{std::vector<double>{0.0, 0.2, 0.3, 1.0}, {}, std::vector<double>{0.0, 0.1, 1.0}};
    const std::vector<std::tuple<int, long, long, std::vector<int>>> cases{{2, 0, 6, {0, 2, 3}}, {3, 1, 6, {0, 1, 2, 3}},
                                                                          {4, 2, 5, {2, 3}}};
    for (const auto& [n, first, last, axes] : cases) {
        SCOPED_TRACE(std::to_string(n) + " processes, records " + std::to_string(first) + " to " + std::to_string(last));
        const Array alone = open_field(dir.path(), m, &edges)->averaged_data(first, last, axes);
        const Array unweighted = open_field(dir.path(), m)->averaged_data(first, last, axes);
        double moved = 0;
        // The largest change the weights make at any element. If it were near zero, the
        // comparisons below could not tell weighted sums from unweighted ones.
        for (std::size_t k = 0; k < alone.size(); ++k) moved = std::max(moved, std::abs(alone.data()[k] - unweighted.data()[k]));
        EXPECT_GT(moved, 1e-3) << "the weights change the mean";
        const Field::WithErrors alone_errors = open_field(dir.path(), m, &edges)->averaged_with_errors(first, last, axes);
        const auto means = on_ranks<Array>(n, dir.path(), m, [&](Field& f) { return f.averaged_data(first, last, axes); },
                                           nullptr, &edges);
        // Means and errors run in separate sets of threads, each set with its own Exchange.
        const auto errors = on_ranks<Field::WithErrors>(
            n, dir.path(), m, [&](Field& f) { return f.averaged_with_errors(first, last, axes); }, nullptr, &edges);
        for (int r = 0; r < n; ++r) {
            ASSERT_TRUE(std::holds_alternative<Array>(means[r])) << std::get<std::string>(means[r]);
            ASSERT_TRUE(std::holds_alternative<Field::WithErrors>(errors[r])) << std::get<std::string>(errors[r]);
            const Array& a = std::get<Array>(means[r]);
            const auto& w = std::get<Field::WithErrors>(errors[r]);
            ASSERT_EQ(a.shape(), alone.shape());
            ASSERT_EQ(w.mean.shape(), alone.shape());
            for (std::size_t k = 0; k < a.size(); ++k) {
                EXPECT_NEAR(a.data()[k], alone.data()[k], 1e-12 * std::abs(alone.data()[k])) << "rank " << r;
                EXPECT_NEAR(w.mean.data()[k], alone.data()[k], 1e-12 * std::abs(alone.data()[k])) << "rank " << r;
                // Both calls' means are checked against the one-process weighted mean, and the
                // error against the one-process weighted errors.
                EXPECT_NEAR(w.error.data()[k], alone_errors.error.data()[k], 1e-12 * alone_errors.error.data()[k]) << "rank " << r;
            }
        }
    }
}

// A window past the records and a broken record file: every process throws what one process does.
TEST(DistributedErrors, ARefusedWindowOrABrokenRecordFailsEveryProcessAlike) {
    TempDir dir;
    const MDLayout m{3, 4, 2, 2, 1, 1, 1};
    qvtest::write_header(dir.path(), m);
    qvtest::write_records(dir.path(), "vbins", m, 9, noise, true);
    // Record 6 of the nine is cut to 8 bytes.
    std::filesystem::resize_file(std::filesystem::path(dir.path()) / "vbins.0000006", 8);
    // (first and last record, what the message names)
    const std::vector<std::tuple<long, long, std::string>> cases{{0, 12, "12"}, {2, 8, "vbins.0000006"}};
    for (const auto& [first, last, named] : cases) {
        const std::string alone = failure_of_call([&] { open_field(dir.path(), m)->averaged_with_errors(first, last, {0, 1, 2, 3}); });
        ASSERT_NE(alone.find(named), std::string::npos) << alone;
        for (int n : {2, 3}) {
            const auto got = on_ranks<Field::WithErrors>(n, dir.path(), m, [&](Field& f) {
                return f.averaged_with_errors(first, last, {0, 1, 2, 3});
            });
            for (int r = 0; r < n; ++r) {
                ASSERT_TRUE(std::holds_alternative<std::string>(got[r])) << n << " processes, rank " << r;
                EXPECT_EQ(std::get<std::string>(got[r]), alone) << n << " processes, rank " << r;
            }
        }
    }
}
