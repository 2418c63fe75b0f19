#pragma once
// The flow that md_sample writes: plane Couette flow (or its azimuthal
// counterpart on cylindrical bins) sampled as the MD code accumulates it.
//
// Per bin and record, for the f samples summed into one record (f is the
// averaging interval of the file), with unit mass and k_B = 1:
//   N    molecules counted, Poisson(rho V f)
//   s    sum of the thermal velocities, sqrt(N T) N(0,1) per component
//   C    sum of the thermal velocity products c c^T: s s^T / N + T W with W
//        Wishart(I, N - 1), so that trace C = |s|^2/N + T chi2(3N - 3) and
//        C - s s^T/N is positive semi-definite, as for N real molecules
// and every file is built from these (see md_sample.cpp's --help).
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace md_sample {

// Which header interval sets a file's number of samples per record.
enum class Interval { Mass, Vel, Temp, Energy, Stress, Heatflux, Vflux, Eflux, Mflux, Surfm, Snap };

struct Quantity {
    const char* name;
    int nperbin;
    bool count;       // a molecule-count file (4-byte integers with --old-int)
    bool per_record;  // default form: one file per record
    Interval interval;
    const char* what;
    bool face = false;  // a file of the bin faces (Cartesian bins only)
};

// Every file the program can write, in the order it writes them.
const std::vector<Quantity>& quantities();
const Quantity* find_quantity(const std::string& name);

struct Intervals {
    long mass = 100, vel = 100, temp = 100, stress = 100, energy = 100;
    long heatflux = 100, vflux = 100, eflux = 100, mflux = 100;
    long surfm = 0;  // 0: the same as mflux, so that mflux / msurf is a velocity
    long of(Interval which) const;
};

struct Flow {
    std::array<long, 3> nbins{8, 16, 4};
    std::array<double, 3> domain{10.0, 20.0, 5.0};
    long records = 20;
    double shear = 0.1;
    double density = 0.8;
    double temperature = 1.0;
    double viscosity = 2.0;
    double pconf = 0.5;
    double potential = -4.0;
    double potential_sd = 1.0;
    double poly_fraction = 0.25;
    double delta_t = 0.005;
    std::uint64_t seed = 20240315;
    bool cylindrical = false;
    double r_oi = 1.0, r_io = 4.0;
    Intervals intervals;
};

class Model {
public:
    explicit Model(const Flow& flow);

    const Flow& flow() const { return flow_; }
    std::size_t nbins() const { return nb_; }
    long nx() const { return flow_.nbins[0]; }
    long ny() const { return flow_.nbins[1]; }
    long nz() const { return flow_.nbins[2]; }
    // Bin-centre coordinates along each axis (centred on zero) and the widths.
    const std::vector<double>& centres(int axis) const { return centre_[axis]; }
    double width(int axis) const { return width_[axis]; }
    // Volume of the bins with index i along axis 0 (all bins alike when Cartesian).
    double volume(long i) const { return flow_.cylindrical ? volume_r_[i] : volume_r_[0]; }
    // Streaming velocity of bin (i, j, ·).
    std::array<double, 3> velocity(long i, long j) const;

    // One record of each of `wanted`, component-major (x fastest, then y, z,
    // component), as doubles; count files hold whole numbers.
    void make_record(long record, const std::vector<const Quantity*>& wanted,
                     std::vector<std::vector<double>>& out) const;

private:
    Flow flow_;
    std::size_t nb_;
    std::array<std::vector<double>, 3> centre_;
    std::array<double, 3> width_{};
    std::vector<double> volume_r_;
};

}  // namespace md_sample
