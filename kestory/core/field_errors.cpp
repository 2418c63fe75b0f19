// The standard error of the averages: the records are summed over the averaged
// spatial axes one at a time and handed to a streamed block averaging, so the
// error comes from the same single pass as the mean.
#include <algorithm>
#include <cmath>
#include <optional>

#include "kestory/core/exceptions.hpp"
#include "kestory/core/field.hpp"
#include "kestory/core/field_arith.hpp"
#include "kestory/core/messages.hpp"
#include "kestory/core/numerics_blocking.hpp"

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
    long current = -1;
    auto flush = [&] {
        on_record(sums.data(), sums.size());
        std::fill(sums.begin(), sums.end(), 0.0);
    };
    auto consume = [&](const RecordBlock& b) {
        if (sums.empty()) {  // the first piece tells the shape of the window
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
            numerics::accumulate(b.data + static_cast<std::ptrdiff_t>(r) * b.strides[axis_rec], shape,
                                 {b.strides.begin(), b.strides.end()}, out, out_strides);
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
    std::optional<numerics::BlockAverager> acc;
    const RecordSums info = stream_record_sums(startrec, endrec, avgaxes, options, [&](const double* s, std::size_t n) {
        if (!acc) acc.emplace(n);
        acc->add(s);
    });
    if (!acc) {
        throw DataNotAvailable(field_name(*this) + ": no records between " + std::to_string(startrec) + " and " +
                               std::to_string(endrec));
    }
    return finish(*this, *acc, info.shape, 1.0 / info.per_record);
}

Field::WithErrors quotient_with_errors(Field& self, Field& num, Field& den, long startrec, long endrec,
                                       const std::vector<int>& avgaxes, const ReadOptions& options, double factor) {
    checked_error_axes(self, avgaxes);
    std::optional<numerics::BlockAverager> acc;
    std::vector<std::size_t> shape;
    std::vector<double> den_sums, den_record;
    for (auto [s, e] : self.record_chunks(startrec, endrec)) {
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
            if (!acc) acc.emplace(n, true);
            den_record.resize(n);
            const double* dr = den_sums.data() + static_cast<std::size_t>(r) * nden;
            for (std::size_t i = 0; i < n; ++i) den_record[i] = dr[i % nden];  // one denominator divides every component
            acc->add(v, den_record.data());
            ++r;
        });
        if (q.records != d.records) {
            throw FormatError(field_name(self) + ": numerator and denominator hold different records in " +
                              std::to_string(s) + " to " + std::to_string(e));
        }
        shape = q.shape;
    }
    if (!acc) {
        throw DataNotAvailable(field_name(self) + ": no records between " + std::to_string(startrec) + " and " +
                               std::to_string(endrec));
    }
    return finish(self, *acc, shape, factor);
}

}  // namespace kestory
