// The viewer following a run that is still writing: a writer process appends
// records (whole, or half and then the rest) while the view, with Follow
// switched on by a click, looks at the directory on its timer. The record
// slider's range and the drawn window must advance to each whole record and
// never to a half-written one; a new file is picked up without reopening.
#include <gtest/gtest.h>
#include <vtkPlot.h>
#include <vtkTable.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "../kestory/growing.hpp"
#include "../kestory/testdirs.hpp"
#include "guitest.hpp"
#include "kestory/visualiser/choosefield.hpp"
#include "kestory/visualiser/mainframe.hpp"
#include "kestory/visualiser/plot.hpp"
#include "kestory/visualiser/sliders.hpp"
#include "kestory/visualiser/visuals.hpp"

namespace kv = kestory::visualiser;

namespace {

const qvtest::MDLayout kLayout{4, 3, 2, 1, 4.0, 3.0, 2.0};
const std::string kWriter = std::string(QV_TEST_DATA) + "/../visualiser/append_bytes.py";
constexpr std::size_t kRecordBytes = 4 * 3 * 2 * sizeof(double);
constexpr long kRecords = 6;

using qvtest::stamp;

// The x profile of records first..last: the mean over y, z and the records.
double expected_profile(long i, long first, long last) { return qvtest::stamped_x_profile(kLayout, i, first, last); }

struct Layout {
    const char* name;
    bool per_record;
};
const Layout kLayouts[] = {{"single_file", false}, {"per_record_files", true}};

class Follow : public qvgui::FrameFixture, public ::testing::WithParamInterface<Layout> {
protected:
    void SetUp() override {
        qvgui::FrameFixture::SetUp();
        qvtest::write_header(dir.path(), kLayout, "Averaging ; Nmass_ave ; 1\nAveraging ; Nvel_ave ; 1\n");
        // Every record the writer will append, back to back.
        for (long rec = 0; rec < kRecords; ++rec) {
            std::vector<double> values(kRecordBytes / sizeof(double));
            for (std::size_t e = 0; e < values.size(); ++e) values[e] = stamp(rec, static_cast<long>(e));
            qvtest::append_bytes(source.path() + "records", values.data(), kRecordBytes);
        }
        kv::message_dialog_hook = [this](const wxString& m, const wxString&, long) { boxes.push_back(m.utf8_string()); };
        kv::VisualiserPanel::poll_interval = std::chrono::milliseconds(20);
    }
    void TearDown() override {
        kv::message_dialog_hook = nullptr;
        kv::VisualiserPanel::poll_interval = std::chrono::milliseconds(1000);
        qvgui::FrameFixture::TearDown();
    }

    // The writer process appends bytes [from, to) of record `rec` to its file.
    void write(long rec, std::size_t from, std::size_t to) {
        std::string dest = dir / "mbins";
        if (GetParam().per_record) {
            char suffix[32];
            std::snprintf(suffix, sizeof suffix, ".%07ld", rec);
            dest += suffix;
        }
        const std::size_t start = static_cast<std::size_t>(rec) * kRecordBytes;
        const std::string command = "/usr/bin/python3 " + kWriter + " " + source.path() + "records " +
                                    std::to_string(start + from) + " " + std::to_string(start + to) + " " + dest;
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }
    // Runs events until the view has looked at the directory twice more (a
    // look that began before the write may have missed it).
    void let_it_look(kv::VisualiserPanel* view) {
        const long target = view->looks + 2;
        for (int i = 0; i < 500 && view->looks < target; ++i) qvgui::run_events(5);
        ASSERT_GE(view->looks, target) << "the view stopped looking at the directory";
    }
    // The slider, the window and the drawn profile all end at record `last`.
    void expect_window_ending_at(kv::VisualiserPanel* view, long last) {
        ASSERT_EQ(view->recs.max(), last);
        if (last > 0) {
            EXPECT_EQ(view->slidersp->recslider->slider->GetMax(), last);
        }
        const auto [first, end] = view->recs.bounds();
        ASSERT_EQ(end, last) << "the window is not on the newest record";
        ASSERT_EQ(view->plotp->lines().size(), 1u);
        vtkTable* drawn = view->plotp->lines()[0]->GetInput();
        ASSERT_EQ(drawn->GetNumberOfRows(), kLayout.nx);
        for (long i = 0; i < kLayout.nx; ++i)
            EXPECT_NEAR(drawn->GetValue(i, 1).ToDouble(), expected_profile(i, first, end), 1e-9) << "bin " << i;
    }

    qvtest::MessageCapture quiet;
    qvtest::TempDir dir, source;
    std::vector<std::string> boxes;
};

TEST_P(Follow, TheWindowAdvancesToEachWholeRecordAndNeverToAHalfWrittenOne) {
    for (long rec = 0; rec < 3; ++rec) write(rec, 0, kRecordBytes);
    auto* panel = new kv::MainPanel(frame, dir.path());
    kv::VisualiserPanel* view = panel->visualiserpanel;
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(view->fieldname, "mbins");
    view->SetRecordWidth(1);
    wxCheckBox* follow = view->slidersp->follow;
    follow->SetValue(true);
    qvgui::send(follow, wxEVT_CHECKBOX, 1);
    ASSERT_TRUE(view->following);
    ASSERT_EQ(view->recs.width(), 1);
    expect_window_ending_at(view, 2);

    for (long rec = 3; rec < kRecords; ++rec) {
        write(rec, 0, kRecordBytes / 2 + 3);  // cut inside a value
        let_it_look(view);
        expect_window_ending_at(view, rec - 1);
        write(rec, kRecordBytes / 2 + 3, kRecordBytes);
        let_it_look(view);
        expect_window_ending_at(view, rec);
        if (HasFailure()) break;
    }
    EXPECT_TRUE(boxes.empty()) << boxes.front();
}

TEST_P(Follow, ANewFileIsPickedUpAndTheViewKept) {
    for (long rec = 0; rec < 3; ++rec) write(rec, 0, kRecordBytes);
    auto* panel = new kv::MainPanel(frame, dir.path());
    kv::VisualiserPanel* view = panel->visualiserpanel;
    ASSERT_NE(view, nullptr);
    ASSERT_FALSE(view->PP->plotlist.contains("vbins"));
    view->SetRecordWidth(1);
    view->slidersp->follow->SetValue(true);
    qvgui::send(view->slidersp->follow, wxEVT_CHECKBOX, 1);

    // The run starts writing momentum: three components per bin.
    const qvtest::MDLayout momentum{kLayout.nx, kLayout.ny, kLayout.nz, 3, kLayout.Lx, kLayout.Ly, kLayout.Lz};
    qvtest::write_records(dir.path(), "vbins", momentum, 3, [](long i, long j, long k, long rec, long c) {
        return 1.0 + static_cast<double>(i + j + k + c + rec);
    }, GetParam().per_record);
    let_it_look(view);
    ASSERT_TRUE(view->PP->plotlist.contains("vbins")) << "the new file was not picked up";
    wxRadioBox* fields = view->choosep->fieldtype_p->fieldradiobox;
    EXPECT_EQ(fields->GetCount(), view->PP->plotlist.size()) << "the field list does not show the new fields";
    EXPECT_EQ(view->fieldname, "mbins");
    EXPECT_EQ(view->recs.width(), 1);
    EXPECT_TRUE(view->following);
    EXPECT_TRUE(view->slidersp->follow->GetValue());
    expect_window_ending_at(view, 2);

    // The rebuilt view goes on following.
    write(3, 0, kRecordBytes);
    let_it_look(view);
    expect_window_ending_at(view, 3);
    EXPECT_TRUE(boxes.empty()) << boxes.front();
}

INSTANTIATE_TEST_SUITE_P(Layouts, Follow, ::testing::ValuesIn(kLayouts),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
