/*
 * Exposes a coupled field through the RawData interface. The constructor copies the field's
 * directory, header, grid, record count and bin widths, while values per bin and each read are
 * delegated to the held field at call time.
 */
#include "kestory/coupled/kov_rawdata.hpp"

#include <utility>

namespace kestory {

KOV_RawData::KOV_RawData(std::shared_ptr<KOVField> field) : field_(std::move(field)) {
    fdir = field_->fdir;
    fname = field_->kovdir + "coupler_header";
    header = field_->header;
    grid = field_->grid;
    maxrec = field_->maxrec;
    dx = field_->kov_dxyz[0];
    dy = field_->kov_dxyz[1];
    dz = field_->kov_dxyz[2];
}

GridTopology KOV_RawData::get_gridtopology() {
    GridTopology t;
    t.centres = grid;
    t.widths = field_->kov_dxyz;
    for (int a = 0; a < 3; ++a) t.nbins[a] = static_cast<long>(grid[a].size());
    return t;
}

FieldArray KOV_RawData::read(long startrec, long endrec, const ReadOptions& options) {
    return field_->read(startrec, endrec, options);
}

}  // namespace kestory
