/*
 * Wraps the HDF5 C API for the few reads a channelflow file needs: the numeric root attributes,
 * the one-dimensional geom/x, geom/y and geom/z point arrays, and the first dataset of group
 * "data". Each public function takes one process-wide lock for its whole run and then uses
 * unlocked helpers. Because std::mutex is not recursive, the public functions must not call one
 * another. HDF5 ids are held in move-only Handle objects that close them on scope exit, so any
 * failure can throw FormatError or FileNotFound without leaking an id.
 */
#include "kestory/channelflow/channelflow_h5.hpp"

#include <hdf5.h>

#include <cstdint>
#include <mutex>
#include <utility>

#include "kestory/core/exceptions.hpp"
#include "kestory/core/fileio.hpp"

namespace kestory::channelflow_h5 {

namespace {

// Debian's HDF5 is built without thread safety: one call at a time, process-wide.
std::mutex& h5_mutex() {
    // A function-local static is constructed on its first call, so the mutex exists before any
    // caller locks it.
    static std::mutex m;
    return m;
}

// Taken around every use of HDF5; the first one also silences HDF5's error
// stack printing, which would otherwise go to stderr before our exception.
std::unique_lock<std::mutex> h5_lock() {
    std::unique_lock<std::mutex> lock(h5_mutex());
    // The lambda runs once, on the first lock, and already under the mutex. Passing null to
    // H5Eset_auto2 turns off automatic printing of the default error stack.
    static const bool quiet = [] {
        H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
        return true;
    }();
    (void)quiet;
    return lock;
}

// Owns one HDF5 id together with its matching close function. A negative id, which HDF5 returns on
// failure, is never closed, so a failed open can still be wrapped and then tested with valid().
class Handle {
public:
    Handle(hid_t id, herr_t (*close)(hid_t)) : id_(id), close_(close) {}
    // Moving leaves the source invalid, so only the new owner closes the id. With copy assignment
    // deleted, no assignment operator is declared at all, and handles move only by construction.
    Handle(Handle&& other) noexcept : id_(std::exchange(other.id_, H5I_INVALID_HID)), close_(other.close_) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() {
        if (id_ >= 0) close_(id_);
    }
    hid_t get() const { return id_; }
    bool valid() const { return id_ >= 0; }

private:
    hid_t id_;
    herr_t (*close_)(hid_t);
};

// The file, read-only, after the checked open has made sure it is a readable
// regular file (HDF5 would block on a FIFO) and that it starts like HDF5.
Handle open_file(const std::string& path) {
    if (!InputFile::open_if_present(path)) throw FileNotFound(path + " not found");
    // H5Fis_hdf5 returns a negative value on error, which counts here as not HDF5.
    if (H5Fis_hdf5(path.c_str()) <= 0) throw FormatError(path + " is not an HDF5 file (no HDF5 signature)");
    Handle file(H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT), H5Fclose);
    if (!file.valid()) throw FormatError(path + ": HDF5 cannot open it (truncated or damaged)");
    return file;
}

// A negative result from the lookup counts as absent.
bool has_link(hid_t where, const char* name) { return H5Lexists(where, name, H5P_DEFAULT) > 0; }

H5O_type_t object_type(hid_t where, const char* name) {
    H5O_info_t info;
    // On failure the type is unknown, so a caller's comparison with a group or dataset type fails.
    if (H5Oget_info_by_name(where, name, &info, H5P_DEFAULT) < 0) return H5O_TYPE_UNKNOWN;
    return info.type;
}

// Returns the dimensions, or nothing when the dataspace cannot be obtained. A scalar dataset has
// rank 0 and also gives an empty vector.
std::vector<std::size_t> extent_of(hid_t dataset) {
    Handle space(H5Dget_space(dataset), H5Sclose);
    const int rank = space.valid() ? H5Sget_simple_extent_ndims(space.get()) : -1;
    if (rank < 0) return {};
    std::vector<hsize_t> dims(static_cast<std::size_t>(rank));
    H5Sget_simple_extent_dims(space.get(), dims.data(), nullptr);
    return {dims.begin(), dims.end()};
}

// Only the float and integer classes are accepted; strings, compounds and all others are refused.
bool holds_numbers(hid_t object_type_id) {
    const H5T_class_t c = H5Tget_class(object_type_id);
    return c == H5T_FLOAT || c == H5T_INTEGER;
}

// The root attribute `name` when it is a single number.
std::optional<double> number_attribute(hid_t file, const char* name) {
    Handle attr(H5Aopen(file, name, H5P_DEFAULT), H5Aclose);
    if (!attr.valid()) return std::nullopt;
    Handle type(H5Aget_type(attr.get()), H5Tclose);
    Handle space(H5Aget_space(attr.get()), H5Sclose);
    if (!type.valid() || !space.valid() || !holds_numbers(type.get())) return std::nullopt;
    // The attribute must hold exactly one element: a three-element attribute is not a number here.
    // An integer attribute is converted to double by the read.
    if (H5Sget_simple_extent_npoints(space.get()) != 1) return std::nullopt;
    double value = 0;
    if (H5Aread(attr.get(), H5T_NATIVE_DOUBLE, &value) < 0) return std::nullopt;
    return value;
}

std::vector<std::string> attribute_names(hid_t file) {
    std::vector<std::string> names;
    H5O_info_t info;
    if (H5Oget_info(file, &info) < 0) return names;
    for (hsize_t i = 0; i < info.num_attrs; ++i) {
        // Each name is read into 256 bytes, so a longer name comes back cut to 255 characters.
        char name[256] = {};
        if (H5Aget_name_by_idx(file, ".", H5_INDEX_NAME, H5_ITER_INC, i, name, sizeof name, H5P_DEFAULT) > 0) {
            names.emplace_back(name);
        }
    }
    return names;
}

std::optional<std::size_t> point_count(hid_t file, const char* name) {
    // geom is checked before geom/x, so the path lookup never has to pass through a missing group.
    if (!has_link(file, "geom") || !has_link(file, name) || object_type(file, name) != H5O_TYPE_DATASET) return std::nullopt;
    Handle dataset(H5Dopen2(file, name, H5P_DEFAULT), H5Dclose);
    if (!dataset.valid()) return std::nullopt;
    const auto extent = extent_of(dataset.get());
    // Only a one-dimensional dataset gives a count; a scalar or 2-D geom/x is treated as absent.
    if (extent.size() != 1) return std::nullopt;
    return extent[0];
}

// Values of a dataset of these dimensions; nothing when the product does not fit.
std::optional<std::size_t> value_count(const std::vector<std::size_t>& extent) {
    // Starting at 1 means an empty extent counts one value. The division test stops before the
    // product would pass SIZE_MAX. Example: {3, 16, 33, 32} gives 50688, and any zero dimension
    // makes the product 0.
    std::size_t n = 1;
    for (auto d : extent) {
        if (d != 0 && n > SIZE_MAX / d) return std::nullopt;
        n *= d;
    }
    return n;
}

// The velocity dataset: the first member of "data" in name order.
struct Velocity {
    // file is declared before dataset, so when a Velocity goes out of scope the dataset closes
    // first and the file last.
    Handle file;
    Handle dataset;
};

Velocity open_velocity(const std::string& path) {
    Handle file = open_file(path);
    if (!has_link(file.get(), "data") || object_type(file.get(), "data") != H5O_TYPE_GROUP) {
        throw FormatError(path + ": no group \"data\" (not a channelflow velocity field)");
    }
    Handle group(H5Gopen2(file.get(), "data", H5P_DEFAULT), H5Gclose);
    H5G_info_t info;
    if (!group.valid() || H5Gget_info(group.get(), &info) < 0) throw FormatError(path + ": group \"data\" cannot be read");
    if (info.nlinks == 0) throw FormatError(path + ": group \"data\" is empty");
    char name[256] = {};
    // Index 0 in increasing name order picks the alphabetically first member, whatever order the
    // members were written in.
    if (H5Lget_name_by_idx(group.get(), ".", H5_INDEX_NAME, H5_ITER_INC, 0, name, sizeof name, H5P_DEFAULT) < 0) {
        throw FormatError(path + ": the members of group \"data\" cannot be read");
    }
    if (object_type(group.get(), name) != H5O_TYPE_DATASET) {
        throw FormatError(path + ": data/" + name + " is not a dataset");
    }
    Handle dataset(H5Dopen2(group.get(), name, H5P_DEFAULT), H5Dclose);
    // When the dataset failed to open, an invalid id is wrapped, so the check below reports it as
    // not holding numbers.
    Handle type(dataset.valid() ? H5Dget_type(dataset.get()) : H5I_INVALID_HID, H5Tclose);
    if (!type.valid() || !holds_numbers(type.get())) throw FormatError(path + ": data/" + name + " does not hold numbers");
    // The group handle closes at return, while the file and dataset ids move out into the returned
    // Velocity.
    return {std::move(file), std::move(dataset)};
}

}  // namespace

FileGeometry read_geometry(const std::string& path) {
    // The lock lives until return and covers the open and every helper call.
    const auto lock = h5_lock();
    Handle file = open_file(path);
    FileGeometry g;
    for (const auto& name : attribute_names(file.get())) {
        // Attributes that are not numbers, or that hold more than one element, are silently left
        // out.
        if (auto v = number_attribute(file.get(), name.c_str())) g.attributes[name] = *v;
    }
    const char* names[3] = {"geom/x", "geom/y", "geom/z"};
    for (std::size_t a = 0; a < 3; ++a) g.point_counts[a] = point_count(file.get(), names[a]);
    return g;
}

std::vector<double> read_points(const std::string& path, int axis, std::size_t count) {
    const auto lock = h5_lock();
    const char* names[3] = {"geom/x", "geom/y", "geom/z"};
    Handle file = open_file(path);
    // axis indexes names directly, so it must be 0, 1 or 2.
    Handle dataset(H5Dopen2(file.get(), names[axis], H5P_DEFAULT), H5Dclose);
    // The extent must be exactly {count}, because the vector below is sized by the caller's count
    // and H5Dread fills it completely.
    if (!dataset.valid() || extent_of(dataset.get()) != std::vector<std::size_t>{count}) {
        throw FormatError(path + ": " + names[axis] + " does not hold " + std::to_string(count) + " points");
    }
    std::vector<double> points(count);
    // HDF5 converts the stored type to double during the read.
    if (H5Dread(dataset.get(), H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, points.data()) < 0) {
        throw FormatError(path + ": " + names[axis] + " cannot be read (truncated file?)");
    }
    return points;
}

std::vector<std::size_t> velocity_extent(const std::string& path) {
    const auto lock = h5_lock();
    const Velocity v = open_velocity(path);
    return extent_of(v.dataset.get());
}

void read_velocity(const std::string& path, double* values, std::size_t per_component,
                   const std::function<void(std::size_t component)>& take) {
    const auto lock = h5_lock();
    const Velocity v = open_velocity(path);
    const auto extent = extent_of(v.dataset.get());
    const auto held = value_count(extent);
    // Example: a per_component of 16896 needs extent[0] to be 3 and 50688 values in all. An
    // overflowing extent leaves held empty, which never compares equal and is reported as "too
    // many".
    if (extent.empty() || extent[0] != 3 || held != 3 * per_component) {
        throw FormatError(path + ": the velocity dataset holds " + (held ? std::to_string(*held) : "too many") +
                          " values, the grid needs 3 x " + std::to_string(per_component));
    }
    // The hyperslab covers the full extent on every axis except the first, where count is 1, so it
    // selects exactly one component.
    std::vector<hsize_t> start(extent.size(), 0), count(extent.begin(), extent.end());
    count[0] = 1;
    Handle file_space(H5Dget_space(v.dataset.get()), H5Sclose);
    const hsize_t n = per_component;
    // The memory side is a flat run of per_component doubles, so each slab lands in values in
    // storage order, last axis fastest.
    Handle memory_space(H5Screate_simple(1, &n, nullptr), H5Sclose);
    for (std::size_t c = 0; c < 3; ++c) {
        start[0] = c;
        // If the file or memory dataspace could not be created, the read counts as failed.
        const bool read = file_space.valid() && memory_space.valid() &&
                          H5Sselect_hyperslab(file_space.get(), H5S_SELECT_SET, start.data(), nullptr, count.data(), nullptr) >= 0 &&
                          H5Dread(v.dataset.get(), H5T_NATIVE_DOUBLE, memory_space.get(), file_space.get(), H5P_DEFAULT, values) >= 0;
        if (!read) throw FormatError(path + ": the velocity dataset cannot be read (truncated or damaged file)");
        // The next component overwrites values, so take must use the data before it returns. take
        // runs with the HDF5 lock still held.
        take(c);
    }
}

}  // namespace kestory::channelflow_h5
