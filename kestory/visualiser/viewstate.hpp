#pragma once
// The selection state of the visualiser (record and bin windows, component,
// normal, limits) and its clamping rules, free of any window so that the rules
// can be tested on their own.
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace kestory::visualiser {

// A centre with a half-width inside 0 ... max: the window centre ± width.
class ClampedWindow {
public:
    long centre() const { return centre_; }
    long width() const { return width_; }
    long max() const { return max_; }

    // Moves the centre so that the window stays inside 0 ... max.
    void set_centre(long c);
    // A width above ⌊max/2⌋ becomes ⌊max/2⌋ and the centre that half; then
    // the centre is clamped again.
    void set_width(long w);
    // A new range (a new field, file or normal): the width is clamped to
    // ⌊max/2⌋ first, then the centre, so the window stays inside the data.
    void set_max(long m);
    // The largest width the range allows.
    long max_width() const { return max_ / 2; }
    // First and last index of the window, both inclusive.
    std::pair<long, long> bounds() const { return {centre_ - width_, centre_ + width_}; }

private:
    long centre_ = 0;
    long width_ = 0;
    long max_ = 0;
};

// The whole-number part of a (possibly fractional) last record.
long whole_records(double maxrec);

// The component to show after the component list was refilled with `count`
// entries: falls back to 0 when the current one no longer exists (remembering
// it), and returns to the remembered one when it exists again.
class ComponentChoice {
public:
    int component = 0;
    int prev_component = 0;
    void refill(std::size_t count);
    void choose(int index) { component = prev_component = index; }
};

// A contour's component list with Errors ticked: the components, then the error
// map of each, "<component> error", in the same order.
std::vector<std::string> component_entries(const std::vector<std::string>& names, bool with_error_maps);
// What entry `index` of that list shows, for a field of `ncomponents` components.
struct ComponentEntry {
    int component = 0;
    bool error_map = false;
};
ComponentEntry component_entry(int index, std::size_t ncomponents);

}  // namespace kestory::visualiser
