// Python bindings of the molecule readers and their catalogue. Positions are
// numpy arrays [molecule, 3, record] of float32 (the trajectories' own type).
#include "python/core/bindings.hpp"

#include "kestory/core/exceptions.hpp"
#include "kestory/molecules/final_state.hpp"
#include "kestory/molecules/molpostproc.hpp"
#include "kestory/molecules/monomers.hpp"
#include "kestory/molecules/topology.hpp"
#include "kestory/molecules/vmdreader.hpp"

namespace kestory::py {

namespace {
using namespace pybind11::literals;

using FloatFrame = pyb::array_t<float, pyb::array::f_style | pyb::array::forcecast>;

// Positions [molecule, 3] (or [molecule, 3, record]: its first record) as the readers look at them.
struct FrameArg {
    // ensure() turns any array-like into a column-major float32 array, converting dtype and order
    // as needed. For [molecule, 3] this means the x of every molecule, then every y, then every z.
    // For [molecule, 3, record] the first record's block comes first in memory.
    FloatFrame array;
    FrameRef ref() const {
        // Only the first two dimensions are checked, so any trailing record axis is accepted and
        // ignored. A 1-D array or a second dimension other than 3 is rejected.
        if (array.ndim() < 2 || array.shape(1) != 3) throw FormatError("positions must have the shape [molecule, 3]");
        // The reader gets the start of the column-major block and the molecule count. For shape
        // [4, 3], element 5 is the y of molecule 1, and a [4, 3, 10] array yields just its first
        // 12 floats.
        return {array.data(), std::size_t(array.shape(0))};
    }
};

// The single conversion point for positions passed from Python. It is used by read_chains and
// get_connections.
FrameArg frame_arg(const pyb::handle& obj) { return {FloatFrame::ensure(obj)}; }

// An empty BondPairs gives an array of shape [0, 2]. The [[0, 0]] placeholder the docstrings
// mention can only come from the reader or get_connections, not from here.
pyb::array pairs_array(const BondPairs& pairs) {
    pyb::array_t<long> out({pyb::ssize_t(pairs.size()), pyb::ssize_t(2)});
    // The unchecked view skips bounds checks. The loop only writes rows 0 to size()-1 of the array
    // it just allocated.
    auto v = out.mutable_unchecked<2>();
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        v(pyb::ssize_t(i), 0) = pairs[i].first;
        v(pyb::ssize_t(i), 1) = pairs[i].second;
    }
    return out;
}

pyb::array monomers_array(const Monomers& m) {
    // The new array is C-ordered, so the flat copy fills it line by line. values must hold rows()
    // * ncols integers stored line after line.
    pyb::array_t<long> out({pyb::ssize_t(m.rows()), pyb::ssize_t(m.ncols)});
    std::copy(m.values.begin(), m.values.end(), out.mutable_data());
    return out;
}

Monomers monomers_from(const pyb::handle& obj) {
    // forcecast casts floats to long. ensure() returns a null handle when obj cannot be made into
    // an array at all, which is why the result is tested before use.
    auto a = pyb::array_t<long, pyb::array::c_style | pyb::array::forcecast>::ensure(obj);
    if (!a) throw FormatError("monomers must be an array of integers");
    Monomers m;
    // Any empty input, such as [] or an array of shape [0, 5], returns a default Monomers before
    // the shape check. An empty chain list is therefore never an error.
    if (a.size() == 0) return m;
    // At least two columns are required. A 1-D array of integers is refused here, as is a single
    // column.
    if (a.ndim() != 2 || a.shape(1) < 2) throw FormatError("monomers must have the shape [line, column >= 2]");
    m.ncols = std::size_t(a.shape(1));
    m.values.assign(a.data(), a.data() + a.size());
    return m;
}

template <class T>
pyb::array vector_array(const std::vector<T>& v) {
    // Because no base object is passed, pybind11 copies v into a new numpy buffer. The result does
    // not refer to v, so short-lived vectors such as the zeros and marks built below are fine to
    // pass.
    return pyb::array_t<T>(pyb::ssize_t(v.size()), v.data());
}

template <class E>
pyb::array xt_array(const E& e) {
    // The numpy shape is taken from the expression. pybind11 derives C-order strides, so e's
    // storage must be row-major doubles that stay contiguous while they are copied.
    std::vector<pyb::ssize_t> shape(e.shape().begin(), e.shape().end());
    return pyb::array_t<double>(shape, e.data());
}

// pybind11 needs a base class registered before any class_ that names it as a base. This is why
// bind_molecules runs this step first.
void bind_reader_base(pyb::module_& m) {
    // The shared_ptr holder matches the subclasses' holders and MolAllPostProc's plotlist. Readers
    // held there can then be handed to Python without a conversion.
    pyb::class_<MoleculeReader, std::shared_ptr<MoleculeReader>>(
        m, "MoleculeReader",
        "What the molecule view reads: positions by record, a type and a tag per molecule, and\n"
        "bonded pairs.")
        .def_property_readonly("maxrec", &MoleculeReader::maxrec, "int: the last record (frame), counted from 0.")
        .def("refresh", &MoleculeReader::refresh,
             "Counts the whole frames on disk again (a run still writing) and returns the new maxrec; a frame\n"
             "being written is not counted, one counted stays counted. State files keep their one record.")
        .def_property_readonly("n", &MoleculeReader::n, "int: the number of molecules.")
        .def_property_readonly("labels", &MoleculeReader::labels, "list of str: the colouring choices.")
        .def(
            "read_pos", [](MoleculeReader& r, long start, long end) { return to_numpy(r.read_pos(start, end)); },
            "start"_a, "end"_a, "Positions of records start ... end as float32 [molecule, 3, record].")
        .def("read_moltype", &MoleculeReader::read_moltype, "One type per molecule.")
        .def("read_tags", [](MoleculeReader& r) { return vector_array(r.read_tags()); }, "One tag per molecule.")
        .def(
            "read_chains", [](MoleculeReader& r, const pyb::handle& pos) { return pairs_array(r.read_chains(frame_arg(pos).ref())); },
            "pos"_a, "Bonded pairs [pair, 2] of 0-based molecule indices for positions [molecule, 3];\n"
                     "[[0, 0]] when there is nothing to connect.");
}

// tag, r, v and rtether are always present. The other four are added only when set. These eight
// key names are also the attribute names registered on final_state below.
pyb::dict moldata_dict(const MolData& d) {
    pyb::dict out;
    out["tag"] = xt_array(d.tag);
    out["r"] = xt_array(d.r);
    out["v"] = xt_array(d.v);
    out["rtether"] = xt_array(d.rtether);
    if (d.rtrue) out["rtrue"] = xt_array(*d.rtrue);
    if (d.moltype) out["moltype"] = xt_array(*d.moltype);
    if (d.globnum) out["globnum"] = xt_array(*d.globnum);
    if (d.potdata) out["potdata"] = xt_array(*d.potdata);
    return out;
}

// Integer header entries are stored as doubles and truncated to a Python int here. For example,
// 64.0 becomes 64.
pyb::object header_number(const StateHeaderEntry& e) {
    if (e.is_int) return pyb::int_(long(e.value));
    return pyb::float_(e.value);
}

// The per-molecule arrays as attributes once read; AttributeError before, or when the file has none.
pyb::object moldata_attribute(final_state& s, const char* name) {
    // dataloaded is checked first, so reading an attribute never triggers the file read itself;
    // only read_moldata does.
    if (!s.dataloaded) throw MissingOperation(std::string(name) + ": the molecule data are not read yet (read_moldata)");
    // Every attribute access rebuilds the whole dictionary. This copies all present arrays even
    // though only one is returned.
    pyb::dict d = moldata_dict(s.read_moldata());
    // A missing key means the header flags left that array out of the file.
    if (!d.contains(name)) throw MissingOperation(s.path() + " has no " + name);
    return d[name];
}

void bind_final_state(pyb::module_& m) {
    // Deriving from MoleculeReader gives final_state maxrec, labels and the other inherited
    // methods. The read_moltype defined below replaces the inherited one for this class.
    pyb::class_<final_state, MoleculeReader, std::shared_ptr<final_state>> cls(
        m, "final_state",
        "The MD code's end-of-run state file: every molecule's tag, position, velocity and the\n"
        "fields its header flags ask for, then a packed header whose start the last 8 bytes give.\n"
        "One record (maxrec 0). Molecules in a sphere or cylinder can be removed and a consistent\n"
        "file written (write_moldata).");
    // The tether tag default is read from the C++ class when the module is imported.
    cls.def(pyb::init<std::string, std::string, std::vector<double>, bool>(), "fdir"_a = "./results/",
            "fname"_a = "./final_state", "tether_tags"_a = final_state::default_tether_tags, "verbose"_a = false,
            "Reads the header of fdir + fname (the molecule data when first asked for).\n\n"
            "FileNotFoundError when missing; ValueError naming the file when its last 8 bytes point\n"
            "outside it or the header does not fit the layout. An empty file gives an object with\n"
            "maxrec 0 whose reads raise DataNotAvailable.")
        .def_readonly("fdir", &final_state::fdir, "str: the directory; the file is fdir + fname.")
        .def_readonly("fname", &final_state::fname, "str: the file name within fdir.")
        .def_readonly("tether_tags", &final_state::tether_tags, "list of float: the tags that carry a tether point.")
        .def_readonly("size", &final_state::size, "int: the file's size in bytes.")
        .def_readonly("headersize", &final_state::headersize, "int: the header start (the last 8 bytes).")
        .def_property_readonly("binaryheader", [](const final_state& s) { return pyb::bytes(s.binaryheader); }, "bytes: the header as stored.")
        .def_property_readonly("hdata", [](const final_state& s) {
            pyb::list out;
            // The list follows the order of header entries, keeping repeated names, unlike
            // headerDict.
            for (const auto& e : s.header) out.append(header_number(e));
            return out;
        }, "list: the header values in file order.")
        .def_property_readonly("htypes", [](const final_state& s) {
            std::vector<std::string> names;
            for (const auto& e : s.header) names.push_back(e.name);
            return names;
        }, "list of str: the header names in file order.")
        .def_property_readonly("headerDict", [](const final_state& s) {
            pyb::dict out;
            // A repeated header name keeps only its last value here, while hdata and htypes list
            // every entry.
            for (const auto& e : s.header) out[pyb::str(e.name)] = header_number(e);
            return out;
        }, "dict: header name -> value.")
        .def_readonly("nproc", &final_state::nproc, "int: npx * npy * npz.")
        .def_readonly("Ntethered", &final_state::Ntethered, "int: molecules whose tag is a tether tag (after read_moldata).")
        .def_readonly("Nnew", &final_state::Nnew, "int: molecules not marked for removal.")
        .def_readonly("molecules_deleted", &final_state::molecules_deleted, "bool: whether any molecule is marked.")
        .def_readonly("dataloaded", &final_state::dataloaded, "bool: whether the molecule data were read.")
        .def_property_readonly("delmol", [](const final_state& s) {
            // delmol is copied element by element into bytes so vector_array gets contiguous
            // storage whatever container delmol is. astype then makes a numpy bool array, which is
            // a second copy.
            std::vector<std::uint8_t> marks(s.delmol.begin(), s.delmol.end());
            return vector_array(marks).attr("astype")("bool");
        }, "bool array: the molecules marked for removal.")
        .def("read_header", &final_state::read_header, "verbose"_a = false, "Parses the header again; verbose prints it.")
        .def("read_moldata", [](final_state& s, bool force) { return moldata_dict(s.read_moldata(force)); },
             "forcereload"_a = false,
             "dict of the per-molecule arrays: tag, r, v, rtether and, as the flags say, rtrue,\n"
             "moltype, globnum, potdata. Read once; forcereload reads the file again.")
        .def_property_readonly("MolDict", [](final_state& s) { return moldata_dict(s.read_moldata()); }, "dict: the arrays of read_moldata().")
        .def("read_moltype", [](final_state& s) {
            // Without forcereload this reads the file on the first call only.
            const auto& d = s.read_moldata();
            if (d.moltype) return xt_array(*d.moltype);
            // The zeros are float64 and as long as tag, so both branches return a pyb::array and
            // the lambda has one return type.
            const std::vector<double> zeros(d.tag.size(), 0.0);
            return vector_array(zeros);
        }, "The moltype array, or zeros when the file has none.")
        .def("remove_molecules", [](final_state& s, const std::array<double, 3>& rpos, double radius, int rdim) {
            // The wrapper returns nothing, so Python receives None.
            s.remove_molecules(rpos, radius, rdim);
        }, "rpos"_a, "radius"_a, "rdim"_a = 0,
             "Marks the molecules within radius of rpos: rdim 0, 1 or 2 ignores that axis (a cylinder\n"
             "along it), 3 keeps all three (a sphere). DataNotAvailable before read_moldata.")
        .def("write_moldata", &final_state::write_moldata, "outfile"_a = pyb::none(), "verbose"_a = false,
             "Writes the molecules not removed and the header rewritten for them (one process) to\n"
             "outfile (default: the file's path + \"2\"), through a temporary file.");
    // The eight names are string literals with static storage, so capturing the pointer by value
    // stays valid for the life of each property. Each property takes its value from
    // moldata_attribute.
    for (const char* name : {"tag", "r", "v", "rtether", "rtrue", "moltype", "globnum", "potdata"})
        cls.def_property_readonly(name, [name](final_state& s) { return moldata_attribute(s, name); },
                                  "The per-molecule array of that name once read_moldata() has run;\n"
                                  "AttributeError before, or when the file's flags leave it out.");
}

void bind_vmd_readers(pyb::module_& m) {
    // As with final_state, the reader interface comes from the MoleculeReader base bound earlier.
    pyb::class_<VMDReader, MoleculeReader, std::shared_ptr<VMDReader>>(
        m, "VMDReader",
        "The trajectories written for VMD: \"vmd_temp.dcd\" (raw float32 frames, all x then all y\n"
        "then all z) or \"vmd_out.dcd\" (DCD records), with types and tags from \"vmd_out.psf\"\n"
        "(one file per process). The molecule count comes from \"simulation_header\", or from\n"
        "lammps/log.lammps when there is none.")
        .def(pyb::init<std::string, std::string>(), "fdir"_a, "fname"_a = "newest",
             "fname: \"newest\" (the newer of the two), or a name containing \"vmd_temp\" or \"vmd_out\".\n\n"
             "OSError naming the DCD when its first records are broken or its count is not the run's.")
        .def_readonly("fdir", &VMDReader::fdir, "str: the results directory.")
        .def_readonly("header", &VMDReader::header, "The run's HeaderData, None for LAMMPS runs.")
        .def_readonly("nprocs", &VMDReader::nprocs, "int: processes of the run (PSF files to read).")
        .def_property_readonly("Lxyz", [](const VMDReader& r) { return std::vector<double>(r.Lxyz.begin(), r.Lxyz.end()); }, "list of three floats: the domain lengths (zeros for LAMMPS runs).")
        .def_readonly("fname", &VMDReader::fname, "The chosen trajectory's path, or None.")
        .def_readonly("use_temp", &VMDReader::use_temp, "bool: the raw trajectory vmd_temp.dcd is read.")
        .def_readonly("data_found", &VMDReader::data_found, "bool: a trajectory was found.")
        .def("check_files", &VMDReader::check_files, "dsize"_a = 4, "ftmp"_a = "vmd_temp.dcd", "fout"_a = "vmd_out.dcd",
             "Chooses the trajectory again and counts its frames; its path or None.")
        .def("read_psf", [](VMDReader& r, int index, const std::string& fname) -> pyb::object {
            // read_psf returns a pair of results. Only index 5 takes the first (types, converted
            // by pybind11). Every other index, not only 4, returns the second as a numpy array.
            auto col = r.read_psf(index, fname);
            if (index == 5) return pyb::cast(std::get<0>(col));
            return vector_array(std::get<1>(col));
        }, "readdindex"_a, "fname"_a = "vmd_out.psf", "Types (readdindex 5) or tags (4) from the PSF files.");

    // A MoleculeReader subclass, so it can stand wherever a reader is expected.
    pyb::class_<DummyReader, MoleculeReader, std::shared_ptr<DummyReader>>(
        m, "DummyReader", "One molecule at the origin, for a view with nothing to show.")
        .def(pyb::init<std::string>(), "fname"_a = "./dummy", "fname is kept, nothing is read.")
        .def_readonly("fname", &DummyReader::fname, "str: the name given.");

    // Bound without a base or shared_ptr holder, so it cannot be used where a MoleculeReader is
    // expected.
    pyb::class_<XYZReader>(m, "XYZReader", "Cluster files: not read yet.")
        .def(pyb::init<const std::string&, const std::string&>(), "fdir"_a, "fname"_a,
             "Raises KestoryError \"XYZReader not yet developed\".");
}

void bind_molecule_files(pyb::module_& m) {
    // The viewer's version, which keeps lines in directory-listing order. The topology submodule's
    // version sorts by chain.
    m.def("read_monomers", [](const std::string& fdir, const std::string& filename) {
        return monomers_array(read_monomers(fdir, filename));
    }, "fdir"_a, "filename"_a = "monomers",
          "All lines of the files fdir + filename + \"_*\" (directory-listing order) as an int array\n"
          "[line, column]; ValueError naming the file and line for a word that is not an integer or\n"
          "a negative bond-flag word.");
    m.def("get_connections", [](const pyb::handle& chains, const pyb::handle& pos, double maxdist) {
        // An empty chains array passes monomers_from as an empty Monomers. pos goes through the
        // same [molecule, 3] check as read_chains.
        return pairs_array(get_connections(monomers_from(chains), frame_arg(pos).ref(), maxdist));
    }, "chains"_a, "pos"_a, "maxdist"_a = 5.0,
          "Pairs of consecutive monomer lines of one chain closer than maxdist, as 0-based indices\n"
          "[pair, 2]; [[0, 0]] when there are none.");
    m.def("read_grid", [](long rec, const std::string& filename, long ny, long nz) {
        auto line = read_grid(rec, filename, ny, nz);
        // Each coordinate vector is copied into its own 1-D array.
        return pyb::make_tuple(vector_array(line.x), vector_array(line.y), vector_array(line.z));
    }, "rec"_a, "filename"_a = "./results/surface.grid", "ny"_a = 100, "nz"_a = 100,
          "The surface at record rec as (x, y, z) of 2 * ny * nz points tracing its mesh as one line.");
}

topology::GlobalBonds global_bonds_from(const pyb::handle& obj) {
    // This mirrors monomers_from but requires exactly two columns. Float input is cast to long.
    auto a = pyb::array_t<long, pyb::array::c_style | pyb::array::forcecast>::ensure(obj);
    if (!a) throw FormatError("bond pairs must be integers");
    topology::GlobalBonds pairs;
    // Any empty input gives no pairs before the shape check, so write_bonds accepts an empty list.
    if (a.size() == 0) return pairs;
    if (a.ndim() != 2 || a.shape(1) != 2) throw FormatError("bond pairs must have the shape [pair, 2]");
    // at() checks bounds on each read. Pairs keep the order and values given, without sorting or
    // removing duplicates.
    for (pyb::ssize_t i = 0; i < a.shape(0); ++i) pairs.emplace_back(a.at(i, 0), a.at(i, 1));
    return pairs;
}

// This is the same layout as pairs_array, but for the topology's global-number pairs. Empty input
// gives shape [0, 2].
pyb::array global_bonds_array(const topology::GlobalBonds& pairs) {
    pyb::array_t<long> out({pyb::ssize_t(pairs.size()), pyb::ssize_t(2)});
    auto v = out.mutable_unchecked<2>();
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        v(pyb::ssize_t(i), 0) = pairs[i].first;
        v(pyb::ssize_t(i), 1) = pairs[i].second;
    }
    return out;
}

// A submodule: its read_monomers sorts by chain and needs the bond flags,
// unlike the viewer's kestory.read_monomers.
void bind_topology(pyb::module_& m) {
    // The submodule is an attribute of the extension module, so its read_monomers does not replace
    // the top-level one.
    auto t = m.def_submodule("topology",
                             "The polymer topology for VMD: bonds from the bond flags of the monomer files,\n"
                             "written as the PSF bond section polymer_topol.bonds and joined to\n"
                             "polymer_topol.header as polymer_topol.psf.");
    t.def("read_monomers", [](const std::string& fdir, const std::string& filename) {
        // Its output has the same [line, column] layout as the viewer's read, so monomers_array
        // serves both.
        return monomers_array(topology::read_monomers(fdir, filename));
    }, "fdir"_a = "./", "filename"_a = "monomers",
          "All lines of fdir + filename + \"_*\" as an int array [line, column], stably sorted by\n"
          "chain number. ValueError naming the file and line for a word that is not an integer or\n"
          "a bond-flag word outside 0 ... 2^31 - 1, and naming the file for lines too short to\n"
          "hold number, chain, subchain and four flag words.");
    t.def("bonded_subchains", [](const std::array<long, topology::flag_words>& flags) {
        // pybind11 converts flags only from a sequence of exactly flag_words integers. Any other
        // length fails argument conversion with a TypeError.
        return vector_array(topology::bonded_subchains(flags));
    }, "flags"_a, "Subchain numbers (from 1) set in the 124-bit mask of four 31-bit words b0 ... b3.");
    t.def("find_bonds", [](const pyb::handle& monomers) {
        // monomers_from keeps the rows in the order given. The sort by chain that the docstring
        // asks for is not done here.
        return global_bonds_array(topology::find_bonds(monomers_from(monomers)));
    }, "monomers"_a,
          "Bonded pairs [pair, 2] of global numbers, smaller first, each once, for monomer rows sorted\n"
          "by chain (as read_monomers returns them).");
    t.def("write_bonds", [](const pyb::handle& pairs, const std::string& fdir) {
        // In Python the argument is named pairs_list, not pairs.
        topology::write_bonds(global_bonds_from(pairs), fdir);
    }, "pairs_list"_a, "fdir"_a = "./", "Writes fdir + polymer_topol.bonds for the pairs, as given.");
    // Bound directly, so pybind11 converts the C++ result, including the no-bonds case that Python
    // sees as None.
    t.def("build_psf", &topology::build_psf, "fdir"_a = "./",
          "Reads the monomer files of fdir and writes fdir + polymer_topol.bonds; the number of\n"
          "bonds, or None when there are no monomer lines or no chains (nothing written).");
    t.def("concat_files", &topology::concat_files, "fdir"_a = "./",
          "Writes fdir + polymer_topol.psf as polymer_topol.header followed by polymer_topol.bonds;\n"
          "FileNotFoundError naming a missing one.");
    t.def("progress_bar", [](double fraction) {
        // Writing through Python's sys.stdout, not C++ output, means redirections made in Python
        // also catch the bar.
        auto out = pyb::module_::import("sys").attr("stdout");
        out.attr("write")(topology::progress_bar_text(fraction));
        // A flush is needed because the text has no line break and would otherwise stay buffered.
        out.attr("flush")();
    }, "fraction"_a, "Writes \"\\r[\" + a 65-character bar + \"] \" + the percentage to sys.stdout, no line break.");
}

void bind_catalogue(pyb::module_& m) {
    pyb::class_<MolAllPostProc, std::shared_ptr<MolAllPostProc>>(
        m, "MolAllPostProc",
        "The molecule files of a results directory, each as a molecule reader: \"final_state\",\n"
        "\"vmd_out.dcd\", \"vmd_temp.dcd\" and, under a path containing \"results\", the parent's\n"
        "\"initial_state\" as \"../initial_state\".")
        .def(pyb::init<const std::string&>(), "resultsdir"_a,
             "resultsdir ends in \"/\". FileNotFoundError when it is not a directory, NoResultsInDir\n"
             "when it holds no molecule file, KestoryError when it holds \"all_cluster.xyz\".")
        .def_readonly("resultsdir", &MolAllPostProc::resultsdir, "str: the directory searched.")
        .def_property_readonly("plotlist", [](const MolAllPostProc& c) {
            pyb::dict out;
            // Insertion order follows plotlist's iteration order. Each reader is passed through
            // its shared_ptr holder.
            for (const auto& [key, reader] : c.plotlist) out[pyb::str(key)] = reader;
            return out;
        }, "dict: name -> molecule reader, in the order found.")
        .def_readonly("nx", &MolAllPostProc::nx, "str: gnbins1 of the header, \"1\" without one.")
        .def_readonly("ny", &MolAllPostProc::ny, "str: gnbins2 of the header, \"1\" without one.")
        .def_readonly("nz", &MolAllPostProc::nz, "str: gnbins3 of the header, \"1\" without one.")
        .def_readonly("fieldfiles1", &MolAllPostProc::fieldfiles1, "list of str: the molecule file names present.")
        .def("__str__", &MolAllPostProc::text);
}

}  // namespace

void bind_molecules(pyb::module_& m) {
    // This order comes first because each reader class names MoleculeReader as its base.
    bind_reader_base(m);
    bind_final_state(m);
    bind_vmd_readers(m);
    bind_molecule_files(m);
    bind_catalogue(m);
    // The topology submodule is registered last. It does not depend on the classes above.
    bind_topology(m);
}

}  // namespace kestory::py
