"""Small helpers for the viewer and for scripts: natural sorting, a working
directory guard, pastel colours, significant-figure rounding, and the LaTeX to
Unicode converter in the submodule `latex2utf`."""
import numbers

from . import _ombrel
from . import latex2utf
from ._ombrel import Chdir, alphanum_key, get_colours, pastel, sort_nicely, tryint

__all__ = [
    "Chdir",
    "alphanum_key",
    "get_colours",
    "latex2utf",
    "latextounicode",
    "pastel",
    "round_to_n",
    "sort_nicely",
    "tryint",
    "unicodetolatex",
]


def round_to_n(x, p):
    """Text of `x` with `p` significant digits; an integer is returned as it is."""
    if isinstance(x, numbers.Integral):
        return x
    return _ombrel.round_to_n(float(x), p)


def _convert_texts(strings, convert):
    # A list is converted element by element in place: callers keep using
    # the list object they passed.
    if isinstance(strings, str):
        return convert(strings)
    if isinstance(strings, list):
        for i, item in enumerate(strings):
            if isinstance(item, str):
                strings[i] = convert(item)
    return strings


def latextounicode(strings):
    """Replaces "rho" by "ρ" in a str, or in each str of a list (the same list is returned)."""
    return _convert_texts(strings, _ombrel.latextounicode)


def unicodetolatex(strings):
    """Replaces "ρ" by "rho" in a str, or in each str of a list (the same list is returned)."""
    return _convert_texts(strings, _ombrel.unicodetolatex)
