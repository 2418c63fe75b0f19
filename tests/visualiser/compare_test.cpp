// Comparing two runs in the window, both written by tools/md_sample with
// different wall speeds: the profile holds one series per run named by its
// folder, a contour shows A, B or A − B, and what cannot be compared (another
// grid, a field run B lacks) is said, never drawn as if it could.
#include <vtkDataArray.h>
#include <vtkPlot.h>
#include <vtkTable.h>
#include <wx/menu.h>
#include <wx/radiobox.h>
#include <wx/slider.h>
#include <wx/statusbr.h>
#include <wx/uiaction.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "../kestory/testdirs.hpp"
#include "guitest.hpp"
#include "kestory/allpostproc.hpp"
#include "kestory/visualiser/choosefield.hpp"
#include "kestory/visualiser/mainframe.hpp"
#include "kestory/visualiser/plot.hpp"
#include "kestory/visualiser/sliders.hpp"
#include "kestory/visualiser/startview.hpp"
#include "kestory/visualiser/visuals.hpp"
#include "ombrel/misc.hpp"

namespace kv = kestory::visualiser;

namespace {

// The runs, written once per test program under one scratch folder.
struct Runs {
    // One scratch folder holding every run, each in a subfolder named after the run.
    qvtest::TempDir root;
    std::map<std::string, std::string> dirs;  // folder name -> path, no trailing slash
    Runs() {
        // slow and fast differ only in wall speed, finer only in its bins, massonly only in
        // lacking a velocity field; slow is the run the window opens, and the others are compared
        // against it.
        const std::vector<std::pair<std::string, std::string>> made{
            {"slow", "--shear 0.1"},
            {"fast", "--shear 0.4"},
            {"finer", "--shear 0.1 --nbins 8 32 4"},  // another bin count across the channel
            {"massonly", "--shear 0.4 --only mbins"},  // has no velocity field
        };
        for (const auto& [name, options] : made) {
            dirs[name] = root / name;
            // The tool's path and the output folder are wrapped in single quotes for the shell,
            // and the tool's own output is discarded.
            const std::string cmd = std::string("'") + QV_MD_SAMPLE + "' '" + dirs[name] + "' --records 4 " + options + " > /dev/null";
            // A failed run is reported with its full command, and the loop still goes on to the
            // remaining runs.
            EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
        }
    }
};

const Runs& runs() {
    // A function-local static: the runs are written on the first call and then shared by every
    // test in the program.
    static const Runs r;
    return r;
}

std::vector<double> column(vtkPlot* line, int k) {
    // Column k of the series' input table is read as numbers; the tests read the series' values
    // from column 1.
    vtkDataArray* a = vtkDataArray::SafeDownCast(line->GetInput()->GetColumn(k));
    std::vector<double> v(static_cast<std::size_t>(a->GetNumberOfTuples()));
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = a->GetTuple1(static_cast<vtkIdType>(i));
    return v;
}

void expect_near(const std::vector<double>& got, const std::vector<double>& want, const std::string& what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    // The tolerance is relative with a floor: for a wanted 100 it is 1e-12 * 101, about 1e-10, and
    // for a wanted 0 it is 1e-12.
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-12 * (1 + std::abs(want[i]))) << what << " at " << i;
}

class Compare : public ::testing::Test {
protected:
    void SetUp() override {
        // The first test to reach this line is the one that writes the runs.
        ASSERT_FALSE(runs().dirs.empty());
        // Message boxes are replaced by a hook that records their text, so a test can check that
        // none appeared.
        kv::message_dialog_hook = [this](const wxString& msg, const wxString&, long) { messages.push_back(msg.utf8_string()); };
        // The folder dialog answers with picked, which a test sets before anything asks for a
        // folder.
        kv::MainPanel::dir_dialog_hook = [this](wxWindow*, const wxString&) { return std::optional<wxString>(wxString::FromUTF8(picked)); };
        // The window opens on run slow, given with a trailing slash.
        frame = new kv::MainFrame(nullptr, runs().dirs.at("slow") + "/");
        frame->Show();
        qvgui::run_events(100);
        ASSERT_NE(frame->panel->visualiserpanel, nullptr);
    }
    void TearDown() override {
        kv::message_dialog_hook = nullptr;
        kv::MainPanel::dir_dialog_hook = nullptr;
        // Every hook captures either this fixture or a test's locals, so all of them are reset
        // before those go away.
        kv::VisualiserPanel::save_path_hook = nullptr;
        frame->Destroy();
        qvgui::run_events(10);
    }
    kv::VisualiserPanel* view() { return frame->panel->visualiserpanel; }
    kv::FieldChooserPanel* choose() { return view()->choosep; }

    // File > "Compare with…", the dialog answering `run`'s folder.
    void click_compare(const std::string& run) {
        // Set before the menu event, so that the folder dialog hook answers with this run's
        // folder.
        picked = runs().dirs.at(run);
        ASSERT_NE(frame->GetMenuBar()->FindItem(kv::MainFrame::id_compare), nullptr);
        wxCommandEvent menu(wxEVT_MENU, kv::MainFrame::id_compare);
        menu.SetEventObject(frame);
        frame->GetEventHandler()->ProcessEvent(menu);
        qvgui::run_events(20);
    }
    void choose_field(const std::string& key) {
        wxRadioBox* box = choose()->fieldtype_p->fieldradiobox;
        // The field list shows converted labels such as ρ for rho, so the key is converted the
        // same way before it is looked up.
        const int index = box->FindString(wxString::FromUTF8(ombrel::latextounicode(key)));
        ASSERT_GE(index, 0) << key;
        qvgui::send(box, wxEVT_RADIOBOX, index);
    }
    // Item 1 of the plot type box is Contour.
    void show_contour() { qvgui::send(choose()->plottype_p->radiobox, wxEVT_RADIOBOX, 1); }

    // The profile of `key` in `run` over the window's records, read without the window.
    static std::vector<double> library_profile(const std::string& run, const kv::ViewRequest& r) {
        kestory::All_PostProc pp(runs().dirs.at(run));
        // The expected profile is computed from a fresh read of the run with the window's own
        // request: values holds one row per bin and one column per component.
        auto [x, values] = pp.plotlist.at(r.fieldname)->profile(r.normal, r.records.first, r.records.second);
        std::vector<double> v;
        for (std::size_t i = 0; i < values.shape(0); ++i) v.push_back(values(i, static_cast<std::size_t>(r.component)));
        return v;
    }
    static kestory::Array library_contour(const std::string& run, const kv::ViewRequest& r) {
        kestory::All_PostProc pp(runs().dirs.at(run));
        // The expected contour goes through the same contour_view the window uses, but on a
        // separate read of the run.
        return kv::contour_view(*pp.plotlist.at(r.fieldname), r).values;
    }
    std::vector<double> drawn_contour() { return view()->plotp->colormesh()->GetValues(); }

    kv::MainFrame* frame = nullptr;
    std::string picked;
    std::vector<std::string> messages;
};

}  // namespace

// The expected profile of each series is taken from its own run, not from the window.
TEST_F(Compare, TheProfileHoldsBothRunsNamedByTheirFolders) {
    choose_field("rho u");
    click_compare("fast");
    ASSERT_TRUE(view()->compared);
    const auto& lines = view()->plotp->lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(std::string(lines[0]->GetLabel()), "slow");
    EXPECT_EQ(std::string(lines[1]->GetLabel()), "fast");
    EXPECT_TRUE(view()->plotp->legend_shown());
    EXPECT_TRUE(view()->plotp->ax()->GetShowLegend());
    // The wall speeds differ, so the two lines must too: each is its own run's profile.
    expect_near(column(lines[0], 1), library_profile("slow", view()->view_request()), "slow");
    expect_near(column(lines[1], 1), library_profile("fast", view()->view_request()), "fast");
    // Exact inequality: the different wall speeds must leave the two series apart.
    EXPECT_NE(column(lines[0], 1), column(lines[1], 1));

    // A record move (an update, not a redraw) moves both series.
    wxSlider* slider = view()->slidersp->recslider->slider;
    // The centre record must start elsewhere, or moving it to 0 would change nothing.
    ASSERT_NE(slider->GetValue(), 0);
    slider->SetValue(0);
    wxScrollEvent scroll(wxEVT_SCROLL_CHANGED, slider->GetId(), 0);
    scroll.SetEventObject(slider);
    // SCROLL_CHANGED is sent straight to the slider's handler, as a finished drag would send it.
    slider->GetEventHandler()->ProcessEvent(scroll);
    qvgui::run_events(20);
    ASSERT_EQ(view()->recs.centre(), 0);
    expect_near(column(view()->plotp->lines()[1], 1), library_profile("fast", view()->view_request()), "fast after a record move");

    // The CSV names the run of every row.
    qvtest::TempDir out;
    kv::VisualiserPanel::save_path_hook = [&](wxWindow*, const std::string&, const std::string&) { return out / "data.csv"; };
    qvgui::send(choose()->save_d, wxEVT_BUTTON);
    std::ifstream csv(out / "data.csv");
    std::map<std::string, int> rows;
    // Lines starting with '#' are skipped; each other row is counted under its first
    // comma-separated field, the name of its run.
    for (std::string line; std::getline(csv, line);)
        if (line[0] != '#') ++rows[line.substr(0, line.find(','))];
    // Each run has one row per bin, so both counts must equal the profile's length.
    const int nbins = static_cast<int>(library_profile("slow", view()->view_request()).size());
    EXPECT_EQ(rows, (std::map<std::string, int>{{"slow", nbins}, {"fast", nbins}}));
    EXPECT_TRUE(messages.empty()) << messages.front();
}

TEST_F(Compare, TheContourShowsARunBOrTheirDifference) {
    choose_field("rho u");
    click_compare("fast");
    show_contour();
    ASSERT_TRUE(view()->contour_of_box->IsShown());
    const kv::ViewRequest r = view()->view_request();
    const kestory::Array a = library_contour("slow", r), b = library_contour("fast", r);
    struct Case {
        int choice;
        std::function<double(std::size_t, std::size_t)> want;
    };
    // The choices are visited as 2, 1, 0, so the last one brings the view back to A.
    const std::vector<Case> cases{
        {2, [&](std::size_t i, std::size_t j) { return a(i, j) - b(i, j); }},
        {1, [&](std::size_t i, std::size_t j) { return b(i, j); }},
        {0, [&](std::size_t i, std::size_t j) { return a(i, j); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.choice);
        qvgui::send(view()->contour_of_box, wxEVT_RADIOBOX, c.choice);
        const std::vector<double> drawn = drawn_contour();
        // The drawn values are flat, one row after another with Q columns each: with Q = 4, cell
        // (2, 1) sits at index 2 * 4 + 1 = 9.
        const std::size_t Q = a.shape(1);
        ASSERT_EQ(drawn.size(), a.shape(0) * Q);
        for (std::size_t i = 0; i < a.shape(0); ++i)
            for (std::size_t j = 0; j < Q; ++j) EXPECT_NEAR(drawn[i * Q + j], c.want(i, j), 1e-9) << i << "," << j;
    }
    EXPECT_TRUE(messages.empty()) << messages.front();
}

TEST_F(Compare, ADifferenceOfTwoGridsIsRefusedNamingBoth) {
    click_compare("finer");
    show_contour();
    const std::vector<double> before = drawn_contour();
    // A − B is asked for while the two runs have different grids.
    qvgui::send(view()->contour_of_box, wxEVT_RADIOBOX, 2);
    ASSERT_EQ(messages.size(), 1u);
    const kestory::All_PostProc a(runs().dirs.at("slow")), b(runs().dirs.at("finer"));
    const auto shape = [](const kestory::All_PostProc& pp, const std::string& key) {
        // A grid holds one coordinate list per axis, so its shape reads as three counts joined by
        // ×.
        const auto& g = pp.plotlist.at(key)->grid;
        return std::to_string(g[0].size()) + " \u00d7 " + std::to_string(g[1].size()) + " \u00d7 " + std::to_string(g[2].size());
    };
    EXPECT_NE(messages[0].find("slow has " + shape(a, view()->fieldname)), std::string::npos) << messages[0];
    EXPECT_NE(messages[0].find("finer has " + shape(b, view()->fieldname)), std::string::npos) << messages[0];
    // The choice goes back to what is still drawn.
    EXPECT_EQ(view()->contour_of_box->GetSelection(), 0);
    EXPECT_EQ(view()->contour_of, kv::ContourOf::a);
    EXPECT_EQ(drawn_contour(), before);
}

TEST_F(Compare, AFieldRunBLacksIsNamedInTheStatusLineAndADrawnAlone) {
    // Ctrl+K pressed as a person would, on the window.
    picked = runs().dirs.at("massonly");
    // The window is raised and focused so that the simulated key press reaches it.
    frame->Raise();
    frame->SetFocus();
    qvgui::run_events(100);
    wxUIActionSimulator().Char('K', wxMOD_CONTROL);
    qvgui::run_events(400);
    ASSERT_TRUE(view()->compared);
    EXPECT_EQ(view()->compared->name, "massonly");
    choose_field("rho u");
    // Run massonly has no rho u, so only run A's series is drawn.
    EXPECT_EQ(view()->plotp->lines().size(), 1u);
    const std::string status = frame->GetStatusBar()->GetStatusText().utf8_string();
    EXPECT_NE(status.find("Run massonly has no field rho u"), std::string::npos) << status;
    choose_field("rho");  // both have it: both drawn, the status line clear
    EXPECT_EQ(view()->plotp->lines().size(), 2u);
    // Once both runs have the field, the status line is cleared again.
    EXPECT_EQ(frame->GetStatusBar()->GetStatusText(), "");
    EXPECT_TRUE(messages.empty()) << messages.front();
}

TEST_F(Compare, TheComparisonOutlivesADirectorySwitch) {
    click_compare("fast");
    ASSERT_TRUE(view()->compared);
    wxTextCtrl* text = frame->panel->dirchooser->textctrl;
    // ChangeValue sends no text event, so the Enter event below is what makes the window switch
    // folders.
    text->ChangeValue(wxString::FromUTF8(runs().dirs.at("finer")));
    wxCommandEvent enter(wxEVT_TEXT_ENTER, text->GetId());
    enter.SetEventObject(text);
    text->ProcessWindowEvent(enter);
    qvgui::run_events(20);
    // view() is read again because the switch may replace the view panel.
    ASSERT_NE(view(), nullptr);
    ASSERT_TRUE(view()->compared);
    EXPECT_EQ(view()->compared->name, "fast");
    EXPECT_EQ(view()->plotp->lines().size(), 2u);
}

TEST_F(Compare, TheCommandLinesContourChoiceIsTakenOnlyOnOneGrid) {
    struct Case {
        std::string second, run;
        std::optional<kv::ContourOf> shown;  // nothing: refused with both grids named
    };
    const std::vector<Case> cases{
        {"fast", "a-b", kv::ContourOf::a_minus_b},
        {"fast", "B", kv::ContourOf::b},
        {"finer", "A-B", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.second + " " + c.run);
        // The comparison is set up directly, without going through the menu or the dialog.
        frame->panel->compare_with(runs().dirs.at(c.second));
        kv::BatchRequest request;
        request.fdir = runs().dirs.at("slow");
        request.field = "rho u";
        request.plottype = "Contour";
        request.normal = "z";
        request.compare_fdir = runs().dirs.at(c.second);
        // The choice is given as text whose case varies, "a-b" in one case and "A-B" in another,
        // next to "B".
        request.contour_of = c.run;
        if (c.shown) {
            kv::show_view(*view(), request);
            EXPECT_EQ(view()->contour_of, *c.shown);
            // The radio box index equals the enum's value.
            EXPECT_EQ(view()->contour_of_box->GetSelection(), static_cast<int>(*c.shown));
        } else {
            try {
                kv::show_view(*view(), request);
                // Reaching this line means show_view returned normally where it should have
                // thrown.
                ADD_FAILURE() << "no error for the difference of two grids";
            } catch (const kv::BatchError& e) {
                // 8 × 32 × 4 are the bin counts finer was written with.
                EXPECT_NE(std::string(e.what()).find("finer has 8 \u00d7 32 \u00d7 4 bins"), std::string::npos) << e.what();
            }
            // After the refusal the contour stays on run A.
            EXPECT_EQ(view()->contour_of, kv::ContourOf::a);
        }
    }
    EXPECT_TRUE(messages.empty()) << messages.front();
}
