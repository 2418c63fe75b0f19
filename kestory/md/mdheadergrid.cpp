/*
 * Gives a reader the grid of an MD results directory without any data behind it. The constructor
 * parses the header and resolves the cylindrical flag. It then lays out the bins with the shared
 * MD topology helper and takes maxrec from its argument. read checks the requested window and
 * returns zeros of the window's shape, cut to any bin limits. check_record_window bounds the size
 * of a window before any array is allocated, and it is also declared in the header for other
 * callers.
 */
#include "kestory/md/mdheadergrid.hpp"

#include "kestory/core/exceptions.hpp"

namespace kestory {

MD_HeaderRawData::MD_HeaderRawData(const std::string& fdir_in, long nperbin_in, double maxrec_in) : nperbin(nperbin_in) {
    fdir = with_slash(fdir_in);
    fname = "";
    separate_outfiles = false;
    // The header must be parsed before the cylindrical flag and the topology, because both read
    // it; md_cpol_bins may also store a default into it.
    header = read_header(fdir);
    cpol_bins = md_cpol_bins(*header);
    // This check runs before the topology is built. A bad nperbin is therefore reported by name,
    // rather than being hidden by the clamp to 1 in md_gridtopology.
    if (nperbin < 1) throw FormatError(fdir + ": values per bin must be at least 1, not " + std::to_string(nperbin));
    // Besides returning the layout, get_gridtopology stores the domain lengths in `domain`, which
    // header_domain later returns.
    GridTopology topo = get_gridtopology();
    nbins = topo.nbins;
    grid = topo.centres;
    dx = topo.widths[0];
    dy = topo.widths[1];
    dz = topo.widths[2];
    maxrec = maxrec_in;
    // There are no record files, so maxrec is only the value the caller gave.
    maxrec_is_real = false;
}

std::shared_ptr<HeaderData> MD_HeaderRawData::read_header(const std::string& dir) {
    return std::make_shared<MDHeaderData>(dir);
}

GridTopology MD_HeaderRawData::get_gridtopology() {
    MDGridTopology topo = md_gridtopology(*header, cpol_bins, nperbin);
    domain = topo.domain;
    return topo;
}

Volumes MD_HeaderRawData::get_gridvolumes(const std::optional<BinLimits>& binlimits) {
    return md_gridvolumes(grid, {dx, dy, dz}, cpol_bins, *header, binlimits);
}

void check_record_window(const std::string& where, long startrec, long endrec, std::size_t values_per_record) {
    // The 128-bit arithmetic keeps endrec - startrec + 1 from overflowing a long. endrec ==
    // startrec - 1 is allowed and means zero records: start 5 and end 4 passes, while start 5 and
    // end 3 throws.
    if (static_cast<__int128>(endrec) < static_cast<__int128>(startrec) - 1) {
        throw FormatError(where + ": records " + std::to_string(startrec) + " to " + std::to_string(endrec) +
                          " make a negative number of records");
    }
    const __int128 values = (static_cast<__int128>(endrec) - startrec + 1) * static_cast<__int128>(values_per_record);
    // The cap is 2^46 bytes of doubles. For example, 100 x 100 x 100 bins with 3 values per bin
    // make 24,000,000 bytes per record, so about 2.9 million records would hit the cap.
    if (values * static_cast<__int128>(sizeof(double)) > (static_cast<__int128>(1) << 46)) {
        throw OutsideRecRange(where + ": records " + std::to_string(startrec) + " to " + std::to_string(endrec) +
                              " would need more memory than any machine has");
    }
}

FieldArray MD_HeaderRawData::read(long startrec, long endrec, const ReadOptions& options) {
    if (startrec < 0) {
        throw OutsideRecRange(fdir + ": record " + std::to_string(startrec) + " requested; records count from 0");
    }
    // md_gridtopology already capped nbins product times nperbin at 2^40, so this long product
    // cannot overflow.
    check_record_window(fdir, startrec, endrec,
                        static_cast<std::size_t>(nbins[0] * nbins[1] * nbins[2] * nperbin));
    // When endrec == startrec - 1 the record axis has length 0, giving an empty array of the right
    // rank.
    FieldArray zeros = field_zeros(static_cast<std::size_t>(nbins[0]), static_cast<std::size_t>(nbins[1]),
                                   static_cast<std::size_t>(nbins[2]), static_cast<std::size_t>(endrec - startrec + 1),
                                   static_cast<std::size_t>(nperbin));
    if (!options.binlimits) return zeros;
    return trim_binlimits(*options.binlimits, zeros);
}

}  // namespace kestory
