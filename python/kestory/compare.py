"""Two runs side by side: the field of one name in each, and their difference
where the two lie on one grid."""
import os

from ._kestory import DataNotAvailable, check_same_grid

__all__ = ["compare", "difference", "run_name"]


def run_name(fdir):
    """The folder name of a results directory ("runs/slow/" -> "slow"), as the viewer's legend shows it."""
    return os.path.basename(os.path.normpath(os.path.abspath(fdir)))


def compare(pp_a, pp_b, key):
    """The field named `key` in each of two catalogues (All_PostProc), as the pair (field_a, field_b).

    Raises DataNotAvailable naming the run (A or B) whose catalogue lacks the field.

        a, b = kestory.compare(kestory.All_PostProc("slow/"), kestory.All_PostProc("fast/"), "rho u")
        x, ua = a.profile(axis=1)
        x, ub = b.profile(axis=1)
    """
    fields = []
    for label, pp in (("A", pp_a), ("B", pp_b)):
        plotlist = pp.plotlist
        if key not in plotlist:
            raise DataNotAvailable("Run %s has no field %r (it has: %s)" % (label, key, ", ".join(plotlist)))
        fields.append(plotlist[key])
    return tuple(fields)


def difference(field_a, field_b, kind, *args, names=None, **kwargs):
    """Run A minus run B of one reduction: `kind` is "profile" or "contour", and the
    other arguments go to that method of both fields unchanged.

    Returns what the method returns (the coordinates, then the values) with the values
    of A less those of B. The two fields must lie on one grid (bin counts and bin
    centres equal within rounding, see same_grid); otherwise DataMismatch names both
    runs (by `names`, default their folder names) with their grids' shape and extent.

        x, du = kestory.difference(a, b, "profile", axis=1, startrec=0, endrec=4)
    """
    if kind not in ("profile", "contour"):
        raise ValueError("kind must be 'profile' or 'contour', not %r" % (kind,))
    name_a, name_b = names if names is not None else (run_name(field_a.fdir), run_name(field_b.fdir))
    check_same_grid(field_a.grid, field_b.grid, name_a, name_b)
    a = getattr(field_a, kind)(*args, **kwargs)
    b = getattr(field_b, kind)(*args, **kwargs)
    return tuple(a[:-1]) + (a[-1] - b[-1],)
