// The standard error of the averages: the records are summed over the averaged
// spatial axes one at a time and handed to a streamed block averaging, so the
// error comes from the same single pass as the mean.
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>

#include "kestory/core/distributed.hpp"
#include "kestory/core/exceptions.hpp"
#include "kestory/core/field.hpp"
#include "kestory/core/field_arith.hpp"
#include "kestory/core/messages.hpp"
#include "kestory/core/numerics_blocking.hpp"
#include "kestory/core/spatial_weights.hpp"

namespace kestory {

namespace {

std::vector<std::size_t> checked_error_axes(const Field& f, const std::vector<int>& avgaxes) {
    const auto axes = numerics::normalise_axes(avgaxes, 5);
    const bool over_records = std::find(axes.begin(), axes.end(), std::size_t{axis_rec}) != axes.end();
    const bool over_components = std::find(axes.begin(), axes.end(), std::size_t{axis_comp}) != axes.end();
    if (!over_records || over_components) {
        throw FormatError(f.fdir + f.Raw->fname +
                          ": errors are of averages over the records, per component (the record axis averaged, the "
                          "component axis not)");
    }
    return axes;
}

std::string field_name(const Field& f) { return f.fdir + f.Raw->fname; }

Field::WithErrors finish(const Field& f, const numerics::BlockAverager& acc, const std::vector<std::size_t>& shape,
                         double factor) {
    Field::WithErrors out;
    out.mean = array_zeros(shape);
    out.error = array_zeros(shape);
    out.records = static_cast<long>(acc.records());
    for (std::size_t i = 0; i < acc.values(); ++i) {
        const auto e = acc.estimate(i);
        out.mean.data()[i] = acc.mean(i) * factor;
        out.error.data()[i] = e.error * std::abs(factor);
        if (!e.plateau) ++out.no_plateau;
    }
    if (std::any_of(out.mean.begin(), out.mean.end(), [](double v) { return std::isnan(v); }) && f.masks_cells()) {
        throw DataNotAvailable(field_name(f) + ": errors are not available where cells are masked out");
    }
    if (out.no_plateau) {
        say(field_name(f) + ": " + std::to_string(out.no_plateau) + " of " + std::to_string(acc.values()) +
            " values reach no plateau of their block averages over " + std::to_string(out.records) +
            " records; their errors are the largest block estimate and may be too small");
    }
    return out;
}

// A blocking of records, with the layout of its values and how many values
// of a record went into each sum; no blocking when no record was read.
struct Blocked {
    std::optional<numerics::BlockAverager> acc;
    std::vector<std::size_t> shape;
    double per_record = 1;
    long records = 0;
};
// The blocking that takes the first record's `n` sums, made on that record.
using MakeBlocking = std::function<numerics::BlockAverager&(std::size_t n)>;
// Streams records first..last into the blocking, filling the rest of `out`.
using BlockStream = std::function<void(long first, long last, const MakeBlocking& make, Blocked& out)>;

Blocked blocked_here(long startrec, long endrec, bool ratio, const BlockStream& stream) {
    Blocked b;
    stream(startrec, endrec, [&](std::size_t n) -> numerics::BlockAverager& {
        if (!b.acc) b.acc.emplace(n, ratio);
        return *b.acc;
    }, b);
    return b;
}

// What the processes tell each other of their shares before joining them:
// the layout of the values (from any process that read a record) and
// whether any skipped records (then the blocks would not line up).
constexpr long kNone = std::numeric_limits<long>::min();
std::array<long, 9> share_outline(const Blocked& mine, long block_records) {
    std::array<long, 9> o;
    o.fill(kNone);
    if (!mine.acc) {
        if (block_records > 0) o[8] = 1;  // a block of records none of which was there
        return o;
    }
    o[0] = static_cast<long>(mine.acc->values());
    o[1] = -o[0];
    o[2] = static_cast<long>(mine.per_record);
    o[3] = static_cast<long>(mine.shape.size());
    for (std::size_t a = 0; a < mine.shape.size() && a < 4; ++a) o[4 + a] = static_cast<long>(mine.shape[a]);
    o[8] = mine.records == block_records ? 0 : 1;
    return o;
}

// Each process streams its contiguous block of the window into a share of
// the blocking; the shares' states are gathered in rank order and joined, so
// every process gets the blocking of the whole window. When a process skipped
// records (missing files) the shares would not line up: then every process
// blocks the whole window itself.
Blocked blocked_records(const Field& self, long startrec, long endrec, bool ratio, const BlockStream& stream) {
    Distribution* d = active_distribution();
    // A window that is refused is refused alike by every process, with the same messages.
    const bool valid = startrec >= 0 && endrec >= startrec && static_cast<double>(endrec) <= self.maxrec;
    if (!d || !valid) return blocked_here(startrec, endrec, ratio, stream);
    // Plain names, not a structured binding: the lambdas below capture them (clang 14 refuses bindings there).
    const std::pair<long, long> block = rank_block(startrec, endrec, d->rank(), d->size());
    const long first = block.first, last = block.second;
    const auto window = static_cast<std::size_t>(endrec - startrec + 1);
    Blocked mine;
    std::optional<PartFailure> failure;
    if (first <= last) {
        try {
            LocalPartScope local;
            stream(first, last, [&](std::size_t n) -> numerics::BlockAverager& {
                if (!mine.acc) mine.acc = numerics::BlockAverager::share(n, ratio, static_cast<std::size_t>(first - startrec), window);
                return *mine.acc;
            }, mine);
        } catch (...) {
            failure = failure_of(std::current_exception());
        }
    }
    if (const auto shared = d->first_failure(failure)) rethrow_shared(*shared);
    std::array<long, 9> outline = share_outline(mine, std::max(0L, last - first + 1));
    d->max_all(outline);
    if (outline[8] == 1) {
        LocalPartScope local;
        return blocked_here(startrec, endrec, ratio, stream);
    }
    if (outline[0] == kNone) return {};
    if (outline[0] != -outline[1]) throw DataMismatch(field_name(self) + ": the processes read records of different shapes");
    const auto n = static_cast<std::size_t>(outline[0]);
    const std::size_t size = numerics::BlockAverager::state_size(n, ratio, window);
    std::vector<double> states(size * static_cast<std::size_t>(d->size()), 0.0);
    const std::vector<double> state = mine.acc ? mine.acc->share_state()
                                               : numerics::BlockAverager::share(n, ratio, 0, window).share_state();
    std::copy(state.begin(), state.end(), states.begin() + static_cast<std::ptrdiff_t>(size) * d->rank());
    d->sum_all(states);  // an all-gather: every slot but one is zero
    std::vector<const double*> in_order;
    for (int r = 0; r < d->size(); ++r) in_order.push_back(states.data() + size * static_cast<std::size_t>(r));
    Blocked whole;
    whole.acc = numerics::BlockAverager::joined(n, ratio, window, in_order);
    whole.per_record = static_cast<double>(outline[2]);
    for (long a = 0; a < outline[3]; ++a) whole.shape.push_back(static_cast<std::size_t>(outline[4 + a]));
    whole.records = static_cast<long>(whole.acc->records());
    return whole;
}

}  // namespace

Field::RecordSums Field::stream_record_sums(long startrec, long endrec, const std::vector<int>& avgaxes,
                                            const ReadOptions& options,
                                            const std::function<void(const double*, std::size_t)>& on_record) {
    const auto axes = numerics::normalise_axes(avgaxes, 5);
    std::array<bool, 5> reduce{};
    for (auto a : axes) reduce[a] = true;
    RecordSums info;
    std::vector<double> sums;
    std::vector<std::ptrdiff_t> out_strides(5, 0);  // the record axis is taken one record at a time
    SpatialWeights weights(*this, reduce, options);
    long current = -1;
    auto flush = [&] {
        on_record(sums.data(), sums.size());
        std::fill(sums.begin(), sums.end(), 0.0);
    };
    auto consume = [&](const RecordBlock& b) {
        if (sums.empty()) {  // the first piece tells the shape of the window
            weights.fit(b.window);
            std::ptrdiff_t stride = 1;
            for (std::size_t a = 0; a < 5; ++a) {
                if (a == axis_rec) continue;
                if (reduce[a]) {
                    info.per_record *= static_cast<double>(b.window[a]);
                    continue;
                }
                info.shape.push_back(b.window[a]);
                out_strides[a] = stride;
                stride *= static_cast<std::ptrdiff_t>(b.window[a]);
            }
            sums.assign(static_cast<std::size_t>(stride), 0.0);
        }
        std::vector<std::size_t> shape(b.shape.begin(), b.shape.end());
        shape[axis_rec] = 1;
        double* out = sums.data();
        for (std::size_t a = 0; a < 5; ++a) out += static_cast<std::ptrdiff_t>(b.offset[a]) * out_strides[a];
        for (std::size_t r = 0; r < b.shape[axis_rec]; ++r) {
            const long rec = static_cast<long>(b.offset[axis_rec] + r);
            if (rec != current) {
                if (current >= 0) flush();
                current = rec;
            }
            weights.add(b, b.data + static_cast<std::ptrdiff_t>(r) * b.strides[axis_rec], shape, out, out_strides);
        }
    };
    info.records = stream_records(startrec, endrec, options, consume);
    if (current >= 0) flush();
    return info;
}

Field::WithErrors Field::averaged_with_errors(long startrec, long endrec, const std::vector<int>& avgaxes,
                                              const ReadOptions& options) {
    checked_error_axes(*this, avgaxes);
    if (!averages_plainly()) {
        throw DataNotAvailable(field_name(*this) + ": the error of this field's average is not available (it is not "
                                                   "a plain mean of its records)");
    }
    const Blocked b = blocked_records(*this, startrec, endrec, false,
                                      [&](long first, long last, const MakeBlocking& make, Blocked& out) {
        const RecordSums info = stream_record_sums(first, last, avgaxes, options, [&](const double* s, std::size_t n) {
            make(n).add(s);
        });
        out.shape = info.shape;
        out.per_record = info.per_record;
        out.records = info.records;
    });
    if (!b.acc) {
        throw DataNotAvailable(field_name(*this) + ": no records between " + std::to_string(startrec) + " and " +
                               std::to_string(endrec));
    }
    return finish(*this, *b.acc, b.shape, 1.0 / b.per_record);
}

Field::WithErrors quotient_with_errors(Field& self, Field& num, Field& den, long startrec, long endrec,
                                       const std::vector<int>& avgaxes, const ReadOptions& options, double factor) {
    checked_error_axes(self, avgaxes);
    const auto stream = [&](long first, long last, const MakeBlocking& make, Blocked& out) {
        std::vector<double> den_sums, den_record;
        for (const auto& chunk : self.record_chunks(first, last)) {
            const long s = chunk.first, e = chunk.second;
            // The denominator's sums of this chunk wait for the numerator's.
            den_sums.clear();
            std::size_t nden = 0;
            const auto d = den.stream_record_sums(s, e, avgaxes, options, [&](const double* v, std::size_t n) {
                nden = n;
                den_sums.insert(den_sums.end(), v, v + n);
            });
            long r = 0;
            const auto q = num.stream_record_sums(s, e, avgaxes, options, [&](const double* v, std::size_t n) {
                if (nden == 0 || n % nden != 0 || static_cast<long>(den_sums.size() / nden) <= r) {
                    throw FormatError(field_name(self) + ": numerator and denominator records do not match in records " +
                                      std::to_string(s) + " to " + std::to_string(e));
                }
                numerics::BlockAverager& acc = make(n);
                den_record.resize(n);
                const double* dr = den_sums.data() + static_cast<std::size_t>(r) * nden;
                for (std::size_t i = 0; i < n; ++i) den_record[i] = dr[i % nden];  // one denominator divides every component
                acc.add(v, den_record.data());
                ++r;
            });
            if (q.records != d.records) {
                throw FormatError(field_name(self) + ": numerator and denominator hold different records in " +
                                  std::to_string(s) + " to " + std::to_string(e));
            }
            out.shape = q.shape;
            out.records += q.records;
        }
    };
    const Blocked b = blocked_records(self, startrec, endrec, true, stream);
    const auto& acc = b.acc;
    const auto& shape = b.shape;
    if (!acc) {
        throw DataNotAvailable(field_name(self) + ": no records between " + std::to_string(startrec) + " and " +
                               std::to_string(endrec));
    }
    return finish(self, *acc, shape, factor);
}

}  // namespace kestory
