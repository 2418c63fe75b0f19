/*
 * Checks the MD fields derived from several raw bin files (velocity, temperature, energies,
 * densities, pressure, enthalpy, heat flux, centre of mass, polymer concentration) against values
 * worked out by hand. MDDir writes a header with the averaging intervals first, then record files
 * whose values come from a function of bin, record and component. IrregularDir fills a 4 x 3 x 2
 * grid with uneven counts and empty bins, and sum_at_y recomputes expected y profiles on its own
 * for comparison. Each test builds a field only after its files exist, then compares read,
 * profile, averaged_data or contour results. Several tests repeat the check with one-record chunks
 * to show that the streamed reduction equals the whole-window one.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>

#include "kestory/core/exceptions.hpp"
#include "kestory/md/mdcomplexfields.hpp"
#include "testdirs.hpp"

using namespace kestory;
using qvtest::MDLayout;
using qvtest::MessageCapture;
using qvtest::TempDir;
using qvtest::ValueFn;

namespace {

// Averaging intervals of every file kind; a test changes the ones it needs.
struct Intervals {
    // Every interval defaults to 10, so all header values agree unless a case sets some, e.g.
    // {.mass = 5} makes Nmass_ave differ from every other interval.
    long mass = 10, vel = 10, temp = 10, energy = 10, stress = 10, heatflux = 10;
    std::string header_lines() const {
        // Emits one "Averaging ; key ; n" line per interval; the keys are the ones the
        // interval-check messages below name.
        return "Averaging ; Nmass_ave ; " + std::to_string(mass) + "\n" +
               "Averaging ; Nvel_ave ; " + std::to_string(vel) + "\n" +
               "Averaging ; NTemp_ave ; " + std::to_string(temp) + "\n" +
               "Averaging ; Nenergy_ave ; " + std::to_string(energy) + "\n" +
               "Averaging ; Nstress_ave ; " + std::to_string(stress) + "\n" +
               "Averaging ; Nheatflux_ave ; " + std::to_string(heatflux) + "\n";
    }
};

// A results directory. The default grid is one bin of volume 2 (1 x 1 x 2).
class MDDir {
public:
    // The default layout is one bin of 1 x 1 x 2, volume 2. The header goes in at construction,
    // before any record file, so every field built later reads these intervals.
    explicit MDDir(MDLayout layout = {1, 1, 1, 1, 1.0, 1.0, 2.0}, Intervals iv = {}) : layout_(layout) {
        qvtest::write_header(dir_.path(), layout_, iv.header_lines());
    }
    // Copies the directory's grid and changes only nperbin, so files with different component
    // counts share one grid. With per_record set, each record goes into its own numbered file,
    // which is what lets a test remove one record (e.g. mbins.0000001).
    void file(const std::string& fname, long nperbin, long nrecs, const ValueFn& fn, bool per_record = false) const {
        MDLayout m = layout_;
        m.nperbin = nperbin;
        qvtest::write_records(dir_.path(), fname, m, nrecs, fn, per_record);
    }
    // One value per record and component, the same in every bin.
    void uniform(const std::string& fname, const std::vector<std::vector<double>>& per_record) const {
        // The component count comes from the first record and the record count from the outer
        // vector. The lambda captures per_record by value, so it holds its own copy of the data.
        file(fname, static_cast<long>(per_record.at(0).size()), static_cast<long>(per_record.size()),
             [per_record](long, long, long, long r, long c) { return per_record[r][c]; });
    }
    // Removes a single file by name, used to open a gap in a per-record series.
    void remove(const std::string& name) const { std::filesystem::remove(dir_ / name); }
    const std::string& path() const { return dir_.path(); }
    const MDLayout& layout() const { return layout_; }

private:
    // The temporary directory lives exactly as long as this object, so a field must not outlive
    // its MDDir.
    TempDir dir_;
    MDLayout layout_;
};

// Irregular data on a 4 x 3 x 2 grid (bins of volume 2) with empty bins.
double count_at(long i, long j, long k, long r) { return static_cast<double>((i + 2 * j + 3 * k + r) % 4); }
// Mixed phases make every bin, record and component differ. Components 5 and 7 are used only as
// separate streams for the kinetic and total energies.
double wave(long i, long j, long k, long r, long c) {
    return std::sin(1.3 * i + 2.1 * j + 0.7 * k + 0.37 * r + 1.9 * c + 0.123 * i * j);
}
// Momentum is zero wherever count_at is zero, so no empty bin carries momentum and the derived
// velocities stay finite.
double momentum_at(long i, long j, long k, long r, long c) {
    return count_at(i, j, k, r) == 0 ? 0.0 : 5.0 * wave(i, j, k, r, c);
}
// Both energies scale with the count, and the offsets 4 and 3 exceed the size of the sine. That
// keeps the per-molecule values positive wherever molecules are and zero in empty bins.
double kinetic_at(long i, long j, long k, long r) { return count_at(i, j, k, r) * (4.0 + wave(i, j, k, r, 5)); }
double energy_at(long i, long j, long k, long r) { return count_at(i, j, k, r) * (3.0 + wave(i, j, k, r, 7)); }

// count_at is (i + 2j + 3k + r) mod 4, so values run 0..3 and bin (0,0,0) of record 0 is empty.
// The layout 4 x 3 x 2 over lengths 4, 3, 4 gives every bin a volume of 1 x 1 x 2 = 2.
struct IrregularDir : MDDir {
    static constexpr long nrecs = 9;
    explicit IrregularDir(Intervals iv = {}) : MDDir({4, 3, 2, 1, 4.0, 3.0, 4.0}, iv) {
        file("mbins", 1, nrecs, [](long i, long j, long k, long r, long) { return count_at(i, j, k, r); });
        file("vbins", 3, nrecs, momentum_at);
        file("Tbins", 1, nrecs, [](long i, long j, long k, long r, long) { return kinetic_at(i, j, k, r); });
        file("ebins", 1, nrecs, [](long i, long j, long k, long r, long) { return energy_at(i, j, k, r); });
    }
};

// Sums over every bin (i, j, k) with j == y and records s..e of `fn`.
double sum_at_y(long y, long s, long e, const std::function<double(long, long, long, long)>& fn) {
    // The loop bounds 4 and 2 are IrregularDir's nx and nz. The record range s..e is inclusive,
    // matching how profile takes its records.
    double total = 0;
    for (long i = 0; i < 4; ++i)
        for (long k = 0; k < 2; ++k)
            for (long r = s; r <= e; ++r) total += fn(i, y, k, r);
    return total;
}

// An empty bin gives 0 rather than dividing by zero, and such bins still count in the u² means
// below, which divide by the number of bin-records.
double u_squared_at(long i, long j, long k, long r) {
    const double m = count_at(i, j, k, r);
    if (m == 0) return 0.0;
    double u2 = 0;
    for (long c = 0; c < 3; ++c) u2 += std::pow(momentum_at(i, j, k, r, c) / m, 2);
    return u2;
}

// The tolerance is relative above magnitude 1 and absolute below it; e.g. want = 50 allows 5e-11,
// want = 0.1 allows 1e-12.
void expect_close(double got, double want, const std::string& what) {
    EXPECT_NEAR(got, want, 1e-12 * std::max(1.0, std::abs(want))) << what;
}

// Forces every reduction, in the field and in its sub-fields, through one-record chunks.
void one_record_chunks(std::initializer_list<Field*> fields) {
    // One byte is smaller than any record, so every reduction in the listed fields must go record
    // by record. Sub-fields are listed because each one reduces its own data.
    for (Field* f : fields) f->chunk_bytes = 1;
}

// Returns the text of a ProgramExit, or "(no stop)" if fn returns normally; any other exception
// passes through.
template <class Fn>
std::string message_of(Fn&& fn) {
    try {
        fn();
    } catch (const ProgramExit& e) {
        return e.what();
    }
    return "(no stop)";
}

}  // namespace

// --- velocity -----------------------------------------------------------------------------

TEST(MDVelocity, EmptyBinsGiveZeroUnlessMomentumIsThere) {
    // Three bins along x with mass 0, 0, 2 and x momentum 0, 5, 4. Bin 0 gives 0/0 read as 0, bin
    // 1 gives 5/0 as +inf, and bin 2 gives 4/2 = 2.
    MDDir d({3, 1, 1, 1, 3.0, 1.0, 1.0});
    const double m[3] = {0, 0, 2}, px[3] = {0, 5, 4};
    d.file("mbins", 1, 1, [&](long i, long, long, long, long) { return m[i]; });
    d.file("vbins", 3, 1, [&](long i, long, long, long, long c) { return c == 0 ? px[i] : 0.0; });
    MD_vField v(d.path());
    FieldArray u = v.read(0, 0);
    EXPECT_EQ(u(0, 0, 0, 0, 0), 0.0);
    EXPECT_TRUE(std::isinf(u(1, 0, 0, 0, 0)) && u(1, 0, 0, 0, 0) > 0);
    EXPECT_EQ(u(2, 0, 0, 0, 0), 2.0);
    EXPECT_EQ(v.labels, (std::vector<std::string>{"u", "v", "w"}));
}

// Record 0 has u = 2/1 and record 1 has u = 2/3, so the mean of the per-record velocities would be
// 4/3. The profile sums first and gets 4/4 = 1.
TEST(MDVelocity, AveragesSumMassAndMomentumBeforeDividing) {
    MDDir d;
    d.uniform("mbins", {{1}, {3}});
    d.uniform("vbins", {{2, 0, 0}, {2, 0, 0}});
    MD_vField v(d.path());
    FieldArray u = v.read(0, 1);
    EXPECT_NEAR(u(0, 0, 0, 1, 0), 2.0 / 3.0, 1e-15);  // the per-record values differ ...
    auto [y, profile] = v.profile(1, 0, 1);
    EXPECT_EQ(profile(0, 0), 1.0);  // ... but the profile is (2 + 2) / (1 + 3)
}

TEST(MDVelocity, StreamedAveragesMatchTheWholeWindow) {
    IrregularDir d;
    MD_vField v(d.path());
    // The first pass reduces the whole window; the second sets one-record chunks, which stay set,
    // and must give the same numbers.
    for (bool chunked : {false, true}) {
        if (chunked) one_record_chunks({&v, v.mField.get(), v.pField.get()});
        // Profile along y (axis 1) over records 1..8, compared with the summed momentum over
        // summed count in each y slice.
        auto [y, prof] = v.profile(1, 1, 8);
        for (long j = 0; j < 3; ++j)
            for (long c = 0; c < 3; ++c) {
                const double want = sum_at_y(j, 1, 8, [c](long i, long jj, long k, long r) { return momentum_at(i, jj, k, r, c); }) /
                                    sum_at_y(j, 1, 8, count_at);
                expect_close(prof(j, c), want, "y=" + std::to_string(j) + " c=" + std::to_string(c));
            }
        // With the record axis kept the sums cover bins only.
        Array per_record = v.averaged_data(2, 4, {0, 1, 2});
        ASSERT_EQ(per_record.shape(0), 3u);
        double p = 0, m = 0;
        for (long i = 0; i < 4; ++i)
            for (long j = 0; j < 3; ++j)
                for (long k = 0; k < 2; ++k) p += momentum_at(i, j, k, 3, 2), m += count_at(i, j, k, 3);
        expect_close(per_record(1, 2), p / m, "record 3");
    }
}

// Snapshot files have a plot frequency of 1, and the velocity is the plain ratio 6 / 2 = 3.
TEST(MDVelocity, SnapshotsAndUnknownRecordTypes) {
    MDDir d;
    d.uniform("msnap", {{2}});
    d.uniform("vsnap", {{6, 0, 0}});
    MD_vField snap(d.path(), "snap");
    EXPECT_EQ(snap.plotfreq, 1);
    EXPECT_EQ(snap.read(0, 0)(0, 0, 0, 0, 0), 3.0);

    // An unknown record type both prints its message and throws DataNotAvailable.
    MessageCapture out;
    EXPECT_THROW(MD_vField(d.path(), "bin"), DataNotAvailable);
    EXPECT_TRUE(out.saw("Record type bin not understood"));
}

// --- construction -------------------------------------------------------------------------

TEST(MDDerivedFields, IntervalChecksAtConstruction) {
    using Build = std::function<void(const std::string&)>;
    // message names what is expected for a case; nullptr means the field builds. Messages are
    // compared as given, trailing spaces included.
    struct Case {
        const char* name;
        Intervals iv;
        Build build;
        const char* message;  // nullptr: builds without error
    };
    const Case cases[] = {
        {"velocity", {.mass = 5}, [](auto& p) { MD_vField f(p); }, "Error in MD_vfield -- Nmass_ave differs from Nvel_ave"},
        {"temperature, mass = Tbins", {.vel = 5}, [](auto& p) { MD_TField f(p); },
         "Error in MD_Tfield -- Nmass_ave differs from Nvel_ave"},
        {"temperature, not peculiar", {.vel = 5}, [](auto& p) { MD_TField f(p, false); }, nullptr},
        {"temperature, mass != Tbins", {.mass = 5, .vel = 7}, [](auto& p) { MD_TField f(p); }, nullptr},
        {"energy", {.mass = 5}, [](auto& p) { MD_EnergyField f(p); }, "Error in MD_EField -- Nmass_ave differs from Nenergy_ave"},
        {"energy, peculiar", {.vel = 5}, [](auto& p) { MD_EnergyField f(p, true); },
         "Error in MD_EField -- Nvel_ave differs from Nenergy_ave and peculiar=True "},
        {"energy, not peculiar", {.vel = 5}, [](auto& p) { MD_EnergyField f(p); }, nullptr},
        {"potential energy, mass", {.mass = 5}, [](auto& p) { MD_potEnergyField f(p); },
         "Error in MD_EField -- Nmass_ave differs from Nenergy_ave"},
        {"potential energy, Tbins", {.temp = 5}, [](auto& p) { MD_potEnergyField f(p); },
         "Error in MD_EField -- NTave differs from Nenergy_ave "},
        {"enthalpy", {.stress = 5}, [](auto& p) { MD_enthalpyField f(p); },
         "Error in MD_EField -- NpVA_ave differs from Nenergy_ave"},
        {"rho u u through its velocity", {.vel = 5}, [](auto& p) { MD_rhouuField f(p); },
         "Error in MD_vfield -- Nmass_ave differs from Nvel_ave"},
    };
    // Each case gets a fresh directory holding every file any of these fields reads, so only the
    // intervals differ between cases.
    for (const auto& c : cases) {
        MDDir d({1, 1, 1, 1, 1.0, 1.0, 2.0}, c.iv);
        for (const char* name : {"mbins", "Tbins", "ebins"}) d.uniform(name, {{1}});
        d.uniform("vbins", {{1, 1, 1}});
        d.uniform("pVA", {{1, 0, 0, 0, 1, 0, 0, 0, 1}});
        MessageCapture out;
        // A failing case must both throw DataMismatch and print the exact message.
        if (c.message) {
            EXPECT_THROW(c.build(d.path()), DataMismatch) << c.name;
            EXPECT_TRUE(out.saw(c.message)) << c.name;
        } else {
            EXPECT_NO_THROW(c.build(d.path())) << c.name;
        }
    }
}

// mbins holds 4 records and vbins 6, so the velocity field is limited by the shorter file.
TEST(MDDerivedFields, MissingFilesAndShortFilesLimitTheField) {
    MDDir d;
    d.uniform("mbins", {{1}, {1}, {1}, {1}});
    d.uniform("vbins", {{1, 0, 0}, {1, 0, 0}, {1, 0, 0}, {1, 0, 0}, {1, 0, 0}, {1, 0, 0}});
    MD_vField v(d.path());
    EXPECT_EQ(v.maxrec, 3.0);  // mbins holds 4 records, vbins 6
    // Record 4 exists in vbins only, yet both read and profile refuse it.
    EXPECT_THROW(v.read(0, 4), OutsideRecRange);
    EXPECT_THROW(v.profile(1, 0, 4), OutsideRecRange);
    // Neither Tbins nor combin was written, so both fields refuse to build.
    EXPECT_THROW(MD_TField{d.path()}, DataNotAvailable);  // no Tbins
    EXPECT_THROW(MD_Centre_of_Mass_Field{d.path()}, DataNotAvailable);
}

// --- temperature and energies ---------------------------------------------------------------

TEST(MDTemperature, StreamingPartIsAThirdOfUSquared) {
    // Plain temperature is K / (3 m) = 12 / (3 * 2) = 2. With u = 2 / 2 = 1, the peculiar value
    // subtracts u² / 3 = 1/3.
    MDDir d;
    d.uniform("mbins", {{2}});
    d.uniform("vbins", {{2, 0, 0}});
    d.uniform("Tbins", {{12}});
    MD_TField peculiar(d.path());
    MD_TField plain(d.path(), false);
    // The MDReadOptions flag passed to a call overrides the constructor's choice in both
    // directions, as the reads, averages and profiles below check.
    ReadOptions on, off;
    on.set(MDReadOptions{true});
    off.set(MDReadOptions{false});
    EXPECT_EQ(plain.read(0, 0)(0, 0, 0, 0, 0), 2.0);
    EXPECT_NEAR(peculiar.read(0, 0)(0, 0, 0, 0, 0), 2.0 - 1.0 / 3.0, 1e-15);
    EXPECT_NEAR(plain.read(0, 0, on)(0, 0, 0, 0, 0), 2.0 - 1.0 / 3.0, 1e-15);
    EXPECT_EQ(peculiar.read(0, 0, off)(0, 0, 0, 0, 0), 2.0);
    EXPECT_NEAR(plain.averaged_data(0, 0, {0, 1, 2, 3}, on).data()[0], 2.0 - 1.0 / 3.0, 1e-15);
    EXPECT_EQ(peculiar.profile(0, 0, 0, off).second(0, 0), 2.0);
    EXPECT_NEAR(peculiar.profile(0, 0, 0).second(0, 0), 2.0 - 1.0 / 3.0, 1e-15);
    EXPECT_EQ(plain.labels, std::vector<std::string>{"mag"});
    EXPECT_EQ(plain.nperbin, 1);
}

// profile(1, 0, 8) is along y over records 0..8. The first term sums K and mass per slice before
// dividing. The second divides by 8 bins x 9 records = 72, so u² is a plain mean over bin-records,
// empty ones included as zero.
TEST(MDTemperature, AveragesSumKAndMassButMeanUSquared) {
    IrregularDir d;
    MD_TField T(d.path());
    for (bool chunked : {false, true}) {
        // The temperature and each of its three sub-fields must reduce in one-record chunks.
        if (chunked) one_record_chunks({&T, T.mField.get(), T.pField.get(), T.KEField.get()});
        auto [y, prof] = T.profile(1, 0, 8);
        for (long j = 0; j < 3; ++j) {
            const double want = sum_at_y(j, 0, 8, kinetic_at) / (3.0 * sum_at_y(j, 0, 8, count_at)) -
                                sum_at_y(j, 0, 8, u_squared_at) / (8.0 * 9.0) / 3.0;
            expect_close(prof(j, 0), want, "y=" + std::to_string(j));
        }
    }
}

// Tbins sums over 20 samples while mass and velocity sum over 10, so each sum is divided by its
// own interval before combining.
TEST(MDTemperature, SumsOverDifferentIntervalsAreTakenPerSample) {
    MDDir d({1, 1, 1, 1, 1.0, 1.0, 2.0}, {.mass = 10, .vel = 10, .temp = 20});
    d.uniform("mbins", {{2}, {4}});
    d.uniform("vbins", {{2, 0, 0}, {0, 0, 0}});
    d.uniform("Tbins", {{24}, {12}});
    // Record 0: (24/20) / (3 * 2/10) = 2 and u = 1, giving 2 - 1/3. Record 1: (12/20) / (3 * 4/10)
    // = 0.5 with no velocity.
    MD_TField T(d.path());
    // K per sample / (3 m per sample): (24/20) / (3 * 2/10) = 2, and 0.5 in record 1.
    FieldArray t = T.read(0, 1);
    EXPECT_NEAR(t(0, 0, 0, 0, 0), 2.0 - 1.0 / 3.0, 1e-14);
    EXPECT_NEAR(t(0, 0, 0, 1, 0), 0.5, 1e-14);
    // (36/20) / (3 * 6/10) - mean(1, 0)/3
    EXPECT_NEAR(T.profile(2).second(0, 0), 1.0 - 0.5 / 3.0, 1e-14);
}

// The peculiar energy per molecule is summed E over summed m minus u² / 2, averaged over the 72
// bin-records. The potential energy sums E - K/2 before dividing by the summed mass.
TEST(MDEnergy, PerMoleculeAndPotentialEnergies) {
    IrregularDir d;
    MD_EnergyField E(d.path(), true);
    MD_potEnergyField pot(d.path());
    for (bool chunked : {false, true}) {
        // Both fields and all of their sub-fields go to one-record chunks.
        if (chunked) {
            one_record_chunks({&E, E.mField.get(), E.pField.get(), E.EField.get()});
            one_record_chunks({&pot, pot.mField.get(), pot.TField.get(), pot.EField.get()});
        }
        auto e = E.profile(1, 0, 8).second;
        auto p = pot.profile(1, 0, 8).second;
        for (long j = 0; j < 3; ++j) {
            const double m = sum_at_y(j, 0, 8, count_at);
            expect_close(e(j, 0), sum_at_y(j, 0, 8, energy_at) / m - sum_at_y(j, 0, 8, u_squared_at) / 72.0 / 2.0, "E");
            const double potential = sum_at_y(j, 0, 8, [](long i, long jj, long k, long r) {
                return energy_at(i, jj, k, r) - kinetic_at(i, jj, k, r) / 2.0;
            });
            expect_close(p(j, 0), potential / m, "potential");
        }
    }
    // Per record: a bin with molecules, and an empty one (zero filled).
    FieldArray e = E.read(0, 0);
    FieldArray p = pot.read(0, 0);
    // Bin (1,0,0) of record 0 holds exactly one molecule, so its per-molecule values equal the raw
    // ones; bin (0,0,0) is empty and reads as zero.
    ASSERT_EQ(count_at(1, 0, 0, 0), 1.0);
    expect_close(e(1, 0, 0, 0, 0), energy_at(1, 0, 0, 0) - u_squared_at(1, 0, 0, 0) / 2.0, "E read");
    expect_close(p(1, 0, 0, 0, 0), energy_at(1, 0, 0, 0) - kinetic_at(1, 0, 0, 0) / 2.0, "potential read");
    EXPECT_EQ(e(0, 0, 0, 0, 0), 0.0);
    EXPECT_EQ(p(0, 0, 0, 0, 0), 0.0);
}

// --- densities --------------------------------------------------------------------------------

TEST(MDDensity, CountOverSamplesAndVolume) {
    // Per case: the read option, the last record of the profile, the expected density, and whether
    // the normalising message is printed.
    struct Case {
        const char* mode;
        MissingRec missing;
        long endrec;
        double want;
        bool message;
    };
    // Counts 40, 60, 60 in records 0, 1, 2; f = 10, V = 2. The missing-record
    // cases remove record 1 and average records 0 ... 2.
    const Case cases[] = {
        {"records 0 and 1", MissingRec::raise, 1, (40.0 + 60.0) / (10 * 2 * 2), false},
        {"skip", MissingRec::skip, 2, (40.0 + 60.0) / (10 * 2 * 2), true},
        {"returnzeros", MissingRec::returnzeros, 2, (40.0 + 0.0 + 60.0) / (10 * 2 * 3), false},
    };
    for (const auto& c : cases) {
        MDDir d;
        // One file per record, so a single record can be removed.
        d.file("mbins", 1, 3, [](long, long, long, long r, long) { return r == 0 ? 40.0 : 60.0; }, true);
        if (c.missing != MissingRec::raise) d.remove("mbins.0000001");
        MD_dField rho(d.path());
        // One-record chunks make the missing record get met within the streamed reduction.
        one_record_chunks({&rho, rho.mField.get()});
        ReadOptions o;
        o.missingrec = c.missing;
        MessageCapture out;
        // With f = 10 and V = 2, raise over records 0..1 gives 100/40 = 2.5, and skip divides
        // records 0 and 2 by the two present. returnzeros counts record 1 as zero over three
        // records, giving 100/60.
        EXPECT_NEAR(rho.profile(0, 0, c.endrec, o).second(0, 0), c.want, 1e-15) << c.mode;
        // Only the skip case prints the normalising message.
        EXPECT_EQ(out.saw("Missing record detected so normalising by number of records"), c.message) << c.mode;
        // Record 0 alone is 40 / (10 * 2) = 2 in every case.
        EXPECT_EQ(rho.read(0, 0)(0, 0, 0, 0, 0), 2.0) << c.mode;
    }
}

TEST(MDDensity, MomentumEnergyAndRhoTAreOverSamplesAndVolume) {
    // Two bins along x, each 1 x 1 x 2.
    MDDir d({2, 1, 1, 1, 2.0, 1.0, 2.0});  // two bins of volume 2
    d.file("vbins", 3, 2, [](long i, long, long, long r, long c) { return (1.0 + i) * (r + 1) * (c + 1); });
    d.file("mbins", 1, 2, [](long, long, long, long, long) { return 1.0; });
    d.file("ebins", 1, 2, [](long i, long, long, long r, long) { return 8.0 * (i + 1) + r; });
    d.file("Tbins", 1, 2, [](long i, long, long, long r, long) { return 12.0 * (i + 1) + 6 * r; });
    MD_momField mom(d.path());
    MD_rhoEnergyField rhoE(d.path());
    MD_rhoTField rhoT(d.path());
    // read: value / (f V), f = 10, V = 2
    EXPECT_NEAR(mom.read(0, 1)(1, 0, 0, 1, 2), 2.0 * 2 * 3 / 20.0, 1e-15);
    EXPECT_NEAR(rhoE.read(0, 1)(1, 0, 0, 1, 0), 17.0 / 20.0, 1e-15);
    EXPECT_NEAR(rhoT.read(0, 1)(1, 0, 0, 1, 0), 30.0 / (3 * 20.0), 1e-15);  // a third of K / (f V)
    // Profiles along x: the mean over both records.
    auto m = mom.profile(0, 0, 1).second;
    auto e = rhoE.profile(0, 0, 1).second;
    auto t = rhoT.profile(0, 0, 1).second;
    EXPECT_NEAR(m(1, 2), (2.0 * 1 * 3 + 2.0 * 2 * 3) / (20.0 * 2), 1e-15);
    EXPECT_NEAR(e(0, 0), (8.0 + 9.0) / (20.0 * 2), 1e-15);
    EXPECT_NEAR(t(0, 0), (12.0 + 18.0) / (3 * 20.0 * 2), 1e-15);
    // Over both bins and one record: sums over the two volumes.
    EXPECT_NEAR(mom.averaged_data(1, 1, {0, 1, 2})(0, 0), (2.0 + 4.0) / (10 * 4.0), 1e-15);
}

// message_of turns the ProgramExit into its message text. rhoT with peculiar set in the
// constructor stops at once, while rhoE built the same way stops only on read.
TEST(MDDensity, PeculiarRequestsEndTheProgram) {
    MDDir d;
    d.uniform("Tbins", {{1}});
    d.uniform("ebins", {{1}});
    d.uniform("vbins", {{1, 0, 0}});
    ReadOptions peculiar;
    peculiar.set(MDReadOptions{true});
    const std::string rhoT = "Peculiar not developed for MD_rhoTField";
    const std::string rhoE = "Peculiar not developed for MD_rhoEnergyField";
    EXPECT_EQ(message_of([&] { MD_rhoTField f(d.path(), true); }), rhoT);
    MD_rhoTField t(d.path());
    EXPECT_EQ(message_of([&] { t.read(0, 0, peculiar); }), rhoT);
    EXPECT_EQ(message_of([&] { t.profile(0, 0, 0, peculiar); }), rhoT);
    MD_rhoEnergyField e(d.path());
    EXPECT_EQ(message_of([&] { e.read(0, 0, peculiar); }), rhoE);
    EXPECT_EQ(message_of([&] { e.profile(0, 0, 0, peculiar); }), rhoE);
    MD_rhoEnergyField e_peculiar(d.path(), true);
    EXPECT_EQ(message_of([&] { e_peculiar.read(0, 0); }), rhoE);
}

// --- pressure, enthalpy, heat flux ---------------------------------------------------------------
//
// Two records in one bin of volume 2 with f = 10 for every file:
//   record 0: m = 1, p = (2, 0, 0): u = (2, 0, 0),   rho u = (0.1, 0, 0)
//   record 1: m = 4, p = (0, 4, 0): u = (0, 1, 0),   rho u = (0, 0.2, 0)
// rho u u per record is diag(0.2, 0, 0) and diag(0, 0.2, 0); averaged, it is
// mean(rho u) x mean(u) = (0.05, 0.1, 0) x (1, 0.5, 0).
namespace {
// Mass and momentum for the two records worked out in the block comment above. The tables hold rho
// u u with value 3j + k as (rho u)_j u_k, e.g. index 1 = 0.05 x 0.5 = 0.025.
struct FlowDir : MDDir {
    FlowDir() {
        uniform("mbins", {{1}, {4}});
        uniform("vbins", {{2, 0, 0}, {0, 4, 0}});
    }
    static constexpr double rhouu_avg[9] = {0.05, 0.025, 0, 0.1, 0.05, 0, 0, 0, 0};
    static constexpr double rhouu_rec[2][9] = {{0.2, 0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0.2, 0, 0, 0, 0}};
};
// Stress tensors for two records, nine values each in the same 3j + k order. kinetic holds 4 at
// index 3 of record 0.
const std::vector<std::vector<double>> kinetic{{1, 2, 3, 4, 5, 6, 7, 8, 9}, {2, 2, 2, 2, 2, 2, 2, 2, 2}};
const std::vector<std::vector<double>> configurational{{10, 0, 0, 0, 20, 0, 0, 0, 30}, {1, 1, 1, 1, 1, 1, 1, 1, 1}};
}  // namespace

TEST(MDPressure, RhoUUIsTheProductOfMeanMomentumDensityAndMeanVelocity) {
    FlowDir d;
    MD_rhouuField f(d.path());
    FieldArray per_record = f.read(0, 1);
    auto [x, avg] = f.profile(0, 0, 1);
    for (long v = 0; v < 9; ++v) {
        EXPECT_NEAR(per_record(0, 0, 0, 0, v), FlowDir::rhouu_rec[0][v], 1e-15) << v;
        EXPECT_NEAR(per_record(0, 0, 0, 1, v), FlowDir::rhouu_rec[1][v], 1e-15) << v;
        EXPECT_NEAR(avg(0, v), FlowDir::rhouu_avg[v], 1e-15) << v;  // value 3j + k = (rho u)_j u_k
    }
    // Label order confirms the layout: index 1 is rho u v and index 3 is rho v u.
    EXPECT_EQ(f.labels[1], "rhouv");
    EXPECT_EQ(f.labels[3], "rhovu");
}

TEST(MDPressure, KineticAndConfigurationalPartsCombine) {
    FlowDir d;
    d.uniform("pVA_k", kinetic);
    d.uniform("pVA_c", configurational);
    MessageCapture out;
    // Only pVA_k and pVA_c exist, so asking for "pVA" combines them and says so.
    MD_pVAField P(d.path(), "pVA");
    EXPECT_TRUE(out.saw("Attempting to combine pVA_k and pVA_c"));
    EXPECT_TRUE(P.combined);
    EXPECT_EQ(P.labels[1], "xy");
    // The plot frequency comes from the averaging interval, 10 by default.
    EXPECT_EQ(P.plotfreq, 10);
    ReadOptions plain;
    plain.set(MDReadOptions{false});
    // By default the streaming part is subtracted; the plain options give the bare sum of the two
    // parts.
    FieldArray with = P.read(0, 1), without = P.read(0, 1, plain);
    Array avg_with = P.profile(0, 0, 1).second, avg_without = P.profile(0, 0, 1, plain).second;
    for (long r = 0; r < 2; ++r)
        for (long v = 0; v < 9; ++v) {
            const double sum = kinetic[r][v] + configurational[r][v];
            EXPECT_NEAR(without(0, 0, 0, r, v), sum, 1e-14);
            EXPECT_NEAR(with(0, 0, 0, r, v), sum - FlowDir::rhouu_rec[r][v], 1e-14);
        }
    for (long v = 0; v < 9; ++v) {
        const double mean = (kinetic[0][v] + configurational[0][v] + kinetic[1][v] + configurational[1][v]) / 2;
        EXPECT_NEAR(avg_without(0, v), mean, 1e-14);
        EXPECT_NEAR(avg_with(0, v), mean - FlowDir::rhouu_avg[v], 1e-14);
    }
}

TEST(MDPressure, StreamingIsRemovedOnlyFromKineticStress) {
    struct Case {
        const char* fname;
        bool subtracted;
    };
    // Each run holds one stress file under the given name; only the kinetic one loses rho u u.
    for (const Case c : {Case{"pVA", false}, Case{"pVA_c", false}, Case{"pVA_k", true}}) {
        FlowDir d;
        d.uniform(c.fname, kinetic);
        MD_pVAField P(d.path(), c.fname);
        EXPECT_FALSE(P.combined);
        const FieldArray got = P.read(0, 1);
        const Array avg = P.profile(0, 0, 1).second;
        for (long v = 0; v < 9; ++v) {
            const double s = c.subtracted ? 1.0 : 0.0;
            EXPECT_NEAR(got(0, 0, 0, 1, v), kinetic[1][v] - s * FlowDir::rhouu_rec[1][v], 1e-14) << c.fname;
            EXPECT_NEAR(avg(0, v), (kinetic[0][v] + kinetic[1][v]) / 2 - s * FlowDir::rhouu_avg[v], 1e-14) << c.fname;
        }
    }
    // Without velocity files the kinetic stress comes back as it is.
    MDDir d;
    d.uniform("pVA_k", kinetic);
    MD_pVAField P(d.path(), "pVA_k");
    MessageCapture out;
    EXPECT_EQ(P.read(0, 1)(0, 0, 0, 0, 3), 4.0);
    EXPECT_TRUE(out.saw("Velocity field not found, cannot subtract streaming velocity"));
    // A name that is neither a file nor "pVA" is not combined.
    EXPECT_THROW(MD_pVAField(d.path(), "pVA_c"), DataNotAvailable);
}

// The test's own working gives e = 1. Diagonal entries (c % 4 == 0) are 3, and off-diagonal
// entries 100 * (i + 1) vary by bin but do not enter the expected 5.
TEST(MDEnthalpy, PotentialEnergyPlusPressureOverVolume) {
    // e = (E - K/2) / m = (3 - 4/2) / 1 = 1, pressure diagonal (3, 3, 3), V = 2
    MDDir d({2, 3, 1, 1, 2.0, 3.0, 2.0});
    d.file("mbins", 1, 2, [](long, long, long, long, long) { return 1.0; });
    d.file("Tbins", 1, 2, [](long, long, long, long, long) { return 4.0; });
    d.file("ebins", 1, 2, [](long, long, long, long, long) { return 3.0; });
    d.file("pVA", 9, 2, [](long i, long, long, long, long c) { return c % 4 == 0 ? 3.0 : 100.0 * (i + 1); });
    MD_enthalpyField h(d.path());
    EXPECT_EQ(h.read(0, 1)(1, 2, 0, 1, 0), 5.0);  // (1 + 3/2) * 2
    ReadOptions o;
    // Limits only x, to a range that keeps a single x bin (as shape(0) checks) and all three y
    // bins.
    o.binlimits = BinLimits{BinRange{1, 2}, std::nullopt, std::nullopt};
    // Contour over axes x and y for records 0..1, returning the grids and the data.
    auto [X, Y, data] = h.contour({0, 1}, 0, 1, o);
    ASSERT_EQ(data.shape(0), 1u);
    ASSERT_EQ(data.shape(1), 3u);
    EXPECT_EQ(data(0, 2, 0), 5.0);
    EXPECT_EQ(h.plotfreq, 10);
}

// The expected flux subtracts the worked pressure heat and advection, each scaled by 1 or 0 per
// case.
TEST(MDHeatFlux, PressureHeatAndEnergyAdvectionAreRemoved) {
    // One bin, V = 2, f = 10: m = 2, p = (4, 2, 0) -> u = (2, 1, 0), rho u = (0.2, 0.1, 0);
    // E = 6 -> e = 3, rho u e = (0.6, 0.3, 0); Pi . u = (1*2 + 2*1, 3*1, 5*0) = (4, 3, 0).
    const std::vector<double> q{10, 20, 30}, advection{0.6, 0.3, 0}, pressure_heat{4, 3, 0};
    struct Case {
        const char* fname;
        bool split;  // only hfVA_k and hfVA_c files
        double heat, advect;
    };
    // With split set, hfVA comes from hfVA_k + hfVA_c = (10, 20, 30). hfVA_k removes only
    // advection and hfVA_c only pressure heat.
    const Case cases[] = {{"hfVA", false, 1, 1}, {"hfVA", true, 1, 1}, {"hfVA_k", false, 0, 1}, {"hfVA_c", false, 1, 0}};
    for (const auto& c : cases) {
        MDDir d;
        d.uniform("mbins", {{2}});
        d.uniform("vbins", {{4, 2, 0}});
        d.uniform("ebins", {{6}});
        d.uniform("pVA", {{1, 2, 0, 0, 3, 0, 0, 0, 5}});
        if (c.split) {
            d.uniform("hfVA_k", {{4, 5, 6}});
            d.uniform("hfVA_c", {{6, 15, 24}});
        } else {
            d.uniform(c.fname, {q});
        }
        MD_heatfluxVAField f(d.path(), c.fname);
        EXPECT_EQ(f.combined, c.split);
        const FieldArray got = f.read(0, 0);
        // Profile along z (axis 2) of the single record must equal the per-record value.
        const Array avg = f.profile(2, 0, 0).second;
        for (long j = 0; j < 3; ++j) {
            const double want = q[j] - c.heat * pressure_heat[j] - c.advect * advection[j];
            EXPECT_NEAR(got(0, 0, 0, 0, j), want, 1e-13) << c.fname << " " << j;
            EXPECT_NEAR(avg(0, j), want, 1e-13) << c.fname << " " << j;
        }
    }
}

// Without peculiar in the constructor, the streaming sub-fields do not exist until a peculiar read
// asks for them.
TEST(MDHeatFlux, NonPeculiarFieldBuildsItsStreamingPartsWhenAsked) {
    MDDir d;
    d.uniform("mbins", {{2}});
    d.uniform("vbins", {{4, 2, 0}});
    d.uniform("ebins", {{6}});
    d.uniform("pVA", {{1, 2, 0, 0, 3, 0, 0, 0, 5}});
    d.uniform("hfVA", {{10, 20, 30}});
    MD_heatfluxVAField f(d.path(), "hfVA", false);
    EXPECT_FALSE(f.pVAheatField);
    EXPECT_EQ(f.read(0, 0)(0, 0, 0, 0, 1), 20.0);
    ReadOptions on;
    on.set(MDReadOptions{true});
    // Component y: 20 minus pressure heat 3 minus advection 0.3.
    EXPECT_NEAR(f.read(0, 0, on)(0, 0, 0, 0, 1), 20.0 - 3.0 - 0.3, 1e-13);
    EXPECT_TRUE(f.pVAheatField && f.energyadvctField);
    EXPECT_EQ(f.labels, (std::vector<std::string>{"x", "y", "z"}));
}

// --- centre of mass, polymer concentration ------------------------------------------------------

TEST(MDCentreOfMass, PositionSumsOverCounts) {
    // Position sums over counts: record 1 z is 3/3 = 1, and the profile sums first, e.g. x gives
    // (0.5 + 0.3) / (1 + 3).
    MDDir d;
    d.uniform("mbins", {{1}, {3}});
    d.uniform("combin", {{0.5, 0, -1}, {0.3, 0, 3}});
    MD_Centre_of_Mass_Field f(d.path());
    EXPECT_EQ(f.read(0, 1)(0, 0, 0, 1, 2), 1.0);
    const Array avg = f.profile(0, 0, 1).second;
    EXPECT_NEAR(avg(0, 0), 0.8 / 4, 1e-15);
    EXPECT_NEAR(avg(0, 2), 2.0 / 4, 1e-15);
    EXPECT_EQ(f.labels, (std::vector<std::string>{"x", "y", "z"}));

    // Positions summed over twice as many samples as the counts.
    MDDir d2({1, 1, 1, 1, 1.0, 1.0, 2.0}, {.mass = 10, .vel = 20});
    d2.uniform("mbins", {{1}, {3}});
    d2.uniform("combin", {{1.0, 0, -2}, {0.6, 0, 6}});
    MD_Centre_of_Mass_Field g(d2.path());
    EXPECT_EQ(g.read(0, 1)(0, 0, 0, 1, 2), 1.0);
    EXPECT_NEAR(g.profile(0, 0, 1).second(0, 0), 0.8 / 4, 1e-15);
}

TEST(MDPolyconc, EmptyBinsAreNotANumberAndMissingRecordsRaise) {
    // Two bins along x, one file per record, polymer and solvent counts 0/0 in bin 0 and 1/3 in
    // bin 1.
    MDDir d({2, 1, 1, 1, 2.0, 1.0, 1.0});
    d.file("mpoly", 1, 2, [](long i, long, long, long, long) { return i == 0 ? 0.0 : 1.0; }, true);
    d.file("msolv", 1, 2, [](long i, long, long, long, long) { return i == 0 ? 0.0 : 3.0; }, true);
    MD_polyconcField c(d.path());
    FieldArray got = c.read(0, 1);
    // Bin 0 has no molecules and reads as not-a-number; bin 1 is 1 / (1 + 3) = 0.25.
    EXPECT_TRUE(std::isnan(got(0, 0, 0, 0, 0)));
    EXPECT_EQ(got(1, 0, 0, 1, 0), 0.25);
    EXPECT_EQ(c.profile(0, 0, 1).second(1, 0), 0.25);
    // With a solvent record gone, returnzeros still throws DataNotAvailable.
    d.remove("msolv.0000001");
    ReadOptions zeros;
    zeros.missingrec = MissingRec::returnzeros;
    EXPECT_THROW(c.read(0, 1, zeros), DataNotAvailable);
}
