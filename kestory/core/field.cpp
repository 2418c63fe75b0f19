/*
 * Field wraps a RawData reader and copies its directory, grid, record count and values per bin. On
 * that reader it builds reads, sums, means, profiles, contours, spectra and gradients over five
 * axes: x, y, z, record and component. Means over records go through summed_data, which streams
 * record blocks into a zeroed, SpatialWeights-weighted sum. That sum runs either locally or split
 * across processes by record blocks or by the reader's cell parts, after all processes agree on
 * any failure. Means over space alone read the data into memory and weight bins by width, and the
 * power spectrum tracks reduced axes through an AxisManager.
 */
#include "kestory/core/field.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <typeinfo>

#include <xtensor/xview.hpp>

#include "kestory/core/distributed.hpp"
#include "kestory/core/summed_over_ranks.hpp"
#include "kestory/core/exceptions.hpp"
#include "kestory/core/fileio.hpp"
#include "kestory/core/messages.hpp"
#include "kestory/core/recordloop.hpp"
#include "kestory/core/spatial_weights.hpp"

namespace kestory {

using numerics::CArray;

namespace {
// The zeroed sum of a window over the `reduce` axes, and where each kept
// axis steps in it (0 for the summed ones).
Array zero_sum(const std::array<std::size_t, 5>& window, const std::array<bool, 5>& reduce,
               std::vector<std::ptrdiff_t>& out_strides) {
    // Strides are laid out first axis fastest over the kept axes only. For example, a window
    // {4,3,2,10,1} that reduces axes 1 and 3 gives shape {4,2,1} and strides {1,0,4,0,8}.
    std::vector<std::size_t> shape;
    std::ptrdiff_t stride = 1;
    for (std::size_t a = 0; a < 5; ++a) {
        if (reduce[a]) continue;
        shape.push_back(window[a]);
        out_strides[a] = stride;
        stride *= static_cast<std::ptrdiff_t>(window[a]);
    }
    return array_zeros(shape);
}

// The sum over records startrec..endrec of this process; nothing when none was read.
std::optional<Field::Summed> records_summed(Field& f, long startrec, long endrec, const std::array<bool, 5>& reduce,
                                            const ReadOptions& options) {
    Field::Summed result;
    std::vector<std::ptrdiff_t> out_strides(5, 0);
    std::array<std::size_t, 5> window{};
    SpatialWeights weights(f, reduce, options);
    bool started = false;
    auto consume = [&](const RecordBlock& b) {
        if (!started) {  // the first piece tells the shape of the window
            window = b.window;
            weights.fit(window);
            result.sum = zero_sum(window, reduce, out_strides);
            started = true;
        }
        double* out = result.sum.data();
        // Moves the output pointer to where this block starts in the window. Summed axes have
        // stride 0, so blocks at different record offsets land on the same cells and add up.
        for (std::size_t a = 0; a < 5; ++a) out += static_cast<std::ptrdiff_t>(b.offset[a]) * out_strides[a];
        weights.add(b, b.data, {b.shape.begin(), b.shape.end()}, out, out_strides);
    };
    // stream_records returns how many records it delivered, and that number becomes the base of
    // the count.
    const long records = f.stream_records(startrec, endrec, options, consume);
    // No block arrived, for instance for an empty range; the caller decides how to report it.
    if (!started) return std::nullopt;
    result.count = static_cast<double>(records);
    // The count is the number of records times the length of each other summed axis. For example,
    // 10 records averaged over a window 4 wide in x give a count of 40.
    for (std::size_t a = 0; a < 5; ++a) if (reduce[a] && a != axis_rec) result.count *= static_cast<double>(window[a]);
    return result;
}

// The sum over the `reduce` axes of data in memory, weighted as the streamed
// sums are; nothing when no summed axis is weighted.
std::optional<Array> weighted_sum(const Field& f, const FieldArray& data, const std::array<bool, 5>& reduce,
                                  const ReadOptions& options) {
    const std::array<std::size_t, 5> window{data.shape(0), data.shape(1), data.shape(2), data.shape(3), data.shape(4)};
    SpatialWeights weights(f, reduce, options);
    weights.fit(window);
    // Returning nothing here lets summed_data fall back to the plain unweighted sum.
    if (!weights.any()) return std::nullopt;
    std::vector<std::ptrdiff_t> out_strides(5, 0);
    Array sum = zero_sum(window, reduce, out_strides);
    // The whole in-memory array is passed as a single block at offset 0.
    weights.add(RecordBlock::of(data, 0, window), data.data(), {window.begin(), window.end()}, sum.data(), out_strides);
    return sum;
}

// Each process sums its block of the records, then the blocks are added.
std::optional<Field::Summed> distributed_summed(Field& f, Distribution& d, long startrec, long endrec,
                                                const std::array<bool, 5>& reduce, const ReadOptions& options) {
    // A rank whose block is empty, because there are more processes than records, sums nothing but
    // still takes part in both collectives below.
    const auto [first, last] = rank_block(startrec, endrec, d.rank(), d.size());
    std::optional<Field::Summed> part;
    std::optional<PartFailure> failure;
    if (first <= last) {
        try {
            // LocalPartScope hides the distribution, so records_summed and any reduction it
            // triggers run within this process alone.
            LocalPartScope local;
            part = records_summed(f, first, last, reduce, options);
        } catch (...) {
            failure = failure_of(std::current_exception());
        }
    }
    // Every process learns of any failure before the data are reduced, so none waits for one that gave up.
    if (const auto shared = d.first_failure(failure)) rethrow_shared(*shared);
    return sum_over_ranks(d, std::move(part), f.fdir + f.Raw->fname);
}

// Reads only the reader's parts first..last of the cells while it lives.
class OnlyCellParts {
public:
    // Narrows the reader on construction and calls reset_parts on destruction, including when an
    // exception leaves the scope.
    OnlyCellParts(RawData& raw, long first, long last) : raw_(raw) { raw_.read_only_parts(first, last); }
    ~OnlyCellParts() { raw_.reset_parts(); }
    OnlyCellParts(const OnlyCellParts&) = delete;
    OnlyCellParts& operator=(const OnlyCellParts&) = delete;

private:
    RawData& raw_;
};

// Each process reads every record of the window but only its block of the
// reader's cell parts (the others' cells stay zero), so the sums add up to the
// whole while the counts are the same in every process.
std::optional<Field::Summed> parts_summed(Field& f, Distribution& d, long startrec, long endrec,
                                          const std::array<bool, 5>& reduce, const ReadOptions& options) {
    // Cell parts are split the same way records are: 5 parts on 2 processes give parts 0..2 and
    // 3..4.
    const auto [first, last] = rank_block(0, f.Raw->cell_parts() - 1, d.rank(), d.size());
    std::optional<Field::Summed> part;
    std::optional<PartFailure> failure;
    if (first <= last) {
        try {
            LocalPartScope local;
            OnlyCellParts only(*f.Raw, first, last);
            part = records_summed(f, startrec, endrec, reduce, options);
        } catch (...) {
            failure = failure_of(std::current_exception());
        }
    }
    if (const auto shared = d.first_failure(failure)) rethrow_shared(*shared);
    // Every process read every record, so the counts are passed as the same on all processes
    // rather than added.
    return sum_over_ranks(d, std::move(part), f.fdir + f.Raw->fname, SharedCount::same);
}
}  // namespace

Field::Field(std::shared_ptr<RawData> raw) { set_raw(std::move(raw)); }

void Field::set_raw(std::shared_ptr<RawData> raw) {
    Raw = std::move(raw);
    if (!Raw) throw FormatError("a field needs a raw reader");
    // fdir, grid, maxrec and nperbin are copies taken now; refresh() updates maxrec later, but not
    // the others.
    fdir = Raw->fdir;
    grid = Raw->grid;
    maxrec = Raw->maxrec;
    nperbin = Raw->values_per_bin();
}

double Field::refresh() {
    // maxrec becomes the smallest of the reader's and every registered input's, so a field offers
    // only the records all its inputs have. For example, inputs at 100 and 80 give 80. Without a
    // reader, the current maxrec is the starting value.
    double last = Raw ? Raw->refresh() : maxrec;
    for (Field* input : record_inputs_) last = std::min(last, input->refresh());
    maxrec = last;
    return maxrec;
}

void Field::count_records_with(Field& input) {
    // Skips this field itself and any input already listed, so an input added twice is refreshed
    // only once.
    if (&input == this || std::find(record_inputs_.begin(), record_inputs_.end(), &input) != record_inputs_.end()) return;
    record_inputs_.push_back(&input);
}

// --- reading --------------------------------------------------------------------

void Field::check_record_range(long endrec) const {
    // Only the upper end of the range is checked here; negative or reversed ranges are left to the
    // reader.
    if (static_cast<double>(endrec) <= maxrec) return;
    // A reader that marks maxrec_is_real gets it printed with repr_double; otherwise it is printed
    // truncated to a whole number.
    const std::string max_text = Raw->maxrec_is_real ? repr_double(maxrec) : std::to_string(static_cast<long>(maxrec));
    say("Record " + std::to_string(endrec) + " is greater than the maximum available (" + max_text + ").");
    throw OutsideRecRange(fdir + Raw->fname + ": record " + std::to_string(endrec) +
                          " is greater than the maximum available (" + max_text + ")");
}

FieldArray Field::read(long startrec, long endrec, const ReadOptions& options) {
    check_record_range(endrec);
    return Raw->read(startrec, endrec, options);
}

std::optional<RecordTime> Field::record_time(long rec) const {
    // Records outside 0..maxrec, or a field without a reader, yield no time without asking the
    // reader.
    if (!Raw || rec < 0 || static_cast<double>(rec) > maxrec) return std::nullopt;
    return Raw->record_time(rec);
}

std::optional<long> record_at_time(const Field& field, double wanted, double tolerance) {
    std::optional<long> nearest;
    double distance = 0;
    for (long rec = 0; static_cast<double>(rec) <= field.maxrec; ++rec) {
        const auto t = field.record_time(rec);
        if (!t) continue;
        const double d = std::abs(t->value - wanted);
        if (!nearest || d < distance) {
            nearest = rec;
            distance = d;
        }
    }
    if (!nearest) return std::nullopt;
    // Scans every record for the time nearest to `wanted`; on ties the first record is kept, since
    // only a strictly smaller distance replaces it. The result is accepted only within a relative
    // tolerance. For example, wanted 2.0, nearest 2.01 and tolerance 0.01 give scale 2.01 and
    // limit 0.0201, so the record is accepted.
    const double scale = std::max(std::abs(wanted), std::abs(field.record_time(*nearest)->value));
    return distance <= tolerance * scale ? nearest : std::nullopt;
}

FieldArray Field::read_halo(long startrec, long endrec, const ReadOptions& options) {
    return Raw->read_halo(startrec, endrec, options);
}

std::size_t Field::bytes_per_record() const {
    // Sized in doubles whatever the file's element type. An empty axis or nperbin below 1 counts
    // as 1, so the product is never 0. For example, a 10x20x1 grid of 3 values gives 8·3·10·20 =
    // 4800 bytes.
    std::size_t n = sizeof(double) * static_cast<std::size_t>(std::max(nperbin, 1L));
    for (const auto& g : grid) n *= std::max<std::size_t>(g.size(), 1);
    return n;
}

std::vector<std::pair<long, long>> Field::record_chunks(long startrec, long endrec) const {
    // At least one record per chunk, even when a single record exceeds chunk_bytes. For example,
    // chunk_bytes 1,000,000 and 300,000 bytes per record give 3 records per chunk, so records 0..7
    // become 0..2, 3..5 and 6..7.
    const long per_chunk = static_cast<long>(std::max<std::size_t>(1, chunk_bytes / std::max<std::size_t>(bytes_per_record(), 1)));
    std::vector<std::pair<long, long>> chunks;
    for (long s = startrec; s <= endrec; s += per_chunk) chunks.emplace_back(s, std::min(endrec, s + per_chunk - 1));
    return chunks;
}

// Compares the dynamic type, so this is true for Field itself and false for any derived class.
// Only then does streaming go straight to the reader; otherwise records pass through read() in
// chunks.
bool Field::reads_raw_records() const { return typeid(*this) == typeid(Field); }

long Field::stream_records(long startrec, long endrec, const ReadOptions& options, const RecordBlockFn& consume) {
    check_record_range(endrec);
    if (reads_raw_records()) return Raw->for_each_record_block(startrec, endrec, options, chunk_bytes, consume);
    // Without this, a reversed range would give no chunks and return 0 without any error.
    if (startrec < 0 || endrec < startrec) read(startrec, endrec, options);  // the reader's own range error
    long delivered = 0;
    RecordProgressWindow progress(endrec - startrec + 1);
    for (auto [s, e] : record_chunks(startrec, endrec)) {
        progress.chunk(e - s + 1);
        FieldArray data = read(s, e, options);
        // The window spans the whole range along the records, and `delivered` places each chunk at
        // its record offset within that window.
        const std::array<std::size_t, 5> window{data.shape(0), data.shape(1), data.shape(2),
                                                static_cast<std::size_t>(endrec - startrec + 1), data.shape(4)};
        consume(RecordBlock::of(data, static_cast<std::size_t>(delivered), window));
        delivered += static_cast<long>(data.shape(axis_rec));
    }
    return delivered;
}

Field::Summed Field::summed_data(long startrec, long endrec, const std::vector<int>& avgaxes, const ReadOptions& options) {
    const auto axes = numerics::normalise_axes(avgaxes, 5);
    std::array<bool, 5> reduce{};
    for (auto a : axes) reduce[a] = true;
    if (!reduce[axis_rec]) {
        // Without the record axis among the reduced ones, the data are read whole. They are then
        // summed in memory, weighted by bin width where a summed axis has widths, and the count is
        // the product of the summed axes' lengths.
        FieldArray data = read(startrec, endrec, options);
        std::optional<Array> weighted = weighted_sum(*this, data, reduce, options);
        Summed whole{weighted ? std::move(*weighted) : numerics::sum_over_axes(data, axes), 1.0};
        for (auto a : axes) whole.count *= static_cast<double>(data.shape(a));
        return whole;
    }
    Distribution* d = active_distribution();
    // A range that is refused is refused alike by every process, before any is split.
    const bool valid_range = startrec >= 0 && endrec >= startrec;
    std::optional<Summed> sum;
    if (d && valid_range) {
        // Checked before splitting so that every process refuses a too-large endrec in the same
        // way. An invalid range instead takes the local path and fails there.
        check_record_range(endrec);
        // Processes split whichever is larger: the cell parts of a reader that
        // stores them apart (a field of the reader's plain values) or the records.
        const bool split_parts = reads_raw_records() && Raw->cell_parts() > endrec - startrec + 1;
        sum = split_parts ? parts_summed(*this, *d, startrec, endrec, reduce, options)
                          : distributed_summed(*this, *d, startrec, endrec, reduce, options);
    } else {
        sum = records_summed(*this, startrec, endrec, reduce, options);
    }
    // No block reached the sum, so there is no mean to take and an error is raised instead of
    // returning an empty result.
    if (!sum) {
        throw DataNotAvailable(fdir + Raw->fname + ": no records between " + std::to_string(startrec) + " and " +
                               std::to_string(endrec));
    }
    return std::move(*sum);
}

bool Field::masks_cells() const { return Raw && Raw->masks_cells(); }

std::array<std::vector<double>, 3> Field::bin_weights(const ReadOptions& options) const {
    std::array<std::vector<double>, 3> weights;
    if (!Raw) return weights;
    for (std::size_t a = 0; a < 3; ++a) {
        // An axis with fewer than two edges has no bins and keeps an empty vector, which callers
        // treat as unweighted.
        const std::vector<double> edges = Raw->bin_edges(a);
        if (edges.size() < 2) continue;
        // The bins the limits keep, clipped to the axis as the readers clip them.
        const long n = static_cast<long>(edges.size()) - 1;
        long lo = 0, hi = n;
        if (options.binlimits && (*options.binlimits)[a]) {
            // Both limits are clamped to 0..n and hi to at least lo, so limits past the axis or
            // reversed limits give an empty range. As the loop bound shows, the second limit is
            // exclusive.
            lo = std::clamp((*options.binlimits)[a]->first, 0L, n);
            hi = std::clamp((*options.binlimits)[a]->second, lo, n);
        }
        std::vector<double> w;
        double total = 0;
        for (long i = lo; i < hi; ++i) {
            w.push_back(edges[static_cast<std::size_t>(i + 1)] - edges[static_cast<std::size_t>(i)]);
            total += w.back();
        }
        // No kept bins, or a total that is not positive (including NaN), leaves the axis
        // unweighted.
        if (w.empty() || !(total > 0)) continue;
        // Scaled to a mean of 1 the weights sum to the bin count, so a sum's count stays the number of bins.
        const double scale = static_cast<double>(w.size()) / total;
        for (double& v : w) v *= scale;
        weights[a] = std::move(w);
    }
    return weights;
}

namespace {
// The weights of the averaged spatial axes of `data` that have them; nothing
// when none has (the plain mean, as before). Data not on the reader's bins
// are averaged plainly.
std::optional<std::vector<std::vector<double>>> averaged_weights(const Field& f, const Array& data,
                                                                 const std::vector<std::size_t>& axes,
                                                                 const ReadOptions& options) {
    const auto bins = f.bin_weights(options);
    std::vector<std::vector<double>> weights(data.dimension());
    bool any = false;
    for (std::size_t a : axes) {
        // Weights apply only to x, y or z, and only while the data still have one entry per kept
        // bin; any other axis is averaged plainly.
        if (a >= 3 || bins[a].size() != data.shape(a)) continue;
        weights[a] = bins[a];
        any = any || !weights[a].empty();
    }
    if (!any) return std::nullopt;
    return weights;
}

// The in-memory mean over `axes` of data read with `options`.
Array spatial_mean(const Field& f, const Array& data, const std::vector<std::size_t>& axes, const ReadOptions& options) {
    // masks_cells is passed on so that NaN cells are skipped in the weighted mean as well; in the
    // unweighted case NaNs are skipped only for masking readers.
    if (const auto weights = averaged_weights(f, data, axes, options))
        return numerics::weighted_mean(data, axes, *weights, f.masks_cells());
    return f.masks_cells() ? numerics::mean_skipping_nan(data, axes) : numerics::mean_over_axes(data, axes);
}
}  // namespace

Array Field::averaged_data(long startrec, long endrec, const std::vector<int>& avgaxes, const ReadOptions& options) {
    const auto axes = numerics::normalise_axes(avgaxes, 5);
    // Without the record axis the data are read whole and averaged in memory; with no axes at all
    // they are returned unchanged.
    if (std::find(axes.begin(), axes.end(), std::size_t{axis_rec}) == axes.end()) {
        FieldArray data = read(startrec, endrec, options);
        if (axes.empty()) return numerics::to_array(data);
        return spatial_mean(*this, numerics::to_array(data), axes, options);
    }
    Summed s = summed_data(startrec, endrec, avgaxes, options);
    // Cells masked out on purpose (NaN, outside a resampled mesh) spoil a
    // streamed sum: then the mean is taken over the values that are there.
    if (masks_cells() && std::any_of(s.sum.begin(), s.sum.end(), [](double v) { return std::isnan(v); }))
        return spatial_mean(*this, numerics::to_array(read(startrec, endrec, options)), axes, options);
    // Divides by the count from summed_data; for example, 10 records with a 4-cell axis averaged
    // are divided by 40.
    s.sum /= s.count;
    return std::move(s.sum);
}

namespace {
// The axes a profile along `axis` averages: the other two spatial axes and the records.
std::vector<int> profile_axes(int axis) {
    // Averages axes 0..3 except `axis`; for example, axis 1 gives {0, 2, 3}, which leaves y and
    // the components.
    if (axis < 0 || axis > 2) throw FormatError("profile axis must be 0, 1 or 2, not " + std::to_string(axis));
    std::vector<int> avg;
    for (int a = 0; a < 4; ++a) if (a != axis) avg.push_back(a);
    return avg;
}

std::vector<int> contour_axes(std::array<int, 2> axes) {
    // The axes must satisfy 0 <= a0 < a1 <= 2; for example, (0, 2) averages {1, 3}.
    if (axes[0] < 0 || axes[1] > 2 || axes[0] >= axes[1]) {
        throw FormatError("contour axes must be two spatial axes in ascending order, not (" + std::to_string(axes[0]) +
                          ", " + std::to_string(axes[1]) + ")");
    }
    std::vector<int> avg;
    for (int a = 0; a < 4; ++a) if (a != axes[0] && a != axes[1]) avg.push_back(a);
    return avg;
}

// X[i][j] = g0[i], Y[i][j] = g1[j].
std::pair<Array, Array> coordinate_matrices(const Axis1D& g0, const Axis1D& g1) {
    Array X = array_zeros({g0.size(), g1.size()});
    Array Y = array_zeros({g0.size(), g1.size()});
    for (std::size_t i = 0; i < g0.size(); ++i) {
        for (std::size_t j = 0; j < g1.size(); ++j) {
            X(i, j) = g0(i);
            Y(i, j) = g1(j);
        }
    }
    return {std::move(X), std::move(Y)};
}
}  // namespace

std::pair<Axis1D, Array> Field::profile(int axis, long startrec, std::optional<long> endrec, const ReadOptions& options) {
    // endrec defaults to maxrec truncated to a whole record.
    Array data = averaged_data(startrec, endrec.value_or(static_cast<long>(maxrec)), profile_axes(axis), options);
    return {grid[axis], std::move(data)};
}

std::tuple<Array, Array, Array> Field::contour(std::array<int, 2> axes, long startrec, std::optional<long> endrec,
                                               const ReadOptions& options) {
    Array data = averaged_data(startrec, endrec.value_or(static_cast<long>(maxrec)), contour_axes(axes), options);
    auto [X, Y] = coordinate_matrices(grid[axes[0]], grid[axes[1]]);
    return {std::move(X), std::move(Y), std::move(data)};
}

std::tuple<Axis1D, Array, Array> Field::profile_with_errors(int axis, long startrec, std::optional<long> endrec,
                                                            const ReadOptions& options) {
    WithErrors r = averaged_with_errors(startrec, endrec.value_or(static_cast<long>(maxrec)), profile_axes(axis), options);
    return {grid[axis], std::move(r.mean), std::move(r.error)};
}

std::tuple<Array, Array, Array, Array> Field::contour_with_errors(std::array<int, 2> axes, long startrec,
                                                                  std::optional<long> endrec, const ReadOptions& options) {
    WithErrors r = averaged_with_errors(startrec, endrec.value_or(static_cast<long>(maxrec)), contour_axes(axes), options);
    auto [X, Y] = coordinate_matrices(grid[axes[0]], grid[axes[1]]);
    return {std::move(X), std::move(Y), std::move(r.mean), std::move(r.error)};
}

std::tuple<Array, Array, Array> Field::quiver(std::array<int, 2> axes, std::optional<std::vector<int>> components,
                                              long startrec, std::optional<long> endrec, const ReadOptions& options) {
    auto [X, Y, data] = contour(axes, startrec, endrec, options);
    // Without explicit components, the components numbered like the two contour axes are used; for
    // example, axes (0, 2) pick components 0 and 2.
    const std::vector<int> comps = components.value_or(std::vector<int>{axes[0], axes[1]});
    // After contour, data holds the two kept spatial axes followed by the components, so shape(2)
    // is the number of components.
    Array out = array_zeros({data.shape(0), data.shape(1), comps.size()});
    for (std::size_t k = 0; k < comps.size(); ++k) {
        if (comps[k] < 0 || static_cast<std::size_t>(comps[k]) >= data.shape(2)) {
            throw FormatError(fdir + Raw->fname + ": component " + std::to_string(comps[k]) + " does not exist (" +
                              std::to_string(data.shape(2)) + " components)");
        }
        xt::view(out, xt::all(), xt::all(), k) = xt::view(data, xt::all(), xt::all(), comps[k]);
    }
    return {std::move(X), std::move(Y), std::move(out)};
}

FieldArray Field::trim_binlimits(const BinLimits& binlimits, const FieldArray& data) {
    return kestory::trim_binlimits(binlimits, data);
}

// --- axis bookkeeping -------------------------------------------------------------

void Field::AxisManager::reduce_axes(const std::vector<int>& axes) {
    for (int a : axes) {
        ++nreduced;
        // at() throws for axis numbers outside 0..4, and every listed axis, repeats included, adds
        // to nreduced.
        axisactive.at(static_cast<std::size_t>(a)) = false;
    }
}

std::optional<int> Field::AxisManager::current_axis_number(int axis) const {
    if (axis < 0 || axis > 4) throw FormatError("axis " + std::to_string(axis) + " is not one of the five axes 0 ... 4");
    if (!axisactive[static_cast<std::size_t>(axis)]) return std::nullopt;
    int removed_below = 0;
    // An active axis moves down by one for each inactive axis before it. For example, with axis 1
    // reduced, original axis 3 is now 2; a reduced axis yields nothing.
    for (int a = 0; a < axis; ++a) removed_below += axisactive[static_cast<std::size_t>(a)] ? 0 : 1;
    return axis - removed_below;
}

std::vector<std::optional<int>> Field::AxisManager::current_axes_numbers(const std::vector<int>& axes) const {
    std::vector<std::optional<int>> out;
    for (int a : axes) out.push_back(current_axis_number(a));
    return out;
}

namespace {
std::vector<std::size_t> current_or_exit(const Field::AxisManager& m, const std::vector<int>& axes, const char* message) {
    std::vector<std::size_t> out;
    for (auto n : m.current_axes_numbers(axes)) {
        // Any axis already reduced ends the program with `message` through ProgramExit.
        if (!n) end_program(message);
        out.push_back(static_cast<std::size_t>(*n));
    }
    return out;
}

std::vector<int> as_initial_axes(const std::vector<int>& axes) {
    std::vector<int> out;
    // Negative axes count back from five: -1 is 4 and -2 is 3.
    for (int a : axes) out.push_back(a < 0 ? a + 5 : a);
    return out;
}
}  // namespace

namespace {
// managed_mean, the spatial axes among `axes` weighted by their bins' widths
// where the data still have the grid's bins along them, except `plain` ones
// (Fourier transformed: their entries are wavenumbers, not bins).
Array managed_spatial_mean(const Field& f, Field::AxisManager& manager, const Array& data, const std::vector<int>& axes,
                           const std::vector<int>& plain, const ReadOptions& options = {}) {
    const auto initial = as_initial_axes(axes);
    const auto current = current_or_exit(manager, initial, "Can't average over an axis that has been reduced");
    std::vector<std::vector<double>> weights(data.dimension());
    bool weighted = false;
    if (!current.empty()) {
        const auto bins = f.bin_weights(options);
        for (std::size_t k = 0; k < initial.size(); ++k) {
            const int a = initial[k];
            // Components, records and the `plain` axes are never weighted.
            if (a > 2 || std::find(plain.begin(), plain.end(), a) != plain.end()) continue;
            const auto& w = bins[static_cast<std::size_t>(a)];
            // An axis whose length no longer matches its bin count, for instance after trimming,
            // is averaged plainly.
            if (w.empty() || w.size() != data.shape(current[k])) continue;
            weights[current[k]] = w;
            weighted = true;
        }
    }
    Array out = current.empty()    ? data
                : weighted         ? numerics::weighted_mean(data, current, weights, f.masks_cells())
                : f.masks_cells()  ? numerics::mean_skipping_nan(data, current)
                                   : numerics::mean_over_axes(data, current);
    // Axes are marked reduced only after the mean, because `current` was numbered against the data
    // before it.
    manager.reduce_axes(initial);
    return out;
}
}  // namespace

Array Field::managed_mean(AxisManager& manager, const Array& data, const std::vector<int>& axes) const {
    return managed_spatial_mean(*this, manager, data, axes, {});
}

CArray Field::managed_fft(AxisManager& manager, const CArray& data, const std::vector<int>& axes) const {
    return numerics::fft_axes(data, current_or_exit(manager, as_initial_axes(axes), "Can't fft over an axis that has been reduced"));
}

Array Field::managed_energyfield(AxisManager& manager, const CArray& data, const std::vector<int>& axes) const {
    const auto current = current_or_exit(manager, as_initial_axes(axes), "Can't fft over an axis that has been reduced");
    Array E = array_zeros({data.shape().begin(), data.shape().end()});
    // Each entry becomes |X|², the squared magnitude.
    std::transform(data.begin(), data.end(), E.begin(), [](const std::complex<double>& z) { return std::norm(z); });
    double N = 1;
    for (auto a : current) N *= static_cast<double>(data.shape(a));
    for (auto ax : current) {
        const std::size_t k = E.shape(ax);
        // Folds each transformed axis onto its non-negative frequencies. For k = 8, kept = 5,
        // entries 1..3 gain their mirrors 7..5, and 0 and 4 stand alone. For k = 7, kept = 4 and
        // entries 1..3 gain 6..4.
        const std::size_t kept = k % 2 == 0 ? k / 2 + 1 : (k + 1) / 2;
        const std::size_t last_fold = k % 2 == 0 ? k / 2 - 1 : (k - 1) / 2;
        std::vector<std::size_t> shape(E.shape().begin(), E.shape().end());
        shape[ax] = kept;
        Array folded = array_zeros(shape);
        std::size_t inner = 1, outer = 1;
        // The array is addressed first axis fastest: `inner` is the stride of axis ax and `outer`
        // the number of blocks after it.
        for (std::size_t a = 0; a < ax; ++a) inner *= E.shape(a);
        for (std::size_t a = ax + 1; a < E.dimension(); ++a) outer *= E.shape(a);
        for (std::size_t o = 0; o < outer; ++o)
            for (std::size_t i = 0; i < inner; ++i)
                for (std::size_t f = 0; f < kept; ++f) {
                    double v = E.data()[(o * k + f) * inner + i];
                    if (f >= 1 && f <= last_fold) v += E.data()[(o * k + (k - f)) * inner + i];
                    folded.data()[(o * kept + f) * inner + i] = v;
                }
        E = std::move(folded);
    }
    // Divides by N, the product of the transformed lengths; power_spectrum's Parseval check
    // compares the sum of E against the sum of squares of the data.
    E /= N;
    return E;
}

std::pair<Array, double> Field::managed_window(AxisManager& manager, const Array& data, int axis) const {
    const auto current = current_or_exit(manager, as_initial_axes({axis}), "Can't window over an axis that has been reduced");
    const std::size_t ax = current[0];
    const std::size_t n = data.shape(ax);
    const auto w = numerics::hann(n);
    double wss = 0;
    for (double v : w) wss += v * v;
    // wss is the mean square of the window, which power_spectrum later divides by to restore the
    // power the window removed.
    wss /= static_cast<double>(n);
    Array out = data;
    std::size_t inner = 1;
    for (std::size_t a = 0; a < ax; ++a) inner *= data.shape(a);
    // (idx / inner) % n is the position along ax when entries run first axis fastest.
    for (std::size_t idx = 0; idx < out.size(); ++idx) out.data()[idx] *= w[(idx / inner) % n];
    return {std::move(out), wss};
}

// --- power spectrum -----------------------------------------------------------------

namespace {
bool contains(const std::vector<int>& v, int a) { return std::find(v.begin(), v.end(), a) != v.end(); }

void write_spectrum(const std::string& path, const Array& E) {
    write_file_atomically(path, [&](std::ostream& out) {
        std::vector<std::size_t> shape(E.shape().begin(), E.shape().end());
        out << "# power spectrum, shape " << shape_text(shape) << ", first axis fastest\n";
        char buf[40];
        // Values are written first axis fastest, one per line, with 17 significant digits so the
        // same double reads back.
        for (double v : xt::ravel<xt::layout_type::column_major>(E)) {
            std::snprintf(buf, sizeof buf, "%.17g\n", v);
            out << buf;
        }
    });
}
}  // namespace

Array Field::power_spectrum(const SpectrumRequest& req) {
    const auto pre = as_initial_axes(req.preavgaxes);
    const auto fft = as_initial_axes(req.fftaxes);
    const auto post = as_initial_axes(req.postavgaxes);
    // The component axis 4 may not be averaged or transformed at any stage.
    if (contains(pre, 4) || contains(fft, 4) || contains(post, 4)) {
        end_program("WARNING: you're asking me to average or fft over each component of the field. "
                    "I don't know how to deal with this right now. Aborting.");
    }
    if (req.windowaxis) {
        const int w = *req.windowaxis < 0 ? *req.windowaxis + 5 : *req.windowaxis;
        if (contains(pre, w) || contains(post, w)) {
            end_program("Warning: you're asking me to window over an axis that you're eventually going to average over. Aborting.");
        }
        if (!contains(fft, w)) {
            end_program("Warning: you're asking me to window over an axis that won't be Fourier transformed. This makes no sense. Aborting.");
        }
    }
    const long startrec = req.startrec.value_or(0);
    const long endrec = req.endrec.value_or(static_cast<long>(maxrec));
    AxisManager manager;
    // When req.data is given, it is used instead of reading records startrec..endrec.
    Array data = numerics::to_array(req.data ? *req.data : read(startrec, endrec, req.options));
    // The order is pre-averaging, window, FFT, energy, then post-averaging; the AxisManager
    // renumbers the axes after each reduction so that every later step addresses the shrunk array.
    data = managed_spatial_mean(*this, manager, data, pre, {}, req.options);
    double wss = 1;
    if (req.windowaxis) std::tie(data, wss) = managed_window(manager, data, *req.windowaxis);
    double Ereal = 0;
    // Summed after windowing, so the check leaves out the power the window removes.
    if (req.verify_Parseval) for (double v : data) Ereal += v * v;
    CArray X = managed_fft(manager, CArray(data), fft);
    Array E = managed_energyfield(manager, X, fft);
    if (req.verify_Parseval) {
        double Efft = 0;
        for (double v : E) Efft += v;
        const double ratio = std::abs(Ereal - Efft) / Ereal;
        char buf[64];
        // A ratio of 0 prints as 100.000000%.
        std::snprintf(buf, sizeof buf, "%9.6f", (1.0 - ratio) * 100.0);
        say(std::string("Parseval thm (discounting window): ") + buf + "%");
    }
    if (req.windowaxis) E /= wss;
    // The transformed axes are passed as `plain`, so their wavenumber entries are averaged without
    // bin widths.
    E = managed_spatial_mean(*this, manager, E, post, fft, req.options);
    // The spectrum file is written only when a save path is given.
    if (req.savefile) write_spectrum(*req.savefile, E);
    return E;
}

// --- gradient ---------------------------------------------------------------------------

FieldArray Field::grad(const FieldArray& data, std::optional<double> dx, std::optional<double> dy, std::optional<double> dz,
                       const std::vector<int>& preavgaxes) const {
    Array avg = numerics::to_array(data);
    // The indexing below needs all five axes, which the `true` argument keeps after averaging.
    if (!preavgaxes.empty()) avg = numerics::mean_over_axes(avg, numerics::normalise_axes(preavgaxes, 5), true);
    const std::array<double, 3> h{dx.value_or(Raw->dx), dy.value_or(Raw->dy), dz.value_or(Raw->dz)};
    // An uneven axis of the whole grid uses its centres unless a spacing is given.
    const std::array<bool, 3> given{dx.has_value(), dy.has_value(), dz.has_value()};
    std::array<bool, 3> by_positions{};
    for (std::size_t a = 0; a < 3; ++a)
        by_positions[a] = !given[a] && !Raw->evenly_spaced(a) && avg.shape(a) == Raw->grid[a].size();
    const std::size_t nx = avg.shape(0), ny = avg.shape(1), nz = avg.shape(2), nrec = avg.shape(3), nc = avg.shape(4);
    // Each input component c gets three outputs, the derivatives along x, y and z at 3c, 3c+1 and
    // 3c+2.
    FieldArray out = field_zeros(nx, ny, nz, nrec, 3 * nc);
    const std::size_t nxyz = nx * ny * nz;
    Array block = array_zeros({nx, ny, nz});
    for (std::size_t r = 0; r < nrec; ++r) {
        for (std::size_t c = 0; c < nc; ++c) {
            // Data run first axis fastest, so component c of record r starts at (c·nrec + r)·nxyz.
            const double* src = avg.data() + (c * nrec + r) * nxyz;
            std::copy(src, src + nxyz, block.data());
            for (std::size_t a = 0; a < 3; ++a) {
                // An axis of length 1, for instance one that was pre-averaged, has no gradient,
                // and its output slot stays zero.
                if (block.shape(a) < 2) continue;
                Array d = by_positions[a] ? numerics::gradient(block, a, Raw->grid[a]) : numerics::gradient(block, a, h[a]);
                double* dst = out.data() + ((3 * c + a) * nrec + r) * nxyz;
                std::copy(d.data(), d.data() + nxyz, dst);
            }
        }
    }
    return out;
}

}  // namespace kestory
