#pragma once
// The catalogue of a coupled run: its marker is kov/coupler_header; it tries
// each known pair of MD code and continuum code and offers "KOV Velocity",
// "KOV Momentum" and "KOV Stress".
#include <optional>
#include <string>

#include "kestory/core/postproc.hpp"
#include "kestory/coupled/kov_fields.hpp"

namespace kestory {

class KOV_PostProc : public PostProc {
public:
    // FileNotFound when `resultsdir` is no directory; NoResultsInDir when it
    // has no kov/coupler_header. Each attempt is printed; an attempt whose
    // files are missing or unusable is printed with its error and the next one
    // follows, and a later pair that works replaces an earlier one's entry.
    explicit KOV_PostProc(const std::string& resultsdir);
};

// The side classes of the catalogue's tables by class name ("MD_vField",
// "OpenFOAM_momField", ...); nothing for a name the tables do not hold.
std::optional<MDFieldType> md_type_named(const std::string& name);
std::optional<CFDFieldType> cfd_type_named(const std::string& name);

}  // namespace kestory
