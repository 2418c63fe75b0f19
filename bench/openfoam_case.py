"""An OpenFOAM case of 100 x 100 x 100 cells with U in five time directories
(written by tools/openfoam_case, ASCII and binary), read three ways side by side:

1. Whole processes, warm page cache, alternated and repeated (median of the
   pairs): kestory's mean profile of U along y over the five records
   (`OpenFOAM_vField(case).profile(1, 0, 4)`), VTK's vtkOpenFOAMReader doing
   the same (its internal mesh's cell data averaged with numpy; skipped when
   python3-vtk9 is not installed), and the raw read of the mesh and U files.
   Wall time of each process and its peak memory (ru_maxrss from wait4).
2. What a user pays first: in fresh processes, alternated with processes that
   only read the same files, the first `OpenFOAM_RawData(case, "U", 3)` and
   its first record read, against two raw reads of the same bytes: streamed
   through one 256 KiB buffer (the disk or page cache alone), and into one
   fresh buffer per file (also the page faults a reader holding the data pays).
3. In one process, repeated: the mesh alone (`FoamMesh`, and the reader's
   construction), one record read alone (`OpenFOAM_RawData.read(r, r)`), each
   against both raw reads of the same files; the catalogue (`All_PostProc`)
   against the one field.

QV_BENCH_DIR moves the cases (default: the temporary directory);
QV_BENCH_OPENFOAM_CELLS and QV_BENCH_PAIRS change the size and the repeats.
"""
import json
import os
import statistics
import subprocess
import sys
import tempfile
import textwrap
import time

import numpy as np

CELLS = int(os.environ.get("QV_BENCH_OPENFOAM_CELLS", "100"))
RECORDS = 5
PAIRS = int(os.environ.get("QV_BENCH_PAIRS", "5"))

BUILD = os.path.abspath(os.environ.get("QV_BUILD", os.path.join(os.path.dirname(__file__), "..", "build")))
DATA_DIR = os.environ.get("QV_BENCH_DIR", os.path.join(tempfile.gettempdir(), "quorvex-bench-openfoam-case"))
MESH_FILES = ("boundary", "points", "faces", "owner", "neighbour")

KESTORY = textwrap.dedent("""
    sys.path.insert(0, ppdir)
    import kestory
    grid, prof = kestory.OpenFOAM_vField(case).profile(1, 0, %d)
    np.save(out, np.asarray(prof).reshape(%d, -1)[:, :3])
""" % (RECORDS - 1, CELLS))

VTK = textwrap.dedent("""
    import vtk
    from vtk.util.numpy_support import vtk_to_numpy
    reader = vtk.vtkOpenFOAMReader()
    reader.SetFileName(os.path.join(case, "bench.foam"))
    reader.CreateCellToPointOff()
    reader.UpdateInformation()
    reader.DisableAllPatchArrays()
    reader.SetPatchArrayStatus("internalMesh", 1)
    reader.DisableAllCellArrays()
    reader.SetCellArrayStatus("U", 1)
    total = 0
    times = reader.GetTimeValues()
    for i in range(%d):
        reader.UpdateTimeStep(times.GetValue(i))
        u = vtk_to_numpy(reader.GetOutput().GetBlock(0).GetCellData().GetArray("U"))
        total = total + u.reshape(%d, %d, %d, 3).mean(axis=(0, 2))
    np.save(out, total / %d)
""" % (RECORDS, CELLS, CELLS, CELLS, RECORDS))

RAW = textwrap.dedent("""
    buf = bytearray(1 << 18)
    for path in files:
        with open(path, "rb", buffering=0) as f:
            while f.readinto(buf):
                pass
""")

# The two raw-read references, shared by the scripts run in their own processes.
READS = textwrap.dedent("""
    import time
    def read_streamed(paths):
        buf = bytearray(1 << 18)
        t0 = time.perf_counter()
        for path in paths:
            with open(path, "rb", buffering=0) as f:
                while f.readinto(buf):
                    pass
        return time.perf_counter() - t0
    def read_fresh(paths):
        t0 = time.perf_counter()
        for path in paths:
            with open(path, "rb", buffering=0) as f:
                buf = bytearray(os.fstat(f.fileno()).st_size)
                view, got = memoryview(buf), 0
                while got < len(buf):
                    n = f.readinto(view[got:])
                    if not n:
                        break
                    got += n
                del view, buf
        return time.perf_counter() - t0
""")

FIRST_KESTORY = textwrap.dedent("""
    import time
    sys.path.insert(0, ppdir)
    import kestory
    t0 = time.perf_counter()
    reader = kestory.OpenFOAM_RawData(case, "U", 3)
    t1 = time.perf_counter()
    reader.read(0, 0)
    t2 = time.perf_counter()
    with open(out, "w") as f:
        json.dump({"reader": t1 - t0, "record": t2 - t1}, f)
""")

FIRST_RAW = READS + textwrap.dedent("""
    mesh_files, records = files[:5], files[5:]
    res = {"mesh fresh": read_fresh(mesh_files), "record fresh": read_fresh(records[:1])}
    res.update({"mesh streamed": read_streamed(mesh_files), "record streamed": read_streamed(records[:1])})
    with open(out, "w") as f:
        json.dump(res, f)
""")

RUNNER = textwrap.dedent("""
    import json, os, sys
    import numpy as np
    case, ppdir, out = sys.argv[1:4]
    files = sys.argv[5:]
    exec(open(sys.argv[4]).read())
""")


def vtk_available():
    return subprocess.run([sys.executable, "-c", "import vtk; vtk.vtkOpenFOAMReader"], capture_output=True).returncode == 0


def time_names():
    return ["%g" % (0.1 * r) for r in range(RECORDS)]


def make_case(form):
    case = os.path.join(DATA_DIR, "%s_%d" % (form, CELLS))
    stamp = os.path.join(case, "bench.foam")
    if not os.path.exists(stamp):
        tool = os.path.join(BUILD, "tools", "openfoam_case")
        t0 = time.perf_counter()
        subprocess.run([tool, case, "--cells", str(CELLS), str(CELLS), str(CELLS), "--records", str(RECORDS),
                        "--format", form], check=True)
        print("  wrote %s in %.1f s" % (case, time.perf_counter() - t0))
        open(stamp, "w").close()  # VTK's reader opens a case through a file in it
    return case


def case_files(case):
    mesh = [os.path.join(case, "constant", "polyMesh", n) for n in MESH_FILES]
    return mesh, [os.path.join(case, t, "U") for t in time_names()]


def warm(files):
    for path in files:
        with open(path, "rb") as f:
            while f.read(1 << 24):
                pass


def run_process(script, case, out, files):
    """Wall seconds and peak resident MiB of one fresh process."""
    t0 = time.perf_counter()
    proc = subprocess.Popen([sys.executable, "-c", RUNNER, case, os.path.join(BUILD, "python"), out, script] + files,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(proc.pid, 0)
    seconds = time.perf_counter() - t0
    stdout, stderr = proc.communicate()
    if status != 0:
        sys.exit("benchmark process failed:\n" + stderr.decode(errors="replace"))
    return seconds, usage.ru_maxrss / 1024.0


IN_PROCESS = READS + textwrap.dedent("""
    import gc, time, statistics
    sys.path.insert(0, ppdir)
    import kestory
    mesh_files, records = files[:5], files[5:]
    raw = read_streamed
    def timed(work):
        t0 = time.perf_counter()
        result = work()
        return time.perf_counter() - t0, result
    res = {k: [] for k in ("mesh", "mesh raw", "mesh fresh", "reader", "record", "record raw", "record fresh", "field", "catalogue")}
    for _ in range(%d):
        res["mesh raw"].append(raw(mesh_files))
        res["mesh fresh"].append(read_fresh(mesh_files))
        t, mesh = timed(lambda: kestory.FoamMesh(case))
        res["mesh"].append(t)
        del mesh
        gc.collect()
        t, reader = timed(lambda: kestory.OpenFOAM_RawData(case, "U", 3))
        res["reader"].append(t)
        for r, path in enumerate(records):
            res["record raw"].append(raw([path]))
            res["record fresh"].append(read_fresh([path]))
            res["record"].append(timed(lambda: reader.read(r, r))[0])
        del reader
        gc.collect()
        t, field = timed(lambda: kestory.OpenFOAM_vField(case))
        res["field"].append(t)
        del field
        gc.collect()
        t, pp = timed(lambda: kestory.All_PostProc(case))
        res["catalogue"].append(t)
        res["fields in catalogue"] = len(pp.plotlist)
        del pp
        gc.collect()
    with open(out, "w") as f:
        json.dump({k: (statistics.median(v) if isinstance(v, list) else v) for k, v in res.items()}, f)
""")


def side_by_side(form, case, tmp, with_vtk):
    mesh, records = case_files(case)
    warm(mesh + records)
    scripts = {"kestory": KESTORY, "raw read": RAW}
    if with_vtk:
        scripts["VTK"] = VTK
    paths = {}
    for name, text in scripts.items():
        paths[name] = os.path.join(tmp, name.replace(" ", "_") + ".py")
        with open(paths[name], "w") as f:
            f.write(text)
    wall = {name: [] for name in scripts}
    peak = {name: 0.0 for name in scripts}
    for _ in range(PAIRS):
        for name in scripts:  # alternated so all see the same machine state
            s, m = run_process(paths[name], case, os.path.join(tmp, name.replace(" ", "_") + ".npy"), mesh + records)
            wall[name].append(s)
            peak[name] = max(peak[name], m)
    med = {name: statistics.median(v) for name, v in wall.items()}
    size = sum(os.path.getsize(p) for p in mesh) / 2**20, sum(os.path.getsize(p) for p in records) / 2**20
    print("  %s: mesh %.0f MiB, U %.0f MiB in %d records; median of %d whole processes each" % (form, size[0], size[1], RECORDS, PAIRS))
    for name in scripts:
        print("    %-8s %7.3f s  peak %6.0f MiB" % (name, med[name], peak[name]))
    line = "    kestory / raw read %.1f" % (med["kestory"] / med["raw read"])
    if with_vtk:
        k, v = np.load(os.path.join(tmp, "kestory.npy")), np.load(os.path.join(tmp, "VTK.npy"))
        line += "   kestory / VTK %.2f   profiles differ by at most %.1e" % (med["kestory"] / med["VTK"], np.max(np.abs(k - v)))
    print(line)


def first_build(form, case, tmp):
    """The first reader and record of fresh processes, beside fresh processes that only read the files."""
    mesh, records = case_files(case)
    scripts = {"kestory": FIRST_KESTORY, "raw": FIRST_RAW}
    runs = {name: [] for name in scripts}
    for _ in range(PAIRS):
        for name, text in scripts.items():
            script, out = os.path.join(tmp, "first_%s.py" % name), os.path.join(tmp, "first_%s.json" % name)
            with open(script, "w") as f:
                f.write(text)
            run_process(script, case, out, mesh + records)
            with open(out) as f:
                runs[name].append(json.load(f))
    med = {k: statistics.median(r[k] for r in runs[name]) for name in scripts for k in runs[name][0]}
    print("    fresh process, first (medians of %d): reader built %.3f s; raw read of the mesh files %.3f s streamed, %.3f s into fresh buffers"
          " (ratios %.1f, %.1f)" % (PAIRS, med["reader"], med["mesh streamed"], med["mesh fresh"],
                                   med["reader"] / med["mesh streamed"], med["reader"] / med["mesh fresh"]))
    print("    first record read %.4f s; raw read of its file %.4f s streamed, %.4f s into a fresh buffer (ratios %.1f, %.1f)"
          % (med["record"], med["record streamed"], med["record fresh"], med["record"] / med["record streamed"],
             med["record"] / med["record fresh"]))


def in_process(form, case, tmp):
    mesh, records = case_files(case)
    script = os.path.join(tmp, "in_process.py")
    with open(script, "w") as f:
        f.write(IN_PROCESS % PAIRS)
    out = os.path.join(tmp, "in_process.json")
    run_process(script, case, out, mesh + records)
    with open(out) as f:
        r = json.load(f)
    print("    in one process (medians): raw read of the mesh files %.3f s streamed, %.3f s into fresh buffers; FoamMesh %.3f s"
          " (ratios %.1f, %.1f); reader built %.3f s (ratios %.1f, %.1f)"
          % (r["mesh raw"], r["mesh fresh"], r["mesh"], r["mesh"] / r["mesh raw"], r["mesh"] / r["mesh fresh"], r["reader"],
             r["reader"] / r["mesh raw"], r["reader"] / r["mesh fresh"]))
    print("    one record: read %.4f s, raw read of its file %.4f s streamed, %.4f s into a fresh buffer (ratios %.1f, %.1f)"
          % (r["record"], r["record raw"], r["record fresh"], r["record"] / r["record raw"], r["record"] / r["record fresh"]))
    print("    All_PostProc (%d fields) %.3f s, OpenFOAM_vField alone %.3f s (ratio %.2f)"
          % (r["fields in catalogue"], r["catalogue"], r["field"], r["catalogue"] / r["field"]))


def main():
    with_vtk = vtk_available()
    print("OpenFOAM case of %d^3 cells, U in %d time directories%s" % (CELLS, RECORDS, "" if with_vtk else " (python3-vtk9 not installed: no VTK column)"))
    with tempfile.TemporaryDirectory() as tmp:
        for form in ("ascii", "binary"):
            case = make_case(form)
            side_by_side(form, case, tmp, with_vtk)
            first_build(form, case, tmp)
            in_process(form, case, tmp)


if __name__ == "__main__":
    main()
