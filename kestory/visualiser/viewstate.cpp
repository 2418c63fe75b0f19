/*
 * Holds the visualiser's selection rules as plain arithmetic: a window of centre ± half-width
 * clamped into 0 ... max, whole records taken from a fractional last record, and a component
 * choice that falls back when the list shrinks and returns when it grows again.
 */
#include "kestory/visualiser/viewstate.hpp"

#include <cmath>

namespace kestory::visualiser {

void ClampedWindow::set_centre(long c) {
    centre_ = c;
    // With max 10 and width 3, a centre of 9 becomes 7 (window 4 ... 10), and a centre of 1
    // becomes 3 (window 0 ... 6).
    if (centre_ + width_ > max_) {
        centre_ = max_ - width_;
    } else if (centre_ - width_ < 0) {
        centre_ = width_;
    }
}

void ClampedWindow::set_width(long w) {
    width_ = w < 0 ? 0 : w;
    if (width_ > max_width()) {
        width_ = max_width();
        set_centre(width_);
    }
    set_centre(centre_);
}

void ClampedWindow::set_max(long m) {
    max_ = m < 0 ? 0 : m;
    if (width_ > max_width()) width_ = max_width();
    set_centre(centre_);
}

long whole_records(double maxrec) {
    if (!std::isfinite(maxrec) || maxrec < 0) return 0;
    return static_cast<long>(std::floor(maxrec));
}

void ComponentChoice::refill(std::size_t count) {
    // Component 4 with 3 entries falls to 0 and remembers 4; a later list of 6 entries brings 4
    // back.
    if (count < static_cast<std::size_t>(component) + 1) {
        prev_component = component;
        component = 0;
    } else if (count > static_cast<std::size_t>(prev_component) && prev_component != component) {
        component = prev_component;
    }
}

std::vector<std::string> component_entries(const std::vector<std::string>& names, bool with_error_maps) {
    std::vector<std::string> out = names;
    if (with_error_maps)
        for (const auto& n : names) out.push_back(n + " error");
    return out;
}

ComponentEntry component_entry(int index, std::size_t ncomponents) {
    const int n = static_cast<int>(ncomponents);
    // With 3 components, entry 4 is the error map of component 1.
    if (n > 0 && index >= n) return {index - n, true};
    return {index, false};
}

}  // namespace kestory::visualiser
