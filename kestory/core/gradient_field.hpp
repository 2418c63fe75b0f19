#pragma once
// The base of fields formed from gradients of another field's records. A
// gradient of a record range is taken once, of the input averaged over the
// pre-averaged axes; it is not the combination of gradients of pieces of the
// range. So these fields average by reading the whole range at once.
#include <vector>

#include "kestory/core/field_arith.hpp"

namespace kestory {

// Per-call options of the gradient fields.
struct GradientOptions {
    // Axes averaged, and kept with length 1, before differencing; the default
    // (records) gives one record whatever range is read. Not the component axis.
    std::vector<int> preavgaxes{axis_rec};
    // Accepted for the callers' sake: no filter is defined, so it changes nothing.
    double highpassfilter = 0.0;
};

// Gives a source's derived-field base `Base` the read and averaged_data
// overloads of a gradient field. The per-call options are kept as public call
// defaults: a read without explicit options uses them, and the Python binding
// sets them for one call so that profile, contour and the other Field
// operations see the keywords too. A subclass gives the one computation,
// `read_gradients`; its average is the mean of one read unless it overrides
// `average_gradients`.
template <class Base>
class GradientField : public Base {
public:
    GradientOptions gradient_defaults;

    FieldArray read(long startrec, long endrec, const ReadOptions& options = {}) override {
        return read(startrec, endrec, gradient_defaults, options);
    }
    FieldArray read(long startrec, long endrec, const GradientOptions& gradient, const ReadOptions& options = {}) {
        return read_gradients(startrec, endrec, gradient, options);
    }
    Array averaged_data(long startrec, long endrec, const std::vector<int>& avgaxes = {},
                        const ReadOptions& options = {}) override {
        return averaged_data(startrec, endrec, avgaxes, gradient_defaults, options);
    }
    Array averaged_data(long startrec, long endrec, const std::vector<int>& avgaxes, const GradientOptions& gradient,
                        const ReadOptions& options = {}) {
        return average_gradients(startrec, endrec, avgaxes, gradient, options);
    }

protected:
    GradientField() = default;
    bool averages_plainly() const override { return false; }
    virtual FieldArray read_gradients(long startrec, long endrec, const GradientOptions& gradient,
                                      const ReadOptions& options) = 0;
    virtual Array average_gradients(long startrec, long endrec, const std::vector<int>& avgaxes,
                                    const GradientOptions& gradient, const ReadOptions& options) {
        return field_arith::mean_of(read(startrec, endrec, gradient, options), avgaxes);
    }
};

}  // namespace kestory
