/*
 * Draws and erases a one-line progress bar on a terminal stream. update() builds the text with
 * progress_line and redraws it in place after a carriage return. shown_ holds the text now on
 * screen: update() uses it to skip a redraw that would change nothing and to pad a shorter line,
 * and finish() uses it to blank exactly that many columns. The injected clock measures the delay
 * from construction, and progress_delay takes the delay from the environment.
 */
#include "quorvex/progress.hpp"

#include <algorithm>
#include <cstdlib>
#include <string>

namespace quorvex {

ProgressBar::ProgressBar(std::ostream& out, bool terminal, std::chrono::milliseconds delay, Clock now)
    : out_(out), terminal_(terminal), now_(std::move(now)), start_(now_()), delay_(delay) {}

ProgressBar::~ProgressBar() { finish(); }

void ProgressBar::update(long done, long total) {
    // Off a terminal, or before the delay has passed, nothing is drawn and shown_ stays empty, so
    // finish() then prints nothing.
    if (!terminal_ || now_() - start_ < delay_) return;
    const std::string line = progress_line(done, total);
    if (line == shown_) return;
    // Carriage return and a line as long as the last one: the bar is redrawn in place.
    out_ << '\r' << line << std::string(shown_.size() > line.size() ? shown_.size() - line.size() : 0, ' ')
         << std::flush;
    shown_ = line;
}

void ProgressBar::finish() {
    if (shown_.empty()) return;
    out_ << '\r' << std::string(shown_.size(), ' ') << '\r' << std::flush;
    shown_.clear();
}

std::string progress_line(long done, long total) {
    constexpr long width = 30;
    // done is clamped to 0..total, so the bar holds 0 to 30 marks; for example 35 of 100 gives
    // 35*30/100 = 10 '#'. A total of zero or less gives an empty bar.
    const long filled = total > 0 ? std::clamp(done, 0L, total) * width / total : 0;
    const std::string counts = std::to_string(done) + "/" + std::to_string(total);
    return "[" + std::string(filled, '#') + std::string(width - filled, '.') + "] " +
           std::string(counts.size() < 11 ? 11 - counts.size() : 0, ' ') + counts + " records";
}

std::chrono::milliseconds progress_delay() {
    const char* text = std::getenv("QUORVEX_PROGRESS_AFTER");
    if (!text || !*text) return std::chrono::seconds(1);
    char* end = nullptr;
    const double seconds = std::strtod(text, &end);
    // Trailing text, a negative value or NaN falls back to one second, and the 1e6 s cap keeps the
    // millisecond count in range.
    if (*end || !(seconds >= 0)) return std::chrono::seconds(1);
    return std::chrono::milliseconds(static_cast<long>(std::min(seconds, 1e6) * 1000));
}

}  // namespace quorvex
