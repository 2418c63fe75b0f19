"""The OpenFOAM dictionary parser through Python, on the real cases in
tests/data/openfoam and on small hand-written dictionaries."""
import os

import pytest

import kestory

DATA = os.path.join(os.path.dirname(__file__), "..", "..", "data", "openfoam")
CASES = ["ascii", "binary", "decomposed"]


@pytest.mark.parametrize("case", CASES)
def test_real_case_dictionaries_are_nested_python_values(case):
    h = kestory.openfoam_HeaderData(os.path.join(DATA, case))
    assert isinstance(h, kestory.HeaderData)
    assert h.fdir.endswith(case + "/")
    d = h.headerDict
    assert d["transportProperties"]["nu"] == [0.01]
    control = d["controlDict"]
    assert list(control)[0] == "FoamFile"
    assert control["FoamFile"]["object"] == "controlDict"
    assert control["deltaT"] == "0.001"
    assert control["writeFormat"] == ("binary" if case == "binary" else "ascii")
    block = d["blockMeshDict"]
    assert block["blocks"]["hex"] == [[0, 1, 2, 3, 4, 5, 6, 7], [8, 12, 4], [1, 1, 1]]
    assert block["vertices"][6] == [8, 7.2, 2]
    assert isinstance(block["vertices"][6][0], int) and isinstance(block["vertices"][6][1], float)
    assert list(block["boundary"]) == ["movingWall", "fixedWalls"]
    assert block["boundary"]["movingWall"]["faces"] == [[3, 7, 6, 2]]
    assert d["decomposeParDict"]["simpleCoeffs"]["n"] == [[2, 2, 1]]
    assert h.write_control() == {"writeControl": "timeStep", "writeInterval": 5.0, "deltaT": 0.001,
                                 "first_write_time": pytest.approx(0.005)}


def test_field_files_and_added_attributes():
    h = kestory.openfoam_HeaderData(os.path.join(DATA, "ascii"), readfields=True)
    assert sorted(os.path.basename(p) for p in h.get_field_files()) == ["U", "p"]
    U = h.headerDict["U"]
    assert U["internalField"] == [[0, 0, 0]]
    assert U["boundaryField"]["movingWall"]["value"] == [[1, 0, 0.25]]
    assert U["boundaryField"]["fixedWalls"] == {"type": "noSlip"}
    # The case reader adds its VMD attributes this way.
    h.vmd_skip = "1"
    h["Nsteps"] = 3
    assert h.vmd_skip == "1" and h.Nsteps == "3"
    with pytest.raises(kestory.HeaderKeyError):
        h.vmd_start


@pytest.mark.parametrize("lines, expected", [
    (["nu [0 2 -1 0 0 0 0] 0.01;"], {"nu": [0.01]}),
    (["blocks", "(", "hex (0 1 2 3 4 5 6 7) (20 20 1) simpleGrading (1 1 1)", ");"],
     {"blocks": {"hex": [[0, 1, 2, 3, 4, 5, 6, 7], [20, 20, 1], [1, 1, 1]]}}),
    (["vertices", "(", "(0 0 0)", "(1 0.5 0)", ");"], {"vertices": [[0, 0, 0], [1, 0.5, 0]]}),
    (["FoamFile", "{", "class dictionary;", "}", "mergeFaces"], {"FoamFile": {"class": "dictionary"}, "mergeFaces": None}),
    (["a 1;", "400", "(", "b 2;"], {"a": "1"}),
])
def test_header_parser_forms(lines, expected):
    assert kestory.header_parser(lines) == expected


def test_comments_and_undecodable_bytes(tmp_path):
    f = tmp_path / "controlDict"
    f.write_bytes(b"/*---*\\\n\\* inside\n*/\ndeltaT 0.005; // step\nwrite\xffControl /* c */ timeStep;\n"
                  b"writeInterval 2;\n")
    assert kestory.lines_generator_strip(str(f)) == ["deltaT 0.005;", "writeControl   timeStep;", "writeInterval 2;"]
    assert kestory.parse_dictionary_file(str(f)) == {"deltaT": "0.005", "writeControl": "timeStep", "writeInterval": "2"}


def test_function_object_write_control_is_not_top_level(tmp_path):
    (tmp_path / "system").mkdir()
    (tmp_path / "system" / "controlDict").write_text(
        "writeControl adjustableRunTime;\nwriteInterval 0.2;\ndeltaT 0.01;\n"
        "functions\n{\n    probes\n    {\n        writeControl timeStep;\n    }\n}\n")
    w = kestory.openfoam_HeaderData(str(tmp_path)).write_control()
    assert w["writeControl"] == "adjustableRunTime"
    assert w["first_write_time"] == pytest.approx(0.2)


@pytest.mark.parametrize("case", ["no_writecontrol", "function_writecontrol_only"])
def test_missing_write_control_names_the_file(case):
    h = kestory.openfoam_HeaderData(os.path.join(DATA, "bad", case))
    with pytest.raises(ValueError, match=r"bad/%s/system/controlDict: Writecontrol keyword not found" % case):
        h.write_control()


@pytest.mark.parametrize("opening", ["{", "("])
def test_nesting_beyond_the_limit_is_a_value_error_naming_the_line(opening):
    name = {"{": "nested_braces", "(": "nested_parens"}[opening]
    with pytest.raises(ValueError, match=r"bad/%s, line 2002: dictionary nested deeper than 1000 levels" % name):
        kestory.parse_dictionary_file(os.path.join(DATA, "bad", name))
    # Far deeper than the stack would take, as the crash first showed.
    with pytest.raises(ValueError, match=r"<lines>, line 2002: dictionary nested deeper than 1000 levels"):
        kestory.header_parser(["a", opening] * 20000)


def test_broken_and_missing_files():
    with pytest.raises(ValueError, match=r"unclosed_comment/system/controlDict, line 9: comment"):
        kestory.openfoam_HeaderData(os.path.join(DATA, "bad", "unclosed_comment"))
    with pytest.raises(FileNotFoundError, match="no_such_dictionary"):
        kestory.parse_dictionary_file(os.path.join(DATA, "bad", "no_such_dictionary"))
    h = kestory.openfoam_HeaderData(os.path.join(DATA, "bad", "no_controldict"))
    assert set(h.headerDict) == {"transportProperties", "fvSchemes"}
    with pytest.raises(FileNotFoundError, match='"controlDict" not found'):
        h.write_control()
    with pytest.raises(KeyError, match='transportProperties has no top-level entry "mu"'):
        h.entry("transportProperties", "mu")
