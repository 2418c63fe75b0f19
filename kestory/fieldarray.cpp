/*
 * Helpers for five-axis field arrays: converting the missing-record mode to and from text,
 * checking and applying per-axis bin limits, and printing a shape.
 */
#include "kestory/fieldarray.hpp"

#include <xtensor/xview.hpp>

#include "kestory/exceptions.hpp"

namespace kestory {

// Only these three exact lower-case spellings are accepted; any other text throws FormatError
// quoting it.
MissingRec parse_missingrec(std::string_view text) {
    if (text == "raise") return MissingRec::raise;
    if (text == "returnzeros") return MissingRec::returnzeros;
    if (text == "skip") return MissingRec::skip;
    throw FormatError("missingrec must be \"raise\", \"returnzeros\" or \"skip\", not \"" +
                      std::string(text) + "\"");
}

std::string to_string(MissingRec mode) {
    switch (mode) {
        case MissingRec::raise: return "raise";
        case MissingRec::returnzeros: return "returnzeros";
        case MissingRec::skip: return "skip";
    }
    // Reached only for a value outside the three enumerators, which falls back to "raise".
    return "raise";
}

// The range is half-open: it passes when 0 <= low < high <= nbins. With 5 bins, (2, 5) passes,
// while (2, 6) and (3, 3) throw.
void check_binrange(const BinRange& range, std::size_t axis, std::size_t nbins) {
    auto [low, high] = range;
    if (low < 0 || high <= low || static_cast<std::size_t>(high) > nbins) {
        throw FormatError("bin limits (" + std::to_string(low) + ", " + std::to_string(high) +
                          ") do not fit axis " + std::to_string(axis) + " of " +
                          std::to_string(nbins) + " bins");
    }
}

// Only the three spatial axes can be limited; an axis without a limit keeps its full extent, and
// the record and component axes are always kept whole.
FieldArray trim_binlimits(const BinLimits& limits, const FieldArray& data) {
    std::array<std::size_t, 3> lo{0, 0, 0};
    std::array<std::size_t, 3> hi{data.shape(0), data.shape(1), data.shape(2)};
    for (std::size_t a = 0; a < 3; ++a) {
        if (!limits[a]) continue;
        check_binrange(*limits[a], a, data.shape(a));
        lo[a] = static_cast<std::size_t>(limits[a]->first);
        hi[a] = static_cast<std::size_t>(limits[a]->second);
    }
    const std::size_t nx = data.shape(0), ny = data.shape(1), nz = data.shape(2);
    const std::size_t blocks = data.shape(3) * data.shape(4);
    FieldArray out = field_zeros(hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2], data.shape(3), data.shape(4));
    double* dst = out.data();
    // The offset ((b*nz + k)*ny + j)*nx relies on x varying fastest in memory, then y, then z,
    // then the combined record/component index b. The output is filled densely in that same order.
    // With nx = 4 and x limits (1, 3), each run copies src[1] and src[2].
    for (std::size_t b = 0; b < blocks; ++b) {  // copy x-runs of every (record, component) block
        for (std::size_t k = lo[2]; k < hi[2]; ++k) {
            for (std::size_t j = lo[1]; j < hi[1]; ++j) {
                const double* src = data.data() + ((b * nz + k) * ny + j) * nx;
                dst = std::copy(src + lo[0], src + hi[0], dst);
            }
        }
    }
    return out;
}

std::string shape_text(const std::vector<std::size_t>& shape) {
    std::string s = "(";
    for (std::size_t i = 0; i < shape.size(); ++i) {
        if (i) s += ", ";
        s += std::to_string(shape[i]);
    }
    // A one-element shape prints as "(n,)", in the form of a Python one-tuple.
    if (shape.size() == 1) s += ",";
    return s + ")";
}

}  // namespace kestory
