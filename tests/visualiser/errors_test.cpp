// The Errors box on a run written by tools/md_sample: a profile's band is the
// library's mean ± standard error and follows the window, unticking gives the
// plain picture back, a contour's error map is the library's error array, a
// field without errors says why, the CSV carries the error column, and a
// comparison of two runs greys the box out.
#include <vtkDataArray.h>
#include <vtkPlot.h>
#include <vtkTable.h>
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/menu.h>
#include <wx/radiobox.h>
#include <wx/slider.h>
#include <wx/statusbr.h>
#include <wx/tooltip.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../kestory/testdirs.hpp"
#include "guitest.hpp"
#include "kestory/allpostproc.hpp"
#include "kestory/core/exceptions.hpp"
#include "kestory/visualiser/choosefield.hpp"
#include "kestory/visualiser/mainframe.hpp"
#include "kestory/visualiser/plot.hpp"
#include "kestory/visualiser/sliders.hpp"
#include "kestory/visualiser/startview.hpp"
#include "kestory/visualiser/visuals.hpp"
#include "ombrel/misc.hpp"
#include "xshot.hpp"  // last: Xlib macros

namespace kv = kestory::visualiser;

namespace {

// Two runs of twelve records, written once per test program.
struct Runs {
    // `root` owns both run directories, and `dirs` maps "run" and "other" to them.
    qvtest::TempDir root;
    std::map<std::string, std::string> dirs;
    // The two runs differ only in their shear. EXPECT is used because a constructor cannot return
    // early, so a failing tool is reported in whichever test first calls runs().
    Runs() {
        for (const auto& [name, options] : std::map<std::string, std::string>{{"run", "--shear 0.1"}, {"other", "--shear 0.4"}}) {
            dirs[name] = root / name;
            const std::string cmd = std::string("'") + QV_MD_SAMPLE + "' '" + dirs[name] + "' --records 12 " + options + " > /dev/null";
            EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
        }
    }
};

// This is a function-local static, so the two runs are written once, on the first call, and their
// directories stay until the program ends.
const Runs& runs() {
    static const Runs r;
    return r;
}

// Reads one named column of the table behind a drawn plot. A missing or non-numeric column gives
// an empty vector, which then fails expect_near's size check.
std::vector<double> column(vtkPlot* plot, const char* name) {
    vtkDataArray* a = vtkDataArray::SafeDownCast(plot->GetInput()->GetColumnByName(name));
    if (!a) return {};
    std::vector<double> v(static_cast<std::size_t>(a->GetNumberOfTuples()));
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = a->GetTuple1(static_cast<vtkIdType>(i));
    return v;
}

void expect_near(const std::vector<double>& got, const std::vector<double>& want, const std::string& what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    // The tolerance is relative: for want = 100 it is 1e-12 × 101, about 1.0e-10.
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-12 * (1 + std::abs(want[i]))) << what << " at " << i;
}

// A plane's values row after row, as the drawn mesh holds them.
std::vector<double> rows_of(const kestory::Array& plane) {
    // Values go in row-major order, with i outer and j inner, so they can be compared element by
    // element with the mesh values.
    std::vector<double> v;
    for (std::size_t i = 0; i < plane.shape(0); ++i)
        for (std::size_t j = 0; j < plane.shape(1); ++j) v.push_back(plane(i, j));
    return v;
}

// The pixels of the band's shade: the line's red, light (the line itself is saturated).
long band_pixels(const wxImage& img) {
    long n = 0;
    for (int y = 0; y < img.GetHeight(); ++y)
        for (int x = 0; x < img.GetWidth(); ++x) {
            const int r = img.GetRed(x, y), g = img.GetGreen(x, y), b = img.GetBlue(x, y);
            // Light pink, like (250, 200, 195), counts; saturated red (255, 0, 0) and white fail
            // the green band of 150 to 225.
            n += r > 235 && g > 150 && g < 225 && std::abs(g - b) < 12;
        }
    return n;
}

bool same_pixels(const wxImage& a, const wxImage& b) {
    // Only the RGB bytes, width × height × 3, are compared; two images of different sizes, or an
    // image that is not ok, are never equal.
    return a.IsOk() && b.IsOk() && a.GetSize() == b.GetSize() &&
           std::memcmp(a.GetData(), b.GetData(), static_cast<std::size_t>(a.GetWidth() * a.GetHeight() * 3)) == 0;
}

// The library's own profile of a request: mean and standard error of the chosen component.
struct Expected {
    std::vector<double> mean, error;
};
// This is a second catalogue on the "run" directory, separate from the one the view holds, built
// on the first call and then shared by every test.
kestory::All_PostProc& catalogue() {
    static kestory::All_PostProc pp(runs().dirs.at("run"));
    return pp;
}
Expected library_profile(const kv::ViewRequest& r) {
    kestory::All_PostProc& pp = catalogue();
    kestory::ReadOptions o;
    // Missing records come back as zeros, the option the expected values are computed with.
    o.missingrec = kestory::MissingRec::returnzeros;
    auto [x, mean, error] = pp.plotlist.at(r.fieldname)->profile_with_errors(r.normal, r.records.first, r.records.second, o);
    Expected e;
    // From each row of the mean and error arrays, only the requested component's column is kept.
    for (std::size_t i = 0; i < mean.shape(0); ++i) {
        e.mean.push_back(mean(i, static_cast<std::size_t>(r.component)));
        e.error.push_back(error(i, static_cast<std::size_t>(r.component)));
    }
    return e;
}

// What the library says while it computes that profile (one line per thing), as the status line joins them.
std::string library_says(const kv::ViewRequest& r) {
    // The catalogue is built before the capture starts, so anything said while it is built stays
    // out of the joined text; lines are joined as "a; b".
    catalogue();
    qvtest::MessageCapture out;
    library_profile(r);
    std::string joined;
    for (const auto& line : out.lines) joined += (joined.empty() ? "" : "; ") + line;
    return joined;
}

// Drives the whole main window on the "run" directory, as a user would.
class Errors : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(runs().dirs.empty());
        kv::message_dialog_hook = [this](const wxString& msg, const wxString&, long) { messages.push_back(msg.utf8_string()); };
        // The folder dialog returns `picked`, which a test sets before it asks for a comparison.
        kv::MainPanel::dir_dialog_hook = [this](wxWindow*, const wxString&) { return std::optional<wxString>(wxString::FromUTF8(picked)); };
        frame = new kv::MainFrame(nullptr, runs().dirs.at("run") + "/");
        frame->SetSize(1000, 700);
        frame->Show();
        qvgui::run_events(100);
        ASSERT_NE(frame->panel->visualiserpanel, nullptr);
    }
    void TearDown() override {
        kv::message_dialog_hook = nullptr;
        kv::MainPanel::dir_dialog_hook = nullptr;
        kv::VisualiserPanel::save_path_hook = nullptr;
        // Destroy defers the deletion of a top-level window to idle time, so events run to finish
        // it before the next test builds its frame.
        frame->Destroy();
        qvgui::run_events(10);
    }
    kv::VisualiserPanel* view() { return frame->panel->visualiserpanel; }
    kv::FieldChooserPanel* choose() { return view()->choosep; }
    kv::PlotPanel* plot() { return view()->plotp; }

    void tick_errors(bool on) {
        // SetValue alone sends no event, so the checkbox event is sent by hand with the matching
        // state.
        choose()->errors_b->SetValue(on);
        qvgui::send(choose()->errors_b, wxEVT_CHECKBOX, on ? 1 : 0);
    }
    void choose_field(const std::string& key) {
        wxRadioBox* box = choose()->fieldtype_p->fieldradiobox;
        // The key is turned into its displayed form, and the case-sensitive search keeps "u" from
        // matching "U".
        const int index = box->FindString(wxString::FromUTF8(ombrel::latextounicode(key)), true);  // "U" is another field
        ASSERT_GE(index, 0) << key;
        qvgui::send(box, wxEVT_RADIOBOX, index);
    }
    void move_record_slider(int value) {
        // SetValue alone sends no event, so a scroll-changed event is sent, as at the end of a
        // drag.
        wxSlider* slider = view()->slidersp->recslider->slider;
        slider->SetValue(value);
        wxScrollEvent scroll(wxEVT_SCROLL_CHANGED, slider->GetId(), value);
        scroll.SetEventObject(slider);
        slider->GetEventHandler()->ProcessEvent(scroll);
        qvgui::run_events(20);
    }
    std::string status() { return frame->GetStatusBar()->GetStatusText().utf8_string(); }
    // The refresh and the events let the chart paint before the snapshot.
    wxImage picture() {
        frame->Refresh();
        qvgui::run_events(200);
        return plot()->snapshot();
    }
    // The band drawn is the library's mean ± standard error of the window in force;
    // a value without an error (a window of one record) has no band.
    void expect_band_of_library(const std::string& when) {
        SCOPED_TRACE(when);
        ASSERT_EQ(plot()->bands().size(), 1u);
        const Expected e = library_profile(view()->view_request());
        std::vector<double> lower, upper, valid;
        for (std::size_t i = 0; i < e.mean.size(); ++i) {
            const bool has = std::isfinite(e.error[i]);
            lower.push_back(has ? e.mean[i] - e.error[i] : e.mean[i]);
            upper.push_back(has ? e.mean[i] + e.error[i] : e.mean[i]);
            valid.push_back(has ? 1 : 0);
        }
        expect_near(column(plot()->lines()[0], "y"), e.mean, "line");
        expect_near(column(plot()->bands()[0], "lower"), lower, "lower edge");
        expect_near(column(plot()->bands()[0], "upper"), upper, "upper edge");
        expect_near(column(plot()->bands()[0], "valid"), valid, "which values have a band");
    }

    kv::MainFrame* frame = nullptr;
    std::string picked;
    std::vector<std::string> messages;
};

}  // namespace

TEST_F(Errors, TheBandIsTheLibrarysMeanPlusMinusErrorAndFollowsEveryRedraw) {
    // Set before the field is chosen, so that field's limits come from this window.
    view()->SetRecordWidth(5);  // eleven records
    choose_field("u");          // drawn anew, its limits from these records
    ASSERT_TRUE(plot()->bands().empty());
    const wxImage plain = picture();

    tick_errors(true);
    EXPECT_TRUE(view()->errors);
    expect_band_of_library("ticked");
    const wxImage banded = picture();
    // Ticking must add more than 200 band-coloured pixels to the plain picture.
    EXPECT_GT(band_pixels(banded), band_pixels(plain) + 200) << "no shaded band on screen";

    // A record move, a bin width change, another normal and another field each redraw the chart,
    // and the band must be recomputed each time.
    move_record_slider(6);  // an update of the same chart
    ASSERT_EQ(view()->recs.centre(), 6);
    expect_band_of_library("after a record move");
    view()->SetBinWidth(1);
    expect_band_of_library("after a bin width change");
    ASSERT_EQ(view()->normal, 0);
    qvgui::send(choose()->component_p->normalcombobox, wxEVT_COMBOBOX, 2);
    expect_band_of_library("along another normal");
    choose_field("vbins");
    expect_band_of_library("on another field");

    // Unticked, the window draws what it drew before the box was ever ticked.
    choose_field("u");
    qvgui::send(choose()->component_p->normalcombobox, wxEVT_COMBOBOX, 0);
    move_record_slider(5);
    tick_errors(false);
    EXPECT_TRUE(plot()->bands().empty());
    EXPECT_TRUE(same_pixels(picture(), plain)) << "the picture without errors changed";
    // The streamed message is only evaluated when the check fails, so front() is never called on
    // an empty list.
    EXPECT_TRUE(messages.empty()) << messages.front();
}

TEST_F(Errors, AWindowReachingNoPlateauSaysTheLibrarysLine) {
    choose_field("u");
    view()->SetRecordWidth(1);  // three records: too few for a plateau
    // The library's words are taken before the box is ticked; the status line must then show
    // exactly them, and a band is still drawn.
    const std::string said = library_says(view()->view_request());
    ASSERT_NE(said.find("reach no plateau"), std::string::npos) << said;
    tick_errors(true);
    EXPECT_EQ(status(), said);
    expect_band_of_library("three records");
}

TEST_F(Errors, AFieldWithoutErrorsSaysWhyAndDrawsThePlainProfile) {
    choose_field("T");
    tick_errors(true);
    std::string why;
    // Temperature has no errors, so the library throws DataNotAvailable, and its what() text is
    // what the status line must show.
    try {
        library_profile(view()->view_request());
    } catch (const kestory::DataNotAvailable& e) {
        why = e.what();
    }
    ASSERT_FALSE(why.empty()) << "temperature gave errors";
    EXPECT_EQ(status(), why);
    EXPECT_TRUE(plot()->bands().empty());
    // The box keeps its tick, but the line is the plain profile and the saved script leaves errors
    // out.
    EXPECT_TRUE(choose()->errors_b->GetValue()) << "the box keeps the user's tick";
    expect_near(column(plot()->lines()[0], "y"), kv::profile_view(*catalogue().plotlist.at("T"), view()->view_request()).values, "plain T");
    EXPECT_FALSE(view()->script_view().errors);

    // The next field that has errors gets its band, and the status says what the library says of it.
    choose_field("u");
    expect_band_of_library("u after T");
    EXPECT_EQ(status(), library_says(view()->view_request()));
}

TEST_F(Errors, AContoursErrorMapIsTheLibrarysErrorArray) {
    choose_field("u");
    qvgui::send(choose()->plottype_p->radiobox, wxEVT_RADIOBOX, 1);
    view()->SetRecordWidth(5);
    wxComboBox* components = choose()->component_p->componentcombobox;
    const std::vector<std::string> labels = view()->labels;
    // Unticked, the list has one entry per label. Ticked, it has twice as many: the labels first,
    // then each label followed by " error".
    ASSERT_EQ(static_cast<std::size_t>(components->GetCount()), labels.size());
    tick_errors(true);
    ASSERT_EQ(static_cast<std::size_t>(components->GetCount()), 2 * labels.size());
    const int c = 1;
    EXPECT_EQ(components->GetString(static_cast<unsigned>(labels.size() + c)).utf8_string(), labels[c] + " error");
    // Index labels.size() + c picks the error map of component c, and the request then names
    // component c.
    qvgui::send(components, wxEVT_COMBOBOX, static_cast<int>(labels.size()) + c);
    const kv::ViewRequest r = view()->view_request();
    ASSERT_EQ(r.component, c);

    kestory::All_PostProc& pp = catalogue();
    kestory::ReadOptions o;
    o.missingrec = kestory::MissingRec::returnzeros;
    kestory::BinLimits limits;
    // The bin range on the normal runs from the request's first bin to one past its second: bins
    // (0, 3) give BinRange{0, 4}.
    limits[static_cast<std::size_t>(r.normal)] = kestory::BinRange{r.bins.first, r.bins.second + 1};
    o.binlimits = limits;
    auto [X, Y, mean, error] = pp.plotlist.at("u")->contour_with_errors(kv::in_plane_axes(r.normal), r.records.first, r.records.second, o);
    const std::vector<double> drawn = plot()->colormesh()->GetValues();
    ASSERT_EQ(drawn.size(), error.shape(0) * error.shape(1));
    std::vector<double> want, means;
    for (std::size_t i = 0; i < error.shape(0); ++i)
        for (std::size_t j = 0; j < error.shape(1); ++j) {
            want.push_back(error(i, j, c));
            means.push_back(mean(i, j, c));
        }
    // The mesh must hold the library's error of component c, row by row, and must differ from that
    // component's mean map.
    expect_near(drawn, want, "error map");
    EXPECT_NE(drawn, means);
    EXPECT_TRUE(view()->script_view().errors);

    // Unticked, the list loses the error maps and the map is of a component again.
    tick_errors(false);
    // Unticking removes the error entries and draws the plain contour of the request again.
    EXPECT_EQ(static_cast<std::size_t>(components->GetCount()), labels.size());
    expect_near(plot()->colormesh()->GetValues(), rows_of(kv::contour_view(*pp.plotlist.at("u"), view()->view_request()).values), "plain map");
}

TEST_F(Errors, TheCsvOfABandedProfileHasTheLibrarysErrorColumn) {
    choose_field("u");
    view()->SetRecordWidth(5);
    tick_errors(true);
    qvtest::TempDir out;
    kv::VisualiserPanel::save_path_hook = [&](wxWindow*, const std::string&, const std::string&) { return out / "data.csv"; };
    qvgui::send(choose()->save_d, wxEVT_BUTTON);
    std::ifstream csv(out / "data.csv");
    std::string header;
    std::getline(csv, header);
    const kv::ProfileView shown = kv::profile_view(*catalogue().plotlist.at("u"), view()->view_request());
    // The header is "# " followed by the x label, the y label, and the y label with " error".
    EXPECT_EQ(header, "# " + shown.xlabel + "," + shown.ylabel + "," + shown.ylabel + " error");
    std::vector<double> x, mean, error;
    // Every row after the header must hold three numbers: position, mean and error.
    for (std::string line; std::getline(csv, line);) {
        std::istringstream row(line);
        std::string a, b, c;
        std::getline(row, a, ',');
        std::getline(row, b, ',');
        std::getline(row, c, ',');
        x.push_back(std::stod(a));
        mean.push_back(std::stod(b));
        error.push_back(std::stod(c));
    }
    const Expected e = library_profile(view()->view_request());
    expect_near(x, shown.coords, "positions");
    expect_near(mean, e.mean, "means");
    expect_near(error, e.error, "errors");
    // The script saved from this view must ask for errors too.
    EXPECT_TRUE(view()->script_view().errors);
}

TEST_F(Errors, AComparisonGreysTheBoxOutAndSaysWhy) {
    choose_field("u");
    tick_errors(true);
    ASSERT_EQ(plot()->bands().size(), 1u);
    // The compare menu command asks the folder dialog for a directory, and the hook answers with
    // the other run.
    picked = runs().dirs.at("other");
    wxCommandEvent menu(wxEVT_MENU, kv::MainFrame::id_compare);
    menu.SetEventObject(frame);
    frame->GetEventHandler()->ProcessEvent(menu);
    qvgui::run_events(20);
    ASSERT_TRUE(view()->compared);
    // A comparison draws two lines and no band, and it greys out the box while keeping its tick
    // and showing the tooltip text.
    EXPECT_EQ(plot()->lines().size(), 2u);
    EXPECT_TRUE(plot()->bands().empty());
    EXPECT_FALSE(choose()->errors_b->IsEnabled());
    EXPECT_TRUE(choose()->errors_b->GetValue());
    ASSERT_NE(choose()->errors_b->GetToolTip(), nullptr);
    EXPECT_EQ(choose()->errors_b->GetToolTip()->GetTip().utf8_string(), kv::compared_errors_text);
    // Nor does a contour of the two list error maps.
    qvgui::send(choose()->plottype_p->radiobox, wxEVT_RADIOBOX, 1);
    EXPECT_EQ(static_cast<std::size_t>(choose()->component_p->componentcombobox->GetCount()), view()->labels.size());
    EXPECT_TRUE(messages.empty()) << messages.front();
}

// The README's picture of a profile in its error band (`make pictures`).
TEST_F(Errors, ScreenshotOfAProfileWithItsErrorBand) {
    // The picture is saved as screenshots/errors.png under the working directory, and it is only
    // taken after more than 200 band pixels are seen.
    const std::string outdir = std::filesystem::current_path().string() + "/screenshots";
    std::filesystem::create_directories(outdir);
    frame->SetSize(1200, 800);
    view()->SetRecordWidth(5);
    choose_field("u");
    tick_errors(true);
    frame->Layout();
    const wxImage plot_picture = picture();
    EXPECT_GT(band_pixels(plot_picture), 200);
    const wxImage shot = qvgui::screen_region(frame->GetScreenRect());
    ASSERT_TRUE(shot.IsOk());
    shot.SaveFile(outdir + "/errors.png", wxBITMAP_TYPE_PNG);
}
