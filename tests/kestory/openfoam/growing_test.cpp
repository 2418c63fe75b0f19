// An OpenFOAM case read while the solver still writes it: each new time
// directory is created first and its field file written into it afterwards.
// A record is read whole (every cell the value the writer gave it) or not at
// all (a library error, or zeros only where the caller asked for zeros in
// place of a file that was not there).
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "growing.hpp"
#include "kestory/allpostproc.hpp"
#include "kestory/core/exceptions.hpp"
#include "kestory/openfoam/openfoam_rawdata.hpp"
#include "testdirs.hpp"

using namespace kestory;
namespace fs = std::filesystem;
using qvtest::GrowingRun;

namespace {

const std::string kCases = std::string(QV_TEST_DATA) + "/openfoam/";
constexpr long NX = 8, NY = 12, NZ = 4, NCELL = NX * NY * NZ;
constexpr long kTimes = 16;

// Never zero, and names record and cell.
double stamp(long rec, long cell) { return 1.0 + static_cast<double>(cell) + 1000.0 * static_cast<double>(rec); }

// Record r is the time r * 0.005 written as the solver names it ("0", "0.005", "0.01", ...).
std::string time_name(long rec) {
    std::ostringstream s;
    s << static_cast<double>(rec) * 0.005;
    return s.str();
}

// The field file of record `rec` holding `cells` (global indices, in file
// order), in the pieces the writer appends one by one: the header, the list's
// start with half of the values, the rest.
std::vector<std::string> field_file_pieces(long rec, const std::vector<long>& cells) {
    std::ostringstream head, first_half, second_half;
    head << "FoamFile\n{\n    version     2.0;\n    format      ascii;\n    class       volScalarField;\n"
         << "    object      p;\n}\n\ndimensions      [0 2 -2 0 0 0 0];\n\n";
    first_half << "internalField   nonuniform List<scalar> \n" << cells.size() << "\n(\n";
    const std::size_t half = cells.size() / 2;
    for (std::size_t i = 0; i < half; ++i) first_half << stamp(rec, cells[i]) << "\n";
    for (std::size_t i = half; i < cells.size(); ++i) second_half << stamp(rec, cells[i]) << "\n";
    second_half << ")\n;\n\nboundaryField\n{\n}\n";
    return {head.str(), first_half.str(), second_half.str()};
}

enum class Arrival { written_in_place, renamed_into_place };
enum class Layout { serial, decomposed };

struct Growth {
    const char* name;
    Layout layout;
    Arrival arrival;
};

// A case whose records 0 and 1 are written; the writer adds the others. A
// decomposed case writes each record into every processor directory.
struct GrowingCase {
    qvtest::TempDir tmp;
    std::string dir = tmp.path();
    Growth growth;
    std::vector<std::string> roots;         // "" or "processor<p>/"
    std::vector<std::vector<long>> cells;   // per root: global index of each cell in file order
    explicit GrowingCase(Growth g) : growth(g) {
        const std::string source = kCases + (g.layout == Layout::serial ? "ascii/" : "decomposed/");
        fs::copy(source + "constant", dir + "constant", fs::copy_options::recursive);
        fs::copy(source + "system", dir + "system", fs::copy_options::recursive);
        if (g.layout == Layout::serial) {
            fs::remove(dir + "system/decomposeParDict");
            roots = {""};
            cells.emplace_back(NCELL);
            for (long c = 0; c < NCELL; ++c) cells[0][static_cast<std::size_t>(c)] = c;
        } else {
            // The cell addressing as the reader finds it, on a first time directory then removed.
            for (long p = 0; p < 4; ++p) {
                roots.push_back("processor" + std::to_string(p) + "/");
                fs::create_directory(dir + roots.back());
                fs::copy(source + roots.back() + "constant", dir + roots.back() + "constant", fs::copy_options::recursive);
                fs::copy(source + roots.back() + "0", dir + roots.back() + "0", fs::copy_options::recursive);
            }
            cells = OpenFOAM_RawData(dir, "p", 1).cellmap;
            for (const auto& root : roots) fs::remove_all(dir + root + "0");
        }
        for (long rec = 0; rec < 2; ++rec)
            for (long piece = 0; piece < pieces(); ++piece) write(rec, piece);
    }
    static long pieces() { return 4; }
    std::vector<std::string> field_paths(long rec) const {
        std::vector<std::string> paths;
        for (const auto& root : roots) paths.push_back(dir + root + time_name(rec) + "/p");
        return paths;
    }
    bool all_present(long rec) const {
        for (const auto& path : field_paths(rec)) if (!fs::exists(path)) return false;
        return true;
    }
    // Piece 0 creates the time directories; pieces 1 to 3 write their field files.
    void write(long rec, long piece) const {
        const auto paths = field_paths(rec);
        for (std::size_t r = 0; r < roots.size(); ++r) {
            if (piece == 0) {
                fs::create_directories(dir + roots[r] + time_name(rec));
                continue;
            }
            const std::string text = field_file_pieces(rec, cells[r])[static_cast<std::size_t>(piece - 1)];
            const bool in_place = growth.arrival == Arrival::written_in_place;
            const std::string path = in_place ? paths[r] : paths[r] + ".writing";
            qvtest::append_bytes(path, text.data(), text.size());
            if (!in_place && piece == pieces() - 1) fs::rename(path, paths[r]);
        }
    }
};

// Reads records first..last of `field` in the given mode; every record is the
// writer's, or all zeros where returnzeros stood in for a file that was absent
// before the read. Returns whether the read gave data (false: a library error).
bool read_whole_or_not_at_all(Field& field, const GrowingCase& c, long first, long last, MissingRec mode) {
    std::vector<bool> existed;
    for (long rec = first; rec <= last; ++rec) existed.push_back(c.all_present(rec));
    ReadOptions options;
    options.missingrec = mode;
    FieldArray data;
    try {
        data = field.read(first, last, options);
    } catch (const kestory::Error&) {
        return false;
    }
    EXPECT_EQ(data.shape(3), static_cast<std::size_t>(last - first + 1));
    for (long rec = first; rec <= last; ++rec) {
        const auto slot = static_cast<std::size_t>(rec - first);
        const bool zeros_allowed = mode == MissingRec::returnzeros && !existed[slot];
        for (long k = 0; k < NZ; ++k)
            for (long j = 0; j < NY; ++j)
                for (long i = 0; i < NX; ++i) {
                    const double value = data(i, j, k, slot, 0);
                    if (zeros_allowed && value == 0.0) continue;
                    const long cell = i + NX * (j + NY * k);
                    if (value != stamp(rec, cell)) {
                        ADD_FAILURE() << c.dir << time_name(rec) << "/p cell " << cell << ": read " << value << ", written "
                                      << stamp(rec, cell);
                        return true;
                    }
                }
    }
    return true;
}

void look_while_growing(GrowingRun& run, const std::function<void()>& look) {
    while (run.running()) {
        look();
        run.looked();
        if (::testing::Test::HasFailure()) {
            run.abandon();
            break;
        }
    }
    look();
    run.finish();
}

class GrowingOpenFOAM : public ::testing::TestWithParam<Growth> {};

}  // namespace

TEST_P(GrowingOpenFOAM, NewTimeDirectoriesAreReadWholeOrNotAtAll) {
    qvtest::MessageCapture quiet;
    GrowingCase c(GetParam());
    GrowingRun run(kTimes, GrowingCase::pieces(), [&](long out, long piece) { c.write(out + 2, piece); });
    long whole = 0, refused = 0;
    look_while_growing(run, [&] {
        Field field(std::make_shared<OpenFOAM_RawData>(c.dir, "p", 1));
        const long last = static_cast<long>(field.maxrec);
        ASSERT_LE(last, run.completed() + 2) << "a time directory not yet begun is counted";
        const long first = std::max(0L, last - 2);
        // Records before the last directory listed are finished.
        if (last > first) {
            ASSERT_TRUE(read_whole_or_not_at_all(field, c, first, last - 1, MissingRec::raise));
        }
        for (MissingRec mode : {MissingRec::raise, MissingRec::returnzeros}) {
            (read_whole_or_not_at_all(field, c, first, last, mode) ? whole : refused) += 1;
        }
    });
    EXPECT_GT(whole, 0);
    EXPECT_GT(refused, 0) << "the reader never met a time directory without its field file";
}

TEST_P(GrowingOpenFOAM, RebuiltCatalogueReadsNewTimesWholeOrNotAtAll) {
    qvtest::MessageCapture quiet;
    GrowingCase c(GetParam());
    GrowingRun run(kTimes, GrowingCase::pieces(), [&](long out, long piece) { c.write(out + 2, piece); });
    long whole = 0;
    look_while_growing(run, [&] {
        All_PostProc pp(c.dir);
        ASSERT_TRUE(pp.plotlist.contains("p"));
        Field& p = *pp.plotlist.at("p");
        const long last = static_cast<long>(p.maxrec);
        ASSERT_LE(last, run.completed() + 2);
        if (read_whole_or_not_at_all(p, c, std::max(0L, last - 1), last, MissingRec::returnzeros)) ++whole;
    });
    EXPECT_GT(whole, 0);
}

// Where a writer can be caught: a field file that stops before its data is
// refused by the record and the halo reads; one that is whole but has no
// internalField (nor the patch) still reads as zeros.
TEST(GrowingOpenFOAMFile, FieldFileCutBeforeItsDataIsRefused) {
    qvtest::MessageCapture quiet;
    const auto pieces = field_file_pieces(1, std::vector<long>(0));
    struct Cut {
        const char* label;
        std::string text;
        bool refused;
    };
    const std::vector<Cut> cuts = {
        {"empty", "", true},
        {"header only", pieces[0], true},
        {"internalField line cut", pieces[0] + "internalField   nonuni", true},
        {"uniform value cut", pieces[0] + "internalField   uniform 2", true},
        {"no internalField, with boundaryField", pieces[0] + "boundaryField\n{\n}\n", false},
    };
    for (const auto& cut : cuts) {
        GrowingCase c(Growth{"", Layout::serial, Arrival::written_in_place});
        fs::create_directory(c.dir + time_name(2));
        qvtest::write_text(c.field_paths(2)[0], cut.text);
        auto raw = std::make_shared<OpenFOAM_RawData>(c.dir, "p", 1);
        Field field(raw);
        const std::vector<std::function<FieldArray()>> reads = {[&] { return field.read(2, 2); },
                                                                [&] { return raw->read_halo(2, 2, "movingWall"); }};
        for (const auto& read : reads) {
            if (cut.refused) {
                EXPECT_THROW(read(), FormatError) << cut.label;
            } else {
                const FieldArray data = read();
                EXPECT_TRUE(std::all_of(data.begin(), data.end(), [](double v) { return v == 0.0; })) << cut.label;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, GrowingOpenFOAM,
                         ::testing::Values(Growth{"SerialWrittenInPlace", Layout::serial, Arrival::written_in_place},
                                           Growth{"SerialRenamedIntoPlace", Layout::serial, Arrival::renamed_into_place},
                                           Growth{"DecomposedWrittenInPlace", Layout::decomposed, Arrival::written_in_place},
                                           Growth{"DecomposedRenamedIntoPlace", Layout::decomposed, Arrival::renamed_into_place}),
                         [](const auto& info) { return std::string(info.param.name); });
