/*
 * Wraps one VTK series' raw reader as a field: one label for Scalar data, three for Vector, and
 * the reader's step spacing as plotfreq.
 */
#include "kestory/vtk/vtk_fields.hpp"

namespace kestory {

VTKField::VTKField(const std::string& fdir_, const std::string& fname_) {
    auto raw = std::make_shared<VTK_RawData>(fdir_, fname_);
    set_raw(raw);
    fname = fname_;
    labels = raw->nperbin == 1 ? std::vector<std::string>{"component"} : std::vector<std::string>{"x", "y", "z"};
    axislabels = {"x", "y", "z"};
    plotfreq = raw->plotfreq;
}

const VTK_RawData& VTKField::reader() const { return static_cast<const VTK_RawData&>(*Raw); }

}  // namespace kestory
