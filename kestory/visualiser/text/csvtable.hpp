#pragma once
// The two-column text table of a drawn line: "x,y" per point, numbers in
// scientific notation with 18 digits after the point ("nan" for not-a-number).
#include <array>
#include <span>
#include <string>
#include <vector>

namespace kestory {

// 1.5 → "1.500000000000000000e+00"; −0.25 → "-2.500000000000000000e-01"; NaN → "nan".
std::string csv_number(double value);

// One line "x,y\n" per point, no header; the shorter array decides the count.
// A non-empty `comment` goes first, as one line "# comment".
std::string csv_table(std::span<const double> xs, std::span<const double> ys, const std::string& comment = "");

// Several named series in one table: one line "name,x,y\n" per point, series
// after series, no header; a non-empty `comment` first as in csv_table.
std::string csv_series_table(const std::vector<std::string>& names, const std::vector<std::vector<double>>& xs,
                             const std::vector<std::vector<double>>& ys, const std::string& comment = "");
void write_csv_series_table(const std::string& fpath, const std::vector<std::string>& names,
                            const std::vector<std::vector<double>>& xs, const std::vector<std::vector<double>>& ys,
                            const std::string& comment = "");

// A profile with the standard error of each value: a line "# names..." (for
// example "# y,u,u error"), then "x,y,error" per point; a non-empty `comment`
// goes first as in csv_table.
std::string csv_error_table(std::span<const double> xs, std::span<const double> ys, std::span<const double> errors,
                            const std::array<std::string, 3>& names, const std::string& comment = "");
void write_csv_error_table(const std::string& fpath, std::span<const double> xs, std::span<const double> ys,
                           std::span<const double> errors, const std::array<std::string, 3>& names,
                           const std::string& comment = "");

// Creates or replaces `fpath` with csv_table(xs, ys, comment), through a temporary file.
void write_csv_table(const std::string& fpath, std::span<const double> xs, std::span<const double> ys,
                     const std::string& comment = "");

}  // namespace kestory
