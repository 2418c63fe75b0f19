// channelflow reading benchmark, one side per process (bench/channelflow_read.py runs it):
//   channelflow_read generate <dir> <nx> <ny> <nz>   writes <dir>/u0.h5 in channelflow's layout
//   channelflow_read library <dir> <passes>          Channelflow_RawData::read of record 0
//   channelflow_read raw <dir> <passes>              H5Dread of /data/u into a buffer
// The read modes print {"seconds": best pass, "first": first pass, "checksum": sum of the values}.
#include <hdf5.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <string>
#include <vector>

#include "kestory/channelflow/channelflow_rawdata.hpp"

namespace {

// Writes one scalar attribute: `type` is how the value is stored in the file and `memtype` is how
// it lies in memory, so HDF5 converts between them, for example a native int to a big-endian
// 32-bit integer.
void attribute(hid_t file, const char* name, hid_t type, hid_t memtype, const void* value) {
    hid_t space = H5Screate(H5S_SCALAR);
    hid_t attr = H5Acreate2(file, name, type, space, H5P_DEFAULT, H5P_DEFAULT);
    H5Awrite(attr, memtype, value);
    H5Aclose(attr);
    H5Sclose(space);
}

// Creates a dataset stored as big-endian doubles and writes native doubles into it, with HDF5
// swapping the byte order; `dims` lists the slowest axis first.
void dataset(hid_t where, const char* name, const std::vector<hsize_t>& dims, const double* values) {
    hid_t space = H5Screate_simple(static_cast<int>(dims.size()), dims.data(), nullptr);
    hid_t ds = H5Dcreate2(where, name, H5T_IEEE_F64BE, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
    H5Dwrite(ds, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, values);
    H5Dclose(ds);
    H5Sclose(space);
}

// A smooth deviation field stored as channelflow stores it: component, x, y, z (fastest),
// declared (3, nz, ny, nx); big-endian like channelflow's files.
int generate(const std::string& dir, int nx, int ny, int nz) {
    const double Lx = 2 * std::numbers::pi, Lz = std::numbers::pi;
    // The 3ul makes the element count an unsigned long product, so large grids do not overflow int
    // arithmetic.
    std::vector<double> u(3ul * nx * ny * nz);
    std::size_t at = 0;
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < nx; ++i)
            for (int j = 0; j < ny; ++j)
                for (int k = 0; k < nz; ++k) {
                    // Wall-normal points run from 1 at j = 0 to -1 at j = ny - 1; ny must exceed
                    // 1, since ny = 1 divides zero by zero.
                    const double y = std::cos(j * std::numbers::pi / (ny - 1));
                    // The factor 1 - y² makes the field vanish at both walls (y = ±1), and adding
                    // c shifts the streamwise phase so the three components differ.
                    u[at++] = (1 - y * y) * std::sin(2 * std::numbers::pi * i / nx + c) * std::cos(2 * std::numbers::pi * k / nz);
                }
    const std::string path = dir + "/u0.h5";
    // H5F_ACC_TRUNC replaces any existing u0.h5.
    hid_t file = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
    // Padded sizes use integer division: nx = 33 gives nxpad = 49; Nypad is written as ny itself.
    const int nd = 3, nxpad = 3 * nx / 2, nzpad = 3 * nz / 2;
    const double a = -1, b = 1;
    attribute(file, "Lx", H5T_IEEE_F64BE, H5T_NATIVE_DOUBLE, &Lx);
    attribute(file, "Lz", H5T_IEEE_F64BE, H5T_NATIVE_DOUBLE, &Lz);
    attribute(file, "a", H5T_IEEE_F64BE, H5T_NATIVE_DOUBLE, &a);
    attribute(file, "b", H5T_IEEE_F64BE, H5T_NATIVE_DOUBLE, &b);
    attribute(file, "Nd", H5T_STD_I32BE, H5T_NATIVE_INT, &nd);
    attribute(file, "Nx", H5T_STD_I32BE, H5T_NATIVE_INT, &nx);
    attribute(file, "Ny", H5T_STD_I32BE, H5T_NATIVE_INT, &ny);
    attribute(file, "Nz", H5T_STD_I32BE, H5T_NATIVE_INT, &nz);
    attribute(file, "Nxpad", H5T_STD_I32BE, H5T_NATIVE_INT, &nxpad);
    attribute(file, "Nypad", H5T_STD_I32BE, H5T_NATIVE_INT, &ny);
    attribute(file, "Nzpad", H5T_STD_I32BE, H5T_NATIVE_INT, &nzpad);
    hid_t data = H5Gcreate2(file, "data", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
    dataset(data, "u", {3, hsize_t(nz), hsize_t(ny), hsize_t(nx)}, u.data());
    H5Gclose(data);
    hid_t geom = H5Gcreate2(file, "geom", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
    std::vector<double> x(nx), y(ny), z(nz);
    // x and z are uniform and exclude the far end (x runs from 0 to Lx·(nx-1)/nx); y repeats the
    // points used for the field.
    for (int i = 0; i < nx; ++i) x[i] = i * Lx / nx;
    for (int j = 0; j < ny; ++j) y[j] = std::cos(j * std::numbers::pi / (ny - 1));
    for (int k = 0; k < nz; ++k) z[k] = k * Lz / nz;
    dataset(geom, "x", {hsize_t(nx)}, x.data());
    dataset(geom, "y", {hsize_t(ny)}, y.data());
    dataset(geom, "z", {hsize_t(nz)}, z.data());
    H5Gclose(geom);
    H5Fclose(file);
    return 0;
}

// Runs `pass` the given number of times and prints the fastest pass, the first pass (the one that
// pays any one-off costs) and the last pass's checksum; with zero passes it prints best as 1e300
// and first as 0.
template <class Pass>
int timed(int passes, Pass pass) {
    double best = 1e300, first = 0, checksum = 0;
    for (int p = 0; p < passes; ++p) {
        const auto t0 = std::chrono::steady_clock::now();
        checksum = pass();
        const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (p == 0) first = t;
        best = std::min(best, t);
    }
    // %.17g prints the checksum to full double precision, so the library and raw modes can be
    // compared digit for digit.
    std::printf("{\"seconds\": %.6f, \"first\": %.6f, \"checksum\": %.17g}\n", best, first, checksum);
    return 0;
}

double library_pass(const std::string& dir) {
    // A new reader is built on every pass, so opening the directory is part of each timed pass.
    kestory::Channelflow_RawData raw(dir);
    const kestory::FieldArray a = raw.read(0, 0);
    double sum = 0;
    for (std::size_t n = 0; n < a.size(); ++n) sum += a.data()[n];
    return sum;
}

double raw_pass(const std::string& dir) {
    const std::string path = dir + "/u0.h5";
    hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    hid_t ds = H5Dopen2(file, "/data/u", H5P_DEFAULT);
    hid_t space = H5Dget_space(ds);
    // After the first pass, resize keeps the same size and reuses the storage, so later passes pay
    // no allocation.
    static std::vector<double> buffer;  // kept between passes, as the library keeps its record buffer
    // The point count is 3 · nz · ny · nx, taken from the dataset's own extent.
    buffer.resize(static_cast<std::size_t>(H5Sget_simple_extent_npoints(space)));
    H5Dread(ds, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, buffer.data());
    H5Sclose(space);
    H5Dclose(ds);
    H5Fclose(file);
    double sum = 0;
    for (double v : buffer) sum += v;
    return sum;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    // Each mode needs its exact argument count; atoi turns non-numbers into 0, so a bad PASSES
    // prints the zero-pass result.
    if (mode == "generate" && argc == 6) return generate(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]));
    if (mode == "library" && argc == 4) return timed(std::atoi(argv[3]), [&] { return library_pass(argv[2]); });
    if (mode == "raw" && argc == 4) return timed(std::atoi(argv[3]), [&] { return raw_pass(argv[2]); });
    std::fprintf(stderr, "usage: %s generate DIR NX NY NZ | library DIR PASSES | raw DIR PASSES\n", argv[0]);
    return 2;
}
