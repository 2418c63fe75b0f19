"""The viewer's frame times on 64x64x64 bins ("mbins", "vbins", 20 records),
software rendering (Xvfb + Mesa when there is no display):

1. start-up: from spawning the program to the first profile on screen;
2. record slider → updated frame on screen, velocity "u" profile along y
   (update path), beside the time the profile data alone take;
3. the same for the contour of "u" across z;
   2 and 3 again with Errors ticked: the profile in its band of one standard
   error, and the error map of the first component;
4. 2 and 3 for the coupled velocity "KOV Velocity" of the coupled run of
   coupled_read.py (MD side 64x64x64 bins x 50 records, continuum side
   32x32x32 cells): the four-series profile and the merged contour.

Each run is a fresh process (bench/gui_frames); best of RUNS for start-up,
medians of 30 slider events for the frames.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

import coupled_read

BUILD = os.path.abspath(os.environ.get("QV_BUILD", os.path.join(os.path.dirname(__file__), "..", "build")))
DATA = os.environ.get("QV_BENCH_GUI_DIR", os.path.join(tempfile.gettempdir(), "quorvex-bench-gui64"))
RUNS = 3


def sample():
    if not os.path.exists(os.path.join(DATA, "simulation_header")):
        subprocess.run([os.path.join(BUILD, "tools", "md_sample"), DATA, "--nbins", "64", "64", "64",
                        "--records", "20", "--only", "mbins,vbins"], check=True, stdout=subprocess.DEVNULL)


def one_run(data=DATA, field="u"):
    cmd = [os.path.join(BUILD, "bench", "gui_frames"), data, field]
    if not os.environ.get("DISPLAY"):
        if not shutil.which("xvfb-run"):
            sys.exit("gui_viewer: no DISPLAY and no xvfb-run")
        cmd = ["xvfb-run", "-a", "-s", "-screen 0 1600x1000x24"] + cmd
    env = dict(os.environ, GDK_BACKEND="x11")
    # xvfb-run's own start-up (the X server) is not the viewer's: time from the
    # spawn of the program itself, which gui_frames reports as its own clock.
    spawn = time.time()
    out = subprocess.run(cmd, env=env, capture_output=True, text=True, timeout=300)
    if out.returncode != 0:
        sys.exit("gui_frames failed:\n" + out.stderr)
    result = json.loads(out.stdout[out.stdout.index("{"):])
    result["spawn_to_first_profile_s"] = result["first_profile_epoch_s"] - spawn
    return result


def frame_table(runs, field):
    print("%-28s %12s %12s %12s %8s" % ("slider -> frame on screen", "median ms", "max ms", "data ms", "ratio"))
    for name in ("profile", "contour", "profile with errors", "contour error map"):
        if name not in runs[0]:
            continue
        frame = min(r[name]["frame_median_s"] for r in runs)
        worst = max(r[name]["frame_max_s"] for r in runs)
        data = min(r[name]["data_median_s"] for r in runs)
        label = "%s %s (update)" % (field, name)
        print("%-28s %12.1f %12.1f %12.2f %8.0f" % (label, 1e3 * frame, 1e3 * worst, 1e3 * data, frame / data))


def main():
    sample()
    runs = [one_run() for _ in range(RUNS)]
    best = min(runs, key=lambda r: r["first_profile_after_main_s"])
    print("start-up to first profile: %.3f s in the program (best of %d; %.3f s from spawn incl. %s)" % (
        best["first_profile_after_main_s"], RUNS, best["spawn_to_first_profile_s"],
        "Xvfb start" if not os.environ.get("DISPLAY") else "loading"))
    frame_table(runs, "u")
    coupled_read.write_run()
    print("coupled run (%s):" % coupled_read.RUN)
    frame_table([one_run(coupled_read.RUN, "KOV Velocity") for _ in range(RUNS)], "KOV Velocity")
    print("aims: start-up < 1500 ms, profile frame < 50 ms (coupled: four series), contour frame < 150 ms")


if __name__ == "__main__":
    main()
