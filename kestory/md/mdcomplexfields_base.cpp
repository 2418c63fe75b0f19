#include <algorithm>

#include "kestory/md/mdcomplexfields.hpp"

namespace kestory {

void MD_complexField::inherit_parameters(const MDField& sub) {
    header = sub.header;
    nperbin = sub.nperbin;
    cpol_bins = sub.cpol_bins;
    plotfreq = sub.plotfreq;
    axislabels = sub.axislabels;
    labels = sub.labels;
}

void MD_complexField::inherit_from(const MDField& source, std::initializer_list<const Field*> inputs) {
    set_raw(source.Raw);
    fname = source.fname;
    dtype = source.dtype;
    for (const Field* f : inputs) maxrec = std::min(maxrec, f->maxrec);
    inherit_parameters(source);
}

}  // namespace kestory
