"""Small helpers for the viewer and for scripts: natural sorting, a working
directory guard, pastel colours, significant-figure rounding, black-and-white
line styles for matplotlib figures, and the LaTeX to Unicode converter in the
submodule `latex2utf`. matplotlib is imported only by the functions that use it."""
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
    "setAxLinesBW",
    "setFigLinesBW",
    "sort_nicely",
    "tryint",
    "unicodetolatex",
    "update_line",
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


# Black-and-white styles by one-letter colour code: dash pattern in points
# (drawn, gap, drawn, gap, ...; None for a solid line) and marker.
_BW_STYLES = {
    "b": (None, "None"),
    "g": ([5, 5], "None"),
    "r": ([5, 3, 1, 3], "None"),
    "c": ([1, 3], "None"),
    "m": ([5, 2, 5, 2, 5, 10], "None"),
    "y": ([5, 3, 1, 2, 1, 10], "None"),
    "k": (None, "o"),
}
_BW_MARKERSIZE = 3


def setAxLinesBW(ax):
    """Restyles the lines of the axes `ax`, and then those of its legend, for
    black-and-white printing: each line's colour, one of the one-letter codes
    b, g, r, c, m, y, k (in any notation of the same colour), chooses a dash
    pattern and marker, the line becomes black and its marker size 3. The axes must have a legend and every line one of these
    colours; otherwise ValueError is raised and no line is changed."""
    legend = ax.get_legend()
    if legend is None:
        raise ValueError("setAxLinesBW: the axes have no legend")
    from matplotlib.colors import to_rgb

    # matplotlib keeps a colour given alone as a format ("r") as RGBA
    # components, so the codes are compared by their red, green and blue.
    by_rgb = {to_rgb(code): style for code, style in _BW_STYLES.items()}
    lines = list(ax.get_lines()) + list(legend.get_lines())
    styles = []
    for line in lines:
        colour = line.get_color()
        try:
            style = by_rgb.get(to_rgb(colour))
        except ValueError:
            style = None
        if style is None:
            raise ValueError("setAxLinesBW: line colour %r is not one of b, g, r, c, m, y, k" % (colour,))
        styles.append(style)
    for line, (dashes, marker) in zip(lines, styles):
        line.set_color("black")
        if dashes is None:
            line.set_linestyle("-")
        else:
            line.set_dashes(dashes)
        line.set_marker(marker)
        line.set_markersize(_BW_MARKERSIZE)


def setFigLinesBW(fig):
    """setAxLinesBW for every set of axes of the figure `fig`."""
    for ax in fig.get_axes():
        setAxLinesBW(ax)


def update_line(hl, new_data):
    """Appends `new_data` to the x values and to the y values of the drawn line
    `hl`, then redraws the current figure."""
    import matplotlib.pyplot as plt
    import numpy as np

    hl.set_xdata(np.append(hl.get_xdata(), new_data))
    hl.set_ydata(np.append(hl.get_ydata(), new_data))
    plt.draw()
