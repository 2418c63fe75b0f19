"""One frame of a big DCD trajectory: VMDReader.read_pos against the raw read of
the frame's bytes, and MDAnalysis's DCD reader beside them when it is installed.

A DCD of 1 000 000 molecules and 20 frames (a unit cell before every frame, as
LAMMPS writes them; about 240 MB) in a temporary directory, read from the page
cache. Timed, best of N in one process:

1. opening the reader (the frame index from the record framing);
2. np.fromfile of the frame's bytes at its offset (x, y and z records with their framing);
3. read_pos(r, r) for the first frame and the middle one;
4. MDAnalysis: seeking to the same frame (u.trajectory[r]) and copying its positions.
"""
import os
import struct
import sys
import tempfile
import time

import numpy as np

BUILD = os.path.abspath(os.environ.get("QV_BUILD", os.path.join(os.path.dirname(__file__), "..", "build")))
sys.path.append(os.path.join(BUILD, "python"))
import kestory  # noqa: E402

BIG = os.environ.get("QV_BENCH_DIR", os.path.join(tempfile.gettempdir(), "quorvex-bench-molecules"))
N = 1_000_000
NFRAMES = 20
REPEATS = 7


def record(f, payload):
    f.write(struct.pack("<I", len(payload)))
    f.write(payload)
    f.write(struct.pack("<I", len(payload)))


def write_dcd(path):
    rng = np.random.default_rng(5)
    base = rng.uniform(0, 100, size=(3, N)).astype(np.float32)
    with open(path + ".tmp", "wb") as f:
        # CHARMM-style header: frames, first step, interval, steps, ..., time step, unit cell, version
        control = struct.pack("<9i", NFRAMES, 0, 1, NFRAMES, 0, 0, 0, 0, 0) + struct.pack("<f", 0.01)
        record(f, b"CORD" + control + struct.pack("<10i", 1, 0, 0, 0, 0, 0, 0, 0, 0, 24))
        record(f, struct.pack("<i", 1) + b" " * 80)
        record(f, struct.pack("<i", N))
        for frame in range(NFRAMES):
            record(f, struct.pack("<6d", 100, 90, 100, 90, 90, 100))
            for axis in range(3):
                record(f, (base[axis] + frame).tobytes())
    os.replace(path + ".tmp", path)
    with open(os.path.join(BIG, "simulation_header"), "w") as f:
        f.write(f"Molecules ; globalnp ; {N}\nProcs ; npx ; 1\nProcs ; npy ; 1\nProcs ; npz ; 1\n"
                "Domain ; globaldomain(1) ; 100\nDomain ; globaldomain(2) ; 100\nDomain ; globaldomain(3) ; 100\n")


def frame_span(frame):
    """Offset and float count of a frame's x, y and z records (payloads and the framing between)."""
    header = (84 + 8) + (84 + 8) + (4 + 8)
    per_frame = (48 + 8) + 3 * (4 * N + 8)
    x_payload = header + frame * per_frame + (48 + 8) + 4
    return x_payload, (3 * (4 * N + 8) - 8) // 4


def best(fn, repeats=REPEATS):
    times = []
    for _ in range(repeats):
        t = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t)
    return min(times)


def mdanalysis_frame_reader(path):
    try:
        import warnings
        warnings.filterwarnings("ignore")
        import MDAnalysis as mda
    except ImportError:
        return None
    warnings.filterwarnings("ignore")  # its import installs its own filters
    u = mda.Universe.empty(N, trajectory=False)
    u.load_new(path, format="DCD")

    def read(frame):
        return u.trajectory[frame].positions.copy()
    return read


def main():
    os.makedirs(BIG, exist_ok=True)
    path = os.path.join(BIG, "vmd_out.dcd")
    if not os.path.exists(path):
        print("writing", path, flush=True)
        write_dcd(path)
    with open(path, "rb") as f:  # into the page cache
        while f.read(1 << 24):
            pass
    kestory.set_verbosity(0)
    size = os.path.getsize(path)
    print("DCD: %d molecules, %d frames, %.1f MB, a unit cell in every frame" % (N, NFRAMES, size / 1e6))

    t_open = best(lambda: kestory.VMDReader(BIG + "/", "vmd_out"))
    reader = kestory.VMDReader(BIG + "/", "vmd_out")
    assert reader.maxrec == NFRAMES - 1
    print("open (frame index from the framing): %8.3f ms" % (1e3 * t_open))
    mda_read = mdanalysis_frame_reader(path)
    for frame in (0, NFRAMES // 2):
        offset, count = frame_span(frame)
        raw = np.fromfile(path, dtype=np.float32, count=count, offset=offset)
        ours = reader.read_pos(frame, frame)
        assert np.array_equal(ours[:, 0, 0], raw[:N]) and np.array_equal(ours[:, 2, 0], raw[-N:])
        t_raw = best(lambda: np.fromfile(path, dtype=np.float32, count=count, offset=offset))
        t_ours = best(lambda: reader.read_pos(frame, frame))
        line = "frame %2d: np.fromfile %7.2f ms   read_pos %7.2f ms   ratio %.2f" % (
            frame, 1e3 * t_raw, 1e3 * t_ours, t_ours / t_raw)
        if mda_read is not None:
            assert np.array_equal(mda_read(frame), ours[:, :, 0])
            t_mda = best(lambda: mda_read(frame))
            line += "   MDAnalysis %7.2f ms (%.2f x np.fromfile)" % (1e3 * t_mda, t_mda / t_raw)
        print(line, flush=True)


if __name__ == "__main__":
    main()
