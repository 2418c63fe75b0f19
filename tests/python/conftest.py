import os
import sys

# The packages are built into <build>/python; `make test` passes the build dir.
_build = os.environ.get("QV_BUILD", os.path.join(os.path.dirname(__file__), "..", "..", "build"))
sys.path.insert(0, os.path.join(os.path.abspath(_build), "python"))
