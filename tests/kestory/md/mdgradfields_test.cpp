/*
 * Tests the fields derived from velocity and temperature gradients: strain, vorticity,
 * dissipation, dTdr, the approximate heat flux and the velocity fluctuation. GradDir writes a
 * results directory whose mass, momentum and temperature records are analytic functions of the bin
 * centres, chosen so that central differences give exact, known values. Each test builds the field
 * objects over that directory, then reads, profiles or averages them. Results are checked
 * component by component against hand-derived numbers, mostly through expect_component.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>

#include "kestory/core/exceptions.hpp"
#include "kestory/md/mdgradfields.hpp"
#include "testdirs.hpp"

using namespace kestory;
using qvtest::MDLayout;
using qvtest::TempDir;
using qvtest::ValueFn;

namespace {

// A results directory whose bins are `width` wide along every axis, with the
// header's binsize values equal to the widths unless given.
class GradDir {
public:
    // The layout has one value per bin, and each domain length is the bin count times the width,
    // so a 4-bin axis of width 0.5 spans 2.0 centred on zero.
    GradDir(long nx, long ny, long nz, double width = 1.0, std::string binsizes = "") : layout_{nx, ny, nz, 1} {
        layout_.Lx = nx * width;
        layout_.Ly = ny * width;
        layout_.Lz = nz * width;
        if (binsizes.empty()) {
            // With no binsizes given, the lines are built from the width, so width 0.5 gives "Bin
            // size ; binsize(1) ; 0.500000" for each of the three axes.
            for (int a = 1; a <= 3; ++a) binsizes += "Bin size ; binsize(" + std::to_string(a) + ") ; " + std::to_string(width) + "\n";
        }
        // All three averaging intervals are 10; ConstructionNeedsMatchingVelocityFiles shows that
        // unequal mass and velocity intervals make the combined fields refuse the directory.
        qvtest::write_header(dir_.path(), layout_,
                             "Averaging ; Nmass_ave ; 10\nAveraging ; Nvel_ave ; 10\nAveraging ; NTemp_ave ; 10\n" + binsizes);
    }
    // Writes one quantity from the stored layout with nperbin values per bin; per_record selects
    // one numbered file per record instead of a single file.
    void file(const std::string& fname, long nperbin, long nrecs, const ValueFn& fn, bool per_record = false) const {
        MDLayout m = layout_;
        m.nperbin = nperbin;
        qvtest::write_records(dir_.path(), fname, m, nrecs, fn, per_record);
    }
    // Velocity u(i, j, k, r, c) carried by `count` molecules per bin.
    void velocity(long nrecs, const ValueFn& u, double count = 2.0) const {
        // The mass is `count` in every bin and the momentum is count times u, so dividing momentum
        // by mass gives back exactly u in each bin and record.
        file("mbins", 1, nrecs, [count](long, long, long, long, long) { return count; });
        file("vbins", 3, nrecs, [u, count](long i, long j, long k, long r, long c) { return count * u(i, j, k, r, c); });
    }
    // Temperature T(i, j, k, r) with no streaming velocity.
    void temperature(long nrecs, const std::function<double(long, long, long, long)>& T, bool per_record = false) const {
        // The factor 3.0 * 2.0 is three components times the mass of 2 that velocity writes; with
        // zero streaming velocity the fields read the temperature back as T itself.
        velocity(nrecs, [](long, long, long, long, long) { return 0.0; });
        file("Tbins", 1, nrecs, [T](long i, long j, long k, long r, long) { return 3.0 * 2.0 * T(i, j, k, r); }, per_record);
    }
    // Bin-centre coordinate of index n along an axis of `nbins` bins of width `w`.
    static double centre(long n, long nbins, double w) { return -0.5 * nbins * w + (n + 0.5) * w; }
    const std::string& path() const { return dir_.path(); }

private:
    TempDir dir_;
    MDLayout layout_;
};

// Every value of component `c` of `a` equals `want` (to rounding).
void expect_component(const FieldArray& a, std::size_t c, double want, const std::string& what) {
    // Walks every bin and record; the tolerance is relative for values larger than 1 and absolute
    // below that.
    for (std::size_t i = 0; i < a.shape(0); ++i)
        for (std::size_t j = 0; j < a.shape(1); ++j)
            for (std::size_t k = 0; k < a.shape(2); ++k)
                for (std::size_t r = 0; r < a.shape(3); ++r)
                    ASSERT_NEAR(a(i, j, k, r, c), want, 1e-12 * std::max(1.0, std::abs(want)))
                        << what << " component " << c << " at " << i << "," << j << "," << k << "," << r;
}

// Copies the shape into a vector so that EXPECT_EQ can compare whole shapes and print them on
// failure.
std::vector<std::size_t> shape_of(const FieldArray& a) { return {a.shape().begin(), a.shape().end()}; }

}  // namespace

// --- velocity gradient, vorticity, dissipation ----------------------------------------------

TEST(MDStrain, LinearShearIsExactInEveryBinAndGivesVorticityAndDissipation) {
    // u_x = 2y on 6 y-bins of width 1, so du_x/dy is exactly 2 everywhere, including at the two
    // end bins.
    GradDir d(1, 6, 1);
    d.velocity(10, [](long, long j, long, long, long c) { return c == 0 ? 2.0 * GradDir::centre(j, 6, 1.0) : 0.0; });
    MD_strainField strain(d.path());
    // By default the records are preaveraged before differencing, so ten records collapse to a
    // record axis of length 1.
    const FieldArray G = strain.read(0, 9);
    // The nine slots are ordered velocity component times three plus derivative axis, so slot 1 is
    // du_x/dy and slot 3 is du_y/dx.
    EXPECT_EQ(shape_of(G), (std::vector<std::size_t>{1, 6, 1, 1, 9}));  // records 0..9 give one record
    for (std::size_t c = 0; c < 9; ++c) expect_component(G, c, c == 1 ? 2.0 : 0.0, "strain");
    EXPECT_EQ(strain.labels[1], "dudy");

    const FieldArray w = MD_vortField(d.path()).read(0, 9);
    EXPECT_EQ(shape_of(w), (std::vector<std::size_t>{1, 6, 1, 1, 3}));
    expect_component(w, 0, 0.0, "vorticity");
    expect_component(w, 1, 0.0, "vorticity");
    // Vorticity z is du_y/dx minus du_x/dy, here 0 - 2 = -2.
    expect_component(w, 2, -2.0, "vorticity");

    // The expected value is the sum of the squared gradient entries, 2^2 = 4.
    expect_component(MD_dissipField(d.path()).read(0, 9), 0, 4.0, "dissipation");

    // The profiles take the fields' own averages, not a mean of `read`.
    const Array wprof = MD_vortField(d.path()).profile(1, 0, 9).second;
    const Array dprof = MD_dissipField(d.path()).profile(1, 0, 9).second;
    ASSERT_EQ(wprof.shape(0), 6u);
    ASSERT_EQ(dprof.shape(0), 6u);
    for (std::size_t j = 0; j < 6; ++j) {
        EXPECT_NEAR(wprof(j, 0), 0.0, 1e-12) << j;
        EXPECT_NEAR(wprof(j, 1), 0.0, 1e-12) << j;
        EXPECT_NEAR(wprof(j, 2), -2.0, 1e-12) << j;
        EXPECT_NEAR(dprof(j, 0), 4.0, 1e-12) << j;
    }
}

// With one z-bin the z derivatives stay zero, while the x and y slots still take the exact slopes
// of a linear field.
TEST(MDStrain, PlaneFlowOnASingleZBinFillsTheSlotsOfItsAxes) {
    // u = (a x + b y, c x, 0) on 4 x 5 x 1 bins of width 0.5.
    const double a = 1.5, b = -0.75, c = 4.0, w = 0.5;
    GradDir d(4, 5, 1, w);
    // Both the x and y centres use width w, so each gradient is the plain slope a, b or c.
    d.velocity(3, [=](long i, long j, long, long, long comp) {
        const double x = GradDir::centre(i, 4, w), y = GradDir::centre(j, 5, w);
        return comp == 0 ? a * x + b * y : comp == 1 ? c * x : 0.0;
    });
    const FieldArray G = MD_strainField(d.path()).read(0, 2);
    // Slots follow the ordering above: du_x/dx = a, du_x/dy = b, du_y/dx = c, and every other slot
    // is zero.
    const double want[9] = {a, b, 0, c, 0, 0, 0, 0, 0};
    for (std::size_t s = 0; s < 9; ++s) expect_component(G, s, want[s], "strain");
    // Vorticity z is du_y/dx - du_x/dy = c - b, i.e. 4 + 0.75 = 4.75.
    expect_component(MD_vortField(d.path()).read(0, 2), 2, c - b, "vorticity");
    // Dissipation sums the squared slots: 2.25 + 0.5625 + 16 = 18.8125.
    expect_component(MD_dissipField(d.path()).read(0, 2), 0, a * a + b * b + c * c, "dissipation");
}

TEST(MDStrain, SpacingsComeFromTheHeaderBinSizes) {
    // The header claims binsize(2) = 4 while the domain was built with width 1; the slope of 2 per
    // bin is divided by 4, giving 0.5.
    GradDir d(1, 4, 1, 1.0, "B ; binsize(1) ; 1\nB ; binsize(2) ; 4\nB ; binsize(3) ; 1\n");
    d.velocity(1, [](long, long j, long, long, long c) { return c == 0 ? 2.0 * GradDir::centre(j, 4, 1.0) : 0.0; });
    expect_component(MD_strainField(d.path()).read(0, 0), 1, 0.5, "strain with binsize2 = 4");
}

// The counts alternate 1, 4, 1, 4 and the slopes are 1, 2, 3, 4, so the per-record mean is 2.5;
// the summed-momentum ratio would be (1 + 8 + 3 + 16) / 10 = 2.8.
TEST(MDStrain, PreaveragesThePerRecordVelocitiesAndStreamsThemInChunks) {
    // Record r: u_x = (r + 1) y from differing counts, so the mean slope is
    // 2.5 over records 0..3 while the ratio of summed momenta would differ.
    GradDir d(2, 5, 1);
    const auto count = [](long r) { return 1.0 + 3.0 * (r % 2); };
    d.file("mbins", 1, 4, [&](long, long, long, long r, long) { return count(r); });
    d.file("vbins", 3, 4, [&](long, long j, long, long r, long c) {
        return c == 0 ? count(r) * (r + 1.0) * GradDir::centre(j, 5, 1.0) : 0.0;
    });
    MD_strainField strain(d.path());
    expect_component(strain.read(0, 3), 1, 2.5, "whole range");
    // A one-byte chunk limit forces one record per chunk, and the streamed mean must match the
    // whole-range read.
    strain.vField->chunk_bytes = 1;  // one record per chunk
    expect_component(strain.read(0, 3), 1, 2.5, "one-record chunks");

    {
        qvtest::MessageCapture capture;
        // Records run 0..3, so asking for record 4 throws and prints the available maximum.
        EXPECT_THROW(strain.read(0, 4), OutsideRecRange);
        EXPECT_TRUE(capture.saw("Record 4 is greater than the maximum available (3.0).")) << capture.lines.size();
    }

    // An empty preavgaxes turns off record preaveraging, so each record is differenced on its own.
    GradientOptions per_record;
    per_record.preavgaxes = {};
    const FieldArray G = strain.read(0, 3, per_record);
    ASSERT_EQ(G.shape(3), 4u);
    // Bin (1, 2, 0) holds record r's own slope r + 1, independent of the varying counts.
    for (std::size_t r = 0; r < 4; ++r) EXPECT_NEAR(G(1, 2, 0, r, 1), r + 1.0, 1e-12);

    // The call default serves the Field operations, profile included.
    strain.gradient_defaults.preavgaxes = {};
    // The profile still averages over records, but now it averages per-record gradients, which
    // gives the same 2.5 here.
    auto [y, prof] = strain.profile(1, 0, 3);
    EXPECT_NEAR(prof(0, 1), 2.5, 1e-12);
    EXPECT_EQ(strain.read(0, 3).shape(3), 4u);
}

TEST(MDStrain, BinLimitsCutTheGradientOfTheWholeDomain) {
    // u_x = y^2: inside, central differences give 2y exactly; a gradient of
    // the cut profile would use one-sided differences at the cut.
    GradDir d(1, 6, 1);
    // u_x = y^2 is chosen because the central difference ((y+1)^2 - (y-1)^2) / 2 equals 2y
    // exactly.
    d.velocity(1, [](long, long j, long, long, long c) { return c == 0 ? std::pow(GradDir::centre(j, 6, 1.0), 2) : 0.0; });
    ReadOptions o;
    // BinRange{1, 3} keeps y-bins 1 and 2, which is why the shape below has 2 along y.
    o.binlimits = BinLimits{std::nullopt, BinRange{1, 3}, std::nullopt};
    MD_strainField strain(d.path());
    const FieldArray G = strain.read(0, 0, o);
    ASSERT_EQ(shape_of(G), (std::vector<std::size_t>{1, 2, 1, 1, 9}));
    // Bin 1 has centre -1.5, so the gradient is -3, as computed on the whole domain before the
    // cut.
    EXPECT_NEAR(G(0, 0, 0, 0, 1), 2.0 * GradDir::centre(1, 6, 1.0), 1e-12);
    EXPECT_NEAR(G(0, 1, 0, 0, 1), 2.0 * GradDir::centre(2, 6, 1.0), 1e-12);
    // Vorticity z is -du_x/dy here, so 3 at the first kept bin.
    EXPECT_NEAR(MD_vortField(d.path()).read(0, 0, o)(0, 0, 0, 0, 2), -2.0 * GradDir::centre(1, 6, 1.0), 1e-12);
    EXPECT_EQ(MD_dissipField(d.path()).read(0, 0, o).shape(1), 2u);
}

// The header sets binsize(2) to zero and omits binsize(3).
TEST(MDStrain, BadPreaveragedAxesAndBinSizesAreRefusedWithTheirReason) {
    GradDir d(1, 3, 1, 1.0, "B ; binsize(1) ; 1\nB ; binsize(2) ; 0\n");
    d.velocity(2, [](long, long j, long, long, long) { return double(j); });
    MD_strainField strain(d.path());
    GradientOptions components;
    // Axis 3 is records but axis 4 is the component axis, which may not be preaveraged.
    components.preavgaxes = {3, 4};
    EXPECT_THROW(strain.read(0, 1, components), FormatError);
    GradientOptions outside;
    // Axis 7 lies outside the five axes of a field array.
    outside.preavgaxes = {7};
    EXPECT_THROW(strain.read(0, 1, outside), FormatError);
    // The error text must name the header and the offending key binsize2.
    try {
        strain.read(0, 1);
        FAIL() << "a zero bin width was accepted";
    } catch (const FormatError& e) {
        EXPECT_NE(std::string(e.what()).find("simulation_header: binsize2"), std::string::npos) << e.what();
    }
    // binsize3 is absent: the constructors above did not need it, the read does.
    GradDir no_z(1, 3, 2, 1.0, "B ; binsize(1) ; 1\nB ; binsize(2) ; 1\n");
    no_z.velocity(1, [](long, long j, long, long, long) { return double(j); });
    // With two z-bins the missing binsize3 is needed, and the read throws HeaderKeyError.
    EXPECT_THROW(MD_strainField(no_z.path()).read(0, 0), HeaderKeyError);
}

// Only mbins exists, so the velocity-based fields cannot be built.
TEST(MDStrain, ConstructionNeedsMatchingVelocityFiles) {
    GradDir d(1, 3, 1);
    d.file("mbins", 1, 1, [](long, long, long, long, long) { return 1.0; });
    EXPECT_THROW(MD_strainField{d.path()}, DataNotAvailable);
    EXPECT_THROW(MD_vortField{d.path()}, DataNotAvailable);
    TempDir t;
    // Here Nmass_ave 10 differs from Nvel_ave 20, so dissipation construction throws DataMismatch;
    // the capture below keeps its printed message out of the test output.
    qvtest::write_header(t.path(), {1, 3, 1, 1}, "A ; Nmass_ave ; 10\nA ; Nvel_ave ; 20\n");
    qvtest::write_records(t.path(), "mbins", {1, 3, 1, 1}, 1, [](long, long, long, long, long) { return 1.0; });
    qvtest::write_records(t.path(), "vbins", {1, 3, 1, 3}, 1, [](long, long, long, long, long) { return 1.0; });
    qvtest::MessageCapture capture;
    EXPECT_THROW(MD_dissipField{t.path()}, DataMismatch);
}

// --- temperature gradient and model heat flux ------------------------------------------------------

TEST(MDdTdr, LinearTemperatureAndMissingRecordsAlwaysRaise) {
    // T = 1 + 0.5y on width-0.5 bins changes by 0.25 per bin, and dividing by the header spacing
    // 0.5 gives dT/dy = 0.5.
    GradDir d(2, 4, 1, 0.5);
    d.temperature(4, [](long, long j, long, long) { return 1.0 + 0.5 * GradDir::centre(j, 4, 0.5); }, true);
    MD_dTdrField dTdr(d.path());
    EXPECT_EQ(dTdr.labels, (std::vector<std::string>{"dTdx", "dTdy", "dTdz"}));
    const FieldArray g = dTdr.read(0, 3);
    EXPECT_EQ(shape_of(g), (std::vector<std::size_t>{2, 4, 1, 1, 3}));
    expect_component(g, 0, 0.0, "dTdx");
    expect_component(g, 1, 0.5, "dTdy");

    // Removes record 1's file; d.path() already ends in a slash.
    std::filesystem::remove(d.path() + "Tbins.0000001");
    ReadOptions zeros;
    zeros.missingrec = MissingRec::returnzeros;
    qvtest::MessageCapture capture;
    // With returnzeros the temperature read keeps all four records with one of them zeroed, but a
    // gradient of that gap is refused.
    EXPECT_EQ(dTdr.TField->read(0, 3, zeros).shape(3), 4u);  // the temperature itself fills the gap ...
    EXPECT_THROW(dTdr.read(0, 3, zeros), DataNotAvailable);  // ... its gradient does not
    EXPECT_THROW(dTdr.profile(1, 0, 3, zeros), DataNotAvailable);
    EXPECT_THROW(MD_heatfluxapprox(d.path()).read(0, 3, zeros), DataNotAvailable);
    EXPECT_THROW(MD_heatfluxapprox(d.path()).profile(1, 0, 3, zeros), DataNotAvailable);
}

// du_x/dy = 3 and dT/dy = 0.5; the expected q values for coefficients {1, 2, 1} and for the
// defaults are the ones asserted below.
TEST(MDHeatfluxApprox, CombinesTheShearAndTemperatureGradients) {
    // du_x/dy = 3, dT/dy = 0.5.
    GradDir d(1, 5, 1);
    // The mass is 2 in every bin, matching the factors 2.0 in vbins and Tbins.
    d.file("mbins", 1, 2, [](long, long, long, long, long) { return 2.0; });
    d.file("vbins", 3, 2, [](long, long j, long, long, long c) { return c == 0 ? 2.0 * 3.0 * GradDir::centre(j, 5, 1.0) : 0.0; });
    d.file("Tbins", 1, 2, [](long, long j, long, long, long) {
        const double u = 3.0 * GradDir::centre(j, 5, 1.0);
        return 3.0 * 2.0 * (1.0 + 0.5 * GradDir::centre(j, 5, 1.0)) + 2.0 * u * u;  // peculiar T = 1 + y/2
    });
    // The heat flux is built from the strain and dTdr fields of the same directory.
    MD_heatfluxapprox q(d.path());
    EXPECT_EQ(q.labels, (std::vector<std::string>{"qx", "qy", "qz"}));
    const FieldArray custom = q.read(0, 1, HeatfluxCoefficients{1.0, 2.0, 1.0});
    expect_component(custom, 0, 3.0, "qx");
    expect_component(custom, 1, 14.0, "qy");
    expect_component(custom, 2, 0.0, "qz");
    const FieldArray plain = q.read(0, 1);
    expect_component(plain, 0, 0.0, "qx");
    expect_component(plain, 1, 0.25, "qy");
    // Setting coefficient_defaults makes profile use {1, 2, 1}, so bin 2 of the y-profile gives qy
    // = 14.
    q.coefficient_defaults = {1.0, 2.0, 1.0};
    EXPECT_NEAR(q.profile(1, 0, 1).second(2, 1), 14.0, 1e-12);
}

TEST(MDHeatfluxApprox, AveragesCombineTheAveragedGradients) {
    // Two x-columns: du_x/dy = 1 and 3, dT/dy = 1 and 2. With c = 1 the
    // x-average of q_x is mean(G) mean(dT) = 3, not mean(G dT) = 3.5.
    GradDir d(2, 4, 1);
    // The two x-columns have slopes 1 and 3.
    const auto slope = [](long i) { return 1.0 + 2.0 * i; };
    d.file("mbins", 1, 1, [](long, long, long, long, long) { return 1.0; });
    d.file("vbins", 3, 1, [&](long i, long j, long, long, long c) { return c == 0 ? slope(i) * GradDir::centre(j, 4, 1.0) : 0.0; });
    d.file("Tbins", 1, 1, [&](long i, long j, long, long, long) {
        const double y = GradDir::centre(j, 4, 1.0), u = slope(i) * y;
        // With mass 1, Tbins holds 3T plus the streaming part u^2, so the temperature is T = 5 +
        // (i + 1)y and dT/dy is 1 or 2.
        return 3.0 * (5.0 + (i + 1.0) * y) + u * u;
    });
    MD_heatfluxapprox q(d.path());
    // Averaging over axes 0, 2 and 3 leaves a 2-D array of y-bins by components; mean slope 2
    // times mean dT/dy 1.5 gives 3.
    const Array avg = q.averaged_data(0, 0, {0, 2, 3}, HeatfluxCoefficients{0.0, 1.0, 0.0});
    ASSERT_EQ(avg.dimension(), 2u);
    for (std::size_t j = 0; j < 4; ++j) EXPECT_NEAR(avg(j, 0), 3.0, 1e-12) << "bin " << j;
    const FieldArray per_bin = q.read(0, 0, HeatfluxCoefficients{0.0, 1.0, 0.0});
    // Per bin at x-column 1 the product is 3 * 2 = 6, so the average of products would be (1 + 6)
    // / 2 = 3.5.
    EXPECT_NEAR(per_bin(1, 2, 0, 0, 0), 6.0, 1e-12);
}

// --- velocity fluctuation ---------------------------------------------------------------------------

TEST(MDUfluct, SubtractsTheLaminarCouetteProfileBinByBin) {
    // Only u_x departs from the laminar values, by 0.1 * i * r; u_y and u_z are passed through
    // unchanged.
    GradDir d(2, 5, 1);
    const double laminar[5] = {-1, -0.5, 0, 0.5, 1};
    d.velocity(3, [&](long i, long j, long, long r, long c) {
        return c == 0 ? laminar[j] + 0.1 * i * r : c == 1 ? 7.0 + j : -3.0;
    });
    MD_ufluctField uf(d.path());
    // The fluctuation keeps every record, with shape 2 x 5 x 1 x 3 records x 3 components.
    const FieldArray u = uf.read(0, 2);
    ASSERT_EQ(shape_of(u), (std::vector<std::size_t>{2, 5, 1, 3, 3}));
    for (std::size_t i = 0; i < 2; ++i)
        for (std::size_t j = 0; j < 5; ++j)
            for (std::size_t r = 0; r < 3; ++r) {
                EXPECT_NEAR(u(i, j, 0, r, 0), 0.1 * i * r, 1e-12);
                EXPECT_EQ(u(i, j, 0, r, 1), 7.0 + j);
                EXPECT_EQ(u(i, j, 0, r, 2), -3.0);
            }

    // BinRange{3, 5} keeps y-bins 3 and 4.
    ReadOptions o;
    o.binlimits = BinLimits{std::nullopt, BinRange{3, 5}, std::nullopt};
    const FieldArray cut = uf.read(1, 1, o);
    ASSERT_EQ(cut.shape(1), 2u);
    // Cut index 0 is domain bin 3, so its laminar 0.5 is subtracted and i = 1, r = 1 leaves 0.1.
    EXPECT_NEAR(cut(1, 0, 0, 0, 0), 0.1, 1e-12);  // bin 3 still loses 0.5

    // One-byte chunks stream the records one at a time through the profile.
    uf.chunk_bytes = 1;
    auto [x, prof] = uf.profile(0, 0, 2);
    // Row 1 is x-column i = 1, averaged over y and over r = 0, 1, 2.
    EXPECT_NEAR(prof(1, 0), 0.1, 1e-12);  // mean of 0.1 r over r = 0, 1, 2
}
