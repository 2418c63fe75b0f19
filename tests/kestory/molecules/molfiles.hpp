/*
 * Builds the molecule files of an MD run byte by byte in memory so tests can write them to a
 * temporary directory and read them back through the library: final_state, a raw trajectory, a
 * DCD, the simulation header and PSF atom lines. put appends a value's raw bytes, and state_file,
 * raw_trajectory and dcd_trajectory assemble whole files as strings that write_bytes then stores.
 * make_frames gives coordinates that differ by frame, axis and molecule, so a test can tell which
 * frame and molecule a read value came from.
 */
#pragma once
// Writers of the MD code's molecule files, straight from their layouts, for
// the tests to read back.
#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "testdirs.hpp"

namespace qvtest {

// Appends the object representation of v: sizeof(T) bytes in host byte order, with no length or
// padding.
template <class T>
void put(std::string& bytes, T v) {
    bytes.append(reinterpret_cast<const char*>(&v), sizeof v);
}

// Replaces the whole file. The stream is a temporary, so the file is closed at the end of the
// statement.
inline void write_bytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

// Reads the whole file into a string. The result is empty if the file cannot be opened.
inline std::string read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// One molecule's values. Which of them state_molecule_data writes depends on the StateLayout flags
// and the tether tags.
struct StateMolecule {
    double tag = 0;
    std::array<double, 3> r{}, v{}, rtrue{}, rtether{};
    double moltype = 0, globnum = 0;
    std::array<double, 8> potdata{};
};

struct StateLayout {
    std::vector<StateMolecule> mols;
    bool rtrue = false, mie = false, globnum = false, potential = false;
    int flag_word = 1;  // what a set flag is written as; any non-zero value means set
    int npx = 1, npy = 1, npz = 1;
    // One count per processor.
    std::vector<int> procnp, proctethernp;  // filled evenly when empty
    // Molecules with these tags also get rtether written, and are counted as tethered.
    std::vector<double> tether_tags{3, 5, 6, 7, 10};
    std::array<double, 14> doubles{10, 20, 30, 0.8, 2.5, 0.005, 1.0, 2.0, 0, 0, 1, 1, 1, 0.3};
};

inline bool tethered(const StateLayout& s, double tag) {
    for (double t : s.tether_tags)
        if (t == tag) return true;
    return false;
}

// For each molecule, tag, r and v (7 doubles) are always written, then the optional blocks in a
// fixed order. For example, tag 3 with every flag off gives 7 + 3 = 10 doubles, 80 bytes, because
// 3 is a tether tag.
inline std::string state_molecule_data(const StateLayout& s) {
    std::string b;
    auto vals = [&](const auto& a) {
        for (double x : a) put(b, x);
    };
    for (const auto& m : s.mols) {
        put(b, m.tag);
        vals(m.r);
        vals(m.v);
        if (s.rtrue) vals(m.rtrue);
        if (tethered(s, m.tag)) vals(m.rtether);
        if (s.mie) put(b, m.moltype);
        if (s.globnum) put(b, m.globnum);
        if (s.potential) vals(m.potdata);
    }
    return b;
}

// The whole file: molecule data, then the ints, 14 doubles and 4 ints of the header.
inline std::string state_file(const StateLayout& s) {
    const std::string data = state_molecule_data(s);
    const int P = s.npx * s.npy * s.npz;
    std::vector<int> procnp = s.procnp, procteth = s.proctethernp;
    // Only an empty procnp triggers the fill, and then both vectors are rebuilt by dealing the
    // molecules round-robin. For example, 3 molecules on 2 processors give procnp {2, 1}.
    if (procnp.empty()) {
        procnp.assign(std::size_t(P), 0);
        procteth.assign(std::size_t(P), 0);
        for (std::size_t i = 0; i < s.mols.size(); ++i) {
            procnp[i % std::size_t(P)] += 1;
            procteth[i % std::size_t(P)] += tethered(s, s.mols[i].tag);
        }
    }
    std::string b = data;
    const int w = s.flag_word;
    // 18 fixed ints, starting with the molecule count and ending with npx, npy and npz. The
    // potential and rtrue flags are written as flag_word times the flag.
    const int fixed[18] = {int(s.mols.size()), 4, 4, 4, 1000, 10, 11, 12, 1, 1, 0, s.potential * w, s.rtrue * w, 0, 0,
                           s.npx, s.npy, s.npz};
    for (int v : fixed) put(b, v);
    for (int v : procnp) put(b, v);
    for (int v : procteth) put(b, v);
    for (double d : s.doubles) put(b, d);
    // The final int64 is the byte offset where the header starts. The molecule data begin at 0, so
    // it equals the data size.
    const std::int64_t start = std::int64_t(data.size());
    put(b, int(s.mie) * w);
    put(b, int(s.globnum) * w);
    put(b, start);
    return b;
}

// Frames as [frame][axis][molecule].
using Frames = std::vector<std::array<std::vector<float>, 3>>;

// Each value is (1000·frame + 100·axis + molecule) / 8. For example, frame 1, axis 2, molecule 3
// gives 1203 / 8 = 150.375.
inline Frames make_frames(long n, long nframes) {
    Frames f(static_cast<std::size_t>(nframes));
    for (long r = 0; r < nframes; ++r)
        for (std::size_t a = 0; a < 3; ++a)
            for (long i = 0; i < n; ++i) f[std::size_t(r)][a].push_back(float(1000 * r + 100 * long(a) + i) / 8.0f);
    return f;
}

// Each frame is its x, y and z arrays of 4-byte floats with no framing, so 3 molecules make 36
// bytes per frame.
inline std::string raw_trajectory(const Frames& frames) {
    std::string b;
    for (const auto& fr : frames)
        for (const auto& axis : fr) b.append(reinterpret_cast<const char*>(axis.data()), axis.size() * 4);
    return b;
}

// Wraps a payload as a Fortran sequential record, with a 4-byte length before and after it. A
// 12-byte payload gives 20 bytes.
inline void put_record(std::string& b, const std::string& payload) {
    put(b, std::uint32_t(payload.size()));
    b += payload;
    put(b, std::uint32_t(payload.size()));
}

// A DCD as Fortran sequential records: header, title, count, then per frame
// (an optional unit cell of six doubles and) x, y, z.
inline std::string dcd_trajectory(const Frames& frames, long n, bool unit_cell) {
    // The header payload is "CORD", the frame count and 19 ints, where index 10 holds the
    // unit-cell flag: 4 + 4 + 76 = 84 bytes.
    std::string b, header = "CORD", title, count;
    put(header, std::int32_t(frames.size()));
    for (int i = 0; i < 19; ++i) put(header, std::int32_t(i == 10 ? unit_cell : 0));
    put(title, std::int32_t(1));
    // The title record holds one title line of 80 spaces.
    title += std::string(80, ' ');
    put(count, std::int32_t(n));
    put_record(b, header);
    put_record(b, title);
    put_record(b, count);
    for (const auto& fr : frames) {
        if (unit_cell) {
            std::string cell;
            // The unit-cell record is six doubles, 48 bytes.
            for (double d : {10.0, 90.0, 20.0, 90.0, 90.0, 30.0}) put(cell, d);
            put_record(b, cell);
        }
        for (const auto& axis : fr) put_record(b, std::string(reinterpret_cast<const char*>(axis.data()), axis.size() * 4));
    }
    return b;
}

inline void write_md_header(const std::string& dir, long n, int npx = 1, int npy = 1, int npz = 1) {
    // Each line reads description ; key ; value. The bin counts are always 4, 5 and 6.
    write_text(dir + "simulation_header",
               "Number of molecules ; globalnp ; " + std::to_string(n) + "\n"
               "Processors in x ; npx ; " + std::to_string(npx) + "\n"
               "Processors in y ; npy ; " + std::to_string(npy) + "\n"
               "Processors in z ; npz ; " + std::to_string(npz) + "\n"
               "Domain in x ; globaldomain(1) ; 10.0\n"
               "Domain in y ; globaldomain(2) ; 20.0\n"
               "Domain in z ; globaldomain(3) ; 30.0\n"
               "Averaging Bins in x ; gnbins(1) ; 4\n"
               "Averaging Bins in y ; gnbins(2) ; 5\n"
               "Averaging Bins in z ; gnbins(3) ; 6\n");
}

// A PSF atom line: number, segment, residue number, residue, name, type... as
// the MD code writes them; field 5 is the tag and field 6 the type.
inline std::string psf_atom(long number, const std::string& tag, const std::string& type) {
    // The fields are separated by single spaces.
    return "  " + std::to_string(number) + " N 1 ARG " + tag + " " + type + " 0.0 1.0 0\n";
}

// Comes before the atom lines of a test PSF.
inline const std::string psf_preamble = "PSF\n\n       1 !NTITLE\n REMARKS test\n\n";

}  // namespace qvtest
