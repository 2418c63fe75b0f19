"""Runs every benchmark of this folder in turn."""
import glob
import os
import subprocess
import sys

here = os.path.dirname(os.path.abspath(__file__))
status = 0
for script in sorted(glob.glob(os.path.join(here, "*.py"))):
    if os.path.basename(script) in ("run_all.py", "benchutil.py"):
        continue
    print("==", os.path.basename(script), flush=True)
    status |= subprocess.call([sys.executable, script])
sys.exit(status)
