"""Behaviour of the ombrel Python package beyond what the C++ tests cover:
Python types, in-place list handling and the context manager."""
import os
import pathlib

import numpy as np
import pytest

import ombrel
from ombrel import latex2utf as l2u


@pytest.mark.parametrize("x, expected", [
    (7, 7),
    (-12345678901234567890, -12345678901234567890),
    (True, True),
    (np.int64(5), np.int64(5)),
])
def test_round_to_n_returns_integers_unchanged(x, expected):
    result = ombrel.round_to_n(x, 3)
    assert result == expected and type(result) is type(expected)


@pytest.mark.parametrize("x, p, expected", [
    (7.0, 3, "7.00"),
    (-0.05, 3, "-0.0500"),
    (np.float64(999.96), 3, "1.00e+3"),
    (np.float32(0.5), 2, "0.50"),
    (float("nan"), 3, "nan"),
])
def test_round_to_n_formats_floats(x, p, expected):
    assert ombrel.round_to_n(x, p) == expected


def test_round_to_n_rejects_bad_precision():
    with pytest.raises(ValueError):
        ombrel.round_to_n(1.5, 0)


def test_natural_sort_keys_and_in_place_sort():
    key = ombrel.alphanum_key("run10b")
    assert key == ["run", 10, "b"] and type(key[1]) is int
    assert ombrel.alphanum_key("12") == ["", 12, ""]
    assert ombrel.alphanum_key("x" + "9" * 30) == ["x", 10**30 - 1, ""]
    assert ombrel.tryint("-42") == -42
    assert ombrel.tryint("4a") == "4a"

    items = ["a10", "a9", "a"]
    originals = list(items)
    assert ombrel.sort_nicely(items) is None
    assert items == ["a", "a9", "a10"]
    assert items[2] is originals[0]  # the list's own objects, reordered


def test_sort_nicely_needs_strings():
    items = ["b", 3, "a"]
    with pytest.raises(TypeError):
        ombrel.sort_nicely(items)
    assert items == ["b", 3, "a"]


def test_chdir_enters_and_restores(tmp_path):
    start = os.getcwd()
    with ombrel.Chdir(tmp_path):
        assert pathlib.Path.cwd() == tmp_path.resolve()
    assert os.getcwd() == start
    with ombrel.Chdir(str(tmp_path)):
        assert pathlib.Path.cwd() == tmp_path.resolve()
    assert os.getcwd() == start


def test_chdir_restores_after_an_exception(tmp_path):
    start = os.getcwd()
    with pytest.raises(KeyError):
        with ombrel.Chdir(tmp_path):
            raise KeyError("inside")
    assert os.getcwd() == start


def test_chdir_returns_to_the_directory_of_its_creation(tmp_path):
    start = os.getcwd()
    guard = ombrel.Chdir(tmp_path / "..")
    try:
        os.chdir(tmp_path)
        with guard:
            assert pathlib.Path.cwd() == tmp_path.parent.resolve()
        assert os.getcwd() == start
    finally:
        os.chdir(start)


def test_chdir_to_a_missing_directory_raises(tmp_path):
    start = os.getcwd()
    with pytest.raises(FileNotFoundError) as info:
        with ombrel.Chdir(tmp_path / "missing"):
            pass
    assert info.value.filename == str(tmp_path / "missing")
    assert os.getcwd() == start


@pytest.mark.parametrize("convert, before, after", [
    (ombrel.latextounicode, "rho_snap", "ρ_snap"),
    (ombrel.unicodetolatex, "ρ_snap", "rho_snap"),
])
def test_rho_conversion_of_text_and_lists(convert, before, after):
    assert convert(before) == after
    items = [before, "T", 5]
    assert convert(items) is items
    assert items == [after, "T", 5]
    for other in (5, None, (before,)):
        assert convert(other) is other


def test_colours_accept_python_sequences():
    for colour in ("r", "red", "#f00", (1, 0, 0), [1.0, 0.0, 0.0], np.array([1.0, 0.0, 0.0])):
        assert ombrel.pastel(colour) == pytest.approx([1.0, 0.7, 0.7]), colour
    assert ombrel.pastel("k", weight=3.0) == pytest.approx([1.0, 1.0, 1.0])
    with pytest.raises(ValueError):
        ombrel.pastel("notacolour")
    with pytest.raises(TypeError):
        ombrel.pastel((1, 0))
    assert ombrel.get_colours(2) == [[1.0, 0.0, 0.0], [0.0, 1.0, 0.0]]
    five = ombrel.get_colours(5)
    assert len(five) == 5 and all(sum(c) == pytest.approx(2.4) for c in five)


def test_latex2utf_submodule():
    assert ombrel.latex2utf is l2u
    assert l2u.latex2utf(r"T^{\circ} = \frac{1}{2}\alpha") == "T° = ½α"
    assert l2u.latex2utf("x^") == ""
    with pytest.raises(ValueError, match="mathbb"):
        l2u.latex2utf(r"\mathbb{X}")
    assert l2u.cmd_mod("n") == "ⁿ" and l2u.cmd_sub("n") == "_(n)"
    assert l2u.cmd_frac("1", "2") == l2u.cmd_frac(["1", "2"]) == "½"


def test_latex2utf_tables():
    assert len(l2u.commands) == 95
    assert len(l2u.mod_symbols) == len(l2u.sub_symbols) == 17
    alpha, frac = l2u.commands["alpha"], l2u.commands["frac"]
    assert (alpha.is_callable, alpha.replacement, alpha.args_count) == (False, "α", 0)
    assert frac.is_callable and frac.args_count == 2
    assert frac.replacement(["3", "4"]) == "¾"
    shout = l2u.Command(True, lambda args: args[0].upper(), 1)
    assert shout.replacement(["ab"]) == "AB"


@pytest.mark.parametrize("chars", ["ab", {"a", "b", "xy"}, {"a": 1, "b": 2}, ["b", "a"]])
def test_is_str_in_takes_any_collection(chars):
    assert l2u.is_str_in("abba", chars)
    assert not l2u.is_str_in("abc", chars)
    assert l2u.is_str_in("", chars)
