#include "kestory/fieldarray.hpp"

#include <xtensor/xview.hpp>

#include "kestory/exceptions.hpp"

namespace kestory {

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
    return "raise";
}

void check_binrange(const BinRange& range, std::size_t axis, std::size_t nbins) {
    auto [low, high] = range;
    if (low < 0 || high <= low || static_cast<std::size_t>(high) > nbins) {
        throw FormatError("bin limits (" + std::to_string(low) + ", " + std::to_string(high) +
                          ") do not fit axis " + std::to_string(axis) + " of " +
                          std::to_string(nbins) + " bins");
    }
}

FieldArray trim_binlimits(const BinLimits& limits, const FieldArray& data) {
    std::array<std::size_t, 3> lo{0, 0, 0};
    std::array<std::size_t, 3> hi{data.shape(0), data.shape(1), data.shape(2)};
    for (std::size_t a = 0; a < 3; ++a) {
        if (!limits[a]) continue;
        check_binrange(*limits[a], a, data.shape(a));
        lo[a] = static_cast<std::size_t>(limits[a]->first);
        hi[a] = static_cast<std::size_t>(limits[a]->second);
    }
    return xt::view(data, xt::range(lo[0], hi[0]), xt::range(lo[1], hi[1]),
                    xt::range(lo[2], hi[2]), xt::all(), xt::all());
}

std::string shape_text(const std::vector<std::size_t>& shape) {
    std::string s = "(";
    for (std::size_t i = 0; i < shape.size(); ++i) {
        if (i) s += ", ";
        s += std::to_string(shape[i]);
    }
    if (shape.size() == 1) s += ",";
    return s + ")";
}

}  // namespace kestory
