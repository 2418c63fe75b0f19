// The viewer on a run that is still writing: entering the directory again
// rebuilds the view, whose record range must end at the last whole record
// and whose profile must be the written values of the records it shows.
#include <gtest/gtest.h>
#include <vtkPlot.h>
#include <vtkTable.h>

#include <cmath>

#include "../kestory/growing.hpp"
#include "../kestory/testdirs.hpp"
#include "guitest.hpp"
#include "kestory/visualiser/mainframe.hpp"
#include "kestory/visualiser/plot.hpp"
#include "kestory/visualiser/sliders.hpp"
#include "kestory/visualiser/visuals.hpp"

namespace kv = kestory::visualiser;

namespace {

// Only nx, ny and nz are read here: their product is the number of doubles in one record, and nx
// is the number of rows the drawn profile must have.
const qvtest::MDLayout kLayout{4, 3, 2, 1, 4.0, 3.0, 2.0};
// The run writes this many records after record 0, which is written before the panel is built, so
// the directory ends with kRecords + 1 whole records.
constexpr long kRecords = 4;
// Each record is appended in this many byte slices, so between two slices the file ends inside a
// record.
constexpr long kPieces = 3;

using qvtest::stamp;

// Builds the whole record of stamped values, then appends only the byte slice piece_range gives
// for `piece`; appending pieces 0 to kPieces - 1 in order leaves one complete record at the end of
// the file.
void append_mbins_piece(const std::string& dir, long rec, long piece) {
    std::vector<double> values(static_cast<std::size_t>(kLayout.nx * kLayout.ny * kLayout.nz));
    for (std::size_t e = 0; e < values.size(); ++e) values[e] = stamp(rec, static_cast<long>(e));
    const auto [from, size] = qvtest::piece_range(values.size() * sizeof(double), piece, kPieces);
    qvtest::append_bytes(dir + "mbins", reinterpret_cast<const char*>(values.data()) + from, size);
}

// The x profile of records first..last: the mean over y, z and the records.
double expected_profile(long i, long first, long last) { return qvtest::stamped_x_profile(kLayout, i, first, last); }

// ChangeValue sets the text without a text-changed event, so the only event the panel sees is the
// Enter, built as the entry itself would send it.
void enter_directory(kv::MainPanel* panel, const std::string& dir) {
    wxTextCtrl* text = panel->dirchooser->textctrl;
    text->ChangeValue(wxString::FromUTF8(dir));
    wxCommandEvent enter(wxEVT_TEXT_ENTER, text->GetId());
    enter.SetEventObject(text);
    enter.SetString(text->GetValue());
    text->ProcessWindowEvent(enter);
}

}  // namespace

using Growing = qvgui::FrameFixture;

TEST_F(Growing, EnteringTheDirectoryAgainShowsTheWholeRecordsWritten) {
    qvtest::MessageCapture quiet;
    std::vector<std::string> boxes;
    kv::message_dialog_hook = [&](const wxString& m, const wxString&, long) { boxes.push_back(m.utf8_string()); };
    qvtest::TempDir dir;
    qvtest::write_header(dir.path(), kLayout, "Averaging ; Nmass_ave ; 1\n");
    for (long piece = 0; piece < kPieces; ++piece) append_mbins_piece(dir.path(), 0, piece);
    auto* panel = new kv::MainPanel(frame, dir.path());
    // The callback shifts `rec` by one because record 0 is already in the file before the run
    // starts.
    qvtest::GrowingRun run(kRecords, kPieces, [&](long rec, long piece) { append_mbins_piece(dir.path(), rec + 1, piece); });
    long partly_written_seen = 0;
    auto look = [&] {
        // Read before the panel rereads the directory: every record counted here was whole by
        // then, so the view must show at least these.
        const long whole_before = run.completed() + 1;
        enter_directory(panel, dir.path());
        // Read after the reread: a record the run may be finishing counts, so the view must not
        // show more than this.
        const long whole_after = run.finishing() + 1;
        ASSERT_TRUE(boxes.empty()) << boxes.front();
        kv::VisualiserPanel* view = panel->visualiserpanel;
        ASSERT_NE(view, nullptr);
        ASSERT_EQ(view->fieldname, "mbins");
        // A fractional maxrec means the file ended inside a record when it was read; counting
        // these proves the test met that case at least once.
        if (view->field->maxrec != std::floor(view->field->maxrec)) ++partly_written_seen;
        const long last = view->recs.max();
        ASSERT_GE(last + 1, whole_before);
        ASSERT_LE(last + 1, whole_after) << "the record range counts a record not yet whole";
        // (A slider cannot span 0 to 0: with one record it keeps its range of two.)
        if (last > 0) {
            ASSERT_EQ(view->slidersp->recslider->slider->GetMax(), last);
        }
        ASSERT_EQ(view->plotp->lines().size(), 1u);
        vtkTable* drawn = view->plotp->lines()[0]->GetInput();
        ASSERT_EQ(drawn->GetNumberOfRows(), kLayout.nx);
        // The records the view averages are centre minus width to centre plus width, both ends
        // included.
        const long first_rec = view->recs.centre() - view->recs.width(), last_rec = view->recs.centre() + view->recs.width();
        for (long i = 0; i < kLayout.nx; ++i) {
            ASSERT_NEAR(drawn->GetValue(i, 1).ToDouble(), expected_profile(i, first_rec, last_rec), 1e-9)
                << "bin " << i << " of records " << first_rec << " to " << last_rec;
        }
    };
    // Each pass looks once and then tells the run; after a failed look the run is abandoned so the
    // loop ends at once.
    while (run.running()) {
        look();
        run.looked();
        if (HasFailure()) {
            run.abandon();
            break;
        }
    }
    // One more look after the run has stopped writing, so the final state is checked too.
    look();
    run.finish();
    EXPECT_GT(partly_written_seen, 0) << "the viewer never met a partly written record";
    kv::message_dialog_hook = nullptr;
}
