// The derived MD fields. Their read and averaged_data are reached through the
// Field binding's virtual calls; here are the constructors and the sub-fields.
#include "bindings.hpp"
#include "kestory/md/mdcomplexfields.hpp"

namespace kestory::py {

namespace {
using namespace pybind11::literals;

template <class F>
using derived_class = pyb::class_<F, MD_complexField, std::shared_ptr<F>>;

// Sub-field attributes are read-only: the field's combination depends on them.
template <class F, class Sub>
void subfield(derived_class<F>& cls, const char* name, std::shared_ptr<Sub> F::*member) {
    // The lambda captures the member pointer by value, so this one template serves every sub-field
    // of every class. It returns the shared_ptr the field holds, so the Python object shares
    // ownership with the field. No setter is defined, so assigning the attribute from Python
    // raises an AttributeError.
    cls.def_property_readonly(name, [member](const F& f) { return f.*member; });
}
}  // namespace

// MDField must already be registered when this runs, because pybind11 looks up the named base at
// this point. Likewise, MD_complexField must be registered before any derived_class below names it
// as a base.
void bind_mdcomplexfields(pyb::module_& m) {
    // No constructor is bound, so Python cannot create an MD_complexField directly. It exists as
    // the common Python base of the classes below.
    pyb::class_<MD_complexField, MDField, std::shared_ptr<MD_complexField>>(m, "MD_complexField");

    derived_class<MD_vField> v(m, "MD_vField");
    // Both strings go straight to the C++ constructor, and rectype defaults to "bins". Sub-fields
    // are bound after the constructor but are only read once an instance exists.
    v.def(pyb::init<const std::string&, const std::string&>(), "fdir"_a, "rectype"_a = "bins");
    subfield(v, "mField", &MD_vField::mField);
    subfield(v, "pField", &MD_vField::pField);

    derived_class<MD_Centre_of_Mass_Field> com(m, "MD_Centre_of_Mass_Field");
    com.def(pyb::init<const std::string&>(), "fdir"_a);
    subfield(com, "mField", &MD_Centre_of_Mass_Field::mField);
    subfield(com, "comField", &MD_Centre_of_Mass_Field::comField);

    derived_class<MD_rhouuField> rhouu(m, "MD_rhouuField");
    rhouu.def(pyb::init<const std::string&>(), "fdir"_a);
    subfield(rhouu, "vField", &MD_rhouuField::vField);
    subfield(rhouu, "momField", &MD_rhouuField::momField);

    derived_class<MD_pVAField> pva(m, "MD_pVAField");
    // fname has no default here, unlike MD_heatfluxVAField where it defaults to "hfVA". peculiar
    // stays writable after construction, while combined is exposed read-only.
    pva.def(pyb::init<const std::string&, const std::string&, bool>(), "fdir"_a, "fname"_a, "peculiar"_a = true)
        .def_readwrite("peculiar", &MD_pVAField::peculiar)
        .def_readonly("combined", &MD_pVAField::combined);
    subfield(pva, "PField", &MD_pVAField::PField);
    subfield(pva, "pkField", &MD_pVAField::pkField);
    subfield(pva, "pcField", &MD_pVAField::pcField);

    derived_class<MD_TField> T(m, "MD_TField");
    // For the temperature field, peculiar defaults to true, as it does for MD_pVAField and
    // MD_pVAheat_Field.
    T.def(pyb::init<const std::string&, bool>(), "fdir"_a, "peculiar"_a = true)
        .def_readwrite("peculiar", &MD_TField::peculiar);
    subfield(T, "mField", &MD_TField::mField);
    subfield(T, "pField", &MD_TField::pField);
    subfield(T, "KEField", &MD_TField::KEField);

    derived_class<MD_rhoTField> rhoT(m, "MD_rhoTField");
    // Here peculiar defaults to false, and the same holds for the energy, rhoEnergy and enthalpy
    // fields. A caller who wants the same setting as MD_TField must pass it explicitly.
    rhoT.def(pyb::init<const std::string&, bool>(), "fdir"_a, "peculiar"_a = false)
        .def_readwrite("peculiar", &MD_rhoTField::peculiar);
    subfield(rhoT, "KEField", &MD_rhoTField::KEField);

    derived_class<MD_EnergyField> energy(m, "MD_EnergyField");
    energy.def(pyb::init<const std::string&, bool>(), "fdir"_a, "peculiar"_a = false)
        .def_readwrite("peculiar", &MD_EnergyField::peculiar);
    subfield(energy, "mField", &MD_EnergyField::mField);
    subfield(energy, "pField", &MD_EnergyField::pField);
    subfield(energy, "EField", &MD_EnergyField::EField);

    derived_class<MD_potEnergyField> pot(m, "MD_potEnergyField");
    pot.def(pyb::init<const std::string&>(), "fdir"_a);
    subfield(pot, "mField", &MD_potEnergyField::mField);
    subfield(pot, "TField", &MD_potEnergyField::TField);
    subfield(pot, "EField", &MD_potEnergyField::EField);

    derived_class<MD_rhoEnergyField> rhoE(m, "MD_rhoEnergyField");
    rhoE.def(pyb::init<const std::string&, bool>(), "fdir"_a, "peculiar"_a = false)
        .def_readwrite("peculiar", &MD_rhoEnergyField::peculiar);
    subfield(rhoE, "momField", &MD_rhoEnergyField::momField);
    subfield(rhoE, "EField", &MD_rhoEnergyField::EField);

    derived_class<MD_enthalpyField> enthalpy(m, "MD_enthalpyField");
    enthalpy.def(pyb::init<const std::string&, bool>(), "fdir"_a, "peculiar"_a = false)
        .def_readwrite("peculiar", &MD_enthalpyField::peculiar);
    subfield(enthalpy, "pVAField", &MD_enthalpyField::pVAField);
    subfield(enthalpy, "EField", &MD_enthalpyField::EField);

    derived_class<MD_pVAheat_Field> heat(m, "MD_pVAheat_Field");
    heat.def(pyb::init<const std::string&, bool>(), "fdir"_a, "peculiar"_a = true)
        .def_readwrite("peculiar", &MD_pVAheat_Field::peculiar);
    subfield(heat, "vField", &MD_pVAheat_Field::vField);
    // The Python attribute is named "pVA" even though the enthalpy field exposes its own pressure
    // sub-field as "pVAField". Names are not uniform across these classes.
    subfield(heat, "pVA", &MD_pVAheat_Field::pVA);

    derived_class<MD_energyadvct_Field> advct(m, "MD_energyadvct_Field");
    advct.def(pyb::init<const std::string&>(), "fdir"_a);
    subfield(advct, "pField", &MD_energyadvct_Field::pField);
    subfield(advct, "eField", &MD_energyadvct_Field::eField);

    derived_class<MD_heatfluxVAField> hf(m, "MD_heatfluxVAField");
    // This field exposes five sub-fields. Its first three have the same names as those of
    // MD_pVAField.
    hf.def(pyb::init<const std::string&, const std::string&, bool>(), "fdir"_a, "fname"_a = "hfVA", "peculiar"_a = true)
        .def_readwrite("peculiar", &MD_heatfluxVAField::peculiar)
        .def_readonly("combined", &MD_heatfluxVAField::combined);
    subfield(hf, "PField", &MD_heatfluxVAField::PField);
    subfield(hf, "pkField", &MD_heatfluxVAField::pkField);
    subfield(hf, "pcField", &MD_heatfluxVAField::pcField);
    subfield(hf, "pVAheatField", &MD_heatfluxVAField::pVAheatField);
    subfield(hf, "energyadvctField", &MD_heatfluxVAField::energyadvctField);

    derived_class<MD_dField> d(m, "MD_dField");
    // The density field defaults to the same "mbins" file as MD_mField, and it wraps a single
    // mField sub-field.
    d.def(pyb::init<const std::string&, const std::string&>(), "fdir"_a, "fname"_a = "mbins");
    subfield(d, "mField", &MD_dField::mField);

    derived_class<MD_momField> mom(m, "MD_momField");
    // The momentum field defaults to "vbins", the same file as MD_pField, and it wraps a single
    // pField sub-field.
    mom.def(pyb::init<const std::string&, const std::string&>(), "fdir"_a, "fname"_a = "vbins");
    subfield(mom, "pField", &MD_momField::pField);

    // This is the last class bound here. It takes only fdir and exposes its two mass sub-fields.
    derived_class<MD_polyconcField> poly(m, "MD_polyconcField");
    poly.def(pyb::init<const std::string&>(), "fdir"_a);
    subfield(poly, "mpolyField", &MD_polyconcField::mpolyField);
    subfield(poly, "msolvField", &MD_polyconcField::msolvField);
}

}  // namespace kestory::py
