/*
 * Builds the catalogue of fields for an MD results directory. The constructor lists the directory
 * once and notes which known file names exist, either as a single file or as per-record files. It
 * confirms the header parses, then walks a fixed table of rows in order. Each row whose condition
 * the present files satisfy builds its field and passes it to plotlist.set under the row's key.
 * Expected build failures drop that row, and header or format errors also print a message. A
 * failure in the first satisfied row propagates instead.
 */
#include "kestory/md/mdpostproc.hpp"

#include <functional>

#include "kestory/core/catalogue_cache.hpp"
#include "kestory/core/exceptions.hpp"
#include "kestory/core/fileio.hpp"
#include "kestory/core/headerdata.hpp"
#include "kestory/md/mdcomplexfields.hpp"
#include "kestory/md/mdcvfields.hpp"
#include "kestory/md/mdgradfields.hpp"
#include "kestory/core/messages.hpp"

namespace kestory {

// This is a function-local static: it is built on the first call and the same vector is returned
// by reference afterwards. The constructor copies it into potentialfiles.
const std::vector<std::string>& md_potential_files() {
    static const std::vector<std::string> names{
        "mslice", "mbins", "msnap", "vslice", "vbins", "vsnap", "pvirial", "pVA", "pVA_k", "pVA_c", "visc",
        "mflux", "vflux", "pplane", "psurface", "esnap", "eflux", "eplane", "esurface", "Fvext", "viscometrics",
        "rdf", "rdf3d", "ssf", "Fext", "Tbins", "vPDF", "msolv", "mpoly", "vsolv", "vpoly", "ebins", "hfVA",
        "hfVA_k", "hfVA_c", "msurf", "dsurf_mflux", "dsurf_vflux", "dsurf_eflux", "combin", "P"};
    return names;
}

namespace {

using Present = std::function<bool(const char*)>;

// One row of the catalogue: when `condition` holds for the files present, the
// field `build` makes is entered under `key`. A row whose field cannot be
// built from the files present (missing inputs, mismatched averaging
// intervals, a header without a value it needs) is left out and the
// catalogue goes on.
struct Row {
    // The condition sees only the Present predicate, so a row tests file names without touching
    // the set itself.
    std::function<bool(const Present&)> condition;
    const char* key;
    std::function<std::shared_ptr<Field>(const std::string&)> build;
};

// The extra arguments are captured by value when the table is built, and each build call makes a
// fresh F with the directory first. For example, make<MD_pCVField>(std::string("total"), false,
// true) later runs make_shared<MD_pCVField>(dir, "total", false, true).
template <class F, class... Args>
std::function<std::shared_ptr<Field>(const std::string&)> make(Args... args) {
    return [=](const std::string& dir) { return std::make_shared<F>(dir, args...); };
}

// The names are copied into a vector because the lambda outlives the initializer_list. An empty
// list yields a condition that is always true.
std::function<bool(const Present&)> has(std::initializer_list<const char*> names) {
    std::vector<const char*> all(names);
    return [all](const Present& p) {
        for (const char* n : all) if (!p(n)) return false;
        return true;
    };
}

// A pressure tensor is available from "pVA" alone, or from its kinetic and configurational parts
// together.
bool pressure_tensor(const Present& p) { return p("pVA") || (p("pVA_k") && p("pVA_c")); }
bool heat_flux(const Present& p) { return p("hfVA") || (p("hfVA_k") && p("hfVA_c")); }
// The peculiar control-volume pressure subtracts a streaming part that reads
// "mflux", "mbins" and "vbins" at every read: without them it could never be read.
bool streaming_part(const Present& p) { return p("mflux") && p("mbins") && p("vbins"); }
// The control-volume pressure needs the surface and flux files plus everything the streaming part
// reads.
bool cv_pressure(const Present& p) { return p("vflux") && p("psurface") && streaming_part(p); }

// Rows are tried in table order. The first row's condition is always true, so it is the one the
// constructor treats as "first". Two rows use the key "P": the "P" file row and, later, the
// control-volume scalar pressure row. When both conditions hold, both reach plotlist.set, and the
// second comes later.
const std::vector<Row>& rows() {
    static const std::vector<Row> table{
        {[](const Present&) { return true; }, "An Example", make<MD_exampleField>()},
        {has({"mbins"}), "mbins", make<MD_mField>()},
        {has({"mbins"}), "rho", make<MD_dField>()},
        {has({"msolv"}), "msolv", make<MD_mField>(std::string("msolv"))},
        {has({"msolv"}), "rho_solv", make<MD_dField>(std::string("msolv"))},
        {has({"mpoly"}), "mpoly", make<MD_mField>(std::string("mpoly"))},
        {has({"mpoly"}), "rho_poly", make<MD_dField>(std::string("mpoly"))},
        {has({"mpoly"}), "C_solv", make<MD_polyconcField>()},
        {has({"vbins"}), "vbins", make<MD_pField>()},
        {has({"vbins"}), "rho u", make<MD_momField>()},
        {has({"vsolv"}), "vsolv", make<MD_pField>(std::string("vsolv"))},
        {has({"vsolv"}), "rho u_solv", make<MD_momField>(std::string("vsolv"))},
        {has({"vpoly"}), "vpoly", make<MD_pField>(std::string("vpoly"))},
        {has({"vpoly"}), "rho u_poly", make<MD_momField>(std::string("vpoly"))},
        {has({"combin"}), "combin", make<MD_comField>()},
        {has({"combin", "mbins"}), "centre of mass", make<MD_Centre_of_Mass_Field>()},
        {has({"P"}), "P", make<MD_EField>(std::string("P"))},
        {has({"Tbins"}), "Tbins", make<MD_EField>(std::string("Tbins"))},
        {has({"msnap"}), "msnap", make<MD_mField>(std::string("msnap"))},
        {has({"msnap"}), "rho_snap", make<MD_dField>(std::string("msnap"))},
        {has({"msurf"}), "msurf", make<MD_mfluxField>(std::string("msurf"))},
        {has({"msurf"}), "rho_surf", make<MD_CVmassField>()},
        {[](const Present& p) { return p("msurf") && cv_pressure(p); }, "c", make<MD_velsoundField>()},
        {has({"vsnap"}), "vsnap", make<MD_pField>(std::string("vsnap"))},
        {has({"vsnap"}), "rhou_snap", make<MD_momField>(std::string("vsnap"))},
        {has({"pVA_k"}), "VA_mvv_k", make<MD_pVAField>(std::string("pVA_k"), false)},
        {has({"pVA_k"}), "pVA_k", make<MD_pVAField>(std::string("pVA_k"))},
        {has({"pVA_c"}), "pVA_c", make<MD_pVAField>(std::string("pVA_c"))},
        {pressure_tensor, "pVA", make<MD_pVAField>(std::string("pVA"))},
        {[](const Present& p) { return pressure_tensor(p) && p("vbins"); }, "pVA_stressheat", make<MD_pVAheat_Field>()},
        {has({"hfVA_k"}), "hfVA_k", make<MD_hfVAField>(std::string("hfVA_k"))},
        {has({"hfVA_c"}), "hfVA_c", make<MD_hfVAField>(std::string("hfVA_c"))},
        {heat_flux, "q", make<MD_heatfluxVAField>(std::string("hfVA"))},
        {has({"mflux"}), "mflux", make<MD_mfluxField>(std::string("mflux"))},
        {has({"mflux"}), "rhou CV", make<MD_CVmomField>()},
        {has({"mflux", "vbins"}), "rhouu CV", make<MD_rhouuCVField>()},
        {has({"mflux", "msurf"}), "u CV", make<MD_CVvField>()},
        {has({"vflux"}), "vflux", make<MD_pfluxField>(std::string("vflux"))},
        {[](const Present& p) { return p("vflux") && streaming_part(p); }, "CVPressure_k", make<MD_pCVField>(std::string("vflux"), true)},
        {has({"Fext"}), "Fext", make<MD_FField>(std::string("Fext"))},
        {has({"esnap"}), "esnap", make<MD_EField>(std::string("esnap"))},
        {has({"ebins"}), "ebins", make<MD_EField>(std::string("ebins"))},
        {has({"ebins"}), "Energy", make<MD_EnergyField>()},
        {has({"ebins"}), "rhoEnergy", make<MD_rhoEnergyField>()},
        {has({"dsurf_mflux"}), "dsurf_mflux", make<MD_mfluxField>(std::string("dsurf_mflux"))},
        {has({"dsurf_vflux"}), "dsurf_vflux", make<MD_pfluxField>(std::string("dsurf_vflux"))},
        {has({"dsurf_eflux"}), "dsurf_eflux", make<MD_efluxField>(std::string("dsurf_eflux"))},
        {has({"ebins", "vbins"}), "rhouE", make<MD_energyadvct_Field>()},
        {has({"ebins", "Tbins"}), "U", make<MD_potEnergyField>()},
        {[](const Present& p) { return p("ebins") && p("Tbins") && pressure_tensor(p); }, "h", make<MD_enthalpyField>()},
        {has({"psurface"}), "psurface", make<MD_pfluxField>(std::string("psurface"))},
        {has({"vflux", "psurface"}), "vflux+psurface", make<MD_pCVField>(std::string("total"), false)},
        {has({"vflux", "psurface", "dsurf_vflux"}), "vflux+psurface+dsurf_vflux", make<MD_pCVField>(std::string("total"), false, true)},
        {cv_pressure, "CV_pressure", make<MD_pCVField>(std::string("total"))},
        {cv_pressure, "stressheat CV", make<MD_CVStressheat_Field>()},
        {cv_pressure, "P", make<MD_scalarPCVField>(std::string("total"))},
        {cv_pressure, "P^C", make<MD_scalarPCVField>(std::string("psurface"))},
        {cv_pressure, "P^K", make<MD_scalarPCVField>(std::string("vflux"))},
        {has({"ebins", "mflux"}), "rhouE CV", make<MD_rhouECVField>()},
        {has({"eflux"}), "eflux", make<MD_efluxField>(std::string("eflux"))},
        {has({"esurface"}), "esurface", make<MD_efluxField>(std::string("esurface"))},
        {has({"esurface", "psurface", "vbins"}), "q_CV", make<MD_heatfluxCVField>()},
        {has({"Fvext"}), "Fvext", make<MD_EField>(std::string("Fvext"))},
        {has({"mbins", "vbins"}), "u", make<MD_vField>()},
        {has({"mbins", "vbins"}), "u^\\prime", make<MD_ufluctField>()},
        {has({"mbins", "vbins"}), "u at surface", make<MD_vFieldatsurface>()},
        {has({"mbins", "vbins"}), "rhouu", make<MD_rhouuField>()},
        {has({"mbins", "vbins"}), "Strain", make<MD_strainField>()},
        {has({"mbins", "vbins"}), "Vorticity", make<MD_vortField>()},
        {has({"mbins", "vbins"}), "Dissipation", make<MD_dissipField>()},
        {has({"msnap", "vsnap"}), "u_snap", make<MD_vField>(std::string("snap"))},
        {has({"mbins", "vbins", "Tbins"}), "T", make<MD_TField>()},
        {has({"mbins", "vbins", "Tbins"}), "rhoT", make<MD_rhoTField>()},
        {has({"mbins", "vbins", "Tbins"}), "T_peculiar", make<MD_TField>(false)},
        {has({"mbins", "vbins", "Tbins"}), "dTdr", make<MD_dTdrField>()},
        {has({"mbins", "vbins", "Tbins"}), "q_approx", make<MD_heatfluxapprox>()},
    };
    return table;
}

// The name is there as a single file, or as per-record files name.NNNNNNN.
bool file_present(const std::string& dir, const std::vector<std::string>& names, const std::string& name) {
    // dir + name assumes the directory path ends in "/".
    if (is_regular_file(dir + name)) return true;
    // The dot in the prefix keeps "pVA" from matching per-record files of "pVA_k", such as
    // "pVA_k.0000001".
    const std::string prefix = name + ".";
    for (const auto& n : names) {
        // At least one character must follow the dot, so a bare "mbins." does not count as
        // present.
        if (n.size() > prefix.size() && n.compare(0, prefix.size(), prefix) == 0) return true;
    }
    return false;
}

// The text between the last two "/" of a directory path.
std::string last_component(const std::string& dir) {
    std::string d = dir;
    while (d.size() > 1 && d.back() == '/') d.pop_back();
    const auto slash = d.rfind('/');
    return slash == std::string::npos ? d : d.substr(slash + 1);
}

}  // namespace

MD_PostProc::MD_PostProc(const std::string& dir) : potentialfiles(md_potential_files()), name(last_component(dir)) {
    resultsdir = dir;
    // The message is both printed and thrown, before any listing or header parse is attempted.
    if (!is_directory(dir)) {
        say("Directory " + dir + " not found");
        throw FileNotFound("Directory " + dir + " not found");
    }
    CatalogueScope scope;  // one parse of the header and one listing for every field below
    // The listing is taken once here and reused for every name tested by file_present.
    const auto& names = directory_names(dir);
    for (const auto& f : potentialfiles) {
        if (file_present(dir, names, f)) fieldfiles1.insert(f);
    }
    try {
        // The header is parsed only to prove it exists and reads; the object is discarded. Only
        // FileError becomes NoResultsInDir, and other exceptions from the parse escape.
        MDHeaderData header(dir);
    } catch (const FileError&) {
        throw NoResultsInDir(dir + " has no simulation_header");
    }
    // Each const char* is converted to a std::string for the lookup in fieldfiles1.
    const Present present = [this](const char* n) { return fieldfiles1.count(n) != 0; };
    // This stays true only until the first row whose condition holds, which is always the example
    // row.
    bool first = true;
    for (const Row& row : rows()) {
        if (!row.condition(present)) continue;
        if (first) {  // the example needs only the header: its errors are the header's own
            plotlist.set(row.key, row.build(dir));
            first = false;
            continue;
        }
        // DataNotAvailable and DataMismatch drop the row silently, while header-key and format
        // errors are reported. Any other exception type escapes the constructor, and the catalogue
        // is left unfinished.
        try {
            plotlist.set(row.key, row.build(dir));
        } catch (const DataNotAvailable&) {
        } catch (const DataMismatch&) {
        } catch (const HeaderKeyError& e) {
            say(std::string(row.key) + " left out: " + e.what());
        } catch (const FormatError& e) {
            say(std::string(row.key) + " left out: " + e.what());
        }
    }
}

}  // namespace kestory
