// The state file: header for any process count, the per-molecule layout that
// the flags and tether tags decide, removal of regions, and the writer.
#include <gtest/gtest.h>

#include <cmath>

#include "kestory/core/exceptions.hpp"
#include "kestory/molecules/final_state.hpp"
#include "molfiles.hpp"

using kestory::final_state;
using namespace qvtest;

namespace {

// Every field is derived from x, y and z so tests can spot-check any of them: v is -r, rtrue is r
// + 0.5, rtether carries only x + 0.25 with zero y and z, and the last potdata entry is x. moltype
// is always 2; the tag is the one passed in.
StateMolecule molecule(double tag, double x, double y, double z) {
    StateMolecule m;
    m.tag = tag;
    m.r = {x, y, z};
    m.v = {-x, -y, -z};
    m.rtrue = {x + 0.5, y + 0.5, z + 0.5};
    m.rtether = {x + 0.25, 0, 0};
    m.moltype = 2;
    m.potdata = {1, 2, 3, 4, 5, 6, 7, x};
    return m;
}

// Writes the bytes state_file builds for the layout into the temporary directory, then opens them
// from there under the same name.
final_state write_and_open(const TempDir& dir, const StateLayout& s, const std::string& name = "final_state") {
    write_bytes(dir / name, state_file(s));
    return final_state(dir.path(), name);
}

}  // namespace

// The binary header grows by 8 bytes per extra process: 208 for one, 216 for two, and 208 + 88 =
// 296 for twelve.
TEST(StateFileHeader, EntriesFollowTheProcessCount) {
    struct Case {
        int npx, npy, npz;
        std::size_t header_bytes;
    };
    for (const Case c : {Case{1, 1, 1, 208}, Case{2, 1, 1, 216}, Case{2, 3, 2, 208 + 22 * 4}}) {
        SCOPED_TRACE(std::to_string(c.npx * c.npy * c.npz) + " processes");
        TempDir dir;
        StateLayout s;
        s.npx = c.npx, s.npy = c.npy, s.npz = c.npz;
        for (int i = 0; i < 13; ++i) s.mols.push_back(molecule(0, i, 0, 0));
        auto st = write_and_open(dir, s);
        EXPECT_EQ(st.binaryheader.size(), c.header_bytes);
        EXPECT_EQ(st.nproc, c.npx * c.npy * c.npz);
        // Two header entries per process sit between the fixed groups of 18, 14 and 4 entries, so
        // one process gives 38 entries and twelve give 60.
        EXPECT_EQ(st.header.size(), 18 + 2 * std::size_t(st.nproc) + 14 + 4);
        EXPECT_EQ(st.header_value("globalnp"), 13);
        EXPECT_EQ(st.header_value("npy"), c.npy);
        const std::string last_proc = std::to_string(st.nproc - 1);
        // The added term is one only for process indices below 13 % nproc, so the last process
        // gets 13 / nproc molecules, e.g. 6 on two processes and 1 on twelve.
        EXPECT_EQ(st.header_value("procnp" + last_proc), 13 / st.nproc + (long(13 % st.nproc) > st.nproc - 1));
        EXPECT_EQ(st.header_value("globaldomain2"), 20.0);
        EXPECT_EQ(st.header_value("delta_rneighbr"), 0.3);
        // The header starts after the data: 13 molecules of 7 values (tag, r, v) of 8 bytes each,
        // 728 bytes.
        EXPECT_EQ(st.header_value("headerstart"), 13 * 7 * 8);
        // A state file holds a single record, so its last record index is 0.
        EXPECT_EQ(st.maxrec(), 0);
        // Keys run from procnp0 to procnp(nproc - 1); one past the end is not a key.
        EXPECT_THROW(st.header_value("procnp" + std::to_string(st.nproc)), kestory::HeaderKeyError);
    }
}

TEST(StateFileHeader, TwoPlainMoleculesTakeFourteenValues) {
    TempDir dir;
    StateLayout s;
    s.mols = {molecule(0, 1, 2, 3), molecule(0, 4, 5, 6)};
    const std::string bytes = state_file(s);
    std::int64_t start;
    // The file ends with the header start as an int64: 2 molecules times 7 values times 8 bytes
    // gives 112.
    std::memcpy(&start, bytes.data() + bytes.size() - 8, 8);
    EXPECT_EQ(start, 112);
    auto st = write_and_open(dir, s);
    const auto& d = st.read_moldata();
    EXPECT_EQ(d.r(1, 2), 6);
    EXPECT_EQ(d.v(0, 1), -2);
    // With every flag off, none of the optional fields is present.
    EXPECT_FALSE(d.rtrue || d.moltype || d.globnum || d.potdata);
    // Both molecules have tag 0 and no moltype field, and their types read back as "0".
    EXPECT_EQ(st.read_moltype(), (std::vector<std::string>{"0", "0"}));
}

TEST(StateFileData, OptionalFieldsAndTetherPointsSitWhereTheFlagsSay) {
    struct Case {
        const char* name;
        bool rtrue, mie, globnum, potential;
        // The cases below with 2 and -1 expect the same layout as 1, so any of these values
        // switches the flagged fields on.
        int flag_word = 1;
    };
    const Case cases[] = {{"none", false, false, false, false},
                          {"rtrue", true, false, false, false},
                          {"all", true, true, true, true},
                          {"moltype and potdata", false, true, false, true},
                          {"all, flags written as 2", true, true, true, true, 2},
                          {"rtrue and globnum, flags written as -1", true, false, true, false, -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        StateLayout s;
        s.rtrue = c.rtrue, s.mie = c.mie, s.globnum = c.globnum, s.potential = c.potential;
        s.flag_word = c.flag_word;
        // Tags 5, 4 and 10; with the default tether tags, 5 and 10 count as tethered and 4 does
        // not, giving Ntethered 2.
        s.mols = {molecule(5, 1, 2, 3), molecule(4, 4, 5, 6), molecule(10, 7, 8, 9)};
        for (std::size_t i = 0; i < 3; ++i) s.mols[i].globnum = double(40 + i);
        auto st = write_and_open(dir, s);
        const auto& d = st.read_moldata();
        EXPECT_EQ(st.Ntethered, 2);
        EXPECT_EQ(d.rtether(0, 0), 1.25);  // tag 5 carries one
        EXPECT_EQ(d.rtether(1, 0), 0.0);   // tag 4 does not
        EXPECT_EQ(d.rtether(2, 0), 7.25);
        EXPECT_EQ(d.r(2, 1), 8);
        EXPECT_EQ(d.v(1, 2), -6);
        EXPECT_EQ(bool(d.rtrue), c.rtrue);
        if (d.rtrue) { EXPECT_EQ((*d.rtrue)(2, 2), 9.5); }
        if (d.moltype) { EXPECT_EQ((*d.moltype)(1), 2); }
        if (d.globnum) { EXPECT_EQ((*d.globnum)(2), 42); }
        // The last potdata entry is the molecule's x, 7 for the third one.
        if (d.potdata) { EXPECT_EQ((*d.potdata)(2, 7), 7); }
        EXPECT_EQ(st.read_tags(), (std::vector<double>{5, 4, 10}));
        // However many records are asked for, a state file yields just its one.
        auto pos = st.read_pos(0, 5);
        ASSERT_EQ(pos.shape(2), 1u);
        EXPECT_EQ(pos(1, 0, 0), 4.0f);
    }
}

// Only tag 4 is tethered here, so the second molecule (tag 4) carries a tether point and the first
// (tag 5) does not.
TEST(StateFileData, OwnTetherTagsDecideTheLayout) {
    TempDir dir;
    StateLayout s;
    s.tether_tags = {4};
    s.mols = {molecule(5, 1, 2, 3), molecule(4, 4, 5, 6)};
    write_bytes(dir / "final_state", state_file(s));
    final_state st(dir.path(), "final_state", {4});
    const auto& d = st.read_moldata();
    EXPECT_EQ(st.Ntethered, 1);
    EXPECT_EQ(d.rtether(1, 0), 4.25);
    EXPECT_EQ(d.r(1, 0), 4);
}

TEST(StateFileRemoval, SphereAndCylinders) {
    struct Case {
        int rdim;
        std::vector<double> removed_x;  // molecules are identified by x below
    };
    // x, y, z of each molecule; a radius of 2 around the origin.
    const std::vector<std::array<double, 3>> at{{1, 0, 1}, {1, 50, 1}, {0, 1.5, 0}, {3, 0, 0}, {0.5, 0, 1.95}, {1.9, 1.9, 0}};
    // rdim 0, 1 and 2 measure distance from the x, y and z axis, 3 from the centre, all strictly
    // inside the radius. For (0.5, 0, 1.95): 0.25 + 3.8025 = 4.0525 leaves it in the sphere and
    // the y cylinder, but it is removed along x (3.8025) and along z (0.25). Removed molecules are
    // listed in file order.
    const Case cases[] = {{1, {1, 1, 0, 1.9}},        // along y: x^2 + z^2 < 4, whatever y
                          {3, {1, 0}},                // sphere
                          {0, {1, 0, 3, 0.5, 1.9}},   // along x: y^2 + z^2 < 4
                          {2, {1, 0, 0.5}}};          // along z: x^2 + y^2 < 4
    for (const auto& c : cases) {
        SCOPED_TRACE("rdim " + std::to_string(c.rdim));
        TempDir dir;
        StateLayout s;
        for (std::size_t i = 0; i < at.size(); ++i) s.mols.push_back(molecule(0, at[i][0], at[i][1], at[i][2]));
        auto st = write_and_open(dir, s);
        st.read_moldata();
        MessageCapture messages;
        st.remove_molecules({0, 0, 0}, 2.0, c.rdim);
        std::vector<double> removed;
        for (std::size_t i = 0; i < at.size(); ++i)
            if (st.delmol[i]) removed.push_back(at[i][0]);
        EXPECT_EQ(removed, c.removed_x);
        EXPECT_EQ(st.Nnew, long(at.size() - c.removed_x.size()));
        // Each removed molecule produces one message line.
        EXPECT_EQ(messages.lines.size(), c.removed_x.size());
        st.remove_molecules({0, 0, 0}, 2.0, c.rdim);  // marked ones are not counted twice
        EXPECT_EQ(st.Nnew, long(at.size() - c.removed_x.size()));
    }
}

// Removal works on the molecule data, so it fails until read_moldata has run.
TEST(StateFileRemoval, NeedsTheDataRead) {
    TempDir dir;
    StateLayout s;
    s.mols = {molecule(0, 1, 1, 1)};
    auto st = write_and_open(dir, s);
    EXPECT_THROW(st.remove_molecules({0, 0, 0}, 5.0, 3), kestory::DataNotAvailable);
}

namespace {

// Molecule i sits at (i, i % 7, 0) with globnum 1000 + i; every ninth one (0, 9, ..., 99, twelve
// in all) has tag 6, and the layout is split over two processes along x.
StateLayout hundred_on_two_processes() {
    StateLayout s;
    s.globnum = true;
    s.rtrue = true;
    s.npx = 2;
    for (int i = 0; i < 100; ++i) {
        auto m = molecule(i % 9 == 0 ? 6 : 0, i, double(i % 7), 0);
        m.globnum = 1000 + i;
        s.mols.push_back(m);
    }
    return s;
}

}  // namespace

TEST(StateFileWriter, CarvingASphereWritesAConsistentFile) {
    TempDir dir;
    const StateLayout s = hundred_on_two_processes();
    auto st = write_and_open(dir, s);
    st.read_moldata();
    // Molecules 1, 2 and 3 lie within 2.5 of (2, 2, 0); molecule 1 is not tethered, 0 and 9 are.
    st.remove_molecules({2, 2, 0}, 2.5, 3);
    ASSERT_EQ(st.Nnew, 97);
    MessageCapture messages;
    // Writing merges everything into one process, and the messages report the old and new counts
    // and the dropped entry of the second process.
    st.write_moldata(dir / "carved");
    EXPECT_TRUE(messages.saw("N= 100 Nnew= 97"));
    EXPECT_TRUE(messages.saw("Deleting proctethernp1 " + std::to_string(int(st.header_value("proctethernp1")))));

    final_state back(dir.path(), "carved");
    // One process fewer takes 8 bytes off the header, matching the per-process growth in the
    // header test.
    EXPECT_EQ(back.binaryheader.size(), st.binaryheader.size() - 8);
    EXPECT_EQ(back.header_value("globalnp"), 97);
    EXPECT_EQ(back.header_value("npx"), 1);
    EXPECT_EQ(back.header_value("procnp0"), 97);
    EXPECT_THROW(back.header_value("procnp1"), kestory::HeaderKeyError);
    EXPECT_THROW(back.header_value("proctethernp1"), kestory::HeaderKeyError);
    const auto& d = back.read_moldata();
    EXPECT_EQ(back.Ntethered, 12);  // tags 6 at 0, 9, ..., 99: none removed
    EXPECT_EQ(back.header_value("proctethernp0"), 12);
    // Data and header together fill the file exactly.
    EXPECT_EQ(std::uintmax_t(back.headersize) + back.binaryheader.size(), back.size);
    for (std::size_t i = 0; i < 97; ++i) {
        // Output row 0 is molecule 0; rows from 1 on come from molecules 4 and later, since 1, 2
        // and 3 were removed.
        const std::size_t source = i < 1 ? i : i + 3;
        // Global numbers are renumbered 1 to 97 instead of keeping 1000 + i.
        EXPECT_EQ((*d.globnum)(i), double(i + 1));
        EXPECT_EQ(d.r(i, 0), s.mols[source].r[0]);
        EXPECT_EQ((*d.rtrue)(i, 1), s.mols[source].rtrue[1]);
        EXPECT_EQ(d.rtether(i, 0), d.tag(i) == 6 ? s.mols[source].rtether[0] : 0.0);
    }
}

TEST(StateFileWriter, RemovingTetheredMoleculesShrinksTheirCount) {
    TempDir dir;
    auto st = write_and_open(dir, hundred_on_two_processes());
    st.read_moldata();
    // Molecule 9 is at (9, 2, 0), since 9 % 7 is 2, and is the only one within 0.5.
    st.remove_molecules({9, 2, 0}, 0.5, 3);  // molecule 9, tag 6
    ASSERT_EQ(st.Nnew, 99);
    // Without a name the output is final_state2.
    st.write_moldata();
    final_state back(dir.path(), "final_state2");
    back.read_moldata();
    EXPECT_EQ(back.Ntethered, 11);
    EXPECT_EQ(back.header_value("proctethernp0"), 11);
    // Each of the 99 molecules has 11 values (tag, r, v, rtrue, globnum), and each of the 11
    // tethered ones adds 3 tether coordinates, all 8 bytes each.
    EXPECT_EQ(std::uintmax_t(back.headersize), std::uintmax_t(99 * 11 + 11 * 3) * 8);
}

// With nothing removed, writing gives back the input byte for byte and prints nothing, for one and
// for two processes.
TEST(StateFileWriter, WithoutRemovalTheFileIsReproduced) {
    for (const bool two_procs : {false, true}) {
        TempDir dir;
        StateLayout s = hundred_on_two_processes();
        if (!two_procs) s.npx = 1;
        s.potential = true;
        s.flag_word = two_procs ? 2 : 1;
        auto st = write_and_open(dir, s);
        st.read_moldata();
        MessageCapture messages;
        st.write_moldata(std::nullopt);
        EXPECT_EQ(read_bytes(dir / "final_state2"), read_bytes(dir / "final_state"));
        EXPECT_TRUE(messages.lines.empty());
    }
}

// An empty file opens with size 0 and no record; reading data or positions from it fails.
TEST(StateFileEmpty, OffersNothing) {
    TempDir dir;
    write_bytes(dir / "final_state", "");
    final_state st(dir.path(), "final_state");
    EXPECT_EQ(st.maxrec(), 0);
    EXPECT_EQ(st.size, 0u);
    EXPECT_THROW(st.read_moldata(), kestory::DataNotAvailable);
    EXPECT_THROW(st.read_pos(0, 0), kestory::DataNotAvailable);
}

// A missing file fails already when the object is built.
TEST(StateFileMissing, IsFileNotFound) {
    TempDir dir;
    EXPECT_THROW(final_state(dir.path(), "final_state"), kestory::FileNotFound);
}
