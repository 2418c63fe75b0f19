"""The VMD export from Python on md_sample's results with molecules: every file
the VMD scripts read is written with the layout the scripts parse, and the
converted trajectory reads back to the raw frames."""
import os
import re
import shutil
import subprocess

import numpy as np
import pytest

import kestory

EXE = os.path.join(os.environ.get("QV_BUILD", "build"), "tools", "md_sample")
N, FRAMES = 60, 4
needs_mpif90 = pytest.mark.skipif(shutil.which("mpif90") is None,
                                  reason="mpif90 is not on PATH (Debian: openmpi-bin, libopenmpi-dev, gfortran)")
needs_tclsh = pytest.mark.skipif(shutil.which("tclsh") is None, reason="tclsh is not on PATH (Debian: tcl)")


@pytest.fixture(scope="module")
def exported(tmp_path_factory):
    """md_sample results with molecules, exported for VMD in the calling order."""
    d = tmp_path_factory.mktemp("vmd export")  # a blank in the path on purpose
    res = subprocess.run([EXE, str(d), "--records", "6", "--only", "mbins", "--molecules", str(N),
                          "--mol-frames", str(FRAMES), "--chains", "2", "--chain-length", "5"],
                         capture_output=True, text=True)
    assert res.returncode == 0, res.stderr
    field = kestory.MD_mField(str(d) + "/")
    v = kestory.VMDFields(field)
    v.copy_tclfiles()
    if shutil.which("mpif90"):
        old = os.environ.get("XDG_CACHE_HOME")
        os.environ["XDG_CACHE_HOME"] = str(tmp_path_factory.mktemp("cache"))
        try:
            v.reformat()
        finally:
            if old is None:
                del os.environ["XDG_CACHE_HOME"]
            else:
                os.environ["XDG_CACHE_HOME"] = old
    v.write_vmd_header()
    v.write_vmd_intervals()
    v.write_dx_range()
    v.writecolormap()
    return d, v


def tclsh(script, tmp_path):
    """Runs a Tcl script from a file (from standard input tclsh goes on after an error)."""
    path = tmp_path / "check.tcl"
    path.write_text(script)
    return subprocess.run(["tclsh", str(path)], capture_output=True, text=True)


def raw_frames(d):
    return np.fromfile(d / "vmd_temp.dcd", dtype=np.float32).reshape(-1, 3, N).transpose(2, 1, 0)


def test_run_progress_comes_from_the_header_and_simulation_progress(exported):
    d, v = exported
    assert (v.finished, v.Nsteps, v.initialstep) == (False, FRAMES * 100, 0)
    assert (v.starts, v.ends, v.vmd_skip, v.Nave) == ([0], [FRAMES * 100], 100, "100")
    assert v.vmdintervals == [(0, FRAMES * 100)]


@needs_mpif90
def test_converted_trajectory_reads_back_to_the_raw_frames(exported):
    d, _ = exported
    out = kestory.VMDReader(str(d) + "/", "vmd_out")
    np.testing.assert_array_equal(out.read_pos(0, FRAMES - 1), raw_frames(d))


def script_names(vmd_dir):
    """(folder variable, file name) of every file the scripts open by name."""
    text = "".join((vmd_dir / f).read_text() for f in ("vmd_files.tcl", "colour_by_field.tcl"))
    return set(re.findall(r"\[file join \$(voldir|fdir) ([\w.$]+)\]", text))


def test_every_file_the_scripts_name_is_written(exported):
    d, v = exported
    names = script_names(d / "vmd")
    assert {n for _, n in names} >= {"vmd_header", "vmd_intervals", "colour_range", "cmap.dat",
                                     "DATA$record.dx", "vmd_out.psf", "vmd_out.dcd"}
    folders = {"voldir": d / "vmd" / "vol_data", "fdir": d}
    records = range(FRAMES)  # one frame per record in the sample
    for folder, name in names:
        if shutil.which("mpif90") is None and name == "vmd_out.dcd":
            continue
        for path in {folders[folder] / name.replace("$record", str(r)) for r in records}:
            assert path.is_file(), path


@needs_tclsh
def test_the_scripts_readers_parse_the_export(exported, tmp_path):
    """The plain-Tcl readers the VMD script uses, run by tclsh on the export."""
    d, v = exported
    voldir = d / "vmd" / "vol_data"
    script = f"""
source {{{d / 'vmd' / 'vmd_files.tcl'}}}
set h [vmdfiles::header {{{voldir}}}]
puts [dict get $h tplot]|[dict get $h Nave]|[dict get $h vmd_skip]
puts [join [vmdfiles::intervals {{{voldir}}}] ,]
puts [join [vmdfiles::colour_range {{{voldir}}}] ,]
puts [llength [vmdfiles::colour_map {{{voldir}}}]]
foreach rec [vmdfiles::frame_records $h [vmdfiles::intervals {{{voldir}}}]] {{
    puts [vmdfiles::dx_path {{{voldir}}} $rec]
}}
"""
    res = tclsh(script, tmp_path)
    assert res.returncode == 0, res.stderr
    lines = res.stdout.splitlines()
    assert lines[0] == "1|100|100"
    assert lines[1] == f"0 {FRAMES * 100}"
    assert [float(x) for x in lines[2].split(",")] == [0.0, 1.0]
    assert lines[3] == "1024"
    assert lines[4:] == [str(voldir / f"DATA{r}.dx") for r in range(FRAMES)]
    assert all(os.path.isfile(p) for p in lines[4:])


@needs_tclsh
def test_the_scripts_readers_refuse_a_broken_layout(exported, tmp_path):
    d, _ = exported
    (tmp_path / "vmd_header").write_text("1\n0.005\n100\n")
    (tmp_path / "vmd_intervals").write_text("0\n400\n800\n")
    for call in ("vmdfiles::header", "vmdfiles::intervals"):
        res = tclsh(f"source {{{d / 'vmd' / 'vmd_files.tcl'}}}\n{call} {{{tmp_path}}}\n", tmp_path)
        assert res.returncode != 0 and str(tmp_path) in res.stderr, (call, res.stderr)


def test_dx_volumes_hold_the_normalised_records(exported):
    """Record 2 scaled to 0 ... 1 and moved to the vertices, x slowest and z fastest."""
    d, v = exported
    lines = (d / "vmd" / "vol_data" / "DATA2.dx").read_text().splitlines()
    assert lines[6].endswith(" data follows")
    items = int(lines[6].split()[-3])
    values = np.array(" ".join(lines[7:-1]).split(), dtype=float)
    assert values.size == items
    cells = v.fieldobj.read(2, 2)[:, :, :, 0, 0]
    cells = (cells - cells.min()) / (cells.max() - cells.min())
    vertices = v.fieldobj.cellcentre2vertex(cells)
    np.testing.assert_allclose(values, vertices.ravel(order="C"), rtol=1e-6, atol=1e-12)


def test_colour_map_chdir_and_errors(tmp_path, exported):
    two = kestory.WriteColorMap("RdYlBu_r", 2)
    assert two.colormap.shape == (2, 4)
    assert str(two).splitlines()[1].split() == [repr(x) for x in two.colormap[1, :3]]
    two.write(str(tmp_path) + "/")
    assert (tmp_path / "cmap.dat").read_text() == str(two)

    start = os.getcwd()
    with pytest.raises(RuntimeError):
        with kestory.Chdir(str(tmp_path)) as moved:  # the name keeps the object alive past the block
            assert os.getcwd() == str(tmp_path)
            raise RuntimeError("leave by an error")
    assert os.getcwd() == start and moved.saved == start

    d, v = exported
    with pytest.raises(ValueError, match=re.escape("clims should be tuple length 2 of form (cmin,cmax)")):
        v.write_dx_range(0, [1.0, 2.0, 3.0])
    with pytest.raises(FileNotFoundError, match="simulation_progress"):
        kestory.VMDFields(kestory.MD_mField(str(d) + "/"), str(tmp_path))
    with pytest.raises(kestory.ScriptMissing):
        kestory.VmdReformat(str(d), "vmd_temp.dcd", str(tmp_path))
