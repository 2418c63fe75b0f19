/*
 * Turns coordinate arrays into CSV text, one row per point, and writes that text to files. Each
 * writer first builds the complete string with its matching builder and only then hands it to
 * write_file_atomically in one piece. Every builder stops at the shortest of its inputs, so
 * surplus values are dropped without an error.
 */
#include "kestory/visualiser/text/csvtable.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "kestory/core/fileio.hpp"

namespace kestory {

std::string csv_number(double value) {
    // NaN is tested first so that every NaN, whatever its sign bit, comes out as plain "nan" and
    // never as a "-nan" that printf may produce.
    if (std::isnan(value)) return "nan";
    char buf[64];
    // "%.18e" keeps 19 significant digits, enough to read the same double back; infinities come
    // out as printf spells them.
    std::snprintf(buf, sizeof buf, "%.18e", value);
    return buf;
}

std::string csv_table(std::span<const double> xs, std::span<const double> ys, const std::string& comment) {
    std::string out;
    const std::size_t n = std::min(xs.size(), ys.size());
    // A typical row of two negative numbers is 25 + 1 + 25 + 1 = 52 characters, e.g.
    // "-1.500000000000000000e+00,"; the extra 3 cover "# " and the newline of the comment line.
    out.reserve(n * 52 + comment.size() + 3);
    if (!comment.empty()) out += "# " + comment + "\n";
    for (std::size_t i = 0; i < n; ++i) {
        out += csv_number(xs[i]);
        out += ',';
        out += csv_number(ys[i]);
        out += '\n';
    }
    return out;
}

std::string csv_series_table(const std::vector<std::string>& names, const std::vector<std::vector<double>>& xs,
                             const std::vector<std::vector<double>>& ys, const std::string& comment) {
    std::string out = comment.empty() ? "" : "# " + comment + "\n";
    // Series without a name or without data are skipped: three names with only two xs vectors give
    // two series, and within a series the shorter of its xs and ys decides the row count.
    const std::size_t nseries = std::min({names.size(), xs.size(), ys.size()});
    for (std::size_t s = 0; s < nseries; ++s) {
        const std::size_t n = std::min(xs[s].size(), ys[s].size());
        for (std::size_t i = 0; i < n; ++i) out += names[s] + ',' + csv_number(xs[s][i]) + ',' + csv_number(ys[s][i]) + '\n';
    }
    return out;
}

void write_csv_series_table(const std::string& fpath, const std::vector<std::string>& names,
                            const std::vector<std::vector<double>>& xs, const std::vector<std::vector<double>>& ys,
                            const std::string& comment) {
    const std::string text = csv_series_table(names, xs, ys, comment);
    write_file_atomically(fpath, [&](std::ostream& out) { out << text; });
}

std::string csv_error_table(std::span<const double> xs, std::span<const double> ys, std::span<const double> errors,
                            const std::array<std::string, 3>& names, const std::string& comment) {
    std::string out = comment.empty() ? "" : "# " + comment + "\n";
    out += "# " + names[0] + ',' + names[1] + ',' + names[2] + '\n';
    const std::size_t n = std::min({xs.size(), ys.size(), errors.size()});
    for (std::size_t i = 0; i < n; ++i) out += csv_number(xs[i]) + ',' + csv_number(ys[i]) + ',' + csv_number(errors[i]) + '\n';
    return out;
}

void write_csv_error_table(const std::string& fpath, std::span<const double> xs, std::span<const double> ys,
                           std::span<const double> errors, const std::array<std::string, 3>& names,
                           const std::string& comment) {
    const std::string text = csv_error_table(xs, ys, errors, names, comment);
    write_file_atomically(fpath, [&](std::ostream& out) { out << text; });
}

void write_csv_table(const std::string& fpath, std::span<const double> xs, std::span<const double> ys,
                     const std::string& comment) {
    const std::string text = csv_table(xs, ys, comment);
    write_file_atomically(fpath, [&](std::ostream& out) { out << text; });
}

}  // namespace kestory
