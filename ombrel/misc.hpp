// Small helpers for the viewer and for scripts: natural sorting, a working
// directory guard, pastel colours, significant-figure rounding, rho names.
#pragma once

#include <array>
#include <compare>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace ombrel {

// ---- Natural sorting -------------------------------------------------------

// A whole number of any length, kept as decimal digits so that long digit
// runs in file names compare exactly instead of overflowing.
class WholeNumber {
 public:
  // Optional blanks, an optional sign, then ASCII digits, then optional blanks.
  static std::optional<WholeNumber> parse(std::string_view text);

  bool negative() const { return negative_; }
  const std::string& digits() const { return digits_; }  // no leading zeros
  std::string str() const { return negative_ ? "-" + digits_ : digits_; }

  friend bool operator==(const WholeNumber&, const WholeNumber&) = default;
  friend std::strong_ordering operator<=>(const WholeNumber& a, const WholeNumber& b);

 private:
  WholeNumber(bool negative, std::string digits) : negative_(negative), digits_(std::move(digits)) {}

  bool negative_;
  std::string digits_;
};

using KeyPiece = std::variant<std::string, WholeNumber>;

// The whole number written in `text`, or `text` itself.
KeyPiece tryint(std::string_view text);

// `text` cut around its runs of digits 0-9: text, number, text, ..., text.
// "run10b" gives {"run", 10, "b"}; "12" gives {"", 12, ""}.
std::vector<KeyPiece> alphanum_key(std::string_view text);

// Positions of `strings` taken in natural order; equal keys keep their order.
std::vector<std::size_t> natural_order(const std::vector<std::string>& strings);

// Sorts in natural order: file2 before file10.
void sort_nicely(std::vector<std::string>& strings);

// ---- Working directory -----------------------------------------------------

// Scope guard for the working directory. Remembers the current directory when
// constructed; enter() changes to the new path, leave() changes back. The
// entering constructor and the destructor make it a plain RAII guard:
//   { Chdir in(dir); ... }  // back where we were, also on exceptions
class Chdir {
 public:
  explicit Chdir(std::filesystem::path new_path);          // remembers and enters
  Chdir(std::filesystem::path new_path, std::defer_lock_t);  // only remembers
  Chdir(const Chdir&) = delete;
  Chdir& operator=(const Chdir&) = delete;
  ~Chdir();  // leaves if entered; a failure there is ignored (cannot throw)

  void enter();  // throws std::filesystem::filesystem_error
  void leave();  // throws std::filesystem::filesystem_error

  const std::filesystem::path& saved_path() const { return saved_; }

 private:
  std::filesystem::path new_path_;
  std::filesystem::path saved_;
  bool entered_ = false;
};

// ---- Colours ---------------------------------------------------------------

using Rgb = std::array<double, 3>;  // red, green, blue in 0 ... 1

// Reads a colour: a one-letter code (b g r c m y k w), a name such as "orange"
// (case ignored), "#rrggbb", "#rgb" (an alpha part "#rrggbbaa"/"#rgba" is
// ignored) or a grey level such as "0.5". Throws std::invalid_argument.
Rgb parse_colour(std::string_view colour);

// Lighter shade of `colour` whose components add up to about `weight`. White
// has no room to lighten and is returned unchanged. Components must lie in
// 0 ... 1, else std::invalid_argument.
Rgb pastel(const Rgb& colour, double weight = 2.4);
Rgb pastel(std::string_view colour, double weight = 2.4);

// n colours: red, green, blue for n <= 3, else pastel shades along
// red -> green -> blue.
std::vector<Rgb> get_colours(int n);

// ---- Text ------------------------------------------------------------------

// `x` with `p` >= 1 significant digits: "0.0500", "1.23e+4", "123", "12.3".
// Infinities and NaN give "inf", "-inf" and "nan". p < 1 throws
// std::invalid_argument.
std::string round_to_n(double x, int p);

// "rho" -> "ρ" and back, for field names and plot-list keys. The vector forms
// convert each element in place and return the same vector.
std::string latextounicode(std::string_view text);
std::vector<std::string>& latextounicode(std::vector<std::string>& texts);
std::string unicodetolatex(std::string_view text);
std::vector<std::string>& unicodetolatex(std::vector<std::string>& texts);

}  // namespace ombrel
