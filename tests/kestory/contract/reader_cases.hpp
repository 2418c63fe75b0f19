#pragma once
// One case struct per raw reader for the reader contract suite.
//
// How a new reader joins: write a struct like the ones below and add it to
// `AllReaders` (and to `PerRecordReaders` when each record is its own file or
// set of files). The struct has
//   static constexpr const char* name;           shown in the test names
//   a default constructor                        writes a tiny results directory into a temp dir
//   std::shared_ptr<kestory::RawData> open()     the reader on that directory
//   static constexpr long maxrec;                the last record it holds (at least 2;
//                                                records 1 and 2 differ and record 1 is not all zeros)
//   static constexpr std::array<std::size_t, 3> bins;  bins in x, y, z
//   static constexpr std::size_t values_per_bin;
// and, for per-record readers,
//   std::string remove_record(long rec)          deletes record `rec`'s file(s) after the reader
//                                                is open; returns the path the reader reports missing.
#include <array>
#include <cstdlib>
#include <stdexcept>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "kestory/cfd/cfd_rawdata.hpp"
#include "kestory/channelflow/channelflow_rawdata.hpp"
#include "kestory/coupled/kov_rawdata.hpp"
#include "kestory/lammps/lammps_rawdata.hpp"
#include "kestory/md/mdrawdata.hpp"
#include "kestory/openfoam/openfoam_rawdata.hpp"
#include "kestory/serial_cfd/serial_cfd_fields.hpp"
#include "kestory/serial_cfd/serial_cfd_rawdata.hpp"
#include "kestory/vtk/vtk_rawdata.hpp"
#include "testdirs.hpp"

namespace contract {

namespace fs = std::filesystem;

// --- MD: binned binary records ------------------------------------------------------------

inline const qvtest::MDLayout md_layout{3, 4, 2, 2, 3.0, 4.0, 2.0};

// Every element of every record different, so a misplaced record or bin shows.
inline double md_value(long i, long j, long k, long r, long c) { return 1.0 + i + 10 * j + 100 * k + 1000 * c + 10000 * r; }

struct MDSingleFile {
    static constexpr const char* name = "MDSingleFile";
    static constexpr long maxrec = 3;
    static constexpr std::array<std::size_t, 3> bins{3, 4, 2};
    static constexpr std::size_t values_per_bin = 2;
    qvtest::TempDir dir;
    MDSingleFile() {
        qvtest::write_header(dir.path(), md_layout);
        qvtest::write_records(dir.path(), "vbins", md_layout, maxrec + 1, md_value);
    }
    std::shared_ptr<kestory::RawData> open() const {
        return std::make_shared<kestory::MD_RawData>(dir.path(), "vbins", "d", md_layout.nperbin);
    }
};

struct MDPerRecord {
    static constexpr const char* name = "MDPerRecord";
    static constexpr long maxrec = 3;
    static constexpr std::array<std::size_t, 3> bins{3, 4, 2};
    static constexpr std::size_t values_per_bin = 2;
    qvtest::TempDir dir;
    MDPerRecord() {
        qvtest::write_header(dir.path(), md_layout);
        qvtest::write_records(dir.path(), "vbins", md_layout, maxrec + 1, md_value, true);
    }
    std::shared_ptr<kestory::RawData> open() const {
        return std::make_shared<kestory::MD_RawData>(dir.path(), "vbins", "d", md_layout.nperbin);
    }
    std::string remove_record(long rec) const {
        char name[32];
        std::snprintf(name, sizeof name, "vbins.%07ld", rec);
        fs::remove(dir / name);
        return dir / name;
    }
};

// --- OpenFOAM: copies of the lid-driven cavity cases (time directories 0 ... 0.015) ------

inline std::string openfoam_case(const std::string& name) { return std::string(QV_TEST_DATA) + "/openfoam/" + name; }
inline const char* openfoam_times[] = {"0", "0.005", "0.01", "0.015"};

struct OpenFOAMSerial {
    static constexpr const char* name = "OpenFOAMSerial";
    static constexpr long maxrec = 3;
    static constexpr std::array<std::size_t, 3> bins{8, 12, 4};
    static constexpr std::size_t values_per_bin = 3;
    qvtest::TempDir tmp;
    std::string dir = tmp / "case/";
    OpenFOAMSerial() { fs::copy(openfoam_case("ascii"), dir, fs::copy_options::recursive); }
    std::shared_ptr<kestory::RawData> open() const { return std::make_shared<kestory::OpenFOAM_RawData>(dir, "U", 3); }
    // The time directory goes with its field: the reader listed it when it opened.
    std::string remove_record(long rec) const {
        const std::string time = dir + openfoam_times[rec];
        fs::remove_all(time);
        return time + "/U";
    }
};

struct OpenFOAMDecomposed {
    static constexpr const char* name = "OpenFOAMDecomposed";
    static constexpr long maxrec = 3;
    static constexpr std::array<std::size_t, 3> bins{8, 12, 4};
    static constexpr std::size_t values_per_bin = 3;
    qvtest::TempDir tmp;
    std::string dir = tmp / "case/";
    OpenFOAMDecomposed() { fs::copy(openfoam_case("decomposed"), dir, fs::copy_options::recursive); }
    std::shared_ptr<kestory::RawData> open() const { return std::make_shared<kestory::OpenFOAM_RawData>(dir, "U", 3); }
    // One processor's share is enough to lose the record.
    std::string remove_record(long rec) const {
        const std::string path = dir + "processor2/" + openfoam_times[rec] + "/U";
        fs::remove(path);
        return path;
    }
};

// --- LAMMPS: one chunk-average text file of all records -----------------------------------

struct LAMMPSChunks {
    static constexpr const char* name = "LAMMPSChunks";
    static constexpr long maxrec = 3;
    static constexpr std::array<std::size_t, 3> bins{3, 4, 2};
    static constexpr std::size_t values_per_bin = 2;
    qvtest::TempDir dir;
    LAMMPSChunks() {
        std::string text = "# Chunk-averaged data\n# Timestep Number-of-chunks Total-count\n"
                           "# Chunk Coord1 Coord2 Coord3 Ncount vx vy\n";
        for (long r = 0; r <= maxrec; ++r) {
            text += std::to_string(100 * (r + 1)) + " 24 24\n";
            long chunk = 0;
            for (long i = 0; i < 3; ++i)
                for (long j = 0; j < 4; ++j)
                    for (long k = 0; k < 2; ++k) {  // the third coordinate fastest, as LAMMPS writes
                        text += std::to_string(++chunk) + " " + std::to_string(i + 0.5) + " " + std::to_string(j + 0.5) +
                                " " + std::to_string(k + 0.5) + " 1 " + std::to_string(md_value(i, j, k, r, 0)) + " " +
                                std::to_string(md_value(i, j, k, r, 1)) + "\n";
                    }
        }
        qvtest::write_text(dir / "3dgrid", text);
    }
    std::shared_ptr<kestory::RawData> open() const {
        return std::make_shared<kestory::LAMMPS_RawData>(dir.path(), "3dgrid", std::vector<std::string>{"vx", "vy"});
    }
};

// --- VTK: a copy of the "Vector" series written by VTK's writer (steps 0, 50, 100) ----------

struct VTKSeries {
    static constexpr const char* name = "VTKSeries";
    static constexpr long maxrec = 2;
    static constexpr std::array<std::size_t, 3> bins{4, 3, 2};
    static constexpr std::size_t values_per_bin = 3;
    qvtest::TempDir dir;
    VTKSeries() {
        for (long step : {0, 50, 100}) fs::copy(std::string(QV_TEST_DATA) + "/vtk/default/" + file(step), dir / file(step));
    }
    std::shared_ptr<kestory::RawData> open() const { return std::make_shared<kestory::VTK_RawData>(dir.path(), "vel"); }
    std::string remove_record(long rec) const {
        const std::string path = dir / file(rec * 50);
        fs::remove(path);
        return path;
    }
    static std::string file(long step) {
        char name[32];
        std::snprintf(name, sizeof name, "vel.%08ld.vtr", step);
        return name;
    }
};

// --- CFD solver: report, input and one subdomain file per output ---------------------------

struct CFDSubdomains {
    static constexpr const char* name = "CFDSubdomains";
    static constexpr long maxrec = 3;
    static constexpr std::array<std::size_t, 3> bins{3, 4, 2};  // nx 6, ny 5 (two y halo layers), nz 5
    static constexpr std::size_t values_per_bin = 3;
    qvtest::TempDir dir;
    CFDSubdomains() {
        qvtest::write_text(dir / "report", "report\n\n\nnx 6 | ny 5 | nz 5\nxL 3 | yL 2 | zL 2\nngx 3 | ngy 2 | ngz 2\n");
        qvtest::write_text(dir / "input", "100 Re\n");
        for (long out = 0; out <= maxrec + 1; ++out) {  // output 0 is the initial state, not a record
            std::vector<double> v;
            for (long c = 0; c < 3; ++c)
                for (long j = 0; j < 4; ++j)
                    for (long i = 0; i < 3; ++i)
                        for (long k = 0; k < 2; ++k) v.push_back(md_value(i, j, k, out - 1, c));  // z fastest
            std::ofstream(file(out), std::ios::binary)
                .write(reinterpret_cast<const char*>(v.data()), static_cast<std::streamsize>(v.size() * sizeof(double)));
        }
    }
    std::shared_ptr<kestory::RawData> open() const { return std::make_shared<kestory::CFD_RawData>(dir.path()); }
    std::string remove_record(long rec) const {
        fs::remove(file(rec + 1));
        return file(rec + 1);
    }
    std::string file(long out) const { return dir / ("uSubDom." + std::to_string(5 * out)); }
};

// --- Serial Couette solver: binned binary records with a halo layer below and above in y ---

// 3 x 2 cells and the two halo rows: records of 3 x 4 x 1 cells.
inline const qvtest::MDLayout serial_cfd_layout{3, 4, 1, 2, 3.0, 2.0, 1.0};

inline void write_continuum_header(const std::string& dir) {
    qvtest::write_text(dir + "continuum_header",
                       "Cells in x ;  nx ; 3\nCells in y ;  ny ; 2\nCells in z ;  nz ; 1\n"
                       "Length in x ;  lx ; 3.0\nLength in y ;  ly ; 2.0\nLength in z ;  lz ; 1.0\n"
                       "Density ;  rho ; 1.0\nSteps between records ;  continuum_tplot ; 1\n");
}

struct SerialCFDSingleFile {
    static constexpr const char* name = "SerialCFDSingleFile";
    static constexpr long maxrec = 3;
    static constexpr std::array<std::size_t, 3> bins{3, 4, 1};
    static constexpr std::size_t values_per_bin = 2;
    qvtest::TempDir dir;
    SerialCFDSingleFile() {
        write_continuum_header(dir.path());
        qvtest::write_records(dir.path(), "continuum_vbins", serial_cfd_layout, maxrec + 1, md_value);
    }
    std::shared_ptr<kestory::RawData> open() const {
        return std::make_shared<kestory::Serial_CFD_RawData>(dir.path(), "continuum_vbins", "d", 2);
    }
};

struct SerialCFDPerRecord {
    static constexpr const char* name = "SerialCFDPerRecord";
    static constexpr long maxrec = 3;
    static constexpr std::array<std::size_t, 3> bins{3, 4, 1};
    static constexpr std::size_t values_per_bin = 2;
    qvtest::TempDir dir;
    SerialCFDPerRecord() {
        write_continuum_header(dir.path());
        qvtest::write_records(dir.path(), "continuum_vbins", serial_cfd_layout, maxrec + 1, md_value, true);
    }
    std::shared_ptr<kestory::RawData> open() const {
        return std::make_shared<kestory::Serial_CFD_RawData>(dir.path(), "continuum_vbins", "d", 2);
    }
    std::string remove_record(long rec) const {
        char name[40];
        std::snprintf(name, sizeof name, "continuum_vbins.%07ld", rec);
        fs::remove(dir / name);
        return dir / name;
    }
};

// --- channelflow: three real records (u0, u5, u10.h5) of 4 x 11 x 8 points ------------------
// Not among the per-record readers: its "skip" refuses a missing record.

struct ChannelflowRun {
    static constexpr const char* name = "ChannelflowRun";
    static constexpr long maxrec = 2;
    static constexpr std::array<std::size_t, 3> bins{4, 11, 8};
    static constexpr std::size_t values_per_bin = 3;
    qvtest::TempDir dir;
    ChannelflowRun() {
        for (const char* f : {"u0.h5", "u5.h5", "u10.h5", "Ubase.asc"}) {
            fs::copy(std::string(QV_TEST_DATA) + "/channelflow/run/" + f, dir / f);
        }
    }
    std::shared_ptr<kestory::RawData> open() const { return std::make_shared<kestory::Channelflow_RawData>(dir.path()); }
};

// --- coupled runs: the merged records of an MD part and a serial Couette part ------------------
// Written by tools/coupled_sample: MD 4 x 4 x 2 bins of 1, continuum cells of 2 x 2 x 2, one overlap
// cell; merged, 2 continuum-sized MD cells less the top one and 4 continuum rows less the halo below.

struct CoupledRun {
    static constexpr const char* name = "CoupledRun";
    static constexpr long maxrec = 3;
    static constexpr std::array<std::size_t, 3> bins{2, 4, 1};
    static constexpr std::size_t values_per_bin = 3;
    qvtest::TempDir dir;
    CoupledRun() {
        const std::string cmd = std::string("'") + QV_COUPLED_SAMPLE + "' '" + dir.path() +
                                "' --md-bins 4 4 2 --md-domain 4 4 2 --cells 2 2 --cell-height 2 --overlap 1"
                                " --constrained 1 1 --records 4 > /dev/null";
        if (std::system(cmd.c_str()) != 0) throw std::runtime_error(cmd + " failed");
    }
    std::shared_ptr<kestory::RawData> open() const {
        auto field = std::make_shared<kestory::KOV_vField>(
            dir.path(), kestory::md_velocity_type(),
            kestory::cfd_field_type<kestory::Serial_CFD_vField>("Serial_CFD_vField"), "kov/", "zentrim/results/",
            "couette_serial/results/");
        return std::make_shared<kestory::KOV_RawData>(field);
    }
};

using AllReaders = ::testing::Types<MDSingleFile, MDPerRecord, OpenFOAMSerial, OpenFOAMDecomposed, LAMMPSChunks, VTKSeries,
                                      CFDSubdomains, ChannelflowRun, SerialCFDSingleFile, SerialCFDPerRecord,
                                      CoupledRun>;
using PerRecordReaders = ::testing::Types<MDPerRecord, OpenFOAMSerial, OpenFOAMDecomposed, VTKSeries, CFDSubdomains,
                                          SerialCFDPerRecord>;

struct CaseName {
    template <class Case>
    static std::string GetName(int) { return Case::name; }
};

}  // namespace contract
