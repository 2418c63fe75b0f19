#pragma once
// Prepares a results directory for VMD: the VMD scripts beside the results,
// the trajectory in DCD form, and the files the scripts read (averaging
// parameters, trajectory intervals, colour range and map, one DX volume per
// record). Calling order: construct, copy_tclfiles(), reformat(),
// write_vmd_header(), write_vmd_intervals(), write_dx_range(), writecolormap().
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kestory/core/field.hpp"
#include "kestory/core/headerdata.hpp"

namespace kestory {

class VMDFields {
public:
    // fdir defaults to the field's directory; scriptdir to the library's own data folder.
    explicit VMDFields(std::shared_ptr<Field> fieldobj, std::optional<std::string> fdir = std::nullopt,
                       std::optional<std::string> scriptdir = std::nullopt);

    // Creates vol_dir and copies scriptdir + "vmd_tcl/" into vmd_dir; must come before the writers.
    void copy_tclfiles();
    // Converts the raw trajectory when the run is unfinished and it is newer than the DCD.
    void reformat();
    void reformat_vmdtemp();
    void write_vmd_header();
    // Must come before write_dx_range.
    void write_vmd_intervals();
    // DX volumes of the records in each interval, and "colour_range": the given
    // clims (two values), or the largest mean minimum and maximum of the
    // normalised records.
    void write_dx_range(long component = 0, std::optional<std::vector<double>> clims = std::nullopt);
    void writecolormap(const std::string& cmap = "RdYlBu_r");

    std::string fdir, scriptdir;
    std::shared_ptr<Field> fieldobj;
    std::string vmdfile = "vmd_out.dcd";
    std::shared_ptr<HeaderData> header;
    long Nsteps = 0, initialstep = 0;
    bool finished = false;
    long vmd_skip = 1;
    std::vector<long> starts, ends;
    std::string Nave;
    std::string vmd_dir, vol_dir;
    std::vector<std::pair<long, long>> vmdintervals;

private:
    void require_vol_dir(const std::string& writer) const;
    // First and one-past-last record of an interval, the last cut at the field's last record.
    std::pair<long, long> records_of(const std::pair<long, long>& interval) const;
};

}  // namespace kestory
