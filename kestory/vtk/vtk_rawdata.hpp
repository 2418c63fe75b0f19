#pragma once
// The raw reader of a series of VTK rectilinear-grid files, one file per
// output step named <fname>.<step>.vtr (the step written "%08d"), each holding
// one cell array "Scalar" or "Vector". Record r is the r-th file in step
// order, so a series may start at any step and need not be evenly spaced.
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "kestory/core/rawdata.hpp"
#include "kestory/vtk/vtr_file.hpp"

namespace kestory {

class VTK_RawData : public RawData {
public:
    VTK_RawData(const std::string& fdir, const std::string& fname);

    std::vector<std::string> filelist;  // the series' files, in step order
    std::vector<long> steps;            // the output step of each file: record r was written at steps[r]
    // Step of the second file minus that of the first; 1 for a series of one
    // file, where no interval can be derived (a record then counts as one step).
    long plotfreq = 1;
    long nperbin = 0;
    std::string key;  // "Scalar" or "Vector"
    std::array<long, 3> nbins{};
    std::array<double, 3> domain{};  // the last point coordinate along each axis
    VtrPoints points;                 // the first file's point coordinates

    FieldArray read(long startrec, long endrec, const ReadOptions& options = {}) override;
    long get_plotfreq() const { return plotfreq; }
    long get_nperbin() const { return nperbin; }
    double get_maxrec() override { return maxrec; }
    // Lists the series again and counts up to the newest file that ends with
    // its closing </VTKFile> tag (VTK writes it last); newer files are still
    // being written. Once counted, a record stays counted.
    double refresh() override;
    // The step of the last file; DataNotAvailable when none is complete yet.
    long get_maxrecNo() const;
    GridTopology get_gridtopology() override;
    // dx * dy * dz for every cell, shape [x, y, z, 1].
    Volumes get_gridvolumes(const std::optional<BinLimits>& binlimits = std::nullopt) override;
    long values_per_bin() const override { return nperbin; }
    // The output step in the file's name.
    std::optional<RecordTime> record_time(long rec) const override;

private:
    // The series' files by step; FormatError for two files of one step.
    // A name without a step is passed over, with a message when `tell_skipped`.
    std::vector<std::pair<long, std::string>> series_files(bool tell_skipped) const;
    void take_files(const std::vector<std::pair<long, std::string>>& found);
    void read_first_file();
    void read_record(long rec, FieldArray& out, std::size_t slot) const;

    std::size_t refreshed_count_ = 0;  // records the last refresh counted
};

// The series in `fdir` (ending in "/"): the names of the .vtr files there, each
// cut at its first ".", once each, sorted.
std::vector<std::string> vtk_series_names(const std::string& fdir);

}  // namespace kestory
