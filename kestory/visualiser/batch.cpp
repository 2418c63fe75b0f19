#include "kestory/visualiser/batch.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <wx/app.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/sizer.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <numeric>
#include <optional>
#include <utility>
#include <span>

#include "kestory/visualiser/text/csvtable.hpp"
#include "kestory/core/distributed.hpp"
#include "kestory/core/exceptions.hpp"
#include "kestory/core/messages.hpp"
#include "kestory/allpostproc.hpp"
#include "kestory/visualiser/compareview.hpp"
#include "kestory/visualiser/events.hpp"
#include "kestory/visualiser/plot.hpp"
#include "kestory/visualiser/viewstate.hpp"
#include "ombrel/misc.hpp"
#include "ombrel/text.hpp"

extern char** environ;

namespace kestory::visualiser {

namespace {

// The plot area of the viewer's default 1200 × 800 window, so a batch figure
// has the proportions and fonts of the one saved from the window.
const wxSize figure_area(940, 640);

std::string folded(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Edits (insert, delete, replace) that turn `a` into `b`, by bytes.
std::size_t edit_distance(const std::string& a, const std::string& b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t up = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = up;
        }
    }
    return row[b.size()];
}

// The names closest to a misspelt one, nearest first (at most three).
std::vector<std::string> closest_names(const std::string& given, std::span<const std::string> names) {
    const std::size_t tolerance = std::max<std::size_t>(2, given.size() / 3);
    std::vector<std::pair<std::size_t, std::string>> near;
    for (const std::string& name : names) {
        const std::size_t d = edit_distance(folded(given), folded(name));
        if (d <= tolerance) near.emplace_back(d, name);
    }
    std::stable_sort(near.begin(), near.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> closest;
    for (std::size_t k = 0; k < near.size() && k < 3; ++k) closest.push_back(near[k].second);
    return closest;
}

std::string did_you_mean(const std::string& given, std::span<const std::string> names) {
    const std::vector<std::string> closest = closest_names(given, names);
    if (closest.empty()) return "";
    std::string list;
    for (const auto& c : closest) list += (list.empty() ? "\"" : " or \"") + c + "\"";
    return "; did you mean " + list + "?";
}

// The index of `given` among `names`: spelt exactly, or in another case when
// that fits one name only (never one of two that differ only by case).
std::optional<std::size_t> find_name(const std::string& given, std::span<const std::string> names) {
    const auto exact = std::find(names.begin(), names.end(), given);
    if (exact != names.end()) return static_cast<std::size_t>(exact - names.begin());
    std::optional<std::size_t> loose;
    for (std::size_t k = 0; k < names.size(); ++k) {
        if (folded(names[k]) != folded(given)) continue;
        if (loose) return std::nullopt;
        loose = k;
    }
    return loose;
}

// A field by its key or by the name the window shows for it.
std::pair<std::string, std::shared_ptr<Field>> field_for(const All_PostProc& pp, const std::string& given,
                                                         const std::string& fdir) {
    const std::vector<std::string> keys = pp.plotlist.keys();
    std::vector<std::string> names = keys, shown = keys;
    std::vector<std::size_t> key_of(keys.size());
    std::iota(key_of.begin(), key_of.end(), 0);
    ombrel::latextounicode(shown);
    for (std::size_t k = 0; k < keys.size(); ++k)
        if (shown[k] != keys[k]) {
            names.push_back(shown[k]);
            key_of.push_back(k);
        }
    if (const auto n = find_name(given, names)) return {keys[key_of[*n]], pp.plotlist.at(keys[key_of[*n]])};
    std::string list;
    for (const auto& k : keys) list += (list.empty() ? "" : ", ") + k;
    throw BatchError("No field \"" + given + "\" in " + fdir + did_you_mean(given, names) + " (fields: " + list + ")");
}

// An index given as a number or as one of `names`.
int choose_index(const std::string& given, std::span<const std::string> names, const std::string& what) {
    if (given.empty()) return 0;
    if (const auto named = find_name(given, names)) return static_cast<int>(*named);
    const long index = ombrel::parse_int(given).value_or(-1);
    if (index < 0 || index >= static_cast<long>(names.size())) {
        std::string list;
        for (std::size_t k = 0; k < names.size(); ++k) list += (k ? ", " : "") + std::to_string(k) + " " + names[k];
        throw BatchError("No " + what + " \"" + given + "\" (choose one of: " + list + ")");
    }
    return static_cast<int>(index);
}

// The window's clamping; a value moved by it is reported, unless quiet.
ClampedWindow clamped(long last, std::optional<long> centre, std::optional<long> width, const std::string& what) {
    ClampedWindow w;
    w.set_max(last);
    w.set_width(width.value_or(0));
    w.set_centre(centre.value_or(last / 2));
    if (verbosity() < 1) return w;
    if (width && *width != w.width())
        std::cerr << "quorvex: " << what << " half-width " << *width << " does not fit in 0-" << last << ": using " << w.width() << "\n";
    if (centre && *centre != w.centre())
        std::cerr << "quorvex: " << what << " " << *centre << " with half-width " << w.width() << " does not fit in 0-" << last
                  << ": using " << w.centre() << "\n";
    return w;
}

const std::string plottypes[] = {"Profile", "Contour"};

// "times 0 to 0.015", "steps 110 to 550": the first and last record's; empty
// when the source does not know them.
std::string time_range(const Field& f) {
    const auto first = f.record_time(0);
    const auto last = f.record_time(whole_records(f.maxrec));
    if (!first || !last) return "";
    return folded(first->name()) + "s " + first->text + " to " + last->text;
}

// The shortest text that reads back as `x`: "0.007", "4500", "1e-05".
std::string shortest(double x) {
    char buf[32];
    const auto end = std::to_chars(buf, buf + sizeof buf, x).ptr;
    return std::string(buf, end);
}

// The record of `key` written at time (or step) `t`.
long record_for_time(const std::string& key, const Field& f, double t, const std::string& fdir) {
    const std::string range = time_range(f);
    if (range.empty())
        throw BatchError("The records of " + key + " in " + fdir + " have no times: choose the record with --rec");
    if (const auto rec = record_at_time(f, t)) return *rec;
    throw BatchError("No record of " + key + " at " + folded(f.record_time(0)->name()) + " " + shortest(t) +
                     " (records 0-" + std::to_string(whole_records(f.maxrec)) + " have " + range + ")");
}

BatchView view_of(const std::string& key, std::shared_ptr<Field> field, const BatchRequest& r) {
    const auto plottype = find_name(r.plottype, plottypes);
    if (!plottype) throw BatchError("Plot type \"" + r.plottype + "\" cannot be written (choose Profile or Contour)");
    BatchView v;
    v.fieldname = key;
    v.field = std::move(field);
    v.plottype = plottypes[*plottype];
    const int normal = choose_index(r.normal, v.field->axislabels, "normal");
    const int component = choose_index(r.component, v.field->labels, "component of " + key);
    if (r.rec && r.time) throw BatchError("Give the centre record by number or by time, not both");
    const std::optional<long> rec = r.time ? record_for_time(key, *v.field, *r.time, r.fdir) : r.rec;
    const ClampedWindow recs = clamped(whole_records(v.field->maxrec), rec, r.recwidth, "record");
    const long nbins = static_cast<long>(v.field->grid[static_cast<std::size_t>(normal)].size());
    const ClampedWindow bins = clamped(nbins - 1, r.bin, r.binwidth, "bin");
    v.request = {key, normal, component, recs.bounds(), bins.bounds()};
    v.script = {v.plottype, r.fdir, key, recs.centre(), recs.width(), component, normal, bins.centre(), bins.width(),
                is_coupled(*v.field)};
    return v;
}

// A private virtual X display for the figure when none is set; stopped with the object.
class PrivateDisplay {
public:
    PrivateDisplay() {
        int fds[2];
        if (pipe(fds) != 0) throw BatchError("No display: DISPLAY is not set and no pipe for Xvfb");
        const std::string fd = std::to_string(fds[1]);
        // Not "-nolisten local": without its abstract socket Xvfb no longer sees the displays other servers hold,
        // and servers started side by side all took display 0.
        std::vector<std::string> args{"Xvfb", "-displayfd", fd, "-screen", "0", "1600x1000x24", "-nolisten", "tcp"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        // Nor our stdout: a server outliving a killed run must not hold the caller's pipe open.
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const int rc = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        if (rc != 0) {
            close(fds[0]);
            throw BatchError("No display for the figure: DISPLAY is not set and Xvfb is not installed "
                             "(the CSV table and the script need neither)");
        }
        const std::string number = read_display_number(fds[0]);
        close(fds[0]);
        if (number.empty()) {
            stop();
            throw BatchError("No display for the figure: DISPLAY is not set and Xvfb did not start");
        }
        setenv("DISPLAY", (":" + number).c_str(), 1);
        setenv("GDK_BACKEND", "x11", 1);
    }
    ~PrivateDisplay() {
        unsetenv("DISPLAY");
        stop();
    }
    PrivateDisplay(const PrivateDisplay&) = delete;
    PrivateDisplay& operator=(const PrivateDisplay&) = delete;

private:
    // Xvfb writes the display number and a newline once it accepts clients.
    static std::string read_display_number(int fd) {
        std::string text;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (text.find('\n') == std::string::npos && std::chrono::steady_clock::now() < end) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 200) <= 0) continue;
            char buf[32];
            const ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0) break;
            text.append(buf, static_cast<std::size_t>(n));
        }
        text = text.substr(0, text.find('\n'));
        const bool digits = !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
        return digits ? text : std::string();
    }
    void stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        pid_ = 0;
    }
    pid_t pid_ = 0;
};

// The toolkit for the length of one figure.
class Toolkit {
public:
    // Without `quiet`, a display the toolkit cannot open is reported on stderr as well.
    explicit Toolkit(bool quiet = false) {
        static int argc = 1;
        static char name[] = "quorvex";
        static char* argv[] = {name, nullptr};
        delete wxLog::SetActiveTarget(new wxLogStderr);
        wxApp::SetInstance(new wxApp());
        bool started = false;
        {
            std::optional<wxLogNull> silence;
            if (quiet) silence.emplace();
            started = wxEntryStart(argc, argv);
        }
        if (!started) throw BatchError("The toolkit could not open the display for the figure");
        wxTheApp->CallOnInit();
        wxInitAllImageHandlers();
    }
    ~Toolkit() {
        wxTheApp->OnExit();
        wxEntryCleanup();
    }
    Toolkit(const Toolkit&) = delete;
    Toolkit& operator=(const Toolkit&) = delete;
};

// The display a figure is drawn on, and the toolkit on it. Servers started side by side
// on a busy machine now and then hand over a display the toolkit cannot open: a private
// server is then replaced by a fresh one, a few times, before the run gives up.
class FigureDisplay {
public:
    FigureDisplay() {
        const char* env = std::getenv("DISPLAY");
        if (env && *env) {
            toolkit_.emplace();
            return;
        }
        constexpr int attempts = 3;
        for (int attempt = 1;; ++attempt) {
            display_.emplace();
            try {
                toolkit_.emplace(attempt < attempts);
                return;
            } catch (const BatchError&) {
                display_.reset();
                if (attempt == attempts) throw;
            }
        }
    }
    ~FigureDisplay() {
        toolkit_.reset();
        display_.reset();
    }
    FigureDisplay(const FigureDisplay&) = delete;
    FigureDisplay& operator=(const FigureDisplay&) = delete;

private:
    std::optional<PrivateDisplay> display_;
    std::optional<Toolkit> toolkit_;
};

// The data a view's files are written from: one of the three kinds of view.
struct ViewData {
    std::optional<CoupledProfileView> coupled;
    std::optional<ProfileView> profile;
    std::optional<ContourView> contour;
};

// Read before any file is written: under a distribution every process takes
// part in these reductions, and only the first writes. With `errors` a profile's
// mean and standard errors come from the one pass over the window.
ViewData view_data(const BatchView& v, bool errors) {
    ViewData d;
    if (v.plottype == "Profile" && is_coupled(*v.field)) d.coupled = coupled_profile_view(*v.field, v.request);
    else if (v.plottype == "Profile" && errors) d.profile = profile_view_with_errors(*v.field, v.request);
    else if (v.plottype == "Profile") d.profile = profile_view(*v.field, v.request);
    else d.contour = contour_view(*v.field, v.request);
    return d;
}

// Draws in a plot panel of the window's size, and saves the drawing.
void write_figure(const std::function<void(PlotPanel&)>& draw, const std::string& path) {
    FigureDisplay display;
    auto* frame = new wxFrame(nullptr, wxID_ANY, "Quorvexer");
    auto* plot = new PlotPanel(frame);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(plot, 1, wxEXPAND);
    frame->SetSizer(sizer);
    frame->SetClientSize(figure_area + wxSize(0, plot->chart_toolbar()->GetSize().y));
    frame->Layout();
    handle_events(std::chrono::milliseconds(20));
    try {
        draw(*plot);
        plot->savefigure(path);
    } catch (...) {
        frame->Destroy();
        handle_events(std::chrono::milliseconds(10));
        throw;
    }
    frame->Destroy();
    handle_events(std::chrono::milliseconds(10));
}

// Draws the view in a plot panel as the window does, and saves it.
void write_figure(const ViewData& d, const std::string& path) {
    write_figure(
        [&](PlotPanel& plot) {
            if (d.coupled) {
                const CoupledProfileView& p = *d.coupled;
                plot.redraw_plot_many({p.coords.begin(), p.coords.end()}, {p.values.begin(), p.values.end()},
                                      coupled_series_styles(), p.xlabel, p.ylabel);
            } else if (d.profile) {
                const ProfileView& p = *d.profile;
                plot.redraw_plot(p.coords, p.values, p.xlabel, p.ylabel);
            } else {
                const ContourView& c = *d.contour;
                plot.redraw_contour(c.X, c.Y, c.values, c.xlabel, c.ylabel, c.barlabel);
            }
        },
        path);
}

// Refuses an output path that cannot be written, before any output is.
void check_output_path(const std::string& path) {
    namespace fs = std::filesystem;
    const fs::path p(path);
    std::error_code ec;
    if (p.filename().empty() || fs::is_directory(p, ec)) throw BatchError("Cannot write " + path + ": it is a directory");
    const fs::path dir = p.parent_path().empty() ? fs::path(".") : p.parent_path();
    if (!fs::exists(dir, ec)) throw BatchError("Cannot write " + path + ": folder " + dir.string() + " does not exist");
    if (!fs::is_directory(dir, ec)) throw BatchError("Cannot write " + path + ": " + dir.string() + " is not a folder");
    if (access(dir.c_str(), W_OK | X_OK) != 0)
        throw BatchError("Cannot write " + path + ": folder " + dir.string() + " is not writable");
}

// Outputs written under temporary names beside their final paths and moved
// into place together once all are written, so a failed run leaves nothing.
class StagedOutputs {
public:
    StagedOutputs() = default;
    StagedOutputs(const StagedOutputs&) = delete;
    StagedOutputs& operator=(const StagedOutputs&) = delete;
    ~StagedOutputs() {
        for (const auto& o : outputs_) std::remove(o.temp.c_str());
    }

    // A new empty file in the folder of `path`, with its extension (the
    // writers choose the format by it).
    std::string stage(const std::string& path) {
        const std::filesystem::path p(path);
        const std::string name = p.filename().string();
        const std::size_t dot = name.rfind('.');
        const std::string ext = dot == std::string::npos ? std::string() : name.substr(dot);
        std::string temp = (p.parent_path() / (name.substr(0, name.size() - ext.size()) + "~qvtmpXXXXXX" + ext)).string();
        const int fd = mkstemps(temp.data(), static_cast<int>(ext.size()));
        if (fd < 0) throw BatchError("Cannot write " + path + ": " + std::strerror(errno));
        close(fd);
        outputs_.push_back({path, temp});
        return temp;
    }

    // The final paths, in the order staged.
    std::vector<std::string> commit() {
        std::vector<std::string> written;
        for (auto& o : outputs_) {
            if (std::rename(o.temp.c_str(), o.path.c_str()) != 0)
                throw BatchError("Cannot write " + o.path + ": " + std::strerror(errno));
            o.temp.clear();
            written.push_back(o.path);
        }
        return written;
    }

private:
    struct Output {
        std::string path, temp;
    };
    std::vector<Output> outputs_;
};

// "Time: 0.005 at the centre record 1 of records 0-2"; empty when the source has no times.
std::string time_comment(const BatchView& v) {
    const auto time = v.field->record_time(v.script.rec);
    if (!time) return "";
    const auto [first, last] = v.request.records;
    return time->label() + " at the centre record " + std::to_string(v.script.rec) + " of records " +
           std::to_string(first) + "-" + std::to_string(last);
}

// The two runs' data of a comparison, read before any file is written.
struct ComparedData {
    std::array<std::string, 2> names;
    std::vector<ProfileView> profiles;
    std::optional<ContourView> contour;
};

ComparedData compared_data(const BatchView& v, const BatchRequest& r, ContourOf which) {
    if (v.plottype == "Profile" && is_coupled(*v.field))
        throw BatchError("The profile of coupled field " + v.fieldname + " has four series of its own: it is not compared with a second run");
    const ComparedRun b = open_compared_run(r.compare_fdir, r.fdir);
    const std::shared_ptr<Field> fb = field_named(*b.pp, v.fieldname);
    ComparedData d;
    d.names = run_names(r.fdir, r.compare_fdir);
    // A figure or table said to compare two runs never holds run A alone.
    if (!fb && (v.plottype == "Profile" || which != ContourOf::a))
        throw BatchError("Run " + d.names[1] + " (" + r.compare_fdir + ") has no field " + v.fieldname);
    if (v.plottype == "Profile") d.profiles = compared_profiles(*v.field, fb.get(), v.request);
    else d.contour = compared_contour_view(*v.field, fb.get(), which, v.request, d.names);
    return d;
}

std::vector<std::string> run_compared_batch(const BatchRequest& r) {
    const std::optional<ContourOf> which = contour_of_name(r.contour_of.empty() ? "A" : r.contour_of);
    if (!which) throw BatchError("No run \"" + r.contour_of + "\" to show (choose A, B or A-B)");
    if (!r.script.empty() && script_type_for_path(r.script) != "python")
        throw BatchError("A comparison of two runs is written as a Python script (.py), not " + r.script);
    const BatchView v = resolve_batch_view(r);
    if (!r.csv.empty() && v.plottype != "Profile") throw BatchError("A CSV table is written for profiles only");
    const ComparedData d = compared_data(v, r, *which);
    // Under a distribution the first process writes for all.
    if (const Distribution* dist = active_distribution(); dist && dist->rank() != 0) return {};
    const auto [xs, ys] = compared_series(d.profiles);
    StagedOutputs outputs;
    if (!r.csv.empty())
        write_csv_series_table(outputs.stage(r.csv), {d.names.begin(), d.names.end()}, xs, ys, time_comment(v));
    if (!r.script.empty()) {
        ScriptView script = v.script;
        script.compare_fdir = r.compare_fdir;
        script.contour_of = contour_of_key(*which);
        write_script_for_view(outputs.stage(r.script), script, kestory_package_parent());
    }
    if (!r.figure.empty()) {
        write_figure(
            [&](PlotPanel& plot) {
                if (d.contour) {
                    plot.redraw_contour(d.contour->X, d.contour->Y, d.contour->values, d.contour->xlabel,
                                        d.contour->ylabel, d.contour->barlabel);
                    return;
                }
                plot.redraw_plot_many(xs, ys, compared_series_styles(d.names), d.profiles.front().xlabel,
                                      d.profiles.front().ylabel);
                plot.show_legend(true);
            },
            outputs.stage(r.figure));
    }
    return outputs.commit();
}

// --errors goes into the CSV table of a plain profile; nothing else draws it yet.
void check_errors_request(const BatchRequest& r, const BatchView& v) {
    if (!r.errors) return;
    if (r.csv.empty() || !r.figure.empty() || is_coupled(*v.field))
        throw BatchError("--errors adds the standard errors to the CSV table of a profile (--writedatacsv); "
                         "figures and coupled profiles do not show them");
}

void write_csv_with_errors(const std::string& path, const BatchView& v, const ProfileView& p) {
    write_csv_error_table(path, p.coords, p.values, p.errors, {p.xlabel, p.ylabel, p.ylabel + " error"}, time_comment(v));
}

}  // namespace

BatchView resolve_batch_view(const BatchRequest& r) { return resolve_batch_view(All_PostProc(r.fdir), r); }

BatchView resolve_batch_view(const All_PostProc& pp, const BatchRequest& r) {
    if (!r.field.empty()) {
        auto [key, field] = field_for(pp, r.field, r.fdir);
        return view_of(key, std::move(field), r);
    }
    // As the window: the first field that can be read, examples aside.
    for (const auto& [key, f] : pp.plotlist.entries()) {
        if (is_example(key, *f)) continue;
        try {
            BatchView v = view_of(key, f, r);
            profile_view(*v.field, v.request);
            return v;
        } catch (const DataNotAvailable&) {
        }
    }
    throw BatchError("No field of " + r.fdir + " can be read");
}

std::vector<std::string> field_listing(const std::string& fdir) {
    const All_PostProc pp(fdir);
    std::vector<std::string> lines;
    for (const auto& [key, f] : pp.plotlist.entries()) {
        std::string shown = ombrel::latextounicode(key), components;
        for (const auto& label : f->labels) components += (components.empty() ? "" : ", ") + label;
        const std::string times = time_range(*f);
        lines.push_back(key + (shown != key ? " (shown as " + shown + ")" : "") + ": components " + components +
                        "; records 0-" + std::to_string(whole_records(f->maxrec)) + (times.empty() ? "" : "; " + times));
    }
    return lines;
}

std::vector<std::string> run_batch(const BatchRequest& r) {
    if (r.figure.empty() && r.csv.empty() && r.script.empty())
        throw BatchError("Nothing to write: give --savefigure, --writedatacsv and/or --writescript");
    // Requests that cannot succeed fail before any file is written.
    if (!r.script.empty()) script_type_for_path(r.script);
    if (!r.figure.empty()) check_figure_format(r.figure);
    for (const std::string* path : {&r.csv, &r.script, &r.figure})
        if (!path->empty()) check_output_path(*path);
    if (!r.compare_fdir.empty() && r.errors)
        throw BatchError("--errors is not drawn for a comparison of two runs");
    if (!r.compare_fdir.empty()) return run_compared_batch(r);
    const BatchView v = resolve_batch_view(r);
    if (!r.csv.empty() && v.plottype != "Profile") throw BatchError("A CSV table is written for profiles only");
    check_errors_request(r, v);
    const ViewData data = view_data(v, r.errors);
    // Under a distribution the first process writes for all.
    if (const Distribution* d = active_distribution(); d && d->rank() != 0) return {};
    StagedOutputs outputs;
    if (!r.csv.empty() && data.coupled) {
        const CoupledProfileView& p = *data.coupled;
        write_csv_series_table(outputs.stage(r.csv), {coupled_series_names.begin(), coupled_series_names.end()},
                               {p.coords.begin(), p.coords.end()}, {p.values.begin(), p.values.end()},
                               time_comment(v));
    } else if (!r.csv.empty() && r.errors) {
        write_csv_with_errors(outputs.stage(r.csv), v, *data.profile);
    } else if (!r.csv.empty()) {
        write_csv_table(outputs.stage(r.csv), data.profile->coords, data.profile->values, time_comment(v));
    }
    if (!r.script.empty()) write_script_for_view(outputs.stage(r.script), v.script, kestory_package_parent());
    if (!r.figure.empty()) write_figure(data, outputs.stage(r.figure));
    return outputs.commit();
}

}  // namespace kestory::visualiser
