/*
 * Turns a LaTeX-like math label into plain Unicode text. The UTF-8 input is decoded to code
 * points, convert walks them once and the result is encoded again. Along the way backslash
 * commands are expanded from a table built once, ^ and _ groups become superscript or subscript
 * characters when each character has one, relation signs are spaced, and source whitespace and
 * grouping braces are dropped. Arguments go through read_group, which converts them recursively,
 * so commands and scripts nest. A command or script whose text runs out empties its convert call.
 */
#include "ombrel/latex2utf.hpp"

#include <algorithm>
#include <iterator>
#include <optional>
#include <span>
#include <stdexcept>
#include <utility>

namespace ombrel {
namespace {

// ---- UTF-8 <-> code points -------------------------------------------------

constexpr char32_t kReplacementChar = U'\uFFFD';

// Decodes the sequence starting at s[i]; returns the code point and its length.
std::pair<char32_t, std::size_t> decode_one(std::string_view s, std::size_t i) {
  // Needs i < s.size(); a malformed sequence yields U+FFFD with length 1, so decoding resumes at
  // the next byte.
  const auto lead = static_cast<unsigned char>(s[i]);
  if (lead < 0x80) return {lead, 1};
  std::size_t len = 0;
  char32_t cp = 0, min = 0;
  if ((lead & 0xE0) == 0xC0) {
    len = 2, cp = lead & 0x1F, min = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    len = 3, cp = lead & 0x0F, min = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    len = 4, cp = lead & 0x07, min = 0x10000;
  } else {
    // A continuation byte (10xxxxxx) or a byte from 0xF8 up cannot start a sequence.
    return {kReplacementChar, 1};
  }
  if (s.size() - i < len) return {kReplacementChar, 1};
  for (std::size_t k = 1; k < len; ++k) {
    const auto next = static_cast<unsigned char>(s[i + k]);
    // Only the lead byte is spent, so the byte that broke the sequence is decoded on its own next.
    if ((next & 0xC0) != 0x80) return {kReplacementChar, 1};
    cp = (cp << 6) | (next & 0x3F);
  }
  const bool surrogate = cp >= 0xD800 && cp <= 0xDFFF;
  // Overlong forms, values past U+10FFFF and surrogates are refused; e.g. bytes C0 AF give cp
  // 0x2F, below 0x80, so U+FFFD, and the lone AF then gives a second one.
  if (cp < min || cp > 0x10FFFF || surrogate) return {kReplacementChar, 1};
  return {cp, len};
}

std::u32string decode(std::string_view s) {
  std::u32string out;
  // Each code point takes at least one byte, so the input length bounds the output.
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const auto [cp, len] = decode_one(s, i);
    out.push_back(cp);
    i += len;
  }
  return out;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string encode(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t cp : s) append_utf8(out, cp);
  return out;
}

// ---- Character classes -----------------------------------------------------

// The characters Python's str.isspace() accepts, so labels written by scripts
// are spaced the same way here.
bool is_space(char32_t c) {
  return (c >= U'\t' && c <= U'\r') || (c >= 0x1C && c <= 0x20) || c == 0x85 ||
         c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
         c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// LaTeX command names are made of ASCII letters only.
bool is_letter(char32_t c) { return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z'); }

bool after_backslash(std::u32string_view src, std::size_t i) {
  return i > 0 && src[i - 1] == U'\\';
}

// Removes only U+0020; other whitespace stays.
std::u32string without_blanks(std::u32string_view s) {
  std::u32string out;
  std::copy_if(s.begin(), s.end(), std::back_inserter(out), [](char32_t c) { return c != U' '; });
  return out;
}

// Used before a script, so a blank left by a relation or a spaced command text does not sit before
// it.
void trim_trailing_space(std::u32string& s) {
  while (!s.empty() && is_space(s.back())) s.pop_back();
}

// Trims the ends and turns every inner run of whitespace into one blank.
std::u32string normalise_spaces(std::u32string_view s) {
  // A blank is owed only after something was written and written only before the next non-space
  // character, trimming both ends; e.g. "  a \t b  " gives "a b".
  std::u32string out;
  bool pending_blank = false;
  for (char32_t c : s) {
    if (is_space(c)) {
      pending_blank = !out.empty();
      continue;
    }
    if (pending_blank) out.push_back(U' ');
    pending_blank = false;
    out.push_back(c);
  }
  return out;
}

// ---- Symbol tables ---------------------------------------------------------

struct SymbolPair {
  char32_t from, to;
};
using SymbolTable = std::span<const SymbolPair>;

// ○ maps to °: "90^{\circ}" gives "90°", as \circ yields ○.
constexpr SymbolPair kSuperscripts[] = {
    {U'0', U'⁰'}, {U'1', U'¹'}, {U'2', U'²'}, {U'3', U'³'}, {U'4', U'⁴'}, {U'5', U'⁵'},
    {U'6', U'⁶'}, {U'7', U'⁷'}, {U'8', U'⁸'}, {U'9', U'⁹'}, {U'+', U'⁺'}, {U'-', U'⁻'},
    {U'=', U'⁼'}, {U'n', U'ⁿ'}, {U'(', U'⁽'}, {U')', U'⁾'}, {U'○', U'°'},
};

constexpr SymbolPair kSubscripts[] = {
    {U'0', U'₀'}, {U'1', U'₁'}, {U'2', U'₂'}, {U'3', U'₃'}, {U'4', U'₄'}, {U'5', U'₅'},
    {U'6', U'₆'}, {U'7', U'₇'}, {U'8', U'₈'}, {U'9', U'₉'}, {U'+', U'₊'}, {U'-', U'₋'},
    {U'=', U'₌'}, {U'(', U'₍'}, {U')', U'₎'}, {U'a', U'ₐ'}, {U'e', U'ₑ'},
};

// Linear scan over the 17 entries of either table.
std::optional<char32_t> lookup(SymbolTable table, char32_t c) {
  for (const auto& pair : table)
    if (pair.from == c) return pair.to;
  return std::nullopt;
}

// True for empty text, so an empty script maps to nothing.
bool all_in(std::u32string_view text, SymbolTable table) {
  return std::all_of(text.begin(), text.end(), [&](char32_t c) { return lookup(table, c).has_value(); });
}

// Keys and values are one-character UTF-8 strings.
SymbolMap to_symbol_map(SymbolTable table) {
  SymbolMap map;
  for (const auto& pair : table) map.emplace(encode({&pair.from, 1}), encode({&pair.to, 1}));
  return map;
}

// Shared by cmd_mod and cmd_sub: `marker` is '^' or '_' for the fallback.
std::u32string script(std::u32string_view arg, SymbolTable table, char32_t marker) {
  // Blanks are ignored for the check and mapping but kept in the fallback: "2 n" gives "²ⁿ", "x +
  // 1" gives "^(x + 1)".
  const std::u32string packed = without_blanks(arg);
  if (!all_in(packed, table)) return std::u32string{marker, U'('} + std::u32string(arg) + U")";
  std::u32string out;
  for (char32_t c : packed) out.push_back(*lookup(table, c));
  return out;
}

std::u32string superscript(std::u32string_view arg) { return script(arg, kSuperscripts, U'^'); }
std::u32string subscript(std::u32string_view arg) { return script(arg, kSubscripts, U'_'); }

struct VulgarFraction {
  char32_t numerator, denominator, glyph;
};

constexpr VulgarFraction kVulgarFractions[] = {
    {U'1', U'4', U'¼'}, {U'1', U'2', U'½'}, {U'3', U'4', U'¾'}, {U'1', U'3', U'⅓'},
    {U'2', U'3', U'⅔'}, {U'1', U'5', U'⅕'}, {U'2', U'5', U'⅖'}, {U'3', U'5', U'⅗'},
    {U'4', U'5', U'⅘'}, {U'1', U'6', U'⅙'}, {U'5', U'6', U'⅚'}, {U'1', U'8', U'⅛'},
    {U'5', U'8', U'⅝'}, {U'7', U'8', U'⅞'},
};

// A vulgar glyph needs each part to be exactly one digit: 1 over 2 gives "½"; else, when all
// characters have both scripts, 1 over 10 gives "¹⁄₁₀"; anything else is "(a)⁄(b)".
std::u32string fraction(std::u32string_view a, std::u32string_view b) {
  for (const auto& f : kVulgarFractions)
    if (a == std::u32string_view(&f.numerator, 1) && b == std::u32string_view(&f.denominator, 1))
      return {f.glyph};
  if (all_in(without_blanks(a), kSuperscripts) && all_in(without_blanks(b), kSubscripts))
    return superscript(a) + U'⁄' + subscript(b);
  return U"(" + std::u32string(a) + U")⁄(" + std::u32string(b) + U")";
}

// ---- Command table ---------------------------------------------------------

std::string blackboard(const std::vector<std::string>& args) {
  static const std::map<std::string, std::string> sets = {
      {"N", "ℕ"}, {"Z", "ℤ"}, {"Q", "ℚ"}, {"R", "ℝ"}, {"C", "ℂ"}};
  // args.at(0) throws std::out_of_range on an empty list; an unknown letter throws
  // invalid_argument, which leaves latex2utf.
  const auto it = sets.find(args.at(0));
  if (it == sets.end())
    throw std::invalid_argument("\\mathbb takes one of N, Z, Q, R, C, not \"" + args[0] + "\"");
  return it->second;
}

// U+20D7 is a combining arrow, drawn over the argument's last character.
std::string vector_arrow(const std::vector<std::string>& args) { return args.at(0) + "\u20D7"; }

std::string square_root(const std::vector<std::string>& args) { return "√(" + args.at(0) + ")"; }

const std::map<std::string, Command>& command_table() {
  // Built on first use, so the namespace-scope `commands` copy can call this whatever the
  // initialisation order.
  static const std::map<std::string, Command> table = [] {
    const std::pair<const char*, const char*> fixed[] = {
        // Blanks inside the texts are part of the output.
        {"alpha", "α"}, {"beta", "β"}, {"Gamma", "Γ"},
        {"gamma", "γ"}, {"Delta", "Δ"}, {"delta", "δ"},
        {"epsilon", "ϵ"}, {"varepsilon", "ε"}, {"zeta", "ζ"},
        {"eta", "η"}, {"Theta", "Θ"}, {"theta", "θ"},
        {"vartheta", "ϑ"}, {"iota", "ι"}, {"kappa", "κ"},
        {"Lambda", "Λ"}, {"lambda", "λ"}, {"mu", "μ"},
        {"nu", "ν"}, {"Xi", "Ξ"}, {"xi", "ξ"},
        {"Pi", "Π"}, {"pi", "π"}, {"varpi", "ϖ"},
        {"rho", "ρ"}, {"varrho", "ϱ"}, {"Sigma", "Σ"},
        {"sigma", "σ"}, {"varsigma", "ς"}, {"tau", "τ"},
        {"Upsilon", "Υ"}, {"upsilon", "υ"}, {"Phi", "Φ"},
        {"phi", "ϕ"}, {"varphi", "φ"}, {"chi", "χ"},
        {"Psi", "Ψ"}, {"psi", "ψ"}, {"Omega", "Ω"},
        {"omega", "ω"}, {"int", "∫"}, {"cdot", "⋅"},
        {"pm", " ± "}, {"mp", " ∓ "}, {"lor", " ∨ "},
        {"land", " ∧ "}, {"le", " ≤ "}, {"ge", " ≥ "},
        {"equiv", " ≡ "}, {"sim", " ∼ "}, {"parallel", "∥ "},
        {"perp", " ⊥ "}, {"infty", "∞"}, {"times", "⨯"},
        {"ll", " ≪ "}, {"gg", " ≫ "}, {"simeq", " ≃ "},
        {"approx", " ≈ "}, {"neq", " ≠ "}, {"angle", "∠"},
        {"triangle", "△"}, {"sum", "∑"}, {"Rightarrow", " ⇒ "},
        {"Leftrightarrow", " ⇔ "}, {"wedge", "∧"}, {"vee", "∨"},
        {"neg", "¬"}, {"forall", "∀"}, {"exists", "∃"},
        {"varnothing", "∅"}, {"in", " ∈ "}, {"notin", " ∉ "},
        {"subseteq", " ⊆ "}, {"subset", " ⊂ "}, {"cup", " ∪ "},
        {"cap", " ⋂ "}, {"to", " → "}, {"mapsto", " ↦ "},
        {"prod", "∏"}, {"circ", "○"}, {"sin", " sin "},
        {"cos", " cos "}, {"tan", " tan "}, {"ctan", " ctan "},
        {"asin", " asin "}, {"acos", " acos "}, {"atan", " atan "},
        {"actan", " actan "}, {"log", " log "}, {"ln", " ln "},
        {"lg", " lg "},
    };
    std::map<std::string, Command> t;
    // Relation texts carry blanks; normalise_spaces later merges any doubled ones.
    for (const auto& [name, text] : fixed) t[name] = Command{false, text, 0, {}};
    t["mathbb"] = Command{true, "", 1, blackboard};
    t["vec"] = Command{true, "", 1, vector_arrow};
    t["sqrt"] = Command{true, "", 1, square_root};
    // A lambda, since cmd_frac is overloaded and its name alone cannot pick the vector overload.
    t["frac"] = Command{true, "", 2, [](const auto& args) { return cmd_frac(args); }};
    return t;
  }();
  return table;
}

// ---- Conversion ------------------------------------------------------------

std::u32string convert(std::u32string_view src);

struct Group {
  std::u32string text;  // converted
  // Lets the caller resume after the argument.
  std::size_t last;     // position of the group's last character
};

// Reads one argument from `from` on, whitespace skipped: a {...} group, a
// (...) group that keeps its parentheses, or one character. Nothing when the
// text ends first.
std::optional<Group> read_group(std::u32string_view src, std::size_t from) {
  std::size_t start = from;
  while (start < src.size() && is_space(src[start])) ++start;
  if (start >= src.size()) return std::nullopt;
  const char32_t open = src[start];
  // Any other character is a one-character argument: "x^2y" superscripts only the 2, and "^\alpha"
  // takes just the backslash, so a command after ^ or _ needs braces.
  if (open != U'{' && open != U'(') return Group{convert(src.substr(start, 1)), start};
  const char32_t close = open == U'{' ? U'}' : U')';
  int depth = 0;
  for (std::size_t i = start; i < src.size(); ++i) {
    // Escaped braces and parentheses do not count toward the depth.
    if (after_backslash(src, i)) continue;
    if (src[i] == open) ++depth;
    if (src[i] != close || --depth > 0) continue;
    // Parentheses stay in the text, so "_(1+2)" gives "₍₁₊₂₎"; braces are dropped.
    const bool keep_delimiters = open == U'(';
    const std::size_t begin = keep_delimiters ? start : start + 1;
    const std::size_t end = keep_delimiters ? i + 1 : i;
    return Group{convert(src.substr(begin, end - begin)), i};
  }
  return std::nullopt;
}

// Appends the command's output; `i` moves to the last character it used.
// False when the text ends before all its arguments are read.
bool apply_command(const Command& cmd, std::u32string_view src, std::size_t& i, std::u32string& out) {
  if (!cmd.is_callable) {
    out += decode(cmd.replacement);
    return true;
  }
  std::vector<std::string> args;
  // Each argument starts after the previous one ends; in "\frac{1}{2}", i moves from the final c
  // to each '}', and cmd_frac gives "½".
  for (int k = 0; k < cmd.args_count; ++k) {
    auto group = read_group(src, i + 1);
    if (!group) return false;
    // Command functions take and return UTF-8, so groups are encoded and the result decoded.
    args.push_back(encode(group->text));
    i = group->last;
  }
  out += decode(cmd.function(args));
  return true;
}

// Handles the backslash at src[i] (not the last character); false when the
// text ends inside the command.
bool backslash(std::u32string_view src, std::size_t& i, std::u32string& out) {
  // A doubled backslash writes one and consumes both.
  if (src[i + 1] == U'\\') {
    out.push_back(U'\\');
    ++i;
    return true;
  }
  // The name is the run of ASCII letters; with none, as in "\{", i stays put and convert keeps the
  // escaped { as text.
  std::size_t end = i + 1;
  while (end < src.size() && is_letter(src[end])) ++end;
  if (end == i + 1) return true;  // the next character is then read as an ordinary one
  const auto& table = command_table();
  const auto it = table.find(encode(src.substr(i + 1, end - i - 1)));
  // i ends on the name's last letter; an unknown name is dropped, so "\foo x" gives "x".
  i = end - 1;
  return it == table.end() || apply_command(it->second, src, i, out);
}

bool is_relation(char32_t c) {
  return c == U'+' || c == U'-' || c == U'=' || c == U'<' || c == U'>';
}

std::u32string convert(std::u32string_view src) {
  std::u32string out;
  for (std::size_t i = 0; i < src.size(); ++i) {
    const char32_t c = src[i];
    const bool escaped = after_backslash(src, i);
    // A backslash as the last character falls to the final branch and is kept.
    if (c == U'\\' && i + 1 < src.size()) {
      // Running out inside a command empties this whole call; inside a group only that group is
      // emptied, as read_group still returns it.
      if (!backslash(src, i, out)) return {};
    } else if (is_relation(c)) {
      // One blank each side without doubling one already there: "a=b" gives "a = b".
      if (!out.empty() && !is_space(out.back())) out.push_back(U' ');
      out += {c, U' '};
    } else if ((c == U'^' || c == U'_') && !escaped) {
      const auto group = read_group(src, i + 1);
      // A trailing "^" or "_" with no argument empties the result.
      if (!group) return {};
      trim_trailing_space(out);
      out += c == U'^' ? superscript(group->text) : subscript(group->text);
      i = group->last;
    } else if ((c == U'{' || c == U'}') && !escaped) {
      // grouping braces produce nothing
    } else if (!is_space(c)) {
      // Source whitespace is never copied, so blanks come only from relations and command texts:
      // "\alpha \beta" gives "αβ", "\sin x" gives "sin x".
      out.push_back(c);
    }
  }
  return normalise_spaces(out);
}

}  // namespace

const SymbolMap mod_symbols = to_symbol_map(kSuperscripts);
const SymbolMap sub_symbols = to_symbol_map(kSubscripts);
const std::map<std::string, Command> commands = command_table();

// Malformed UTF-8 comes back with U+FFFD in its place.
std::string latex2utf(std::string_view src) { return encode(convert(decode(src))); }

// Any character without a script form puts the ^( ) or _( ) fallback around the whole argument.
std::string cmd_mod(std::string_view arg) { return encode(superscript(decode(arg))); }
std::string cmd_sub(std::string_view arg) { return encode(subscript(decode(arg))); }

std::string cmd_frac(std::string_view numerator, std::string_view denominator) {
  return encode(fraction(decode(numerator), decode(denominator)));
}

std::string cmd_frac(const std::vector<std::string>& args) {
  // The \frac command always passes two; the check serves direct calls.
  if (args.size() != 2)
    throw std::invalid_argument("\\frac takes 2 arguments, not " + std::to_string(args.size()));
  return cmd_frac(args[0], args[1]);
}

bool is_str_in(std::string_view text, std::string_view chars) {
  // Compared by code point; empty text always passes.
  const std::u32string set = decode(chars);
  const std::u32string cps = decode(text);
  return std::all_of(cps.begin(), cps.end(), [&](char32_t c) { return set.find(c) != set.npos; });
}

bool is_str_in(std::string_view text, const SymbolMap& symbols) {
  const std::u32string cps = decode(text);
  // Each code point is looked up as its own one-character UTF-8 key, as to_symbol_map builds them.
  return std::all_of(cps.begin(), cps.end(), [&](char32_t c) { return symbols.contains(encode({&c, 1})); });
}

}  // namespace ombrel
