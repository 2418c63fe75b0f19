#pragma once
// The catalogue of a LAMMPS run: the chunk-average file named by the
// "ave/chunk" line that follows a "chunk/atom bin/3d" line in log.lammps
// (else "3dgrid"), and the fields its columns allow.
#include <optional>
#include <string>

#include "kestory/core/postproc.hpp"

namespace kestory {

// The word after the word "file" of the last "ave/chunk" line that directly
// follows a "chunk/atom bin/3d" line (one without "cfdbccompute") in the log
// `logfile`; nothing when there is none.
std::optional<std::string> lammps_output_name(const std::string& logfile);

class LAMMPS_PostProc : public PostProc {
public:
    // resultsdir ends in "/". FileNotFound when it is not a directory;
    // NoResultsInDir when the chunk file is absent or offers no field.
    explicit LAMMPS_PostProc(const std::string& resultsdir);

    std::string fname;  // the output name as the log gives it (or "3dgrid")
    std::string path;   // the file the fields read: resultsdir + fname less every "lammps/"
};

}  // namespace kestory
