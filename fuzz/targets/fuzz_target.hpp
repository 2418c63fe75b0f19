#pragma once
// The fuzz targets' bodies. Each takes any bytes: the library's own exceptions
// are a clean rejection of bad input, and a body lets every other exception
// escape, so that libFuzzer (or the replay test) sees it as a finding.
#include <string>
#include <string_view>
#include <vector>

namespace qvfuzz {

using Body = void (*)(std::string_view input);

void md_header(std::string_view input);
void md_records(std::string_view input);
void lammps_chunk(std::string_view input);
void serial_cfd_header(std::string_view input);
void of_dictionary(std::string_view input);
void of_field(std::string_view input);
void of_mesh(std::string_view input);
void cmdline(std::string_view input);
void cfd_report(std::string_view input);
void cfd_input(std::string_view input);
void cfd_subdomain(std::string_view input);
void channelflow_fieldprops(std::string_view input);
void channelflow_names(std::string_view input);
void mol_state(std::string_view input);
void mol_raw_traj(std::string_view input);
void mol_dcd(std::string_view input);
void mol_psf(std::string_view input);
void mol_monomers(std::string_view input);
void mol_surface_grid(std::string_view input);
void vmd_progress(std::string_view input);
void coupled_header(std::string_view input);

struct Target {
    const char* name;
    // Its findings are kept in tests/data/<format>/bad/fuzz/<name>/.
    const char* format;
    Body body;
};

inline constexpr Target kTargets[] = {
    {"md_header", "md", md_header},
    {"md_records", "md", md_records},
    {"lammps_chunk", "lammps", lammps_chunk},
    {"of_dictionary", "openfoam", of_dictionary},
    {"of_field", "openfoam", of_field},
    {"of_mesh", "openfoam", of_mesh},
    {"cmdline", "cmdline", cmdline},
    {"serial_cfd_header", "serial_cfd", serial_cfd_header},
    {"cfd_report", "cfd", cfd_report},
    {"cfd_input", "cfd", cfd_input},
    {"cfd_subdomain", "cfd", cfd_subdomain},
    {"channelflow_fieldprops", "channelflow", channelflow_fieldprops},
    {"channelflow_names", "channelflow", channelflow_names},
    {"mol_state", "molecules", mol_state},
    {"mol_raw_traj", "molecules", mol_raw_traj},
    {"mol_dcd", "molecules", mol_dcd},
    {"mol_psf", "molecules", mol_psf},
    {"mol_monomers", "molecules", mol_monomers},
    {"mol_surface_grid", "molecules", mol_surface_grid},
    {"vmd_progress", "vmd", vmd_progress},
    {"coupled_header", "coupled", coupled_header},
};

// Splits the inputs that stand for several files (a header and its records,
// the five mesh files); the seed maker writes the same line between them.
inline constexpr std::string_view kFileSeparator = "\n--qvfuzz-next-file--\n";
std::vector<std::string_view> split_files(std::string_view input);

// Runs `step`; true when it finished, false when the library rejected the input.
template <class Step>
bool accepted(Step&& step);

// A directory of this process's own, emptied on each call; removed at exit.
const std::string& fresh_scratch_dir();
void write_file(const std::string& path, std::string_view bytes);
// Diagnostics the readers print go nowhere: they would only slow the fuzzing.
void silence_messages();

}  // namespace qvfuzz

#include "kestory/core/exceptions.hpp"

template <class Step>
bool qvfuzz::accepted(Step&& step) {
    try {
        step();
        return true;
    } catch (const kestory::Error&) {
        return false;
    } catch (const kestory::ProgramExit&) {
        return false;
    }
}
