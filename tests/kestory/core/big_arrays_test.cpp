// The big-array allocator hands out freed blocks again, whole or split: every
// block in use must be its own memory, whatever sizes come and go.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "kestory/core/fieldarray.hpp"

namespace {

using namespace kestory;

constexpr std::size_t MiB = std::size_t{1} << 20;

struct Block {
    std::uint8_t* p;
    std::size_t bytes;
    std::uint8_t tag;
};

Block take(std::size_t bytes, std::uint8_t tag) {
    auto* p = static_cast<std::uint8_t*>(allocate_bytes(bytes));
    std::memset(p, tag, bytes);
    return {p, bytes, tag};
}

// Whether a block still holds only its own tag (an overlapping block would
// have written its tag over part of it).
bool intact(const Block& b) {
    for (std::size_t i = 0; i < b.bytes; ++i)
        if (b.p[i] != b.tag) return false;
    return true;
}

TEST(BigArrays, BlocksReusedWholeOrSplitNeverOverlap) {
    // Each step frees some of the blocks in use and takes new ones: smaller
    // than a freed one (split), the same size, larger, and below the big-array size.
    struct Step {
        std::vector<std::size_t> free_blocks;  // indices among those in use, from the back
        std::vector<std::size_t> take_bytes;
    };
    const std::vector<Step> steps = {
        {{}, {17 * MiB, 93 * MiB + 5, 6 * MiB}},
        {{1}, {12 * MiB, 48 * MiB + 1, 21 * MiB, 3 * MiB}},        // the 93 MiB block split three ways
        {{0, 2}, {4 * MiB, 4 * MiB, 9 * MiB + 7, 17 * MiB}},
        {{1, 3, 5}, {30 * MiB, 2 * MiB + 1, 5 * MiB, 5 * MiB}},
    };
    std::vector<Block> live;
    std::uint8_t tag = 1;
    for (const auto& step : steps) {
        for (std::size_t k : step.free_blocks) {
            const std::size_t i = live.size() - 1 - k;
            release_bytes(live[i].p, live[i].bytes);
            live.erase(live.begin() + static_cast<std::ptrdiff_t>(i));
        }
        for (std::size_t bytes : step.take_bytes) live.push_back(take(bytes, tag++));
        for (const Block& b : live) EXPECT_TRUE(intact(b)) << "block of " << b.bytes << " bytes tagged " << int(b.tag);
    }
    for (const Block& b : live) release_bytes(b.p, b.bytes);
}

}  // namespace
