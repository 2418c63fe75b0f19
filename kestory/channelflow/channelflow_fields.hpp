#pragma once
// Fields of a channelflow run: the velocity (base flow added to u) and the
// quantities derived from it. Derivatives are taken on the grid's own points
// (x, z uniform, y the cosine points) over the whole domain, and only then
// cut to the bin limits, so a window never loses its neighbours.
#include <memory>
#include <string>

#include "kestory/channelflow/channelflow_rawdata.hpp"
#include "kestory/core/source_field.hpp"

namespace kestory {

class ChannelflowField : public SourceField {
public:
    std::string family() const override { return "channelflowfields"; }
    const Channelflow_RawData& reader() const { return static_cast<const Channelflow_RawData&>(*Raw); }

protected:
    ChannelflowField() = default;
};

// u, v, w: the stored deviation with the base flow added to u. Units are
// channelflow's: lengths in half channel heights, velocities in its velocity scale.
class Channelflow_vField : public ChannelflowField {
public:
    explicit Channelflow_vField(const std::string& fdir);

protected:
    bool reads_raw_records() const override { return true; }
};

// The base of the derived fields: the reader and parameters of one sub-field.
class Channelflow_complexField : public ChannelflowField {
public:
    // header, nperbin, plotfreq, axislabels, labels and the reader of `sub`; cpol_bins false.
    void inherit_parameters(const ChannelflowField& sub);

protected:
    Channelflow_complexField() = default;
    // inherit_parameters, and refresh counts `sub` again: it checks its own record count when read.
    void inherit_from(ChannelflowField& sub);
};

// Component 3i + j = ∂v_i/∂x_j.
class Channelflow_strainField : public Channelflow_complexField {
public:
    explicit Channelflow_strainField(const std::string& fdir, const std::string& rectype = "bins");
    std::shared_ptr<Channelflow_vField> vField;
    FieldArray read(long startrec, long endrec, const ReadOptions& options = {}) override;
};

// Component 3j + k = v_j · v_k.
class Channelflow_uuField : public Channelflow_complexField {
public:
    explicit Channelflow_uuField(const std::string& fdir, const std::string& rectype = "bins");
    std::shared_ptr<Channelflow_vField> vField;
    FieldArray read(long startrec, long endrec, const ReadOptions& options = {}) override;
};

// The curl of v.
class Channelflow_vortField : public Channelflow_complexField {
public:
    explicit Channelflow_vortField(const std::string& fdir, const std::string& rectype = "bins");
    std::shared_ptr<Channelflow_strainField> strainField;
    FieldArray read(long startrec, long endrec, const ReadOptions& options = {}) override;
};

// The sum of the squares of the nine strain components.
class Channelflow_dissipField : public Channelflow_complexField {
public:
    explicit Channelflow_dissipField(const std::string& fdir, const std::string& rectype = "bins");
    std::shared_ptr<Channelflow_strainField> strainField;
    FieldArray read(long startrec, long endrec, const ReadOptions& options = {}) override;
};

// ∂v_i/∂x_j of every record of `v` (three components) on the points of `grid`:
// central differences inside, one-sided at the ends, 0 along an axis of one point.
FieldArray channelflow_strain(const FieldArray& v, const Grid& grid);

}  // namespace kestory
