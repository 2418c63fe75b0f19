#pragma once
// The raw reader of a channelflow run: one HDF5 file per output time
// (u0.h5, u5.h5, u12.500.h5, ...) holding the velocity's deviation from the
// run's base flow at the grid points. The grid is the file's own points with
// y rising from the lower wall; the base flow is added back to u.
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kestory/channelflow/channelflow_files.hpp"
#include "kestory/core/field.hpp"
#include "kestory/core/rawdata.hpp"

namespace kestory {

// The channelflow read option: the array axis along which the base flow
// varies (1, y, unless the data were arranged otherwise).
struct ChannelflowReadOptions {
    long wallnormaldir = 1;
};

class Channelflow_RawData : public RawData {
public:
    // The records of fdir. DataNotAvailable when there is none, a ".h5" name is
    // not u + time + ".h5" ("Unrecognised fileno:"), or the geometry is neither
    // in the first file's attributes nor to be had from channelflow's
    // fieldprops; FormatError naming the file when it is not HDF5 or its
    // velocity does not have the geometry's shape.
    explicit Channelflow_RawData(const std::string& fdir);

    std::vector<std::string> subdomlist;     // record file names in record order
    std::vector<ChannelflowRecordName> records;
    double plotfreq = 1;                     // time between the first two records (1 for one record)
    long npercell = 3;
    std::string filename;                    // record 0, whose geometry is read
    std::map<std::string, double> geom;      // the numbers the geometry came from
    std::string geometry_from;               // "attributes" or the fieldprops program run
    std::string fieldprops;                  // the fieldprops program, when it was needed
    long nx = 0, ny = 0, nz = 0;
    long nrx = 0, nry = 0, nrz = 0;
    double xL = 0, yL = 0, zL = 0;
    double a = -1, b = 1;                    // lower and upper wall
    std::vector<double> base_flow;           // U at the rising y points
    std::string base_flow_from;              // the Ubase.asc read, or "U(y) = y"

    FieldArray read(long startrec, long endrec, const ReadOptions& options = {}) override;
    // One record as stored (the deviation, no base flow), [x, y, z, component] on the rising grid.
    Array4 read_h5field(const std::string& path) const;
    // The same from an ASCII copy: nx·ny·nz·3 numbers, x slowest, component fastest, y as in the HDF5 file.
    Array4 read_asciifield(const std::string& path) const;
    // The ASCII copy of a ".h5" file: the ".asc" beside it, else made by a field2ascii program.
    std::string convert(const std::string& path) const;
    // N points from a to b crowded towards both ends: (a+b)/2 − (b−a)/2·cos(kπ/(N−1)).
    static Axis1D cosinegrid(double a, double b, long N);
    GridTopology get_gridtopology() override;
    std::map<std::string, double> get_geom() const { return geom; }
    std::pair<std::vector<std::string>, double> get_subdomlist() const { return {subdomlist, plotfreq}; }
    // Each point's own cell: boundaries halfway to its neighbours, the walls
    // bounding y, x and z periodic.
    Volumes get_gridvolumes(const std::optional<BinLimits>& binlimits = std::nullopt) override;
    GridTopology get_grid();
    Volumes get_binvolumes(const std::optional<BinLimits>& binlimits = std::nullopt);
    double get_maxrec() override { return maxrec; }
    // Lists the record files again and counts up to the newest that opens as
    // HDF5 with a velocity dataset of the grid's shape; newer files are still
    // being written. Once counted, a record stays counted.
    double refresh() override;
    long values_per_bin() const override { return npercell; }
    // The time in the record's file name, as written there.
    std::optional<RecordTime> record_time(long rec) const override;

private:
    void read_geometry();
    void geometry_from_fieldprops();
    void read_grid(const std::array<std::optional<std::size_t>, 3>& point_counts);
    void read_base_flow();
    void check_extent(const std::string& path) const;
    void read_record_into(const std::string& path, double* out, std::size_t component_stride) const;
    void check_wallnormaldir(long wallnormaldir) const;
    void add_base_flow(FieldArray& out, std::size_t slot, long wallnormaldir) const;
    void say_if_out_of_range(long startrec, long endrec) const;
    bool holds_whole_record(const std::string& path) const;

    std::size_t refreshed_count_ = 0;  // records the last refresh counted
};

}  // namespace kestory
