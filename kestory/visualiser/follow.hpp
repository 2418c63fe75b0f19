#pragma once
// Following a run that is still writing: what a look at its directory sees,
// and the poll that looks again every so often. A poll rather than the
// toolkit's file-system watcher: runs are often watched over network mounts,
// where inotify never hears of another machine's writes.
#include <wx/timer.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace kestory::visualiser {

// The sources a results directory holds, sorted: its entry names, with a
// per-record file ("vbins.0000042") standing for its series ("vbins.*") and a
// time directory ("0.005") for the names in it ("<time>/U"). A new record of a
// known series or a new time with the known fields changes nothing; a new
// file, series or field does.
std::vector<std::string> source_names(const std::string& fdir);

// Calls `look` every `interval` until destroyed.
class DirectoryPoll : public wxTimer {
public:
    DirectoryPoll(std::function<void()> look, std::chrono::milliseconds interval);
    void Notify() override;

private:
    std::function<void()> look_;
};

}  // namespace kestory::visualiser
