"""Every class of the compiled module, every public method and property
defined on it, and every module-level function says more than pybind11's
generated signature: help() is the package's reference, so a binding added
without a docstring fails here."""
import re
import types

from kestory import _kestory


def compiled_modules():
    """_kestory and its submodules, nested ones included."""
    found, pending = [], [_kestory]
    while pending:
        mod = pending.pop()
        if mod not in found:
            found.append(mod)
            pending.extend(v for v in vars(mod).values()
                           if isinstance(v, types.ModuleType) and v.__name__.startswith(_kestory.__name__))
    return found


def compiled_classes():
    """The classes of _kestory and its submodules, nested classes included."""
    modules = compiled_modules()
    pending = [v for mod in modules for v in vars(mod).values() if isinstance(v, type)]
    found = {}
    while pending:
        cls = pending.pop()
        if cls.__module__.startswith("kestory") and cls not in found.values():
            found[cls.__qualname__] = cls
            pending.extend(v for v in vars(cls).values() if isinstance(v, type))
    return found


def module_functions():
    """{"module.name": function} for the functions bound on _kestory and its submodules.

    A function re-exported on _kestory from a submodule is listed once, under the
    module that defines it."""
    found = {}
    for mod in compiled_modules():
        for name, member in vars(mod).items():
            if isinstance(member, types.BuiltinFunctionType) and member.__module__ == mod.__name__:
                found[f"{mod.__name__}.{name}"] = member
    return found


def own_members(cls):
    """(name, docstring) of the public methods and properties defined on `cls` itself."""
    for name, member in vars(cls).items():
        if isinstance(member, type) or (name.startswith("_") and name != "__init__"):
            continue
        if type(member).__name__ == "wrapper_descriptor":
            continue  # the interpreter's slot (a class without a constructor), not a binding
        if isinstance(member, property) and type(member) is not property and not hasattr(member, "__dict__"):
            # A static property: CPython keeps a property subclass's __doc__ in the instance
            # dict, which pybind11's static property type lacks, so no docstring can show.
            continue
        if isinstance(member, staticmethod):
            member = member.__func__
        yield name, member.__doc__


def signature_line(line, name):
    return re.match(rf"(\d+\. )?{re.escape(name)}\(.*\)( -> .*)?$", line.strip()) is not None


def lacks_text(doc, name):
    """True when `doc` is empty or, for any overload, only its signature line."""
    if not doc or not doc.strip():
        return True
    overloads = re.split(rf"^\d+\. (?={re.escape(name)}\()", doc, flags=re.M)
    if len(overloads) > 1:
        return any(lacks_text(part, name) for part in overloads[1:])
    return all(signature_line(line, name) for line in doc.splitlines() if line.strip())


def test_the_walk_covers_the_package():
    classes = compiled_classes()
    for expected in ("Field", "Field.AxisManager", "MD_vField", "All_PostProc", "FoamMesh", "KestoryError"):
        assert expected in classes
    members = dict(own_members(classes["Field"]))
    assert {"__init__", "profile", "maxrec", "trim_binlimits"} <= members.keys()
    assert "__getattr__" not in dict(own_members(classes["HeaderData"]))
    functions = module_functions()
    for expected in ("kestory._kestory.check_dtype", "kestory._kestory.stringtolist",
                     "kestory._kestory.OF_field_parser.parse_field_all", "kestory._kestory.OF_mesh_parser.is_integer",
                     "kestory._kestory.writescript"):
        assert expected in functions
    assert "kestory._kestory.parse_field_all" not in functions  # the re-export, listed under OF_field_parser


OVERLOADS = "read(*args, **kwargs)\nOverloaded function.\n\n1. read(self: A) -> None\n\nOne.\n\n2. read(self: A, x: int) -> None\n"


def test_lacks_text_tells_a_signature_from_a_docstring():
    cases = [  # (member name, docstring, lacks text)
        ("profile", None, True),
        ("profile", "", True),
        ("profile", "profile(self: Field, axis: int) -> tuple\n", True),
        ("profile", "profile(self: Field, axis: int) -> tuple\n\nMean profile along one axis.\n", False),
        ("plotlist", "dict: name -> field.", False),
        ("read", OVERLOADS, True),
        ("read", OVERLOADS + "\nTwo.\n", False),
    ]
    for name, doc, expected in cases:
        assert lacks_text(doc, name) is expected, (name, doc)


def test_every_class_method_and_property_has_a_docstring():
    undocumented = []
    for qualname, cls in sorted(compiled_classes().items()):
        if not cls.__doc__ or not cls.__doc__.strip():
            undocumented.append(qualname)
        undocumented += [f"{qualname}.{name}" for name, doc in own_members(cls) if lacks_text(doc, name)]
    assert not undocumented, f"{len(undocumented)} without a docstring:\n" + "\n".join(undocumented)


def test_every_module_function_has_a_docstring():
    undocumented = [qualname for qualname, function in sorted(module_functions().items())
                    if lacks_text(function.__doc__, qualname.rsplit(".", 1)[1])]
    assert not undocumented, f"{len(undocumented)} without a docstring:\n" + "\n".join(undocumented)
