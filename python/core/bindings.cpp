/*
 * Converts Python objects into the core library's types. numpy array-likes are copied into
 * column-major containers of a required rank, record numbers are truncated to integers, and axis
 * lists, bin limits, read options and write options are parsed from arguments. Read options come
 * from fixed keywords plus a registry that sources fill through register_read_keyword, and
 * read_options consults the registry only after the fixed keywords. In the other direction, grids,
 * topologies and maxrec values become Python lists, tuples and numbers.
 */
#include "python/core/bindings.hpp"

#include <map>

#include "kestory/core/exceptions.hpp"

namespace kestory::py {

namespace {
template <class Out>
Out copy_fortran(const pyb::handle& obj, std::size_t rank_required) {
    // Asking numpy for Fortran order makes the flat buffer match Out's column-major layout, so one
    // std::copy fills it element for element.
    auto arr = pyb::array_t<double, pyb::array::f_style | pyb::array::forcecast>::ensure(obj);
    if (!arr) throw pyb::type_error("expected an array of numbers");
    // A rank of 0 accepts any number of axes. With rank 5, a 3-D array is refused with "got 3".
    if (rank_required && static_cast<std::size_t>(arr.ndim()) != rank_required) {
        throw pyb::value_error("expected an array of " + std::to_string(rank_required) + " axes, got " +
                               std::to_string(arr.ndim()));
    }
    std::vector<std::size_t> shape(arr.shape(), arr.shape() + arr.ndim());
    Out out = zeros_of<Out>(shape);
    std::copy(arr.data(), arr.data() + arr.size(), out.data());
    return out;
}
}  // namespace

Array array_from_numpy(const pyb::handle& obj) { return copy_fortran<Array>(obj, 0); }
FieldArray fieldarray_from_numpy(const pyb::handle& obj) {
    // The five sizes of the checked array give the FieldArray's shape, and the shared column-major
    // order lets the second flat copy line up.
    auto arr = copy_fortran<Array>(obj, 5);
    FieldArray out = field_zeros(arr.shape(0), arr.shape(1), arr.shape(2), arr.shape(3), arr.shape(4));
    std::copy(arr.data(), arr.data() + arr.size(), out.data());
    return out;
}
Array3 array3_from_numpy(const pyb::handle& obj) {
    auto arr = copy_fortran<Array>(obj, 3);
    Array3 out = zeros_of<Array3>(Array3::shape_type{arr.shape(0), arr.shape(1), arr.shape(2)});
    std::copy(arr.data(), arr.data() + arr.size(), out.data());
    return out;
}

long record_number(const pyb::handle& obj) {
    // A float is checked for finiteness first, so NaN or infinity gives a ValueError with its own
    // message. int() then truncates toward zero: 3.9 gives 3 and -2.5 gives -2, while Python ints
    // pass unchanged.
    if (pyb::isinstance<pyb::float_>(obj)) {
        const double v = obj.cast<double>();
        if (!std::isfinite(v)) throw pyb::value_error("record number must be finite");
    }
    return pyb::int_(pyb::reinterpret_borrow<pyb::object>(obj)).cast<long>();
}

std::vector<int> axis_list(const pyb::handle& obj) {
    if (obj.is_none()) return {};
    if (pyb::isinstance<pyb::int_>(obj)) return {obj.cast<int>()};
    std::vector<int> out;
    for (auto item : obj) out.push_back(item.cast<int>());
    return out;
}

std::optional<BinLimits> binlimits_from(const pyb::handle& obj) {
    if (obj.is_none()) return std::nullopt;
    auto seq = pyb::reinterpret_borrow<pyb::sequence>(obj);
    if (seq.size() != 3) throw pyb::value_error("binlimits needs one entry per spatial axis (three), got " + std::to_string(seq.size()));
    BinLimits limits;
    for (std::size_t a = 0; a < 3; ++a) {
        pyb::object entry = seq[a];
        // A None entry leaves that axis at BinLimits' starting value. Any other entry must be a
        // pair; (2, 10) at index 1, for example, gives BinRange{2, 10} for y.
        if (entry.is_none()) continue;
        auto pair = entry.cast<std::vector<long>>();
        if (pair.size() != 2) throw pyb::value_error("binlimits entry " + std::to_string(a) + " must be None or (low, high)");
        limits[a] = BinRange{pair[0], pair[1]};
    }
    return limits;
}

namespace {
std::map<std::string, ReadKeyword>& source_read_keywords() {
    // A function-local static is built on first use, so keywords registered while other
    // translation units initialise do not depend on their initialisation order. Registering a name
    // again replaces its handler.
    static std::map<std::string, ReadKeyword> keywords;
    return keywords;
}
}  // namespace

void register_read_keyword(const std::string& name, ReadKeyword apply) { source_read_keywords()[name] = std::move(apply); }

ReadOptions read_options(const pyb::kwargs& kwargs) {
    ReadOptions opt;
    const auto& source_keywords = source_read_keywords();
    for (auto [key, value] : kwargs) {
        const auto name = key.cast<std::string>();
        // The fixed names are tested first, so a source handler registered as binlimits, verbose
        // or missingrec is never called. An unknown name raises inside the loop.
        if (name == "binlimits") opt.binlimits = binlimits_from(value);
        else if (name == "verbose") opt.verbose = value.cast<bool>();
        else if (name == "missingrec") opt.missingrec = parse_missingrec(value.cast<std::string>());
        else if (auto k = source_keywords.find(name); k != source_keywords.end()) k->second(opt, value);
        else throw pyb::type_error("unexpected keyword argument '" + name + "'");
    }
    return opt;
}

pyb::object maxrec_object(double maxrec, bool is_real) {
    if (is_real) return pyb::float_(maxrec);
    return pyb::int_(static_cast<long>(maxrec));
}

pyb::list grid_list(const Grid& grid) {
    pyb::list out;
    for (const auto& g : grid) out.append(to_numpy(Axis1D(g)));
    return out;
}

pyb::tuple topology_tuple(const GridTopology& t) {
    return pyb::make_tuple(pyb::cast(std::vector<long>(t.nbins.begin(), t.nbins.end())), grid_list(t.centres),
                           pyb::cast(std::vector<double>(t.widths.begin(), t.widths.end())));
}

WriteOptions write_options(pyb::handle startrec, pyb::handle endrec, bool dryrun, bool verbose, bool separate) {
    WriteOptions o;
    o.startrec = record_number(startrec);
    if (!endrec.is_none()) o.endrec = record_number(endrec);
    o.dryrun = dryrun;
    o.verbose = verbose;
    o.separate_outfiles = separate;
    return o;
}

}  // namespace kestory::py
