#pragma once
// The plot panel's view history: the axis ranges the toolbar's home, back and
// forward step through.
#include <array>
#include <cstddef>
#include <vector>

namespace kestory::visualiser {

class ViewHistory {
public:
    using View = std::array<double, 4>;  // x min, x max, y min, y max

    bool empty() const { return views_.empty(); }
    void clear();
    // Adds `view` after the current one, dropping any ahead of it; the current
    // view again adds nothing.
    void push(const View& view);
    // The first view, added again as the newest so that back returns from home.
    View go_home();
    // The view before or after the current one, which becomes current; nullptr at either end.
    const View* go_back();
    const View* go_forward();

private:
    std::vector<View> views_;
    std::size_t pos_ = 0;
};

}  // namespace kestory::visualiser
