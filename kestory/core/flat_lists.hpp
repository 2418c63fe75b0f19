#pragma once
// Many short lists (the faces of a mesh, each a few point numbers) kept as one
// flat array with offsets: a heap block per list costs more than its values.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "kestory/core/fieldarray.hpp"

namespace kestory {

// Large arrays come from the big-array allocator: huge pages where the kernel
// gives them and blocks kept for the next mesh, so fewer page faults.
template <class T>
using FlatVector = std::vector<T, BigArrayAllocator<T>>;

template <class T>
struct FlatLists {
    // Offsets are 32-bit like the values they index: a mesh of 32-bit labels
    // holds fewer than 2^31 face entries.
    using Offset = std::int32_t;
    FlatVector<Offset> offsets{0};  // list i is values[offsets[i] ... offsets[i + 1])
    FlatVector<T> values;

    std::size_t size() const { return offsets.size() - 1; }
    bool empty() const { return size() == 0; }
    std::span<const T> operator[](std::size_t i) const {
        return {values.data() + offsets[i], static_cast<std::size_t>(offsets[i + 1] - offsets[i])};
    }
    std::span<T> operator[](std::size_t i) {
        return {values.data() + offsets[i], static_cast<std::size_t>(offsets[i + 1] - offsets[i])};
    }
    // Appends one list; the caller keeps the total below 2^31 values.
    template <class Range>
    void push_back(const Range& list) {
        values.insert(values.end(), std::begin(list), std::end(list));
        offsets.push_back(static_cast<Offset>(values.size()));
    }
    template <class U>
    static FlatLists from_nested(const std::vector<std::vector<U>>& lists) {
        FlatLists out;
        out.offsets.reserve(lists.size() + 1);
        for (const auto& list : lists) out.push_back(list);
        return out;
    }
    std::vector<std::vector<T>> nested() const {
        std::vector<std::vector<T>> out;
        out.reserve(size());
        for (std::size_t i = 0; i < size(); ++i) out.emplace_back((*this)[i].begin(), (*this)[i].end());
        return out;
    }
    bool operator==(const FlatLists&) const = default;
};

}  // namespace kestory
