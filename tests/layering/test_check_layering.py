"""The layering check itself: it must catch an include against the layers and a cycle."""
import os
import subprocess
import sys

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check_layering.py")


def make_tree(root, files):
    table = "#define KESTORY_SOURCES(X) \\\n    X(md, MD_PostProc) \\\n    X(openfoam, OpenFOAM_PostProc)\n"
    files = {"kestory/allpostproc.hpp": table, **files}
    for path, text in files.items():
        full = root / path
        full.parent.mkdir(parents=True, exist_ok=True)
        full.write_text(text)


def run(root):
    return subprocess.run([sys.executable, CHECK, str(root)], capture_output=True, text=True)


CLEAN = {
    "kestory/core/field.hpp": '#include "kestory/core/rawdata.hpp"\n',
    "kestory/core/rawdata.hpp": "\n",
    "kestory/md/mdfields.hpp": '#include "kestory/core/field.hpp"\n',
    "kestory/allpostproc.cpp": '#include "kestory/md/mdfields.hpp"\n',
}


def test_a_clean_tree_passes(tmp_path):
    make_tree(tmp_path, CLEAN)
    r = run(tmp_path)
    assert r.returncode == 0, r.stdout


def test_violations_and_cycles_fail_naming_the_file(tmp_path):
    cases = [
        ({"kestory/core/rawdata.hpp": '#include "kestory/md/mdfields.hpp"\n'}, "kestory/core/rawdata.hpp includes kestory/md/mdfields.hpp"),
        ({"kestory/md/x.hpp": '#include "kestory/openfoam/y.hpp"\n', "kestory/openfoam/y.hpp": "\n"}, "md may not depend on openfoam"),
        ({"kestory/md/x.hpp": '#include "kestory/visualiser/plot.hpp"\n', "kestory/visualiser/plot.hpp": "\n"}, "md may not depend on visualiser"),
        ({"kestory/core/a.hpp": '#include "kestory/core/b.hpp"\n', "kestory/core/b.hpp": '#include "kestory/core/a.hpp"\n'}, "include cycle"),
    ]
    for n, (extra, expected) in enumerate(cases):
        root = tmp_path / str(n)
        make_tree(root, {**CLEAN, **extra})
        r = run(root)
        assert r.returncode == 1 and expected in r.stdout, (extra, r.stdout)
