"""The molecule view's frame times under software rendering (Xvfb + Mesa when
there is no display): record slider -> new frame on screen, median and max of
30 changes, for raw trajectories of 100 000 molecules (10 frames) and
1 000 000 molecules (200 frames, 2.3 GB), beside the read of one frame alone,
and the viewer's resident memory after the changes (it must not grow with
the number of frames). bench/mol_frames writes each trajectory into a
temporary directory, removed afterwards.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile

BUILD = os.path.abspath(os.environ.get("QV_BUILD", os.path.join(os.path.dirname(__file__), "..", "build")))
CASES = [(100000, 10), (1000000, 200)]


def run(molecules, frames):
    with tempfile.TemporaryDirectory(prefix="quorvex-bench-mol") as tmp:
        cmd = [os.path.join(BUILD, "bench", "mol_frames"), tmp + "/", str(molecules), str(frames)]
        if not os.environ.get("DISPLAY"):
            if not shutil.which("xvfb-run"):
                sys.exit("gui_molecules: no DISPLAY and no xvfb-run")
            cmd = ["xvfb-run", "-a", "-s", "-screen 0 1600x1000x24"] + cmd
        out = subprocess.run(cmd, capture_output=True, text=True, env=dict(os.environ, GDK_BACKEND="x11"))
        if out.returncode != 0:
            sys.exit("mol_frames failed:\n" + out.stderr)
        return json.loads(out.stdout[out.stdout.index("{"):])


if __name__ == "__main__":
    print(json.dumps([run(n, f) for n, f in CASES], indent=2))
