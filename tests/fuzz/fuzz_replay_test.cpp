/*
 * Replays stored inputs through every fuzz target in kTargets as a GoogleTest suite. Each target
 * runs once over its seed corpus under QV_FUZZ_SEEDS and once over the findings kept under
 * QV_TEST_DATA/<format>/bad/fuzz/<name>. Each file is read whole as raw bytes and handed to the
 * target's body. An exception that escapes the body fails the test, and the failure names the
 * target, the file and the exception type.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "fuzz/targets/fuzz_target.hpp"

namespace fs = std::filesystem;

namespace qvfuzz {
// Names the target in failure messages instead of dumping its bytes.
void PrintTo(const Target& target, std::ostream* os) { *os << target.name; }
}  // namespace qvfuzz

namespace {

std::vector<fs::path> files_in(const fs::path& dir) {
    std::vector<fs::path> files;
    if (!fs::is_directory(dir)) return files;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.is_regular_file() && entry.path().filename().string()[0] != '.') files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

std::string bytes_of(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Each file must leave the body cleanly: a library rejection is caught inside it,
// anything else that escapes is the fault the fuzzing found.
void replay(const qvfuzz::Target& target, const std::vector<fs::path>& files) {
    for (const auto& file : files) {
        try {
            target.body(bytes_of(file));
        } catch (const std::exception& e) {
            ADD_FAILURE() << target.name << " on " << file << ": " << typeid(e).name() << ": " << e.what();
        } catch (...) {
            ADD_FAILURE() << target.name << " on " << file << ": a non-standard exception";
        }
    }
}

class FuzzReplay : public testing::TestWithParam<qvfuzz::Target> {};

TEST_P(FuzzReplay, SeedCorpusRunsClean) {
    const auto seeds = files_in(fs::path(QV_FUZZ_SEEDS) / GetParam().name);
    // An empty seed set fails here, since the target would otherwise pass without running at all.
    ASSERT_FALSE(seeds.empty()) << "no seeds made for " << GetParam().name << " in " << QV_FUZZ_SEEDS;
    replay(GetParam(), seeds);
}

// Findings may be absent: files_in then returns nothing and the test passes with no replay.
TEST_P(FuzzReplay, FindingsRunClean) {
    const auto& t = GetParam();
    replay(t, files_in(fs::path(QV_TEST_DATA) / t.format / "bad" / "fuzz" / t.name));
}

// Each instance is named after its target, so a failing test shows which target it was.
INSTANTIATE_TEST_SUITE_P(Targets, FuzzReplay, testing::ValuesIn(qvfuzz::kTargets),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
