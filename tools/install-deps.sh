#!/usr/bin/env bash
# Installs the Debian packages the project needs; installs only what is missing
# and refreshes the package lists at most once per run.
# --fuzz: also the fuzzing build's compiler and libFuzzer (`make fuzz`).
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config
  libgtest-dev libgmock-dev
  libxtensor-dev libxsimd-dev xtl-dev
  libfftw3-dev libgsl-dev libhdf5-dev libfast-float-dev
  libvtk9-dev
  libwxgtk3.2-dev
  pybind11-dev python3-dev python3-numpy python3-matplotlib python3-pytest
  xvfb xauth fonts-dejavu-core librsvg2-dev libcairo2-dev
  gfortran openmpi-bin libopenmpi-dev python3-mpi4py
)
FUZZ_PACKAGES=(clang-14 libfuzzer-14-dev)

for arg in "$@"; do
  case "$arg" in
    --fuzz) PACKAGES+=("${FUZZ_PACKAGES[@]}") ;;
    *) echo "install-deps.sh: unknown option $arg" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing missing packages: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
