// Python bindings of the MD source: the reader of binned record files, the
// primary, derived, control-volume and gradient fields, and the catalogue.
#include "python/core/bindings.hpp"
#include "kestory/md/mdrawdata.hpp"
#include "kestory/md/mdfields.hpp"
#include "kestory/md/mdheadergrid.hpp"
#include "kestory/md/mdcomplexfields.hpp"
#include "kestory/md/mdcvfields.hpp"
#include "kestory/md/mdgradfields.hpp"
#include "kestory/md/mdpostproc.hpp"

namespace kestory::py {

namespace {
// What every MD field's reads share, said once for the classes below.
constexpr const char* doc_primary_init =
    "Reads fdir/fname, one file of all records, or its per-record files fname.0000042.\n\n"
    "DataNotAvailable when neither exists or the name is not one of the class's files,\n"
    "FileNotFoundError without fdir/simulation_header, HeaderKeyError when the header lacks the\n"
    "file's averaging interval.";
// Shared constructor docstring for every combining field below: the derived, control-volume and
// gradient classes.
constexpr const char* doc_derived_init =
    "Builds the sub-fields from the files in fdir; DataNotAvailable when one is missing, DataMismatch\n"
    "when their averaging intervals do not fit together.";
// Docstring for each read-write `peculiar` attribute whose value is a per-field default that the
// `peculiar` read keyword (registered in register_md_read_keywords) can override per call.
constexpr const char* doc_peculiar = "bool: remove the streaming part by default; a read's peculiar keyword overrides it.";
// Docstring for the read-only velocity_loc attribute of the control-volume fields that accept it;
// each of those classes rejects any other value with DataMismatch.
constexpr const char* doc_velocity_loc =
    "str: where the velocity or energy is taken: \"surfaceinterp\" (interpolated onto the faces) or \"centre\".";
}  // namespace

namespace rawdata {
namespace {
using namespace pybind11::literals;
}

// Registers the binned-file reader under its RawData base, which must already be bound. Its four
// constructor arguments have no defaults.
void bind_mdrawdata(pyb::module_& m) {
    // nbins and domain are std::array members, copied into vectors on each access. get_binvolumes
    // takes binlimits as a Python handle that defaults to None and is converted by binlimits_from
    // before the C++ call.
    pyb::class_<MD_RawData, RawData, std::shared_ptr<MD_RawData>>(m, "MD_RawData",
                                                                 "Reader of the MD code's binned record files.\n\n"
                                                                 "fdir/fname holds all records back to back, or each record is a file of its own,\n"
                                                                 "fname.0000042. The grid comes from fdir/simulation_header (gnbins1..3, the domain).\n"
                                                                 "read returns (nx, ny, nz, records, nperbin) as doubles, whatever the file's type.")
        .def(pyb::init<const std::string&, const std::string&, const std::string&, long>(), "fdir"_a, "fname"_a, "dtype"_a,
             "nperbin"_a,
             "dtype: \"i\" (4-byte integers) or \"d\" (8-byte doubles); nperbin: values per bin.\n\n"
             "DataNotAvailable when neither fdir/fname nor fname.* exists, OSError when fdir/fname exists\n"
             "but is no readable file (a directory, FIFO, broken link), FileNotFoundError without\n"
             "simulation_header, ValueError for nperbin < 1 or another dtype.")
        .def_readonly("dtype", &MD_RawData::dtype, "str: the files' element type, \"i\" or \"d\".")
        .def_readonly("nperbin", &MD_RawData::nperbin, "int: values per bin.")
        .def_property_readonly("nbins", [](const MD_RawData& r) { return std::vector<long>(r.nbins.begin(), r.nbins.end()); },
                               "list of three ints: the bin counts along the three axes.")
        .def_readonly("cpol_bins", &MD_RawData::cpol_bins, "bool: the bins are cylindrical (r, theta, z).")
        .def_property_readonly("domain", [](const MD_RawData& r) { return std::vector<double>(r.domain.begin(), r.domain.end()); },
                               "list of three floats: the domain lengths the bins span.")
        .def("get_bintopology", [](MD_RawData& r) { return topology_tuple(r.get_bintopology()); },
             "The old name of get_gridtopology; prints that it is deprecated.")
        .def("get_binvolumes", [](MD_RawData& r, pyb::handle bl) { return to_numpy(r.get_binvolumes(binlimits_from(bl))); },
             "binlimits"_a = pyb::none(), "The old name of get_gridvolumes; prints that it is deprecated.")
        .def("write",
             [](MD_RawData& r, pyb::handle data, const std::string& fdir, const std::string& fname, pyb::handle s, pyb::handle e,
                bool dryrun, bool verbose) {
                 // Converts the numpy array to the C++ field array and calls the reader's write.
                 // The options take startrec, endrec (None allowed), dryrun, verbose and the
                 // reader's own separate_outfiles flag, so the choice between one file and
                 // per-record files always follows how this reader was opened, never a caller
                 // argument.
                 r.write(fieldarray_from_numpy(data), fdir, fname, write_options(s, e, dryrun, verbose, r.separate_outfiles));
             },
             "data"_a, "fdir"_a, "fname"_a, "startrec"_a = 0, "endrec"_a = pyb::none(), "dryrun"_a = false, "verbose"_a = false,
             "Writes records startrec ... endrec-1 of `data` in the form and element type of the files this reader\n"
             "was opened on (one file, or one per record). endrec (exclusive) defaults to the array's record\n"
             "count; dryrun prints and writes nothing. No header is written. ValueError when the range holds\n"
             "no record, OSError when it is larger than the array.");
}
}  // namespace rawdata

namespace primary {
namespace {
using namespace pybind11::literals;

// Same array-to-list copy as for the LAMMPS reader, restricted to three-element arrays; used for
// MD_HeaderRawData's nbins and domain.
template <class T>
std::vector<T> as_list(const std::array<T, 3>& a) {
    // Range construction keeps the three values in axis order.
    return {a.begin(), a.end()};
}

// A primary field whose file name has a default.
template <class F>
void bind_named_field(pyb::module_& m, const char* name, const char* default_fname, const char* doc) {
    // Binds a primary field class under MDField with a fixed default file name. default_fname is
    // turned into a Python str once, when the class is registered, so all calls share that
    // default.
    pyb::class_<F, MDField, std::shared_ptr<F>>(m, name, doc)
        .def(pyb::init<const std::string&, const std::string&>(), "fdir"_a, "fname"_a = default_fname, doc_primary_init);
}

// A primary field whose file name must be given.
template <class F>
void bind_required_name_field(pyb::module_& m, const char* name, const char* doc) {
    // Same as bind_named_field, but fname has no default, so Python must always name the file;
    // used for fields whose class accepts several files with different averaging intervals.
    pyb::class_<F, MDField, std::shared_ptr<F>>(m, name, doc).def(pyb::init<const std::string&, const std::string&>(), "fdir"_a, "fname"_a, doc_primary_init);
}
}  // namespace

// Registers the header-only reader, then the MDField base, then every primary field. MDField must
// come before the primaries, and MD_PField before MD_stressField, because pybind11 needs each base
// class already bound.
void bind_mdfields(pyb::module_& m) {
    // MD_HeaderRawData sits directly under RawData and does not depend on MDField, so its position
    // ahead of MDField is not forced by inheritance.
    pyb::class_<MD_HeaderRawData, RawData, std::shared_ptr<MD_HeaderRawData>>(m, "MD_HeaderRawData",
                                                                             "A reader of an MD directory's grid only, with no file of its own.\n\n"
                                                                             "Lays out the bins of fdir/simulation_header as MD_RawData does; read returns zeros\n"
                                                                             "of the window's shape, cut to binlimits.")
        .def(pyb::init<const std::string&, long, double>(), "fdir"_a, "nperbin"_a = 1, "maxrec"_a = 100,
             "nperbin values per bin; maxrec is fixed, there being no files to count. FileNotFoundError\n"
             "without simulation_header.")
        .def_readonly("nperbin", &MD_HeaderRawData::nperbin, "int: values per bin.")
        .def_property_readonly("nbins", [](const MD_HeaderRawData& r) { return as_list(r.nbins); }, "list of three ints: the bin counts.")
        .def_readonly("cpol_bins", &MD_HeaderRawData::cpol_bins, "bool: the bins are cylindrical (r, theta, z).")
        .def_property_readonly("domain", [](const MD_HeaderRawData& r) { return as_list(r.domain); }, "list of three floats: the domain lengths.");

    // No constructor is bound, so MDField itself cannot be created from Python. The four
    // attributes are read-write, and assigning one from Python changes the C++ member that later
    // reads use.
    pyb::class_<MDField, Field, std::shared_ptr<MDField>>(m, "MDField",
                                                        "The base of the MD code's fields: one kind of binned file of a results directory.\n\n"
                                                        "Values are in the MD code's reduced units. Primary fields return the file's values,\n"
                                                        "summed over the plotfreq samples of each record; derived fields (MD_complexField)\n"
                                                        "turn them into physical quantities. On cylindrical bins the axes are r, theta, z.")
        .def_readwrite("fname", &MDField::fname, "str: the file the field reads (or is named by).")
        .def_readwrite("dtype", &MDField::dtype, "str: the element type of the file, \"i\" or \"d\".")
        .def_readwrite("header", &MDField::header, "HeaderData: the directory's simulation_header.")
        .def_readwrite("cpol_bins", &MDField::cpol_bins, "bool: the bins are cylindrical (r, theta, z).");

    // Module-level function taking only the directory; MD_mField's choice of element type relies
    // on it.
    m.def("check_dtype", &check_dtype, "fdir"_a,
          "The element type of the directory's count files: \"i\" for results from before 25/02/2015, else \"d\".");

    // The first of the named primaries. Each such call fixes the class's default file and leaves
    // Python free to pass one of the alternative names the docstring lists.
    bind_named_field<MD_mField>(m, "MD_mField", "mbins",
                                "Molecule counts per bin: \"mbins\" (or \"msolv\", \"mpoly\", \"msnap\"), one value summed over\n"
                                "the record's samples (plotfreq = Nmass_ave). The element type follows check_dtype.\n\n"
                                "Values are in the MD code's reduced units.");
    bind_named_field<MD_pField>(m, "MD_pField", "vbins",
                                "Momentum per bin: \"vbins\" (or \"vsolv\", \"vpoly\", \"vsnap\"), the molecules' summed\n"
                                "velocities, three components summed over the record's samples (plotfreq = Nvel_ave).\n\n"
                                "Values are in the MD code's reduced units.");
    bind_named_field<MD_FField>(m, "MD_FField", "Fext",
                                "External force per bin: \"Fext\", three components (plotfreq = Nvel_ave).\n\n"
                                "Values are in the MD code's reduced units.");
    // Energy files differ in averaging interval per name, so no default is bound and fname is
    // required.
    bind_required_name_field<MD_EField>(m, "MD_EField",
                                        "A one-value energy file per bin: \"Tbins\" (kinetic energy, NTemp_ave), \"ebins\" (energy,\n"
                                        "Nenergy_ave), \"esnap\", \"Fvext\" (Neflux_ave) or \"P\" (Nvflux_ave); summed over the record's\n"
                                        "samples. DataNotAvailable for another name.\n\n"
                                        "Values are in the MD code's reduced units.");
    bind_named_field<MD_comField>(m, "MD_comField", "combin",
                                "Summed molecule positions per bin: \"combin\", three components (plotfreq = Nvel_ave).\n\n"
                                "Values are in the MD code's reduced units.");
    bind_named_field<MD_mfluxField>(m, "MD_mfluxField", "mflux",
                                "Molecule counts on the six faces of every bin: \"mflux\" (crossings) or \"msurf\"; six values,\n"
                                "faces x, y, z bottom then x, y, z top (plotfreq = Nmflux_ave).\n\n"
                                "Values are in the MD code's reduced units.");
    // Like MD_EField, no default: the three face files are distinct, and the name picks which one
    // is read.
    bind_required_name_field<MD_pfluxField>(m, "MD_pfluxField",
                                        "Momentum flux or surface stress on the six faces: \"vflux\", \"psurface\" or \"dsurf_vflux\";\n"
                                        "18 values, 3 f + c for component c on face f (plotfreq = Nvflux_ave). \"total\" is not a\n"
                                        "file (see MD_pCVField): DataNotAvailable, as for another name.\n\n"
                                        "Values are in the MD code's reduced units.");
    bind_required_name_field<MD_efluxField>(m, "MD_efluxField",
                                        "Energy flux on the six faces: \"eflux\", \"esurface\" or \"dsurf_eflux\"; six values\n"
                                        "(plotfreq = Neflux_ave). DataNotAvailable for another name.\n\n"
                                        "Values are in the MD code's reduced units.");
    // MD_PField must be registered here, before MD_stressField below names it as base.
    bind_named_field<MD_PField>(m, "MD_PField", "pVA",
                                "Volume-average pressure tensor: \"pVA\", or its kinetic \"pVA_k\" or configurational \"pVA_c\"\n"
                                "part; nine values, 3i + j for P_ij (plotfreq = Nstress_ave). DataMismatch for another name.\n\n"
                                "Values are in the MD code's reduced units.");
    // Subclass of MD_PField rather than MDField, with the same "pVA" default; Python isinstance
    // checks against MD_PField also hold for it.
    pyb::class_<MD_stressField, MD_PField, std::shared_ptr<MD_stressField>>(m, "MD_stressField", "The pressure files of MD_PField read with the opposite sign: the stress -P. Values are in the MD code's reduced units.")
        .def(pyb::init<const std::string&, const std::string&>(), "fdir"_a, "fname"_a = "pVA", doc_primary_init);
    bind_named_field<MD_hfVAField>(m, "MD_hfVAField", "hfVA",
                                "Volume-average heat flux: \"hfVA\", or its parts \"hfVA_k\", \"hfVA_c\"; three Cartesian\n"
                                "components also on cylindrical bins (plotfreq = Nheatflux_ave). DataMismatch for another name.\n\n"
                                "Values are in the MD code's reduced units.");
    // Only fdir is taken; the pattern needs no data file, just the grid from the header.
    pyb::class_<MD_exampleField, MDField, std::shared_ptr<MD_exampleField>>(m, "MD_exampleField",
                                                                           "A synthetic moving pattern on the directory's grid, so that every MD directory has\n"
                                                                           "something to show: one component, records 0 ... 100; a read's pattern depends on its\n"
                                                                           "first record only.")
        .def(pyb::init<const std::string&>(), "fdir"_a, "Needs only fdir/simulation_header (FileNotFoundError without it).");
    // Like MD_exampleField, a one-argument constructor needing only the header.
    pyb::class_<MD_dummyField, MDField, std::shared_ptr<MD_dummyField>>(m, "MD_dummyField",
                                                                         "No data of its own: the header's grid, zeros, one empty label, records 0 ... 100.")
        .def(pyb::init<const std::string&>(), "fdir"_a, "Needs only fdir/simulation_header (FileNotFoundError without it).");
}
}  // namespace primary

namespace derived {
namespace {
using namespace pybind11::literals;

// Every derived field is bound under MD_complexField with a shared_ptr holder; this alias fixes
// that shape for the helpers below.
template <class F>
using derived_class = pyb::class_<F, MD_complexField, std::shared_ptr<F>>;

// Sub-field attributes are read-only: the field's combination depends on them.
template <class F, class Sub>
void subfield(derived_class<F>& cls, const char* name, std::shared_ptr<Sub> F::*member, const char* doc) {
    // The lambda captures the member pointer by value and reads f.*member at each access, not once
    // at registration. A sub-field built later by the C++ side therefore shows up on the next
    // access, and a null pointer reaches Python as None. With no setter bound, assigning the
    // attribute from Python raises AttributeError.
    cls.def_property_readonly(name, [member](const F& f) { return f.*member; }, doc);
}
}  // namespace

// MD_complexField is registered first, because every class below names it as base; it gets no
// constructor, so only its subclasses can be built.
void bind_mdcomplexfields(pyb::module_& m) {
    pyb::class_<MD_complexField, MDField, std::shared_ptr<MD_complexField>>(m, "MD_complexField",
                                                                           "The base of the MD fields derived from primary ones.\n\n"
                                                                           "The sub-fields it combines are read-only attributes; maxrec is the smallest of theirs.\n"
                                                                           "Averages of ratios sum numerator and denominator over the averaged axes first.\n"
                                                                           "Values are in the MD code's reduced units.");

    // Each derived class is declared into a named local so the constructor and each subfield call
    // can be added to it step by step.
    derived_class<MD_vField> v(m, "MD_vField", "Velocity u = p / m per bin from \"vbins\" and \"mbins\" (rectype \"snap\": \"vsnap\", \"msnap\").\n\n"
        "Components u, v, w. Averages sum p and m before dividing; 0/0 (an empty bin) gives 0.\n"
        "DataNotAvailable for another rectype, DataMismatch when Nmass_ave differs from Nvel_ave.\n\n"
        "Values are in the MD code's reduced units.");
    // rectype defaults to "bins"; the constructor picks the file pair from it.
    v.def(pyb::init<const std::string&, const std::string&>(), "fdir"_a, "rectype"_a = "bins", doc_derived_init);
    subfield(v, "mField", &MD_vField::mField, "MD_mField: the counts (\"mbins\" or \"msnap\").");
    subfield(v, "pField", &MD_vField::pField, "MD_pField: the momentum (\"vbins\" or \"vsnap\").");

    derived_class<MD_Centre_of_Mass_Field> com(m, "MD_Centre_of_Mass_Field", "Mean molecule position per bin: summed positions (\"combin\") over counts (\"mbins\").\n\n"
        "Each is taken per sample first (their intervals may differ); averages sum both first.\n\n"
        "Values are in the MD code's reduced units.");
    com.def(pyb::init<const std::string&>(), "fdir"_a, doc_derived_init);
    subfield(com, "mField", &MD_Centre_of_Mass_Field::mField, "MD_mField: the counts (\"mbins\").");
    subfield(com, "comField", &MD_Centre_of_Mass_Field::comField, "MD_comField: the summed positions (\"combin\").");

    // The sub-fields of this class have the types MD_vField and MD_momField. MD_momField is bound
    // further down, which works because pybind11 converts a property's return type only when the
    // property is read, not at registration. Only base classes must be bound first.
    derived_class<MD_rhouuField> rhouu(m, "MD_rhouuField", "Advective momentum flux rho u u: nine values, 3j + k = (rho u)_j u_k.\n\n"
        "From MD_momField and MD_vField; averages are the product of their plain means.\n\n"
        "Values are in the MD code's reduced units.");
    rhouu.def(pyb::init<const std::string&>(), "fdir"_a, doc_derived_init);
    subfield(rhouu, "vField", &MD_rhouuField::vField, "MD_vField: the velocity.");
    subfield(rhouu, "momField", &MD_rhouuField::momField, "MD_momField: the momentum density.");

    // Up to three pressure sub-fields are held. Which one is set depends on whether the single
    // fname file existed when the field was built.
    derived_class<MD_pVAField> pva(m, "MD_pVAField", "Volume-average pressure tensor from fname: \"pVA\", \"pVA_k\" or \"pVA_c\" (nine values, 3i + j).\n\n"
        "\"pVA\" without its file is the sum of \"pVA_k\" and \"pVA_c\" (combined). peculiar: remove\n"
        "rho u u from the kinetic part (combined, or \"pVA_k\").\n\n"
        "Values are in the MD code's reduced units.");
    // fname has no default here, unlike MD_heatfluxVAField. peculiar defaults to true and, being
    // read-write, can be changed from Python after construction.
    pva.def(pyb::init<const std::string&, const std::string&, bool>(), "fdir"_a, "fname"_a, "peculiar"_a = true, doc_derived_init)
        .def_readwrite("peculiar", &MD_pVAField::peculiar, doc_peculiar)
        .def_readonly("combined", &MD_pVAField::combined, "bool: built from the two parts, the single file being absent.");
    subfield(pva, "PField", &MD_pVAField::PField, "MD_PField of fname; None when combined.");
    subfield(pva, "pkField", &MD_pVAField::pkField, "MD_PField \"pVA_k\" when combined, else None.");
    subfield(pva, "pcField", &MD_pVAField::pcField, "MD_PField \"pVA_c\" when combined, else None.");

    // peculiar defaults to true here, while MD_rhoTField, MD_EnergyField and MD_enthalpyField
    // below default to false.
    derived_class<MD_TField> T(m, "MD_TField", "Temperature T = K / (3 m) per bin from \"Tbins\" and \"mbins\", less u^2 / 3 when peculiar.\n\n"
        "K and m are taken per sample first (their intervals may differ); averages sum first. peculiar\n"
        "needs \"vbins\" too. DataMismatch when peculiar, K and m share their interval and Nvel_ave\n"
        "differs from it.\n\n"
        "Values are in the MD code's reduced units.");
    // The constructor takes no fname: the three files it needs are fixed by the class.
    T.def(pyb::init<const std::string&, bool>(), "fdir"_a, "peculiar"_a = true, doc_derived_init)
        .def_readwrite("peculiar", &MD_TField::peculiar, doc_peculiar);
    subfield(T, "mField", &MD_TField::mField, "MD_mField: the counts (\"mbins\").");
    subfield(T, "pField", &MD_TField::pField, "MD_pField: the momentum (\"vbins\"), for the streaming part.");
    subfield(T, "KEField", &MD_TField::KEField, "MD_EField: the kinetic energy (\"Tbins\").");

    // peculiar defaults to false, the only value this field accepts without SystemExit.
    derived_class<MD_rhoTField> rhoT(m, "MD_rhoTField", "rho T = K / (3 f V): the \"Tbins\" kinetic energy per sample (f = plotfreq) per bin volume.\n\n"
        "Averages are plain means of read. peculiar=True, at construction or per read, is SystemExit\n"
        "(not developed).\n\n"
        "Values are in the MD code's reduced units.");
    // The attribute stays read-write, so setting it to True from Python succeeds and the failure
    // only comes at the next read.
    rhoT.def(pyb::init<const std::string&, bool>(), "fdir"_a, "peculiar"_a = false, doc_derived_init)
        .def_readwrite("peculiar", &MD_rhoTField::peculiar, "bool: the streaming part is not removed; True is SystemExit (not developed).");
    subfield(rhoT, "KEField", &MD_rhoTField::KEField, "MD_EField: the kinetic energy (\"Tbins\").");

    derived_class<MD_EnergyField> energy(m, "MD_EnergyField", "Energy per molecule E / m from \"ebins\" and \"mbins\", less u^2 / 2 when peculiar.\n\n"
        "Averages sum first. DataMismatch when Nmass_ave differs from Nenergy_ave, or, when peculiar,\n"
        "Nvel_ave does.\n\n"
        "Values are in the MD code's reduced units.");
    // Default false, as for MD_rhoTField, though here a true value is handled rather than refused.
    energy.def(pyb::init<const std::string&, bool>(), "fdir"_a, "peculiar"_a = false, doc_derived_init)
        .def_readwrite("peculiar", &MD_EnergyField::peculiar, doc_peculiar);
    subfield(energy, "mField", &MD_EnergyField::mField, "MD_mField: the counts (\"mbins\").");
    subfield(energy, "pField", &MD_EnergyField::pField, "MD_pField: the momentum (\"vbins\"), for the streaming part.");
    subfield(energy, "EField", &MD_EnergyField::EField, "MD_EField: the energy (\"ebins\").");

    derived_class<MD_potEnergyField> pot(m, "MD_potEnergyField", "Potential energy per molecule (E - K/2) / m from \"ebins\", \"Tbins\" and \"mbins\".\n\n"
        "DataMismatch when the three intervals differ.\n\n"
        "Values are in the MD code's reduced units.");
    // Single-argument constructor: the three files are fixed, and nothing about peculiar output is
    // taken.
    pot.def(pyb::init<const std::string&>(), "fdir"_a, doc_derived_init);
    subfield(pot, "mField", &MD_potEnergyField::mField, "MD_mField: the counts (\"mbins\").");
    subfield(pot, "TField", &MD_potEnergyField::TField, "MD_EField: the kinetic energy (\"Tbins\").");
    subfield(pot, "EField", &MD_potEnergyField::EField, "MD_EField: the energy (\"ebins\").");

    derived_class<MD_rhoEnergyField> rhoE(m, "MD_rhoEnergyField", "Energy density E / (f V): the \"ebins\" energy per sample (f = plotfreq) per bin volume.\n\n"
        "A read asking for peculiar output is SystemExit (not developed).\n\n"
        "Values are in the MD code's reduced units.");
    // Same pattern as MD_rhoTField: read-write peculiar whose true value fails only when a read
    // runs.
    rhoE.def(pyb::init<const std::string&, bool>(), "fdir"_a, "peculiar"_a = false, doc_derived_init)
        .def_readwrite("peculiar", &MD_rhoEnergyField::peculiar, "bool: the streaming part is not removed; True is SystemExit at a read (not developed).");
    subfield(rhoE, "momField", &MD_rhoEnergyField::momField, "MD_momField: built with the field, not read.");
    subfield(rhoE, "EField", &MD_rhoEnergyField::EField, "MD_EField: the energy (\"ebins\").");

    // The enthalpy's sub-fields are themselves derived fields (MD_pVAField and MD_potEnergyField),
    // so it reads through two levels of combination.
    derived_class<MD_enthalpyField> enthalpy(m, "MD_enthalpyField", "Enthalpy h = (e + P / V) V per bin.\n\n"
        "e the potential energy per molecule (MD_potEnergyField), P a third of the trace of the pressure\n"
        "tensor \"pVA\" (MD_pVAField), V the bin volume. Averages are plain means of read. The pressure\n"
        "and energy keep their own peculiar defaults. DataMismatch when their intervals differ.\n\n"
        "Values are in the MD code's reduced units.");
    // The peculiar argument is stored but is not handed to the sub-fields, per the attribute's
    // docstring.
    enthalpy.def(pyb::init<const std::string&, bool>(), "fdir"_a, "peculiar"_a = false, doc_derived_init)
        .def_readwrite("peculiar", &MD_enthalpyField::peculiar, "bool: kept for the callers; the pressure and energy use their own defaults.");
    subfield(enthalpy, "pVAField", &MD_enthalpyField::pVAField, "MD_pVAField: the pressure tensor (\"pVA\").");
    subfield(enthalpy, "EField", &MD_enthalpyField::EField, "MD_potEnergyField: the potential energy per molecule.");

    derived_class<MD_pVAheat_Field> heat(m, "MD_pVAheat_Field", "Pressure heat: component j = sum over i of Pi_ji u_i, from MD_pVAField and MD_vField.\n\n"
        "peculiar is passed to the pressure.\n\n"
        "Values are in the MD code's reduced units.");
    // peculiar defaults to true, matching MD_pVAField's own default.
    heat.def(pyb::init<const std::string&, bool>(), "fdir"_a, "peculiar"_a = true, doc_derived_init)
        .def_readwrite("peculiar", &MD_pVAheat_Field::peculiar, doc_peculiar);
    subfield(heat, "vField", &MD_pVAheat_Field::vField, "MD_vField: the velocity.");
    subfield(heat, "pVA", &MD_pVAheat_Field::pVA, "MD_pVAField: the pressure tensor (\"pVA\").");

    derived_class<MD_energyadvct_Field> advct(m, "MD_energyadvct_Field", "Energy advection (rho u)_j e: momentum density times energy per molecule (not peculiar).\n\n"
    "Values are in the MD code's reduced units.");
    // Only fdir is taken; no peculiar option is bound for this class.
    advct.def(pyb::init<const std::string&>(), "fdir"_a, doc_derived_init);
    subfield(advct, "pField", &MD_energyadvct_Field::pField, "MD_momField: the momentum density.");
    subfield(advct, "eField", &MD_energyadvct_Field::eField, "MD_EnergyField: the energy per molecule.");

    derived_class<MD_heatfluxVAField> hf(m, "MD_heatfluxVAField", "Volume-average heat flux from fname: \"hfVA\", \"hfVA_k\" or \"hfVA_c\" (three values).\n\n"
        "\"hfVA\" without its file is the sum of its two parts (combined). When peculiar the pressure\n"
        "heat and the energy advection are removed; a field built with peculiar=False builds those two\n"
        "sub-fields the first time a read asks for peculiar output.\n\n"
        "Values are in the MD code's reduced units.");
    // fname defaults to "hfVA" here, while MD_pVAField's fname must always be given.
    hf.def(pyb::init<const std::string&, const std::string&, bool>(), "fdir"_a, "fname"_a = "hfVA", "peculiar"_a = true, doc_derived_init)
        .def_readwrite("peculiar", &MD_heatfluxVAField::peculiar, doc_peculiar)
        .def_readonly("combined", &MD_heatfluxVAField::combined, "bool: built from the two parts, the single file being absent.");
    subfield(hf, "PField", &MD_heatfluxVAField::PField, "MD_hfVAField of fname; None when combined.");
    subfield(hf, "pkField", &MD_heatfluxVAField::pkField, "MD_hfVAField \"hfVA_k\" when combined, else None.");
    subfield(hf, "pcField", &MD_heatfluxVAField::pcField, "MD_hfVAField \"hfVA_c\" when combined, else None.");
    // Because the property reads the member at each access, these two return None until a peculiar
    // read builds them, and the built fields after that.
    subfield(hf, "pVAheatField", &MD_heatfluxVAField::pVAheatField, "MD_pVAheat_Field, removed when peculiar; None until built.");
    subfield(hf, "energyadvctField", &MD_heatfluxVAField::energyadvctField, "MD_energyadvct_Field, removed when peculiar; None until built.");

    derived_class<MD_dField> d(m, "MD_dField", "Density m / (f V): molecules per sample (f = plotfreq, Nmass_ave) per bin volume.\n\n"
        "From \"mbins\" (or fname). Averages sum the counts first and divide by the records read (with a\n"
        "printed note when records were missing).\n\n"
        "Values are in the MD code's reduced units.");
    // fname defaults to "mbins", so another count file can be passed in its place.
    d.def(pyb::init<const std::string&, const std::string&>(), "fdir"_a, "fname"_a = "mbins", doc_derived_init);
    subfield(d, "mField", &MD_dField::mField, "MD_mField: the counts.");

    derived_class<MD_momField> mom(m, "MD_momField", "Momentum density p / (f V): summed momentum per sample (f = plotfreq) per bin volume.\n\n"
        "From \"vbins\" (or fname); three components. Averages sum first.\n\n"
        "Values are in the MD code's reduced units.");
    // fname defaults to "vbins", mirroring MD_dField's "mbins" default.
    mom.def(pyb::init<const std::string&, const std::string&>(), "fdir"_a, "fname"_a = "vbins", doc_derived_init);
    subfield(mom, "pField", &MD_momField::pField, "MD_pField: the summed momentum.");

    derived_class<MD_polyconcField> poly(m, "MD_polyconcField", "Polymer concentration mpoly / (mpoly + msolv) per bin, from \"mpoly\" and \"msolv\".\n\n"
        "Not zero-filled: an empty bin gives NaN. A missing record always raises.");
    // Takes only fdir: both count files are fixed by the class.
    poly.def(pyb::init<const std::string&>(), "fdir"_a, doc_derived_init);
    subfield(poly, "mpolyField", &MD_polyconcField::mpolyField, "MD_mField: the polymer counts (\"mpoly\").");
    subfield(poly, "msolvField", &MD_polyconcField::msolvField, "MD_mField: the solvent counts (\"msolv\").");
}
}  // namespace derived

namespace control_volume {
namespace {
using namespace pybind11::literals;

// Same class shape as the derived fields, under MD_complexField with a shared_ptr holder, kept
// separate in this namespace.
template <class F>
using cv_class = pyb::class_<F, MD_complexField, std::shared_ptr<F>>;

// Sub-field attributes are read-only: the field's combination depends on them.
template <class F, class Sub>
void subfield(cv_class<F>& cls, const char* name, std::shared_ptr<Sub> F::*member, const char* doc) {
    // As for the derived fields: the member is read at each access, so a lazily built sub-field
    // appears once built, and None before.
    cls.def_property_readonly(name, [member](const F& f) { return f.*member; }, doc);
}

// `moving_ref` out of the keywords (None: the field's own), the rest as read options.
std::optional<bool> take_moving_ref(pyb::kwargs& kwargs) {
    // No moving_ref keyword means no override, so the field's own moving_ref attribute decides.
    if (!kwargs.contains("moving_ref")) return std::nullopt;
    // The value is taken out before the key is removed, because deleting first would leave nothing
    // to read.
    pyb::object value = kwargs["moving_ref"];
    // Removes the key from this call's own kwargs dict, so read_options(kw), called after, only
    // sees the remaining read keywords.
    PyDict_DelItemString(kwargs.ptr(), "moving_ref");
    // An explicit None also falls back to the field's default, the same as omitting the keyword.
    if (value.is_none()) return std::nullopt;
    // Any other value is converted to bool by pybind11, which throws if the object cannot be
    // converted.
    return value.cast<bool>();
}

// Binds the pressure field and then the scalar pressure, which holds an MD_pCVField; both sit
// directly under MD_complexField.
void bind_pressure(pyb::module_& m) {
    cv_class<MD_pCVField> p(m, "MD_pCVField", "Control-volume pressure on the six faces: 18 values, 3 f + c.\n\n"
        "fname: \"vflux\", \"psurface\", \"dsurf_vflux\" or \"total\" (= \"vflux\" + \"psurface\"). When peculiar\n"
        "the face rho u u (MD_rhouuCVField) is removed from the kinetic part (\"vflux\", \"total\"); with a\n"
        "moving reference the \"dsurf_vflux\" values are subtracted. read and averaged_data take\n"
        "moving_ref per call; a field built without it builds \"dsurf_vflux\" when first asked.\n\n"
        "Values are in the MD code's reduced units.");
    // fname has no default; peculiar defaults to true and moving_ref to false, and both stay
    // read-write as per-field defaults.
    p.def(pyb::init<const std::string&, const std::string&, bool, bool>(), "fdir"_a, "fname"_a, "peculiar"_a = true,
          "moving_ref"_a = false, doc_derived_init)
        .def_readwrite("peculiar", &MD_pCVField::peculiar, doc_peculiar)
        .def_readwrite("moving_ref", &MD_pCVField::moving_ref, "bool: subtract \"dsurf_vflux\" by default; a read's moving_ref keyword overrides it.")
        .def("read",
             [](MD_pCVField& f, pyb::handle s, pyb::handle e, pyb::kwargs kw) {
                 // take_moving_ref must run before read_options(kw), since it removes moving_ref
                 // from the dict that read_options then converts.
                 const std::optional<bool> moving_ref = take_moving_ref(kw);
                 // record_number converts startrec and endrec from Python handles. The optional
                 // moving_ref is passed straight through, and an empty one leaves the field's
                 // attribute in charge.
                 return to_numpy(f.read(record_number(s), record_number(e), read_options(kw), moving_ref));
             },
             "startrec"_a, "endrec"_a,
             "Field.read, also taking moving_ref: subtract \"dsurf_vflux\" (True) or not; None keeps the field's own.")
        .def("averaged_data",
             [](MD_pCVField& f, pyb::handle s, pyb::handle e, pyb::handle avgaxes, pyb::kwargs kw) {
                 // Same order as in read: moving_ref is taken out first, then the remaining
                 // keywords go to read_options.
                 const std::optional<bool> moving_ref = take_moving_ref(kw);
                 // avgaxes is converted with axis_list; its default is an empty tuple, giving an
                 // empty axis list.
                 return to_numpy(f.averaged_data(record_number(s), record_number(e), axis_list(avgaxes), read_options(kw),
                                                 moving_ref));
             },
             "startrec"_a, "endrec"_a, "avgaxes"_a = pyb::tuple(),
             "Field.averaged_data, also taking moving_ref: subtract \"dsurf_vflux\" (True) or not; None keeps the field's own.");
    // The four pressure sub-fields depend on fname: PField for a single file, pkField and pcField
    // for "total", pRefField only once a moving reference has been used.
    subfield(p, "PField", &MD_pCVField::PField, "MD_pfluxField of fname; None for \"total\".");
    subfield(p, "pkField", &MD_pCVField::pkField, "MD_pfluxField \"vflux\" of \"total\", else None.");
    subfield(p, "pcField", &MD_pCVField::pcField, "MD_pfluxField \"psurface\" of \"total\", else None.");
    subfield(p, "pRefField", &MD_pCVField::pRefField, "MD_pfluxField \"dsurf_vflux\" of the moving reference; None until built.");

    // Scalar pressure built on top of the control-volume pressure; the sub-field it holds is
    // always an MD_pCVField.
    cv_class<MD_scalarPCVField> scalar(m, "MD_scalarPCVField", "Scalar pressure: the mean of the normal components on the x-, y- and z-bottom faces.\n\n"
        "Of the peculiar control-volume pressure MD_pCVField(fdir, fname); one value.\n\n"
        "Values are in the MD code's reduced units.");
    // Unlike the other classes, peculiar is read-only here, so Python cannot change it after
    // construction.
    scalar.def(pyb::init<const std::string&, const std::string&, bool>(), "fdir"_a, "fname"_a, "peculiar"_a = true, doc_derived_init)
        .def_readonly("peculiar", &MD_scalarPCVField::peculiar, "bool: kept for the callers; the pressure is always peculiar.");
    subfield(scalar, "PField", &MD_scalarPCVField::PField, "MD_pCVField: the control-volume pressure.");
}
}  // namespace

// Binds the control-volume fields. They all derive from MD_complexField, so their order among
// themselves is free. bind_pressure sits in the middle even though MD_rhouuCVField, which comes
// before it, is itself used by the pressure.
void bind_mdcvfields(pyb::module_& m) {
    cv_class<MD_mFieldatsurface> msurface(m, "MD_mFieldatsurface", "Density (\"density\", MD_dField) or raw counts (\"mbins\", MD_mField) on the six faces of every bin.\n\n"
        "Six values, faces x, y, z bottom then top, interpolated as Field.cellcentre2surface \"interp\".\n"
        "DataMismatch for another fname.\n\n"
        "Values are in the MD code's reduced units.");
    // fname defaults to "density"; "mbins" is the only other value accepted.
    msurface.def(pyb::init<const std::string&, const std::string&>(), "fdir"_a, "fname"_a = "density", doc_derived_init);
    subfield(msurface, "mField", &MD_mFieldatsurface::mField, "MD_dField (\"density\") or MD_mField (\"mbins\"): the cell values.");

    cv_class<MD_CVmassField> mass(m, "MD_CVmassField", "Mass on the six faces of every bin.\n\n"
        "From the \"msurf\" face counts per face area and sampling time (delta_t * Nsurfm_ave); without\n"
        "that file, the density interpolated onto the faces from \"mbins\" (`interpolated`).\n\n"
        "Values are in the MD code's reduced units.");
    // The interpolated flag is fixed at construction by whether the "msurf" file was found, and is
    // exposed read-only.
    mass.def(pyb::init<const std::string&>(), "fdir"_a, doc_derived_init).def_readonly("interpolated", &MD_CVmassField::interpolated, "bool: interpolated from \"mbins\" (no \"msurf\" file).");
    // The msurf attribute returns whichever sub-field the constructor chose, according to
    // `interpolated`.
    subfield(mass, "msurf", &MD_CVmassField::msurf, "MD_mfluxField \"msurf\", or MD_mFieldatsurface \"mbins\" when interpolated.");

    cv_class<MD_CVmomField> mom(m, "MD_CVmomField", "Mass flux through the six faces of every bin, per unit area and time.\n\n"
        "The \"mflux\" crossing counts divided by delta_t * Nmflux_ave and the face area (binsize1..3 of\n"
        "the header). Six values, faces x, y, z bottom then top. ValueError when a header value is not\n"
        "a positive number.\n\n"
        "Values are in the MD code's reduced units.");
    // Single-argument constructor; the header values used for the face area are read when the
    // field is built.
    mom.def(pyb::init<const std::string&>(), "fdir"_a, doc_derived_init);
    subfield(mom, "mfluxField", &MD_CVmomField::mfluxField, "MD_mfluxField: the crossing counts (\"mflux\").");

    cv_class<MD_CVvField> v(m, "MD_CVvField", "Face velocity: \"mflux\" over \"msurf\", six values; averages sum both first.\n\n"
        "DataMismatch when their intervals differ.\n\n"
        "Values are in the MD code's reduced units.");
    v.def(pyb::init<const std::string&>(), "fdir"_a, doc_derived_init);
    // Names as bound: mField returns the "msurf" counts and momField the "mflux" crossings.
    subfield(v, "mField", &MD_CVvField::mField, "MD_mfluxField: the face counts (\"msurf\").");
    subfield(v, "momField", &MD_CVvField::momField, "MD_mfluxField: the crossing counts (\"mflux\").");

    cv_class<MD_vFieldatsurface> vsurface(m, "MD_vFieldatsurface", "Velocity (MD_vField) on the six faces of every bin: 18 values, 3 f + c.\n\n"
    "Values are in the MD code's reduced units.");
    // Takes only fdir and holds the cell velocity, which it carries onto the faces.
    vsurface.def(pyb::init<const std::string&>(), "fdir"_a, doc_derived_init);
    subfield(vsurface, "vField", &MD_vFieldatsurface::vField, "MD_vField: the cell velocity.");

    cv_class<MD_eFieldatsurface> esurface(m, "MD_eFieldatsurface", "Energy per molecule (MD_EnergyField, not peculiar) on the six faces of every bin.\n\n"
    "Values are in the MD code's reduced units.");
    // Like MD_vFieldatsurface, a one-argument constructor around a cell-centre field.
    esurface.def(pyb::init<const std::string&>(), "fdir"_a, doc_derived_init);
    subfield(esurface, "EField", &MD_eFieldatsurface::EField, "MD_EnergyField: the cell energy per molecule.");

    cv_class<MD_rhouuCVField> rhouu(m, "MD_rhouuCVField", "Advective momentum flux on the faces: 18 values, 3 f + c = F_f v_c.\n\n"
        "F the face mass flux (MD_CVmomField), v the velocity at the face (velocity_loc\n"
        "\"surfaceinterp\") or at the cell centre (\"centre\"). Averages are the product of the two plain\n"
        "means. DataMismatch for another velocity_loc.\n\n"
        "Values are in the MD code's reduced units.");
    // velocity_loc defaults to "surfaceinterp" and is read-only, since it fixes which velocity
    // sub-field was built.
    rhouu.def(pyb::init<const std::string&, const std::string&>(), "fdir"_a, "velocity_loc"_a = "surfaceinterp", doc_derived_init)
        .def_readonly("velocity_loc", &MD_rhouuCVField::velocity_loc, doc_velocity_loc);
    subfield(rhouu, "momField", &MD_rhouuCVField::momField, "MD_CVmomField: the face mass flux.");
    // The type of vField follows velocity_loc at construction.
    subfield(rhouu, "vField", &MD_rhouuCVField::vField, "MD_vFieldatsurface (\"surfaceinterp\") or MD_vField (\"centre\").");

    // The pressure fields are bound at this point. The classes after it (rhouE, stress heat, heat
    // flux, sound speed) only hold pressure sub-fields, which need no particular registration
    // order.
    bind_pressure(m);

    cv_class<MD_rhouECVField> rhouE(m, "MD_rhouECVField", "Energy advection on the faces: six values F_f e.\n\n"
        "F the face mass flux (MD_CVmomField), e the energy per molecule at the face (velocity_loc\n"
        "\"surfaceinterp\") or the cell centre (\"centre\"). Averages are the product of the two averages.\n"
        "DataMismatch for another velocity_loc.\n\n"
        "Values are in the MD code's reduced units.");
    // Same velocity_loc handling as MD_rhouuCVField, with an energy sub-field in place of the
    // velocity.
    rhouE.def(pyb::init<const std::string&, const std::string&>(), "fdir"_a, "velocity_loc"_a = "surfaceinterp", doc_derived_init)
        .def_readonly("velocity_loc", &MD_rhouECVField::velocity_loc, doc_velocity_loc);
    subfield(rhouE, "momField", &MD_rhouECVField::momField, "MD_CVmomField: the face mass flux.");
    subfield(rhouE, "EField", &MD_rhouECVField::EField, "MD_eFieldatsurface (\"surfaceinterp\") or MD_EnergyField (\"centre\").");

    cv_class<MD_CVStressheat_Field> heat(m, "MD_CVStressheat_Field", "Power of the surface stresses: six values, f = sum over c of P(3 f + c) v_c.\n\n"
        "P the \"total\" control-volume pressure (MD_pCVField), v the velocity at the face or the cell\n"
        "centre (velocity_loc). Averages use the plain means of velocity and pressure.\n\n"
        "Values are in the MD code's reduced units.");
    // peculiar defaults to true and velocity_loc to "surfaceinterp"; only peculiar stays writable
    // after construction.
    heat.def(pyb::init<const std::string&, bool, const std::string&>(), "fdir"_a, "peculiar"_a = true,
             "velocity_loc"_a = "surfaceinterp", doc_derived_init)
        .def_readwrite("peculiar", &MD_CVStressheat_Field::peculiar, doc_peculiar)
        .def_readonly("velocity_loc", &MD_CVStressheat_Field::velocity_loc, doc_velocity_loc);
    subfield(heat, "vField", &MD_CVStressheat_Field::vField, "MD_vFieldatsurface (\"surfaceinterp\") or MD_vField (\"centre\").");
    subfield(heat, "pressureField", &MD_CVStressheat_Field::pressureField, "MD_pCVField \"total\": the control-volume pressure.");

    // Heat flux on the faces; the sub-fields it holds depend on fname and on whether peculiar
    // output has been requested yet.
    cv_class<MD_heatfluxCVField> q(m, "MD_heatfluxCVField", "Control-volume heat flux on the six faces: \"eflux\" + \"esurface\".\n\n"
        "When peculiar, fname \"total\" removes the energy advection (MD_rhouECVField) and the stress\n"
        "power (MD_CVStressheat_Field), \"eflux\" the advection only, \"esurface\" the stress power only. A\n"
        "field built with peculiar=False builds those when a read first asks for peculiar output.\n"
        "DataMismatch for another fname.\n\n"
        "Values are in the MD code's reduced units.");
    // fname defaults to "total", and peculiar defaults to true.
    q.def(pyb::init<const std::string&, const std::string&, bool>(), "fdir"_a, "fname"_a = "total", "peculiar"_a = true, doc_derived_init)
        .def_readwrite("peculiar", &MD_heatfluxCVField::peculiar, doc_peculiar);
    subfield(q, "eflux", &MD_heatfluxCVField::eflux, "MD_efluxField \"eflux\".");
    subfield(q, "esurface", &MD_heatfluxCVField::esurface, "MD_efluxField \"esurface\".");
    // These two properties return None until built, as the docstring says. Each access reads the
    // member afresh, so after a peculiar read they return the built fields.
    subfield(q, "energyadvctField", &MD_heatfluxCVField::energyadvctField, "MD_rhouECVField, removed when peculiar; None until built.");
    subfield(q, "CVStressheatField", &MD_heatfluxCVField::CVStressheatField, "MD_CVStressheat_Field, removed when peculiar; None until built.");

    // Sound-speed estimate; it always holds one face-count field and one "total" pressure.
    cv_class<MD_velsoundField> c(m, "MD_velsoundField", "Sound-speed estimate: nine values, 3 c + a = (P(3 a + c) - P(3 (a+3) + c)) / (M(a) - M(a+3)).\n\n"
        "M the \"msurf\" face counts, P the peculiar \"total\" control-volume pressure; results that are\n"
        "not finite become 0.\n\n"
        "Values are in the MD code's reduced units.");
    // Only fdir is taken; the pressure sub-field is always built peculiar.
    c.def(pyb::init<const std::string&>(), "fdir"_a, doc_derived_init);
    subfield(c, "msurf", &MD_velsoundField::msurf, "MD_mfluxField: the face counts (\"msurf\").");
    subfield(c, "pressureField", &MD_velsoundField::pressureField, "MD_pCVField \"total\": the peculiar control-volume pressure.");
}
}  // namespace control_volume

namespace gradients {
namespace {
using namespace pybind11::literals;

// Same class shape as in the derived namespace, redeclared here for the gradient helpers.
template <class F>
using derived_class = pyb::class_<F, MD_complexField, std::shared_ptr<F>>;

// The Field operations that read the field and pass on read keywords.
// power_spectrum is not among them: its own `preavgaxes` means something
// else; a spectrum of a gradient with other options takes data=field.read(...).
constexpr const char* doc_gradient_keywords =
    "preavgaxes: axes averaged, and kept with length 1, before differencing (default 3, the records, so\n"
    "  one record comes out); not the component axis.\n"
    "highpassfilter: a number, accepted for the callers' sake; it changes nothing.";
// Docstring for MD_heatfluxapprox's reading operations: the gradient keywords plus the model
// coefficients, whose defaults are listed.
constexpr const char* doc_heatflux_keywords =
    "k (default 0.5), c (0.0), f (0.0): the model's coefficients.\n"
    "preavgaxes: axes averaged, and kept with length 1, before differencing (default 3, the records).\n"
    "highpassfilter: a number, accepted for the callers' sake; it changes nothing.";

// Names of the Python Field methods that each gradient class overrides with a keyword-taking
// wrapper. Every name must exist on the bound Field class, or the attribute lookup fails when the
// module is imported.
constexpr const char* reading_operations[] = {"read", "averaged_data", "profile", "contour", "quiver",
                                              "write_dx_file", "write_asciifield"};

// Removes `name` from `kwargs` and returns its value, or nothing.
std::optional<pyb::object> pop_keyword(pyb::dict& kwargs, const char* name) {
    // Absent keyword: nothing is popped, so the caller keeps the current default.
    if (!kwargs.contains(name)) return std::nullopt;
    // The value is fetched before the key is deleted, so the reference to it survives the
    // deletion.
    pyb::object value = kwargs[name];
    // Deletes from the dict in place, so the remaining keywords passed on to Field's method no
    // longer include this one.
    PyDict_DelItemString(kwargs.ptr(), name);
    return value;
}

// `convert(value)` with a TypeError naming the keyword when the value does not fit.
template <class Convert>
auto keyword_value(const pyb::object& value, const char* name, const char* expected, Convert convert) {
    // Runs the conversion and returns its result unchanged when it succeeds.
    try {
        return convert(value);
    } catch (const pyb::cast_error&) {
        // Turns pybind11's cast_error into a TypeError naming the keyword and the value's Python
        // type; other exceptions pass through as they are. For k="a", number_keyword gives "k must
        // be a number, not str".
        throw pyb::type_error(std::string(name) + " must be " + expected + ", not " +
                              pyb::str(pyb::type::of(value).attr("__name__")).cast<std::string>());
    }
}

// pybind11's conversion to double also accepts Python ints, so k=1 gives 1.0.
double number_keyword(const pyb::object& value, const char* name) {
    return keyword_value(value, name, "a number", [](const pyb::object& v) { return v.cast<double>(); });
}

// options arrives as a copy of the field's current defaults, and only keywords actually given
// replace members of it. A call with neither preavgaxes nor highpassfilter returns those defaults
// unchanged.
GradientOptions gradient_keywords(pyb::dict& kwargs, GradientOptions options) {
    if (auto v = pop_keyword(kwargs, "preavgaxes")) {
        options.preavgaxes = keyword_value(*v, "preavgaxes", "an axis number or a sequence of them",
                                           [](const pyb::object& o) { return axis_list(o); });
    }
    // highpassfilter is parsed like any number, so a non-number still raises TypeError even though
    // its value is otherwise unused.
    if (auto v = pop_keyword(kwargs, "highpassfilter")) options.highpassfilter = number_keyword(*v, "highpassfilter");
    return options;
}

// Same pattern for the model coefficients. Each of k, c and f is overridden independently, so
// k=1.0 alone leaves c and f at their current defaults.
HeatfluxCoefficients heatflux_keywords(pyb::dict& kwargs, HeatfluxCoefficients coefficients) {
    if (auto v = pop_keyword(kwargs, "k")) coefficients.k = number_keyword(*v, "k");
    if (auto v = pop_keyword(kwargs, "c")) coefficients.c = number_keyword(*v, "c");
    if (auto v = pop_keyword(kwargs, "f")) coefficients.f = number_keyword(*v, "f");
    return coefficients;
}

// Sets a field's call defaults for one call and puts the old ones back after it.
template <class T>
class ScopedDefault {
public:
    // The argument `value` is computed before construction, typically from target's own current
    // contents. saved_ then takes the old value by move, and target_ receives the new one.
    ScopedDefault(T& target, T value) : target_(target), saved_(std::move(target)) { target_ = std::move(value); }
    // Runs on normal return and during stack unwinding alike, so the field's defaults come back
    // even when the wrapped call throws.
    ~ScopedDefault() { target_ = std::move(saved_); }
    // Copying is deleted so that only one object restores the saved value, exactly once.
    ScopedDefault(const ScopedDefault&) = delete;
    ScopedDefault& operator=(const ScopedDefault&) = delete;

private:
    // A reference into the field, so the field must outlive this object; in the wrappers it is the
    // Python-owned instance held by `self`.
    T& target_;
    // Holds the pre-call defaults until destruction.
    T saved_;
};

// Calls Field.<name>(self, *args, **kwargs) with the field's own keywords
// applied through `apply(field, kwargs, call)`.
template <class F, class Apply>
void wrap_reading_operations(derived_class<F>& cls, pyb::object field_class, Apply apply, const char* keywords) {
    for (const char* name : reading_operations) {
        // The unbound Field method is looked up once, at registration, and the object is kept in
        // the closure.
        pyb::object base = field_class.attr(name);
        // base and apply are captured by value because the lambda outlives this function. self
        // stays a Python object, so the Field method receives the original instance.
        cls.def(name, [base, apply](pyb::object self, pyb::args args, pyb::kwargs kwargs) {
            pyb::dict rest = kwargs;  // this call's own dict: taking keywords out of it is safe
            // Casting self to F& gives `apply` direct access to the C++ field whose defaults it
            // changes for the duration of the call.
            F& field = self.cast<F&>();
            // The inner lambda captures by reference, which is valid because apply calls it before
            // returning. rest is passed after apply has popped its keywords from it.
            return apply(field, rest, [&] { return base(self, *args, **rest); });
        }, pyb::doc((std::string("Field.") + name + " with this field's per-call keywords.\n\n" + keywords +
                     "\nThey hold for this call only; the other arguments and keywords are Field." + name + "'s.").c_str()));
    }
}

// Wraps each reading operation of cls so preavgaxes and highpassfilter are taken out of the
// keywords and applied as gradient_defaults for that call only.
template <class F>
void bind_gradient_keywords(derived_class<F>& cls, pyb::object field_class) {
    wrap_reading_operations(cls, field_class, [](F& f, pyb::dict& kwargs, auto call) {
        // gradient_keywords is evaluated against the current defaults before ScopedDefault saves
        // them. Unpassed keywords therefore keep their values, and everything is restored when
        // this lambda returns or throws.
        ScopedDefault<GradientOptions> g(f.gradient_defaults, gradient_keywords(kwargs, f.gradient_defaults));
        return call();
    }, doc_gradient_keywords);
}

// Sub-field attributes are read-only: the field's combination depends on them.
template <class F, class Sub>
void subfield(derived_class<F>& cls, const char* name, std::shared_ptr<Sub> F::*member, const char* doc) {
    // Same per-access member read as the other subfield helpers; the member reaches Python as None
    // while it is null.
    cls.def_property_readonly(name, [member](const F& f) { return f.*member; }, doc);
}
}  // namespace

// Binds the gradient fields and their keyword wrappers. Field must already be an attribute of this
// module, since the wrappers are built from its methods.
void bind_mdgradfields(pyb::module_& m) {
    // m.attr raises AttributeError here, at import, if Field has not been bound on m yet.
    pyb::object field_class = m.attr("Field");

    derived_class<MD_strainField> strain(m, "MD_strainField", "Velocity-gradient tensor: nine values \"dudx\" ... \"dwdz\", 3c + a = d u_c / d axis a.\n\n"
        "Plain differences of MD_vField along the bin axes (on cylindrical bins d/dr, d/dtheta, d/dz,\n"
        "without metric terms); an axis of one bin gives zeros. Reading operations take the keywords\n"
        "preavgaxes and highpassfilter (see read). rectype is accepted; the binned files are used.\n\n"
        "Values are in the MD code's reduced units.");
    strain.def(pyb::init<const std::string&, const std::string&>(), "fdir"_a, "rectype"_a = "bins", doc_derived_init);
    subfield(strain, "vField", &MD_strainField::vField, "MD_vField: the velocity differentiated.");
    // The wrappers are added after the constructor and sub-field so that the seven reading
    // operations on this class take the gradient keywords.
    bind_gradient_keywords(strain, field_class);

    derived_class<MD_vortField> vort(m, "MD_vortField", "Vorticity (dw/dy - dv/dz, du/dz - dw/dx, dv/dx - du/dy) from MD_strainField.\n\n"
        "Reading operations take preavgaxes and highpassfilter (see read).\n\n"
        "Values are in the MD code's reduced units.");
    vort.def(pyb::init<const std::string&, const std::string&>(), "fdir"_a, "rectype"_a = "bins", doc_derived_init);
    subfield(vort, "vField", &MD_vortField::vField, "MD_vField: the velocity.");
    subfield(vort, "strainField", &MD_vortField::strainField, "MD_strainField: the velocity gradients.");
    // Vorticity gets the same gradient keyword wrappers as the strain field it holds.
    bind_gradient_keywords(vort, field_class);

    derived_class<MD_dissipField> dissip(m, "MD_dissipField", "Dissipation measure: the sum of the squares of the nine velocity gradients; one value.\n\n"
        "Reading operations take preavgaxes and highpassfilter (see read).\n\n"
        "Values are in the MD code's reduced units.");
    dissip.def(pyb::init<const std::string&, const std::string&>(), "fdir"_a, "rectype"_a = "bins", doc_derived_init);
    subfield(dissip, "vField", &MD_dissipField::vField, "MD_vField: the velocity.");
    subfield(dissip, "strainField", &MD_dissipField::strainField, "MD_strainField: the velocity gradients.");
    // Same wrappers as strain and vorticity, since it is also computed from velocity differences.
    bind_gradient_keywords(dissip, field_class);

    derived_class<MD_dTdrField> dTdr(m, "MD_dTdrField", "Temperature gradient \"dTdx\", \"dTdy\", \"dTdz\" of MD_TField, with the bin widths as spacings.\n\n"
        "The temperature is read with binlimits and peculiar only: a missing record is always an error,\n"
        "whatever missingrec asks. Reading operations take preavgaxes and highpassfilter (see read).\n\n"
        "Values are in the MD code's reduced units.");
    // Three-argument constructor; peculiar defaults to true and is forwarded to the temperature
    // sub-field at construction.
    dTdr.def(pyb::init<const std::string&, const std::string&, bool>(), "fdir"_a, "rectype"_a = "bins",
             "peculiar"_a = true, doc_derived_init);
    subfield(dTdr, "TField", &MD_dTdrField::TField, "MD_TField: the temperature differentiated.");
    // The temperature gradient also takes the gradient keywords on its reading operations.
    bind_gradient_keywords(dTdr, field_class);

    derived_class<MD_heatfluxapprox> heat(m, "MD_heatfluxapprox", "Model heat flux \"qx\", \"qy\", \"qz\" = (c G1 t1, (k + 3 f G1^2) t1, 0).\n\n"
        "G1 = du_x/dy (MD_strainField), t1 = dT/dy (MD_dTdrField); q_y has the sign of dT/dy, as the\n"
        "model is defined. Averages apply the formula to the two averaged gradients. Reading\n"
        "operations take k, c, f and the gradient keywords (see read).\n\n"
        "Values are in the MD code's reduced units.");
    // Only fdir is taken; the model coefficients are not constructor arguments and only change per
    // call.
    heat.def(pyb::init<const std::string&>(), "fdir"_a, doc_derived_init);
    subfield(heat, "dTdrField", &MD_heatfluxapprox::dTdrField, "MD_dTdrField: the temperature gradient.");
    subfield(heat, "dudrField", &MD_heatfluxapprox::dudrField, "MD_strainField: the velocity gradients.");
    // This wrapper handles both keyword groups, so bind_gradient_keywords is not used for this
    // class.
    wrap_reading_operations(heat, field_class, [](MD_heatfluxapprox& f, pyb::dict& kwargs, auto call) {
        // Gradient keywords are popped first. Each ScopedDefault guard then restores its own
        // defaults when the lambda exits; the two are destroyed in reverse order of construction.
        ScopedDefault<GradientOptions> g(f.gradient_defaults, gradient_keywords(kwargs, f.gradient_defaults));
        // k, c and f are popped from what remains, so all five custom keywords are gone before
        // Field's method sees the rest.
        ScopedDefault<HeatfluxCoefficients> k(f.coefficient_defaults, heatflux_keywords(kwargs, f.coefficient_defaults));
        return call();
    }, doc_heatflux_keywords);

    derived_class<MD_ufluctField> ufluct(m, "MD_ufluctField", "Velocity less the laminar Couette profile of walls moving at -1 and +1.\n\n"
        "u_x - y', with y' from -1 to 1 across the bins of axis 1; u_y and u_z unchanged.\n\n"
        "Values are in the MD code's reduced units.");
    // No keyword wrappers are installed, so its reading operations are Field's own and reject
    // preavgaxes unless Field accepts it.
    ufluct.def(pyb::init<const std::string&, const std::string&>(), "fdir"_a, "rectype"_a = "bins", doc_derived_init);
    subfield(ufluct, "vField", &MD_ufluctField::vField, "MD_vField: the velocity.");
}
}  // namespace gradients

namespace catalogue {
// Catalogue class under PostProc, which must already be bound. Its three attributes are read-only
// views filled by the constructor.
void bind_mdpostproc(pyb::module_& m) {
    using namespace pybind11::literals;
    pyb::class_<MD_PostProc, PostProc, std::shared_ptr<MD_PostProc>>(m, "MD_PostProc",
                                                                   "The catalogue of an MD results directory: which of the MD code's files are there,\n"
                                                                   "and the fields they allow. A field that cannot be built from the files present is\n"
                                                                   "left out.")
        .def(pyb::init<const std::string&>(), "resultsdir"_a,
             "FileNotFoundError when the directory does not exist, NoResultsInDir when it has no simulation_header.")
        .def_readonly("potentialfiles", &MD_PostProc::potentialfiles, "list of str: the file names looked for, in order.")
        .def_readonly("fieldfiles1", &MD_PostProc::fieldfiles1, "set of str: those of potentialfiles that are present.")
        .def_readonly("name", &MD_PostProc::name, "str: the directory's last path component.");
}
}  // namespace catalogue

// Declared ahead so bind_md can call it before its definition below.
void register_md_read_keywords();

// Entry point for the MD source. The order follows base classes: MDField is bound by the primaries
// before the derived fields, and MD_complexField by the derived fields before the control-volume
// and gradient fields. Field, RawData and PostProc must already be on the module.
void bind_md(pyb::module_& m) {
    // The peculiar read keyword is registered before any class is bound, so it is known by the
    // time a read converts its keywords.
    register_md_read_keywords();
    rawdata::bind_mdrawdata(m);
    primary::bind_mdfields(m);
    derived::bind_mdcomplexfields(m);
    control_volume::bind_mdcvfields(m);
    // The gradients come after the derived fields because they derive from MD_complexField and
    // hold MD_vField and MD_TField sub-fields.
    gradients::bind_mdgradfields(m);
    catalogue::bind_mdpostproc(m);
}

// The MD read keywords, accepted by every read with the core ones.
void register_md_read_keywords() {
    // Handler for the `peculiar` read keyword. None becomes an empty optional, so no per-call
    // override applies and each field's own peculiar attribute decides.
    register_read_keyword("peculiar", [](ReadOptions& options, const pyb::handle& value) {
        // Any other value is converted with cast<bool>, which throws when the object cannot be
        // converted, and stored as the MD options of that read.
        options.set(MDReadOptions{value.is_none() ? std::nullopt : std::optional<bool>(value.cast<bool>())});
    });
}

}  // namespace kestory::py
