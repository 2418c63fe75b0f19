/*
 * Implements natural sorting, a working-directory guard, colour reading and pastel palettes,
 * significant-figure rounding and rho renaming. Natural order builds one key per string,
 * stable-sorts indices by those keys, and sort_nicely then moves the strings in that index order.
 * Chdir records the current directory at construction; enter and leave switch directories and set
 * entered_, which the destructor reads to decide whether to switch back. round_to_n first tries
 * scaling in double precision, falls back to printf formatting when the scale leaves the double
 * range, and layout then picks fixed or exponent form.
 */
#include "ombrel/misc.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>
#include <numeric>
#include <stdexcept>

namespace ombrel {
namespace {

constexpr std::string_view kDigits = "0123456789";
constexpr std::string_view kBlanks = " \t\n\v\f\r";

// Returns a view into `s`, so it must not outlive the caller's text; an all-blank input gives an
// empty view.
std::string_view trim(std::string_view s) {
  const auto first = s.find_first_not_of(kBlanks);
  if (first == s.npos) return {};
  return s.substr(first, s.find_last_not_of(kBlanks) - first + 1);
}

// Only ASCII A-Z change; bytes of multi-byte UTF-8 characters lie outside that range and pass
// through untouched.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Matches are found left to right without overlap, since the search resumes after each match:
// "rhorho" gives two replacements.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t pos = 0;
  for (auto hit = text.find(from); hit != text.npos; hit = text.find(from, pos)) {
    out.append(text.substr(pos, hit - pos)).append(to);
    pos = hit + from.size();
  }
  return out.append(text.substr(pos));
}

}  // namespace

// ---- Natural sorting -------------------------------------------------------

std::optional<WholeNumber> WholeNumber::parse(std::string_view text) {
  text = trim(text);
  const bool negative = !text.empty() && text.front() == '-';
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) text.remove_prefix(1);
  // Blanks inside the number are rejected, so "- 5" fails after the sign is removed.
  if (text.empty() || text.find_first_not_of(kDigits) != text.npos) return std::nullopt;
  // Strips leading zeros but keeps at least one digit: "007" gives "7", and "000" gives "0"
  // because npos is clamped to the last position.
  const auto first = std::min(text.find_first_not_of('0'), text.size() - 1);
  std::string digits(text.substr(first));
  // "-0" is stored as not negative, so it compares equal to "0" and "+0".
  const bool below_zero = negative && digits != "0";
  return WholeNumber(below_zero, std::move(digits));
}

std::strong_ordering operator<=>(const WholeNumber& a, const WholeNumber& b) {
  // Every negative number sorts before every non-negative one.
  if (a.negative_ != b.negative_) return a.negative_ ? std::strong_ordering::less : std::strong_ordering::greater;
  // Without leading zeros, the longer digit string is the larger magnitude.
  const auto magnitude = a.digits_.size() != b.digits_.size() ? a.digits_.size() <=> b.digits_.size()
                                                               : a.digits_ <=> b.digits_;
  // For two negatives the magnitude order is reversed: -12 against -3 has the larger magnitude, so
  // it is less.
  return a.negative_ ? 0 <=> magnitude : magnitude;
}

KeyPiece tryint(std::string_view text) {
  if (auto number = WholeNumber::parse(text)) return *std::move(number);
  return std::string(text);
}

std::vector<KeyPiece> alphanum_key(std::string_view text) {
  std::vector<KeyPiece> pieces;
  std::size_t pos = 0;
  while (true) {
    const auto digits = text.find_first_of(kDigits, pos);
    // This text piece may be empty; when no digit follows, substr clamps the huge length to the
    // rest of the text.
    pieces.emplace_back(std::string(text.substr(pos, digits - pos)));
    if (digits == text.npos) return pieces;
    // Clamps npos to the text size when the digit run reaches the end.
    pos = std::min(text.find_first_not_of(kDigits, digits), text.size());
    // The run holds only digits, so it always parses as a number. Keys therefore alternate string,
    // number, string, and variants at the same position always hold the same alternative.
    pieces.push_back(tryint(text.substr(digits, pos - digits)));
  }
}

std::vector<std::size_t> natural_order(const std::vector<std::string>& strings) {
  std::vector<std::vector<KeyPiece>> keys;
  keys.reserve(strings.size());
  for (const auto& s : strings) keys.push_back(alphanum_key(s));
  std::vector<std::size_t> order(strings.size());
  std::iota(order.begin(), order.end(), 0);
  // Keys compare piece by piece: "file2" {"file",2,""} sorts before "file10" {"file",10,""}.
  // "file02" and "file2" have equal keys, so the stable sort keeps their input order.
  std::stable_sort(order.begin(), order.end(), [&](auto a, auto b) { return keys[a] < keys[b]; });
  return order;
}

void sort_nicely(std::vector<std::string>& strings) {
  std::vector<std::string> sorted;
  sorted.reserve(strings.size());
  // Each index appears once, so each string is moved from exactly once.
  for (auto i : natural_order(strings)) sorted.push_back(std::move(strings[i]));
  strings = std::move(sorted);
}

// ---- Working directory -----------------------------------------------------

namespace {

// std::filesystem::current_path(p) reports errors without naming p.
void change_directory(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::current_path(path, error);
  if (error) throw std::filesystem::filesystem_error("cannot change directory", path, error);
}

}  // namespace

// Reading the current directory here may throw std::filesystem::filesystem_error.
Chdir::Chdir(std::filesystem::path new_path, std::defer_lock_t)
    : new_path_(std::move(new_path)), saved_(std::filesystem::current_path()) {}

// The delegated constructor has finished, so if enter() throws the destructor still runs; it sees
// entered_ false and does nothing.
Chdir::Chdir(std::filesystem::path new_path) : Chdir(std::move(new_path), std::defer_lock) { enter(); }

Chdir::~Chdir() {
  std::error_code ignored;
  // Errors are swallowed because a destructor must not throw.
  if (entered_) std::filesystem::current_path(saved_, ignored);
}

void Chdir::enter() {
  change_directory(new_path_);
  // Set only after a successful change, so a failed enter leaves the guard inactive.
  entered_ = true;
}

void Chdir::leave() {
  change_directory(saved_);
  // Cleared only on success; if leave throws, the destructor tries again.
  entered_ = false;
}

// ---- Colours ---------------------------------------------------------------

namespace {

// std::less<> lets find() look up a string_view without building a std::string.
const std::map<std::string, Rgb, std::less<>>& letter_colours() {
  static const std::map<std::string, Rgb, std::less<>> table = {
      {"b", {0, 0, 1}},       {"g", {0, 0.5, 0}},     {"r", {1, 0, 0}},       {"c", {0, 0.75, 0.75}},
      {"m", {0.75, 0, 0.75}}, {"y", {0.75, 0.75, 0}}, {"k", {0, 0, 0}},       {"w", {1, 1, 1}},
  };
  return table;
}

const std::map<std::string, std::string_view, std::less<>>& named_colours() {
  static const std::map<std::string, std::string_view, std::less<>> table = {
      {"aqua", "#00ffff"},      {"beige", "#f5f5dc"},     {"black", "#000000"},
      {"blue", "#0000ff"},      {"brown", "#a52a2a"},     {"chocolate", "#d2691e"},
      {"coral", "#ff7f50"},     {"crimson", "#dc143c"},   {"cyan", "#00ffff"},
      {"darkblue", "#00008b"},  {"darkgray", "#a9a9a9"},  {"darkgreen", "#006400"},
      {"darkgrey", "#a9a9a9"},  {"darkred", "#8b0000"},   {"fuchsia", "#ff00ff"},
      {"gold", "#ffd700"},      {"gray", "#808080"},      {"green", "#008000"},
      {"grey", "#808080"},      {"indigo", "#4b0082"},    {"khaki", "#f0e68c"},
      {"lightblue", "#add8e6"}, {"lightgray", "#d3d3d3"}, {"lightgreen", "#90ee90"},
      {"lightgrey", "#d3d3d3"}, {"lime", "#00ff00"},      {"magenta", "#ff00ff"},
      {"maroon", "#800000"},    {"navy", "#000080"},      {"olive", "#808000"},
      {"orange", "#ffa500"},    {"orchid", "#da70d6"},    {"pink", "#ffc0cb"},
      {"purple", "#800080"},    {"red", "#ff0000"},       {"salmon", "#fa8072"},
      {"silver", "#c0c0c0"},    {"skyblue", "#87ceeb"},   {"tan", "#d2b48c"},
      {"teal", "#008080"},      {"turquoise", "#40e0d0"}, {"violet", "#ee82ee"},
      {"white", "#ffffff"},     {"yellow", "#ffff00"},
  };
  return table;
}

std::optional<int> hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return std::nullopt;
}

// "#rgb", "#rgba", "#rrggbb" or "#rrggbbaa"; the alpha part is ignored.
std::optional<Rgb> parse_hex(std::string_view code) {
  if (code.empty() || code.front() != '#') return std::nullopt;
  code.remove_prefix(1);
  // Three or four digits use one hex digit per channel, six or eight use two. Any other length
  // fails the next check; for example, five digits gives width 2, which needs six or eight.
  const std::size_t width = code.size() <= 4 ? 1 : 2;
  if (code.size() != 3 * width && code.size() != 4 * width) return std::nullopt;
  Rgb rgb{};
  for (std::size_t k = 0; k < 3; ++k) {
    int value = 0;
    for (std::size_t d = 0; d < width; ++d) {
      const auto digit = hex_value(code[k * width + d]);
      if (!digit) return std::nullopt;
      value = value * 16 + *digit;
    }
    // One digit stands for a doubled digit, so it is scaled by 17: "f" gives 15*17/255 = 1.0.
    // Alpha digits are never read because k stops at 3.
    rgb[k] = width == 1 ? value * 17 / 255.0 : value / 255.0;
  }
  return rgb;
}

std::optional<Rgb> parse_grey(std::string_view level) {
  double value = 0;
  const auto [end, error] = std::from_chars(level.data(), level.data() + level.size(), value);
  // The negated test also rejects NaN, and trailing characters are not allowed.
  if (error != std::errc{} || end != level.data() + level.size() || !(value >= 0 && value <= 1))
    return std::nullopt;
  return Rgb{value, value, value};
}

Rgb blend(const Rgb& from, const Rgb& to, double t) {
  return {from[0] * (1 - t) + to[0] * t, from[1] * (1 - t) + to[1] * t, from[2] * (1 - t) + to[2] * t};
}

// `count` colours evenly spaced from `from` to `to`, both ends included.
std::vector<Rgb> ramp(const Rgb& from, const Rgb& to, int count) {
  std::vector<Rgb> out;
  // With count 1 the only entry is `to`, which avoids dividing by zero; the last entry is forced
  // to t = 1 so it equals `to` exactly.
  for (int i = 0; i < count; ++i) out.push_back(blend(from, to, i == count - 1 ? 1.0 : double(i) / (count - 1)));
  return out;
}

}  // namespace

Rgb parse_colour(std::string_view colour) {
  // One-letter codes are case-sensitive and are checked before names. "B" is not a letter code,
  // and its lowercase "b" is not a name, so it throws.
  if (const auto it = letter_colours().find(colour); it != letter_colours().end()) return it->second;
  if (const auto it = named_colours().find(lower(colour)); it != named_colours().end())
    return *parse_hex(it->second);
  if (const auto rgb = parse_hex(colour)) return *rgb;
  if (const auto rgb = parse_grey(colour)) return *rgb;
  throw std::invalid_argument("not a colour: \"" + std::string(colour) + "\"");
}

Rgb pastel(const Rgb& colour, double weight) {
  for (double c : colour)
    if (!(c >= 0 && c <= 1)) throw std::invalid_argument("colour components must lie in 0 ... 1");
  Rgb rgb = colour;
  const double top = *std::max_element(rgb.begin(), rgb.end());
  // Scales up so the brightest component becomes 1: (0.5,0,0) becomes (1,0,0). Black (top 0) and
  // colours already at 1 are left alone.
  if (top > 0 && top < 1)
    for (double& c : rgb) c /= top;
  const double total = rgb[0] + rgb[1] + rgb[2];
  const double slack = (1 - rgb[0]) + (1 - rgb[1]) + (1 - rgb[2]);
  if (slack == 0) return rgb;  // white: no lighter shade exists
  // Adds the same fraction x of each component's remaining room, so the sum becomes total +
  // x*slack = weight. Red with weight 2.4 gives total 1, slack 2, x 0.7, hence (1,0.7,0.7).
  const double x = (weight - total) / slack;
  for (double& c : rgb) c += x * (1 - c);
  return rgb;
}

Rgb pastel(std::string_view colour, double weight) { return pastel(parse_colour(colour), weight); }

std::vector<Rgb> get_colours(int n) {
  if (n <= 0) return {};
  const Rgb red{1, 0, 0}, green{0, 1, 0}, blue{0, 0, 1};
  const std::vector<Rgb> base{red, green, blue};
  if (n <= 3) return {base.begin(), base.begin() + n};
  // The two ramps hold (n-2)/2+2 and (n-3)/2+2 entries, together at least n; resize trims the end.
  // For n=4 that is 3+2=5 entries, trimmed to 4.
  std::vector<Rgb> colours = ramp(red, green, (n - 2) / 2 + 2);
  const std::vector<Rgb> tail = ramp(green, blue, (n - 3) / 2 + 2);
  colours.insert(colours.end(), tail.begin(), tail.end());
  colours.resize(n);
  for (Rgb& c : colours) c = pastel(c);
  return colours;
}

// ---- Rounding --------------------------------------------------------------

namespace {

struct Mantissa {
  std::string digits;  // exactly p of them
  int exponent;        // decimal exponent of the first digit
};

template <typename... Args>
std::string printf_string(const char* pattern, Args... args) {
  // glibc reports an impossible precision as 0 characters, not as -1.
  const int size = std::snprintf(nullptr, 0, pattern, args...);
  // Zero or a negative result means nothing can be formatted, so no buffer is built.
  if (size <= 0) throw std::length_error("round_to_n: too many digits requested");
  std::string out(static_cast<std::size_t>(size), '\0');
  // Size+1 lets snprintf write its terminator into the string's own null slot.
  std::snprintf(out.data(), out.size() + 1, pattern, args...);
  return out;
}

// The p leading digits of x > 0 by scaling with powers of ten in double
// precision, rounding a tie up. Nothing when the scale leaves the double range
// (extreme exponents or very large p).
std::optional<Mantissa> scaled_mantissa(double x, int p) {
  // 10^(e - p + 1), in double so that a huge p cannot overflow an int
  const auto unit = [p](int e) { return std::pow(10.0, e - (p - 1.0)); };
  // For x below 1 this estimate is one too high, so the check below lowers e. For 0.05 with p=3,
  // e=-1 first gives n=50, which is below 100, so e becomes -2 and n becomes 500.
  int e = static_cast<int>(std::trunc(std::log10(x)));  // toward zero: 0.05 gives -1
  double tens = unit(e);
  double n = std::floor(x / tens);
  if (n < std::pow(10.0, p - 1)) {
    --e;
    tens = unit(e);
    n = std::floor(x / tens);
  }
  // Rounds to the nearest multiple of tens, taking the upper one on a tie.
  if (std::abs((n + 1) * tens - x) <= std::abs(n * tens - x)) n += 1;
  // A carry such as 999 to 1000 adds a digit, so one is dropped and the exponent rises: 9.996 with
  // p=3 gives "100", exponent 1.
  if (n >= std::pow(10.0, p)) {
    n = std::floor(n / 10);
    ++e;
  }
  if (!std::isnormal(tens) || !std::isfinite(n)) return std::nullopt;
  std::string digits = printf_string("%.0f", n);
  // Floating error can give the wrong digit count; that case also goes to the fallback.
  if (digits.size() != static_cast<std::size_t>(p)) return std::nullopt;
  return Mantissa{std::move(digits), e};
}

// Fallback for the scales the double range cannot express.
Mantissa printf_mantissa(double x, int p) {
  const std::string text = printf_string("%.*e", p - 1, x);  // d.ddde+XX
  const auto e_pos = text.find('e');
  // Skips the decimal point at index 2: "1.23e+04" gives "123". With p=1 there is no point and
  // only the first digit is taken.
  std::string digits = text.substr(0, 1) + (p > 1 ? text.substr(2, e_pos - 2) : "");
  // std::stoi accepts the sign and leading zeros: "+04" gives 4.
  return Mantissa{std::move(digits), std::stoi(text.substr(e_pos + 1))};
}

std::string layout(const Mantissa& m, int p) {
  const int e = m.exponent;
  // Exponent form: 12345 with p=3 gives "1.23e+4", and 0.005 gives "5.00e-3". Only positive
  // exponents get a '+'.
  if (e < -2 || e >= p) {
    const std::string fraction = p > 1 ? "." + m.digits.substr(1) : "";
    return m.digits.substr(0, 1) + fraction + "e" + (e > 0 ? "+" : "") + std::to_string(e);
  }
  if (e == p - 1) return m.digits;
  if (e >= 0) return m.digits.substr(0, e + 1) + "." + m.digits.substr(e + 1);
  // e=-2 with digits "500" gives "0.0500".
  return "0." + std::string(-(e + 1), '0') + m.digits;
}

}  // namespace

std::string round_to_n(double x, int p) {
  if (p < 1) throw std::invalid_argument("round_to_n needs at least 1 significant digit");
  // A double holds at most 767 significant decimal digits; more is a mistake,
  // and formatting billions of them would take minutes.
  if (p > 1000) throw std::length_error("round_to_n: " + std::to_string(p) + " significant digits requested");
  if (std::isnan(x)) return "nan";
  if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
  // Zero, including -0, gives "0." and p-1 zeros, which is just "0." when p=1.
  if (x == 0) return "0." + std::string(p - 1, '0');
  // Rounds the magnitude so that rounding is the same on both sides of zero.
  if (x < 0) return "-" + round_to_n(-x, p);
  const auto m = scaled_mantissa(x, p);
  return layout(m ? *m : printf_mantissa(x, p), p);
}

// ---- Greek rho -------------------------------------------------------------

std::string latextounicode(std::string_view text) { return replace_all(text, "rho", "ρ"); }
// Works on UTF-8 bytes; "ρ" is a two-byte sequence matched as a substring.
std::string unicodetolatex(std::string_view text) { return replace_all(text, "ρ", "rho"); }

std::vector<std::string>& latextounicode(std::vector<std::string>& texts) {
  for (auto& t : texts) t = latextounicode(t);
  return texts;
}

std::vector<std::string>& unicodetolatex(std::vector<std::string>& texts) {
  for (auto& t : texts) t = unicodetolatex(t);
  return texts;
}

}  // namespace ombrel
