#pragma once
// A reader that has the grid of an MD results directory but no quantity of its
// own: it parses "simulation_header", lays out the bins exactly as the MD
// reader does and opens no record file. The example and dummy fields stand on it.
#include "kestory/md/mdrawdata.hpp"

namespace kestory {

class MD_HeaderRawData : public RawData {
public:
    // `nperbin` values per bin; `maxrec` is fixed, there being no files to count.
    MD_HeaderRawData(const std::string& fdir, long nperbin, double maxrec);

    long nperbin = 0;
    std::array<long, 3> nbins{};
    bool cpol_bins = false;
    std::array<double, 3> domain{};

    std::shared_ptr<HeaderData> read_header(const std::string& fdir) override;
    double get_maxrec() override { return maxrec; }
    GridTopology get_gridtopology() override;
    Volumes get_gridvolumes(const std::optional<BinLimits>& binlimits = std::nullopt) override;
    // Zeros of the shape the window would have, cut to the bin limits.
    FieldArray read(long startrec, long endrec, const ReadOptions& options = {}) override;
    long values_per_bin() const override { return nperbin; }

protected:
    std::optional<std::array<double, 3>> header_domain() const override { return domain; }
};

// Throws unless records startrec..endrec of `values_per_record` values each
// make an array that can be built (`where` names the source in the message).
void check_record_window(const std::string& where, long startrec, long endrec, std::size_t values_per_record);

}  // namespace kestory
