/*
 * Builds piecewise-linear colour maps from evenly spaced stops of 0 to 255 each. The named maps
 * are function-local statics, so each is built on first use and lives for the rest of the program.
 * at() scales t onto the stop indices and blends the two neighbouring stops; sample() is built on
 * at(), and the named reversed map on reversed().
 */
#include "kestory/core/colormap.hpp"

#include <algorithm>

#include "kestory/core/exceptions.hpp"

namespace kestory {

ColorMap::ColorMap(std::string name, std::vector<std::array<int, 3>> stops)
    : name_(std::move(name)), stops_(std::move(stops)) {}

RGB ColorMap::at(double t) const {
    // With 11 stops, t = 0.95 becomes 9.5, which gives i = 9 and f = 0.5, halfway between stops 9
    // and 10. t = 1 becomes 10, which the min caps at i = 9 with f = 1, so i + 1 stays in range.
    // This needs at least two stops.
    t = std::clamp(t, 0.0, 1.0) * static_cast<double>(stops_.size() - 1);
    const std::size_t i = std::min<std::size_t>(static_cast<std::size_t>(t), stops_.size() - 2);
    const double f = t - static_cast<double>(i);
    RGB rgb{};
    for (std::size_t c = 0; c < 3; ++c) rgb[c] = ((1 - f) * stops_[i][c] + f * stops_[i + 1][c]) / 255.0;
    return rgb;
}

std::vector<RGB> ColorMap::sample(int n) const {
    if (n < 1) throw FormatError("colour map " + name_ + ": " + std::to_string(n) + " colours asked for");
    std::vector<RGB> out;
    out.reserve(static_cast<std::size_t>(n));
    // n = 1 samples t = 0 alone, which avoids dividing by n - 1 = 0; n = 3 samples t = 0, 0.5 and
    // 1.
    for (int k = 0; k < n; ++k) out.push_back(at(n == 1 ? 0.0 : static_cast<double>(k) / (n - 1)));
    return out;
}

ColorMap ColorMap::reversed(std::string name) const {
    return ColorMap(std::move(name), std::vector<std::array<int, 3>>(stops_.rbegin(), stops_.rend()));
}

const ColorMap& rdylbu_r() {
    // ColorBrewer RdYlBu (11 classes), from its blue end.
    static const ColorMap map("RdYlBu_r", {{49, 54, 149},
                                           {69, 117, 180},
                                           {116, 173, 209},
                                           {171, 217, 233},
                                           {224, 243, 248},
                                           {255, 255, 191},
                                           {254, 224, 144},
                                           {253, 174, 97},
                                           {244, 109, 67},
                                           {215, 48, 39},
                                           {165, 0, 38}});
    return map;
}

const ColorMap& named_colormap(const std::string& name) {
    // Built once from RdYlBu_r's stops in reverse order, so RdYlBu runs from red to blue.
    static const ColorMap rdylbu = rdylbu_r().reversed("RdYlBu");
    if (name == rdylbu_r().name()) return rdylbu_r();
    if (name == rdylbu.name()) return rdylbu;
    throw FormatError("no colour map named \"" + name + "\" (known: RdYlBu_r, RdYlBu)");
}

}  // namespace kestory
