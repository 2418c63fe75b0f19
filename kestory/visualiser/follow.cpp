/*
 * Lets the visualiser panel follow a run that is still writing. watch_directory snapshots the
 * directory's source names and starts a DirectoryPoll, whose timer calls look_for_new_records each
 * interval. For fields a look compares the names again and rebuilds the whole view through
 * take_new_sources when they differ, otherwise it only recounts records; for molecules it only
 * recounts. take_record_range then raises the record slider's maximum and, while the follow box is
 * ticked, moves the record window to the newest records. An error during a look is reported and
 * the next tick looks again; ProgramExit passes through.
 */
#include "kestory/visualiser/follow.hpp"

#include <wx/checkbox.h>

#include <algorithm>
#include <optional>
#include <set>

#include "kestory/core/exceptions.hpp"
#include "kestory/core/fileio.hpp"
#include "kestory/core/headerdata.hpp"
#include "kestory/core/messages.hpp"
#include "kestory/visualiser/choosefield.hpp"
#include "kestory/visualiser/sliders.hpp"
#include "kestory/visualiser/visuals.hpp"
#include "ombrel/text.hpp"

namespace kestory::visualiser {

namespace {

bool all_digits(const std::string& s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "vbins.0000042" → "vbins.*"; any other name as it is.
std::string series_name(const std::string& name) {
    const auto dot = name.rfind('.');
    // Names without a dot, with a leading dot, or with a suffix that is not all digits stay as
    // they are, such as ".hidden" or "run.log".
    if (dot == std::string::npos || dot == 0 || !all_digits(name.substr(dot + 1))) return name;
    const std::string stem = name.substr(0, dot);
    if (ombrel::parse_double(stem)) return name;  // a number such as a time, not a series
    return stem + ".*";
}

}  // namespace

std::vector<std::string> source_names(const std::string& fdir) {
    const std::string dir = with_slash(fdir);
    std::set<std::string> names;
    for (const std::string& name : list_directory(dir)) {
        // A number-named directory is a time directory: "0.005/U" and "0.01/U" both become
        // "<time>/U", and the set keeps one copy. A number-named file goes through series_name
        // like any other entry.
        if (ombrel::parse_double(name) && is_directory(dir + name)) {
            for (const std::string& inside : list_directory(dir + name + "/")) names.insert("<time>/" + inside);
        } else {
            names.insert(series_name(name));
        }
    }
    return {names.begin(), names.end()};
}

DirectoryPoll::DirectoryPoll(std::function<void()> look, std::chrono::milliseconds interval) : look_(std::move(look)) {
    Start(static_cast<int>(interval.count()));
}

void DirectoryPoll::Notify() { look_(); }

// --- the visualiser panel's part ----------------------------------------------------------

std::chrono::milliseconds VisualiserPanel::poll_interval{1000};

void VisualiserPanel::watch_directory() {
    slidersp->follow->SetValue(following);
    slidersp->follow->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent& e) { guarded([&] { handle_follow(e.IsChecked()); }); });
    // Each call rebinds the checkbox, but the snapshot and the poll are made only once; the
    // snapshot is taken before the first tick so the first look compares against it.
    if (poll_) return;
    known_sources_ = source_names(fdir);
    poll_ = std::make_unique<DirectoryPoll>([this] { look_for_new_records(); }, poll_interval);
}

std::optional<long> VisualiserPanel::count_records_again() {
    if (kind_ == Kind::molecules) return mol ? std::optional<long>(mol->refresh()) : std::nullopt;
    return field ? std::optional<long>(whole_records(field->refresh())) : std::nullopt;
}

void VisualiserPanel::handle_follow(bool ticked) {
    following = ticked;
    slidersp->follow->SetValue(ticked);
    if (!ticked) return;
    // Only a count: a new source rebuilds the controls, this box among them, at the next look.
    const auto last = count_records_again();
    if (!last) return;
    recs.set_max(*last);
    slidersp->recslider->SetMax(static_cast<int>(recs.max()));
    show_newest_records();
}

void VisualiserPanel::look_for_new_records() {
    // The flag makes a look that starts while another is still running return at once; so does one
    // with nothing loaded for the current kind.
    if (looking_ || (kind_ == Kind::molecules ? !mol : !field)) return;
    looking_ = true;
    try {
        if (kind_ == Kind::molecules) {
            // The trajectory grows in place; the field catalogue is not the molecule view's.
            take_record_range(*count_records_again());
        } else {
            std::vector<std::string> sources = source_names(fdir);
            if (sources != known_sources_) {
                known_sources_ = std::move(sources);
                take_new_sources();
            } else {
                field->refresh();
            }
            take_record_range(whole_records(field->maxrec));
        }
    } catch (const ProgramExit&) {
        looking_ = false;
        throw;
    } catch (const std::exception& e) {
        // A file caught between two writes is looked at again at the next poll.
        say(std::string("Following ") + fdir + ": " + e.what());
    }
    looking_ = false;
    ++looks;
}

void VisualiserPanel::take_record_range(long last) {
    if (last == recs.max()) return;
    const auto before = recs.bounds();
    recs.set_max(last);
    slidersp->recslider->SetMax(static_cast<int>(recs.max()));
    if (following) {
        show_newest_records();
        return;
    }
    show_record_row();
    // Without following, the window stays where it is and the plot is only refreshed when the new
    // maximum moved its bounds: redraw() when autoscaling, update() otherwise.
    if (recs.bounds() != before) autoscale ? redraw() : update();
}

void VisualiserPanel::show_newest_records() {
    // Puts the window's centre at max − width: for max 100 and width 10, the centre is 90.
    recs.set_centre(recs.max() - recs.width());
    show_record_row();
    autoscale ? redraw() : update();
}

// The catalogue is read again and the view rebuilt on it, as it was.
void VisualiserPanel::take_new_sources() {
    auto fresh = std::make_unique<All_PostProc>(fdir);
    for (const auto& [key, f] : fresh->plotlist.entries()) {
        try {
            f->refresh();  // a record file being written when the catalogue was read is not counted
        } catch (const std::exception&) {
        }
    }
    // The field shown stays if the new catalogue still has it; otherwise the catalogue's first key
    // is shown.
    const std::string shown = fresh->plotlist.contains(fieldname) ? fieldname : fresh->plotlist.keys().front();
    const std::string type = plottype;
    const int component = components.component, axis = normal;
    // The user's choices are copied before PP is replaced and initialise_visuals runs, and
    // reapplied afterwards.
    const ClampedWindow old_recs = recs, old_bins = bins;
    const bool old_autoscale = autoscale;
    const double old_min = minp, old_max = maxp;
    PP = std::move(fresh);
    initialise_visuals(shown);
    if (type != "Profile") handle_plottype(type);
    // A component index past the new combo box's entries is not reapplied.
    if (component < static_cast<int>(choosep->component_p->componentcombobox->GetCount())) {
        choosep->component_p->componentcombobox->SetSelection(component);
        components.choose(component);
    }
    update_normals(axis);
    // Each window's maximum is set before its width and centre, so these are applied against the
    // new range.
    bins.set_max(bins_along(normal) - 1);
    bins.set_width(old_bins.width());
    bins.set_centre(old_bins.centre());
    slidersp->binslider->SetMax(static_cast<int>(bins.max()));
    recs.set_max(whole_records(field->maxrec));
    recs.set_width(old_recs.width());
    // A following view jumps to the newest records; otherwise the old centre is kept.
    recs.set_centre(following ? recs.max() - recs.width() : old_recs.centre());
    slidersp->recslider->SetMax(static_cast<int>(recs.max()));
    autoscale = old_autoscale;
    show_record_row();
    show_bin_row();
    redraw();
    if (!autoscale) set_limits({old_min, old_max});
}

}  // namespace kestory::visualiser
