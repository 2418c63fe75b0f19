/*
 * Tests the MD field classes against a temporary directory holding a simulation_header and binary
 * record files, both written by the qvtest helpers. Each test writes the header first, with the
 * grid layout plus "name ; key ; value" lines such as the averaging intervals. It then fills the
 * record files from value_at, so any value read back can be checked against that formula at its
 * bin, record and component. The Maker alias and make<F> let table-driven cases build different
 * field classes from a directory. The tests cover the date rule that picks integer or double count
 * files, per-name labels and intervals, record steps, cylindrical relabelling, error kinds and
 * their printed messages, the stress sign, and the file-less example and dummy fields.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <memory>
#include <numbers>
#include <sstream>

#include "kestory/core/exceptions.hpp"
#include "kestory/md/mdcomplexfields.hpp"
#include "kestory/md/mdfields.hpp"
#include "kestory/md/mdheadergrid.hpp"
#include "testdirs.hpp"

using namespace kestory;
using qvtest::MDLayout;
using qvtest::MessageCapture;
using qvtest::TempDir;

namespace {

// Every averaging interval a different number, so a field that takes the
// wrong one is caught.
const std::string intervals =
    "Mass ; Nmass_ave ; 11\n"
    "Velocity ; Nvel_ave ; 12\n"
    "Temperature ; NTemp_ave ; 13\n"
    "Energy ; Nenergy_ave ; 14\n"
    "Mass flux ; Nmflux_ave ; 15\n"
    "Momentum flux ; Nvflux_ave ; 16\n"
    "Energy flux ; Neflux_ave ; 17\n"
    "Stress ; Nstress_ave ; 18\n"
    "Heat flux ; Nheatflux_ave ; 19\n";

// Appended to the interval lines to switch on cylindrical bins; the tests compare the axis and
// component labels this yields against the Cartesian default.
const std::string cylindrical = "Cylindrical ; cpol_bins ; 1\nInner ; r_oi ; 1.0\nOuter ; r_io ; 3.0\n";

// Value of bin (i, j, k), record r, component c as the fixtures write it.
double value_at(long i, long j, long k, long r, long c) { return 1000.0 * r + 100.0 * c + 10.0 * k + 3.0 * j + i + 0.5; }

// Three by two by two bins with nperbin values per bin. With i < 3, j < 2 and k < 2, the terms i +
// 3j + 10k in value_at stay distinct within a component, so a bin read from the wrong place shows
// up.
MDLayout layout(long nperbin) { return MDLayout{3, 2, 2, nperbin, 3.0, 2.0, 4.0}; }

// Writes nrecs records of doubles; with the default of 3 records the fields report maxrec 2, the
// last zero-based record.
void write_quantity(const TempDir& dir, const std::string& fname, long nperbin, long nrecs = 3) {
    qvtest::write_records(dir.path(), fname, layout(nperbin), nrecs, value_at);
}

// Rewrites simulation_header in place, replacing the date the header writer put there with the
// given text. Because gtest's ASSERT macros return from a void function, a missing date ends only
// this helper; the caller's own checks then fail or report.
void set_sim_date(const TempDir& dir, const std::string& date) {
    std::ifstream in(dir / "simulation_header");
    std::stringstream text;
    text << in.rdbuf();
    std::string s = text.str();
    const auto at = s.find("20240101");
    ASSERT_NE(at, std::string::npos);
    // Exactly eight characters are replaced, so the new text must also be eight characters long to
    // leave the rest of the header unchanged.
    s.replace(at, 8, date);
    qvtest::write_text(dir / "simulation_header", s);
}

// Counts exact matches among captured message lines, so a message printed by two constructors
// counts as 2.
long count(const std::vector<std::string>& lines, const std::string& line) {
    return std::count(lines.begin(), lines.end(), line);
}

using Maker = std::function<std::unique_ptr<MDField>(const std::string& fdir)>;
template <class F>
Maker make(const std::string& fname) {
    // fname is captured by value, so the Maker stays usable after the argument is gone; each call
    // builds a fresh field of type F.
    return [fname](const std::string& fdir) { return std::make_unique<F>(fdir, fname); };
}

}  // namespace

// --- the date rule ---------------------------------------------------------------------

TEST(MDFields, DateRuleReadsOldCountFilesAsIntegers) {
    // Printed once by each field whose count file falls under the integer rule.
    const std::string message = "Results from before 25/02/2015 so assuming mbins uses integers";
    struct Case {
        const char* date;
        bool integers;
    };
    // The month test is month < 2: February 2015 already counts as new.
    for (const Case c : {Case{"20141231", true}, Case{"20150115", true}, Case{"20150224", false}, Case{"20150301", false},
                         Case{"19990907", true}}) {
        SCOPED_TRACE(c.date);
        TempDir dir;
        qvtest::write_header(dir.path(), layout(1), intervals);
        set_sim_date(dir, c.date);
        if (c.integers) {
            // Writing as int32 drops the .5 that value_at adds to every value, so the integer case
            // reads back each value truncated.
            qvtest::write_records<int32_t>(dir.path(), "mbins", layout(1), 3, value_at);
            qvtest::write_records<int32_t>(dir.path(), "mflux", layout(6), 3, value_at);
        } else {
            write_quantity(dir, "mbins", 1);
            write_quantity(dir, "mflux", 6);
        }
        // The rule only concerns the count files; vbins is always written as doubles and must stay
        // "d".
        write_quantity(dir, "vbins", 3);
        const std::string expected = c.integers ? "i" : "d";
        EXPECT_EQ(check_dtype(dir.path()), expected);

        MessageCapture messages;
        MD_mField m(dir.path());
        MD_mfluxField mflux(dir.path());
        MD_pField v(dir.path());
        // Two messages in the integer case, one each from the mbins and mflux fields; the velocity
        // field prints none.
        EXPECT_EQ(count(messages.lines, message), c.integers ? 2 : 0);
        EXPECT_EQ(m.dtype, expected);
        EXPECT_EQ(mflux.dtype, expected);
        EXPECT_EQ(v.dtype, "d");
        // The element size decides the record count and the values read.
        EXPECT_DOUBLE_EQ(m.maxrec, 2.0);
        EXPECT_DOUBLE_EQ(mflux.maxrec, 2.0);
        EXPECT_DOUBLE_EQ(v.maxrec, 2.0);
        // For bin (2, 1, 1), record 2 and component 5, value_at gives 2000 + 500 + 10 + 3 + 2 +
        // 0.5 = 2515.5, which int32 storage turns into 2515.
        const double truncated = c.integers ? std::trunc(value_at(2, 1, 1, 2, 5)) : value_at(2, 1, 1, 2, 5);
        // read(2, 2) returns one record, so that record sits at index 0 of the result.
        EXPECT_EQ(mflux.read(2, 2)(2, 1, 1, 0, 5), truncated);
        // Both ends of the range are included, so records 0 to 2 give three records, as the loop
        // over r expects.
        const FieldArray counts = m.read(0, 2);
        for (long r = 0; r < 3; ++r)
            for (long k = 0; k < 2; ++k)
                for (long j = 0; j < 2; ++j)
                    for (long i = 0; i < 3; ++i) {
                        const double v = value_at(i, j, k, r, 0);
                        ASSERT_EQ(counts(i, j, k, r, 0), c.integers ? std::trunc(v) : v) << i << j << k << r;
                    }
    }
}

// A date with letters in it fails with FormatError in both check_dtype and the constructor. A
// header that has no date line at all fails earlier, with HeaderKeyError.
TEST(MDFields, DateRuleNeedsAReadableDate) {
    TempDir dir;
    qvtest::write_header(dir.path(), layout(1), intervals);
    write_quantity(dir, "mbins", 1);
    set_sim_date(dir, "2014XX01");
    EXPECT_THROW(check_dtype(dir.path()), FormatError);
    EXPECT_THROW(MD_mField{dir.path()}, FormatError);
    // The header now holds only a bins line, so the date key is absent.
    qvtest::write_text(dir / "simulation_header", "Bins ; gnbins(1) ; 3\n");
    EXPECT_THROW(MD_mField{dir.path()}, HeaderKeyError);
}

// --- labels, values per bin and averaging intervals -----------------------------------------

TEST(MDFields, EachFileNameSelectsItsValuesPerBinLabelsAndInterval) {
    struct Case {
        const char* fname;
        long nperbin;
        Maker maker;
        long plotfreq;
        double sign = 1.0;  // the stress field reads the pressure files negated
    };
    // Each name maps to one header interval, and that interval's value picks the case. Snapshot
    // names (msnap, vsnap, esnap) use an interval of 1 instead of a header value. Fext shares the
    // velocity interval, Fvext the energy flux one, P the momentum flux one and combin the
    // velocity one.
    const std::vector<Case> cases{
        {"mbins", 1, make<MD_mField>("mbins"), 11},       {"msolv", 1, make<MD_mField>("msolv"), 11},
        {"msnap", 1, make<MD_mField>("msnap"), 1},        {"vbins", 3, make<MD_pField>("vbins"), 12},
        {"vsnap", 3, make<MD_pField>("vsnap"), 1},        {"Fext", 3, make<MD_FField>("Fext"), 12},
        {"Tbins", 1, make<MD_EField>("Tbins"), 13},       {"esnap", 1, make<MD_EField>("esnap"), 1},
        {"Fvext", 1, make<MD_EField>("Fvext"), 17},       {"ebins", 1, make<MD_EField>("ebins"), 14},
        {"P", 1, make<MD_EField>("P"), 16},               {"combin", 3, make<MD_comField>("combin"), 12},
        {"mflux", 6, make<MD_mfluxField>("mflux"), 15},   {"msurf", 6, make<MD_mfluxField>("msurf"), 15},
        {"vflux", 18, make<MD_pfluxField>("vflux"), 16},  {"psurface", 18, make<MD_pfluxField>("psurface"), 16},
        {"eflux", 6, make<MD_efluxField>("eflux"), 17},   {"dsurf_eflux", 6, make<MD_efluxField>("dsurf_eflux"), 17},
        {"pVA_k", 9, make<MD_PField>("pVA_k"), 18},       {"pVA_c", 9, make<MD_stressField>("pVA_c"), 18, -1.0},
        {"hfVA_c", 3, make<MD_hfVAField>("hfVA_c"), 19},
    };
    TempDir dir;
    qvtest::write_header(dir.path(), layout(1), intervals);
    // Every file is written before any field is built, so each constructor finds its own file
    // among all the others.
    for (const auto& c : cases) write_quantity(dir, c.fname, c.nperbin);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fname);
        auto f = c.maker(dir.path());
        EXPECT_EQ(f->fname, c.fname);
        EXPECT_EQ(f->nperbin, c.nperbin);
        EXPECT_EQ(static_cast<long>(f->labels.size()), c.nperbin);
        EXPECT_EQ(f->plotfreq, c.plotfreq);
        EXPECT_DOUBLE_EQ(f->maxrec, 2.0);
        // Each field exposes the whole header, checked here through a key that most of these
        // fields do not use.
        EXPECT_EQ(f->header->get("Nstress_ave"), "18");
        EXPECT_EQ(f->Raw->fname, c.fname);
        // Record 1 read alone lands at result index 0; the last component is compared, negated for
        // the stress case.
        EXPECT_EQ(f->read(1, 1)(2, 1, 0, 0, c.nperbin - 1), c.sign * value_at(2, 1, 0, 1, c.nperbin - 1));
    }
}

// A record's step is where its averaging window ends: initialstep (0 when the
// header has none) + (rec + 1) * tplot * the file's interval. Without tplot, and
// for snapshots, whose interval is not the header's, the step is not known;
// derived fields take the steps of the field they take their reader from.
TEST(MDFields, RecordStepsFromTheHeadersOutputInterval) {
    struct Case {
        const char* header;
        const char* what;
        Maker maker;
        long rec;
        std::optional<long> step;
    };
    // Gives tplot 10 and a start step of 500, so mbins record 0 ends at 500 + 1 * 10 * 11 = 610.
    const char* restarted = "Plot ; tplot ; 10\nStart ; initialstep ; 500\n";
    const char* from_zero = "Plot ; tplot ; 10\n";
    // No tplot line at all, so no step can be worked out for any record.
    const char* unknown = "";
    const auto density = [](const std::string& fdir) { return std::make_unique<MD_dField>(fdir); };
    const auto momentum = [](const std::string& fdir) { return std::make_unique<MD_momField>(fdir); };
    // The density field takes the mbins interval 11 and the momentum field the vbins interval 12.
    // The pVA stress uses Nstress_ave 18, giving 500 + 180 = 680 for record 0. Record 3 lies past
    // the last of three written records, so it has no step.
    const std::vector<Case> cases{
        {restarted, "mbins", make<MD_mField>("mbins"), 0, 500 + 1 * 10 * 11},
        {restarted, "mbins", make<MD_mField>("mbins"), 2, 500 + 3 * 10 * 11},
        {restarted, "vbins", make<MD_pField>("vbins"), 1, 500 + 2 * 10 * 12},
        {restarted, "pVA", make<MD_stressField>("pVA"), 0, 500 + 10 * 18},
        {restarted, "density", density, 1, 500 + 2 * 10 * 11},
        {restarted, "momentum", momentum, 2, 500 + 3 * 10 * 12},
        {restarted, "mbins past the last record", make<MD_mField>("mbins"), 3, std::nullopt},
        {restarted, "msnap", make<MD_mField>("msnap"), 0, std::nullopt},
        {from_zero, "mbins", make<MD_mField>("mbins"), 1, 2 * 10 * 11},
        {unknown, "mbins", make<MD_mField>("mbins"), 1, std::nullopt},
        {unknown, "density", density, 1, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.what) + " with header lines " + c.header);
        TempDir dir;
        qvtest::write_header(dir.path(), layout(1), intervals + c.header);
        for (const char* fname : {"mbins", "msnap"}) write_quantity(dir, fname, 1);
        write_quantity(dir, "vbins", 3);
        write_quantity(dir, "pVA", 9);
        // record_time returns an empty optional whenever the step cannot be known.
        const auto t = c.maker(dir.path())->record_time(c.rec);
        ASSERT_EQ(t.has_value(), c.step.has_value());
        if (!t) continue;
        EXPECT_EQ(t->kind, RecordTime::Kind::step);
        // The label is "Step: " followed by the integer step, and value holds the same number as a
        // double.
        EXPECT_EQ(t->label(), "Step: " + std::to_string(*c.step));
        EXPECT_EQ(t->value, static_cast<double>(*c.step));
    }
}

TEST(MDFields, FaceLabelsFollowTheFileLayout) {
    TempDir dir;
    qvtest::write_header(dir.path(), layout(1), intervals);
    write_quantity(dir, "mflux", 6);
    write_quantity(dir, "vflux", 18);
    write_quantity(dir, "esurface", 6);
    // Six face values per bin: the bottom faces in x, y, z order, then the top faces.
    const std::vector<std::string> faces{"xbottom", "ybottom", "zbottom", "xtop", "ytop", "ztop"};
    EXPECT_EQ(MD_mfluxField(dir.path()).labels, faces);
    // esurface is a name the energy flux class accepts, and it gives the same face labels as
    // mflux.
    EXPECT_EQ(MD_efluxField(dir.path(), "esurface").labels, faces);
    // In the 18-value files the first letter is the vector component and the second is the face
    // axis. The component varies fastest inside each face, and the bottom faces come before the
    // top faces.
    const std::vector<std::string> face_vectors{
        "xxbottom", "yxbottom", "zxbottom", "xybottom", "yybottom", "zybottom", "xzbottom", "yzbottom", "zzbottom",
        "xxtop",    "yxtop",    "zxtop",    "xytop",    "yytop",    "zytop",    "xztop",    "yztop",    "zztop"};
    EXPECT_EQ(MD_pfluxField(dir.path(), "vflux").labels, face_vectors);
}

TEST(MDFields, CylindricalBinsRelabelAxesButNotTheHeatFlux) {
    struct Case {
        std::string extra;
        bool cpol;
        std::vector<std::string> axes, velocity, tensor;
    };
    // No cpol_bins line, an explicit 0 and the cylindrical lines. Tensor labels are row-major,
    // with the first letter as the outer index.
    const std::vector<Case> cases{
        {"", false, {"x", "y", "z"}, {"x", "y", "z"}, {"xx", "xy", "xz", "yx", "yy", "yz", "zx", "zy", "zz"}},
        {"Cartesian ; cpol_bins ; 0\n", false, {"x", "y", "z"}, {"x", "y", "z"},
         {"xx", "xy", "xz", "yx", "yy", "yz", "zx", "zy", "zz"}},
        {cylindrical, true, {"r", "theta", "z"}, {"r", "theta", "z"},
         {"rr", "rtheta", "rz", "thetar", "thetatheta", "thetaz", "zr", "ztheta", "zz"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extra);
        TempDir dir;
        qvtest::write_header(dir.path(), layout(1), intervals + c.extra);
        write_quantity(dir, "vbins", 3);
        write_quantity(dir, "pVA", 9);
        write_quantity(dir, "hfVA", 3);
        MD_pField v(dir.path());
        MD_PField p(dir.path());
        MD_stressField s(dir.path());
        MD_hfVAField h(dir.path());
        // The example field has no file, yet it still takes cpol_bins and the axis labels from the
        // header.
        MD_exampleField e(dir.path());
        for (const MDField* f : std::initializer_list<const MDField*>{&v, &p, &s, &h, &e}) {
            EXPECT_EQ(f->cpol_bins, c.cpol);
            EXPECT_EQ(std::vector<std::string>(f->axislabels.begin(), f->axislabels.end()), c.axes);
            EXPECT_EQ(f->header->get_int("cpol_bins") != 0, c.cpol);
        }
        EXPECT_EQ(v.labels, c.velocity);
        EXPECT_EQ(p.labels, c.tensor);
        EXPECT_EQ(s.labels, c.tensor);
        // The heat flux keeps Cartesian component labels even when the axes are relabelled r,
        // theta, z.
        EXPECT_EQ(h.labels, (std::vector<std::string>{"x", "y", "z"}));
    }
}

// --- names a class does not know, and missing inputs --------------------------------------------

TEST(MDFields, UnknownNamesAndMissingInputsRaiseTheirKinds) {
    enum Kind { not_available, mismatch, key_missing };
    struct Case {
        const char* what;
        Maker maker;
        Kind kind;
        std::vector<std::string> printed;  // exactly these lines
    };
    // Each case names the exception family it must raise and the exact lines it must print. Wrong
    // names for files that exist print "unknown" or "not recognised" messages. Missing files print
    // the "Neither ... exist." line. "total" for the momentum flux class and a missing interval
    // raise while printing nothing.
    const std::vector<Case> cases{
        {"energy name of another file", make<MD_EField>("vbins"), not_available, {"Unknown MD_EField type vbins"}},
        {"energy file missing", make<MD_EField>("Tbins"), not_available, {"Neither Tbins nor Tbins.* exist."}},
        {"unknown energy name, no file", make<MD_EField>("bogus"), not_available, {"Neither bogus nor bogus.* exist."}},
        {"pressure name", make<MD_PField>("vbins"), mismatch, {"Output type not recognised, should be pVA, pVA_k or pVA_c"}},
        {"stress name", make<MD_stressField>("pVB"), mismatch, {"Output type not recognised, should be pVA, pVA_k or pVA_c"}},
        {"heat flux name", make<MD_hfVAField>("vbins"), mismatch,
         {"Output type not recognised, should be hfVA, hfVA_k or hfVA_c"}},
        {"total surface stress", make<MD_pfluxField>("total"), not_available, {}},
        {"momentum flux name", make<MD_pfluxField>("eflux"), not_available,
         {"Output type 'eflux' not recognised in MD_pfluxField should be psurface, vflux or dsurf_vflux"}},
        {"energy flux name", make<MD_efluxField>("vflux"), not_available,
         {"Output type not recognised, should be esurface, eflux"}},
        {"count file missing", make<MD_mField>("mpoly"), not_available, {"Neither mpoly nor mpoly.* exist."}},
        {"interval missing", make<MD_PField>("pVA"), key_missing, {}},
    };
    TempDir dir;
    // Only the mass interval is present, so the pressure field built from an existing pVA file
    // fails on its own interval key, Nstress_ave.
    qvtest::write_header(dir.path(), layout(1), "Mass ; Nmass_ave ; 11\n");
    // Files of every name above, apart from those that must be missing.
    write_quantity(dir, "vbins", 3);
    write_quantity(dir, "eflux", 6);
    write_quantity(dir, "vflux", 18);
    write_quantity(dir, "pVA", 9);
    write_quantity(dir, "pVB", 9);
    write_quantity(dir, "total", 18);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Capture is scoped to one case, so the printed lines are compared exactly, case by case.
        MessageCapture messages;
        try {
            c.maker(dir.path());
            // Reached only if the constructor returned. An exception of a type not caught below
            // leaves the test and fails it.
            ADD_FAILURE() << "no exception";
        } catch (const DataNotAvailable&) {
            EXPECT_EQ(c.kind, not_available);
        } catch (const DataMismatch&) {
            EXPECT_EQ(c.kind, mismatch);
        } catch (const HeaderKeyError& e) {
            EXPECT_EQ(c.kind, key_missing);
            EXPECT_NE(std::string(e.what()).find("Nstress_ave"), std::string::npos);
        }
        EXPECT_EQ(messages.lines, c.printed);
    }
}

TEST(MDFields, IntervalThatIsNotANumberIsAValueError) {
    TempDir dir;
    // A non-numeric interval is a FormatError. A directory that does not exist fails earlier, as
    // DataNotAvailable.
    qvtest::write_header(dir.path(), layout(1), "Velocity ; Nvel_ave ; ten\n");
    write_quantity(dir, "vbins", 3);
    EXPECT_THROW(MD_pField{dir.path()}, FormatError);
    EXPECT_THROW(MD_pField(dir.path() + "missing/"), DataNotAvailable);
}

// --- the stress field -----------------------------------------------------------------------------

TEST(MDFields, StressIsThePressureWithTheOppositeSignInEveryReduction) {
    TempDir dir;
    qvtest::write_header(dir.path(), layout(1), intervals);
    // Four records are written, so maxrec is 3 and record 4 is out of range.
    write_quantity(dir, "pVA", 9, 4);
    MD_PField p(dir.path());
    MD_stressField s(dir.path());
    s.chunk_bytes = 1;  // a record per piece: the reductions stream through read
    const FieldArray pread = p.read(1, 3);
    const FieldArray sread = s.read(1, 3);
    ASSERT_EQ(sread.shape(), pread.shape());
    for (std::size_t n = 0; n < pread.size(); ++n) ASSERT_EQ(sread.data()[n], -pread.data()[n]);

    auto [py, pprofile] = p.profile(1, 0, 3);
    auto [sy, sprofile] = s.profile(1, 0, 3);
    ASSERT_EQ(sprofile.size(), pprofile.size());
    for (std::size_t n = 0; n < pprofile.size(); ++n) EXPECT_DOUBLE_EQ(sprofile.data()[n], -pprofile.data()[n]);
    // Only the first nine averaged values are compared, which is one bin's worth of the nine pVA
    // components.
    const Array savg = s.averaged_data(0, 3, {0, 1, 2, 3});
    const Array pavg = p.averaged_data(0, 3, {0, 1, 2, 3});
    for (std::size_t n = 0; n < 9; ++n) EXPECT_DOUBLE_EQ(savg.data()[n], -pavg.data()[n]);

    MessageCapture messages;
    EXPECT_THROW(s.read(0, 4), OutsideRecRange);
    EXPECT_THROW(s.averaged_data(0, 4, {3}), OutsideRecRange);
    // Each of the two failing calls prints the message once, with maxrec shown as a double.
    EXPECT_EQ(count(messages.lines, "Record 4 is greater than the maximum available (3.0)."), 2);
}

// --- fields without a file ------------------------------------------------------------------------

TEST(MDFields, ExampleFieldDrawsAPatternMovingWithTheStartRecord) {
    TempDir dir;
    // Eight by four by one bins with one value each, so the pattern varies only in i and j.
    qvtest::write_header(dir.path(), MDLayout{8, 4, 1, 1, 8.0, 4.0, 1.0}, intervals);
    MD_exampleField e(dir.path());
    EXPECT_EQ(e.fname, "");
    EXPECT_EQ(e.labels, std::vector<std::string>{"sample"});
    EXPECT_EQ(e.nperbin, 1);
    EXPECT_EQ(e.plotfreq, 1);
    // With no file the field reports 100 records, both on itself and on its reader.
    EXPECT_EQ(e.maxrec, 100.0);
    EXPECT_EQ(e.Raw->maxrec, 100.0);

    const double two_pi = 2 * std::numbers::pi;
    // The pattern takes x = 2πi/7 and y = 2πj/3, so i runs a full period over 0 to 7 and j over 0
    // to 3. At bin (0, 0) every cosine is 1, leaving 2 - 2 - A = -A.
    auto expected = [&](long i, long j, double A) {
        const double x = two_pi * i / 7.0, y = two_pi * j / 3.0, z = 0.0;
        return 2 - 2 * std::cos(x) * std::cos(y) * std::cos(z) - A * std::cos(x - 2 * y + z);
    };
    // Start record 0 gives A = 0 for every record read, so bin (0, 0) is 0 in all three records.
    const FieldArray a = e.read(0, 2);
    ASSERT_EQ(std::vector<std::size_t>(a.shape().begin(), a.shape().end()), (std::vector<std::size_t>{8, 4, 1, 3, 1}));
    for (long r = 0; r < 3; ++r) EXPECT_EQ(a(0, 0, 0, r, 0), 0.0);
    for (long i = 0; i < 8; ++i)
        for (long j = 0; j < 4; ++j)
            for (long r = 0; r < 3; ++r) EXPECT_NEAR(a(i, j, 0, r, 0), expected(i, j, 0.0), 1e-12);

    // Past maxrec, with A = (0.01 * 150) mod 1 = 0.5; bin (0, 0) gives 2 - 2 - 0.5.
    const FieldArray late = e.read(150, 150);
    EXPECT_NEAR(late(0, 0, 0, 0, 0), -0.5, 1e-12);
    for (long i = 0; i < 8; ++i) EXPECT_NEAR(late(i, 1, 0, 0, 0), expected(i, 1, 0.5), 1e-12);
    // A comes from the start record alone: reading records 37 to 38 uses A = 0.37 for both,
    // including result record 1.
    EXPECT_NEAR(e.read(37, 38)(5, 2, 0, 1, 0), expected(5, 2, 0.37), 1e-12);

    ReadOptions cut;
    // x bins 2 to 5 give three bins, so the end is excluded; result index 0 along x is bin 2.
    cut.binlimits = BinLimits{BinRange{2, 5}, std::nullopt, std::nullopt};
    const FieldArray part = e.read(150, 151, cut);
    ASSERT_EQ(part.shape(0), 3u);
    ASSERT_EQ(part.shape(3), 2u);
    EXPECT_NEAR(part(0, 1, 0, 1, 0), expected(2, 1, 0.5), 1e-12);

    // Reductions stream through the field's own read.
    e.chunk_bytes = 1;
    // Records 10 to 12 all use A = 0.10. The profile along axis 0 is therefore the mean over the
    // four j bins, the same in every record.
    auto [x, profile] = e.profile(0, 10, 12);
    ASSERT_EQ(profile.shape(0), 8u);
    double mean_i3 = 0;
    for (long j = 0; j < 4; ++j) mean_i3 += expected(3, j, 0.10) / 4;
    EXPECT_NEAR(profile(3, 0), mean_i3, 1e-12);
    // A start record after the end record is a FormatError.
    EXPECT_THROW(e.read(5, 3), FormatError);
}

TEST(MDFields, FieldsWithoutAFileHaveTheGridOfTheBinnedFiles) {
    for (const std::string& extra : {std::string(), cylindrical}) {
        SCOPED_TRACE(extra);
        TempDir dir;
        // Four by three by two bins; the example and dummy fields must build the same grid from
        // the header as the mbins reader does from its file.
        const MDLayout m{4, 3, 2, 1, 4.0, 6.0, 5.0};
        qvtest::write_header(dir.path(), m, intervals + extra);
        qvtest::write_records(dir.path(), "mbins", m, 2, value_at);
        MD_mField counts(dir.path());
        MD_exampleField example(dir.path());
        MD_dummyField dummy(dir.path());
        for (const MDField* f : std::initializer_list<const MDField*>{&example, &dummy}) {
            for (int a = 0; a < 3; ++a) {
                ASSERT_EQ(f->grid[a].size(), counts.grid[a].size());
                for (std::size_t i = 0; i < counts.grid[a].size(); ++i) EXPECT_EQ(f->grid[a](i), counts.grid[a](i));
            }
            EXPECT_EQ(f->Raw->dx, counts.Raw->dx);
            EXPECT_EQ(f->Raw->dz, counts.Raw->dz);
            EXPECT_EQ(f->header->values(), counts.header->values());
            EXPECT_EQ(f->fdir, dir.path());
            const Volumes v = f->Raw->get_gridvolumes();
            const Volumes w = counts.Raw->get_gridvolumes();
            ASSERT_EQ(v.shape(), w.shape());
            for (std::size_t n = 0; n < w.size(); ++n) EXPECT_EQ(v.data()[n], w.data()[n]);
        }
        // The dummy field's reader is header-only, and it takes its bin counts straight from the
        // header.
        const auto& grid_only = dynamic_cast<const MD_HeaderRawData&>(*dummy.Raw);
        EXPECT_EQ(grid_only.nbins, (std::array<long, 3>{4, 3, 2}));
    }
}

TEST(MDFields, DummyFieldReadsZerosInsideItsRecordRange) {
    TempDir dir;
    // This header has no interval lines, which the dummy field does not need.
    qvtest::write_header(dir.path(), MDLayout{4, 3, 2, 1, 4.0, 6.0, 5.0});
    MD_dummyField d(dir.path());
    EXPECT_EQ(d.labels, std::vector<std::string>{""});
    EXPECT_EQ(d.plotfreq, 1);
    EXPECT_EQ(d.nperbin, 1);
    EXPECT_EQ(d.maxrec, 100.0);
    ReadOptions cut;
    // y bins 1 to 3 keep two of three bins, and records 98 to 100 give three records, hence the
    // shape {4, 2, 2, 3, 1}.
    cut.binlimits = BinLimits{std::nullopt, BinRange{1, 3}, std::nullopt};
    const FieldArray a = d.read(98, 100, cut);
    ASSERT_EQ(std::vector<std::size_t>(a.shape().begin(), a.shape().end()), (std::vector<std::size_t>{4, 2, 2, 3, 1}));
    for (std::size_t n = 0; n < a.size(); ++n) EXPECT_EQ(a.data()[n], 0.0);
    // With only the axis given, the profile covers all three y bins.
    auto [y, profile] = d.profile(1);
    EXPECT_EQ(profile.shape(0), 3u);
    MessageCapture messages;
    // Record 101 passes the 100 records of a file-less field, and the message shows maxrec without
    // a decimal.
    EXPECT_THROW(d.read(0, 101), OutsideRecRange);
    EXPECT_TRUE(messages.saw("Record 101 is greater than the maximum available (100)."));
    // A missing directory here raises FileNotFound, unlike the DataNotAvailable of a missing file
    // for the file-backed fields.
    EXPECT_THROW(MD_dummyField(dir.path() + "nowhere/"), FileNotFound);
}
