// The gradient-derived MD fields. Their per-call keywords (preavgaxes,
// highpassfilter; k, c, f of the model heat flux) are taken out of the keyword
// arguments of every Field operation that reads, set as the field's call
// defaults for that one call, and the rest goes to the Field operation.
#include "bindings.hpp"
#include "kestory/md/mdgradfields.hpp"

namespace kestory::py {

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

}  // namespace kestory::py
