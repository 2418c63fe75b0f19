#pragma once
// The batch mode's progress bar for long reads. It is drawn only on a
// terminal and only once its delay has passed, so quick runs, and output sent
// to files or pipes, stay as they were; finish() erases it.
#include <chrono>
#include <functional>
#include <ostream>
#include <string>

namespace quorvex {

class ProgressBar {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // Draws on `out` when `terminal`, not before `delay` has passed since construction.
    ProgressBar(std::ostream& out, bool terminal, std::chrono::milliseconds delay = std::chrono::seconds(1),
                Clock now = std::chrono::steady_clock::now);
    ~ProgressBar();
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    // `done` of `total` records of the current read.
    void update(long done, long total);
    // Erases the bar, if one was drawn.
    void finish();

private:
    std::ostream& out_;
    bool terminal_;
    Clock now_;
    std::chrono::steady_clock::time_point start_;
    std::chrono::milliseconds delay_;
    std::string shown_;  // the line on the terminal now; empty: none
};

// "[#######.............]   35/100 records"
std::string progress_line(long done, long total);

// The delay before the bar shows: 1 s, or the seconds in QUORVEX_PROGRESS_AFTER.
std::chrono::milliseconds progress_delay();

}  // namespace quorvex
