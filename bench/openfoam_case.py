"""An OpenFOAM case of 100 x 100 x 100 cells with U in five time directories
(written by tools/openfoam_case, ASCII and binary), read three ways side by side:

1. Whole processes, warm page cache, alternated and repeated (median of the
   pairs): kestory's mean profile of U along y over the five records
   (`OpenFOAM_vField(case).profile(1, 0, 4)`), VTK's vtkOpenFOAMReader doing
   the same (its internal mesh's cell data averaged with numpy; skipped when
   python3-vtk9 is not installed), and the raw read of the mesh and U files.
   Wall time of each process and its peak memory (ru_maxrss from wait4).
2. In one process: the mesh alone (`FoamMesh`, and the reader's construction),
   one record read alone (`OpenFOAM_RawData.read(r, r)`), each against the raw
   read of the same files; the catalogue (`All_PostProc`) against the one field.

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


IN_PROCESS = textwrap.dedent("""
    import gc, time, statistics
    sys.path.insert(0, ppdir)
    import kestory
    mesh_files, records = files[:5], files[5:]
    def raw(paths):
        buf = bytearray(1 << 18)
        t0 = time.perf_counter()
        for path in paths:
            with open(path, "rb", buffering=0) as f:
                while f.readinto(buf):
                    pass
        return time.perf_counter() - t0
    def timed(work):
        t0 = time.perf_counter()
        result = work()
        return time.perf_counter() - t0, result
    res = {k: [] for k in ("mesh", "mesh raw", "reader", "record", "record raw", "field", "catalogue")}
    for _ in range(%d):
        res["mesh raw"].append(raw(mesh_files))
        t, mesh = timed(lambda: kestory.FoamMesh(case))
        res["mesh"].append(t)
        del mesh
        gc.collect()
        t, reader = timed(lambda: kestory.OpenFOAM_RawData(case, "U", 3))
        res["reader"].append(t)
        for r, path in enumerate(records):
            res["record raw"].append(raw([path]))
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


def in_process(form, case, tmp):
    mesh, records = case_files(case)
    script = os.path.join(tmp, "in_process.py")
    with open(script, "w") as f:
        f.write(IN_PROCESS % PAIRS)
    out = os.path.join(tmp, "in_process.json")
    run_process(script, case, out, mesh + records)
    with open(out) as f:
        r = json.load(f)
    print("    in one process (medians): raw read of the mesh files %.3f s; FoamMesh %.3f s (ratio %.1f); reader built %.3f s (ratio %.1f)"
          % (r["mesh raw"], r["mesh"], r["mesh"] / r["mesh raw"], r["reader"], r["reader"] / r["mesh raw"]))
    print("    one record: read %.4f s, raw read of its file %.4f s (ratio %.1f)"
          % (r["record"], r["record raw"], r["record"] / r["record raw"]))
    print("    All_PostProc (%d fields) %.3f s, OpenFOAM_vField alone %.3f s (ratio %.2f)"
          % (r["fields in catalogue"], r["catalogue"], r["field"], r["catalogue"] / r["field"]))


def main():
    with_vtk = vtk_available()
    print("OpenFOAM case of %d^3 cells, U in %d time directories%s" % (CELLS, RECORDS, "" if with_vtk else " (python3-vtk9 not installed: no VTK column)"))
    with tempfile.TemporaryDirectory() as tmp:
        for form in ("ascii", "binary"):
            case = make_case(form)
            side_by_side(form, case, tmp, with_vtk)
            in_process(form, case, tmp)


if __name__ == "__main__":
    main()
