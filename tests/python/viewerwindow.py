"""The viewer's window started on a private display, for tests that only need
to know that it opened on a view and drew it."""
import subprocess

# Run inside the private display: how many strongly coloured pixels the screen
# shows once the window has drawn, or how the program ended.
_SHOW_WINDOW = r"""
import os, subprocess, sys
from PIL import ImageGrab
proc = subprocess.Popen(sys.argv[1:], env=dict(os.environ, GDK_BACKEND="x11"),
                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
try:
    proc.wait(timeout=8)
    print("ended", proc.returncode)
    sys.stderr.write(proc.stderr.read())
except subprocess.TimeoutExpired:
    img = ImageGrab.grab(xdisplay=os.environ["DISPLAY"]).convert("RGB")
    proc.kill()
    print("shown", sum(1 for r, g, b in img.getdata() if max(r, g, b) - min(r, g, b) > 80))
"""


def window_on_its_own_display(command):
    """("shown", coloured pixels, output) while the window stays open, or ("ended", exit code, output)."""
    r = subprocess.run(["xvfb-run", "-a", "-s", "-screen 0 1600x1000x24", "/usr/bin/python3", "-c", _SHOW_WINDOW,
                        *command], capture_output=True, text=True, timeout=120)
    output = r.stdout + r.stderr
    words = r.stdout.split()
    if len(words) < 2:
        return "failed", 0, output
    return words[-2], int(words[-1]), output
