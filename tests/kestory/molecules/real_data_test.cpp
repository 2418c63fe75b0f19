// The frames of a real LAMMPS run written as DCD by MDAnalysis and by mdtraj
// (a unit cell in every frame), read against the run's own text dump.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "kestory/molecules/vmdreader.hpp"
#include "testdirs.hpp"

namespace {

const std::string real = std::string(QV_TEST_DATA) + "/molecules/real/";

// "id type x y z" frames sorted by id: [frame][atom] positions.
std::vector<std::vector<std::array<double, 3>>> dump_frames(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::vector<std::array<double, 3>>> frames;
    std::string line;
    while (std::getline(in, line)) {
        if (line != "ITEM: NUMBER OF ATOMS") continue;
        std::getline(in, line);
        const long n = std::stol(line);
        while (std::getline(in, line) && line.rfind("ITEM: ATOMS", 0) != 0) {
        }
        auto& frame = frames.emplace_back();
        for (long i = 0; i < n && std::getline(in, line); ++i) {
            std::istringstream words(line);
            long id, type;
            std::array<double, 3> x;
            words >> id >> type >> x[0] >> x[1] >> x[2];
            EXPECT_EQ(id, i + 1) << "the dump is sorted by id";
            frame.push_back(x);
        }
    }
    return frames;
}

}  // namespace

TEST(RealLammpsFrames, BothWritersDcdsMatchTheDump) {
    const auto frames = dump_frames(real + "lammps/dump.atoms");
    ASSERT_EQ(frames.size(), 5u);
    for (const std::string writer : {"mdanalysis", "mdtraj"}) {
        SCOPED_TRACE(writer);
        qvtest::MessageCapture messages;
        kestory::VMDReader reader(real + writer + "/");
        EXPECT_EQ(reader.n(), 500);  // 300 + 200 created atoms, from lammps/log.lammps
        EXPECT_FALSE(reader.header);
        ASSERT_EQ(reader.maxrec(), 4);
        const auto pos = reader.read_pos(0, 4);
        ASSERT_EQ(pos.shape(0), 500u);
        for (std::size_t r = 0; r < 5; ++r)
            for (std::size_t i = 0; i < 500; ++i)
                for (std::size_t a = 0; a < 3; ++a)
                    ASSERT_EQ(pos(i, a, r), float(frames[r][i][a])) << "frame " << r << " atom " << i + 1 << " axis " << a;
        const auto later = reader.read_pos(3, 4);
        for (std::size_t i = 0; i < 500; ++i) ASSERT_EQ(later(i, 1, 0), float(frames[3][i][1]));
    }
}
