#pragma once
// Reader of the MD code's binned binary record files: one file holding all
// records back to back ("mbins"), or one file per record ("mbins.0000042").
#include "kestory/core/binned_rawdata.hpp"

namespace kestory {

// The grid of the MD code's bins as a "simulation_header" describes it, with
// the domain lengths it spans; shared by every reader of MD bins.
struct MDGridTopology : GridTopology {
    std::array<double, 3> domain{};
};

// Whether the header's bins are cylindrical; a header without "cpol_bins"
// gets the value false stored under that name.
bool md_cpol_bins(HeaderData& header);
// Bin counts from gnbins1..3, domain lengths (Cartesian or cylindrical) and
// centred bin coordinates; `nperbin` only bounds the size of one record.
MDGridTopology md_gridtopology(const HeaderData& header, bool cpol_bins, long nperbin);
// Bin volumes [x, y, z, 1] of a grid with the given widths, cut to `binlimits`.
Volumes md_gridvolumes(const Grid& grid, const std::array<double, 3>& widths, bool cpol_bins, const HeaderData& header,
                       const std::optional<BinLimits>& binlimits);

class MD_RawData : public BinnedRawData {
public:
    // dtype: "i" (4-byte integer) or "d" (8-byte double).
    MD_RawData(const std::string& fdir, const std::string& fname, const std::string& dtype, long nperbin);

    bool cpol_bins = false;
    std::array<double, 3> domain{};

    std::shared_ptr<HeaderData> read_header(const std::string& fdir) override;
    GridTopology get_gridtopology() override;
    Volumes get_gridvolumes(const std::optional<BinLimits>& binlimits = std::nullopt) override;

    // Old names, kept for scripts that still call them.
    GridTopology get_bintopology();
    Volumes get_binvolumes(const std::optional<BinLimits>& binlimits = std::nullopt);

protected:
    std::optional<std::array<double, 3>> header_domain() const override { return domain; }
};

}  // namespace kestory
