#pragma once
// Reader of the serial Couette solver's binned records: the record format of
// the MD code (read by the core's BinnedRawData), with the grid taken from
// "continuum_header" and one halo layer of cells below and above in y.
#include <array>
#include <memory>
#include <optional>
#include <string>

#include "kestory/core/binned_rawdata.hpp"

namespace kestory {

class Serial_CFD_RawData : public BinnedRawData {
public:
    // DataNotAvailable when the header or the files of `fname` are missing;
    // FormatError naming the header when a size or length in it is not usable.
    Serial_CFD_RawData(const std::string& fdir, const std::string& fname, const std::string& dtype = "d",
                       long nperbin = 1);

    long halox = 1, haloy = 1, haloz = 1;
    long nx = 0, ny = 0, nz = 0;     // header cells + 1 each
    long nrx = 0, nry = 0, nrz = 0;  // cells of one record: nx, ny + 2 halo layers, 1
    double xL = 0, yL = 0, zL = 0;
    std::array<double, 3> xyzL{};

    std::shared_ptr<HeaderData> read_header(const std::string& fdir) override;
    GridTopology get_gridtopology() override;
    Volumes get_gridvolumes(const std::optional<BinLimits>& binlimits = std::nullopt) override;
    // Old name, kept for scripts that still call it.
    GridTopology get_grid();

protected:
    std::optional<std::array<double, 3>> header_domain() const override { return xyzL; }

private:
    void take_header_sizes();
};

}  // namespace kestory
