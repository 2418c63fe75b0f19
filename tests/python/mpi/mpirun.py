"""Runs programs under mpirun as the tests need it: as root in a container
(CI), more processes than cores, shared memory without cross-memory attach."""
import os
import shutil
import subprocess

BUILD = os.environ.get("QV_BUILD", os.path.join(os.path.dirname(__file__), "..", "..", "..", "build"))
QUORVEX = os.path.join(BUILD, "quorvex", "quorvex")
MD_SAMPLE = os.path.join(BUILD, "tools", "md_sample")
MPIRUN = shutil.which("mpirun")


def mpi_env():
    env = dict(os.environ)
    env.pop("DISPLAY", None)
    env.update({
        "OMPI_ALLOW_RUN_AS_ROOT": "1",
        "OMPI_ALLOW_RUN_AS_ROOT_CONFIRM": "1",
        "OMPI_MCA_rmaps_base_oversubscribe": "1",
        "OMPI_MCA_btl_vader_single_copy_mechanism": "none",
        "OMPI_MCA_btl": "self,vader",
        "PYTHONPATH": os.path.join(BUILD, "python"),
        # Keeps hwloc (in mpirun and in mpi4py's processes) from probing the X displays
        # other tests start and stop beside these.
        "HWLOC_COMPONENTS": "-gl",
    })
    return env


def mpirun(nprocs, *command):
    """The completed run; a hang past the guard fails the test instead of the suite."""
    args = [MPIRUN, "--oversubscribe", "--allow-run-as-root", "-np", str(nprocs), *command]
    return subprocess.run(args, env=mpi_env(), capture_output=True, text=True, timeout=120)


def batch(nprocs, *args):
    """quorvex --batch in `nprocs` processes (1: without mpirun, the one-process run)."""
    if nprocs == 1:
        env = dict(os.environ)
        env.pop("DISPLAY", None)
        return subprocess.run([QUORVEX, "--batch", *args], env=env, capture_output=True, text=True, timeout=120)
    return mpirun(nprocs, QUORVEX, "--batch", *args)
