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

namespace rawdata {
namespace {
using namespace pybind11::literals;
}

void bind_mdrawdata(pyb::module_& m) {
    pyb::class_<MD_RawData, RawData, std::shared_ptr<MD_RawData>>(m, "MD_RawData")
        .def(pyb::init<const std::string&, const std::string&, const std::string&, long>(), "fdir"_a, "fname"_a, "dtype"_a,
             "nperbin"_a)
        .def_readonly("dtype", &MD_RawData::dtype)
        .def_readonly("nperbin", &MD_RawData::nperbin)
        .def_property_readonly("nbins", [](const MD_RawData& r) { return std::vector<long>(r.nbins.begin(), r.nbins.end()); })
        .def_readonly("cpol_bins", &MD_RawData::cpol_bins)
        .def_property_readonly("domain", [](const MD_RawData& r) { return std::vector<double>(r.domain.begin(), r.domain.end()); })
        .def("get_bintopology", [](MD_RawData& r) { return topology_tuple(r.get_bintopology()); })
        .def("get_binvolumes", [](MD_RawData& r, pyb::handle bl) { return to_numpy(r.get_binvolumes(binlimits_from(bl))); },
             "binlimits"_a = pyb::none())
        .def("write",
             [](MD_RawData& r, pyb::handle data, const std::string& fdir, const std::string& fname, pyb::handle s, pyb::handle e,
                bool dryrun, bool verbose) {
                 r.write(fieldarray_from_numpy(data), fdir, fname, write_options(s, e, dryrun, verbose, r.separate_outfiles));
             },
             "data"_a, "fdir"_a, "fname"_a, "startrec"_a = 0, "endrec"_a = pyb::none(), "dryrun"_a = false, "verbose"_a = false);
}
}  // namespace rawdata

namespace primary {
namespace {
using namespace pybind11::literals;

template <class T>
std::vector<T> as_list(const std::array<T, 3>& a) {
    return {a.begin(), a.end()};
}

// A primary field whose file name has a default.
template <class F>
void bind_named_field(pyb::module_& m, const char* name, const char* default_fname) {
    pyb::class_<F, MDField, std::shared_ptr<F>>(m, name)
        .def(pyb::init<const std::string&, const std::string&>(), "fdir"_a, "fname"_a = default_fname);
}

// A primary field whose file name must be given.
template <class F>
void bind_required_name_field(pyb::module_& m, const char* name) {
    pyb::class_<F, MDField, std::shared_ptr<F>>(m, name).def(pyb::init<const std::string&, const std::string&>(), "fdir"_a, "fname"_a);
}
}  // namespace

void bind_mdfields(pyb::module_& m) {
    pyb::class_<MD_HeaderRawData, RawData, std::shared_ptr<MD_HeaderRawData>>(m, "MD_HeaderRawData")
        .def(pyb::init<const std::string&, long, double>(), "fdir"_a, "nperbin"_a = 1, "maxrec"_a = 100)
        .def_readonly("nperbin", &MD_HeaderRawData::nperbin)
        .def_property_readonly("nbins", [](const MD_HeaderRawData& r) { return as_list(r.nbins); })
        .def_readonly("cpol_bins", &MD_HeaderRawData::cpol_bins)
        .def_property_readonly("domain", [](const MD_HeaderRawData& r) { return as_list(r.domain); });

    pyb::class_<MDField, Field, std::shared_ptr<MDField>>(m, "MDField")
        .def_readwrite("fname", &MDField::fname)
        .def_readwrite("dtype", &MDField::dtype)
        .def_readwrite("header", &MDField::header)
        .def_readwrite("cpol_bins", &MDField::cpol_bins);

    m.def("check_dtype", &check_dtype, "fdir"_a,
          "The element type of the directory's count files: \"i\" for results from before 25/02/2015, else \"d\".");

    bind_named_field<MD_mField>(m, "MD_mField", "mbins");
    bind_named_field<MD_pField>(m, "MD_pField", "vbins");
    bind_named_field<MD_FField>(m, "MD_FField", "Fext");
    bind_required_name_field<MD_EField>(m, "MD_EField");
    bind_named_field<MD_comField>(m, "MD_comField", "combin");
    bind_named_field<MD_mfluxField>(m, "MD_mfluxField", "mflux");
    bind_required_name_field<MD_pfluxField>(m, "MD_pfluxField");
    bind_required_name_field<MD_efluxField>(m, "MD_efluxField");
    bind_named_field<MD_PField>(m, "MD_PField", "pVA");
    pyb::class_<MD_stressField, MD_PField, std::shared_ptr<MD_stressField>>(m, "MD_stressField")
        .def(pyb::init<const std::string&, const std::string&>(), "fdir"_a, "fname"_a = "pVA");
    bind_named_field<MD_hfVAField>(m, "MD_hfVAField", "hfVA");
    pyb::class_<MD_exampleField, MDField, std::shared_ptr<MD_exampleField>>(m, "MD_exampleField")
        .def(pyb::init<const std::string&>(), "fdir"_a);
    pyb::class_<MD_dummyField, MDField, std::shared_ptr<MD_dummyField>>(m, "MD_dummyField")
        .def(pyb::init<const std::string&>(), "fdir"_a);
}
}  // namespace primary

namespace derived {
namespace {
using namespace pybind11::literals;

template <class F>
using derived_class = pyb::class_<F, MD_complexField, std::shared_ptr<F>>;

// Sub-field attributes are read-only: the field's combination depends on them.
template <class F, class Sub>
void subfield(derived_class<F>& cls, const char* name, std::shared_ptr<Sub> F::*member) {
    cls.def_property_readonly(name, [member](const F& f) { return f.*member; });
}
}  // namespace

void bind_mdcomplexfields(pyb::module_& m) {
    pyb::class_<MD_complexField, MDField, std::shared_ptr<MD_complexField>>(m, "MD_complexField");

    derived_class<MD_vField> v(m, "MD_vField");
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
    pva.def(pyb::init<const std::string&, const std::string&, bool>(), "fdir"_a, "fname"_a, "peculiar"_a = true)
        .def_readwrite("peculiar", &MD_pVAField::peculiar)
        .def_readonly("combined", &MD_pVAField::combined);
    subfield(pva, "PField", &MD_pVAField::PField);
    subfield(pva, "pkField", &MD_pVAField::pkField);
    subfield(pva, "pcField", &MD_pVAField::pcField);

    derived_class<MD_TField> T(m, "MD_TField");
    T.def(pyb::init<const std::string&, bool>(), "fdir"_a, "peculiar"_a = true)
        .def_readwrite("peculiar", &MD_TField::peculiar);
    subfield(T, "mField", &MD_TField::mField);
    subfield(T, "pField", &MD_TField::pField);
    subfield(T, "KEField", &MD_TField::KEField);

    derived_class<MD_rhoTField> rhoT(m, "MD_rhoTField");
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
    subfield(heat, "pVA", &MD_pVAheat_Field::pVA);

    derived_class<MD_energyadvct_Field> advct(m, "MD_energyadvct_Field");
    advct.def(pyb::init<const std::string&>(), "fdir"_a);
    subfield(advct, "pField", &MD_energyadvct_Field::pField);
    subfield(advct, "eField", &MD_energyadvct_Field::eField);

    derived_class<MD_heatfluxVAField> hf(m, "MD_heatfluxVAField");
    hf.def(pyb::init<const std::string&, const std::string&, bool>(), "fdir"_a, "fname"_a = "hfVA", "peculiar"_a = true)
        .def_readwrite("peculiar", &MD_heatfluxVAField::peculiar)
        .def_readonly("combined", &MD_heatfluxVAField::combined);
    subfield(hf, "PField", &MD_heatfluxVAField::PField);
    subfield(hf, "pkField", &MD_heatfluxVAField::pkField);
    subfield(hf, "pcField", &MD_heatfluxVAField::pcField);
    subfield(hf, "pVAheatField", &MD_heatfluxVAField::pVAheatField);
    subfield(hf, "energyadvctField", &MD_heatfluxVAField::energyadvctField);

    derived_class<MD_dField> d(m, "MD_dField");
    d.def(pyb::init<const std::string&, const std::string&>(), "fdir"_a, "fname"_a = "mbins");
    subfield(d, "mField", &MD_dField::mField);

    derived_class<MD_momField> mom(m, "MD_momField");
    mom.def(pyb::init<const std::string&, const std::string&>(), "fdir"_a, "fname"_a = "vbins");
    subfield(mom, "pField", &MD_momField::pField);

    derived_class<MD_polyconcField> poly(m, "MD_polyconcField");
    poly.def(pyb::init<const std::string&>(), "fdir"_a);
    subfield(poly, "mpolyField", &MD_polyconcField::mpolyField);
    subfield(poly, "msolvField", &MD_polyconcField::msolvField);
}
}  // namespace derived

namespace control_volume {
namespace {
using namespace pybind11::literals;

template <class F>
using cv_class = pyb::class_<F, MD_complexField, std::shared_ptr<F>>;

// Sub-field attributes are read-only: the field's combination depends on them.
template <class F, class Sub>
void subfield(cv_class<F>& cls, const char* name, std::shared_ptr<Sub> F::*member) {
    cls.def_property_readonly(name, [member](const F& f) { return f.*member; });
}

// `moving_ref` out of the keywords (None: the field's own), the rest as read options.
std::optional<bool> take_moving_ref(pyb::kwargs& kwargs) {
    if (!kwargs.contains("moving_ref")) return std::nullopt;
    pyb::object value = kwargs["moving_ref"];
    PyDict_DelItemString(kwargs.ptr(), "moving_ref");
    if (value.is_none()) return std::nullopt;
    return value.cast<bool>();
}

void bind_pressure(pyb::module_& m) {
    cv_class<MD_pCVField> p(m, "MD_pCVField");
    p.def(pyb::init<const std::string&, const std::string&, bool, bool>(), "fdir"_a, "fname"_a, "peculiar"_a = true,
          "moving_ref"_a = false)
        .def_readwrite("peculiar", &MD_pCVField::peculiar)
        .def_readwrite("moving_ref", &MD_pCVField::moving_ref)
        .def("read",
             [](MD_pCVField& f, pyb::handle s, pyb::handle e, pyb::kwargs kw) {
                 const std::optional<bool> moving_ref = take_moving_ref(kw);
                 return to_numpy(f.read(record_number(s), record_number(e), read_options(kw), moving_ref));
             },
             "startrec"_a, "endrec"_a)
        .def("averaged_data",
             [](MD_pCVField& f, pyb::handle s, pyb::handle e, pyb::handle avgaxes, pyb::kwargs kw) {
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
    rhouu.def(pyb::init<const std::string&, const std::string&>(), "fdir"_a, "velocity_loc"_a = "surfaceinterp")
        .def_readonly("velocity_loc", &MD_rhouuCVField::velocity_loc);
    subfield(rhouu, "momField", &MD_rhouuCVField::momField);
    subfield(rhouu, "vField", &MD_rhouuCVField::vField);

    bind_pressure(m);

    cv_class<MD_rhouECVField> rhouE(m, "MD_rhouECVField");
    rhouE.def(pyb::init<const std::string&, const std::string&>(), "fdir"_a, "velocity_loc"_a = "surfaceinterp")
        .def_readonly("velocity_loc", &MD_rhouECVField::velocity_loc);
    subfield(rhouE, "momField", &MD_rhouECVField::momField);
    subfield(rhouE, "EField", &MD_rhouECVField::EField);

    cv_class<MD_CVStressheat_Field> heat(m, "MD_CVStressheat_Field");
    heat.def(pyb::init<const std::string&, bool, const std::string&>(), "fdir"_a, "peculiar"_a = true,
             "velocity_loc"_a = "surfaceinterp")
        .def_readwrite("peculiar", &MD_CVStressheat_Field::peculiar)
        .def_readonly("velocity_loc", &MD_CVStressheat_Field::velocity_loc);
    subfield(heat, "vField", &MD_CVStressheat_Field::vField);
    subfield(heat, "pressureField", &MD_CVStressheat_Field::pressureField);

    cv_class<MD_heatfluxCVField> q(m, "MD_heatfluxCVField");
    q.def(pyb::init<const std::string&, const std::string&, bool>(), "fdir"_a, "fname"_a = "total", "peculiar"_a = true)
        .def_readwrite("peculiar", &MD_heatfluxCVField::peculiar);
    subfield(q, "eflux", &MD_heatfluxCVField::eflux);
    subfield(q, "esurface", &MD_heatfluxCVField::esurface);
    subfield(q, "energyadvctField", &MD_heatfluxCVField::energyadvctField);
    subfield(q, "CVStressheatField", &MD_heatfluxCVField::CVStressheatField);

    cv_class<MD_velsoundField> c(m, "MD_velsoundField");
    c.def(pyb::init<const std::string&>(), "fdir"_a);
    subfield(c, "msurf", &MD_velsoundField::msurf);
    subfield(c, "pressureField", &MD_velsoundField::pressureField);
}
}  // namespace control_volume

namespace gradients {
namespace {
using namespace pybind11::literals;

template <class F>
using derived_class = pyb::class_<F, MD_complexField, std::shared_ptr<F>>;

// The Field operations that read the field and pass on read keywords.
// power_spectrum is not among them: its own `preavgaxes` means something
// else; a spectrum of a gradient with other options takes data=field.read(...).
constexpr const char* reading_operations[] = {"read", "averaged_data", "profile", "contour", "quiver",
                                              "write_dx_file", "write_asciifield"};

// Removes `name` from `kwargs` and returns its value, or nothing.
std::optional<pyb::object> take(pyb::dict& kwargs, const char* name) {
    if (!kwargs.contains(name)) return std::nullopt;
    pyb::object value = kwargs[name];
    PyDict_DelItemString(kwargs.ptr(), name);
    return value;
}

// `convert(value)` with a TypeError naming the keyword when the value does not fit.
template <class Convert>
auto keyword_value(const pyb::object& value, const char* name, const char* expected, Convert convert) {
    try {
        return convert(value);
    } catch (const pyb::cast_error&) {
        throw pyb::type_error(std::string(name) + " must be " + expected + ", not " +
                              pyb::str(pyb::type::of(value).attr("__name__")).cast<std::string>());
    }
}

double number_keyword(const pyb::object& value, const char* name) {
    return keyword_value(value, name, "a number", [](const pyb::object& v) { return v.cast<double>(); });
}

GradientOptions gradient_keywords(pyb::dict& kwargs, GradientOptions options) {
    if (auto v = take(kwargs, "preavgaxes")) {
        options.preavgaxes = keyword_value(*v, "preavgaxes", "an axis number or a sequence of them",
                                           [](const pyb::object& o) { return axis_list(o); });
    }
    if (auto v = take(kwargs, "highpassfilter")) options.highpassfilter = number_keyword(*v, "highpassfilter");
    return options;
}

HeatfluxCoefficients heatflux_keywords(pyb::dict& kwargs, HeatfluxCoefficients coefficients) {
    if (auto v = take(kwargs, "k")) coefficients.k = number_keyword(*v, "k");
    if (auto v = take(kwargs, "c")) coefficients.c = number_keyword(*v, "c");
    if (auto v = take(kwargs, "f")) coefficients.f = number_keyword(*v, "f");
    return coefficients;
}

// Sets a field's call defaults for one call and puts the old ones back after it.
template <class T>
class ScopedDefault {
public:
    ScopedDefault(T& target, T value) : target_(target), saved_(std::move(target)) { target_ = std::move(value); }
    ~ScopedDefault() { target_ = std::move(saved_); }
    ScopedDefault(const ScopedDefault&) = delete;
    ScopedDefault& operator=(const ScopedDefault&) = delete;

private:
    T& target_;
    T saved_;
};

// Calls Field.<name>(self, *args, **kwargs) with the field's own keywords
// applied through `apply(field, kwargs, call)`.
template <class F, class Apply>
void wrap_reading_operations(derived_class<F>& cls, pyb::object field_class, Apply apply) {
    for (const char* name : reading_operations) {
        pyb::object base = field_class.attr(name);
        cls.def(name, [base, apply](pyb::object self, pyb::args args, pyb::kwargs kwargs) {
            pyb::dict rest = kwargs;  // this call's own dict: taking keywords out of it is safe
            F& field = self.cast<F&>();
            return apply(field, rest, [&] { return base(self, *args, **rest); });
        }, pyb::doc((std::string("Field.") + name + " with this field's per-call keywords.").c_str()));
    }
}

template <class F>
void bind_gradient_keywords(derived_class<F>& cls, pyb::object field_class) {
    wrap_reading_operations(cls, field_class, [](F& f, pyb::dict& kwargs, auto call) {
        ScopedDefault<GradientOptions> g(f.gradient_defaults, gradient_keywords(kwargs, f.gradient_defaults));
        return call();
    });
}

// Sub-field attributes are read-only: the field's combination depends on them.
template <class F, class Sub>
void subfield(derived_class<F>& cls, const char* name, std::shared_ptr<Sub> F::*member) {
    cls.def_property_readonly(name, [member](const F& f) { return f.*member; });
}
}  // namespace

void bind_mdgradfields(pyb::module_& m) {
    pyb::object field_class = m.attr("Field");

    derived_class<MD_strainField> strain(m, "MD_strainField");
    strain.def(pyb::init<const std::string&, const std::string&>(), "fdir"_a, "rectype"_a = "bins");
    subfield(strain, "vField", &MD_strainField::vField);
    bind_gradient_keywords(strain, field_class);

    derived_class<MD_vortField> vort(m, "MD_vortField");
    vort.def(pyb::init<const std::string&, const std::string&>(), "fdir"_a, "rectype"_a = "bins");
    subfield(vort, "vField", &MD_vortField::vField);
    subfield(vort, "strainField", &MD_vortField::strainField);
    bind_gradient_keywords(vort, field_class);

    derived_class<MD_dissipField> dissip(m, "MD_dissipField");
    dissip.def(pyb::init<const std::string&, const std::string&>(), "fdir"_a, "rectype"_a = "bins");
    subfield(dissip, "vField", &MD_dissipField::vField);
    subfield(dissip, "strainField", &MD_dissipField::strainField);
    bind_gradient_keywords(dissip, field_class);

    derived_class<MD_dTdrField> dTdr(m, "MD_dTdrField");
    dTdr.def(pyb::init<const std::string&, const std::string&, bool>(), "fdir"_a, "rectype"_a = "bins",
             "peculiar"_a = true);
    subfield(dTdr, "TField", &MD_dTdrField::TField);
    bind_gradient_keywords(dTdr, field_class);

    derived_class<MD_heatfluxapprox> heat(m, "MD_heatfluxapprox");
    heat.def(pyb::init<const std::string&>(), "fdir"_a);
    subfield(heat, "dTdrField", &MD_heatfluxapprox::dTdrField);
    subfield(heat, "dudrField", &MD_heatfluxapprox::dudrField);
    wrap_reading_operations(heat, field_class, [](MD_heatfluxapprox& f, pyb::dict& kwargs, auto call) {
        ScopedDefault<GradientOptions> g(f.gradient_defaults, gradient_keywords(kwargs, f.gradient_defaults));
        ScopedDefault<HeatfluxCoefficients> k(f.coefficient_defaults, heatflux_keywords(kwargs, f.coefficient_defaults));
        return call();
    });

    derived_class<MD_ufluctField> ufluct(m, "MD_ufluctField");
    ufluct.def(pyb::init<const std::string&, const std::string&>(), "fdir"_a, "rectype"_a = "bins");
    subfield(ufluct, "vField", &MD_ufluctField::vField);
}
}  // namespace gradients

namespace catalogue {
void bind_mdpostproc(pyb::module_& m) {
    using namespace pybind11::literals;
    pyb::class_<MD_PostProc, PostProc, std::shared_ptr<MD_PostProc>>(m, "MD_PostProc")
        .def(pyb::init<const std::string&>(), "resultsdir"_a)
        .def_readonly("potentialfiles", &MD_PostProc::potentialfiles)
        .def_readonly("fieldfiles1", &MD_PostProc::fieldfiles1)
        .def_readonly("name", &MD_PostProc::name);
}
}  // namespace catalogue

void bind_md(pyb::module_& m) {
    rawdata::bind_mdrawdata(m);
    primary::bind_mdfields(m);
    derived::bind_mdcomplexfields(m);
    control_volume::bind_mdcvfields(m);
    gradients::bind_mdgradfields(m);
    catalogue::bind_mdpostproc(m);
}

}  // namespace kestory::py
