/*
 * Tests the control-volume field readers of the md library against small results directories that
 * each test writes to a temporary folder. CVDir writes a simulation header with the averaging
 * counts, time step and bin sizes, then writes record files through the qvtest helpers. FullDir
 * fills every file this family reads with irregular, non-zero data. Each test builds fields on
 * that directory and checks their reads, averages, profiles and contours against values worked out
 * by hand, or against the plain loop in RhouuReference. Several tests shrink chunk_bytes so that
 * averages are streamed a record at a time, and expect the same results as one whole-window read.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <map>

#include "kestory/core/exceptions.hpp"
#include "kestory/md/mdcvfields.hpp"
#include "testdirs.hpp"

using namespace kestory;
using qvtest::MDLayout;
using qvtest::MessageCapture;
using qvtest::TempDir;
using qvtest::ValueFn;

namespace {

// Header values every control-volume field may need; a test changes or drops some.
std::map<std::string, std::string> default_header_values() {
    // The plotting counts are 10, and 100 for the flux and surface files. With delta_t 0.005, a
    // flux file spans 0.5 in time. The bin sizes 1, 2 and 2 give x faces an area of 4, and y and z
    // faces an area of 2.
    return {{"Nmass_ave", "10"},  {"Nvel_ave", "10"},   {"NTemp_ave", "10"},  {"Nenergy_ave", "10"},
            {"Nstress_ave", "10"}, {"Nheatflux_ave", "10"}, {"Nvflux_ave", "10"}, {"Neflux_ave", "10"},
            {"Nmflux_ave", "100"}, {"Nsurfm_ave", "100"}, {"delta_t", "0.005"}, {"binsize(1)", "1"},
            {"binsize(2)", "2"},   {"binsize(3)", "2"}};
}

// A results directory; the default grid is 3 x 2 x 2 bins of 1 x 2 x 2 (volume 4).
class CVDir {
public:
    // The default layout's domain of 3 x 4 x 4 over 3 x 2 x 2 bins gives the same bin sizes as
    // binsize(1..3) in default_header_values. A test that changes one should change the other to
    // keep them in step.
    explicit CVDir(MDLayout layout = {3, 2, 2, 1, 3.0, 4.0, 4.0},
                   std::map<std::string, std::string> header = default_header_values())
        : layout_(layout) {
        std::string extra;
        // Each header entry becomes one "Header value ; name ; value" line, added to the header
        // that write_header writes for the layout.
        for (const auto& [name, value] : header) extra += "Header value ; " + name + " ; " + value + "\n";
        qvtest::write_header(dir_.path(), layout_, extra);
    }
    // The layout is copied so that each file can have its own number of values per bin while the
    // grid stays shared.
    void file(const std::string& fname, long nperbin, long nrecs, const ValueFn& fn) const {
        MDLayout m = layout_;
        m.nperbin = nperbin;
        qvtest::write_records(dir_.path(), fname, m, nrecs, fn);
    }
    // The same values in every bin, one list per record.
    void uniform(const std::string& fname, const std::vector<std::vector<double>>& per_record) const {
        // The per-bin count comes from the first record's list and the record count from the
        // number of lists. at(0) throws on an empty list. The lambda captures the lists by value,
        // so they stay valid while the writer runs.
        file(fname, static_cast<long>(per_record.at(0).size()), static_cast<long>(per_record.size()),
             [per_record](long, long, long, long r, long c) { return per_record[r][c]; });
    }
    void constant(const std::string& fname, long nperbin, long nrecs, double value) const {
        file(fname, nperbin, nrecs, [value](long, long, long, long, long) { return value; });
    }
    const std::string& path() const { return dir_.path(); }
    const MDLayout& layout() const { return layout_; }

private:
    TempDir dir_;
    MDLayout layout_;
};

// Gives a smooth value in [-1, 1] that changes with every bin index, record and component. The i *
// j term stops it from being a sum of one-axis parts, so interpolation and averaging mistakes
// cannot cancel.
double wave(long i, long j, long k, long r, long c) {
    return std::sin(1.3 * i + 2.1 * j + 0.7 * k + 0.37 * r + 1.9 * c + 0.123 * i * j);
}

// Every file the fields of this family read, irregular in bins and records,
// with no empty bins (counts 1 ... 4).
struct FullDir : CVDir {
    static constexpr long nrecs = 5;
    FullDir() {
        // (i + 2j + k + r) % 4 lies between 0 and 3, so counts run from 1 to 4. No bin is empty,
        // and every velocity division in these tests stays finite.
        file("mbins", 1, nrecs, [](long i, long j, long k, long r, long) { return 1.0 + (i + 2 * j + k + r) % 4; });
        file("vbins", 3, nrecs, [](long i, long j, long k, long r, long c) { return 3.0 * wave(i, j, k, r, c); });
        file("Tbins", 1, nrecs, [](long i, long j, long k, long r, long) { return 5.0 + wave(i, j, k, r, 4); });
        file("ebins", 1, nrecs, [](long i, long j, long k, long r, long) { return 4.0 + wave(i, j, k, r, 6); });
        file("mflux", 6, nrecs, [](long i, long j, long k, long r, long c) { return 7.0 * wave(i, j, k, r, c + 1); });
        file("msurf", 6, nrecs, [](long i, long j, long k, long r, long c) { return 2.0 + wave(i, j, k, r, c + 9); });
        for (const char* name : {"vflux", "psurface", "dsurf_vflux"}) {
            // The first letter picks a phase shift: 0 for vflux, 3 for psurface and 6 for
            // dsurf_vflux. The three 18-value files then hold different data.
            const double shift = name[0] == 'v' ? 0.0 : name[0] == 'p' ? 3.0 : 6.0;
            file(name, 18, nrecs, [shift](long i, long j, long k, long r, long c) { return wave(i, j, k, r, c + shift); });
        }
        file("eflux", 6, nrecs, [](long i, long j, long k, long r, long c) { return 2.0 * wave(i, j, k, r, c + 2); });
        file("esurface", 6, nrecs, [](long i, long j, long k, long r, long c) { return wave(i, j, k, r, c + 4); });
    }
};

// The tolerance is relative for values larger than 1 and absolute below 1, because it is scaled by
// max(1, |want|). The ASSERT on shape only leaves this helper, so the caller carries on after a
// shape mismatch.
void expect_arrays_near(const Array& got, const Array& want, double tol, const std::string& what) {
    ASSERT_EQ(std::vector<std::size_t>(got.shape().begin(), got.shape().end()),
              std::vector<std::size_t>(want.shape().begin(), want.shape().end()))
        << what;
    for (std::size_t n = 0; n < got.size(); ++n) {
        // Compares the flat buffers position by position, so both arrays must store their values
        // in the same order.
        EXPECT_NEAR(got.data()[n], want.data()[n], tol * std::max(1.0, std::abs(want.data()[n]))) << what << " at " << n;
    }
}

void expect_arrays_near(const FieldArray& got, const FieldArray& want, double tol, const std::string& what) {
    expect_arrays_near(numerics::to_array(got), numerics::to_array(want), tol, what);
}

// a + k b, value by value.
FieldArray plus(FieldArray a, const FieldArray& b, double k = 1.0) {
    EXPECT_EQ(a.size(), b.size());
    for (std::size_t n = 0; n < a.size(); ++n) a.data()[n] += k * b.data()[n];
    return a;
}

// Only the given axis gets a half-open bin range. The other axes stay unset, which means their
// whole extent.
ReadOptions limits(std::size_t axis, long lo, long hi) {
    ReadOptions o;
    BinLimits bl;
    bl[axis] = BinRange{lo, hi};
    o.binlimits = bl;
    return o;
}

// Wraps the md-specific flag that the pressure, energy and heat-flux fields read as "peculiar".
// Tests pass it to switch the streaming correction on or off for one call.
ReadOptions peculiar_option(bool value) {
    ReadOptions o;
    o.set(MDReadOptions{value});
    return o;
}

}  // namespace

// --- cell values on the faces ------------------------------------------------------------

TEST(FaceInterpolation, MatchesCellcentre2surfaceBitForBit) {
    // 5 x 4 x 1 bins: interior, boundary and single-bin axes; several records and components.
    CVDir d({5, 4, 1, 1, 2.5, 2.0, 1.0});
    // Three records of three components each give the interpolation more than one record and
    // component to slice.
    d.file("vbins", 3, 3, [](long i, long j, long k, long r, long c) { return 10.0 * wave(i, j, k, r, c); });
    MD_pField p(d.path());
    const FieldArray cells = p.read(0, 2);
    // The last axis holds 18 values, 3 * face + component, so the six faces each carry three
    // components. The loop below checks that layout against the per-component cellcentre2surface
    // result.
    const FieldArray fast = FaceInterpolation(p).faces(cells);
    ASSERT_EQ(fast.shape(4), 18u);
    for (std::size_t r = 0; r < 3; ++r)
        for (std::size_t c = 0; c < 3; ++c) {
            // cellcentre2surface takes one 3D component at a time. This copies out record r,
            // component c so the two paths see the same cells.
            Array3 block = zeros_of<Array3>(Array3::shape_type{5, 4, 1});
            for (std::size_t i = 0; i < 5; ++i)
                for (std::size_t j = 0; j < 4; ++j) block(i, j, 0) = cells(i, j, 0, r, c);
            const Array4 ref = p.cellcentre2surface(block);
            for (std::size_t f = 0; f < 6; ++f)
                for (std::size_t i = 0; i < 5; ++i)
                    for (std::size_t j = 0; j < 4; ++j)
                        ASSERT_EQ(fast(i, j, 0, r, 3 * f + c), ref(i, j, 0, f)) << "face " << f << " bin " << i << j;
        }
    // Bin limits form the same faces of fewer bins.
    BinLimits bl;
    // The x range [1, 4) keeps bins 1 to 3, and the y range [3, 4) keeps only bin 3. That gives
    // the expected 3 x 1 x 1 spatial shape. Cut index i then matches whole-domain x index i + 1.
    bl[0] = BinRange{1, 4};
    bl[1] = BinRange{3, 4};
    const FieldArray cut = FaceInterpolation(p).faces(cells, bl);
    ASSERT_EQ((std::array<std::size_t, 5>{cut.shape(0), cut.shape(1), cut.shape(2), cut.shape(3), cut.shape(4)}),
              (std::array<std::size_t, 5>{3, 1, 1, 3, 18}));
    for (std::size_t i = 0; i < 3; ++i)
        for (std::size_t c = 0; c < 18; ++c) EXPECT_EQ(cut(i, 0, 0, 2, c), fast(i + 1, 3, 0, 2, c));
    // The y axis has only 4 bins, so an upper limit of 5 is out of range and faces() refuses it
    // with FormatError.
    bl[1] = BinRange{3, 5};
    EXPECT_THROW(FaceInterpolation(p).faces(cells, bl), FormatError);
}

TEST(FaceInterpolation, UniformAndLinearFields) {
    CVDir d;
    d.file("mbins", 1, 1, [](long, long, long, long, long) { return 7.0; });
    // Uniform: the same value on all six faces of every bin, boundary bins included.
    MD_mFieldatsurface counts(d.path(), "mbins");
    const FieldArray faces = counts.read(0, 0);
    ASSERT_EQ(faces.shape(4), 6u);
    for (double v : faces) EXPECT_EQ(v, 7.0);
    // The face order is the three bottom faces (x, y, z) followed by the three top faces. Index 1
    // is therefore ybottom and index 4 is ytop.
    EXPECT_EQ(counts.labels, (std::vector<std::string>{"xbottom", "ybottom", "zbottom", "xtop", "ytop", "ztop"}));
    EXPECT_EQ(counts.fname, "mbins");

    // Linear in y (bins of width 2): top minus bottom is slope times width in every bin;
    // the x and z faces of a bin keep its value.
    CVDir lin({2, 4, 1, 1, 2.0, 8.0, 1.0});
    // Bin j holds 3 + 1.5 j. Inner y faces take the mean of their neighbours, so the ybottom face
    // of bin j is 3 + 1.5 j - 0.75 = 2.25 + 1.5 j. At j = 0 the extrapolation 1.5 * 3 - 0.5 * 4.5
    // = 2.25 gives the same formula.
    lin.file("mbins", 1, 1, [](long, long j, long, long, long) { return 3.0 + 1.5 * j; });
    const FieldArray y = MD_mFieldatsurface(lin.path(), "mbins").read(0, 0);
    for (std::size_t j = 0; j < 4; ++j) {
        // On a linear field, ytop minus ybottom equals the slope 1.5 per bin. The bin index step
        // is what counts here, not the bin width of 2.
        EXPECT_DOUBLE_EQ(y(1, j, 0, 0, 4) - y(1, j, 0, 0, 1), 1.5) << j;
        EXPECT_DOUBLE_EQ(y(1, j, 0, 0, 1), 2.25 + 1.5 * j) << j;
        for (std::size_t f : {0u, 2u, 3u, 5u}) EXPECT_DOUBLE_EQ(y(1, j, 0, 0, f), 3.0 + 1.5 * j);
    }
}

TEST(FaceFields, DensityVelocityAndEnergyAtTheSurface) {
    CVDir d;  // bins of volume 4
    d.uniform("mbins", {{2}});
    d.uniform("vbins", {{2, 4, 6}});
    d.uniform("ebins", {{9}});
    const FieldArray rho = MD_mFieldatsurface(d.path()).read(0, 0);  // "density": 2 / (10 * 4)
    for (double v : rho) EXPECT_DOUBLE_EQ(v, 0.05);
    MD_vFieldatsurface vs(d.path());
    EXPECT_EQ(vs.labels.size(), 18u);
    EXPECT_EQ(vs.labels[1], "yxbottom");
    EXPECT_EQ(vs.labels[17], "zztop");
    // Velocity is momentum over count, so 2, 4, 6 over 2 gives 1, 2, 3, which is 1 + c on every
    // face. Limiting x to [2, 3) leaves one bin, so the x index is 0.
    const FieldArray u = vs.read(0, 0, limits(0, 2, 3));
    ASSERT_EQ(u.shape(0), 1u);
    for (std::size_t f = 0; f < 6; ++f)
        for (std::size_t c = 0; c < 3; ++c) EXPECT_DOUBLE_EQ(u(0, 1, 1, 0, 3 * f + c), 1.0 + c);
    // Energy per molecule 9 / 2, not peculiar even when a caller asks.
    MD_eFieldatsurface es(d.path());
    // 9 over the count of 2 is 4.5 on every face. The peculiar request does not change it.
    for (double v : es.read(0, 0, peculiar_option(true))) EXPECT_DOUBLE_EQ(v, 4.5);

    // Messages are captured before construction so that the printed reason can be checked once the
    // constructor throws.
    MessageCapture messages;
    try {
        MD_mFieldatsurface bad(d.path(), "msurf");
        ADD_FAILURE() << "an unknown name was accepted";
    } catch (const DataMismatch&) {
        EXPECT_TRUE(messages.saw("MD_mFieldatsurface type msurf not recognised, should be 'density' or 'mbins'"));
    }
}

// --- fluxes through the faces ---------------------------------------------------------------

TEST(CVMomentum, CountsOverTimeAndFaceArea) {
    // delta_t 0.005, Nmflux_ave 100: time 0.5; areas x 2*2 = 4, y and z 1*2 = 2.
    CVDir d;
    // Each face's count is divided by time times face area: 10 / (0.5 * 4) = 5 on x faces and 10 /
    // (0.5 * 2) = 10 on y and z faces. Both records hold the same values.
    d.constant("mflux", 6, 2, 10.0);
    MD_CVmomField mom(d.path());
    const FieldArray F = mom.read(0, 1);
    const double want[6] = {5, 10, 10, 5, 10, 10};
    for (std::size_t f = 0; f < 6; ++f) EXPECT_DOUBLE_EQ(F(2, 1, 0, 1, f), want[f]) << "face " << f;
    // Every bin holds the same values, so the x profile (averaged over y, z and records) shows 5
    // on the x faces and 10 on the others in every x bin.
    auto [x, prof] = mom.profile(0);
    EXPECT_DOUBLE_EQ(prof(2, 0), 5.0);
    EXPECT_DOUBLE_EQ(prof(2, 5), 10.0);
}

TEST(CVMomentum, HeaderValuesMustBePresentAndPositive) {
    struct Case {
        std::string name, value;  // value "" drops the name
    };
    // Zero, infinity and a negative bin size should each raise FormatError. The empty value
    // removes binsize(3) from the header, which should raise HeaderKeyError instead.
    for (const Case& c : {Case{"delta_t", "0"}, Case{"delta_t", "inf"}, Case{"binsize(2)", "-1"}, Case{"binsize(3)", ""}}) {
        auto header = default_header_values();
        if (c.value.empty()) header.erase(c.name);
        else header[c.name] = c.value;
        CVDir d({3, 2, 2, 1, 3.0, 4.0, 4.0}, header);
        d.constant("mflux", 6, 1, 1.0);
        MD_CVmomField mom(d.path());
        try {
            // Construction succeeds, and the header values are checked only when read turns counts
            // into flux densities.
            mom.read(0, 0);
            ADD_FAILURE() << c.name << " " << c.value << " was accepted";
        } catch (const FormatError& e) {
            EXPECT_NE(std::string(e.what()).find("simulation_header"), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("not a positive number"), std::string::npos) << e.what();
        } catch (const HeaderKeyError& e) {
            EXPECT_TRUE(c.value.empty()) << e.what();
            // The missing-key error names the key without its parentheses.
            EXPECT_NE(std::string(e.what()).find("binsize3"), std::string::npos) << e.what();
        }
    }
}

TEST(CVMass, FromMsurfOrInterpolatedFromMbins) {
    // d keeps the default header. Only the second directory raises Nsurfm_ave, so its msurf time
    // is 0.005 * 200 = 1.0.
    CVDir d;  // time with Nsurfm_ave = 200: 1.0
    auto header = default_header_values();
    header["Nsurfm_ave"] = "200";
    CVDir with({3, 2, 2, 1, 3.0, 4.0, 4.0}, header);
    with.constant("msurf", 6, 1, 8.0);
    MessageCapture quiet;
    MD_CVmassField fromfile(with.path());
    EXPECT_FALSE(fromfile.interpolated);
    // When msurf exists the constructor prints nothing, unlike the interpolating case below.
    EXPECT_TRUE(quiet.lines.empty());
    const double want[6] = {2, 4, 4, 2, 4, 4};  // 8 / (1.0 * area)
    const FieldArray m = fromfile.read(0, 0);
    for (std::size_t f = 0; f < 6; ++f) EXPECT_DOUBLE_EQ(m(0, 0, 0, 0, f), want[f]);

    // Without msurf: counts 2, 4, 6 along x, interpolated, over plotfreq 10 and volume 4.
    d.file("mbins", 1, 1, [](long i, long, long, long, long) { return 2.0 + 2.0 * i; });
    MessageCapture messages;
    MD_CVmassField interp(d.path());
    EXPECT_TRUE(interp.interpolated);
    EXPECT_TRUE(messages.saw("Warning, no msurf detected, interpolating from mbins"));
    EXPECT_EQ(interp.plotfreq, 10);
    // The limit [0, 2) keeps x bins 0 and 1, so shape(0) is 2.
    const FieldArray rho = interp.read(0, 0, limits(0, 0, 2));
    ASSERT_EQ(rho.shape(0), 2u);
    EXPECT_DOUBLE_EQ(rho(0, 1, 1, 0, 0), 1.0 / 40);  // 1.5 * 2 - 0.5 * 4 = 1, extrapolated
    EXPECT_DOUBLE_EQ(rho(0, 1, 1, 0, 3), 3.0 / 40);
    EXPECT_DOUBLE_EQ(rho(1, 0, 0, 0, 3), 5.0 / 40);
    // Face 1 is ybottom. The y axis has two bins that both hold 4, so extrapolation gives 1.5 * 4
    // - 0.5 * 4 = 4, and 4 / 40.
    EXPECT_DOUBLE_EQ(rho(1, 0, 0, 0, 1), 4.0 / 40);
}

TEST(CVVelocity, RatioPerRecordAndSumsFirstOverRecords) {
    // Different mass, surface and velocity intervals still pass: msurf and mflux
    // both take Nmflux_ave.
    auto header = default_header_values();
    header["Nsurfm_ave"] = "7";
    header["Nmass_ave"] = "3";
    CVDir d({1, 1, 1, 1, 1.0, 2.0, 2.0}, header);
    d.uniform("msurf", {{1, 0, 0, 1, 1, 1}, {3, 0, 2, 1, 1, 1}});
    d.uniform("mflux", {{2, 0, 5, 1, 1, 1}, {2, 0, 0, 1, 1, 1}});
    MessageCapture messages;
    MD_CVvField v(d.path());
    EXPECT_TRUE(messages.lines.empty());
    // Each face velocity is the mflux value over the msurf value in the same record. Record 1's
    // first face gives 2 / 3.
    const FieldArray u = v.read(0, 1);
    EXPECT_DOUBLE_EQ(u(0, 0, 0, 0, 0), 2.0);
    // A zero flux over a zero count comes out as 0, not NaN. A non-zero flux over zero is
    // infinite.
    EXPECT_EQ(u(0, 0, 0, 0, 1), 0.0);                 // 0 / 0
    EXPECT_TRUE(std::isinf(u(0, 0, 0, 0, 2)));        // 5 / 0
    EXPECT_DOUBLE_EQ(u(0, 0, 0, 1, 0), 2.0 / 3.0);
    // Averaging over all four axes leaves the six face values. Flux and count are summed over
    // records first, and only then divided.
    const Array avg = v.averaged_data(0, 1, {0, 1, 2, 3});
    EXPECT_DOUBLE_EQ(avg(0), 1.0);  // (2 + 2) / (1 + 3), not the mean of 2 and 2/3
    EXPECT_DOUBLE_EQ(avg(2), 2.5);  // (5 + 0) / (0 + 2)
}

TEST(CVRhouu, FaceFluxTimesFaceOrCentreVelocity) {
    CVDir d({3, 1, 1, 1, 3.0, 2.0, 2.0});
    // One record with u_x = 1, 2, 4 along x; a second with everything doubled.
    d.file("mbins", 1, 2, [](long, long, long, long, long) { return 1.0; });
    // 1 << i gives the x velocity 1, 2, 4 along the bins. The y and z components equal the
    // component index. Every value is scaled by (r + 1), so record 1 doubles record 0.
    d.file("vbins", 3, 2, [](long i, long, long, long r, long c) { return (r + 1.0) * (c == 0 ? double(1 << i) : c); });
    d.file("mflux", 6, 2, [](long, long, long, long r, long f) { return (r + 1.0) * (f + 1.0); });
    MD_rhouuCVField surf(d.path());
    MD_rhouuCVField centre(d.path(), "centre");
    EXPECT_EQ(surf.labels.size(), 18u);
    // momField and vField are the parts that the surface variant multiplies. Reading them directly
    // gives the expected values without repeating the interpolation here.
    const FieldArray F = surf.momField->read(0, 1);
    const FieldArray vs = surf.vField->read(0, 1);
    const FieldArray s = surf.read(0, 1);
    const FieldArray c = centre.read(0, 1);
    for (std::size_t i = 0; i < 3; ++i)
        for (std::size_t f = 0; f < 6; ++f)
            for (std::size_t k = 0; k < 3; ++k) {
                // Each face flux scales all three velocity components of its face, in the 3 * face
                // + component layout.
                EXPECT_DOUBLE_EQ(s(i, 0, 0, 1, 3 * f + k), F(i, 0, 0, 1, f) * vs(i, 0, 0, 1, 3 * f + k));
                // The centre variant uses the bin's own velocity for all six faces, whatever the
                // face. In record 1 that is twice the per-record value.
                EXPECT_DOUBLE_EQ(c(i, 0, 0, 1, 3 * f + k), F(i, 0, 0, 1, f) * 2.0 * (k == 0 ? double(1 << i) : k));
            }
    EXPECT_DOUBLE_EQ(s(0, 0, 0, 0, 0), F(0, 0, 0, 0, 0) * 0.5);  // x-bottom of bin 0: 1.5 * 1 - 0.5 * 2

    // Averages are products of means: over two records mean(F) mean(u), not mean(F u).
    const Array avg = centre.averaged_data(0, 1, {1, 2, 3});
    // Averaging over y, z and records leaves x bins and 18 values, so (2, 0) is x bin 2, face 0,
    // component 0. Its centre velocity is 4 in record 0 and 8 in record 1, with a mean of 6.
    EXPECT_DOUBLE_EQ(avg(2, 0), 0.5 * (F(2, 0, 0, 0, 0) + F(2, 0, 0, 1, 0)) * 6.0);
    for (Field* f : {static_cast<Field*>(&centre), static_cast<Field*>(centre.momField.get()),
                     static_cast<Field*>(centre.vField.get())}) {
        // One byte per chunk forces each of the three fields to stream a single record at a time.
        // The streamed average must equal the one read before.
        f->chunk_bytes = 1;
    }
    expect_arrays_near(centre.averaged_data(0, 1, {1, 2, 3}), avg, 1e-14, "one-record chunks");
}

namespace {
// The rhouu CV average worked out value by value from the functions the files
// were written from: u = p / m per record, moved to each face by the uniform
// grid's midpoint (or, at the two ends, linear extrapolation), the face flux
// mflux / (delta_t Nmflux_ave area), both averaged over the same bins and
// records, then multiplied.
struct RhouuReference {
    std::array<long, 3> n;
    ValueFn m, p, mflux;
    std::array<double, 3> time_area;  // x, y, z faces

    // Velocity is the momentum value over component 0 of the count function in the same bin and
    // record.
    double u(std::array<long, 3> b, long r, long c) const { return p(b[0], b[1], b[2], r, c) / m(b[0], b[1], b[2], r, 0); }
    double face_u(std::array<long, 3> b, long r, long f, long c) const {
        // a is the face's axis. q counts the faces along that axis, so a bin's bottom face is q =
        // b[a] and its top face is q = b[a] + 1. Face q lies between bins q - 1 and q. For
        // example, with 4 bins, the top face of bin 3 is q = 4 = na.
        const long a = f % 3, q = b[a] + f / 3, na = n[a];
        // An axis with one bin has no neighbour, so every face on it keeps the bin's velocity.
        if (na == 1) return u(b, r, c);
        auto at = [&](long i) { std::array<long, 3> x = b; x[a] = i; return u(x, r, c); };
        if (q == 0) return 1.5 * at(0) - 0.5 * at(1);
        // The two outer faces extrapolate linearly from the two nearest bins. Inner faces take the
        // midpoint.
        if (q == na) return 1.5 * at(na - 1) - 0.5 * at(na - 2);
        return 0.5 * (at(q - 1) + at(q));
    }
    double flux(std::array<long, 3> b, long r, long f) const {
        // Face f uses the area of its axis, f % 3, so a top face shares the time and area of its
        // bottom face.
        return mflux(b[0], b[1], b[2], r, f) / time_area[f % 3];
    }

    // Kept axes of x, y, z, record in order, then 18 values.
    Array average(long startrec, long endrec, const std::vector<int>& avgaxes, const BinLimits& limits) const {
        // Bounds are half-open, and the record bound adds one because endrec is inclusive. Any set
        // bin limit replaces an axis's full range.
        std::array<long, 4> lo{0, 0, 0, startrec}, hi{n[0], n[1], n[2], endrec + 1};
        for (std::size_t a = 0; a < 3; ++a) if (limits[a]) { lo[a] = limits[a]->first; hi[a] = limits[a]->second; }
        std::array<bool, 4> avg{};
        for (int a : avgaxes) avg[a] = true;
        std::vector<std::size_t> shape;
        // Averaged axes are dropped. The kept axes keep their x, y, z, record order, and the 18
        // face values come last.
        for (std::size_t a = 0; a < 4; ++a) if (!avg[a]) shape.push_back(static_cast<std::size_t>(hi[a] - lo[a]));
        shape.push_back(18);
        Array F = array_zeros(shape), v = array_zeros(shape), count = array_zeros(shape);
        for (long r = lo[3]; r < hi[3]; ++r)
            for (long k = lo[2]; k < hi[2]; ++k)
                for (long j = lo[1]; j < hi[1]; ++j)
                    for (long i = lo[0]; i < hi[0]; ++i) {
                        const std::array<long, 4> at{i, j, k, r};
                        // The first kept axis varies fastest, and the face-component index gets
                        // the largest stride. This fills the flat buffer in the order
                        // expect_arrays_near walks the result.
                        std::size_t base = 0, stride = 1;
                        for (std::size_t a = 0; a < 4; ++a) {
                            if (avg[a]) continue;
                            base += stride * static_cast<std::size_t>(at[a] - lo[a]);
                            stride *= static_cast<std::size_t>(hi[a] - lo[a]);
                        }
                        for (long f = 0; f < 6; ++f)
                            for (long c = 0; c < 3; ++c) {
                                const std::size_t o = base + stride * static_cast<std::size_t>(3 * f + c);
                                F.data()[o] += flux({i, j, k}, r, f);
                                v.data()[o] += face_u({i, j, k}, r, f, c);
                                // Every face and component of every visited bin adds one to its
                                // slot's count. F and v therefore share the same count at each
                                // position.
                                count.data()[o] += 1;
                            }
                    }
        // (sum F / count) * (sum v / count) is the product of the two means, not the mean of the
        // products. This matches how the field averages rhouu.
        for (std::size_t o = 0; o < F.size(); ++o) F.data()[o] *= v.data()[o] / (count.data()[o] * count.data()[o]);
        return F;
    }
};

// Every field a surface-interpolated rhouu CV reads through streams in chunks of `bytes`.
void set_chunk_bytes(MD_rhouuCVField& f, std::size_t bytes) {
    // The default velocity location must be the surface-interpolated field, and that field's own
    // sub-fields are reached through it. If the cast fails, the ASSERT leaves this helper before
    // any pointer is used.
    auto v = std::dynamic_pointer_cast<MD_vFieldatsurface>(f.vField);
    ASSERT_TRUE(v);
    for (Field* sub : {static_cast<Field*>(&f), static_cast<Field*>(f.momField.get()),
                       static_cast<Field*>(f.momField->mfluxField.get()), static_cast<Field*>(v.get()),
                       static_cast<Field*>(v->vField.get()), static_cast<Field*>(v->vField->mField.get()),
                       static_cast<Field*>(v->vField->pField.get())}) {
        sub->chunk_bytes = bytes;
    }
}
}  // namespace

TEST(CVRhouu, ProfilesContoursAndMeansMatchAPlainLoop) {
    // The bins are 1 x 2 x 2, so the reference areas below are 4 for x faces and 2 for y and z
    // faces.
    CVDir d({4, 3, 2, 1, 4.0, 6.0, 4.0});
    const long nrecs = 5;
    RhouuReference ref{{4, 3, 2},
                       [](long i, long j, long k, long r, long) { return 1.0 + (i + 2 * j + k + r) % 4; },
                       [](long i, long j, long k, long r, long c) { return 3.0 * wave(i, j, k, r, c); },
                       [](long i, long j, long k, long r, long c) { return 7.0 * wave(i, j, k, r, c + 1); },
                       {0.005 * 100 * 2 * 2, 0.005 * 100 * 1 * 2, 0.005 * 100 * 1 * 2}};
    d.file("mbins", 1, nrecs, ref.m);
    d.file("vbins", 3, nrecs, ref.p);
    d.file("mflux", 6, nrecs, ref.mflux);

    BinLimits no_limits{}, y_limited{}, xz_limited{};
    y_limited[1] = BinRange{1, 3};
    xz_limited[0] = BinRange{1, 3};
    xz_limited[2] = BinRange{1, 2};
    // The windows cover all records, an inner range, a single record and the last two. endrec is
    // inclusive.
    const std::vector<std::pair<long, long>> windows{{0, 4}, {1, 3}, {2, 2}, {3, 4}};
    // 1 byte: a record per chunk; 1000: two or three records, depending on the field.
    for (std::size_t bytes : {std::size_t{16} << 20, std::size_t{1}, std::size_t{1000}}) {
        MD_rhouuCVField field(d.path());
        set_chunk_bytes(field, bytes);
        for (auto [s, e] : windows) {
            const std::string where = " records " + std::to_string(s) + "-" + std::to_string(e) + " chunk bytes " +
                                      std::to_string(bytes);
            for (int axis = 0; axis < 3; ++axis) {
                std::vector<int> others;
                for (int a = 0; a < 3; ++a) if (a != axis) others.push_back(a);
                // A profile along one axis averages over the other two spatial axes and the
                // records (axis 3).
                others.push_back(3);
                expect_arrays_near(field.profile(axis, s, e).second, ref.average(s, e, others, no_limits), 1e-12,
                                   "profile " + std::to_string(axis) + where);
            }
            for (auto [a0, a1] : {std::pair{0, 1}, std::pair{0, 2}, std::pair{1, 2}}) {
                const int other = 3 - a0 - a1;
                // The third element of a contour is its values. A contour averages over the one
                // spatial axis it leaves out and over the records.
                expect_arrays_near(std::get<2>(field.contour({a0, a1}, s, e)), ref.average(s, e, {other, 3}, no_limits),
                                   1e-12, "contour " + std::to_string(a0) + std::to_string(a1) + where);
            }
            // The cases mix full and partial averages with limits on the averaged axes and on the
            // kept ones. Kept limited axes shrink the shape, and averaged ones restrict the sum.
            const std::vector<std::pair<std::vector<int>, BinLimits>> cases{
                {{0, 1, 2, 3}, no_limits}, {{3}, no_limits},        {{0, 2}, no_limits},
                {{0, 2, 3}, y_limited},    {{1, 3}, xz_limited},    {{0, 1, 2, 3}, xz_limited},
            };
            for (const auto& [axes, limits] : cases) {
                ReadOptions o;
                o.binlimits = limits;
                std::string what = "axes";
                for (int a : axes) what += " " + std::to_string(a);
                expect_arrays_near(field.averaged_data(s, e, axes, o), ref.average(s, e, axes, limits), 1e-12, what + where);
            }
        }
    }
}

TEST(CVFields, UnknownVelocityLocationsPrintAndRaise) {
    FullDir d;
    const std::vector<std::function<void()>> builders{
        [&] { MD_CVStressheat_Field(d.path(), true, "face"); },
        [&] { MD_rhouuCVField(d.path(), "Centre"); },
        [&] { MD_rhouECVField(d.path(), ""); },
    };
    // The names are matched exactly. "Centre" with a capital letter and the empty string are both
    // rejected, and each message repeats the given name.
    const std::vector<std::string> names{"face", "Centre", ""};
    for (std::size_t n = 0; n < builders.size(); ++n) {
        MessageCapture messages;
        EXPECT_THROW(builders[n](), DataMismatch) << names[n];
        EXPECT_TRUE(messages.saw("velocity_loc type " + names[n] + " not recognised, should be 'centre' or 'surfaceinterp'"))
            << names[n];
    }
}

// --- control-volume pressure --------------------------------------------------------------------

TEST(CVPressure, TotalIsVfluxPlusPsurfaceLessTheMovingReference) {
    FullDir d;
    MD_pfluxField vflux(d.path(), "vflux"), psurface(d.path(), "psurface"), dsurf(d.path(), "dsurf_vflux");
    // The plain sum that the total pressure must reproduce when no streaming part is taken away.
    const FieldArray sum = plus(vflux.read(0, 4), psurface.read(0, 4));
    MD_pCVField total(d.path(), "total", false);
    EXPECT_FALSE(total.PField);
    EXPECT_EQ(total.fname, "total");
    EXPECT_EQ(total.labels.size(), 18u);
    // A zero tolerance requires the total to be exactly the sum, with no extra arithmetic on the
    // way.
    expect_arrays_near(total.read(0, 4), sum, 0, "vflux + psurface");

    MD_pCVField moving(d.path(), "total", false, true);
    ASSERT_TRUE(moving.pRefField);
    // The moving-reference total is vflux plus psurface, less dsurf_vflux.
    const FieldArray want = plus(sum, dsurf.read(0, 4), -1.0);
    expect_arrays_near(moving.read(0, 4), want, 1e-15, "less dsurf_vflux");
    // Per call: switched off on the moving field, on for the plain one (built when first asked).
    expect_arrays_near(moving.read(0, 4, {}, false), sum, 1e-15, "moving_ref off per call");
    // The plain field still has no reference sub-field after the moving field's reads. The next
    // call, with moving_ref on, needs one.
    EXPECT_FALSE(total.pRefField);
    expect_arrays_near(total.read(0, 4, {}, true), want, 1e-15, "moving_ref on per call");
    // The mean of the moving field's own reads over x and records is the expected average for both
    // fields. The second record index is inclusive.
    const Array mean_want = numerics::mean_over_axes(numerics::to_array(moving.read(1, 3)), {0, 3});
    expect_arrays_near(total.averaged_data(1, 3, {0, 3}, {}, true), mean_want, 1e-14, "averaged, moving_ref per call");
    expect_arrays_near(moving.averaged_data(1, 3, {0, 3}), mean_want, 1e-14, "averaged, moving_ref built in");

    // `verbose` is the pressure's own keyword and has no effect; a file read with it reports.
    ReadOptions verbose;
    verbose.verbose = true;
    MessageCapture messages;
    moving.read(0, 1, verbose);
    moving.averaged_data(0, 1, {3}, verbose);
    EXPECT_TRUE(messages.lines.empty());
    vflux.read(0, 1, verbose);
    EXPECT_FALSE(messages.lines.empty());
}

TEST(CVPressure, PeculiarRemovesTheFaceRhouuFromTheKineticPartOnly) {
    FullDir d;
    // The peculiar correction takes away the face rhouu that the default surface-interpolated
    // rhouu field reads over the same records.
    const FieldArray rhouu = MD_rhouuCVField(d.path()).read(0, 4);
    const FieldArray vflux = MD_pfluxField(d.path(), "vflux").read(0, 4);
    const FieldArray psurface = MD_pfluxField(d.path(), "psurface").read(0, 4);
    // Makes sure the comparisons below would fail if the correction were left out.
    ASSERT_GT(std::abs(rhouu(1, 1, 1, 2, 4)), 1e-3);  // the streaming part is not trivially zero

    expect_arrays_near(MD_pCVField(d.path(), "vflux").read(0, 4), plus(vflux, rhouu, -1.0), 1e-14, "vflux peculiar");
    expect_arrays_near(MD_pCVField(d.path(), "total").read(0, 4), plus(plus(vflux, rhouu, -1.0), psurface), 1e-14,
                       "total peculiar");
    // Only the kinetic file gets the correction, so psurface alone stays exactly as read.
    expect_arrays_near(MD_pCVField(d.path(), "psurface").read(0, 4), psurface, 0, "psurface is never changed");
    expect_arrays_near(MD_pCVField(d.path(), "total").read(0, 4, peculiar_option(false)), plus(vflux, psurface), 1e-15,
                       "peculiar off per call");

    // Averages: means of the files less the face rho u u's product of means.
    MD_pCVField total(d.path(), "total");
    const std::vector<int> axes{0, 2, 3};
    // The file parts average as plain means. The rhouu part uses its own product-of-means average
    // and is subtracted afterwards.
    Array want = numerics::mean_over_axes(numerics::to_array(plus(vflux, psurface)), {0, 2, 3});
    want -= MD_rhouuCVField(d.path()).averaged_data(0, 4, axes);
    expect_arrays_near(total.averaged_data(0, 4, axes), want, 1e-13, "averaged total");
    // The pressure and its two parts all stream in one-record chunks, and the average must not
    // change.
    for (Field* f : {static_cast<Field*>(&total), static_cast<Field*>(total.pkField.get()),
                     static_cast<Field*>(total.pcField.get())}) {
        f->chunk_bytes = 1;
    }
    expect_arrays_near(total.averaged_data(0, 4, axes), want, 1e-13, "averaged total in one-record chunks");
}

TEST(CVPressure, MissingFiles) {
    CVDir d;
    d.constant("vflux", 18, 1, 1.0);
    // Only vflux is written. Asking for the total fails in the constructor because psurface is
    // absent.
    EXPECT_THROW(MD_pCVField(d.path(), "total"), DataNotAvailable);  // no psurface
    EXPECT_THROW(MD_pCVField(d.path(), "vflux", true, true), DataNotAvailable);  // no dsurf_vflux
    MessageCapture messages;
    // An unknown output name is printed and raised as missing data, not as a mismatch.
    EXPECT_THROW(MD_pCVField(d.path(), "eflux"), DataNotAvailable);
    EXPECT_TRUE(messages.saw("Output type 'eflux' not recognised in MD_pfluxField should be psurface, vflux or dsurf_vflux"));
    // The streaming part needs mbins, vbins and mflux at read time.
    MD_pCVField kinetic(d.path(), "vflux");
    // The default peculiar read needs the streaming sub-fields, so it fails at read time.
    // Switching peculiar off reads vflux alone, and its last value is the constant 1.
    EXPECT_THROW(kinetic.read(0, 0), DataNotAvailable);
    EXPECT_EQ(kinetic.read(0, 0, peculiar_option(false))(0, 0, 0, 0, 17), 1.0);
}

TEST(CVPressure, ScalarPressureIsTheMeanOfTheBottomNormals) {
    CVDir d;
    std::vector<double> P(18, 0.0);
    P[0] = 1;
    P[4] = 2;
    P[8] = 3;
    // Components 3f + c with f = c, for faces 0 to 2, are indices 0, 4 and 8. The scalar is their
    // mean, (1 + 2 + 3) / 3 = 2. The large top-face values would show up if they were counted.
    for (std::size_t c = 9; c < 18; ++c) P[c] = 100.0 + c;  // top faces do not count
    d.uniform("psurface", {P});
    MD_scalarPCVField conf(d.path(), "psurface");
    EXPECT_EQ(conf.fname, "P");
    EXPECT_EQ(conf.labels, std::vector<std::string>{"P"});
    const FieldArray p = conf.read(0, 0, peculiar_option(false));
    ASSERT_EQ(p.shape(4), 1u);
    for (double v : p) EXPECT_DOUBLE_EQ(v, 2.0);
    // The z profile of a uniform field is 2 in z bin 1.
    EXPECT_DOUBLE_EQ(conf.profile(2).second(1, 0), 2.0);
}

// --- energy advection, stress power, heat flux ---------------------------------------------------

TEST(CVStressheat, CentreVelocityDottedIntoThePressure) {
    CVDir d;
    d.uniform("mbins", {{1}});
    d.uniform("vbins", {{1, 2, 3}});
    d.constant("mflux", 6, 1, 0.0);  // no streaming part: P = vflux + psurface = 1
    d.constant("vflux", 18, 1, 0.25);
    d.constant("psurface", 18, 1, 0.75);
    // Velocity over a count of 1 is 1, 2, 3 in every bin, so both velocity locations give the same
    // value. Each face gives u · P with every entry of P equal to 1: 1 + 2 + 3 = 6.
    for (const char* loc : {"centre", "surfaceinterp"}) {
        MD_CVStressheat_Field heat(d.path(), true, loc);
        const FieldArray h = heat.read(0, 0);
        ASSERT_EQ(h.shape(4), 6u);
        for (double v : h) EXPECT_DOUBLE_EQ(v, 6.0) << loc;
        // Averaging over x and records leaves y, z and faces, and each is still 6.
        for (double v : heat.averaged_data(0, 0, {0, 3})) EXPECT_DOUBLE_EQ(v, 6.0) << loc;
    }
}

TEST(CVEnergy, AdvectionAndHeatFluxCombineTheirParts) {
    FullDir d;
    MD_rhouECVField surf(d.path());
    MD_rhouECVField centre(d.path(), "centre");
    const FieldArray F = surf.momField->read(0, 4);
    const FieldArray es = surf.EField->read(0, 4);
    const FieldArray ec = centre.EField->read(0, 4);
    const FieldArray a = surf.read(0, 4), b = centre.read(0, 4);
    for (std::size_t f = 0; f < 6; ++f) {
        // The surface variant multiplies by the energy on the same face. The centre variant uses
        // the bin's single energy value for all six faces.
        EXPECT_DOUBLE_EQ(a(2, 1, 0, 3, f), F(2, 1, 0, 3, f) * es(2, 1, 0, 3, f));
        EXPECT_DOUBLE_EQ(b(2, 1, 0, 3, f), F(2, 1, 0, 3, f) * ec(2, 1, 0, 3, 0));
    }

    const FieldArray E = plus(MD_efluxField(d.path(), "eflux").read(0, 4), MD_efluxField(d.path(), "esurface").read(0, 4));
    const FieldArray adv = surf.read(0, 4);
    const FieldArray power = MD_CVStressheat_Field(d.path()).read(0, 4);
    struct Case {
        std::string fname;
        double advection, stress;
    };
    // The total takes away both the advection and the stress power. eflux takes away only the
    // advection, and esurface only the stress power. The sum E is the same in all three cases.
    for (const Case& c : {Case{"total", 1, 1}, Case{"eflux", 1, 0}, Case{"esurface", 0, 1}}) {
        MD_heatfluxCVField q(d.path(), c.fname);
        expect_arrays_near(q.read(0, 4), plus(plus(E, adv, -c.advection), power, -c.stress), 1e-13, c.fname);
        // Non-peculiar output is E, eflux plus esurface, whatever the file name.
        expect_arrays_near(q.read(0, 4, peculiar_option(false)), E, 1e-15, c.fname + " not peculiar");
    }
    // Built non-peculiar: no sub-fields until a read asks for peculiar output.
    MD_heatfluxCVField plain(d.path(), "total", false);
    // Sub-fields are created only when a peculiar read needs them, so a plain build has neither.
    EXPECT_FALSE(plain.energyadvctField || plain.CVStressheatField);
    expect_arrays_near(plain.read(0, 4), E, 1e-15, "plain");
    expect_arrays_near(plain.read(0, 4, peculiar_option(true)), plus(plus(E, adv, -1), power, -1), 1e-13, "on demand");

    MessageCapture messages;
    EXPECT_THROW(MD_heatfluxCVField(d.path(), "esurf"), DataMismatch);
    EXPECT_TRUE(messages.saw("Output type 'esurf' not recognised in MD_heatfluxCVField, should be total, eflux or esurface"));
}

TEST(CVEnergy, HeatFluxAveragesUseThePartsAverages) {
    FullDir d;
    MD_heatfluxCVField q(d.path());
    const std::vector<int> axes{1, 3};
    // The heat-flux average is built from each part's own average: eflux and esurface added,
    // advection and stress power taken away.
    Array want = q.eflux->averaged_data(0, 4, axes);
    want += q.esurface->averaged_data(0, 4, axes);
    want -= q.energyadvctField->averaged_data(0, 4, axes);
    want -= q.CVStressheatField->averaged_data(0, 4, axes);
    expect_arrays_near(q.averaged_data(0, 4, axes), want, 1e-13, "heat flux average");
    // The energy advection's average is the product of its factors' averages.
    const Array F = q.energyadvctField->momField->averaged_data(0, 4, axes);
    const Array e = q.energyadvctField->EField->averaged_data(0, 4, axes);
    // F * e multiplies the two averaged arrays element by element, the same product of means as
    // rhouu.
    expect_arrays_near(q.energyadvctField->averaged_data(0, 4, axes), F * e, 1e-14, "advection average");
}

TEST(CVFields, ContoursAreCutToTheLimitedBins) {
    FullDir d;
    ReadOptions o = limits(1, 1, 2);
    // returnzeros is passed to every field together with the y limit, and the contour shapes must
    // still agree.
    o.missingrec = MissingRec::returnzeros;
    MD_CVmomField mom(d.path());
    MD_rhouECVField adv(d.path());
    MD_CVStressheat_Field heat(d.path());
    MD_heatfluxCVField q(d.path());
    const auto want = std::get<2>(mom.contour({0, 1}, 0, 4, o)).shape();
    // The limit [1, 2) keeps one y bin. The contour averages over z and records, which leaves 3 x
    // bins by 1 y bin by 6 face values.
    ASSERT_EQ(std::vector<std::size_t>(want.begin(), want.end()), (std::vector<std::size_t>{3, 1, 6}));
    for (Field* f : {static_cast<Field*>(&adv), static_cast<Field*>(&heat), static_cast<Field*>(&q)}) {
        const auto shape = std::get<2>(f->contour({0, 1}, 0, 4, o)).shape();
        EXPECT_EQ(std::vector<std::size_t>(shape.begin(), shape.end()), std::vector<std::size_t>(want.begin(), want.end()));
    }
    // The cut values are those of the whole domain's bins.
    const FieldArray whole = heat.read(0, 4);
    const FieldArray cut = heat.read(0, 4, o);
    // Cut y index 0 is y bin 1 of the whole domain.
    for (std::size_t f = 0; f < 6; ++f) EXPECT_DOUBLE_EQ(cut(2, 0, 1, 3, f), whole(2, 1, 1, 3, f));
}

TEST(CVFields, BaseMeansStreamTheSameAsTheWholeWindow) {
    FullDir d;
    MD_vFieldatsurface vs(d.path());
    MD_scalarPCVField P(d.path(), "total");
    const Array v_whole = numerics::mean_over_axes(numerics::to_array(vs.read(0, 4)), {0, 2, 3});
    const Array p_whole = numerics::mean_over_axes(numerics::to_array(P.read(0, 4)), {0, 2, 3});
    // Both fields stream one record at a time in their profiles. The means must match those taken
    // from one whole read.
    for (Field* f : {static_cast<Field*>(&vs), static_cast<Field*>(&P)}) f->chunk_bytes = 1;
    expect_arrays_near(vs.profile(1, 0, 4).second, v_whole, 1e-14, "surface velocity profile");
    expect_arrays_near(P.profile(1, 0, 4).second, p_whole, 1e-13, "scalar pressure profile");
}

// --- sound speed -----------------------------------------------------------------------------------

TEST(CVSoundSpeed, PressureJumpOverCountJumpPerAxis) {
    CVDir d;
    d.uniform("mbins", {{1}});
    d.uniform("vbins", {{0, 0, 0}});
    // Zero velocity and zero flux make the streaming part of the pressure vanish, so vflux alone
    // gives the pressure.
    d.constant("mflux", 6, 1, 0.0);
    // Bottom counts 4, 3, 2 and top 2, 3, 1: jumps 2, 0, 1.
    d.uniform("msurf", {{4, 3, 2, 2, 3, 1}});
    std::vector<double> P(18);
    for (std::size_t f = 0; f < 6; ++f)
        for (std::size_t c = 0; c < 3; ++c) P[3 * f + c] = 10.0 * f + c;  // every jump is -30
    d.uniform("vflux", {P});
    d.constant("psurface", 18, 1, 0.0);
    MD_velsoundField sound(d.path());
    // The nine values are ordered 3 * component + axis, so index 1 is component x over the y jump.
    EXPECT_EQ(sound.labels[1], "cxy");
    EXPECT_EQ(sound.nperbin, 9);
    ReadOptions o = limits(2, 1, 2);
    o.missingrec = MissingRec::skip;  // not passed on
    // The z limit [1, 2) keeps one z bin. The x and y indices stay those of the whole grid.
    const FieldArray c = sound.read(0, 0, o);
    ASSERT_EQ(c.shape(2), 1u);
    for (std::size_t comp = 0; comp < 3; ++comp) {
        // The x counts jump by 2, giving -30 / 2 = -15. The z counts jump by 1, giving -30.
        EXPECT_DOUBLE_EQ(c(1, 1, 0, 0, 3 * comp + 0), -15.0);
        EXPECT_EQ(c(1, 1, 0, 0, 3 * comp + 1), 0.0);  // equal counts across the y faces
        EXPECT_DOUBLE_EQ(c(1, 1, 0, 0, 3 * comp + 2), -30.0);
    }
}
