/*
 * Pumps the toolkit's events by hand: when no event loop is active, a single process-wide loop is
 * made active so that Pending and Dispatch have one to act on.
 */
#include "kestory/visualiser/events.hpp"

#include <wx/app.h>
#include <wx/evtloop.h>

namespace kestory::visualiser {

bool handle_events(std::chrono::milliseconds limit, const std::function<bool()>& done) {
    static wxEventLoop* loop = nullptr;  // one loop for the process
    if (!wxEventLoopBase::GetActive()) {
        if (!loop) loop = new wxEventLoop();
        wxEventLoopBase::SetActive(loop);
    }
    wxEventLoopBase* active = wxEventLoopBase::GetActive();
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!(done && done())) {
        while (active->Pending()) active->Dispatch();
        wxTheApp->ProcessPendingEvents();
        if (done && done()) return true;
        if (std::chrono::steady_clock::now() >= end) return !done;
        // Waits at most 1 ms for an event while a condition is polled, 5 ms otherwise.
        active->DispatchTimeout(done ? 1 : 5);
    }
    return true;
}

}  // namespace kestory::visualiser
