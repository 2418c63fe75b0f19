#pragma once
// The base of every physical quantity: owns a raw reader and turns what it
// reads into profiles, contours, quivers, spectra, gradients and exports.
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "kestory/core/fieldarray.hpp"
#include "kestory/core/numerics.hpp"
#include "kestory/core/rawdata.hpp"

namespace kestory {

using Array3 = xt::xtensor<double, 3, xt::layout_type::column_major>;
using Array4 = xt::xtensor<double, 4, xt::layout_type::column_major>;

// Cell-centred values on the field's grid, interpolated piecewise linearly and
// extrapolated linearly beyond the outermost centres.
class GridInterpolator {
public:
    GridInterpolator(Grid grid, Array3 values);
    double operator()(double x, double y, double z) const;
    const Grid& grid() const { return grid_; }

private:
    Grid grid_;
    Array3 values_;
};

// The wall-normal interval of a cosine-clustered grid: Ny points from a to b.
struct CosineGrid {
    long Ny = 0;
    double a = 0;
    double b = 0;
};

class Field {
public:
    explicit Field(std::shared_ptr<RawData> raw);
    virtual ~Field() = default;

    std::shared_ptr<RawData> Raw;
    std::string fdir;
    Grid grid;
    double maxrec = 0;
    long nperbin = 0;
    long plotfreq = 1;
    std::vector<std::string> labels;
    std::array<std::string, 3> axislabels{"x", "y", "z"};
    // Memory budget of one streamed chunk of records (at least one record is read).
    std::size_t chunk_bytes = std::size_t{16} << 20;

    // Tracks which of the initial axes of an array are still present while a
    // chain of reductions removes some of them.
    class AxisManager {
    public:
        int nreduced = 0;
        std::array<bool, 5> axisactive{true, true, true, true, true};
        void reduce_axes(const std::vector<int>& axes);
        std::optional<int> current_axis_number(int axis) const;
        std::vector<std::optional<int>> current_axes_numbers(const std::vector<int>& axes) const;
    };

    // Counts again the complete records of the field's reader and of the
    // fields it is built from, without reopening (a run still writing);
    // maxrec becomes the smallest of their last records, which it returns.
    double refresh();
    // `input` bounds this field's records too (a field built from others):
    // refresh counts it again first. It must live as long as this field.
    void count_records_with(Field& input);

    // --- reading and reductions ---------------------------------------------
    virtual FieldArray read(long startrec, long endrec, const ReadOptions& options = {});
    virtual FieldArray read_halo(long startrec, long endrec, const ReadOptions& options = {});
    // Mean over `avgaxes` of records startrec..endrec. When the record axis is
    // averaged the records are streamed in bounded chunks.
    virtual Array averaged_data(long startrec, long endrec, const std::vector<int>& avgaxes = {},
                                const ReadOptions& options = {});
    // Whether the reader marks left-out cells with NaN, which means skip.
    bool masks_cells() const;
    // Per spatial axis, the weights of the bins `read` returns with `options`:
    // their widths scaled to a mean of 1, empty where the reader's bins are
    // evenly spaced. Spatial means weight by them, so that over a graded mesh
    // they are volume means; a sum over an axis still counts its bins.
    std::array<std::vector<double>, 3> bin_weights(const ReadOptions& options = {}) const;
    // Sums over `avgaxes`, streamed through bounded pieces when the record axis
    // is among them; `count` is the number of values summed into each entry
    // (records actually read, times the lengths of the other summed axes).
    // Ratio fields sum numerator and denominator this way before dividing.
    struct Summed {
        Array sum;
        double count = 0;
    };
    Summed summed_data(long startrec, long endrec, const std::vector<int>& avgaxes, const ReadOptions& options = {});
    // The mean over `avgaxes` (the record axis among them) with the standard
    // error of every entry by block averaging over the records, in one
    // streamed pass. Entries whose window is too short for their correlation
    // carry the largest block estimate and are counted in `no_plateau`.
    struct WithErrors {
        Array mean;
        Array error;
        long records = 0;
        std::size_t no_plateau = 0;
    };
    virtual WithErrors averaged_with_errors(long startrec, long endrec, const std::vector<int>& avgaxes,
                                            const ReadOptions& options = {});
    // Per-record sums over the spatial axes of `avgaxes`, record by record in
    // order: `on_record` gets each record's sums in the layout of summed_data's
    // result (`shape`); `per_record` values go into each sum.
    struct RecordSums {
        long records = 0;
        std::vector<std::size_t> shape;
        double per_record = 1;
    };
    RecordSums stream_record_sums(long startrec, long endrec, const std::vector<int>& avgaxes, const ReadOptions& options,
                                  const std::function<void(const double* sums, std::size_t nvalues)>& on_record);
    // profile and contour with the standard error array after the mean.
    std::tuple<Axis1D, Array, Array> profile_with_errors(int axis, long startrec = 0,
                                                         std::optional<long> endrec = std::nullopt,
                                                         const ReadOptions& options = {});
    std::tuple<Array, Array, Array, Array> contour_with_errors(std::array<int, 2> axes, long startrec = 0,
                                                               std::optional<long> endrec = std::nullopt,
                                                               const ReadOptions& options = {});
    // Hands records startrec..endrec to `consume` piece by piece, as `read` would return them.
    long stream_records(long startrec, long endrec, const ReadOptions& options, const RecordBlockFn& consume);
    std::pair<Axis1D, Array> profile(int axis, long startrec = 0, std::optional<long> endrec = std::nullopt,
                                     const ReadOptions& options = {});
    std::tuple<Array, Array, Array> contour(std::array<int, 2> axes, long startrec = 0,
                                            std::optional<long> endrec = std::nullopt, const ReadOptions& options = {});
    std::tuple<Array, Array, Array> quiver(std::array<int, 2> axes, std::optional<std::vector<int>> components = std::nullopt,
                                           long startrec = 0, std::optional<long> endrec = std::nullopt,
                                           const ReadOptions& options = {});
    static FieldArray trim_binlimits(const BinLimits& binlimits, const FieldArray& data);

    // When record `rec` was written, as the source counts it; nothing when the
    // source does not say or `rec` is not a record. The base asks the reader,
    // so a source whose files carry the times overrides RawData::record_time;
    // a field whose times need more than its reader overrides this.
    virtual std::optional<RecordTime> record_time(long rec) const;

    // --- spectra and gradients ------------------------------------------------
    Array managed_mean(AxisManager& manager, const Array& data, const std::vector<int>& axes) const;
    numerics::CArray managed_fft(AxisManager& manager, const numerics::CArray& data, const std::vector<int>& axes) const;
    Array managed_energyfield(AxisManager& manager, const numerics::CArray& data, const std::vector<int>& axes) const;
    std::pair<Array, double> managed_window(AxisManager& manager, const Array& data, int axis) const;

    struct SpectrumRequest {
        std::optional<FieldArray> data;
        std::optional<long> startrec, endrec;
        std::vector<int> preavgaxes, fftaxes, postavgaxes;
        std::optional<int> windowaxis;
        bool verify_Parseval = true;
        std::optional<std::string> savefile;
        ReadOptions options;
    };
    Array power_spectrum(const SpectrumRequest& request);

    FieldArray grad(const FieldArray& data, std::optional<double> dx = std::nullopt, std::optional<double> dy = std::nullopt,
                    std::optional<double> dz = std::nullopt, const std::vector<int>& preavgaxes = {}) const;

    // --- export and grid mapping ---------------------------------------------
    // The name of the family of field classes this field belongs to.
    virtual std::string family() const { return "field"; }
    void write(const FieldArray& data, const std::string& fdir, const std::string& fname, const WriteOptions& options = {});
    // One OpenDX volume per record in [startrec, endrec); returns the means of
    // the per-record minima and maxima of the written component.
    std::pair<double, double> write_dx_file(long startrec, long endrec, std::optional<std::string> writedir = std::nullopt,
                                            long component = 0, bool norm = false,
                                            std::optional<std::vector<double>> origin = std::nullopt,
                                            const ReadOptions& options = {});
    Array3 cellcentre2vertex(const Array3& celldata, const std::string& method = "zoom") const;
    Array4 cellcentre2surface(const Array3& celldata, const std::string& method = "interp") const;
    GridInterpolator field_interpolator(const Array3& celldata) const;
    static Array3 interp_3Darrays(const std::function<double(double, double, double)>& fn, const Axis1D& x,
                                  const Axis1D& y, const Axis1D& z);
    static Axis1D map_data_lineartocosine(const Axis1D& values, long Ny, double a, double b);
    static Axis1D map_data_cosinetolinear(const Axis1D& values, long Ny, double a, double b);
    FieldArray map_3Ddata_cosinetolinear(const FieldArray& data, std::array<bool, 3> flipdir = {false, true, false},
                                         std::optional<CosineGrid> cosine = std::nullopt) const;
    std::vector<std::string> write_asciifield(long startrec, long endrec, std::optional<std::string> writedir = std::nullopt,
                                              bool maptocosine = true, std::array<bool, 3> flipdir = {false, true, false},
                                              std::optional<CosineGrid> cosine = std::nullopt,
                                              const ReadOptions& options = {});

protected:
    // For fields that build their inputs first and take a reader afterwards.
    Field() = default;
    // Takes `raw` as the field's reader: fdir, grid, maxrec and nperbin from it.
    void set_raw(std::shared_ptr<RawData> raw);
    // True when `read` returns the raw reader's records unchanged, so that
    // reductions may take them from the reader piece by piece. A subclass that
    // keeps the base `read` says so by overriding this.
    virtual bool reads_raw_records() const;
    // True when averaged_data is the plain mean of read's values, so blocking
    // those values gives its error. A field that averages otherwise says false
    // and, if it can, gives averaged_with_errors of its own.
    virtual bool averages_plainly() const { return true; }
    // Bytes of one record as `read` returns it, to size the streaming chunks.
    virtual std::size_t bytes_per_record() const;
public:
    // Consecutive record ranges covering startrec..endrec, each within the chunk budget.
    std::vector<std::pair<long, long>> record_chunks(long startrec, long endrec) const;
protected:
    // The range check every read makes: OutsideRecRange past maxrec.
    void check_record_range(long endrec) const;

private:
    std::vector<Field*> record_inputs_;
};

// The record of `field` whose time is nearest `wanted`, when that time lies
// within a relative `tolerance` of it; nothing otherwise (also when the source
// has no times).
std::optional<long> record_at_time(const Field& field, double wanted, double tolerance = 1e-6);

}  // namespace kestory
