// The MD control-volume and surface fields. Their read and averaged_data are
// reached through the Field binding's virtual calls (with `peculiar` among
// the read keywords); MD_pCVField adds `moving_ref` to its own two.
#include "bindings.hpp"
#include "kestory/md/mdcvfields.hpp"

namespace kestory::py {

namespace {
using namespace pybind11::literals;

template <class F>
using cv_class = pyb::class_<F, MD_complexField, std::shared_ptr<F>>;

// Sub-field attributes are read-only: the field's combination depends on them.
template <class F, class Sub>
void subfield(cv_class<F>& cls, const char* name, std::shared_ptr<Sub> F::*member) {
    // The getter returns the shared_ptr member itself, so Python shares the sub-field with the
    // owning field. There is no setter, so assignment from Python raises AttributeError.
    cls.def_property_readonly(name, [member](const F& f) { return f.*member; });
}

// `moving_ref` out of the keywords (None: the field's own), the rest as read options.
std::optional<bool> take_moving_ref(pyb::kwargs& kwargs) {
    // If the key is absent, kwargs is left untouched and the field's stored moving_ref applies.
    if (!kwargs.contains("moving_ref")) return std::nullopt;
    pyb::object value = kwargs["moving_ref"];
    // The key is removed before the value is inspected, so even moving_ref=None never reaches
    // read_options. A None value then maps to nullopt, exactly like a missing key.
    PyDict_DelItemString(kwargs.ptr(), "moving_ref");
    if (value.is_none()) return std::nullopt;
    // A value that cannot be cast to bool raises a pybind11 cast error. By then the key has
    // already been removed from the caller's kwargs dict.
    return value.cast<bool>();
}

// This helper is file-local and is called from bind_mdcvfields. It registers both pressure classes
// into the same module as the other CV fields.
void bind_pressure(pyb::module_& m) {
    cv_class<MD_pCVField> p(m, "MD_pCVField");
    // moving_ref given here is stored on the field and can be changed later through the attribute.
    // The read and averaged_data wrappers below can replace it per call with a non-None keyword.
    p.def(pyb::init<const std::string&, const std::string&, bool, bool>(), "fdir"_a, "fname"_a, "peculiar"_a = true,
          "moving_ref"_a = false)
        .def_readwrite("peculiar", &MD_pCVField::peculiar)
        .def_readwrite("moving_ref", &MD_pCVField::moving_ref)
        .def("read",
             [](MD_pCVField& f, pyb::handle s, pyb::handle e, pyb::kwargs kw) {
                 // The keyword is taken out in its own statement because C++ leaves the evaluation
                 // order of function arguments unspecified. Written inline, read_options(kw) could
                 // see kw while moving_ref was still in it.
                 const std::optional<bool> moving_ref = take_moving_ref(kw);
                 // record_number converts the startrec and endrec handles, and to_numpy turns the
                 // returned data into a NumPy array.
                 return to_numpy(f.read(record_number(s), record_number(e), read_options(kw), moving_ref));
             },
             "startrec"_a, "endrec"_a)
        .def("averaged_data",
             [](MD_pCVField& f, pyb::handle s, pyb::handle e, pyb::handle avgaxes, pyb::kwargs kw) {
                 // This is separated out for the same ordering reason as in read: read_options(kw)
                 // must see kw only after moving_ref is removed.
                 const std::optional<bool> moving_ref = take_moving_ref(kw);
                 return to_numpy(f.averaged_data(record_number(s), record_number(e), axis_list(avgaxes), read_options(kw),
                                                 moving_ref));
             },
             "startrec"_a, "endrec"_a, "avgaxes"_a = pyb::tuple());
    subfield(p, "PField", &MD_pCVField::PField);
    subfield(p, "pkField", &MD_pCVField::pkField);
    subfield(p, "pcField", &MD_pCVField::pcField);
    subfield(p, "pRefField", &MD_pCVField::pRefField);

    cv_class<MD_scalarPCVField> scalar(m, "MD_scalarPCVField");
    // Unlike MD_pCVField and the other CV fields, peculiar is read-only here. It can be set only
    // through the constructor.
    scalar.def(pyb::init<const std::string&, const std::string&, bool>(), "fdir"_a, "fname"_a, "peculiar"_a = true)
        .def_readonly("peculiar", &MD_scalarPCVField::peculiar);
    subfield(scalar, "PField", &MD_scalarPCVField::PField);
}
}  // namespace

void bind_mdcvfields(pyb::module_& m) {
    cv_class<MD_mFieldatsurface> msurface(m, "MD_mFieldatsurface");
    msurface.def(pyb::init<const std::string&, const std::string&>(), "fdir"_a, "fname"_a = "density");
    subfield(msurface, "mField", &MD_mFieldatsurface::mField);

    cv_class<MD_CVmassField> mass(m, "MD_CVmassField");
    // interpolated is not a constructor argument and can only be read.
    mass.def(pyb::init<const std::string&>(), "fdir"_a).def_readonly("interpolated", &MD_CVmassField::interpolated);
    subfield(mass, "msurf", &MD_CVmassField::msurf);

    cv_class<MD_CVmomField> mom(m, "MD_CVmomField");
    mom.def(pyb::init<const std::string&>(), "fdir"_a);
    subfield(mom, "mfluxField", &MD_CVmomField::mfluxField);

    cv_class<MD_CVvField> v(m, "MD_CVvField");
    v.def(pyb::init<const std::string&>(), "fdir"_a);
    subfield(v, "mField", &MD_CVvField::mField);
    subfield(v, "momField", &MD_CVvField::momField);

    cv_class<MD_vFieldatsurface> vsurface(m, "MD_vFieldatsurface");
    vsurface.def(pyb::init<const std::string&>(), "fdir"_a);
    subfield(vsurface, "vField", &MD_vFieldatsurface::vField);

    cv_class<MD_eFieldatsurface> esurface(m, "MD_eFieldatsurface");
    esurface.def(pyb::init<const std::string&>(), "fdir"_a);
    subfield(esurface, "EField", &MD_eFieldatsurface::EField);

    cv_class<MD_rhouuCVField> rhouu(m, "MD_rhouuCVField");
    // velocity_loc defaults to "surfaceinterp" and is read-only, so the choice is fixed once the
    // field is built.
    rhouu.def(pyb::init<const std::string&, const std::string&>(), "fdir"_a, "velocity_loc"_a = "surfaceinterp")
        .def_readonly("velocity_loc", &MD_rhouuCVField::velocity_loc);
    subfield(rhouu, "momField", &MD_rhouuCVField::momField);
    subfield(rhouu, "vField", &MD_rhouuCVField::vField);

    // The pressure classes are registered between the rhouu and rhouE fields, in the same module.
    bind_pressure(m);

    cv_class<MD_rhouECVField> rhouE(m, "MD_rhouECVField");
    rhouE.def(pyb::init<const std::string&, const std::string&>(), "fdir"_a, "velocity_loc"_a = "surfaceinterp")
        .def_readonly("velocity_loc", &MD_rhouECVField::velocity_loc);
    subfield(rhouE, "momField", &MD_rhouECVField::momField);
    subfield(rhouE, "EField", &MD_rhouECVField::EField);

    cv_class<MD_CVStressheat_Field> heat(m, "MD_CVStressheat_Field");
    // Argument order here is fdir, peculiar, velocity_loc, with peculiar second. The rhouu and
    // rhouE constructors take velocity_loc second.
    heat.def(pyb::init<const std::string&, bool, const std::string&>(), "fdir"_a, "peculiar"_a = true,
             "velocity_loc"_a = "surfaceinterp")
        .def_readwrite("peculiar", &MD_CVStressheat_Field::peculiar)
        .def_readonly("velocity_loc", &MD_CVStressheat_Field::velocity_loc);
    subfield(heat, "vField", &MD_CVStressheat_Field::vField);
    subfield(heat, "pressureField", &MD_CVStressheat_Field::pressureField);

    cv_class<MD_heatfluxCVField> q(m, "MD_heatfluxCVField");
    // fname defaults to "total", and peculiar defaults to true and stays writable.
    q.def(pyb::init<const std::string&, const std::string&, bool>(), "fdir"_a, "fname"_a = "total", "peculiar"_a = true)
        .def_readwrite("peculiar", &MD_heatfluxCVField::peculiar);
    subfield(q, "eflux", &MD_heatfluxCVField::eflux);
    subfield(q, "esurface", &MD_heatfluxCVField::esurface);
    subfield(q, "energyadvctField", &MD_heatfluxCVField::energyadvctField);
    subfield(q, "CVStressheatField", &MD_heatfluxCVField::CVStressheatField);

    cv_class<MD_velsoundField> c(m, "MD_velsoundField");
    c.def(pyb::init<const std::string&>(), "fdir"_a);
    // This sub-field shares the attribute name msurf with MD_CVmassField's sub-field.
    subfield(c, "msurf", &MD_velsoundField::msurf);
    subfield(c, "pressureField", &MD_velsoundField::pressureField);
}

}  // namespace kestory::py
