/*
 * Builds the MD source's primary fields. Each constructor sets fname, and for the count and
 * mass-flux files also dtype, which it takes from the directory's sim_date. It then calls
 * construct to attach a raw reader with its number of values per bin, labels those values, and
 * picks the header interval that sets plotfreq and steps_per_record. construct, which runs
 * take_header, must come before the labelling and take_interval, because it sets the header and
 * axislabels that both read. The stress field negates the pressure it reads. The example and dummy
 * fields read only the header's grid, and the example field makes a cosine pattern whose phase
 * follows the first record of the window.
 */
#include "kestory/md/mdfields.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "kestory/core/exceptions.hpp"
#include "kestory/core/headerdata.hpp"
#include "kestory/md/mdheadergrid.hpp"
#include "kestory/core/messages.hpp"
#include "ombrel/text.hpp"

namespace kestory {

namespace {

// Exact string comparison against each name in turn; an empty list gives false.
bool one_of(const std::string& name, std::initializer_list<const char*> names) {
    for (const char* n : names) {
        if (name == n) return true;
    }
    return false;
}

// The labels of a vector's components, one per axis.
std::vector<std::string> axis_components(const std::array<std::string, 3>& axislabels) {
    // Copies the three axis labels in order, so cylindrical bins give r, theta, z.
    return {axislabels.begin(), axislabels.end()};
}

// Value 3i + j of a tensor is labelled axislabels[i] + axislabels[j].
std::vector<std::string> tensor_components(const std::array<std::string, 3>& axislabels) {
    // The outer loop is the first index, so Cartesian bins give xx, xy, xz, yx, ..., zz, and
    // cylindrical bins put "rtheta" at value 1.
    std::vector<std::string> out;
    for (const auto& a : axislabels)
        for (const auto& b : axislabels) out.push_back(a + b);
    return out;
}

// One of the leading integer pieces of sim_date (YYYYMMDD).
long date_piece(const HeaderData& header, const std::string& date, std::size_t pos, std::size_t len, const char* what) {
    // A start past the end gives an empty piece, which parse_int rejects; substr clips at the end,
    // so "2015" fails with month "" and "20150" parses month "0".
    const std::string piece = pos < date.size() ? date.substr(pos, len) : std::string();
    auto value = ombrel::parse_int(piece);
    if (!value) {
        throw FormatError(header.source() + ": \"sim_date\" is \"" + date + "\", whose " + what + " \"" + piece +
                          "\" is not an integer");
    }
    return *value;
}

}  // namespace

// The six faces of a bin: x, y, z bottom, then x, y, z top.
std::vector<std::string> face_labels() {
    // Bottom faces are values 0 to 2 and top faces are values 3 to 5.
    return {"xbottom", "ybottom", "zbottom", "xtop", "ytop", "ztop"};
}

// Value 3f + c of a face vector: component letter, face axis letter, side.
std::vector<std::string> face_vector_labels() {
    std::vector<std::string> out;
    // Side is outermost, then face axis, then component: value 4 is "yybottom". These labels stay
    // Cartesian even on cylindrical bins.
    for (const char* side : {"bottom", "top"})
        for (const char* face : {"x", "y", "z"})
            for (const char* comp : {"x", "y", "z"}) out.push_back(std::string(comp) + face + side);
    return out;
}

// --- the base ---------------------------------------------------------------------

void MDField::construct(const std::string& fdir_in, long values_per_bin) {
    // fname and dtype must be set before this call, and Raw must be set before take_header reads
    // its header.
    set_raw(std::make_shared<MD_RawData>(fdir_in, fname, dtype, values_per_bin));
    take_header(Raw->header);
}

void MDField::construct_header_only(const std::string& fdir_in, double last_record) {
    // One value per bin, with no data file behind it.
    set_raw(std::make_shared<MD_HeaderRawData>(fdir_in, 1, last_record));
    take_header(Raw->header);
}

void MDField::take_header(std::shared_ptr<HeaderData> h) {
    // A reader without a header fails here, before any field looks up header keys.
    if (!h) throw FormatError(fdir + fname + ": the reader has no header");
    header = std::move(h);
    // Cartesian unless the header has cpol_bins with a nonzero integer value; a missing key means
    // Cartesian.
    cpol_bins = header->has("cpol_bins") && header->get_int("cpol_bins") != 0;
    axislabels = cpol_bins ? std::array<std::string, 3>{"r", "theta", "z"} : std::array<std::string, 3>{"x", "y", "z"};
}

void MDField::take_interval(const std::string& name) {
    // plotfreq is set even when tplot is absent, so snapshot-free binned files still report their
    // interval.
    plotfreq = header->get_int(name);
    // A tplot that is no positive whole number leaves the records without steps
    // rather than failing a field that reads well without them.
    const auto tplot = header->has("tplot") ? ombrel::parse_int(header->get("tplot")) : std::nullopt;
    // For example, tplot 10 and an interval of 100 give 1000 steps per record; a zero or negative
    // value of either leaves it unset.
    steps_per_record = tplot && *tplot > 0 && plotfreq > 0 ? std::optional<long>(*tplot * plotfreq) : std::nullopt;
}

std::optional<RecordTime> MDField::record_time(long rec) const {
    // maxrec is a double, so the record is compared as a double; negative records and records past
    // maxrec have no time.
    if (!steps_per_record || rec < 0 || static_cast<double>(rec) > maxrec) return std::nullopt;
    // A missing initialstep counts as 0, while one that is present but not an integer gives no
    // time.
    const auto initial = header->has("initialstep") ? ombrel::parse_int(header->get("initialstep")) : std::optional<long>(0);
    if (!initial) return std::nullopt;
    // With initialstep 0 and 1000 steps per record, record 0 ends at step 1000 and record 2 at
    // step 3000.
    return RecordTime::of_step(*initial + (rec + 1) * *steps_per_record);
}

std::string check_dtype(const std::string& fdir) {
    // Reads the directory's header on its own, so it can run before construct has built a reader.
    MDHeaderData header(fdir);
    const std::string& date = header.get("sim_date");
    const long year = date_piece(header, date, 0, 4, "year");
    const long month = date_piece(header, date, 4, 2, "month");
    // Only year and month are compared: a date of 201501xx gives "i", and 201502xx or later gives
    // "d".
    if (year < 2015 || (year == 2015 && month < 2)) {
        say("Results from before 25/02/2015 so assuming mbins uses integers");
        return "i";
    }
    return "d";
}

// --- counts, velocities, forces, energies, positions ---------------------------------

MD_mField::MD_mField(const std::string& fdir_in, const std::string& fname_in) {
    fname = fname_in;
    // dtype is handed to the reader inside construct, so it must be set first.
    dtype = check_dtype(fdir_in);
    construct(fdir_in, 1);
    labels = {"mag"};
    // Binned files take their interval; msnap is a snapshot, so plotfreq is 1 and steps_per_record
    // stays unset.
    if (one_of(fname, {"mbins", "msolv", "mpoly"})) take_interval("Nmass_ave");
    else if (fname == "msnap") plotfreq = 1;
}

MD_pField::MD_pField(const std::string& fdir_in, const std::string& fname_in) {
    fname = fname_in;
    construct(fdir_in, 3);
    // Three components labelled by axislabels, so they read r, theta, z on cylindrical bins.
    labels = axis_components(axislabels);
    if (one_of(fname, {"vbins", "vsolv", "vpoly"})) take_interval("Nvel_ave");
    else if (fname == "vsnap") plotfreq = 1;
}

MD_FField::MD_FField(const std::string& fdir_in, const std::string& fname_in) {
    fname = fname_in;
    construct(fdir_in, 3);
    labels = axis_components(axislabels);
    // Every file name takes the velocity interval here.
    take_interval("Nvel_ave");
}

MD_EField::MD_EField(const std::string& fdir_in, const std::string& fname_in) {
    fname = fname_in;
    construct(fdir_in, 1);
    labels = {"mag"};
    // Each energy file has its own interval key. An unknown name throws only after construct has
    // already built the reader.
    if (fname == "Tbins") take_interval("NTemp_ave");
    else if (fname == "esnap") plotfreq = 1;
    else if (fname == "Fvext") take_interval("Neflux_ave");
    else if (fname == "ebins") take_interval("Nenergy_ave");
    else if (fname == "P") take_interval("Nvflux_ave");
    else {
        say("Unknown MD_EField type " + fname);
        throw DataNotAvailable(fdir + fname + ": not one of the energy files Tbins, esnap, Fvext, ebins, P");
    }
}

MD_comField::MD_comField(const std::string& fdir_in, const std::string& fname_in) {
    fname = fname_in;
    construct(fdir_in, 3);
    labels = axis_components(axislabels);
    // Other names take no interval, so steps_per_record stays unset and record_time gives nothing.
    if (fname == "combin") take_interval("Nvel_ave");
}

// --- face fluxes ------------------------------------------------------------------------

MD_mfluxField::MD_mfluxField(const std::string& fdir_in, const std::string& fname_in) {
    fname = fname_in;
    dtype = check_dtype(fdir_in);
    // Six values per bin, one per face, in face_labels order.
    construct(fdir_in, 6);
    labels = face_labels();
    take_interval("Nmflux_ave");
}

MD_pfluxField::MD_pfluxField(const std::string& fdir_in, const std::string& fname_in) {
    fname = fname_in;
    if (fname == "total") {
        // The total surface stress has no file; it is built from vflux and psurface.
        throw DataNotAvailable(with_slash(fdir_in) + "total: the total surface stress is not a file");
    }
    // fdir_in is joined by hand because the fdir member is set only in construct, which has not
    // run yet.
    if (!one_of(fname, {"vflux", "psurface", "dsurf_vflux"})) {
        say("Output type '" + fname + "' not recognised in MD_pfluxField should be psurface, vflux or dsurf_vflux");
        throw DataNotAvailable(with_slash(fdir_in) + fname + ": not one of psurface, vflux, dsurf_vflux");
    }
    // Eighteen values per bin: a three-vector on each of the six faces.
    construct(fdir_in, 18);
    labels = face_vector_labels();
    take_interval("Nvflux_ave");
}

MD_efluxField::MD_efluxField(const std::string& fdir_in, const std::string& fname_in) {
    fname = fname_in;
    if (!one_of(fname, {"eflux", "esurface", "dsurf_eflux"})) {
        say("Output type not recognised, should be esurface, eflux");
        throw DataNotAvailable(with_slash(fdir_in) + fname + ": not one of eflux, esurface, dsurf_eflux");
    }
    construct(fdir_in, 6);
    labels = face_labels();
    take_interval("Neflux_ave");
}

// --- pressure tensors and heat flux -----------------------------------------------------

MD_PField::MD_PField(const std::string& fdir_in, const std::string& fname_in) {
    fname = fname_in;
    // Unknown pressure names raise DataMismatch, where the flux fields raise DataNotAvailable.
    if (!one_of(fname, {"pVA", "pVA_k", "pVA_c"})) {
        say("Output type not recognised, should be pVA, pVA_k or pVA_c");
        throw DataMismatch(with_slash(fdir_in) + fname + ": not one of pVA, pVA_k, pVA_c");
    }
    construct(fdir_in, 9);
    // Nine values per bin labelled by tensor_components, so cylindrical bins give labels such as
    // "rz".
    labels = tensor_components(axislabels);
    take_interval("Nstress_ave");
}

// Construction is that of the pressure field, with the same file-name checks.
MD_stressField::MD_stressField(const std::string& fdir_in, const std::string& fname_in) : MD_PField(fdir_in, fname_in) {}

FieldArray MD_stressField::read(long startrec, long endrec, const ReadOptions& options) {
    FieldArray data = MD_PField::read(startrec, endrec, options);
    // Walks the contiguous storage and flips the sign of every value, including any that remain
    // after a bin-limit trim.
    for (double* p = data.data(), *end = data.data() + data.size(); p != end; ++p) *p = -*p;
    return data;
}

MD_hfVAField::MD_hfVAField(const std::string& fdir_in, const std::string& fname_in) {
    fname = fname_in;
    if (!one_of(fname, {"hfVA", "hfVA_k", "hfVA_c"})) {
        say("Output type not recognised, should be hfVA, hfVA_k or hfVA_c");
        throw DataMismatch(with_slash(fdir_in) + fname + ": not one of hfVA, hfVA_k, hfVA_c");
    }
    construct(fdir_in, 3);
    labels = {"x", "y", "z"};  // the heat flux is Cartesian also on cylindrical bins
    take_interval("Nheatflux_ave");
}

// --- fields without a file --------------------------------------------------------------

MD_exampleField::MD_exampleField(const std::string& fdir_in) {
    fname = "";
    // A header-only reader whose window can reach record 100.
    construct_header_only(fdir_in, 100);
    labels = {"sample"};
    // Set by hand because no data file supplies a values-per-bin count.
    nperbin = 1;
    plotfreq = 1;
}

FieldArray MD_exampleField::read(long startrec, long endrec, const ReadOptions& options) {
    // The sizes come from the header's grid, not from any file.
    const std::size_t nx = grid[0].size(), ny = grid[1].size(), nz = grid[2].size();
    check_record_window(fdir + " (example field)", startrec, endrec, nx * ny * nz);
    const auto nrecs = static_cast<std::size_t>(endrec - startrec + 1);
    const double A = [&] {
        // The phase depends on startrec only: record 150 gives 0.5, and record -30 gives fmod
        // -0.3, which becomes 0.7.
        const double a = std::fmod(0.01 * static_cast<double>(startrec), 1.0);
        return a < 0 ? a + 1.0 : a;  // in [0, 1) also before record 0
    }();
    const double two_pi = 2.0 * std::numbers::pi;
    const Axis1D x = linspace(0, two_pi, static_cast<long>(nx));
    const Axis1D y = linspace(0, two_pi, static_cast<long>(ny));
    const Axis1D z = linspace(0, two_pi, static_cast<long>(nz));
    FieldArray out = field_zeros(nx, ny, nz, nrecs, 1);
    for (std::size_t k = 0; k < nz; ++k)
        for (std::size_t j = 0; j < ny; ++j)
            for (std::size_t i = 0; i < nx; ++i) {
                // v does not depend on r, so every record of one read holds the same values; the
                // pattern moves only with startrec.
                const double v = 2.0 - 2.0 * std::cos(x(i)) * std::cos(y(j)) * std::cos(z(k)) -
                                 A * std::cos(x(i) - 2.0 * y(j) + z(k));
                for (std::size_t r = 0; r < nrecs; ++r) out(i, j, k, r, 0) = v;
            }
    // The full grid is built first and then trimmed to the bin limits.
    if (!options.binlimits) return out;
    return trim_binlimits(*options.binlimits, out);
}

Array MD_exampleField::averaged_data(long startrec, long endrec, const std::vector<int>& avgaxes,
                                     const ReadOptions& options) {
    const auto axes = numerics::normalise_axes(avgaxes, 5);
    const bool over_records = std::find(axes.begin(), axes.end(), std::size_t{axis_rec}) != axes.end();
    // Without averaging over records, or with an empty window, the base class averages as usual.
    if (!over_records || endrec < startrec) return Field::averaged_data(startrec, endrec, avgaxes, options);
    // Every record of the window carries the same values: one stands for all.
    return numerics::mean_over_axes(numerics::to_array(read(startrec, startrec, options)), axes);
}

MD_dummyField::MD_dummyField(const std::string& fdir_in) {
    fname = "";
    construct_header_only(fdir_in, 100);
    labels = {""};
    nperbin = 1;
    plotfreq = 1;
}

}  // namespace kestory
