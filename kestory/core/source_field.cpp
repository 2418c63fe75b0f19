/*
 * Copies the header and binning parameters that a derived field shares with the field it is built
 * from.
 */
#include "kestory/core/source_field.hpp"

namespace kestory {

void SourceField::inherit_parameters(const SourceField& sub) {
    header = sub.header;
    nperbin = sub.nperbin;
    cpol_bins = sub.cpol_bins;
    plotfreq = sub.plotfreq;
    axislabels = sub.axislabels;
    labels = sub.labels;
}

}  // namespace kestory
