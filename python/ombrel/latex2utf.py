"""LaTeX formulas (field names, axis labels) as plain Unicode text.

>>> latex2utf(r"T^{\\circ} = \\frac{1}{2} \\alpha")
'T° = ½α'
"""
from ._ombrel import (
    Command,
    cmd_frac,
    cmd_mod,
    cmd_sub,
    commands,
    is_str_in,
    latex2utf,
    mod_symbols,
    sub_symbols,
)

__all__ = [
    "Command",
    "cmd_frac",
    "cmd_mod",
    "cmd_sub",
    "commands",
    "is_str_in",
    "latex2utf",
    "mod_symbols",
    "sub_symbols",
]
