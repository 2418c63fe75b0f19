/*
 * Builds the catalogue of a coupled run by trying to construct a velocity, a momentum and a stress
 * coupled field for each listed pair of MD code and continuum code. Two static tables map a code
 * key to its results subdirectory and to an optional side class per quantity, indexed by the
 * Quantity enum. kPairs gives the order of the pairs, and Entry ties each catalogue name to a
 * factory for one KOV class. Each construction that succeeds is stored in plotlist under its name,
 * so a later pair that works overwrites an earlier pair's entry. A failure of one of the four
 * caught error kinds is printed and the loop goes on. md_type_named and cfd_type_named search the
 * same tables by class name.
 */
#include "kestory/coupled/kov_postproc.hpp"

#include <functional>
#include <map>
#include <optional>

#include "kestory/cfd/cfd_fields.hpp"
#include "kestory/core/catalogue_cache.hpp"
#include "kestory/core/exceptions.hpp"
#include "kestory/core/fileio.hpp"
#include "kestory/core/headerdata.hpp"
#include "kestory/core/messages.hpp"
#include "kestory/coupled/kov_fields.hpp"
#include "kestory/lammps/lammps_fields.hpp"
#include "kestory/md/mdcomplexfields.hpp"
#include "kestory/md/mdfields.hpp"
#include "kestory/openfoam/openfoam_fields.hpp"
#include "kestory/serial_cfd/serial_cfd_fields.hpp"

namespace kestory {

namespace {

// The enumerators' values 0, 1 and 2 index Code::types, so each table row must list its classes in
// this order: velocity, momentum, stress.
enum Quantity { velocity, momentum, stress };

// One code's results subdirectory and its class per quantity (nothing: the
// code has no such field).
template <class Type>
struct Code {
    std::string subdir;
    std::array<std::optional<Type>, 3> types;
};

// The map is built once, on the first call, and returned by reference. Its keys are the names used
// in kPairs, and the constructor's at() throws std::out_of_range for a key missing here.
const std::map<std::string, Code<MDFieldType>>& md_codes() {
    static const std::map<std::string, Code<MDFieldType>> codes{
        {"zentrim", {"zentrim/results", {md_field_type<MD_vField>("MD_vField"), md_field_type<MD_momField>("MD_momField"),
                                          md_field_type<MD_stressField>("MD_stressField")}}},
        {"lammps", {"lammps/", {md_field_type<LAMMPS_vField>("LAMMPS_vField"),
                                md_field_type<LAMMPS_momField>("LAMMPS_momField"), std::nullopt}}},
    };
    return codes;
}

// "quillane" has no momentum class, so the pair "zentrim"/"quillane" skips "KOV Momentum" and
// still attempts velocity and stress.
const std::map<std::string, Code<CFDFieldType>>& cfd_codes() {
    static const std::map<std::string, Code<CFDFieldType>> codes{
        {"serialcouette", {"couette_serial/results/", {cfd_field_type<Serial_CFD_vField>("Serial_CFD_vField"),
                                                       cfd_field_type<Serial_CFD_momField>("Serial_CFD_momField"),
                                                       cfd_field_type<Serial_CFD_StressField>("Serial_CFD_StressField")}}},
        {"openfoam", {"openfoam/", {cfd_field_type<OpenFOAM_vField>("OpenFOAM_vField"),
                                    cfd_field_type<OpenFOAM_momField>("OpenFOAM_momField"),
                                    cfd_field_type<OpenFOAM_mugradvField>("OpenFOAM_mugradvField")}}},
        {"quillane", {"couette_data/", {cfd_field_type<CFD_vField>("CFD_vField"), std::nullopt,
                                        cfd_field_type<CFD_mugradvField>("CFD_mugradvField")}}},
    };
    return codes;
}

// The pairs in the order they are tried: a later one that works wins.
const std::pair<const char*, const char*> kPairs[] = {
    {"zentrim", "serialcouette"}, {"zentrim", "openfoam"}, {"zentrim", "quillane"}, {"lammps", "openfoam"}};

// name is the plotlist key and appears in messages; class_name appears only in the progress
// message. build makes the field from the results dir, the two side types and the two
// subdirectories.
struct Entry {
    const char* name;
    const char* class_name;
    Quantity quantity;
    std::function<std::shared_ptr<Field>(const std::string&, MDFieldType, CFDFieldType, const std::string&,
                                         const std::string&)>
        build;
};

// Type-erases KOV's constructor. The side types come in by value and are moved into the new
// object, and "kov/" is the coupled field's own subdirectory, the one whose coupler_header the
// constructor checks.
template <class KOV>
Entry entry(const char* name, const char* class_name, Quantity q) {
    return {name, class_name, q,
            [](const std::string& fdir, MDFieldType md, CFDFieldType cfd, const std::string& mddir,
               const std::string& cfddir) -> std::shared_ptr<Field> {
                return std::make_shared<KOV>(fdir, std::move(md), std::move(cfd), "kov/", mddir, cfddir);
            }};
}

// A linear search over every code and every present slot. std::map iterates in key order, so a
// class name held by two codes would resolve to the alphabetically first code.
template <class Type>
std::optional<Type> type_named(const std::map<std::string, Code<Type>>& codes, const std::string& name) {
    for (const auto& [key, code] : codes)
        for (const auto& type : code.types)
            if (type && type->name == name) return type;
    return std::nullopt;
}

}  // namespace

std::optional<MDFieldType> md_type_named(const std::string& name) { return type_named(md_codes(), name); }
std::optional<CFDFieldType> cfd_type_named(const std::string& name) { return type_named(cfd_codes(), name); }

KOV_PostProc::KOV_PostProc(const std::string& dir) {
    resultsdir = dir;
    if (!is_directory(dir)) {
        say("Directory " + dir + " not found");
        throw FileNotFound("Directory " + dir + " not found");
    }
    const std::string fdir = with_slash(dir);
    if (is_absent(fdir + "kov/coupler_header")) throw NoResultsInDir(dir + " has no kov/coupler_header");
    CatalogueScope scope;  // twelve attempts parse the same headers
    const Entry entries[] = {entry<KOV_vField>("KOV Velocity", "KOV_vField", velocity),
                             entry<KOV_momField>("KOV Momentum", "KOV_momField", momentum),
                             entry<KOV_stressField>("KOV Stress", "KOV_stressField", stress)};
    // Four pairs times three entries make twelve attempts. Pairs form the outer loop, so for each
    // name the last pair that succeeds is the one kept.
    for (const auto& [md_key, cfd_key] : kPairs) {
        const auto& md = md_codes().at(md_key);
        const auto& cfd = cfd_codes().at(cfd_key);
        for (const Entry& e : entries) {
            say(std::string("Attempting to construct ") + e.class_name + " for " + md_key + " and " + cfd_key);
            const auto& md_type = md.types[e.quantity];
            const auto& cfd_type = cfd.types[e.quantity];
            // The message names the side that lacks the quantity. For "lammps"/"openfoam" and
            // stress, md_type is empty, so it prints "lammps has no field for KOV Stress".
            if (!md_type || !cfd_type) {
                say(std::string(md_type ? cfd_key : md_key) + " has no field for " + e.name);
                continue;
            }
            // Only the four exception types below are caught. Any other exception from a build
            // leaves the constructor and no catalogue is made.
            try {
                plotlist.set(e.name, e.build(fdir, *md_type, *cfd_type, md.subdir, cfd.subdir));
            } catch (const DataNotAvailable& err) {
                say(err.what());
            } catch (const FileError& err) {
                say(err.what());
            } catch (const FormatError& err) {
                say(err.what());
            } catch (const MissingOperation& err) {
                say(err.what());
            }
        }
    }
}

}  // namespace kestory
