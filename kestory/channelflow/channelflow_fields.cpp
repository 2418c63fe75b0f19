/*
 * Derives the strain, velocity products, vorticity and dissipation from channelflow velocity
 * records. The velocity field owns the reader. Each derived field builds its sub-field and takes
 * the reader and parameters through inherit_from. Its read pulls the sub-field's records, combines
 * components as flat blocks, and trims to the bin limits last. Vorticity and dissipation go
 * through the strain field, which reads the velocity over the whole domain.
 */
#include "kestory/channelflow/channelflow_fields.hpp"

#include "kestory/core/field_arith.hpp"

namespace kestory {

using field_arith::whole_domain;

namespace {

// Derivative along `axis` of one [x, y, z] block of `n` points, strides
// column-major, on the positions `pos`.
void differentiate(const double* f, double* df, const std::array<std::size_t, 3>& n, std::size_t axis, const Axis1D& pos) {
    // Column-major strides: x steps by 1, y by n[0], and z by n[0]·n[1].
    const std::array<std::size_t, 3> stride{1, n[0], n[0] * n[1]};
    const std::size_t len = n[axis], s = stride[axis];
    const std::size_t total = n[0] * n[1] * n[2];
    for (std::size_t at = 0; at < total; ++at) {
        const std::size_t m = (at / s) % len;
        if (len < 2) {
            df[at] = 0.0;
        } else {
            // m is the point's index along the axis. lo and hi step one point each way but stop at
            // the ends. With len 5, m 0 uses points 0 and 1, and m 2 uses 1 and 3, each divided by
            // its own pos(hi) - pos(lo).
            const std::size_t lo = m == 0 ? 0 : m - 1, hi = m + 1 == len ? m : m + 1;
            df[at] = (f[at + (hi - m) * s] - f[at - (m - lo) * s]) / (pos(hi) - pos(lo));
        }
    }
}

FieldArray trimmed(const FieldArray& data, const ReadOptions& options) {
    // Without bin limits the data is returned unchanged.
    return options.binlimits ? trim_binlimits_verbose(*options.binlimits, data, options.verbose) : data;
}

}  // namespace

FieldArray channelflow_strain(const FieldArray& v, const Grid& grid) {
    field_arith::require_components(v, 3, "the strain rate");
    const std::array<std::size_t, 3> n{v.shape(0), v.shape(1), v.shape(2)};
    for (std::size_t ax = 0; ax < 3; ++ax) {
        // A velocity already cut to a window would be differentiated on the wrong positions, so a
        // size mismatch with the grid is refused.
        if (grid[ax].size() != n[ax]) throw FormatError("the velocity does not cover the whole grid, so it cannot be differentiated");
    }
    const std::size_t nrec = v.shape(3), block = n[0] * n[1] * n[2];
    FieldArray out = field_zeros(n[0], n[1], n[2], nrec, 9);
    for (std::size_t r = 0; r < nrec; ++r) {
        for (std::size_t i = 0; i < 3; ++i) {
            for (std::size_t j = 0; j < 3; ++j) {
                // Components are the slowest index: component i of record r starts at (i·nrec +
                // r)·block. Output 3i + j is laid out the same way.
                const double* f = v.data() + (i * nrec + r) * block;
                double* df = out.data() + ((3 * i + j) * nrec + r) * block;
                differentiate(f, df, n, j, grid[j]);
            }
        }
    }
    return out;
}

Channelflow_vField::Channelflow_vField(const std::string& fdir_in) {
    auto raw = std::make_shared<Channelflow_RawData>(fdir_in);
    set_raw(raw);
    fname = raw->fname;
    nperbin = 3;
    // The reader's plotfreq is rounded to the nearest integer.
    plotfreq = std::lround(raw->plotfreq);
    labels = {"u", "v", "w"};
    axislabels = {"x", "y", "z"};
}

void Channelflow_complexField::inherit_parameters(const ChannelflowField& sub) {
    set_raw(sub.Raw);
    fname = sub.fname;
    SourceField::inherit_parameters(sub);
    // Set after SourceField::inherit_parameters, so the sub-field's value does not carry over.
    cpol_bins = false;
}

void Channelflow_complexField::inherit_from(ChannelflowField& sub) {
    inherit_parameters(sub);
    count_records_with(sub);  // its reads check its own count
}

Channelflow_strainField::Channelflow_strainField(const std::string& fdir_in, const std::string&) {
    vField = std::make_shared<Channelflow_vField>(fdir_in);
    inherit_from(*vField);
    labels = {"dudx", "dudy", "dudz", "dvdx", "dvdy", "dvdz", "dwdx", "dwdy", "dwdz"};
    nperbin = 9;
}

FieldArray Channelflow_strainField::read(long startrec, long endrec, const ReadOptions& options) {
    const FieldArray v = vField->read(startrec, endrec, whole_domain(options));
    return trimmed(channelflow_strain(v, grid), options);
}

Channelflow_uuField::Channelflow_uuField(const std::string& fdir_in, const std::string&) {
    vField = std::make_shared<Channelflow_vField>(fdir_in);
    inherit_from(*vField);
    labels = {"uu", "uv", "uw", "vu", "vv", "vw", "wu", "wv", "ww"};
    nperbin = 9;
}

FieldArray Channelflow_uuField::read(long startrec, long endrec, const ReadOptions& options) {
    // Products are pointwise, so the velocity can be read already trimmed. Here block covers all
    // records of one component.
    const FieldArray v = vField->read(startrec, endrec, options);
    const std::size_t block = v.size() / 3;
    FieldArray out = field_zeros(v.shape(0), v.shape(1), v.shape(2), v.shape(3), 9);
    for (std::size_t j = 0; j < 3; ++j) {
        for (std::size_t k = 0; k < 3; ++k) {
            const double* a = v.data() + j * block;
            const double* b = v.data() + k * block;
            double* uu = out.data() + (3 * j + k) * block;
            for (std::size_t at = 0; at < block; ++at) uu[at] = a[at] * b[at];
        }
    }
    return out;
}

Channelflow_vortField::Channelflow_vortField(const std::string& fdir_in, const std::string&) {
    strainField = std::make_shared<Channelflow_strainField>(fdir_in);
    inherit_from(*strainField);
    labels = {"x", "y", "z"};
    nperbin = 3;
}

FieldArray Channelflow_vortField::read(long startrec, long endrec, const ReadOptions& options) {
    const FieldArray s = strainField->read(startrec, endrec, whole_domain(options));
    const std::size_t block = s.size() / 9;
    FieldArray out = field_zeros(s.shape(0), s.shape(1), s.shape(2), s.shape(3), 3);
    // Indices are 3i + j. For example, 7 is ∂w/∂y and 5 is ∂v/∂z.
    const std::size_t pairs[3][2] = {{7, 5}, {2, 6}, {3, 1}};  // ∂w/∂y − ∂v/∂z, ∂u/∂z − ∂w/∂x, ∂v/∂x − ∂u/∂y
    for (std::size_t c = 0; c < 3; ++c) {
        const double* plus = s.data() + pairs[c][0] * block;
        const double* minus = s.data() + pairs[c][1] * block;
        double* w = out.data() + c * block;
        for (std::size_t at = 0; at < block; ++at) w[at] = plus[at] - minus[at];
    }
    return trimmed(out, options);
}

Channelflow_dissipField::Channelflow_dissipField(const std::string& fdir_in, const std::string&) {
    strainField = std::make_shared<Channelflow_strainField>(fdir_in);
    inherit_from(*strainField);
    labels = {"mag"};
    nperbin = 1;
}

FieldArray Channelflow_dissipField::read(long startrec, long endrec, const ReadOptions& options) {
    const FieldArray s = strainField->read(startrec, endrec, whole_domain(options));
    const std::size_t block = s.size() / 9;
    FieldArray out = field_zeros(s.shape(0), s.shape(1), s.shape(2), s.shape(3), 1);
    for (std::size_t c = 0; c < 9; ++c) {
        const double* g = s.data() + c * block;
        // out starts at zero, so += adds up the nine squares per point.
        for (std::size_t at = 0; at < block; ++at) out.data()[at] += g[at] * g[at];
    }
    return trimmed(out, options);
}

}  // namespace kestory
