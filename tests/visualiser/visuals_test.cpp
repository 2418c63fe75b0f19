/*
 * Runs VisualiserPanel in a real frame on MD results written by the test, and drives it by sending
 * wx events to its controls. After each step the test checks the panel's state, its plot or the
 * files it saves. Message boxes and the save dialog are replaced by hooks, so messages are
 * collected and save paths come from the test. The fixture writes 21 records of mbins and vbins
 * and opens the panel. RecordTimeRow reuses the fixture's helpers but opens results of each test's
 * choosing, and checks the time or step shown beside the record slider.
 */
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/radiobox.h>
#include <wx/slider.h>
#include <wx/statusbr.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

#include <filesystem>
#include <fstream>

#include "../kestory/testdirs.hpp"
#include "guitest.hpp"
#include "kestory/core/exceptions.hpp"
#include "kestory/core/recordloop.hpp"
#include "kestory/visualiser/choosefield.hpp"
#include "kestory/visualiser/mainframe.hpp"
#include "kestory/visualiser/minispinctrl.hpp"
#include "kestory/visualiser/plot.hpp"
#include "kestory/visualiser/sliders.hpp"
#include "kestory/visualiser/startview.hpp"
#include "kestory/visualiser/visuals.hpp"
#include "xshot.hpp"  // last: Xlib macros

using namespace kestory::visualiser;

namespace {
// As bins.max shows later, this layout gives 4 bins along x and 10 along y.
const qvtest::MDLayout kLayout{4, 10, 3, 1, 4.0, 10.0, 3.0};

// Counts growing with y and with the record; summed velocities = count × y.
void write_results(const std::string& dir, long nrecs) {
    // tplot gives the records steps, which the screenshots show beside the record slider.
    qvtest::write_header(dir, kLayout, "Averaging ; Nmass_ave ; 1\nAveraging ; Nvel_ave ; 1\nPlot ; tplot ; 100\n");
    // The counts depend only on y index j and record r: bin j = 0 of record 0 holds 2.
    qvtest::write_records(dir, "mbins", kLayout, nrecs, [](long, long j, long, long r, long) { return 2.0 + j + r; });
    qvtest::MDLayout v = kLayout;
    v.nperbin = 3;
    // Only component 0 is non-zero, count × (j - 4.5), so the velocity is j - 4.5: -4.5 at j = 0
    // and 4.5 at j = 9.
    qvtest::write_records(dir, "vbins", v, nrecs, [](long, long j, long, long r, long c) { return c == 0 ? (2.0 + j + r) * (j - 4.5) : 0.0; });
}

class Visuals : public qvgui::FrameFixture {
protected:
    void SetUp() override {
        FrameFixture::SetUp();
        message_dialog_hook = [this](const wxString& msg, const wxString&, long) { messages.push_back(msg.utf8_string()); };
        // 21 records give a maximum record of 20 and a starting centre of 10.
        write_results(dir.path(), 21);
        open(dir.path());
    }
    void open(const std::string& results) {
        // No earlier panel is removed here. The tests that open twice detach and destroy the panel
        // themselves.
        panel = new VisualiserPanel(frame, results);
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        sizer->Add(panel, 1, wxEXPAND);
        frame->SetSizer(sizer);
        frame->Layout();
        qvgui::run_events(100);
    }
    void TearDown() override {
        message_dialog_hook = nullptr;
        // Both hooks capture test locals or this, so both are cleared before the frame goes.
        VisualiserPanel::save_path_hook = nullptr;
        FrameFixture::TearDown();
    }
    template <class Control>
    void send(Control* control, wxEventType type, int selection = -1) {
        qvgui::send(control, type, selection);
    }
    void type_enter(wxTextCtrl* box, const std::string& text) {
        box->ChangeValue(text);
        send(box, wxEVT_TEXT_ENTER);
    }
    // Gives wxNOT_FOUND when no field has that label.
    int field_index(const std::string& shown) {
        return choose()->fieldtype_p->fieldradiobox->FindString(wxString::FromUTF8(shown));
    }
    FieldChooserPanel* choose() { return panel->choosep; }

    qvtest::TempDir dir;
    VisualiserPanel* panel = nullptr;
    std::vector<std::string> messages;
};
}  // namespace

TEST_F(Visuals, OpensOnTheFirstFieldAsAProfileOfTheMiddleRecord) {
    EXPECT_EQ(panel->fieldname, "mbins");
    EXPECT_EQ(panel->plottype, "Profile");
    EXPECT_EQ(panel->recs.max(), 20);
    EXPECT_EQ(panel->recs.centre(), 10);
    EXPECT_FALSE(panel->slidersp->binslider->IsEnabled());
    EXPECT_EQ(panel->slidersp->recslider->slidertext->GetValue(), "10");
    ASSERT_EQ(panel->plotp->lines().size(), 1u);
    EXPECT_FALSE(choose()->minpspin->GetValue().empty());
}

TEST_F(Visuals, FieldComponentAndNormalChoices) {
    // The "u" field is one the panel derives for this directory, with three components.
    send(choose()->fieldtype_p->fieldradiobox, wxEVT_RADIOBOX, field_index("u"));
    EXPECT_EQ(panel->fieldname, "u");
    EXPECT_EQ(choose()->component_p->componentcombobox->GetCount(), 3u);
    send(choose()->component_p->normalcombobox, wxEVT_COMBOBOX, 1);
    EXPECT_EQ(panel->normal, 1);
    EXPECT_EQ(panel->bins.max(), 9);
    // The velocity of this directory is y - 4.5 at every bin centre index: the profile shows it.
    ProfileView v = panel->get_plot_data();
    ASSERT_EQ(v.values.size(), 10u);
    EXPECT_NEAR(v.values[0], -4.5, 1e-12);
    EXPECT_NEAR(v.values[9], 4.5, 1e-12);
    send(choose()->component_p->componentcombobox, wxEVT_COMBOBOX, 2);
    EXPECT_EQ(panel->components.component, 2);
    // The label "ρ" stands for the field named "rho", which has a single component.
    send(choose()->fieldtype_p->fieldradiobox, wxEVT_RADIOBOX, field_index("ρ"));  // a scalar: component 0 shown
    EXPECT_EQ(panel->fieldname, "rho");
    EXPECT_EQ(panel->components.component, 0);
    send(choose()->fieldtype_p->fieldradiobox, wxEVT_RADIOBOX, field_index("u"));  // back: component 2 again
    EXPECT_EQ(panel->components.component, 2);
    send(choose()->component_p->normalcombobox, wxEVT_COMBOBOX, 0);
    EXPECT_EQ(panel->normal, 0);
    EXPECT_EQ(panel->bins.max(), 3);
}

TEST_F(Visuals, RecordRowClampsAndUpdatesWithoutRebuildingThePlot) {
    const long charts = panel->plotp->charts_built();
    // With width 0, a typed 500 is clamped to the last record, 20.
    type_enter(panel->slidersp->recslider->slidertext, "500");
    EXPECT_EQ(panel->recs.centre(), 20);
    type_enter(panel->slidersp->recslider->slidertext, " -3");
    EXPECT_EQ(panel->recs.centre(), 0);
    // Text that is not a number is ignored, and the centre stays at 0.
    type_enter(panel->slidersp->recslider->slidertext, "abc");
    EXPECT_EQ(panel->recs.centre(), 0);
    // Asks for half-width 15. It is cut to 20 / 2 = 10, and then 10 is the only centre that fits.
    SpinEvent spin(EVT_MINISPIN, panel->slidersp->recslider->spin->GetId(), 15);
    spin.SetEventObject(panel->slidersp->recslider->spin);
    panel->slidersp->recslider->spin->GetEventHandler()->ProcessEvent(spin);
    EXPECT_EQ(panel->recs.width(), 10);
    EXPECT_EQ(panel->recs.centre(), 10);
    wxSlider* slider = panel->slidersp->recslider->slider;
    // SetValue alone sends no scroll event, so the event is built and processed by hand.
    slider->SetValue(17);
    wxScrollEvent scroll(wxEVT_SCROLL_CHANGED, slider->GetId(), 17);
    scroll.SetEventObject(slider);
    slider->GetEventHandler()->ProcessEvent(scroll);
    EXPECT_EQ(panel->recs.centre(), 10);  // the window of ±10 fits only at 10
    // With autoscale off, record changes only update the existing chart; ticking autoscale builds
    // a new one.
    EXPECT_EQ(panel->plotp->charts_built(), charts);  // autoscale off: updates only
    send(choose()->autoscale_b, wxEVT_CHECKBOX, 1);
    EXPECT_TRUE(panel->autoscale);
    EXPECT_GT(panel->plotp->charts_built(), charts);
}

TEST_F(Visuals, LimitBoxesTakeNumbersOnly) {
    type_enter(choose()->maxpspin, "40");
    type_enter(choose()->minpspin, "abc");
    // The bad text stays in the box as typed, and the limits are left as they were.
    EXPECT_EQ(choose()->minpspin->GetValue(), "abc");  // nothing else changed
    type_enter(choose()->minpspin, "-5");
    EXPECT_DOUBLE_EQ(panel->minp, -5);
    EXPECT_DOUBLE_EQ(panel->maxp, 40);
    // plot_limits gives the minimum and then the maximum.
    auto lims = panel->plotp->plot_limits();
    EXPECT_DOUBLE_EQ(lims[0], -5);
    EXPECT_DOUBLE_EQ(lims[1], 40);
}

TEST_F(Visuals, ContourProfileAndMoleculesSwitch) {
    send(choose()->plottype_p->radiobox, wxEVT_RADIOBOX, 1);
    EXPECT_EQ(panel->plottype, "Contour");
    // The bin slider is enabled only for contours, and data can be saved only from a profile.
    EXPECT_TRUE(panel->slidersp->binslider->IsEnabled());
    EXPECT_FALSE(choose()->save_d->IsEnabled());
    EXPECT_TRUE(choose()->save_b->IsEnabled());
    EXPECT_TRUE(choose()->save_s->IsEnabled());
    // Leaving Contour resets and disables the slider, but bins.centre keeps 2 for a later contour.
    panel->SetBin(2);
    send(choose()->plottype_p->radiobox, wxEVT_RADIOBOX, 0);
    EXPECT_FALSE(panel->slidersp->binslider->IsEnabled());
    EXPECT_EQ(panel->slidersp->binslider->GetValue(), 0);
    EXPECT_EQ(panel->bins.centre(), 2);
    send(choose()->plottype_p->radiobox, wxEVT_RADIOBOX, 2);
    EXPECT_EQ(panel->plottype, "Molecules");
    ASSERT_EQ(messages.size(), 1u);
    // rfind from position 0 checks that the message starts with this text.
    EXPECT_EQ(messages[0].rfind("No Molecular data found.", 0), 0u);
    EXPECT_FALSE(choose()->save_b->IsEnabled());
    EXPECT_TRUE(choose()->moltype_p->IsShown());
    EXPECT_FALSE(choose()->fieldtype_p->IsShown());
}

TEST_F(Visuals, SavesFigureDataAndScript) {
    qvtest::TempDir out;
    std::string next;
    // The hook stands in for the save dialog and returns whatever path next holds.
    VisualiserPanel::save_path_hook = [&](wxWindow*, const std::string&, const std::string&) { return next; };
    for (const char* name : {"fig.png", "data.csv", "script.py"}) {
        next = out / name;
        wxWindow* button = std::string(name) == "fig.png" ? static_cast<wxWindow*>(choose()->save_b)
                          : std::string(name) == "data.csv" ? static_cast<wxWindow*>(choose()->save_d)
                                                            : static_cast<wxWindow*>(choose()->save_s);
        send(button, wxEVT_BUTTON);
        EXPECT_TRUE(std::filesystem::exists(next)) << name;
        EXPECT_GT(std::filesystem::file_size(next), 0u) << name;
    }
    std::ifstream csv(out / "data.csv");
    std::string first;
    std::getline(csv, first);
    EXPECT_NE(first.find(','), std::string::npos);
    // An empty path counts as a cancelled dialog: nothing is written and no message is shown.
    next = "";  // cancelled: nothing happens
    send(choose()->save_b, wxEVT_BUTTON);
    EXPECT_TRUE(messages.empty());
}

TEST_F(Visuals, AReadShowsTheBusyCursorAndSaysWhatIsReadThenClearsBoth) {
    frame->CreateStatusBar();
    frame->Layout();
    const struct {
        int plottype;  // 0 profile, 1 contour
        const char* field;
        long rec, width;
        const char* text;
    } cases[] = {
        {0, "ρ", 7, 2, "Reading ρ, records 5\u20139\u2026"},
        {1, "u", 12, 0, "Reading u, records 12\u201312\u2026"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        send(choose()->plottype_p->radiobox, wxEVT_RADIOBOX, c.plottype);
        send(choose()->fieldtype_p->fieldradiobox, wxEVT_RADIOBOX, field_index(c.field));
        panel->SetRecordWidth(c.width);
        // What the window shows while the records are read, seen from inside the read.
        std::vector<std::pair<std::string, bool>> seen;
        {
            // The callback runs while records are read and records the status text and busy state
            // seen at that moment. The inner block ends the scope before the final checks.
            kestory::RecordProgressScope progress([&](long, long) {
                seen.emplace_back(frame->GetStatusBar()->GetStatusText().utf8_string(), wxIsBusy());
            });
            panel->SetRecord(c.rec);
        }
        ASSERT_FALSE(seen.empty()) << "no record was read";
        for (const auto& [status, busy] : seen) {
            EXPECT_EQ(status, c.text);
            EXPECT_TRUE(busy);
        }
        // After the read both the status text and the busy cursor are cleared.
        EXPECT_EQ(frame->GetStatusBar()->GetStatusText(), "");
        EXPECT_FALSE(wxIsBusy());
    }
}

TEST(VisualsEmpty, ADirectoryWithoutResultsRaises) {
    qvtest::TempDir empty;
    auto* frame = new wxFrame(nullptr, wxID_ANY, "t");
    // Building the panel on a directory with no results throws before any panel exists.
    EXPECT_THROW(VisualiserPanel(frame, empty.path()), kestory::NoResultsInDir);
    frame->Destroy();
}

// Pictures of the whole window for people to look at (and for the README):
// the profile line is red and the contour's colour bar is drawn.
TEST_F(Visuals, ScreenshotsOfAProfileAndAContour) {
    const std::string outdir = std::filesystem::current_path().string() + "/screenshots";
    std::filesystem::create_directories(outdir);
    frame->SetSize(1200, 800);
    send(choose()->fieldtype_p->fieldradiobox, wxEVT_RADIOBOX, field_index("u"));
    send(choose()->component_p->normalcombobox, wxEVT_COMBOBOX, 1);
    for (const char* kind : {"profile", "contour"}) {
        if (std::string(kind) == "contour") {  // the x-y plane, across which the velocity varies
            send(choose()->plottype_p->radiobox, wxEVT_RADIOBOX, 1);
            send(choose()->component_p->normalcombobox, wxEVT_COMBOBOX, 2);
        }
        frame->Layout();
        frame->Refresh();
        qvgui::run_events(400);
        wxImage plot = panel->plotp->snapshot();
        ASSERT_TRUE(plot.IsOk());
        long red = 0, coloured = 0;
        for (int y = 0; y < plot.GetHeight(); ++y)
            for (int x = 0; x < plot.GetWidth(); ++x) {
                const int r = plot.GetRed(x, y), g = plot.GetGreen(x, y), b = plot.GetBlue(x, y);
                // Counts strongly red pixels, the profile line's colour.
                red += r > 200 && g < 60 && b < 60;
                // Counts pixels where red and blue differ by more than 80. A contour must cover
                // over a tenth of the snapshot: 48000 pixels at 800×600.
                coloured += std::abs(r - b) > 80;  // the colour map's reds and blues
            }
        if (std::string(kind) == "profile") EXPECT_GT(red, 100) << "no red line";
        else EXPECT_GT(coloured, plot.GetWidth() * plot.GetHeight() / 10) << "no coloured mesh";
        // The whole frame is grabbed from the screen, and the panel's own snapshot is saved beside
        // it.
        const wxImage shot = qvgui::screen_region(frame->GetScreenRect());
        ASSERT_TRUE(shot.IsOk());
        shot.SaveFile(outdir + "/" + kind + ".png", wxBITMAP_TYPE_PNG);
        plot.SaveFile(outdir + "/" + kind + "-plot.png", wxBITMAP_TYPE_PNG);
    }
}

// --- the time beside the record slider ---------------------------------------------------

// The same panel on results of the test's own choosing.
class RecordTimeRow : public Visuals {
protected:
    // Calls FrameFixture::SetUp directly, skipping Visuals::SetUp, so no results are written and
    // no panel is opened. Each test calls open itself.
    void SetUp() override {
        FrameFixture::SetUp();
        message_dialog_hook = [this](const wxString& msg, const wxString&, long) { messages.push_back(msg.utf8_string()); };
    }
    std::string shown_time() const {
        const wxStaticText* note = panel->slidersp->recslider->note;
        // Shows "(hidden)" when the note is not shown, so a hidden note is not mistaken for an
        // empty label.
        return note->IsShown() ? note->GetLabel().utf8_string() : "(hidden)";
    }
    // SetValue sends no scroll event, so one is processed by hand, as the record slider would send
    // it.
    void move_record_slider(int value) {
        wxSlider* slider = panel->slidersp->recslider->slider;
        slider->SetValue(value);
        wxScrollEvent scroll(wxEVT_SCROLL_CHANGED, slider->GetId(), value);
        scroll.SetEventObject(slider);
        slider->GetEventHandler()->ProcessEvent(scroll);
        qvgui::run_events(20);
    }
    // The two sliders start at the same x, whether or not a time is shown.
    void expect_sliders_aligned() {
        frame->Layout();
        qvgui::run_events(20);
        // The record slider and bin slider must start at the same screen x whether or not a time
        // is shown.
        EXPECT_EQ(panel->slidersp->recslider->slider->GetScreenPosition().x,
                  panel->slidersp->binslider->slider->GetScreenPosition().x);
    }
};

// An OpenFOAM case: the centre record's time directory, following every way of
// moving the record.
TEST_F(RecordTimeRow, ShowsTheTimeDirectoryOfTheCentreRecord) {
    open(std::string(QV_TEST_DATA) + "/openfoam/ascii/");
    // Records 0 to 3 centre on 1, shown as time 0.005.
    EXPECT_EQ(panel->recs.centre(), 1);  // the middle of records 0-3
    EXPECT_EQ(shown_time(), "Time: 0.005");
    type_enter(panel->slidersp->recslider->slidertext, "3");
    EXPECT_EQ(shown_time(), "Time: 0.015");
    move_record_slider(0);
    EXPECT_EQ(shown_time(), "Time: 0");
    // Changing the field keeps record 0, and with it the time shown.
    send(choose()->fieldtype_p->fieldradiobox, wxEVT_RADIOBOX, field_index("p"));
    EXPECT_EQ(panel->fieldname, "p");
    EXPECT_EQ(shown_time(), "Time: 0");
    expect_sliders_aligned();
    EXPECT_TRUE(messages.empty());
}

// A window opened on a view chosen by time (quorvex --time without --batch).
TEST_F(RecordTimeRow, AViewChosenByTimeOpensOnThatRecord) {
    const std::string results = std::string(QV_TEST_DATA) + "/openfoam/ascii/";
    open(results);
    BatchRequest request;
    request.fdir = results;
    request.field = "p";
    // Time 0.01 is record 2 here, as the centre check below shows.
    request.time = 0.01;
    show_view(*panel, request);
    EXPECT_EQ(panel->fieldname, "p");
    EXPECT_EQ(panel->recs.centre(), 2);
    EXPECT_EQ(shown_time(), "Time: 0.01");
}

// MD results: the step follows the field, whose averaging interval sets it;
// without tplot in the header no time is shown.
TEST_F(RecordTimeRow, ShowsTheStepOfTheFieldShownOrNothing) {
    const qvtest::MDLayout m{4, 10, 3, 1, 4.0, 10.0, 3.0};
    for (const bool with_tplot : {true, false}) {
        SCOPED_TRACE(with_tplot ? "tplot 10" : "no tplot");
        qvtest::TempDir results;
        qvtest::write_header(results.path(), m,
                             std::string("Averaging ; Nmass_ave ; 2\nAveraging ; Nvel_ave ; 3\n") +
                                 (with_tplot ? "Plot ; tplot ; 10\n" : ""));
        qvtest::write_records(results.path(), "mbins", m, 5, [](long, long j, long, long r, long) { return 2.0 + j + r; });
        qvtest::MDLayout v = m;
        v.nperbin = 3;
        qvtest::write_records(results.path(), "vbins", v, 5, [](long, long, long, long, long) { return 1.0; });
        open(results.path());
        ASSERT_EQ(panel->fieldname, "mbins");
        // Five records centre on 2. The expected steps fit (record + 1) × tplot × the field's
        // averaging count: (2 + 1) × 10 × 2 = 60.
        EXPECT_EQ(shown_time(), with_tplot ? "Step: 60" : "(hidden)");  // record 2 of 20 steps each
        send(choose()->fieldtype_p->fieldradiobox, wxEVT_RADIOBOX, field_index("vbins"));
        ASSERT_EQ(panel->fieldname, "vbins");
        // For vbins with count 3: (2 + 1) × 10 × 3 = 90; record 4 gives (4 + 1) × 30 = 150.
        EXPECT_EQ(shown_time(), with_tplot ? "Step: 90" : "(hidden)");  // record 2 of 30 steps each
        type_enter(panel->slidersp->recslider->slidertext, "4");
        EXPECT_EQ(shown_time(), with_tplot ? "Step: 150" : "(hidden)");
        // The bin slider's note is shown empty when a time is shown, so both sliders start at the
        // same x.
        EXPECT_EQ(panel->slidersp->binslider->note->IsShown(), with_tplot);  // its place, kept empty
        EXPECT_TRUE(panel->slidersp->binslider->note->GetLabel().empty());
        expect_sliders_aligned();
        // The panel is detached and destroyed before the results directory of this iteration goes
        // out of scope and the next one is opened.
        frame->SetSizer(nullptr);
        panel->Destroy();
        qvgui::run_events(20);
    }
}
