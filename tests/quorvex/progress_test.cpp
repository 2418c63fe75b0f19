// The batch mode's progress bar: drawn only on a terminal and only once its
// delay has passed, redrawn in place, erased when done.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "quorvex/progress.hpp"

using namespace std::chrono_literals;
using quorvex::ProgressBar;

namespace {
// A clock the test moves by hand.
struct FakeClock {
    // Value-initialised to the clock's epoch; the tests only ever move it forward, so only the
    // time between updates matters.
    std::chrono::steady_clock::time_point now{};
    ProgressBar::Clock function() {
        // The lambda captures this and reads now on every call, so moving now between two updates
        // changes the time the bar sees; the FakeClock must outlive the bar.
        return [this] { return now; };
    }
};
}  // namespace

TEST(ProgressBar, DrawnOnlyOnATerminalAndOnlyOnceTheDelayHasPassed) {
    const struct {
        bool terminal;
        std::chrono::milliseconds elapsed;
        bool drawn;
    } cases[] = {
        {false, 5000ms, false},
        {true, 0ms, false},
        {true, 999ms, false},
        {true, 1000ms, true},
        {true, 5000ms, true},
    };
    // With a 1 s delay, 999 ms stays blank and 1000 ms draws, so the delay counts as passed when
    // the elapsed time equals it; without a terminal even 5000 ms draws nothing.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.terminal) + " after " + std::to_string(c.elapsed.count()) + " ms");
        std::ostringstream out;
        FakeClock clock;
        {
            // The bar lives only in this block; the expected text below shows that destroying it
            // erases a drawn line.
            ProgressBar bar(out, c.terminal, 1s, clock.function());
            bar.update(1, 4);
            clock.now += c.elapsed;
            bar.update(2, 4);
        }
        // Only the 2/4 line can appear: the first update comes at the start, before any delay has
        // passed.
        const std::string line = quorvex::progress_line(2, 4);
        if (c.drawn) {
            // The line, then blanks over it and the cursor back at the start: nothing is left.
            EXPECT_EQ(out.str(), "\r" + line + "\r" + std::string(line.size(), ' ') + "\r");
        } else {
            EXPECT_EQ(out.str(), "");
        }
    }
}

TEST(ProgressBar, ARedrawCoversTheLongerLineBeforeItAndFinishIsOnce) {
    std::ostringstream out;
    FakeClock clock;
    // A zero delay lets the very first update draw.
    ProgressBar bar(out, true, 0ms, clock.function());
    bar.update(123456, 1234567);
    const std::string longer = quorvex::progress_line(123456, 1234567), shorter = quorvex::progress_line(3, 10);
    ASSERT_GT(longer.size(), shorter.size());
    bar.update(3, 10);
    bar.update(3, 10);  // the same line is not written again
    // No erase between the two lines: the shorter one is padded with as many blanks as the longer
    // exceeds it by, so no tail of the longer line is left.
    EXPECT_EQ(out.str(), "\r" + longer + "\r" + shorter + std::string(longer.size() - shorter.size(), ' '));
    bar.finish();
    const std::size_t written = out.str().size();
    // A second finish writes nothing, checked by the output's length staying put.
    bar.finish();
    EXPECT_EQ(out.str().size(), written);
}

// The bar is 30 characters of '#' and '.', with hashes being done * 30 / total rounded down:
// 50/100 gives 15 and 1/3 gives 10, while a total of 0 gives no hashes rather than a division by
// zero.
TEST(ProgressBar, LineFillsInProportionAndCountsTheRecords) {
    const struct {
        long done, total;
        long hashes;
        const char* counts;
    } cases[] = {
        {0, 100, 0, "0/100"}, {50, 100, 15, "50/100"}, {100, 100, 30, "100/100"}, {1, 3, 10, "1/3"},
        {5, 0, 0, "5/0"},  // a read of nothing divides by nothing
    };
    for (const auto& c : cases) {
        const std::string line = quorvex::progress_line(c.done, c.total);
        SCOPED_TRACE(line);
        EXPECT_EQ(std::count(line.begin(), line.end(), '#'), c.hashes);
        EXPECT_EQ(std::count(line.begin(), line.end(), '.'), 30 - c.hashes);
        EXPECT_NE(line.find(std::string(" ") + c.counts + " records"), std::string::npos);
    }
}

// The variable is read as seconds and may be fractional, so "2.5" gives 2500 ms; a negative value,
// a word or a trailing unit all fall back to the 1000 ms default.
TEST(ProgressBar, DelayComesFromTheEnvironmentWhenItIsANumberOfSeconds) {
    const struct {
        const char* value;  // nullptr: unset
        std::chrono::milliseconds delay;
    } cases[] = {
        {nullptr, 1000ms}, {"", 1000ms}, {"0", 0ms}, {"2.5", 2500ms}, {"-1", 1000ms}, {"soon", 1000ms}, {"1s", 1000ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "unset");
        // The last argument 1 overwrites a value left by the previous case.
        if (c.value) setenv("QUORVEX_PROGRESS_AFTER", c.value, 1);
        else unsetenv("QUORVEX_PROGRESS_AFTER");
        EXPECT_EQ(quorvex::progress_delay(), c.delay);
    }
    // Unset again so that no later test inherits the last case's value.
    unsetenv("QUORVEX_PROGRESS_AFTER");
}
