// Monomer files, the bonds drawn from them, and the surface-grid line.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "kestory/core/exceptions.hpp"
#include "kestory/molecules/monomers.hpp"
#include "molfiles.hpp"

using namespace qvtest;

namespace {

// Positions of n molecules on the x axis, one unit apart.
kestory::Positions on_a_line(std::size_t n, double spacing = 1.0) {
    auto p = kestory::positions_zeros(n, 1);
    for (std::size_t i = 0; i < n; ++i) p(i, 0, 0) = float(double(i) * spacing);
    return p;
}

}  // namespace

TEST(Monomers, ReadsEveryFileWithTheSuffixPattern) {
    TempDir dir;
    write_text(dir / "monomers_1", "1 7 1 0 2 0 0\n2 7 2 0 5 0 0\n");
    write_text(dir / "monomers_2", "3 0 0 0 0 0 0\n");
    write_text(dir / "monomers", "9 9 9 9 9 9 9\n");  // no suffix: not a monomer file
    write_text(dir / "other_1", "9 9 9 9 9 9 9\n");
    const auto m = kestory::read_monomers(dir.path());
    ASSERT_EQ(m.ncols, 7u);
    ASSERT_EQ(m.rows(), 3u);
    std::vector<long> numbers{m.at(0, 0), m.at(1, 0), m.at(2, 0)};
    std::sort(numbers.begin(), numbers.end());
    EXPECT_EQ(numbers, (std::vector<long>{1, 2, 3}));
    EXPECT_EQ(kestory::read_monomers(dir.path(), "absent").rows(), 0u);
}

// The view asks for the chains at every record: the files are read again only
// when one of them changes, appears or goes.
TEST(Monomers, TheCacheReadsAgainOnlyWhenTheFilesChange) {
    TempDir dir;
    write_text(dir / "monomers_1", "1 7\n2 7\n");
    kestory::MonomerCache cache;
    struct Step {
        const char* what;
        std::function<void()> change;
        std::size_t rows;
        long reads;
    };
    const Step steps[] = {
        {"first look", [] {}, 2, 1},
        {"nothing changed", [] {}, 2, 1},
        {"a line appended", [&] { write_text(dir / "monomers_1", "1 7\n2 7\n3 7\n"); }, 3, 2},
        {"a second file", [&] { write_text(dir / "monomers_2", "4 0\n"); }, 4, 3},
        {"unchanged again", [] {}, 4, 3},
        {"the first file gone", [&] { std::filesystem::remove(dir / "monomers_1"); }, 1, 4},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        s.change();
        EXPECT_EQ(cache.get(dir.path()).rows(), s.rows);
        EXPECT_EQ(cache.reads(), s.reads);
    }
    write_text(dir / "monomers_2", "4 0 x\n");  // a broken rewrite still says what is wrong
    EXPECT_THROW(cache.get(dir.path()), kestory::FormatError);
}

TEST(Connections, ConsecutiveLinesOfOneChainWithinReach) {
    struct Case {
        const char* name;
        std::string lines;
        double spacing;
        kestory::BondPairs want;
    };
    const Case cases[] = {
        {"lines 2 and 4 are not consecutive", "1 7\n2 7\n3 0\n4 7\n", 1.0, {{0, 1}}},
        {"chain 0 is no chain", "1 0\n2 0\n", 1.0, {{0, 0}}},
        {"two chains", "1 3\n2 3\n3 3\n4 5\n5 5\n", 1.0, {{0, 1}, {1, 2}, {3, 4}}},
        {"stretched across a boundary", "1 2\n2 2\n", 6.0, {{0, 0}}},
        {"just inside maxdist", "1 2\n2 2\n", 4.9, {{0, 1}}},
        {"order of the lines, not of the numbers", "5 4\n2 4\n", 1.0, {{4, 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_text(dir / "monomers_0", c.lines);
        const auto pos = on_a_line(6, c.spacing);
        EXPECT_EQ(kestory::get_connections(kestory::read_monomers(dir.path()), kestory::frame_of(pos)), c.want);
    }
    const auto pos = on_a_line(2);
    EXPECT_EQ(kestory::get_connections({}, kestory::frame_of(pos)), (kestory::BondPairs{{0, 0}}));
}

TEST(Connections, AMonomerBeyondThePositionsIsAnError) {
    kestory::Monomers m{2, {1, 4, 3, 4}};
    const auto pos = on_a_line(2);
    EXPECT_THROW(kestory::get_connections(m, kestory::frame_of(pos)), kestory::FormatError);
}

namespace {

// Blocks of ny x nz doubles: y, z, unused, then one x block per record;
// a value's digits say block, y index and z index.
void write_grid(const std::string& path, long ny, long nz, long records) {
    std::string b;
    for (long block = 0; block < 3 + records; ++block)
        for (long j = 0; j < ny; ++j)
            for (long k = 0; k < nz; ++k) put(b, double(100 * block + 10 * j + k));
    write_bytes(path, b);
}

}  // namespace

TEST(SurfaceGrid, TracesColumnsThenRows) {
    TempDir dir;
    write_grid(dir / "surface.grid", 2, 3, 2);
    const auto line = kestory::read_grid(1, dir / "surface.grid", 2, 3);
    ASSERT_EQ(line.x.size(), 12u);
    // (y index, z index) of each point: y columns alternating, then z rows alternating.
    const std::vector<std::pair<int, int>> order{{1, 0}, {0, 0}, {0, 1}, {1, 1}, {1, 2}, {0, 2},
                                                 {1, 2}, {1, 1}, {1, 0}, {0, 0}, {0, 1}, {0, 2}};
    for (std::size_t p = 0; p < order.size(); ++p) {
        const auto [j, k] = order[p];
        EXPECT_EQ(line.y[p], 10 * j + k) << p;
        EXPECT_EQ(line.z[p], 100 + 10 * j + k) << p;
        EXPECT_EQ(line.x[p], 400 + 10 * j + k) << p;  // block 3 + record 1
    }
    EXPECT_THROW(kestory::read_grid(2, dir / "surface.grid", 2, 3), kestory::FormatError);
}
