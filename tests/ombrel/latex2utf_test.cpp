#include "ombrel/latex2utf.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

using ombrel::latex2utf;

struct Case {
  std::string src, expected;
};

void expect_conversions(const std::vector<Case>& cases) {
  for (const auto& [src, expected] : cases) EXPECT_EQ(latex2utf(src), expected) << "source: " << src;
}

TEST(Latex2Utf, SuperscriptsAndSubscripts) {
  expect_conversions({
      {"x^2", "x²"},
      {"x^{10}", "x¹⁰"},
      {"T^{\\circ}", "T°"},         // the output of \circ has a superscript form
      {"x_{\\circ}", "x_(○)"},      // ... but no subscript form
      {"a_{ij}", "a_(ij)"},
      {"H_2O", "H₂O"},
      {"α_2", "α₂"},
      {"x^{-1}", "x⁻¹"},            // blanks put around "-" are removed again
      {"x_{a + e}", "xₐ₊ₑ"},
      {"x^{a+b}", "x^(a + b)"},     // the fallback keeps them
      {"x^(2)", "x⁽²⁾"},            // a parenthesised group keeps its parentheses
      {"a^ {2}", "a²"},             // blanks before a group are skipped
      {"\\sin^2 x", "sin²x"},       // trailing blanks go before the superscript
      {"x^{y^{2}}", "x^(y²)"},
      {"x^{n}_{2}", "xⁿ₂"},
  });
}

TEST(Latex2Utf, Fractions) {
  expect_conversions({
      {"\\frac{1}{2}", "½"},
      {"\\frac{1}{4}", "¼"},
      {"\\frac{7}{8}", "⅞"},
      {"\\frac 1 3", "⅓"},           // single-character arguments
      {"\\frac{n}{2}", "ⁿ⁄₂"},
      {"\\frac{10}{3}", "¹⁰⁄₃"},
      {"\\frac{1}{n}", "(1)⁄(n)"},   // n has a superscript form only
      {"\\frac{a}{b}", "(a)⁄(b)"},
      {"\\frac{x+1}{2}", "(x + 1)⁄(2)"},
  });
}

TEST(Latex2Utf, CommandsAndSpacing) {
  expect_conversions({
      {"a=b", "a = b"},
      {"a b", "ab"},
      {"-x", "- x"},
      {"a+-b", "a + - b"},
      {"a<b", "a < b"},
      {"\\sin x", "sin x"},
      {"\\sin\\cos", "sin cos"},
      {"\\alpha\\beta", "αβ"},
      {"\\alpha2", "α2"},
      {"a\\pm b", "a ± b"},
      {"a\\parallel b", "a∥ b"},
      {"\\foo x", "x"},              // unknown commands vanish
      {"\\\\", "\\"},
      {"a\\", "a\\"},                // a trailing backslash stays
      {"\\{a\\}", "{a}"},            // escaped braces are ordinary characters
      {"{a}{b}", "ab"},
      {"\\^2", "^2"},
      {"x\\_1", "x_1"},
      {"\\sqrt{x}", "√(x)"},
      {"\\sqrt{{a}b}", "√(ab)"},     // nested braces
      {"\\sqrt{a\\}}", "√(a})"},     // an escaped brace does not close the group
      {"\\vec{v}", "v\u20D7"},
      {"\\vec v", "v\u20D7"},
      {"\\mathbb{R}^3", "ℝ³"},
      {"\\mathbb N", "ℕ"},
  });
}

TEST(Latex2Utf, TextEndingInsideAConstructGivesEmptyText) {
  expect_conversions({
      {"x^", ""},
      {"x^ ", ""},
      {"a + x_", ""},
      {"x^{2", ""},
      {"x^(2", ""},
      {"\\sqrt", ""},
      {"\\frac{1}", ""},
      {"\\mathbb", ""},
      {"", ""},
      {" \t ", ""},
  });
  // Only the group that runs out is empty when it is nested.
  EXPECT_EQ(latex2utf("a^{x^}b"), "ab");
}

TEST(Latex2Utf, BlackboardBoldRejectsOtherLetters) {
  for (const char* src : {"\\mathbb{X}", "\\mathbb{RR}", "\\mathbb{}", "a + \\mathbb{r}"}) {
    try {
      latex2utf(src);
      ADD_FAILURE() << "no error for " << src;
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find("mathbb"), std::string::npos) << e.what();
    }
  }
}

TEST(Latex2Utf, MalformedUtf8BecomesReplacementCharacters) {
  expect_conversions({
      {"a\xFF", "a\uFFFD"},
      {"x\xE2\x82", "x\uFFFD\uFFFD"},  // truncated sequence
      {"\xC0\xAF", "\uFFFD\uFFFD"},    // overlong encoding
      {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},  // encoded surrogate
      {"\xF0\x9F\x98\x80", "\U0001F600"},
  });
}

TEST(Latex2Utf, Tables) {
  EXPECT_EQ(ombrel::commands.size(), 95u);
  EXPECT_EQ(ombrel::mod_symbols.size(), 17u);
  EXPECT_EQ(ombrel::sub_symbols.size(), 17u);
  int callables = 0;
  for (const auto& [name, command] : ombrel::commands) {
    EXPECT_EQ(command.is_callable, static_cast<bool>(command.function)) << name;
    callables += command.is_callable;
  }
  EXPECT_EQ(callables, 4);
  EXPECT_EQ(ombrel::commands.at("frac").args_count, 2);
  EXPECT_EQ(ombrel::commands.at("frac").function({"3", "4"}), "¾");
  EXPECT_EQ(ombrel::mod_symbols.at("○"), "°");
  EXPECT_EQ(ombrel::sub_symbols.at("e"), "ₑ");
}

TEST(Latex2Utf, ScriptHelpers) {
  EXPECT_EQ(ombrel::cmd_mod(""), "");
  EXPECT_EQ(ombrel::cmd_mod("1 2"), "¹²");
  EXPECT_EQ(ombrel::cmd_mod("a b"), "^(a b)");
  EXPECT_EQ(ombrel::cmd_sub("n"), "_(n)");
  EXPECT_EQ(ombrel::cmd_sub("a-e"), "ₐ₋ₑ");
  EXPECT_EQ(ombrel::cmd_frac("", "2"), "⁄₂");
  EXPECT_EQ(ombrel::cmd_frac(std::vector<std::string>{"5", "8"}), "⅝");
  EXPECT_THROW(ombrel::cmd_frac(std::vector<std::string>{"1"}), std::invalid_argument);
}

TEST(Latex2Utf, IsStrInComparesCodePoints) {
  EXPECT_TRUE(ombrel::is_str_in("", ""));
  EXPECT_TRUE(ombrel::is_str_in("αβα", "βα"));
  // "α" and "β" + "ñ" share every byte but not the character.
  EXPECT_FALSE(ombrel::is_str_in("α", "βñ"));
  EXPECT_TRUE(ombrel::is_str_in("n2", ombrel::mod_symbols));
  EXPECT_FALSE(ombrel::is_str_in("n2", ombrel::sub_symbols));
}

}  // namespace
