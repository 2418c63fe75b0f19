#pragma once
// Small text helpers shared by the parsers.
#include <charconv>
#include <optional>
#include <string>
#include <string_view>

namespace ombrel {

inline bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Removes blanks and line ends on both sides.
inline std::string trim(std::string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && is_blank(s[b])) ++b;
    while (e > b && is_blank(s[e - 1])) --e;
    return std::string(s.substr(b, e - b));
}

// The whole of `text` (surrounding blanks allowed, an optional sign) read as a
// number of type T, or nothing.
template <class T>
std::optional<T> parse_number(std::string_view text) {
    std::string s = trim(text);
    std::string_view v = s;
    if (!v.empty() && v.front() == '+') v.remove_prefix(1);
    T value{};
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), value);
    if (v.empty() || ec != std::errc() || end != v.data() + v.size()) return std::nullopt;
    return value;
}

// A whole decimal integer, or nothing.
inline std::optional<long> parse_int(std::string_view text) { return parse_number<long>(text); }
// A real number in decimal or exponent notation, or nothing.
inline std::optional<double> parse_double(std::string_view text) { return parse_number<double>(text); }

}  // namespace ombrel
