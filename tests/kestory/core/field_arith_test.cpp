/*
 * Checks two field arithmetic helpers on hand-filled arrays: ratio_zero_fill, which applies a
 * one-component denominator to every numerator component, and ChunkSum, which must give the same
 * sum, counts and mean whether it is fed the records whole or in pieces.
 */
#include <gtest/gtest.h>

#include <limits>

#include "kestory/core/exceptions.hpp"
#include "kestory/core/field_arith.hpp"

using namespace kestory;

TEST(FieldArithRatio, OneComponentDenominatorDividesEveryComponent) {
    // Two x bins, one record, three numerator components; only bin 0 of the denominator is
    // nonzero.
    FieldArray num = field_zeros(2, 1, 1, 1, 3), den = field_zeros(2, 1, 1, 1, 1);
    den(0, 0, 0, 0, 0) = 2;
    for (long c = 0; c < 3; ++c) num(0, 0, 0, 0, c) = c + 1.0, num(1, 0, 0, 0, c) = c - 1.0;
    FieldArray q = ratio_zero_fill(num, den);
    // Bin 0, component 2: 3 / 2.
    EXPECT_EQ(q(0, 0, 0, 0, 2), 1.5);
    EXPECT_EQ(q(1, 0, 0, 0, 1), 0.0);  // 0/0
    // Bin 1, component 0: −1 / 0.
    EXPECT_EQ(q(1, 0, 0, 0, 0), -std::numeric_limits<double>::infinity());
    EXPECT_THROW(ratio_zero_fill(num, field_zeros(2, 1, 1, 1, 2)), FormatError);
}

// Summing the records in two chunks gives the sums and counts of one read.
TEST(FieldArithChunkSum, ChunksOverRecordsAddUpToTheWhole) {
    FieldArray all = field_zeros(2, 1, 1, 3, 1);
    for (std::size_t r = 0; r < 3; ++r)
        for (std::size_t i = 0; i < 2; ++i) all(i, 0, 0, r, 0) = 10.0 * r + i;
    FieldArray first = field_zeros(2, 1, 1, 1, 1), rest = field_zeros(2, 1, 1, 2, 1);
    for (std::size_t i = 0; i < 2; ++i) {
        first(i, 0, 0, 0, 0) = all(i, 0, 0, 0, 0);
        for (std::size_t r = 0; r < 2; ++r) rest(i, 0, 0, r, 0) = all(i, 0, 0, r + 1, 0);
    }
    ChunkSum whole({axis_x, axis_rec}), pieces({axis_x, axis_rec});
    whole.add(all);
    pieces.add(first);
    pieces.add(rest);
    EXPECT_EQ(pieces.sum()(0), whole.sum()(0));
    // Summing over x and the records gives 2 bins × 3 records = 6 values totalling 63, so the mean
    // is 63 / 6.
    EXPECT_EQ(pieces.sum()(0), 0 + 1 + 10 + 11 + 20 + 21);
    EXPECT_EQ(pieces.count(), 6.0);
    EXPECT_EQ(pieces.records(), 3.0);
    EXPECT_EQ(pieces.mean()(0), 63.0 / 6.0);
}
