#pragma once
// Named colour maps shared by the viewer and the library's exports, so a
// field looks the same in the viewer and in what it hands to other programs.
#include <array>
#include <string>
#include <vector>

namespace kestory {

using RGB = std::array<double, 3>;  // red, green, blue in 0 ... 1

class ColorMap {
public:
    // Piecewise-linear map through evenly spaced stops (0 ... 255 each).
    ColorMap(std::string name, std::vector<std::array<int, 3>> stops);
    const std::string& name() const { return name_; }
    // The colour at t in 0 ... 1 (clamped).
    RGB at(double t) const;
    // n colours evenly spaced from t = 0 to t = 1.
    std::vector<RGB> sample(int n) const;
    ColorMap reversed(std::string name) const;

private:
    std::string name_;
    std::vector<std::array<int, 3>> stops_;
};

// ColorBrewer's red-yellow-blue diverging scheme, reversed: blue to red.
const ColorMap& rdylbu_r();
// The maps offered by name ("RdYlBu_r", "RdYlBu"); FormatError listing them for any other.
const ColorMap& named_colormap(const std::string& name);

}  // namespace kestory
