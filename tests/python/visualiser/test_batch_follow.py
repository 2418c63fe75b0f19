"""Batch mode following a run that is still writing (--follow): the files are
written on the newest complete records, written again each time records
complete (a half-written record never counts), and the program ends after
--follow-updates rewrites or at SIGTERM, leaving whole files only."""
import os
import select
import signal
import subprocess

import pytest

import kestory
from test_minimalscript import BUILD, EXE

QUORVEX = os.path.join(BUILD, "quorvex", "quorvex")
CFD_SAMPLE = os.path.join(BUILD, "tools", "cfd_sample")
FILES = ("mbins", "vbins")
RECORDS = 4
HANG_GUARD = 60  # seconds: only ends a test that would otherwise hang


@pytest.fixture(params=["single-file", "per-record"])
def run(request, tmp_path):
    if not (os.path.exists(EXE) and os.path.exists(QUORVEX)):
        pytest.skip("quorvex or md_sample is not built")
    d = tmp_path / "run"
    subprocess.run([EXE, str(d), "--records", str(RECORDS), "--nbins", "4", "6", "2", "--only", ",".join(FILES),
                    "--" + request.param, "all"], check=True, stdout=subprocess.DEVNULL)
    return Writer(str(d) + "/", request.param == "per-record")


class Writer:
    """Appends records to the sample: record n is a copy of record n mod RECORDS."""

    def __init__(self, fdir, per_record):
        self.fdir, self.per_record = fdir, per_record
        self.records = {f: [self._read(f, r) for r in range(RECORDS)] for f in FILES}

    def _path(self, fname, rec):
        return self.fdir + fname + (".%07d" % rec if self.per_record else "")

    def _read(self, fname, rec):
        if self.per_record:
            with open(self._path(fname, rec), "rb") as f:
                return f.read()
        with open(self._path(fname, 0), "rb") as f:
            data = f.read()
        size = len(data) // RECORDS
        return data[rec * size:(rec + 1) * size]

    def write(self, rec, start=0, end=None):
        """Bytes start..end of record rec, to every file."""
        for fname in FILES:
            data = self.records[fname][rec % RECORDS]
            with open(self._path(fname, rec), "ab") as f:
                f.write(data[start:len(data) if end is None else end])

    def half(self, rec):
        self.write(rec, 0, len(self.records["vbins"][0]) // 2 + 3)

    def rest(self, rec):
        self.write(rec, len(self.records["vbins"][0]) // 2 + 3)


def follow(fdir, csv, *extra, field="rho u"):
    return subprocess.Popen([QUORVEX, "--batch", "--follow", "--follow-interval", "0.05", "-d", fdir, "--field", field,
                             "--normal", "y", "--recwidth", "1", "--writedatacsv", str(csv), *extra],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, bufsize=0)


def next_line(proc):
    """One line of the follower's output, read unbuffered so that select sees what is left."""
    line = b""
    while not line.endswith(b"\n"):
        ready, _, _ = select.select([proc.stdout], [], [], HANG_GUARD)
        assert ready, "the follower wrote nothing"
        byte = os.read(proc.stdout.fileno(), 1)
        assert byte, "the follower ended: " + proc.stderr.read().decode()
        line += byte
    return line.decode()


def next_write(proc):
    """Waits for the follower's next "Wrote" line."""
    while True:
        line = next_line(proc)
        if line.startswith("Wrote "):
            return line.split(" ", 1)[1].strip()


def profile_text(fdir, last, tmp_path, field="rho u"):
    """The CSV of the window of half-width 1 ending at record last (records last-2..last) as the library
    computes it (comment line aside)."""
    x, y = kestory.All_PostProc(fdir).plotlist[field].profile(axis=1, startrec=last - 2, endrec=last)
    want = tmp_path / "want.csv"
    kestory.writedatacsv(str(want), x, y[:, 0])
    return want.read_text()


def data_of(csv):
    return "".join(l for l in csv.read_text().splitlines(keepends=True) if not l.startswith("#"))


def test_rewrites_on_each_whole_record_and_ends_after_the_updates_asked(run, tmp_path):
    csv = tmp_path / "u.csv"
    proc = follow(run.fdir, csv, "--follow-updates", "2")
    try:
        assert next_write(proc) == str(csv)
        assert data_of(csv) == profile_text(run.fdir, RECORDS - 1, tmp_path)
        for rec in (RECORDS, RECORDS + 1):
            # A whole record and half of the next: the window moves onto the whole one only.
            run.write(rec) if rec == RECORDS else run.rest(rec)
            run.half(rec + 1)
            assert next_write(proc) == str(csv)
            assert data_of(csv) == profile_text(run.fdir, rec, tmp_path), "record %d" % rec
        assert proc.wait(HANG_GUARD) == 0, proc.stderr.read().decode()
    finally:
        proc.kill()
        proc.wait()
    assert sorted(os.listdir(tmp_path)) == ["run", "u.csv", "want.csv"], "a temporary file was left"


class CFDWriter:
    """A CFD solver's run growing one subdomain file at a time, copied from a finished sample run."""

    def __init__(self, tmp_path, outputs, shown):
        full, self.fdir = tmp_path / "full", str(tmp_path / "run") + "/"
        subprocess.run([CFD_SAMPLE, str(full), "--records", str(outputs - 1), "--grid", "7", "10", "6", "--npercell", "3"],
                       check=True, stdout=subprocess.DEVNULL)
        os.mkdir(self.fdir)
        self.files = sorted((f for f in os.listdir(full) if "SubDom" in f), key=lambda f: int(f.split(".")[1]))
        self.data = {}
        for name in os.listdir(full):
            with open(full / name, "rb") as f:
                self.data[name] = f.read()
        for name in ("report", "input", *self.files[:shown]):
            self.write(name)

    def write(self, name, start=0, end=None):
        data = self.data[name]
        with open(self.fdir + name, "ab") as f:
            f.write(data[start:len(data) if end is None else end])


def test_a_cfd_run_is_followed_to_each_whole_subdomain_file(tmp_path):
    if not (os.path.exists(CFD_SAMPLE) and os.path.exists(QUORVEX)):
        pytest.skip("quorvex or cfd_sample is not built")
    # The initial state and records 0 ... 2 are there; records 3 and 4 land while it follows.
    run = CFDWriter(tmp_path, outputs=6, shown=4)
    csv = tmp_path / "u.csv"
    proc = follow(run.fdir, csv, "--follow-updates", "2", field="CFD Velocity")
    try:
        assert next_write(proc) == str(csv)
        assert data_of(csv) == profile_text(run.fdir, 2, tmp_path, "CFD Velocity")
        cut = len(run.data[run.files[4]]) // 2 + 3
        for rec in (3, 4):
            # A whole file and half of the next: the window moves onto the whole one only.
            whole, next_one = run.files[rec + 1], run.files[rec + 2] if rec + 2 < len(run.files) else None
            run.write(whole) if rec == 3 else run.write(whole, cut)
            if next_one:
                run.write(next_one, 0, cut)
            assert next_write(proc) == str(csv)
            assert data_of(csv) == profile_text(run.fdir, rec, tmp_path, "CFD Velocity"), "record %d" % rec
        assert proc.wait(HANG_GUARD) == 0, proc.stderr.read().decode()
    finally:
        proc.kill()
        proc.wait()
    assert sorted(os.listdir(tmp_path)) == ["full", "run", "u.csv", "want.csv"], "a temporary file was left"


@pytest.mark.parametrize("sig", [signal.SIGTERM, signal.SIGINT])
def test_a_signal_ends_it_cleanly(run, tmp_path, sig):
    csv = tmp_path / "u.csv"
    proc = follow(run.fdir, csv)
    try:
        assert next_write(proc) == str(csv)
        proc.send_signal(sig)
        assert proc.wait(HANG_GUARD) == 0, proc.stderr.read().decode()
    finally:
        proc.kill()
        proc.wait()
    assert data_of(csv) == profile_text(run.fdir, RECORDS - 1, tmp_path)
    assert sorted(os.listdir(tmp_path)) == ["run", "u.csv", "want.csv"], "a temporary file was left"


@pytest.mark.parametrize("args, message", [
    (["--rec", "2"], "not allowed with argument --rec"),
    (["--follow-updates", "0"], "--follow-updates: at least 1"),
    (["--follow-interval", "0"], "--follow-interval: between"),
])
def test_options_that_do_not_go_with_following_are_refused(run, tmp_path, args, message):
    r = subprocess.run([QUORVEX, "--batch", "--follow", "-d", run.fdir, "--writedatacsv", str(tmp_path / "u.csv"), *args],
                       capture_output=True, text=True, timeout=HANG_GUARD)
    assert r.returncode == 2
    assert message in r.stderr
    assert not (tmp_path / "u.csv").exists()
