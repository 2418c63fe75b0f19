#include "md_sample_molecules.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "kestory/molecules/topology.hpp"
#include "md_sample_random.hpp"

namespace md_sample {

namespace {

constexpr std::uint64_t molecule_stream = 0x6d6f6c;  // apart from the binned files' streams
constexpr double bond_length = 0.97;
constexpr double jitter = 0.05;  // thermal wander per frame, small beside a bond

// Positions of one frame, double so the flow's small steps accumulate; what is
// written is rounded to float32, the trajectory's type.
struct Frame {
    std::vector<double> axis[3];
};

double wrap(double v, double L) { return v - L * std::floor((v + 0.5 * L) / L); }

// The y walls bound the Couette flow: a molecule that crosses one is mirrored back.
double reflect(double v, double L) {
    const double h = 0.5 * L;
    if (v > h) v = L - v;
    if (v < -h) v = -L - v;
    return std::clamp(v, -h, h);
}

void place(Frame& f, std::size_t i, const std::array<double, 3>& p, const Flow& flow) {
    f.axis[0][i] = wrap(p[0], flow.domain[0]);
    f.axis[1][i] = reflect(p[1], flow.domain[1]);
    f.axis[2][i] = wrap(p[2], flow.domain[2]);
}

bool in_chain(const MoleculeOptions& m, long i) { return i < m.chains * m.chain_length; }
long chain_of(const MoleculeOptions& m, long i) { return in_chain(m, i) ? i / m.chain_length + 1 : 0; }
long subchain_of(const MoleculeOptions& m, long i) { return in_chain(m, i) ? i % m.chain_length + 1 : 0; }

// Chains are random walks of bond_length steps; the solvent fills the box uniformly.
Frame first_frame(const Flow& flow, const MoleculeOptions& m) {
    Rng rng(flow.seed, 0, 0, molecule_stream);
    Frame f;
    for (auto& a : f.axis) a.resize(std::size_t(m.n));
    std::array<double, 3> p{};
    for (long i = 0; i < m.n; ++i) {
        if (subchain_of(m, i) > 1) {
            std::array<double, 3> step{rng.normal(), rng.normal(), rng.normal()};
            const double len = std::hypot(step[0], step[1], step[2]);
            for (int a = 0; a < 3; ++a) p[std::size_t(a)] = f.axis[a][std::size_t(i - 1)] + bond_length * step[std::size_t(a)] / len;
        } else {
            for (int a = 0; a < 3; ++a) p[std::size_t(a)] = (rng.uniform() - 0.5) * flow.domain[std::size_t(a)];
        }
        place(f, std::size_t(i), p, flow);
    }
    return f;
}

// Carried by the streaming velocity shear * y for one frame interval, plus a small wander.
Frame next_frame(const Frame& prev, long r, double dt, const Flow& flow) {
    Rng rng(flow.seed, std::uint64_t(r), 0, molecule_stream);
    Frame f = prev;
    for (std::size_t i = 0; i < prev.axis[0].size(); ++i) {
        std::array<double, 3> p{prev.axis[0][i], prev.axis[1][i], prev.axis[2][i]};
        p[0] += flow.shear * p[1] * dt;
        for (auto& v : p) v += jitter * rng.normal();
        place(f, i, p, flow);
    }
    return f;
}

// Stored as float32 and read back as the same value, so the state file holds
// exactly the trajectory's last frame.
void round_to_float(Frame& f) {
    for (auto& a : f.axis)
        for (auto& v : a) v = double(float(v));
}

template <class T>
void put(std::string& bytes, T v) {
    bytes.append(reinterpret_cast<const char*>(&v), sizeof v);
}

// Tag, position and velocity per molecule (no optional fields), then the
// header for one process, then the header start as 8 bytes.
std::string state_file(const Frame& f, const Flow& flow, const MoleculeOptions& m, double simtime) {
    Rng rng(flow.seed, 0, 1, molecule_stream);
    const double sd = std::sqrt(flow.temperature);
    std::string b;
    for (long i = 0; i < m.n; ++i) {
        const auto k = std::size_t(i);
        put(b, 0.0);  // tag 0: a free molecule
        for (const auto& a : f.axis) put(b, a[k]);
        put(b, flow.shear * f.axis[1][k] + sd * rng.normal());
        put(b, sd * rng.normal());
        put(b, sd * rng.normal());
    }
    const std::int64_t headerstart = std::int64_t(b.size());
    const double volume = flow.domain[0] * flow.domain[1] * flow.domain[2];
    const std::int32_t ints[] = {std::int32_t(m.n), 1, 1, 1, std::int32_t(m.frames), 1,
                                 std::int32_t(flow.seed), std::int32_t(flow.seed >> 32), 1, 0, 1,
                                 0, 0, 1, std::int32_t(m.chain_length), 1, 1, 1,
                                 std::int32_t(m.n), 0};  // procnp0, proctethernp0
    for (auto v : ints) put(b, v);
    const double doubles[] = {flow.domain[0], flow.domain[1], flow.domain[2], double(m.n) / volume, 1.122462,
                              flow.delta_t, simtime, simtime, 30.0, 1.5, 1.0, 1.0, 1.0, 0.3};
    for (auto v : doubles) put(b, v);
    put(b, std::int32_t(0));  // mie_potential
    put(b, std::int32_t(0));  // global_numbering
    put(b, headerstart);
    return b;
}

void append_frame(std::string& traj, const Frame& f) {
    for (const auto& a : f.axis)
        for (double v : a) put(traj, float(v));
}

kestory::topology::GlobalBonds chain_bonds(const MoleculeOptions& m) {
    kestory::topology::GlobalBonds bonds;
    for (long i = 1; i < m.n; ++i)
        if (subchain_of(m, i) > 1) bonds.emplace_back(i, i + 1);  // global numbers from 1
    return bonds;
}

// Field 5 of an atom line is the tag, field 6 the type; the bonds follow the atoms.
std::string psf_file(const MoleculeOptions& m) {
    char line[160];
    std::string s = "PSF\n\n       1 !NTITLE\n REMARKS md_sample: " + std::to_string(m.n) + " molecules, " +
                    std::to_string(m.chains) + " chains of " + std::to_string(m.chain_length) + "\n\n";
    std::snprintf(line, sizeof line, "%8ld !NATOM\n", m.n);
    s += line;
    for (long i = 0; i < m.n; ++i) {
        const bool poly = in_chain(m, i);
        std::snprintf(line, sizeof line, "%8ld M %6ld %-4s %-4s %-4s %10.6f %13.4f %11d\n", i + 1, chain_of(m, i),
                      poly ? "POL" : "SOL", "0", poly ? "P" : "Ar", 0.0, 1.0, 0);
        s += line;
    }
    return s + kestory::topology::bond_section(chain_bonds(m));
}

// Number, chain, subchain, four flag words: a monomer bonds to its neighbours
// in the chain (bit s - 1 for subchain s); the solvent has chain 0.
std::string monomer_file(const MoleculeOptions& m) {
    std::string s;
    for (long i = 0; i < m.n; ++i) {
        const long sub = subchain_of(m, i);
        std::array<long, 4> words{};
        for (long other : {sub - 1, sub + 1})
            if (sub != 0 && other >= 1 && other <= m.chain_length)
                words[std::size_t((other - 1) / 31)] |= 1L << ((other - 1) % 31);
        s += std::to_string(i + 1) + " " + std::to_string(chain_of(m, i)) + " " + std::to_string(sub);
        for (long w : words) s += " " + std::to_string(w);
        s += "\n";
    }
    return s;
}

}  // namespace

// A frame every Nvel_ave steps: one frame per velocity record.
static long frame_steps(const Flow& flow) { return flow.intervals.vel; }

void write_molecules(StagedFiles& staged, const Flow& flow, const MoleculeOptions& m) {
    const double dt = flow.delta_t * double(flow.intervals.vel);
    Frame f = first_frame(flow, m);
    round_to_float(f);
    std::string traj;
    append_frame(traj, f);
    for (long r = 1; r < m.frames; ++r) {
        f = next_frame(f, r, dt, flow);
        round_to_float(f);
        append_frame(traj, f);
    }
    const std::string state = state_file(f, flow, m, dt * double(m.frames - 1));
    const std::string psf = psf_file(m), monomers = monomer_file(m);
    staged.write("final_state", state.data(), state.size());
    staged.write("vmd_temp.dcd", traj.data(), traj.size());
    staged.write("vmd_out.psf", psf.data(), psf.size());
    staged.write("monomers_1", monomers.data(), monomers.size());
    const std::string progress = std::to_string(m.frames * frame_steps(flow)) + "\n";
    staged.write("simulation_progress", progress.data(), progress.size());
}

std::string molecule_header_lines(const MoleculeOptions& m, const Flow& flow) {
    const long every = frame_steps(flow);
    return "Number of molecules ;  globalnp ; " + std::to_string(m.n) +
           "\nProcessors in x ;  npx ; 1\nProcessors in y ;  npy ; 1\nProcessors in z ;  npz ; 1\n"
           "Steps of the run ;  Nsteps ; " + std::to_string(flow.records * every) +
           "\nFirst step ;  initialstep ; 0\n"
           "Trajectory from step ;  vmd_start(1) ; 0\n"
           "Trajectory to step ;  vmd_end(1) ; " + std::to_string(m.frames * every) +
           "\nSteps between frames ;  vmd_skip ; " + std::to_string(every) + "\n";
}

}  // namespace md_sample
