// The molecule view and the "Molecules" plot type: a results directory with a
// raw trajectory, written here from its layout (per frame n x, n y, n z as
// float32), opened in the visualiser panel.
#include <wx/combobox.h>
#include <wx/radiobox.h>
#include <wx/slider.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../kestory/growing.hpp"
#include "../kestory/testdirs.hpp"
#include "guitest.hpp"
#include "molecules/molfiles.hpp"
#include "kestory/core/exceptions.hpp"
#include "kestory/molecules/final_state.hpp"
#include "kestory/visualiser/choosefield.hpp"
#include "kestory/visualiser/mainframe.hpp"
#include "kestory/visualiser/molview.hpp"
#include "kestory/visualiser/plot.hpp"
#include "kestory/visualiser/sliders.hpp"
#include "kestory/visualiser/visuals.hpp"
#include "kestory/visualiser/vtkcanvas.hpp"
#include "xshot.hpp"  // last: Xlib macros

using namespace kestory::visualiser;
using kestory::BondPairs;
using kestory::FrameRef;

namespace {

// Twelve molecules over three records in the written trajectory.
constexpr long kMolecules = 12;
constexpr long kFrames = 3;

// Molecule i of record r: x spread along the domain, y shifted with the record.
float coordinate(long i, long axis, long r) {
    if (axis == 0) return 1.0f + 1.5f * static_cast<float>(i);
    // y = (3i + 7r) % 18 + 1 stays within 1..18 of the 20-wide domain. For example, molecule 4 at
    // record 1 gives (12 + 7) % 18 + 1 = 2. x runs 1 to 17.5 and z sits at 5, mid-depth of 10.
    if (axis == 1) return static_cast<float>((3 * i + 7 * r) % 18) + 1.0f;
    return 5.0f;
}

// A plain-text header of "label ; name ; value" lines, then per record 3 x 12 float32 values, axis
// by axis and 144 bytes each, with nothing between records.
void write_trajectory(const std::string& dir) {
    qvtest::write_text(dir + "simulation_header",
                       "Number of molecules ; globalnp ; " + std::to_string(kMolecules) +
                           "\nProcessors in x ; npx ; 1\nProcessors in y ; npy ; 1\nProcessors in z ; npz ; 1\n"
                           "Domain in x ; globaldomain(1) ; 20.0\nDomain in y ; globaldomain(2) ; 20.0\n"
                           "Domain in z ; globaldomain(3) ; 10.0\nAveraging Bins in x ; gnbins(1) ; 4\n"
                           "Averaging Bins in y ; gnbins(2) ; 4\nAveraging Bins in z ; gnbins(3) ; 2\n");
    // Binary mode writes the float bytes unchanged.
    std::ofstream out(dir + "vmd_temp.dcd", std::ios::binary);
    for (long r = 0; r < kFrames; ++r)
        for (long axis = 0; axis < 3; ++axis)
            for (long i = 0; i < kMolecules; ++i) {
                const float v = coordinate(i, axis, r);
                out.write(reinterpret_cast<const char*>(&v), sizeof v);
            }
}

// Tags 0, 1, 2, 3 in turn (PSF atom lines: field 5 the tag, field 6 the type);
// two chains of six monomers, molecules 1-6 and 7-12.
void write_tags_and_chains(const std::string& dir) {
    // PSF header, then one atom line per molecule. The tag is (i - 1) % 4, cycling 0..3, and the
    // type alternates Ar for odd i and CM for even i. The bond list is empty, so chains come from
    // the monomers file.
    std::string psf = "PSF\n\n       1 !NTITLE\n REMARKS test\n\n" + std::to_string(kMolecules) + " !NATOM\n";
    for (long i = 1; i <= kMolecules; ++i)
        psf += "  " + std::to_string(i) + " N 1 ARG " + std::to_string((i - 1) % 4) + " " + (i % 2 ? "Ar" : "CM") + " 0.0 1.0 0\n";
    qvtest::write_text(dir + "vmd_out.psf", psf + "\n       0 !NBOND\n");
    std::string monomers;
    // One line per molecule: its index, then its chain number.
    for (long i = 1; i <= kMolecules; ++i) monomers += std::to_string(i) + " " + (i <= 6 ? "1" : "2") + "\n";
    qvtest::write_text(dir + "monomers_00000001", monomers);
}

// Fields of one record: the field catalogue finds these, the molecule catalogue nothing.
void write_fields_only(const std::string& dir) {
    // The header and records are written but no trajectory, so the directory holds fields only.
    const qvtest::MDLayout layout{2, 3, 2, 1, 1.0, 1.0, 1.0};
    qvtest::write_header(dir, layout, "Averaging ; Nmass_ave ; 1\n");
    qvtest::write_records(dir, "mbins", layout, 2, [](long, long j, long, long r, long) { return 1.0 + j + r; });
}

class MoleculeMode : public qvgui::FrameFixture {
protected:
    void SetUp() override {
        FrameFixture::SetUp();
        // Message boxes are captured into messages instead of shown, so tests can count them.
        // TearDown clears this hook and the renderer override so that later tests get the
        // defaults.
        message_dialog_hook = [this](const wxString& msg, const wxString&, long) { messages.push_back(msg.utf8_string()); };
        frame->SetSize(900, 650);
    }
    void TearDown() override {
        message_dialog_hook = nullptr;
        MolView::renderer_available = nullptr;
        FrameFixture::TearDown();
    }
    // The panel fills the frame through a sizer; 200 ms of events let it load the directory and
    // lay out.
    void open(const std::string& results) {
        panel = new VisualiserPanel(frame, results);
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        sizer->Add(panel, 1, wxEXPAND);
        frame->SetSizer(sizer);
        frame->Layout();
        qvgui::run_events(200);
    }
    template <class Control>
    void choose(Control* control, wxEventType type, int selection) {
        // SetSelection raises no event, so the event a user's choice would produce is built and
        // processed by hand.
        control->SetSelection(selection);
        wxCommandEvent e(type, control->GetId());
        e.SetEventObject(control);
        e.SetInt(selection);
        e.SetString(control->GetString(selection));
        control->GetEventHandler()->ProcessEvent(e);
        qvgui::run_events(50);
    }
    void move_record_slider(int value) {
        wxSlider* slider = panel->slidersp->recslider->slider;
        slider->SetValue(value);
        // A scroll-changed event drives the slider as a user would; 300 ms allow the frame read
        // and redraw.
        wxScrollEvent scroll(wxEVT_SCROLL_CHANGED, slider->GetId(), value);
        scroll.SetEventObject(slider);
        slider->GetEventHandler()->ProcessEvent(scroll);
        qvgui::run_events(300);
    }
    // This is null when the panel holds a placeholder instead of a MolViewPanel.
    MolViewPanel* view() { return dynamic_cast<MolViewPanel*>(panel->molviewp); }
    // A drag with `button` (wxMOUSE_BTN_LEFT or _RIGHT) from the view's centre
    // by `step` eight times, as real mouse events on its canvas.
    void drag(int button, wxPoint step) {
        VtkCanvas* canvas = view()->canvas;
        const wxPoint centre(canvas->GetClientSize().x / 2, canvas->GetClientSize().y / 2);
        const bool left = button == wxMOUSE_BTN_LEFT;
        auto mouse = [&](wxEventType type, wxPoint at, bool down) {
            wxMouseEvent e(type);
            e.SetPosition(at);
            e.SetEventObject(canvas);
            (left ? e.m_leftDown : e.m_rightDown) = down;
            canvas->GetEventHandler()->ProcessEvent(e);
        };
        mouse(left ? wxEVT_LEFT_DOWN : wxEVT_RIGHT_DOWN, centre, true);
        // Eight motion events, k steps from the centre, then the release at the last point.
        for (int k = 1; k <= 8; ++k) mouse(wxEVT_MOTION, centre + wxPoint(step.x * k, step.y * k), true);
        mouse(left ? wxEVT_LEFT_UP : wxEVT_RIGHT_UP, centre + wxPoint(step.x * 8, step.y * 8), false);
    }
    // What the screen shows of the molecule view.
    wxImage on_screen() {
        // screen_region reads real screen pixels, so the frame is repainted and given time first.
        frame->Refresh();
        qvgui::run_events(300);
        return qvgui::screen_region(view()->canvas->GetScreenRect());
    }

    qvtest::TempDir dir;
    VisualiserPanel* panel = nullptr;
    std::vector<std::string> messages;
};

// Counts the pixels, over the overlapping area only, that differ in any colour channel.
long differing_pixels(const wxImage& a, const wxImage& b) {
    long n = 0;
    for (int y = 0; y < std::min(a.GetHeight(), b.GetHeight()); ++y)
        for (int x = 0; x < std::min(a.GetWidth(), b.GetWidth()); ++x)
            n += a.GetRed(x, y) != b.GetRed(x, y) || a.GetGreen(x, y) != b.GetGreen(x, y) || a.GetBlue(x, y) != b.GetBlue(x, y);
    return n;
}

long reddish_pixels(const wxImage& img) {
    long n = 0;
    for (int y = 0; y < img.GetHeight(); ++y)
        for (int x = 0; x < img.GetWidth(); ++x)
            n += img.GetRed(x, y) > 200 && img.GetGreen(x, y) < 190 && img.GetBlue(x, y) < 190;
    return n;
}

// The widest marker: the longest row of reddish pixels.
int widest_reddish_run(const wxImage& img) {
    int widest = 0;
    for (int y = 0; y < img.GetHeight(); ++y)
        for (int x = 0, run = 0; x < img.GetWidth(); ++x) {
            // A run grows along a row and resets on any other pixel; it restarts at each row
            // because it is declared in the inner loop.
            run = img.GetRed(x, y) > 200 && img.GetGreen(x, y) < 190 && img.GetBlue(x, y) < 190 ? run + 1 : 0;
            widest = std::max(widest, run);
        }
    return widest;
}

}  // namespace

TEST_F(MoleculeMode, ADirectoryWithMoleculesAndNoFieldsOpensInMolecules) {
    write_trajectory(dir.path());
    open(dir.path());
    // With no fields in the directory, the plot list holds only the example entry.
    ASSERT_TRUE(panel->PP);  // the example field only
    for (const auto& [key, f] : panel->PP->plotlist.entries()) EXPECT_TRUE(is_example(key, *f)) << key;
    EXPECT_EQ(panel->plottype, "Molecules");
    EXPECT_EQ(panel->choosep->plottype_p->radiobox->GetStringSelection(), "Molecules");
    EXPECT_EQ(panel->molname, "vmd_temp.dcd");
    EXPECT_TRUE(panel->molviewp->IsShown());
    EXPECT_FALSE(panel->plotp->IsShown());
    EXPECT_TRUE(panel->choosep->moltype_p->IsShown());
    EXPECT_FALSE(panel->choosep->fieldtype_p->IsShown());
    for (wxWindow* b : {static_cast<wxWindow*>(panel->choosep->save_b), static_cast<wxWindow*>(panel->choosep->save_d),
                        static_cast<wxWindow*>(panel->choosep->save_s)})
        EXPECT_FALSE(b->IsEnabled());
    EXPECT_FALSE(panel->slidersp->binslider->IsEnabled());
    // Records are numbered 0..kFrames-1, so the maximum is 2.
    EXPECT_EQ(panel->recs.max(), kFrames - 1);
    wxComboBox* schemes = panel->choosep->component_p->componentcombobox;
    // The colour-scheme combo offers four schemes, with "moltype" at index 3.
    ASSERT_EQ(schemes->GetCount(), 4u);
    EXPECT_EQ(schemes->GetString(3), "moltype");
    ASSERT_NE(view(), nullptr);
    EXPECT_TRUE(view()->plotexists);
    EXPECT_EQ(view()->marker_count(), static_cast<std::size_t>(kMolecules));
    EXPECT_TRUE(view()->detailed_style());
    EXPECT_TRUE(messages.empty());


    // Profile shows the example; back in "Molecules" the same scene is kept.
    choose(panel->choosep->plottype_p->radiobox, wxEVT_RADIOBOX, 0);
    EXPECT_EQ(panel->plottype, "Profile");
    EXPECT_TRUE(panel->plotp->IsShown());
    EXPECT_FALSE(panel->molviewp->IsShown());
    EXPECT_TRUE(panel->choosep->fieldtype_p->IsShown());
    choose(panel->choosep->plottype_p->radiobox, wxEVT_RADIOBOX, 2);
    EXPECT_EQ(panel->plottype, "Molecules");
    EXPECT_TRUE(panel->molviewp->IsShown());
    EXPECT_EQ(view()->marker_count(), static_cast<std::size_t>(kMolecules));
    EXPECT_TRUE(messages.empty());
}

TEST_F(MoleculeMode, TheRecordSliderMovesThroughFramesReadingOneEach) {
    write_trajectory(dir.path());
    open(dir.path());
    ASSERT_NE(view(), nullptr);
    choose(panel->choosep->component_p->componentcombobox, wxEVT_COMBOBOX, 1);  // "Red": markers that show on white
    move_record_slider(0);
    // reads() counts frames read from the trajectory; the baseline is taken after moving to record
    // 0.
    const long reads = panel->molecule_frames().reads();
    const wxImage first = on_screen();
    ASSERT_TRUE(first.IsOk());
    EXPECT_GT(reddish_pixels(first), 20) << "no markers on screen";

    move_record_slider(1);
    EXPECT_EQ(panel->recs.centre(), 1);
    // Moving to record 1 costs exactly one frame read.
    EXPECT_EQ(panel->molecule_frames().reads(), reads + 1);
    const wxImage last = on_screen();
    EXPECT_GT(differing_pixels(first, last), 20) << "the frame on screen did not change";

    move_record_slider(0);  // held: no read, the same picture
    EXPECT_EQ(panel->molecule_frames().reads(), reads + 1);
    EXPECT_EQ(differing_pixels(first, on_screen()), 0);
}

// The run goes on writing its trajectory: with Follow ticked the view moves to
// each whole new frame as it lands, and not to one half written.
TEST_F(MoleculeMode, FollowMovesToEachWholeNewFrameAndNotToAHalfWrittenOne) {
    write_trajectory(dir.path());
    // The short interval is in force while open() builds the panel, and is set back afterwards so
    // the static does not carry into other tests.
    VisualiserPanel::poll_interval = std::chrono::milliseconds(20);
    open(dir.path());
    VisualiserPanel::poll_interval = std::chrono::milliseconds(1000);
    ASSERT_NE(view(), nullptr);
    panel->slidersp->follow->SetValue(true);
    qvgui::send(panel->slidersp->follow, wxEVT_CHECKBOX, 1);
    ASSERT_TRUE(panel->following);
    EXPECT_EQ(panel->recs.centre(), kFrames - 1);
    auto let_it_look = [&] {
        // Waits, up to 500 rounds of 5 ms, for two more looks at the directory, so at least one
        // whole look starts after the bytes were appended.
        const long target = panel->looks + 2;
        for (int i = 0; i < 500 && panel->looks < target; ++i) qvgui::run_events(5);
        ASSERT_GE(panel->looks, target) << "the view stopped looking at the directory";
    };
    for (long r = kFrames; r < kFrames + 2; ++r) {
        std::vector<float> frame;
        for (long axis = 0; axis < 3; ++axis)
            for (long i = 0; i < kMolecules; ++i) frame.push_back(coordinate(i, axis, r));
        // One record is 36 floats, 144 bytes, so half = 74. That is not a multiple of 4, so the
        // cut falls inside the 19th float.
        const std::size_t bytes = frame.size() * sizeof(float), half = bytes / 2 + 2;  // cut inside a value
        qvtest::append_bytes(dir / "vmd_temp.dcd", frame.data(), half);
        let_it_look();
        // A partial record must not be counted, so max stays at the previous record.
        EXPECT_EQ(panel->recs.max(), r - 1) << "a half-written frame counted";
        const long reads = panel->molecule_frames().reads();
        qvtest::append_bytes(dir / "vmd_temp.dcd", reinterpret_cast<const char*>(frame.data()) + half, bytes - half);
        let_it_look();
        ASSERT_EQ(panel->recs.max(), r);
        EXPECT_EQ(panel->slidersp->recslider->slider->GetMax(), r);
        // With Follow ticked, the view jumps to the newly completed record.
        ASSERT_EQ(panel->recs.centre(), r) << "the view is not on the newest frame";
        EXPECT_EQ(panel->molecule_frames().reads(), reads + 1) << "the new frame was not read for the view";
        // read_pos(r, r) returns record r alone; exact float equality holds because the same
        // values were written.
        const kestory::Positions shown = panel->mol->read_pos(r, r);
        for (long axis = 0; axis < 3; ++axis)
            for (long i = 0; i < kMolecules; ++i)
                ASSERT_EQ(shown(i, axis, 0), coordinate(i, axis, r)) << "molecule " << i << " axis " << axis;
    }
    EXPECT_TRUE(messages.empty()) << messages.front();
}

TEST_F(MoleculeMode, ChainsFollowTheRecordAndTagsColourTheMarkers) {
    write_trajectory(dir.path());
    write_tags_and_chains(dir.path());
    open(dir.path());
    ASSERT_NE(view(), nullptr);
    choose(panel->choosep->component_p->componentcombobox, wxEVT_COMBOBOX, 2);  // "tag"
    // Neighbours along a chain lie 3.35 apart; at record 1 the y shift wraps
    // between the fourth and fifth monomer of each chain, too far for a bond.
    const struct {
        int rec;
        std::size_t bonds;
    } cases[] = {{0, 10}, {1, 8}, {0, 10}};
    for (const auto& c : cases) {
        move_record_slider(c.rec);
        EXPECT_EQ(view()->segment_count(), c.bonds) << "record " << c.rec;
    }
    const wxImage shot = on_screen();
    // Blue and red count pixels near the two ends of the tag colour map, tag 0 and tag 3.
    long blue = 0, red = 0;
    for (int y = 0; y < shot.GetHeight(); ++y)
        for (int x = 0; x < shot.GetWidth(); ++x) {
            const int r = shot.GetRed(x, y), g = shot.GetGreen(x, y), b = shot.GetBlue(x, y);
            blue += b > 120 && r < 100 && g < 120;
            red += r > 120 && g < 60 && b < 80;
        }
    EXPECT_GT(blue, 20) << "no tag-0 molecules or bonds in blue";
    EXPECT_GT(red, 20) << "no tag-3 molecules or bonds in red";
    // The screenshot is saved under the working directory and is not checked.
    const std::string outdir = std::filesystem::current_path().string() + "/screenshots";
    std::filesystem::create_directories(outdir);
    qvgui::screen_region(frame->GetScreenRect()).SaveFile(outdir + "/molecules.png", wxBITMAP_TYPE_PNG);
}

TEST_F(MoleculeMode, DraggingWithTheLeftButtonTurnsTheView) {
    write_trajectory(dir.path());
    write_tags_and_chains(dir.path());
    open(dir.path());
    ASSERT_NE(view(), nullptr);
    const wxImage before = on_screen();
    // Eight steps of 15 px move 120 px downwards in total.
    drag(wxMOUSE_BTN_LEFT, wxPoint(0, 15));
    const wxImage after = on_screen();
    EXPECT_GT(differing_pixels(before, after), 50) << "the view did not turn";
}

// Markers have a size in the scene: zooming in makes them larger on screen,
// as it makes the distances between them.
TEST_F(MoleculeMode, ZoomingInEnlargesTheMarkers) {
    write_trajectory(dir.path());
    open(dir.path());
    ASSERT_NE(view(), nullptr);
    choose(panel->choosep->component_p->componentcombobox, wxEVT_COMBOBOX, 1);  // "Red"
    const int before = widest_reddish_run(on_screen());
    ASSERT_GT(before, 2) << "no markers on screen";
    drag(wxMOUSE_BTN_RIGHT, wxPoint(0, -20));  // a right-button drag upwards zooms in
    const int after = widest_reddish_run(on_screen());
    // The widest marker must grow by more than half its width.
    EXPECT_GT(after, before * 3 / 2) << "markers " << before << " px wide before zooming, " << after << " after";
}

TEST_F(MoleculeMode, TheSurfaceGridIsOneLineThroughItsPoints) {
    write_trajectory(dir.path());
    // The header's bins: ny 4, nz 2; blocks of 8 doubles: y, z, (unused), then x per record.
    std::string grid;
    // 3 + kFrames = 6 blocks of 8 doubles, each value block + p.
    for (int block = 0; block < 3 + kFrames; ++block)
        for (int p = 0; p < 8; ++p) qvtest::put(grid, static_cast<double>(block + p));
    qvtest::write_bytes(dir / "surface.grid", grid);
    open(dir.path());
    ASSERT_NE(view(), nullptr);
    EXPECT_EQ(view()->grid_point_count(), 2u * 4u * 2u);
    move_record_slider(2);
    // The grid's point count is the same at record 2 as at the first record.
    EXPECT_EQ(view()->grid_point_count(), 2u * 4u * 2u);
    EXPECT_TRUE(messages.empty());
}

TEST_F(MoleculeMode, ADirectoryWithoutMoleculesOffersNoMoleculeFile) {
    write_fields_only(dir.path());
    open(dir.path());
    EXPECT_EQ(panel->plottype, "Profile");
    EXPECT_FALSE(panel->MM.has_molecules());
    // Without a trajectory the molecule catalogue offers only "Empty".
    EXPECT_EQ(panel->MM.keys(), std::vector<std::string>{"Empty"});
    choose(panel->choosep->plottype_p->radiobox, wxEVT_RADIOBOX, 2);
    ASSERT_EQ(messages.size(), 1u);
    // rfind(prefix, 0) == 0 checks that the message starts with the prefix.
    EXPECT_EQ(messages[0].rfind("No Molecular data found.", 0), 0u);
    EXPECT_FALSE(panel->mol);
    EXPECT_FALSE(panel->molviewp->plotexists);
}

TEST_F(MoleculeMode, WithoutThreeDRenderingThePlaceholderSaysSoOnce) {
    // Reporting no 3D renderer makes the panel build a placeholder. Opening and a later slider
    // move together must give exactly one message.
    MolView::renderer_available = [] { return false; };
    write_trajectory(dir.path());
    open(dir.path());
    EXPECT_EQ(view(), nullptr);
    ASSERT_NE(dynamic_cast<MolViewPlaceholder*>(panel->molviewp), nullptr);
    move_record_slider(1);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].rfind("3D not available, install ", 0), 0u);
}

// --- the scene itself --------------------------------------------------------------------

TEST_F(MoleculeMode, EdgesUpToTheLimitAndBondsWithoutTheNoBondsPair) {
    // A MolViewPanel made directly, with no directory; the first case creates its plot and later
    // cases replace the data.
    auto* mv = new MolViewPanel(frame);
    const struct {
        std::size_t n;
        BondPairs connect;
        bool detailed;
        std::size_t segments;
    } cases[] = {{detailed_style_limit, {{0, 0}}, true, 0},
                 {detailed_style_limit + 1, {{0, 1}, {1, 2}}, false, 2},
                 {4, {{0, 1}, {2, 3}, {1, 1}}, true, 2}};
    std::vector<float> xyz;
    for (const auto& c : cases) {
        xyz.assign(3 * c.n, 0.0f);
        // Only the first n floats get k % 1000; the rest stay zero.
        for (std::size_t k = 0; k < c.n; ++k) xyz[k] = static_cast<float>(k % 1000);
        const FrameRef frame_data{xyz.data(), c.n};
        const MolColours colours(c.n, {1, 0, 0, 1});
        const MolSizes sizes(c.n, 5.0f);
        if (!mv->plotexists) mv->CreatePlot(frame_data, colours, sizes, c.connect, nullptr);
        else mv->set_data(frame_data, colours, sizes, c.connect, nullptr);
        EXPECT_EQ(mv->marker_count(), c.n);
        EXPECT_EQ(mv->detailed_style(), c.detailed) << c.n;
        EXPECT_EQ(mv->segment_count(), c.segments) << c.n;
    }
}

// --- colours and sizes -----------------------------------------------------------------------

namespace {
// A reader that only answers what the colour and size helpers ask.
class FixedReader : public kestory::MoleculeReader {
public:
    // The molecule count follows the number of types. read_chains answers {{0, 0}}, the pair the
    // scene treats as no bonds.
    FixedReader(std::vector<std::string> types, std::vector<double> tags) : types_(std::move(types)), tags_(std::move(tags)) {}
    long maxrec() const override { return 0; }
    long n() const override { return static_cast<long>(types_.size()); }
    // Scheme indices follow this order: 0 White, 1 Red, 2 tag, 3 moltype, 4 unknown.
    std::vector<std::string> labels() const override { return {"White", "Red", "tag", "moltype", "unknown"}; }
    kestory::Positions read_pos(long, long) override { return kestory::positions_zeros(types_.size(), 1); }
    std::vector<std::string> read_moltype() override { return types_; }
    std::vector<double> read_tags() override { return tags_; }
    BondPairs read_chains(const FrameRef&) override { return {{0, 0}}; }

private:
    std::vector<std::string> types_;
    std::vector<double> tags_;
};

using Rgba = std::array<float, 4>;
// Ends and middle of the reversed ColorBrewer red-yellow-blue map.
const Rgba kBlue{49 / 255.f, 54 / 255.f, 149 / 255.f, 1}, kYellow{255 / 255.f, 255 / 255.f, 191 / 255.f, 1},
    kRed{165 / 255.f, 0, 38 / 255.f, 1};

void expect_colour(const Rgba& got, const Rgba& want, const std::string& what) {
    // A tolerance of 0.02 per channel allows about 5 steps of 255.
    for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR(got[i], want[i], 0.02) << what << " channel " << i;
}
}  // namespace

TEST(MolColours, SchemesGiveTheirColours) {
    const struct {
        std::vector<double> tags;
        int scheme;
        std::vector<Rgba> want;
    } cases[] = {
        {{7, 7, 7}, 2, {kBlue, kBlue, kBlue}},            // one value: one colour, no division by zero
        {{0, 0, 0}, 2, {kBlue, kBlue, kBlue}},
        {{0, 2, 4}, 2, {kBlue, kYellow, kRed}},           // min 0: value / largest
        {{2, 4, 6}, 2, {kBlue, kYellow, kRed}},           // (v - min) / (max - min), not v / largest
        {{6, 2, 4}, 2, {kRed, kBlue, kYellow}},
        {{1, 2, 3}, 0, {{1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}}},
        {{1, 2, 3}, 1, {{1, 0.2f, 0.2f, 0.5f}, {1, 0.2f, 0.2f, 0.5f}, {1, 0.2f, 0.2f, 0.5f}}},
        {{1, 2, 3}, 4, {{1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}}},  // a scheme the reader cannot colour
    };
    for (const auto& c : cases) {
        FixedReader reader({"Ar", "Ar", "Ar"}, c.tags);
        const MolColours got = get_mol_colours(reader, c.scheme);
        ASSERT_EQ(got.size(), c.want.size());
        for (std::size_t k = 0; k < got.size(); ++k)
            expect_colour(got[k], c.want[k], "scheme " + std::to_string(c.scheme) + " molecule " + std::to_string(k));
    }
}

TEST(MolColours, TypesTakeTheTableOrASteadyColourOfTheMap) {
    // Ar, CM and EM have table colours, all with alpha 0.5. The unknown name Zq still gets one
    // consistent colour, and the numeric "3" takes a position in the map.
    FixedReader reader({"Ar", "CM", "EM", "Zq", "Zq", "3"}, {0, 0, 0, 0, 0, 0});
    const MolColours got = get_mol_colours(reader, 3);
    ASSERT_EQ(got.size(), 6u);
    expect_colour(got[0], {1, 0, 0, 0.5f}, "Ar");
    expect_colour(got[1], {0, 0, 1, 0.5f}, "CM");
    expect_colour(got[2], {1, 0.75f, 0.75f, 0.5f}, "EM");
    EXPECT_EQ(got[3], got[4]) << "one type, one colour";
    EXPECT_FLOAT_EQ(got[3][3], 0.5f);
    // A numeric type takes the map at (value mod 256) / 256: 3/256 lies in its dark blue end.
    EXPECT_LT(got[5][0], 0.25f);
    EXPECT_GT(got[5][2], 0.55f);
    EXPECT_FLOAT_EQ(got[5][3], 0.5f);
}

TEST(MolColours, SizesByType) {
    FixedReader reader({"Ar", "S", "CM", "OA", "W1", "3", "xx"}, std::vector<double>(7, 0));
    // Default sizes are Ar and W1 5, S 6, CM and OA 15, others 5. A base of 2 scales them all by
    // 2/5: 6 becomes 2.4 and 15 becomes 6.
    EXPECT_EQ(get_mol_sizes(reader), (MolSizes{5, 6, 15, 15, 5, 5, 5}));
    EXPECT_EQ(get_mol_sizes(reader, 2), (MolSizes{2, 2.4f, 6, 6, 2, 2, 2}));
}

TEST(MolColours, UnitScaledValues) {
    // unit_scaled maps min to 0 and max to 1: {-2, 0, 2} gives 0, 0.5 and 1. Equal values all
    // become 0, and an empty input stays empty.
    EXPECT_EQ(kestory::visualiser::unit_scaled({3, 3}), (std::vector<double>{0, 0}));
    EXPECT_EQ(kestory::visualiser::unit_scaled({-2, 0, 2}), (std::vector<double>{0, 0.5, 1}));
    EXPECT_TRUE(kestory::visualiser::unit_scaled({}).empty());
}

TEST(MolColours, StateFileQuantitiesTakeTheirColumn) {
    qvtest::TempDir dir;
    qvtest::StateLayout layout;
    layout.potential = true;  // no true positions, no global numbers
    for (int i = 0; i < 3; ++i) {
        qvtest::StateMolecule m;
        m.tag = 1;
        // Velocity (7, 2i, -1) and potdata[3] = 10 - i for molecules 0..2. Labels count from 1, so
        // v2 is 0, 2, 4, v1 is 7 everywhere, and potdata4 falls 10, 9, 8.
        m.v = {7.0, 2.0 * i, -1.0};
        m.potdata[3] = 10.0 - i;
        layout.mols.push_back(m);
    }
    qvtest::write_bytes(dir / "final_state", qvtest::state_file(layout));
    kestory::final_state state(dir.path(), "final_state");
    const std::vector<std::string> labels = state.labels();
    auto scheme = [&](const std::string& name) {
        // A missing label yields labels.size(), which the ASSERT_LT below rejects before it is
        // used.
        return static_cast<int>(std::find(labels.begin(), labels.end(), name) - labels.begin());
    };
    const Rgba white{1, 1, 1, 1};
    const struct {
        const char* name;
        std::vector<Rgba> want;
    } cases[] = {
        {"v2", {kBlue, kYellow, kRed}},
        {"v1", {kBlue, kBlue, kBlue}},       // the same for all: one colour
        {"potdata4", {kRed, kYellow, kBlue}},
        {"rtrue1", {white, white, white}},   // not in this file
        {"globnum", {white, white, white}},
    };
    for (const auto& c : cases) {
        ASSERT_LT(scheme(c.name), static_cast<int>(labels.size())) << c.name;
        const MolColours got = get_mol_colours(state, scheme(c.name));
        ASSERT_EQ(got.size(), 3u) << c.name;
        for (std::size_t k = 0; k < 3; ++k) expect_colour(got[k], c.want[k], std::string(c.name) + " molecule " + std::to_string(k));
    }
}
