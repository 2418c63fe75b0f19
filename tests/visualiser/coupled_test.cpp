// The viewer on a coupled run written by tools/coupled_sample: the profile of
// a coupled field is four series (MD, CFD, MD constrained, CFD boundary
// points) on screen in their colours; contours go through the merged read;
// the CSV holds the four series by name and the script redraws them.
#include <wx/combobox.h>
#include <wx/radiobox.h>
#include <wx/textctrl.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include "../kestory/testdirs.hpp"
#include "guitest.hpp"
#include "kestory/coupled/kov_fields.hpp"
#include "kestory/serial_cfd/serial_cfd_fields.hpp"
#include "kestory/visualiser/choosefield.hpp"
#include "kestory/visualiser/mainframe.hpp"
#include "kestory/visualiser/plot.hpp"
#include "kestory/visualiser/viewdata.hpp"
#include "kestory/visualiser/visuals.hpp"
#include "xshot.hpp"  // last: Xlib macros

using namespace kestory::visualiser;

namespace {

// A coupled velocity one class further down: drawn as a plain profile.
class GrandchildVelocity : public kestory::KOV_vField {
public:
    using KOV_vField::KOV_vField;
};

// Each test gets a fresh coupled run, written by the sample tool into its own temporary directory,
// and a VisualiserPanel that fills a 1200×800 frame.
class CoupledView : public qvgui::FrameFixture {
protected:
    // The order matters: the base fixture makes the frame, and the run must be on disk before the
    // panel is built on its directory, since the tests find a field already chosen when SetUp
    // returns.
    void SetUp() override {
        FrameFixture::SetUp();
        // Messages the panel would show go into `messages` instead; TearDown turns each one into a
        // failure, so any message box fails the test.
        message_dialog_hook = [this](const wxString& msg, const wxString&, long) { messages.push_back(msg.utf8_string()); };
        // Both paths are single-quoted so that a temporary directory with spaces survives the
        // shell, and the tool's output is discarded.
        const std::string cmd = std::string("'") + QV_COUPLED_SAMPLE + "' '" + dir.path() + "' --records 5 --constrained 1 3 > /dev/null";
        // A fatal failure here ends SetUp before the panel exists, and gtest then skips the test
        // body.
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        panel = new VisualiserPanel(frame, dir.path());
        // Proportion 1 with wxEXPAND lets the panel take the whole frame, and Layout gives the
        // plot a real size before any snapshot.
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        sizer->Add(panel, 1, wxEXPAND);
        frame->SetSizer(sizer);
        frame->SetSize(1200, 800);
        frame->Layout();
        // Lets the pending creation and layout events run before a test touches the panel.
        qvgui::run_events(100);
    }
    // The hooks are shared between tests and the message hook captures `this`, so both are cleared
    // before the fixture goes away.
    void TearDown() override {
        for (const auto& m : messages) ADD_FAILURE() << "message shown: " << m;
        message_dialog_hook = nullptr;
        VisualiserPanel::save_path_hook = nullptr;
        FrameFixture::TearDown();
    }
    template <class Control>
    void send(Control* control, wxEventType type, int selection = -1) {
        qvgui::send(control, type, selection);
    }
    FieldChooserPanel* choose() { return panel->choosep; }
    // A file that cannot be opened reads as an empty string, so a search in it fails instead of
    // throwing.
    std::string read_file(const std::string& path) {
        std::ifstream in(path);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    qvtest::TempDir dir;
    VisualiserPanel* panel = nullptr;
    std::vector<std::string> messages;
};

}  // namespace

TEST_F(CoupledView, TheProfileIsFourSeriesOnScreenInTheirColours) {
    EXPECT_EQ(panel->fieldname, "KOV Velocity");
    // Choosing entry 1 of the normal list redraws the profile; a coupled field gives four lines:
    // MD, CFD, constrained MD and the CFD boundary points.
    send(choose()->component_p->normalcombobox, wxEVT_COMBOBOX, 1);
    ASSERT_EQ(panel->plotp->lines().size(), 4u);
    frame->Refresh();
    // The paint has to happen before the snapshot, so events run after the Refresh.
    qvgui::run_events(400);
    const wxImage plot = panel->plotp->snapshot();
    ASSERT_TRUE(plot.IsOk());
    // Each pixel is put into a colour class by thresholds. For red, r - g > 80 rules out light or
    // greyish pixels: (230, 140, 140) counts, while (230, 170, 170) fails on g and on the
    // difference.
    long blue = 0, green = 0, red = 0;
    for (int y = 0; y < plot.GetHeight(); ++y)
        for (int x = 0; x < plot.GetWidth(); ++x) {
            const int r = plot.GetRed(x, y), g = plot.GetGreen(x, y), b = plot.GetBlue(x, y);
            blue += b > 200 && r < 60 && g < 60;
            green += g > 100 && r < 60 && b < 60;
            red += r > 200 && g < 150 && b < 150 && r - g > 80;
        }
    // The lines must cover at least 50 pixels each, while the constrained points only need 10.
    EXPECT_GT(blue, 50) << "no MD series";
    EXPECT_GT(green, 50) << "no CFD series";
    EXPECT_GT(red, 10) << "no constrained MD points";
}

TEST_F(CoupledView, ARedrawKeepsTheLimitBoxesAndContoursUseTheMergedGrid) {
    // The limit boxes are read before the redraw, and the redraw along another normal must leave
    // their text unchanged.
    const wxString low = choose()->minpspin->GetValue(), high = choose()->maxpspin->GetValue();
    send(choose()->component_p->normalcombobox, wxEVT_COMBOBOX, 1);
    EXPECT_EQ(choose()->minpspin->GetValue(), low);
    EXPECT_EQ(choose()->maxpspin->GetValue(), high);
    // In contour mode, normal 2 gives a map with no profile lines, and its two dimensions must
    // match the merged grid's cell counts in the first two directions.
    send(choose()->plottype_p->radiobox, wxEVT_RADIOBOX, 1);  // Contour, across z
    send(choose()->component_p->normalcombobox, wxEVT_COMBOBOX, 2);
    EXPECT_EQ(panel->plotp->lines().size(), 0u);
    const ContourView c = panel->get_contour_data();
    auto* kov = dynamic_cast<kestory::KOVField*>(panel->field.get());
    ASSERT_NE(kov, nullptr);
    EXPECT_EQ(c.values.shape(0), static_cast<std::size_t>(kov->kov_cells[0]));
    EXPECT_EQ(c.values.shape(1), static_cast<std::size_t>(kov->kov_cells[1]));
    // Going back to Profile must rebuild the four coupled series, not one plain line.
    send(choose()->plottype_p->radiobox, wxEVT_RADIOBOX, 0);  // back to Profile: the coupled pair again
    EXPECT_EQ(panel->plotp->lines().size(), 4u);
}

TEST_F(CoupledView, CsvHoldsTheFourSeriesByNameAndTheScriptRedrawsThem) {
    send(choose()->component_p->normalcombobox, wxEVT_COMBOBOX, 1);
    qvtest::TempDir out;
    std::string next;
    // The hook captures `next` by reference, so each save goes to whatever path `next` holds when
    // its button is sent.
    VisualiserPanel::save_path_hook = [&](wxWindow*, const std::string&, const std::string&) { return next; };
    next = out / "data.csv";
    send(choose()->save_d, wxEVT_BUTTON);
    std::ifstream csv(next);
    std::set<std::string> names;
    // Each line's text before its first comma is kept; a line without a comma counts whole.
    // Because repeats collapse in the set, this checks the distinct series names, not the row
    // counts.
    for (std::string line; std::getline(csv, line);) names.insert(line.substr(0, line.find(',')));
    EXPECT_EQ(names, (std::set<std::string>{"MD", "CFD", "MD const", "CFD const"}));
    next = out / "script.py";
    send(choose()->save_s, wxEVT_BUTTON);
    // The script only has to call the plotting helper that draws both series with the constrained
    // information.
    EXPECT_NE(read_file(next).find("profile_both_cnstinfo"), std::string::npos);
}

TEST_F(CoupledView, AFieldDerivedFurtherIsAPlainProfile) {
    // Built from the same MD and CFD types and subdirectories as the run's coupled field, but one
    // class further down.
    auto grandchild = std::make_shared<GrandchildVelocity>(
        dir.path(), kestory::md_velocity_type(),
        kestory::cfd_field_type<kestory::Serial_CFD_vField>("Serial_CFD_vField"), "kov/", "zentrim/results/",
        "couette_serial/results/");
    // is_coupled is false for the grandchild and true for the field the run already lists.
    EXPECT_FALSE(is_coupled(*grandchild));
    EXPECT_TRUE(is_coupled(*panel->PP->plotlist.at("KOV Velocity")));
    // Swapping the catalogue entry and redrawing under the same name must give a single plain
    // profile line.
    panel->PP->plotlist.set("KOV Velocity", grandchild);
    panel->handle_fieldtype("KOV Velocity");
    qvgui::run_events(20);
    EXPECT_EQ(panel->plotp->lines().size(), 1u);
}
