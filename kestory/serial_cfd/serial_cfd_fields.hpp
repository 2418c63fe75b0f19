#pragma once
// Fields of the serial Couette solver: velocity, momentum and the surface
// stresses on the four faces of each cell.
#include <array>
#include <memory>
#include <string>

#include "kestory/core/source_field.hpp"
#include "kestory/serial_cfd/serial_cfd_rawdata.hpp"

namespace kestory {

class Serial_CFDField : public SourceField {
public:
    // Halo layers of the records along x, y, z, for the coupled-run fields.
    static constexpr std::array<long, 3> nhalos{0, 1, 0};
    std::string family() const override { return "serial_cfdfields"; }
    const Serial_CFD_RawData& reader() const;

protected:
    Serial_CFDField() = default;
    // A reader on fdir/fname with `values_per_bin` values per cell, and the
    // field set-up from it; plotfreq is the header's continuum_tplot.
    void construct(const std::string& fdir, const std::string& fname, long values_per_bin);
    bool reads_raw_records() const override { return true; }
};

// u, v, w of each cell.
class Serial_CFD_vField : public Serial_CFDField {
public:
    explicit Serial_CFD_vField(const std::string& fdir, const std::string& fname = "continuum_vbins");
};

// The velocity times the header's rho, which is read at each read.
class Serial_CFD_momField : public Serial_CFDField {
public:
    explicit Serial_CFD_momField(const std::string& fdir, const std::string& fname = "continuum_vbins");
    FieldArray read(long startrec, long endrec, const ReadOptions& options = {}) override;

protected:
    bool reads_raw_records() const override { return false; }
};

// The stress on the right, top, left and bottom faces of each cell, from one
// of continuum_tau_xx, _xy, _yx, _yy; DataMismatch for any other file.
class Serial_CFD_StressField : public Serial_CFDField {
public:
    explicit Serial_CFD_StressField(const std::string& fdir, const std::string& fname = "continuum_tau_xy");
};

}  // namespace kestory
