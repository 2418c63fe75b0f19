/*
 * Reads one end-of-run state file: molecule values as doubles from byte 0 up to a header start,
 * then a packed header of ints and doubles. The last 8 bytes of the file hold that header start.
 * The constructor decodes the header into named entries. read_moldata parses the molecule values
 * into a cached MolData, with a layout set by header flags and tether tags. remove_molecules marks
 * molecules in delmol and counts them off Nnew. It needs read_moldata first. write_moldata writes
 * the kept molecules with a header made consistent for them. To the molecule view the file is a
 * source with one record.
 */
#include "kestory/molecules/final_state.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "kestory/core/exceptions.hpp"
#include "kestory/core/fileio.hpp"
#include "kestory/core/messages.hpp"
#include "kestory/molecules/monomers.hpp"

namespace kestory {

// A molecule whose tag equals one of these exactly carries three extra rtether values in the
// molecule data.
const std::vector<double> final_state::default_tether_tags{3, 5, 6, 7, 10};

namespace {

// Header layout: these 18 ints, then 2 * npx*npy*npz per-process counts, then 14 doubles, then 4
// ints.
constexpr std::size_t n_fixed_ints = 18;
constexpr std::size_t n_doubles = 14;
constexpr std::size_t n_trailing_ints = 4;
constexpr std::size_t double_block_bytes = n_doubles * 8;

// File order matters: read_header reads npx, npy and npz from indices 15, 16 and 17.
const char* const fixed_int_names[n_fixed_ints] = {
    "globalnp", "initialunits1", "initialunits2", "initialunits3", "Nsteps", "tplot", "seed1", "seed2", "periodic1",
    "periodic2", "periodic3", "potential_flag", "rtrue_flag", "solvent_flag", "nmonomers", "npx", "npy", "npz"};
const char* const double_names[n_doubles] = {"globaldomain1", "globaldomain2", "globaldomain3", "density",
                                             "rcutoff", "delta_t", "elapsedtime", "simtime", "k_c", "R_0",
                                             "eps_pp", "eps_ps", "eps_ss", "delta_rneighbr"};
// headerstart and fileend are the two 32-bit halves of the 8-byte header start the constructor
// reads from the file's end. write_moldata sets them that way.
const char* const trailing_int_names[n_trailing_ints] = {"mie_potential", "global_numbering", "headerstart",
                                                         "fileend"};

// Numbers as the messages print them: ints bare, reals with a decimal point.
std::string number_text(double v, bool is_int) {
    if (is_int) return std::to_string(static_cast<long long>(v));
    char buf[40];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    std::string s(buf, end);
    // to_chars gives the shortest form, so 3.0 prints as "3" and becomes "3.0", while "1e+20" and
    // inf or nan stay as they are.
    if (std::isfinite(v) && s.find_first_of(".e") == std::string::npos) s += ".0";
    return s;
}

// The index-th 4-byte int in native byte order; callers keep index * 4 + 4 within the bytes.
std::int32_t int_at(const std::string& bytes, std::size_t index) {
    std::int32_t v;
    std::memcpy(&v, bytes.data() + index * 4, 4);
    return v;
}

// For example "procnp3" and "proctethernp12" match, while "procnp0", "procnp" and "procnpx" do
// not. These are the per-process entries that collapsing to one process removes.
bool is_process_count_entry(const std::string& name) {
    const auto numbered = [&](const std::string& stem) {
        return name.size() > stem.size() && name.compare(0, stem.size(), stem) == 0 &&
               std::all_of(name.begin() + long(stem.size()), name.end(), ::isdigit);
    };
    return (numbered("procnp") || numbered("proctethernp")) && name != "procnp0" && name != "proctethernp0";
}

}  // namespace

final_state::final_state(std::string fdir_, std::string fname_, std::vector<double> tags, bool verbose)
    : fdir(std::move(fdir_)), fname(std::move(fname_)), tether_tags(std::move(tags)) {
    auto file = InputFile::open_if_present(path());
    if (!file) throw FileNotFound(path() + ": no such file");
    size = file->size();
    // An empty file leaves header empty; every later header or molecule access then throws
    // DataNotAvailable through require_header.
    if (size == 0) return;
    if (size < 8) throw FormatError(path() + ": " + std::to_string(size) + " bytes cannot hold the header start");
    // The last 8 bytes give the header start, which is also the byte length of the molecule data
    // before it.
    file->read_at(&headersize, 8, size - 8);
    if (headersize < 0 || std::uintmax_t(headersize) > size - 8)
        throw FormatError(path() + ": its last 8 bytes give the header start " + std::to_string(headersize) +
                          ", outside the file of " + std::to_string(size) + " bytes");
    // The header block runs from headersize to the end of the file, so it includes those last 8
    // bytes.
    binaryheader.resize(size - std::uintmax_t(headersize));
    file->read_at(binaryheader.data(), binaryheader.size(), std::uintmax_t(headersize));
    read_header(verbose);
}

void final_state::read_header(bool verbose) {
    const std::size_t bytes = binaryheader.size();
    const auto misfit = [&](const std::string& why) {
        return FormatError(path() + ": the header of " + std::to_string(bytes) + " bytes from byte " +
                           std::to_string(headersize) + " does not fit the layout of ints, 14 doubles and 4 ints: " +
                           why);
    };
    // 14 doubles and 4 ints make 112 + 16 = 128 bytes; everything before them must be whole ints.
    const std::size_t trailing_bytes = double_block_bytes + n_trailing_ints * 4;
    if (bytes < trailing_bytes + n_fixed_ints * 4 || (bytes - trailing_bytes) % 4 != 0)
        throw misfit("too short or not a whole number of ints");
    // k is the count of ints before the doubles: 18 fixed ints plus the per-process counts.
    const std::size_t k = (bytes - trailing_bytes) / 4;
    long P = 1;
    // P becomes npx*npy*npz, with each factor kept to 1 ... k and the running product capped at k.
    // Any factor out of range makes P 0, which fails the check below.
    for (std::size_t i : {15, 16, 17}) {
        const long np = int_at(binaryheader, i);
        P = np < 1 || np > long(k) ? 0 : P * np;  // bounded, so the product cannot overflow
        if (P > long(k)) P = 0;
    }
    // Example: npx=2, npy=1, npz=1 gives P=2, so k must be 22 and the header 22*4 + 128 = 216
    // bytes.
    if (P < 1 || k != n_fixed_ints + 2 * std::size_t(P))
        throw misfit(std::to_string(k) + " ints before the doubles, npx*npy*npz = " + std::to_string(P) +
                     " processes need " + std::to_string(n_fixed_ints + 2 * std::max(P, 0L)));
    nproc = P;
    header.clear();
    for (std::size_t i = 0; i < k; ++i) {
        // Ints past the fixed ones are named procnp0 ... procnp{P-1}, then proctethernp0 ...
        // proctethernp{P-1}.
        std::string name = i < n_fixed_ints        ? fixed_int_names[i]
                           : i < n_fixed_ints + P ? "procnp" + std::to_string(i - n_fixed_ints)
                                                  : "proctethernp" + std::to_string(i - n_fixed_ints - P);
        header.push_back({std::move(name), true, double(int_at(binaryheader, i))});
    }
    for (std::size_t d = 0; d < n_doubles; ++d) {
        double v;
        std::memcpy(&v, binaryheader.data() + k * 4 + d * 8, 8);
        header.push_back({double_names[d], false, v});
    }
    for (std::size_t t = 0; t < n_trailing_ints; ++t)
        header.push_back({trailing_int_names[t], true, double(int_at(binaryheader, k + 2 * n_doubles + t))});
    if (!verbose) return;
    // Verbose output prints every entry twice: first with its index, then without it.
    for (std::size_t i = 0; i < header.size(); ++i)
        say(std::to_string(i) + " " + header[i].name + " " + number_text(header[i].value, header[i].is_int));
    for (const auto& e : header) say(e.name + " " + number_text(e.value, e.is_int));
}

void final_state::require_header() const {
    if (header.empty()) throw DataNotAvailable(path() + " is empty: it holds no molecules");
}

double final_state::header_value(const std::string& name) const {
    require_header();
    // Linear search; with duplicate names the first one wins.
    for (const auto& e : header)
        if (e.name == name) return e.value;
    throw HeaderKeyError(path() + ": the header has no " + name);
}

bool final_state::is_tethered(double tag) const {
    return std::find(tether_tags.begin(), tether_tags.end(), tag) != tether_tags.end();
}

// Tag, r and v make the fixed 7. rtether depends on each molecule's tag, so it is left out;
// write_moldata adds it separately when reserving. Example: rtrue_flag and global_numbering set
// give 7 + 3 + 1 = 11.
std::size_t final_state::values_per_molecule() const {
    return 7 + 3 * flag("rtrue_flag") + flag("mie_potential") + flag("global_numbering") + 8 * flag("potential_flag");
}

long final_state::n() const { return long(header_value("globalnp")); }

std::vector<std::string> final_state::labels() const {
    // A fixed list, whatever the header flags say.
    return {"White", "Red", "moltype", "tag", "v1", "v2", "v3", "globnum", "potdata1", "potdata2", "potdata3",
            "potdata4", "rtether1", "rtether2", "rtether3", "rtrue1", "rtrue2", "rtrue3"};
}

namespace {

// One cursor over the molecule data; every take is checked against its end.
class ValueCursor {
public:
    // Holds a reference to the value vector, so the vector must outlive the cursor.
    ValueCursor(const std::vector<double>& v, std::string path, long n) : v_(v), path_(std::move(path)), n_(n) {}
    void take(long molecule, double* out, std::size_t count) {
        // Checked before each copy, so molecule data cut short names the molecule where it ends
        // rather than reading past it.
        if (pos_ + count > v_.size())
            throw FormatError(path_ + ": the molecule data end inside molecule " + std::to_string(molecule) + " of " +
                              std::to_string(n_) + " (" + std::to_string(v_.size()) + " values)");
        std::copy_n(v_.data() + pos_, count, out);
        pos_ += count;
    }

private:
    const std::vector<double>& v_;
    std::string path_;
    long n_;
    std::size_t pos_ = 0;
};

}  // namespace

const MolData& final_state::read_moldata(bool forcereload) {
    // Returns the cached arrays unless forcereload. A reload also clears every removal mark below.
    if (data_ && !forcereload) return *data_;
    require_header();
    const long N = n();
    // The molecule data is headersize bytes, which is headersize/8 doubles.
    const std::size_t nvalues = std::size_t(headersize) / 8;
    // Each molecule needs at least 7 values, so N * 7 above the value count is rejected before
    // anything is allocated. Example: N=1000 needs at least 7000 values, which is headersize
    // 56000.
    if (N < 0 || std::size_t(N) * 7 > nvalues)
        throw FormatError(path() + ": " + std::to_string(N) + " molecules cannot fit in " + std::to_string(nvalues) +
                          " values of molecule data");
    std::vector<double> values(nvalues);
    InputFile::open_if_present(path())->read_at(values.data(), nvalues * 8, 0);

    const std::size_t n = std::size_t(N);
    MolData d;
    d.tag = xt::zeros<double>({n});
    d.r = xt::zeros<double>({n, std::size_t(3)});
    // v and rtether copy r's zeroed n x 3 shape. rtether rows of untethered molecules stay zero.
    d.v = d.r;
    d.rtether = d.r;
    // Each optional array exists only when its header flag is non-zero; the take calls below test
    // the arrays, not the flags.
    if (flag("rtrue_flag")) d.rtrue = d.r;
    if (flag("mie_potential")) d.moltype = xt::xtensor<double, 1>(xt::zeros<double>({n}));
    if (flag("global_numbering")) d.globnum = xt::xtensor<double, 1>(xt::zeros<double>({n}));
    if (flag("potential_flag")) d.potdata = MolData::Rows(xt::zeros<double>({n, std::size_t(8)}));

    ValueCursor cur(values, path(), N);
    Ntethered = 0;
    // Per-molecule order: tag, r, v, rtrue, rtether if tethered, moltype, globnum, potdata.
    // write_moldata writes in the same order.
    for (std::size_t i = 0; i < n; ++i) {
        const long m = long(i);
        cur.take(m, &d.tag(i), 1);
        cur.take(m, &d.r(i, 0), 3);
        cur.take(m, &d.v(i, 0), 3);
        if (d.rtrue) cur.take(m, &(*d.rtrue)(i, 0), 3);
        if (is_tethered(d.tag(i))) {
            cur.take(m, &d.rtether(i, 0), 3);
            ++Ntethered;
        }
        if (d.moltype) cur.take(m, &(*d.moltype)(i), 1);
        if (d.globnum) cur.take(m, &(*d.globnum)(i), 1);
        if (d.potdata) cur.take(m, &(*d.potdata)(i, 0), 8);
    }
    data_ = std::move(d);
    dataloaded = true;
    // A fresh load keeps every molecule: delmol is all false and Nnew equals N.
    delmol.assign(n, false);
    Nnew = N;
    molecules_deleted = false;
    return *data_;
}

void final_state::remove_molecules(const std::array<double, 3>& rpos, double radius, int rdim) {
    if (!dataloaded) throw DataNotAvailable(path() + ": no positions yet; read_moldata first");
    // rdim 0, 1 or 2 zeroes that axis of the offset, giving a cylinder along that axis; 3 keeps
    // all three axes, giving a sphere.
    if (rdim < 0 || rdim > 3) throw FormatError("rdim " + std::to_string(rdim) + " is not 0, 1, 2 or 3 (sphere)");
    const auto& r = data_->r;
    for (std::size_t i = 0; i < delmol.size(); ++i) {
        std::array<double, 3> d{r(i, 0) - rpos[0], r(i, 1) - rpos[1], r(i, 2) - rpos[2]};
        if (rdim < 3) d[std::size_t(rdim)] = 0;
        const double dist = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        // Only strictly inside the radius. Already-marked molecules are skipped so Nnew is not
        // decremented twice. Example: rpos (0,0,0), rdim 2, r=(3,4,10) gives dist 5, which radius
        // 5 does not remove.
        if (dist >= radius || delmol[i]) continue;
        say(std::to_string(i) + " " + std::to_string(Nnew) + " " + number_text(dist, false) + " " +
            number_text(radius, false));
        delmol[i] = true;
        --Nnew;
        molecules_deleted = true;
    }
}

namespace {

struct StateWriteout {
    std::vector<double> buffer;
    long tethered_kept = 0;
};

}  // namespace

void final_state::write_moldata(const std::optional<std::string>& outfile, bool verbose) {
    const MolData& d = read_moldata();
    const std::size_t n = delmol.size();
    // After a removal, kept molecules with global numbers are renumbered 1, 2, 3... in file order.
    const bool renumber = molecules_deleted && d.globnum;

    // Exactly the molecules kept, so the header start below is the data length.
    StateWriteout out;
    // The reserve uses Nnew and the tether count from loading, so it only estimates the final
    // size.
    out.buffer.reserve(std::size_t(Nnew) * values_per_molecule() + 3 * std::size_t(Ntethered));
    auto put = [&](const double* p, std::size_t count) { out.buffer.insert(out.buffer.end(), p, p + count); };
    long number = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (delmol[i]) continue;
        put(&d.tag(i), 1);
        put(&d.r(i, 0), 3);
        put(&d.v(i, 0), 3);
        if (d.rtrue) put(&(*d.rtrue)(i, 0), 3);
        if (is_tethered(d.tag(i))) {
            put(&d.rtether(i, 0), 3);
            ++out.tethered_kept;
        }
        if (d.moltype) put(&(*d.moltype)(i), 1);
        if (d.globnum) {
            const double g = renumber ? double(++number) : (*d.globnum)(i);
            put(&g, 1);
        }
        if (d.potdata) put(&(*d.potdata)(i, 0), 8);
    }

    std::vector<StateHeaderEntry> updated = header;
    auto set = [&](const std::string& name, double v) {
        for (auto& e : updated)
            if (e.name == name) e.value = v;
    };
    // With removals, the output collapses to a single process: npx=npy=npz=1, procnp0 holds all
    // kept molecules, and proctethernp0 holds the kept tethered ones.
    const bool removed = Nnew != long(header_value("globalnp"));
    if (removed) {
        say("N= " + std::to_string(n) + " Nnew= " + std::to_string(Nnew));
        set("globalnp", double(Nnew));
        for (const char* np : {"npx", "npy", "npz"}) set(np, 1);
        set("procnp0", double(Nnew));
        set("proctethernp0", double(out.tethered_kept));
    }
    // The memcpy keeps the bytes' order, so the last two ints written back read as this int64 in
    // the constructor. The new header then starts right after the kept data.
    const auto data_bytes = std::int64_t(out.buffer.size() * 8);
    std::int32_t halves[2];
    std::memcpy(halves, &data_bytes, 8);
    set("headerstart", halves[0]);
    set("fileend", halves[1]);

    std::vector<bool> drop(updated.size(), false);
    for (std::size_t i = 0; i < updated.size(); ++i) {
        const auto& before = header[i];
        const auto& after = updated[i];
        if (before.value != after.value || verbose)
            say("UPDATE " + std::to_string(i) + " " + after.name + " before= " +
                number_text(before.value, before.is_int) + " after= " + number_text(after.value, after.is_int));
        // The higher per-process entries are dropped. Example: P=2 removes procnp1 and
        // proctethernp1, leaving 18 + 2*1 ints, which matches npx*npy*npz = 1.
        if (removed && is_process_count_entry(after.name)) {
            say("Flagged for Delete " + std::to_string(i) + " " + after.name + " " + number_text(after.value, true));
            drop[i] = true;
        }
    }
    // Erasing from the back keeps the indices of entries not yet visited valid.
    for (std::size_t i = updated.size(); i-- > 0;) {
        if (!drop[i]) continue;
        say("Deleting " + updated[i].name + " " + number_text(updated[i].value, true));
        updated.erase(updated.begin() + long(i));
    }

    const std::string target = outfile ? *outfile : path() + "2";
    write_file_atomically(target, [&](std::ostream& os) {
        os.write(reinterpret_cast<const char*>(out.buffer.data()), std::streamsize(out.buffer.size() * 8));
        for (const auto& e : updated) {
            // Ints go out as 4 bytes and doubles as 8, the packing read_header expects.
            if (e.is_int) {
                const auto v = std::int32_t(e.value);
                os.write(reinterpret_cast<const char*>(&v), 4);
            } else {
                os.write(reinterpret_cast<const char*>(&e.value), 8);
            }
        }
    });
}

// The file has a single record, so start and end are ignored; positions are narrowed to float.
Positions final_state::read_pos(long, long) {
    const auto& d = read_moldata();
    const std::size_t n = d.tag.size();
    Positions p = positions_zeros(n, 1);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t a = 0; a < 3; ++a) p(i, a, 0) = float(d.r(i, a));
    return p;
}

std::vector<std::string> final_state::read_moltype() {
    const auto& d = read_moldata();
    // Without moltype data every molecule gets type "0".
    std::vector<std::string> types(d.tag.size(), "0");
    if (d.moltype)
        for (std::size_t i = 0; i < types.size(); ++i) types[i] = number_text((*d.moltype)(i), true);
    return types;
}

std::vector<double> final_state::read_tags() {
    const auto& d = read_moldata();
    return {d.tag.begin(), d.tag.end()};
}

// Chains come from the monomer files in fdir, read again only when they change.
BondPairs final_state::read_chains(const FrameRef& pos) { return get_connections(monomers_.get(fdir), pos); }

}  // namespace kestory
