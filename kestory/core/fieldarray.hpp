#pragma once
// Shared array types: the 5-D Field array [x, y, z, record, component] and the
// arrays that reductions of it produce. All are column-major (x fastest), the
// order in which the MD code writes its records, so a record's component block
// is contiguous and reads land in place.
#include <algorithm>
#include <any>
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>
#include <vector>

#include <xtensor/xarray.hpp>
#include <xtensor/xtensor.hpp>

namespace kestory {

// Allocates big arrays on 2 MiB-aligned memory that the kernel may back with
// huge pages, and keeps freed big blocks (up to 512 MiB) for the next ones:
// first touching fresh memory page by page costs more than reading the data
// into it, on the virtual machines the users run on most of all.
void* allocate_bytes(std::size_t bytes);
void release_bytes(void* p, std::size_t bytes) noexcept;

template <class T>
struct BigArrayAllocator {
    using value_type = T;
    BigArrayAllocator() = default;
    template <class U>
    BigArrayAllocator(const BigArrayAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) { return static_cast<T*>(allocate_bytes(n * sizeof(T))); }
    void deallocate(T* p, std::size_t n) noexcept { release_bytes(p, n * sizeof(T)); }
    template <class U>
    bool operator==(const BigArrayAllocator<U>&) const noexcept { return true; }
};
using FieldArray = xt::xtensor<double, 5, xt::layout_type::column_major, BigArrayAllocator<double>>;
using Array = xt::xarray<double, xt::layout_type::column_major, BigArrayAllocator<double>>;
using Axis1D = xt::xtensor<double, 1>;
// Bin-centre coordinates, one array per spatial axis.
using Grid = std::array<Axis1D, 3>;

// Zero-filled containers. (xt::zeros assigns element by element through a
// broadcast expression, which is far slower than a fill on big arrays.)
template <class Container, class Shape>
Container zeros_of(const Shape& shape) {
    Container c(shape);
    std::fill_n(c.data(), c.size(), typename Container::value_type{});
    return c;
}
inline FieldArray field_zeros(std::size_t nx, std::size_t ny, std::size_t nz, std::size_t nrec, std::size_t nc) {
    return zeros_of<FieldArray>(FieldArray::shape_type{nx, ny, nz, nrec, nc});
}
inline Array array_zeros(const std::vector<std::size_t>& shape) { return zeros_of<Array>(shape); }

enum FieldAxis : int { axis_x = 0, axis_y = 1, axis_z = 2, axis_rec = 3, axis_comp = 4 };

// Per spatial axis: nothing (whole axis) or [low, high) in bin indices.
using BinRange = std::pair<long, long>;
using BinLimits = std::array<std::optional<BinRange>, 3>;

enum class MissingRec { raise, returnzeros, skip };
// "raise", "returnzeros", "skip"; anything else is an error.
MissingRec parse_missingrec(std::string_view text);
std::string to_string(MissingRec mode);

// Options every read accepts; they pass unchanged from a field to its reader.
struct ReadOptions {
    std::optional<BinLimits> binlimits;
    bool verbose = false;
    MissingRec missingrec = MissingRec::raise;

    // A source's own options travel here, one value per type, so that the core
    // needs not know them (md keeps MDReadOptions). `get` gives a
    // default-made value when none was set.
    template <class T>
    T get() const {
        for (const auto& [type, value] : source_options_) {
            if (type == typeid(T)) return std::any_cast<const T&>(value);
        }
        return T{};
    }
    template <class T>
    void set(T value) {
        for (auto& [type, held] : source_options_) {
            if (type == typeid(T)) {
                held = std::move(value);
                return;
            }
        }
        source_options_.emplace_back(std::type_index(typeid(T)), std::move(value));
    }

private:
    std::vector<std::pair<std::type_index, std::any>> source_options_;
};

// Checks one axis range against the axis length; throws FormatError naming the
// axis and the bins when it does not fit.
void check_binrange(const BinRange& range, std::size_t axis, std::size_t nbins);

// Cuts each limited spatial axis of a Field array to [low, high).
FieldArray trim_binlimits(const BinLimits& limits, const FieldArray& data);

// "(a, b, c)" as printed for shapes.
std::string shape_text(const std::vector<std::size_t>& shape);
std::string shape_text(const FieldArray& data);
// "[(a, b), None, (c, d)]" as printed for bin limits.
std::string limits_text(const BinLimits& limits);

// trim_binlimits, printing the shapes before and after and the limits when
// `verbose`, as the binned readers report a cut.
FieldArray trim_binlimits_verbose(const BinLimits& limits, const FieldArray& data, bool verbose);

}  // namespace kestory
