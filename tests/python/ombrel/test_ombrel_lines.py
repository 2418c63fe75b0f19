"""The black-and-white line styles and the line extension of ombrel, on
matplotlib's Agg backend."""
import os
import sys

import numpy as np
import pytest

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

import ombrel  # noqa: E402

# Colour code -> dash pattern (None: solid) and marker.
EXPECTED = {
    "b": (None, "None"),
    "g": ([5, 5], "None"),
    "r": ([5, 3, 1, 3], "None"),
    "c": ([1, 3], "None"),
    "m": ([5, 2, 5, 2, 5, 10], "None"),
    "y": ([5, 3, 1, 2, 1, 10], "None"),
    "k": (None, "o"),
}


def dash_pattern(line):
    """The dash pattern as set, before matplotlib scales it by the line width."""
    offset, seq = line._unscaled_dash_pattern
    return None if seq is None else [float(x) for x in seq]


def check_bw(line, code):
    dashes, marker = EXPECTED[code]
    assert matplotlib.colors.to_rgb(line.get_color()) == (0.0, 0.0, 0.0)
    assert line.get_marker() == marker
    assert line.get_markersize() == 3
    if dashes is None:
        assert line.get_linestyle() == "-"
        assert dash_pattern(line) is None
    else:
        assert line.get_linestyle() == "--"
        assert dash_pattern(line) == [float(x) for x in dashes]


@pytest.fixture
def figure():
    fig = plt.figure()
    yield fig
    plt.close(fig)


def test_helpers_do_not_import_matplotlib_with_the_package():
    # The package itself leaves matplotlib alone; only the helpers import it.
    code = "import sys, ombrel; print('matplotlib' in sys.modules)"
    import subprocess

    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                         env=dict(os.environ, PYTHONPATH=":".join(p for p in sys.path if p)), check=True)
    assert out.stdout.strip() == "False"


def test_every_colour_code_gets_its_style_on_axes_and_legend(figure):
    ax = figure.add_subplot(1, 1, 1)
    x = np.arange(5.0)
    for i, code in enumerate(EXPECTED):
        ax.plot(x, x + i, code + "-", label=code)
    ax.legend()

    ombrel.setAxLinesBW(ax)

    lines = ax.get_lines()
    assert [l.get_label() for l in lines] == list(EXPECTED)
    for line, code in zip(lines, EXPECTED):
        check_bw(line, code)
    legend_lines = ax.get_legend().get_lines()
    assert len(legend_lines) == len(EXPECTED)
    for line, code in zip(legend_lines, EXPECTED):
        check_bw(line, code)
    figure.canvas.draw()  # the restyled figure still draws


def test_colour_codes_in_other_notations_are_recognised(figure):
    ax = figure.add_subplot(1, 1, 1)
    ax.plot([0, 1], [0, 1], "r", label="format r")  # kept as RGBA by matplotlib
    ax.plot([0, 1], [1, 2], color="blue", label="blue")
    ax.plot([0, 1], [2, 3], color=(0.0, 0.5, 0.0), label="green components")
    ax.legend()
    ombrel.setAxLinesBW(ax)
    for line, code in zip(ax.get_lines(), "rbg"):
        check_bw(line, code)


def test_figure_restyles_all_its_axes(figure):
    top, bottom = figure.subplots(2, 1)
    top.plot([0, 1], [0, 1], "g", label="g")
    top.legend()
    bottom.plot([0, 1], [1, 0], "m", label="m")
    bottom.plot([0, 1], [0, 0], "k", label="k")
    bottom.legend()

    ombrel.setFigLinesBW(figure)

    check_bw(top.get_lines()[0], "g")
    check_bw(bottom.get_lines()[0], "m")
    check_bw(bottom.get_lines()[1], "k")
    check_bw(bottom.get_legend().get_lines()[1], "k")


def test_axes_without_legend_or_with_other_colours_fail_unchanged(figure):
    ax = figure.add_subplot(1, 1, 1)
    (line,) = ax.plot([0, 1], [0, 1], "r")
    with pytest.raises(ValueError, match="legend"):
        ombrel.setAxLinesBW(ax)
    assert matplotlib.colors.to_rgb(line.get_color()) == (1.0, 0.0, 0.0)

    ax.plot([0, 1], [1, 1], color="#123456")
    ax.legend(["red", "other"])
    with pytest.raises(ValueError, match="#123456"):
        ombrel.setAxLinesBW(ax)
    # Nothing was restyled, not even the line before the unknown colour.
    assert matplotlib.colors.to_rgb(line.get_color()) == (1.0, 0.0, 0.0)
    assert line.get_linestyle() == "-"

    with pytest.raises(ValueError):
        ombrel.setFigLinesBW(figure)


def test_update_line_appends_to_both_coordinates_and_redraws(figure):
    ax = figure.add_subplot(1, 1, 1)
    (hl,) = ax.plot([1.0, 2.0], [10.0, 20.0])
    draws = []
    figure.canvas.mpl_connect("draw_event", lambda event: draws.append(event))

    ombrel.update_line(hl, 3.0)
    np.testing.assert_array_equal(hl.get_xdata(), [1.0, 2.0, 3.0])
    np.testing.assert_array_equal(hl.get_ydata(), [10.0, 20.0, 3.0])
    assert len(draws) == 1

    ombrel.update_line(hl, [4.0, 5.0])
    np.testing.assert_array_equal(hl.get_xdata(), [1.0, 2.0, 3.0, 4.0, 5.0])
    np.testing.assert_array_equal(hl.get_ydata(), [10.0, 20.0, 3.0, 4.0, 5.0])
    assert len(draws) == 2
