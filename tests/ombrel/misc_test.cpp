/*
 * Tests ombrel's helpers: natural sorting keys made of text and arbitrary-length WholeNumber
 * pieces, a scoped working-directory guard, colour parsing with pastel lightening and palette
 * building, significant-digit formatting, and rho/ρ text conversion. Most tests call free
 * functions on tables of cases and compare the results with values worked out by hand. The Chdir
 * tests share a fixture that makes a fresh directory for each test and, in TearDown, returns to
 * the starting directory before deleting it, so a failing test never leaves the process elsewhere.
 */
#include "ombrel/misc.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace ombrel {
// gtest finds this printer by argument-dependent lookup, so failed comparisons show a WholeNumber
// as its decimal text.
void PrintTo(const WholeNumber& n, std::ostream* os) { *os << n.str(); }
}  // namespace ombrel

namespace {

namespace fs = std::filesystem;
using ombrel::KeyPiece;
using ombrel::Rgb;
using ombrel::WholeNumber;

// value() throws if parsing fails, so num must only be given valid whole numbers.
KeyPiece num(std::string_view digits) { return WholeNumber::parse(digits).value(); }
KeyPiece text(std::string_view s) { return std::string(s); }

// ---- Natural sorting -------------------------------------------------------

TEST(Tryint, ReadsWholeNumbersOnly) {
  // Surrounding blanks, a sign and leading zeros are accepted, and "+007" equals 7. Any other text
  // comes back unchanged as a text piece.
  EXPECT_EQ(ombrel::tryint("42"), num("42"));
  EXPECT_EQ(ombrel::tryint(" -7 "), num("-7"));
  EXPECT_EQ(ombrel::tryint("+007"), num("7"));
  for (const char* s : {"", "-", "4a", "1.5", "1 2", "x"}) EXPECT_EQ(ombrel::tryint(s), text(s)) << s;

  // A negative zero is normalised: no sign, and the text "0".
  const auto zero = WholeNumber::parse("-000").value();
  EXPECT_FALSE(zero.negative());
  EXPECT_EQ(zero.str(), "0");
}

TEST(WholeNumber, OrdersByValueAtAnyLength) {
  struct Case {
    const char *smaller, *larger;
  };
  // The last two cases go past the 64-bit range, so the order must come from the digits themselves
  // and not from a machine integer.
  for (const auto& [a, b] : {Case{"9", "10"}, Case{"-5", "3"}, Case{"-10", "-9"}, Case{"0", "1"},
                             Case{"18446744073709551616", "123456789012345678901234567890"},
                             Case{"123456789012345678901234567890", "123456789012345678901234567891"}}) {
    EXPECT_LT(num(a), num(b)) << a << " < " << b;
    EXPECT_GT(num(b), num(a)) << b << " > " << a;
  }
  EXPECT_EQ(num("007"), num("7"));
}

TEST(AlphanumKey, AlternatesTextAndNumbers) {
  using Key = std::vector<KeyPiece>;
  EXPECT_EQ(ombrel::alphanum_key("run10b"), (Key{text("run"), num("10"), text("b")}));
  // Keys start and end with a text piece, so a string of digits alone gets an empty text on either
  // side, and "" gives a single empty text.
  EXPECT_EQ(ombrel::alphanum_key("12"), (Key{text(""), num("12"), text("")}));
  EXPECT_EQ(ombrel::alphanum_key(""), (Key{text("")}));
  // '-' and '.' stay in the text, so "a-1.5" holds the two numbers 1 and 5, not -1 or 1.5.
  EXPECT_EQ(ombrel::alphanum_key("a-1.5"), (Key{text("a-"), num("1"), text("."), num("5"), text("")}));
}

TEST(SortNicely, OrdersDigitRunsByValue) {
  struct Case {
    std::vector<std::string> input, expected;
  };
  const std::vector<Case> cases = {
      {{"a10", "a9", "a"}, {"a", "a9", "a10"}},
      {{"file10", "file2", "file1"}, {"file1", "file2", "file10"}},
      {{"b1", "a2", "a10"}, {"a2", "a10", "b1"}},
      {{"x100000000000000000000001", "x99999999999999999999"},
       {"x99999999999999999999", "x100000000000000000000001"}},
      {{"2", "10", "1"}, {"1", "2", "10"}},
      {{}, {}},
  };
  // Each case is taken by value because sort_nicely sorts in place.
  for (auto [input, expected] : cases) {
    ombrel::sort_nicely(input);
    EXPECT_EQ(input, expected);
  }
}

TEST(SortNicely, EqualKeysKeepTheirOrder) {
  // Zero padding makes different texts with equal keys; enough of them that
  // an unstable sort would mix them up.
  std::vector<std::string> input;
  // k % 7 leading zeros before k % 3 give texts such as "n02" for k = 8, whose key equals the key
  // of "n2". The expected order groups by value and keeps the input order inside each group, as a
  // stable sort does.
  for (int k = 0; k < 60; ++k) input.push_back("n" + std::string(k % 7, '0') + std::to_string(k % 3));
  std::vector<std::string> expected;
  for (char value : {'0', '1', '2'})
    for (const auto& s : input)
      if (s.back() == value) expected.push_back(s);
  ombrel::sort_nicely(input);
  EXPECT_EQ(input, expected);
}

// ---- Working directory -----------------------------------------------------

class ChdirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    start_ = fs::current_path();
    // The pid and test name keep concurrent runs and separate tests from sharing a directory.
    // canonical resolves links so that the path equals what current_path reports once inside.
    target_ = fs::canonical(fs::temp_directory_path()) /
              ("ombrel_chdir_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(target_);
  }
  void TearDown() override {
    // Returns to the starting directory before deleting the target, so the process is not left in
    // a removed directory.
    fs::current_path(start_);
    fs::remove_all(target_);
  }

  fs::path start_, target_;
};

TEST_F(ChdirTest, ScopeChangesDirectoryAndBack) {
  {
    ombrel::Chdir guard(target_);
    EXPECT_EQ(fs::current_path(), target_);
    // saved_path is the directory that was current before the guard entered.
    EXPECT_EQ(guard.saved_path(), start_);
  }
  EXPECT_EQ(fs::current_path(), start_);
}

TEST_F(ChdirTest, ReturnsWhenAnExceptionLeavesTheScope) {
  EXPECT_THROW(
      {
        ombrel::Chdir guard(target_);
        throw std::runtime_error("boom");
      },
      std::runtime_error);
  EXPECT_EQ(fs::current_path(), start_);
}

TEST_F(ChdirTest, MissingDirectoryThrowsAndStays) {
  const fs::path missing = target_ / "missing";
  try {
    ombrel::Chdir guard(missing);
    ADD_FAILURE() << "no error";
  } catch (const fs::filesystem_error& e) {
    EXPECT_EQ(e.path1(), missing);  // the message names the directory
  }
  // A failed constructor has not moved the process, so there is nothing to undo.
  EXPECT_EQ(fs::current_path(), start_);
}

TEST_F(ChdirTest, DeferredFormEntersAndLeavesOnRequest) {
  // std::defer_lock builds the guard without entering; enter and leave then move explicitly.
  ombrel::Chdir guard(target_, std::defer_lock);
  EXPECT_EQ(fs::current_path(), start_);
  guard.enter();
  EXPECT_EQ(fs::current_path(), target_);
  guard.leave();
  EXPECT_EQ(fs::current_path(), start_);
  fs::current_path(target_);  // left already: the destructor must not move us
}

// ---- Colours ---------------------------------------------------------------

void expect_rgb_near(const Rgb& actual, const Rgb& expected, const std::string& what) {
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(actual[k], expected[k], 1e-12) << what << " component " << k;
}

TEST(ParseColour, AcceptsCodesNamesHexAndGrey) {
  struct Case {
    const char* colour;
    Rgb rgb;
  };
  for (const auto& [colour, rgb] : {
           // In these cases g is half-intensity green, c and y use 0.75, names ignore case
           // ("Orange"), and hex may have 3, 4, 6 or 8 digits, with any alpha digits dropped. A
           // bare number gives a grey of that level.
           Case{"b", {0, 0, 1}},
           Case{"g", {0, 0.5, 0}},
           Case{"c", {0, 0.75, 0.75}},
           Case{"y", {0.75, 0.75, 0}},
           Case{"w", {1, 1, 1}},
           Case{"Orange", {1, 165 / 255.0, 0}},
           Case{"green", {0, 128 / 255.0, 0}},
           Case{"#ff0000", {1, 0, 0}},
           Case{"#0F0", {0, 1, 0}},
           Case{"#00008080", {0, 0, 128 / 255.0}},
           Case{"#f00c", {1, 0, 0}},
           Case{"0.25", {0.25, 0.25, 0.25}},
       }) {
    expect_rgb_near(ombrel::parse_colour(colour), rgb, colour);
  }
  // Rejected inputs include an uppercase code, hex with five digits or non-hex letters, hex
  // without '#', and a grey level outside [0, 1] or NaN.
  for (const char* bad : {"", "B", "#12345", "#ggg", "ff0000", "nosuchcolour", "1.5", "-0.1", "nan"})
    EXPECT_THROW(ombrel::parse_colour(bad), std::invalid_argument) << bad;
}

TEST(Pastel, LightensTowardsTheWeight) {
  // The default results share a component sum of 2.4: red gains 0.7 on both empty components (1 +
  // 0.7 + 0.7) and black becomes 3 x 0.8. A colour already above the sum, such as white, stays as
  // it is.
  expect_rgb_near(ombrel::pastel(Rgb{1, 0, 0}), {1, 0.7, 0.7}, "red");
  expect_rgb_near(ombrel::pastel("k"), {0.8, 0.8, 0.8}, "black");
  expect_rgb_near(ombrel::pastel(Rgb{0.5, 0, 0}), {1, 0.7, 0.7}, "dark red is scaled up first");
  expect_rgb_near(ombrel::pastel("#808080"), {1, 1, 1}, "grey scales up to white");
  expect_rgb_near(ombrel::pastel("w"), {1, 1, 1}, "white");
  // Raising the weight to 3 turns blue into white, while weight 1 equals blue's own sum and leaves
  // it unchanged.
  expect_rgb_near(ombrel::pastel(Rgb{0, 0, 1}, 3.0), {1, 1, 1}, "weight 3");
  expect_rgb_near(ombrel::pastel(Rgb{0, 0, 1}, 1.0), {0, 0, 1}, "weight 1");
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Components must lie in [0, 1]; values outside that range, and NaN, throw.
  for (const Rgb& bad : {Rgb{1.5, 0, 0}, Rgb{0, -0.1, 0}, Rgb{nan, 0, 0}})
    EXPECT_THROW(ombrel::pastel(bad), std::invalid_argument);
  EXPECT_THROW(ombrel::pastel("notacolour"), std::invalid_argument);
}

TEST(GetColours, BaseColoursThenPastelRamp) {
  // Counts of zero or below give no colours, not an error.
  EXPECT_TRUE(ombrel::get_colours(0).empty());
  EXPECT_TRUE(ombrel::get_colours(-3).empty());
  // Up to three colours, plain red, green and blue are returned without lightening.
  EXPECT_EQ(ombrel::get_colours(2), (std::vector<Rgb>{{1, 0, 0}, {0, 1, 0}}));
  EXPECT_EQ(ombrel::get_colours(3), (std::vector<Rgb>{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}));

  const auto four = ombrel::get_colours(4);
  ASSERT_EQ(four.size(), 4u);
  // From four colours on, the palette is a pastel ramp: pastel red, the red-green midpoint {1, 1,
  // 0.4}, and pastel green, which is repeated at the end for n = 4.
  expect_rgb_near(four[0], {1, 0.7, 0.7}, "red");
  expect_rgb_near(four[1], {1, 1, 0.4}, "red-green midpoint");
  expect_rgb_near(four[2], {0.7, 1, 0.7}, "green");
  expect_rgb_near(four[3], {0.7, 1, 0.7}, "green again");

  const auto five = ombrel::get_colours(5);
  ASSERT_EQ(five.size(), 5u);
  expect_rgb_near(five[4], {0.4, 1, 1}, "green-blue midpoint");

  for (int n = 4; n <= 12; ++n) {
    const auto colours = ombrel::get_colours(n);
    ASSERT_EQ(colours.size(), static_cast<std::size_t>(n));
    // For every n from 4 to 12, each colour sums to 2.4, the same sum the default pastel gives.
    for (const Rgb& c : colours) EXPECT_NEAR(c[0] + c[1] + c[2], 2.4, 1e-12) << "n = " << n;
  }
}

// ---- Rounding --------------------------------------------------------------

TEST(RoundToN, FormatsSignificantDigits) {
  struct Case {
    double x;
    int p;
    const char* expected;
  };
  const double inf = std::numeric_limits<double>::infinity();
  for (const auto& [x, p, expected] : {
           // Moderate magnitudes print in fixed notation with trailing zeros kept (-0.0500). 0.005
           // and 12345 switch to exponent form. 999.96 rounds to 1000, which needs more digits
           // than asked, so it too becomes an exponent.
           Case{-0.05, 3, "-0.0500"},
           Case{0.005, 3, "5.00e-3"},
           Case{999.96, 3, "1.00e+3"},
           Case{7.0, 3, "7.00"},
           Case{12345.0, 3, "1.23e+4"},
           Case{0.000123, 3, "1.23e-4"},
           Case{12.0, 1, "1e+1"},
           Case{123.4, 3, "123"},
           Case{12.34, 3, "12.3"},
           Case{1.0, 3, "1.00"},
           Case{1.05, 3, "1.05"},
           Case{0.5, 3, "0.500"},
           Case{0.05, 3, "0.0500"},
           Case{0.1, 3, "0.100"},
           Case{2.5, 1, "3"},         // a tie goes up
           Case{99.5, 2, "1.0e+2"},   // rounding up adds a digit
           Case{-1234.5, 4, "-1235"},   // ties go up in magnitude
           Case{0.0, 3, "0.00"},
           Case{-0.0, 3, "0.00"},
           Case{0.0, 1, "0."},
           Case{1e300, 3, "1.00e+300"},
           Case{5e-324, 3, "4.94e-324"},  // the scale underflows: printf digits
           Case{inf, 3, "inf"},
           Case{-inf, 3, "-inf"},
           Case{std::nan(""), 3, "nan"},
       }) {
    EXPECT_EQ(ombrel::round_to_n(x, p), expected) << x << " to " << p;
  }
}

TEST(RoundToN, ManyDigitsAndBadPrecision) {
  const std::string many = ombrel::round_to_n(1.5, 30);
  EXPECT_EQ(many.size(), 31u) << many;  // 30 digits and the point
  EXPECT_EQ(many.substr(0, 16), "1.50000000000000") << many;
  // The precision must be at least one; zero and negative values throw invalid_argument.
  EXPECT_THROW(ombrel::round_to_n(1.5, 0), std::invalid_argument);
  EXPECT_THROW(ombrel::round_to_n(1.5, -2), std::invalid_argument);
  // A precision at the int limit would need an output too long to build, and throws length_error.
  EXPECT_THROW(ombrel::round_to_n(0.001, std::numeric_limits<int>::max()), std::length_error);
}

// ---- Greek rho -------------------------------------------------------------

TEST(Rho, ConvertsTextsAndVectorsInPlace) {
  EXPECT_EQ(ombrel::latextounicode("rho_snap"), "ρ_snap");
  // Every "rho" is replaced, even when it runs into other letters, while a partial "rh" is left as
  // it is.
  EXPECT_EQ(ombrel::latextounicode("rhorho and rh"), "ρρ and rh");
  EXPECT_EQ(ombrel::unicodetolatex("ρ_snap·ρ"), "rho_snap·rho");
  EXPECT_EQ(ombrel::latextounicode(""), "");

  std::vector<std::string> keys{"rho", "rho_u", "T"};
  // The vector overload converts in place and returns a reference to the same vector, as the
  // address check shows.
  auto& same = ombrel::latextounicode(keys);
  EXPECT_EQ(&same, &keys);
  EXPECT_EQ(keys, (std::vector<std::string>{"ρ", "ρ_u", "T"}));
  // unicodetolatex undoes the conversion on the same vector, restoring the original keys.
  EXPECT_EQ(&ombrel::unicodetolatex(keys), &keys);
  EXPECT_EQ(keys, (std::vector<std::string>{"rho", "rho_u", "T"}));
}

}  // namespace
