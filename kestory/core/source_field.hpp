#pragma once
// The base of every source's field family: what a field knows of the files it
// reads beyond the Field set-up, and what a derived field copies from its input.
#include <memory>
#include <string>

#include "kestory/core/field.hpp"

namespace kestory {

class SourceField : public Field {
public:
    std::string fname;
    std::string dtype = "d";
    std::shared_ptr<HeaderData> header;
    bool cpol_bins = false;

protected:
    SourceField() = default;
    // header, nperbin, cpol_bins, plotfreq, axislabels and labels of `sub`.
    void inherit_parameters(const SourceField& sub);
};

}  // namespace kestory
