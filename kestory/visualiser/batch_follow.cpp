#include "kestory/visualiser/batch_follow.hpp"

#include <signal.h>
#include <time.h>

#include <atomic>
#include <cerrno>

#include "kestory/visualiser/viewstate.hpp"

namespace kestory::visualiser {

namespace {

volatile sig_atomic_t end_requested = 0;

extern "C" void request_end(int) { end_requested = 1; }

// While alive, SIGINT and SIGTERM end the following between two writes (a
// write under way finishes, so no output is left half written); the previous
// handlers come back after.
class EndOnSignal {
public:
    EndOnSignal() {
        end_requested = 0;
        struct sigaction action {};
        action.sa_handler = request_end;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;  // no SA_RESTART: the wait between looks ends at once
        sigaction(SIGINT, &action, &old_int_);
        sigaction(SIGTERM, &action, &old_term_);
    }
    ~EndOnSignal() {
        sigaction(SIGINT, &old_int_, nullptr);
        sigaction(SIGTERM, &old_term_, nullptr);
    }
    EndOnSignal(const EndOnSignal&) = delete;
    EndOnSignal& operator=(const EndOnSignal&) = delete;

private:
    struct sigaction old_int_ {}, old_term_ {};
};

// Waits one interval; a signal cuts it short.
void wait_for(std::chrono::milliseconds interval) {
    const auto ms = interval.count();
    timespec wait{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    nanosleep(&wait, nullptr);
}

// The centre record that puts a window of half-width `width` on the newest of records 0 ... last.
long newest_centre(long last, std::optional<long> width) {
    ClampedWindow w;
    w.set_max(last);
    w.set_width(width.value_or(0));
    w.set_centre(last);
    return w.centre();
}

}  // namespace

long follow_batch(BatchRequest request, const FollowOptions& options,
                  const std::function<void(const std::vector<std::string>&)>& written) {
    if (request.rec || request.time) throw BatchError("--follow keeps the window on the newest records: leave out --rec and --time");
    EndOnSignal signals;
    // The field is resolved once and counted again at each look; each write reads the directory anew.
    const BatchView view = resolve_batch_view(request);
    request.field = view.fieldname;
    long last = whole_records(view.field->refresh());
    request.rec = newest_centre(last, request.recwidth);
    written(run_batch(request));
    long rewrites = 0;
    while (!end_requested && (!options.updates || rewrites < *options.updates)) {
        wait_for(options.interval);
        if (end_requested) break;
        const long now = whole_records(view.field->refresh());
        if (now == last) continue;
        last = now;
        request.rec = newest_centre(last, request.recwidth);
        written(run_batch(request));
        ++rewrites;
    }
    return rewrites;
}

}  // namespace kestory::visualiser
