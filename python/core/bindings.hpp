#pragma once
// Conversions shared by the binding files: arrays to and from numpy (no copy
// on the way out), and the keyword options every read accepts.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "kestory/core/field.hpp"
#include "kestory/core/postproc.hpp"

namespace kestory::py {

namespace pyb = pybind11;

// Hands an xtensor container to numpy without copying: the container moves
// to the heap and a capsule owned by the array frees it.
template <class Container>
pyb::array to_numpy(Container&& c) {
    using T = std::decay_t<Container>;
    using value_type = typename T::value_type;
    auto* owner = new T(std::forward<Container>(c));
    pyb::capsule free_when_done(owner, [](void* p) { delete static_cast<T*>(p); });
    std::vector<pyb::ssize_t> shape(owner->shape().begin(), owner->shape().end());
    std::vector<pyb::ssize_t> strides;
    pyb::ssize_t stride = sizeof(value_type);
    for (auto n : shape) {  // column-major: first axis fastest
        strides.push_back(stride);
        stride *= std::max<pyb::ssize_t>(n, 1);
    }
    return pyb::array(pyb::dtype::of<value_type>(), shape, strides, owner->data(), free_when_done);
}

// Any array-like of numbers as a column-major array of doubles (a copy).
Array array_from_numpy(const pyb::handle& obj);
FieldArray fieldarray_from_numpy(const pyb::handle& obj);
Array3 array3_from_numpy(const pyb::handle& obj);

// A record number: Python ints as they are, reals truncated toward zero.
long record_number(const pyb::handle& obj);
std::vector<int> axis_list(const pyb::handle& obj);  // one number or a sequence of them
std::optional<BinLimits> binlimits_from(const pyb::handle& obj);

// Reads binlimits, verbose, missingrec and the keywords the sources
// registered out of keyword arguments; any other keyword is a TypeError naming it.
ReadOptions read_options(const pyb::kwargs& kwargs);

// Adds keyword `name` to those every read accepts: `apply` puts its value
// into the source's own options.
using ReadKeyword = std::function<void(ReadOptions& options, const pyb::handle& value)>;
void register_read_keyword(const std::string& name, ReadKeyword apply);

// maxrec as Python sees it: an int for a count of files, a float otherwise.
pyb::object maxrec_object(double maxrec, bool is_real);
pyb::list grid_list(const Grid& grid);

// A grid topology as the tuple (nbins, centres, widths).
pyb::tuple topology_tuple(const GridTopology& t);
// A plot list as an insertion-ordered dict of name -> field.
pyb::dict plotlist_dict(const PlotList& list);
// The options of a writer's keywords.
WriteOptions write_options(pyb::handle startrec, pyb::handle endrec, bool dryrun, bool verbose, bool separate);

}  // namespace kestory::py
