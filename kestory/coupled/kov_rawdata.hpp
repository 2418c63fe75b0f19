#pragma once
// The merged records of a coupled field as a reader, for what takes a reader
// (a plain Field, the exports): records, grid and record range are the
// coupled field's.
#include <memory>

#include "kestory/core/rawdata.hpp"
#include "kestory/coupled/kov_fields.hpp"

namespace kestory {

class KOV_RawData : public RawData {
public:
    explicit KOV_RawData(std::shared_ptr<KOVField> field);
    double get_maxrec() override { return maxrec; }
    GridTopology get_gridtopology() override;
    FieldArray read(long startrec, long endrec, const ReadOptions& options = {}) override;
    long values_per_bin() const override { return field_->nperbin; }

private:
    std::shared_ptr<KOVField> field_;
};

}  // namespace kestory
