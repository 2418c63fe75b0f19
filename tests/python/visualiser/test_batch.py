"""The viewer's batch mode: the files of one view written without a window,
also on a machine without a display (the program starts a private virtual one
for the figure), equal to what the window and the generated script compute."""
import os
import pty
import re
import shutil
import subprocess

import matplotlib.image as mpimg
import numpy as np
import pytest

import kestory
from test_minimalscript import BUILD, EXE, run_script
from viewerwindow import window_on_its_own_display

QUORVEX = os.path.join(BUILD, "quorvex", "quorvex")


@pytest.fixture(scope="module")
def sample(tmp_path_factory):
    if not (os.path.exists(EXE) and os.path.exists(QUORVEX)):
        pytest.skip("quorvex or md_sample is not built")
    d = tmp_path_factory.mktemp("batch") / "run"
    subprocess.run([EXE, str(d), "--records", "6", "--nbins", "6", "10", "4"], check=True, stdout=subprocess.DEVNULL)
    return str(d) + "/"


def batch(*args, display=False):
    env = dict(os.environ)
    if not display:
        env.pop("DISPLAY", None)
    return subprocess.run([QUORVEX, "--batch", *args], env=env, capture_output=True, text=True, timeout=120)


def red_pixels(png):
    img = mpimg.imread(png)
    r, g, b, a = (img[..., k] for k in range(4))
    return np.count_nonzero((a > 0.9) & (r > 0.8) & (g < 0.2) & (b < 0.2))


needs_xvfb = pytest.mark.skipif(shutil.which("Xvfb") is None, reason="Xvfb is not installed")


@needs_xvfb
def test_profile_without_display_writes_figure_csv_and_a_script_that_reproduces_it(sample, tmp_path):
    fig, csv, script = tmp_path / "v.png", tmp_path / "v.csv", tmp_path / "v.py"
    r = batch("-d", sample, "--field", "rho u", "--normal", "y", "--component", "2", "--rec", "3",
              "--recwidth", "1", "--savefigure", str(fig), "--writedatacsv", str(csv), "--writescript", str(script))
    assert r.returncode == 0, r.stderr
    assert [l for l in r.stdout.splitlines() if l.startswith("Wrote ")] == \
        ["Wrote " + str(p) for p in (csv, script, fig)]

    # The CSV is the view the window would show.
    pp = kestory.All_PostProc(sample)
    x, y = pp.plotlist["rho u"].profile(axis=1, startrec=2, endrec=4, missingrec="returnzeros")
    want = tmp_path / "want.csv"
    kestory.writedatacsv(str(want), x, y[:, 2])
    # The sample samples every step: record 3 of 100 samples ends at step 400.
    comment, data = csv.read_text().split("\n", 1)
    assert comment == "# Step: 400 at the centre record 3 of records 2-4"
    assert data == want.read_text()

    # The script computes the same numbers.
    out = tmp_path / "script.csv"
    result = run_script(str(script), str(out), str(tmp_path))
    assert result.returncode == 0, result.stderr
    assert out.read_text() == data

    # The figure: a 300 dpi PNG with the red profile line on a transparent background.
    assert red_pixels(fig) > 500
    assert mpimg.imread(fig)[0, 0, 3] == 0


@needs_xvfb
def test_contour_figure_shows_the_colour_map(sample, tmp_path):
    fig = tmp_path / "c.png"
    # On the display of the environment when there is one (the profile test uses a private one).
    r = batch("-d", sample, "--field", "rho", "--plottype", "Contour", "--normal", "2", "--savefigure", str(fig),
              display=True)
    assert r.returncode == 0, r.stderr
    img = mpimg.imread(fig)
    opaque = img[img[..., 3] > 0.99][:, :3]
    # Colours of the reversed red-yellow-blue map: strongly blue and strongly red cells both occur.
    bluish = np.count_nonzero((opaque[:, 2] > 0.6) & (opaque[:, 0] < 0.4))
    reddish = np.count_nonzero((opaque[:, 0] > 0.6) & (opaque[:, 2] < 0.3))
    assert bluish > 1000 and reddish > 1000


def test_default_view_is_the_one_the_window_opens_on(sample, tmp_path):
    script = tmp_path / "d.py"
    r = batch("-d", sample, "--writescript", str(script))
    assert r.returncode == 0, r.stderr
    text = script.read_text()
    # The first non-example field, the middle record of 0..5.
    assert "plotObj = PPObj.plotlist['mbins']" in text
    assert "\nstartrec=2\nendrec=2\n" in text


def test_windows_are_clamped_like_the_sliders_and_the_change_is_reported(sample, tmp_path):
    script = tmp_path / "c.py"
    r = batch("-d", sample, "--field", "rho", "--rec", "40", "--recwidth", "9", "--writescript", str(script))
    assert r.returncode == 0, r.stderr
    assert "\nstartrec=1\nendrec=5\n" in script.read_text()  # half-width 2 at most, centre 3 at most
    assert "record half-width 9 does not fit in 0-5: using 2" in r.stderr
    assert "record 40 with half-width 2 does not fit in 0-5: using 3" in r.stderr


@pytest.mark.parametrize("args,message", [
    (["--field", "no such"], 'No field "no such" in'),
    (["--field", "rho", "--component", "w"], 'No component of rho "w"'),
    (["--field", "rho", "--normal", "3"], 'No normal "3"'),
    (["--plottype", "Molecules"], 'Plot type "Molecules" cannot be written'),
    (["--plottype", "Contour", "--writedatacsv", "{tmp}/a.csv", "--writescript", "{tmp}/a.py"],
     "A CSV table is written for profiles only"),
    (["--writescript", "{tmp}/a.txt", "--writedatacsv", "{tmp}/a.csv"], "Script extension"),
    (["--savefigure", "{tmp}/a.xyz", "--writedatacsv", "{tmp}/a.csv"], "Format 'xyz' is not supported"),
    ([], "Nothing to write"),
])
def test_bad_requests_fail_clearly_and_write_nothing(sample, tmp_path, args, message):
    args = [a.replace("{tmp}", str(tmp_path)) for a in args]
    if not any(a.startswith("--write") or a.startswith("--save") for a in args):
        args += ["--writescript", str(tmp_path / "s.py")] if args else []
    r = batch("-d", sample, *args)
    assert r.returncode == 1
    assert message in r.stderr
    assert os.listdir(tmp_path) == []


@pytest.mark.parametrize("bad,message", [
    ("{tmp}/nodir/s.py", "Cannot write {tmp}/nodir/s.py: folder {tmp}/nodir does not exist"),
    ("{tmp}/taken.py", "Cannot write {tmp}/taken.py: it is a directory"),
    ("{tmp}/file/s.py", "Cannot write {tmp}/file/s.py: {tmp}/file is not a folder"),
    pytest.param("{tmp}/locked/s.py", "Cannot write {tmp}/locked/s.py: folder {tmp}/locked is not writable",
                 marks=pytest.mark.skipif(os.geteuid() == 0, reason="root writes anywhere")),
])
def test_an_unwritable_output_fails_before_any_is_written(sample, tmp_path, bad, message):
    (tmp_path / "taken.py").mkdir()
    (tmp_path / "file").write_text("")
    (tmp_path / "locked").mkdir(mode=0o555)
    before = sorted(os.listdir(tmp_path))
    bad, message = (t.replace("{tmp}", str(tmp_path)) for t in (bad, message))
    r = batch("-d", sample, "--writedatacsv", str(tmp_path / "ok.csv"), "--writescript", bad)
    assert r.returncode == 1
    assert message in r.stderr
    assert sorted(os.listdir(tmp_path)) == before


def test_a_late_failure_leaves_neither_outputs_nor_temporary_files(sample, tmp_path):
    out = tmp_path / "out"
    out.mkdir()
    # Without a display nor an Xvfb to start, the figure fails after the CSV and the script are written.
    env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
    env["PATH"] = str(tmp_path)
    r = subprocess.run([QUORVEX, "--batch", "-d", sample, "--writedatacsv", str(out / "v.csv"),
                        "--writescript", str(out / "v.py"), "--savefigure", str(out / "v.png")],
                       env=env, capture_output=True, text=True, timeout=120)
    assert r.returncode == 1
    assert "Xvfb is not installed" in r.stderr
    assert "Wrote" not in r.stdout
    assert os.listdir(out) == []


@pytest.mark.parametrize("option,value,message", [
    ("--rec", "-5", "argument --rec: records start at 0, not -5"),
    ("--bin", "-1", "argument --bin: bins start at 0, not -1"),
])
def test_a_negative_record_or_bin_is_refused(sample, tmp_path, option, value, message):
    r = batch("-d", sample, "--field", "rho", option, value, "--writescript", str(tmp_path / "n.py"))
    assert r.returncode == 2
    assert message in r.stderr
    assert os.listdir(tmp_path) == []


@pytest.mark.parametrize("args,key,contour,normal", [
    (["--field", "rho u"], "rho u", False, 0),
    (["--field", "ρ u"], "rho u", False, 0),                  # as the window lists it
    (["--field", "RHO U", "--plottype", "contour"], "rho u", True, 0),
    (["--field", "Rho", "--plottype", "CONTOUR", "--normal", "Y"], "rho", True, 1),
    (["--field", "t"], "T", False, 0),                        # no field "t": the case is not ambiguous
    (["--field", "u"], "u", False, 0),                        # "u" and "U" both exist: each as spelt
    (["--field", "U"], "U", False, 0),
])
def test_fields_by_shown_name_and_values_in_any_unambiguous_case(sample, tmp_path, args, key, contour, normal):
    script = tmp_path / "v.py"
    r = batch("-d", sample, *args, "--writescript", str(script))
    assert r.returncode == 0, r.stderr
    text = script.read_text()
    assert "plotObj = PPObj.plotlist[%r]" % key in text
    assert ("colormesh" in text) == contour
    assert "normal =%d\n" % normal in text


@pytest.mark.parametrize("given,suggested", [
    ("rhou", '"rho u"'),
    ("ρ  u", '"ρ u"'),
    ("rho_sovl", '"rho_solv"'),
])
def test_a_misspelt_field_suggests_the_closest_names(sample, tmp_path, given, suggested):
    r = batch("-d", sample, "--field", given, "--writescript", str(tmp_path / "s.py"))
    assert r.returncode == 1
    hint = r.stderr.split("did you mean ", 1)[1].split("?", 1)[0]
    assert suggested in hint


def test_list_fields_gives_one_line_per_field_with_its_components_and_records(sample):
    r = subprocess.run([QUORVEX, "-d", sample, "--list-fields"], capture_output=True, text=True, timeout=60)
    assert r.returncode == 0, r.stderr
    pp = kestory.All_PostProc(sample)
    lines = [l for l in r.stdout.splitlines() if ": components " in l]
    assert len(lines) == len(list(pp.plotlist))
    assert "rho u (shown as ρ u): components x, y, z; records 0-5; steps 100 to 600" in lines
    assert "rho (shown as ρ): components mag; records 0-5; steps 100 to 600" in lines


@pytest.mark.parametrize("quiet", [False, True])
def test_quiet_silences_the_listing_and_the_notes_but_not_errors_nor_the_files_written(sample, tmp_path, quiet):
    extra = ["--quiet"] if quiet else []
    script = tmp_path / "q.py"
    r = batch("-d", sample, "--field", "rho", "--rec", "40", "--writescript", str(script), *extra)
    assert r.returncode == 0, r.stderr
    assert ("Available outputs in " + sample in r.stdout) != quiet
    assert ("record 40 with half-width 0 does not fit in 0-5: using 5" in r.stderr) != quiet
    assert "Wrote " + str(script) in r.stdout
    r = batch("-d", sample, "--field", "no such", "--writescript", str(tmp_path / "e.py"), *extra)
    assert r.returncode == 1 and 'No field "no such"' in r.stderr


@needs_xvfb
@pytest.mark.parametrize("plottype,ext", [("Profile", "pdf"), ("Profile", "svg"), ("Contour", "pdf"), ("Contour", "svg")])
def test_vector_figures_leave_the_terminal_alone(sample, tmp_path, plottype, ext):
    fig = tmp_path / ("f." + ext)
    r = batch("-d", sample, "--field", "rho", "--plottype", plottype, "--savefigure", str(fig))
    assert r.returncode == 0, r.stderr
    assert fig.stat().st_size > 0
    assert r.stderr == ""


@pytest.mark.parametrize("args,message", [
    (["--rec"], "argument --rec: expected one argument"),
    (["--rec", "--field", "rho"], "argument --rec: expected one argument"),
    (["-d"], "argument -d/--fdir: expected one argument"),
])
def test_a_missing_value_names_its_option(args, message):
    r = subprocess.run([QUORVEX, "--batch", *args], capture_output=True, text=True, timeout=60)
    assert r.returncode == 2 and message in r.stderr


def test_missing_directory_and_misuse_of_the_command_line(tmp_path):
    r = batch("-d", str(tmp_path / "nowhere"), "--writescript", str(tmp_path / "s.py"))
    assert r.returncode == 1 and "nowhere" in (r.stdout + r.stderr)
    assert not (tmp_path / "s.py").exists()
    r = subprocess.run([QUORVEX, "--writescript", str(tmp_path / "s.py")], capture_output=True, text=True, timeout=60)
    assert r.returncode == 2 and "argument --writescript: only with --batch" in r.stderr
    r = subprocess.run([QUORVEX, "--batch", "--rec", "two"], capture_output=True, text=True, timeout=60)
    assert r.returncode == 2 and "argument --rec: invalid int value: 'two'" in r.stderr


@pytest.mark.skipif(not os.environ.get("DISPLAY"), reason="needs an X display")
def test_without_batch_the_window_starts(sample):
    # Batch options have no defaults that could stop the ordinary start.
    env = dict(os.environ, GDK_BACKEND="x11")
    proc = subprocess.Popen([QUORVEX, "-d", sample], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        out, err = proc.communicate(timeout=4)
        pytest.fail("quorvex ended (status %s): %s" % (proc.returncode, err))
    except subprocess.TimeoutExpired:
        proc.kill()
        out, err = proc.communicate()
    assert "only with --batch" not in err
    assert "New visualiser file directory: " + sample in out


@needs_xvfb
def test_figures_drawn_side_by_side_each_get_a_display_of_their_own(sample, tmp_path):
    # Each run starts its own private server; they once all took display 0 and drew into each other's.
    env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
    runs = [subprocess.Popen([QUORVEX, "--batch", "-d", sample, "--field", "u", "--normal", "y",
                              "--savefigure", str(tmp_path / ("u%d.png" % i))], env=env,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True) for i in range(6)]
    for i, run in enumerate(runs):
        out, err = run.communicate(timeout=120)
        assert run.returncode == 0, err
        assert "Wrote " + str(tmp_path / ("u%d.png" % i)) in out
        assert red_pixels(tmp_path / ("u%d.png" % i)) > 100


@needs_xvfb
@pytest.mark.skipif(shutil.which("xvfb-run") is None, reason="xvfb-run is not installed")
@pytest.mark.parametrize("args,contour", [
    (["--field", "rho", "--plottype", "contour", "--normal", "z"], True),
    (["--field", "ρ", "--rec", "2"], False),
])
def test_view_options_without_batch_open_the_window_on_that_view(sample, args, contour):
    state, number, output = window_on_its_own_display([QUORVEX, "-d", sample, *args])
    assert state == "shown", output
    # The colour map fills the plot of a contour with colour (about 200 000 pixels); a profile is a red line on white.
    assert (number > 100000) == contour, number


@pytest.mark.skipif(not os.environ.get("DISPLAY"), reason="needs an X display")
def test_a_view_the_directory_does_not_have_stops_the_window_with_the_error(sample):
    env = dict(os.environ, GDK_BACKEND="x11")
    r = subprocess.run([QUORVEX, "-d", sample, "--field", "no such"], env=env, capture_output=True, text=True,
                       timeout=60)
    assert r.returncode == 1
    assert 'quorvex: error: No field "no such" in ' + sample in r.stderr


BAR = re.compile(r"\[[#.]{30}\] +\d+/\d+ records")


def batch_stderr(args, stderr_kind, delay, stdout_too=False):
    """Runs a batch with stderr on a terminal ("pty") or a pipe; what reached stderr, undecoded
    (with `stdout_too`, stdout shares the terminal, as in a shell)."""
    env = dict(os.environ)
    env.pop("DISPLAY", None)
    env.pop("QUORVEX_PROGRESS_AFTER", None)
    if delay is not None:
        env["QUORVEX_PROGRESS_AFTER"] = delay
    if stderr_kind == "pipe":
        r = subprocess.run([QUORVEX, "--batch", *args], env=env, capture_output=True, timeout=120)
        assert r.returncode == 0, r.stderr
        return r.stderr.decode()
    master, slave = pty.openpty()
    proc = subprocess.Popen([QUORVEX, "--batch", *args], env=env, stdout=slave if stdout_too else subprocess.PIPE,
                            stderr=slave)
    os.close(slave)
    chunks = []
    while True:
        try:
            chunk = os.read(master, 4096)
        except OSError:  # the terminal closed with the program
            break
        if not chunk:
            break
        chunks.append(chunk)
    os.close(master)
    proc.communicate(timeout=120)
    assert proc.returncode == 0
    return b"".join(chunks).decode()


def on_screen(text):
    """What a terminal shows: each carriage return starts the line again, overwriting it."""
    lines = []
    for raw in text.replace("\r\n", "\n").split("\n"):
        shown = ""
        for part in raw.split("\r"):
            shown = part + shown[len(part):]
        lines.append(shown.rstrip())
    return "\n".join(lines).strip()


@pytest.mark.parametrize("stderr_kind,delay,bar", [
    ("pty", "0", True),
    ("pipe", "0", False),   # never into a pipe or a file
    ("pty", None, False),   # a read of well under the default second shows nothing
])
def test_a_progress_bar_reaches_only_a_terminal_after_its_delay_and_is_erased(sample, tmp_path, stderr_kind, delay, bar):
    csv = tmp_path / "p.csv"
    err = batch_stderr(["-d", sample, "--quiet", "--field", "rho", "--rec", "3", "--recwidth", "2",
                        "--writedatacsv", str(csv)], stderr_kind, delay)
    assert csv.exists()
    assert bool(BAR.search(err)) == bar, repr(err)
    assert ("\r" in err) == (bar or (stderr_kind == "pty" and "\n" in err))
    if bar:
        assert "5/5 records" in err  # records 1-5, the last report drawn
        assert on_screen(err) == "", repr(err)


def test_a_note_during_a_read_starts_its_own_line_and_the_bar_is_gone_after(sample, tmp_path):
    # A record file of a field kept one file per record is missing: the read says so half-way.
    run = tmp_path / "run"
    shutil.copytree(sample, run)
    (run / "hfVA_k.0000002").unlink()
    csv = tmp_path / "m.csv"
    out = batch_stderr(["-d", str(run) + "/", "--field", "hfVA_k", "--rec", "3", "--recwidth", "2",
                        "--writedatacsv", str(csv)], "pty", "0", stdout_too=True)
    assert BAR.search(out), repr(out[-500:])
    note = "Unable to find file %s/hfVA_k.0000002 . Returning zeros" % run
    screen = on_screen(out).splitlines()
    assert note in screen, repr(out[-800:])
    assert "Wrote " + str(csv) in screen
    assert not any(BAR.search(line) for line in screen), screen[-5:]


# --- records by their times ---------------------------------------------------------------------

OPENFOAM = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "data", "openfoam", "ascii") + "/"


def sample_with_tplot(sample, tmp_path_factory, tplot):
    """A copy of the sample whose header gives tplot (None: no tplot line, so no steps)."""
    d = tmp_path_factory.mktemp("steps") / "run"
    shutil.copytree(sample, d)
    header = d / "simulation_header"
    lines = [l for l in header.read_text().splitlines(keepends=True) if l.split(";")[1:2] != ["  tplot "]]
    assert len(lines) == len(header.read_text().splitlines()) - 1, "the sample's header has one tplot line"
    if tplot is not None:
        lines.append("Steps between samples ;  tplot ; %d\n" % tplot)
    header.write_text("".join(lines))
    return str(d) + "/"


@pytest.fixture(scope="module")
def sample_with_steps(sample, tmp_path_factory):
    """tplot 10: records of 100 samples are 1000 steps apart."""
    return sample_with_tplot(sample, tmp_path_factory, 10)


@pytest.fixture(scope="module")
def sample_without_steps(sample, tmp_path_factory):
    return sample_with_tplot(sample, tmp_path_factory, None)


def results(which, sample_without_steps, sample_with_steps):
    return {"openfoam": OPENFOAM, "md": sample_without_steps, "md steps": sample_with_steps}[which]


@pytest.mark.parametrize("which,field,time,rec,width,label", [
    ("openfoam", "U", "0", 0, 0, "Time: 0"),
    ("openfoam", "U", "0.005", 1, 1, "Time: 0.005"),
    ("openfoam", "p", "1e-2", 2, 0, "Time: 0.01"),
    ("openfoam", "U", "0.0150000001", 3, 0, "Time: 0.015"),  # within a relative millionth
    ("md steps", "rho", "4000", 3, 1, "Step: 4000"),
])
def test_time_chooses_the_record_rec_does_and_the_csv_says_its_time(sample_without_steps, sample_with_steps, tmp_path,
                                                                   which, field, time, rec, width, label):
    d = results(which, sample_without_steps, sample_with_steps)
    outputs = {}
    for option, value in (("--time", time), ("--rec", str(rec))):
        csv, script = tmp_path / (option[2:] + ".csv"), tmp_path / (option[2:] + ".py")
        r = batch("-d", d, "--field", field, option, value, "--recwidth", str(width),
                  "--writedatacsv", str(csv), "--writescript", str(script))
        assert r.returncode == 0, r.stderr
        outputs[option] = csv.read_text(), script.read_text()
    assert outputs["--time"] == outputs["--rec"]
    csv_text, script_text = outputs["--time"]
    assert "\nstartrec=%d\nendrec=%d\n" % (rec - width, rec + width) in script_text
    first, rest = csv_text.split("\n", 1)
    assert first == "# %s at the centre record %d of records %d-%d" % (label, rec, rec - width, rec + width)
    assert "#" not in rest and rest.count("\n") > 1


@pytest.mark.parametrize("which,args,status,message", [
    ("openfoam", ["--time", "0.007"], 1, "No record of U at time 0.007 (records 0-3 have times 0 to 0.015)"),
    ("openfoam", ["--time", "-1"], 1, "No record of U at time -1 (records 0-3 have times 0 to 0.015)"),
    ("md steps", ["--time", "4500"], 1, "No record of rho at step 4500 (records 0-5 have steps 1000 to 6000)"),
    ("md", ["--time", "3"], 1, "The records of rho in {dir} have no times: choose the record with --rec"),
    ("openfoam", ["--time", "0.01", "--rec", "2"], 2, "argument --time: not allowed with argument --rec"),
    ("openfoam", ["--time", "soon"], 2, "argument --time: invalid float value: 'soon'"),
    ("openfoam", ["--time", "nan"], 2, "argument --time: invalid float value: 'nan'"),
])
def test_a_time_that_is_no_records_fails_clearly_and_writes_nothing(sample_without_steps, sample_with_steps, tmp_path,
                                                                    which, args, status, message):
    d = results(which, sample_without_steps, sample_with_steps)
    field = "U" if which == "openfoam" else "rho"
    r = batch("-d", d, "--field", field, *args, "--writedatacsv", str(tmp_path / "t.csv"))
    assert r.returncode == status
    assert message.replace("{dir}", d) in r.stderr
    assert os.listdir(tmp_path) == []


def test_the_csv_of_results_without_times_has_no_comment(sample_without_steps, tmp_path):
    csv = tmp_path / "n.csv"
    r = batch("-d", sample_without_steps, "--field", "rho", "--writedatacsv", str(csv))
    assert r.returncode == 0, r.stderr
    assert not csv.read_text().startswith("#")


@pytest.mark.parametrize("which,line", [
    ("openfoam", "U: components x, y, z; records 0-3; times 0 to 0.015"),
    ("openfoam", "p: components scalar; records 0-3; times 0 to 0.015"),
    ("md steps", "rho (shown as ρ): components mag; records 0-5; steps 1000 to 6000"),
    ("md", "rho (shown as ρ): components mag; records 0-5"),
])
def test_list_fields_gives_the_times_of_the_first_and_last_record(sample_without_steps, sample_with_steps, which, line):
    d = results(which, sample_without_steps, sample_with_steps)
    r = subprocess.run([QUORVEX, "-d", d, "--list-fields", "--quiet"], capture_output=True, text=True, timeout=60)
    assert r.returncode == 0, r.stderr
    assert line in r.stdout.splitlines()


# --- OpenFOAM's tutorials: a uniform, a graded and a resampled mesh -------------------------------

TUTORIALS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "data", "openfoam", "tutorials")


@pytest.mark.parametrize("name", ["cavity", "cavityGrade", "pitzDaily"])
def test_tutorial_cases_open_in_batch_mode_on_their_grids(name, sample, tmp_path):
    d = os.path.join(TUTORIALS, name) + "/"
    fig, csv = tmp_path / "v.png", tmp_path / "v.csv"
    r = batch("-d", d, "--field", "U", "--normal", "y", "--rec", "1", "--savefigure", str(fig), "--writedatacsv", str(csv))
    assert r.returncode == 0, r.stderr
    # The profile along y on the reader's own grid; masked cells skipped, so every mean is a number.
    pp = kestory.All_PostProc(d)
    x, y = pp.plotlist["U"].profile(axis=1, startrec=1, endrec=1)
    assert np.array_equal(x, np.asarray(kestory.OpenFOAM_RawData(d, "U", 3).grid[1]))
    assert np.isfinite(y).all()
    want = tmp_path / "want.csv"
    kestory.writedatacsv(str(want), x, y[:, 0])
    assert csv.read_text().split("\n", 1)[1] == want.read_text()
    assert red_pixels(fig) > 100


# cavityGrade's profile in batch mode is the width-weighted mean of OpenFOAM's
# own values (computed with numpy beside the OpenFOAM tests), not the plain mean.
def test_graded_tutorial_profile_in_batch_is_the_volume_mean(sample, tmp_path):
    import runpy
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "openfoam", "test_openfoam_graded.py")
    expected = runpy.run_path(path)["expected"]
    csv = tmp_path / "v.csv"
    r = batch("-d", os.path.join(TUTORIALS, "cavityGrade") + "/", "--field", "U", "--normal", "y", "--rec", "1",
              "--writedatacsv", str(csv))
    assert r.returncode == 0, r.stderr
    rows = np.loadtxt(csv, delimiter=",", comments="#", skiprows=1)
    want, _ = expected((1,), records=[1])
    plain, _ = expected((1,), records=[1], weighted=False)
    np.testing.assert_allclose(rows[:, 1], want[:, 0], rtol=1e-9, atol=1e-12)
    assert np.abs(plain[:, 0] - want[:, 0]).max() > 1e-3 * np.abs(want[:, 0]).max()
