"""profile(1, 0, 99, errors=True) against the plain profile(1, 0, 99) on the
600 MiB single-file "vbins" of profile_read.py (64x64x64 bins, 3 values, 100
records): the cost of the block-averaged standard errors.

Each side runs in a fresh process (so peak memory is its own), alternately,
several times; the best wall time counts.
"""
import os
import sys
import tempfile
import textwrap

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import profile_read  # noqa: E402  (the data and the runner)

SETUP = textwrap.dedent("""
    import sys
    sys.path.append(ppdir)
    import kestory
    field = kestory.Field(kestory.MD_RawData(fdir, "vbins", "d", 3))
""")
profile_read.WORKERS = {
    "plain": (SETUP, "y, prof = field.profile(1, 0, 99)"),
    "errors": (SETUP, "y, prof, err = field.profile(1, 0, 99, errors=True); prof = np.stack([prof, err])"),
}


def main():
    path = profile_read.make_data()
    best, peaks, results = {}, {}, {}
    with tempfile.TemporaryDirectory() as tmp:
        for _ in range(profile_read.REPEATS):
            for kind in profile_read.WORKERS:
                stats, prof = profile_read.run(kind, path, tmp)
                best[kind] = min(best.get(kind, float("inf")), stats["seconds"])
                peaks[kind] = max(peaks.get(kind, 0.0), stats["peak_mib"])
                results[kind] = prof
    mean, err = results["errors"]
    print("profile(1, 0, 99) with and without errors, %dx%dx%d bins x %d values x %d records"
          % (profile_read.NX, profile_read.NY, profile_read.NZ, profile_read.NPERBIN, profile_read.NRECS))
    for kind in profile_read.WORKERS:
        print("  %-7s best of %d: %7.3f s   peak memory %6.1f MiB"
              % (kind, profile_read.REPEATS, best[kind], peaks[kind]))
    print("  time ratio errors/plain: %.3f   (target <= 1.3)" % (best["errors"] / best["plain"]))
    print("  largest difference of the means: %.2e; median error %.3e (uncorrelated records: %.3e)"
          % (np.max(np.abs(mean - results["plain"])), np.median(err),
             1.0 / np.sqrt(profile_read.NX * profile_read.NZ * profile_read.NRECS)))


if __name__ == "__main__":
    main()
