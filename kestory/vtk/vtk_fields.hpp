#pragma once
// The one field of a VTK rectilinear-grid series: its "Scalar" or "Vector"
// cell array on the cell centres of the first file's grid.
#include <string>

#include "kestory/core/source_field.hpp"
#include "kestory/vtk/vtk_rawdata.hpp"

namespace kestory {

class VTKField : public SourceField {
public:
    VTKField(const std::string& fdir, const std::string& fname);
    std::string family() const override { return "vtkfields"; }
    const VTK_RawData& reader() const;

protected:
    bool reads_raw_records() const override { return true; }
};

}  // namespace kestory
