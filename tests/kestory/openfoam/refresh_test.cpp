// Counting an OpenFOAM case's records again while the solver writes it: a new
// time directory counts once the field's file is complete in it (in every
// processor directory of a decomposed case), and not while it is empty or
// its file is half written.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "growing.hpp"
#include "kestory/openfoam/openfoam_rawdata.hpp"
#include "testdirs.hpp"

using namespace kestory;
namespace fs = std::filesystem;

namespace {

const std::string kCases = std::string(QV_TEST_DATA) + "/openfoam/";

struct Case {
    const char* name;
    long processors;  // 0: a serial case
};

const Case kCasesToGrow[] = {{"ascii", 0}, {"binary", 0}, {"decomposed", 4}};

std::string read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class OpenFOAMRefresh : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        fs::copy(kCases + GetParam().name, dir.path(), fs::copy_options::recursive);
    }
    // The directories a solver writes a time into: the case, or each processor's.
    std::vector<std::string> time_parents() const {
        if (GetParam().processors == 0) return {dir.path()};
        std::vector<std::string> out;
        for (long p = 0; p < GetParam().processors; ++p) out.push_back(dir / ("processor" + std::to_string(p) + "/"));
        return out;
    }
    qvtest::MessageCapture quiet;
    qvtest::TempDir dir;
};

TEST_P(OpenFOAMRefresh, ANewTimeCountsOnceItsFieldFileIsComplete) {
    OpenFOAM_RawData raw(dir.path(), "p", 1);
    ASSERT_EQ(raw.maxrec, 3.0);
    const FieldArray newest = raw.read(3, 3);
    const auto parents = time_parents();
    for (const auto& parent : parents) fs::create_directory(parent + "0.02");
    EXPECT_EQ(raw.refresh(), 3.0) << "an empty time directory counted";
    for (const auto& parent : parents) {
        const std::string whole = read_bytes(parent + "0.015/p");
        qvtest::append_bytes(parent + "0.02/p", whole.data(), whole.size() / 2);
    }
    EXPECT_EQ(raw.refresh(), 3.0) << "a half-written field file counted";
    // All processors but the last finish their part.
    for (std::size_t p = 0; p < parents.size(); ++p) {
        if (parents.size() > 1 && p + 1 == parents.size()) break;
        const std::string whole = read_bytes(parents[p] + "0.015/p");
        qvtest::append_bytes(parents[p] + "0.02/p", whole.data() + whole.size() / 2, whole.size() - whole.size() / 2);
    }
    if (parents.size() > 1) {
        EXPECT_EQ(raw.refresh(), 3.0) << "a time counted before every processor wrote it";
        const std::string whole = read_bytes(parents.back() + "0.015/p");
        qvtest::append_bytes(parents.back() + "0.02/p", whole.data() + whole.size() / 2, whole.size() - whole.size() / 2);
    }
    ASSERT_EQ(raw.refresh(), 4.0);
    ASSERT_TRUE(raw.record_time(4));
    EXPECT_EQ(raw.record_time(4)->text, "0.02");
    // The new time holds the values of the one it was copied from.
    const FieldArray added = raw.read(4, 4);
    ASSERT_EQ(added.size(), newest.size());
    for (std::size_t i = 0; i < added.size(); ++i) EXPECT_EQ(added.data()[i], newest.data()[i]) << "value " << i;
}

INSTANTIATE_TEST_SUITE_P(Cases, OpenFOAMRefresh, ::testing::ValuesIn(kCasesToGrow),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
