#!/bin/bash
# Makes tutorials/{cavity,cavityGrade,pitzDaily}: three of OpenFOAM's own
# tutorial cases, meshed and run for a few steps, with OpenFOAM's own cell
# centres and volumes beside each as the oracle (tutorials/<case>/oracle/C, V). Needs Debian's
# `openfoam` and `openfoam-examples` packages (v1912); the tests need neither.
#
# cavity:      one uniform block, 20 x 20 x 1 cells;
# cavityGrade: four graded blocks, 20 x 20 x 1 cells, a tensor-product grid
#              whose cells blockMesh numbers block by block;
# pitzDaily:   twelve graded blocks around a backward-facing step, 12 225
#              cells, not a tensor-product grid.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
out="$here/tutorials"
examples=/usr/share/doc/openfoam-examples/examples/incompressible
export WM_PROJECT_DIR=${WM_PROJECT_DIR:-/usr/share/openfoam}

set_entry() {  # case entry value
    foamDictionary "$1/system/controlDict" -entry "$2" -set "$3" > /dev/null
}

# A fresh copy of a tutorial (some of its files are gzipped), shortened.
copy_case() {  # source name startTime endTime writeInterval
    local d="$out/$2"
    rm -rf "$d"
    cp -r "$1" "$d"
    chmod -R u+w "$d"
    find "$d" -name '*.gz' -exec gunzip -f {} +
    rm -f "$d"/Allrun "$d"/Allclean "$d"/system/mapFieldsDict "$d"/system/streamlines "$d"/system/PDRblockMeshDict
    foamDictionary "$d/system/controlDict" -entry functions -remove > /dev/null 2>&1 || true
    set_entry "$d" startFrom startTime
    set_entry "$d" startTime "$3"
    set_entry "$d" endTime "$4"
    set_entry "$d" writeControl timeStep
    set_entry "$d" writeInterval "$5"
    set_entry "$d" writeFormat ascii
}

# Keeps only what a reader needs: the mesh, U and p, and the dictionaries.
tidy() {
    local d=$1
    rm -rf "$d"/log.* "$d"/*/uniform "$d"/dynamicCode "$d"/postProcessing
    find "$d" -mindepth 2 -maxdepth 2 -type f \( -path "$d/[0-9]*" \) ! -name U ! -name p -delete
}

# OpenFOAM's own cell centres of the mesh, from a scratch copy.
oracle() {
    local d=$1 scratch
    scratch=$(mktemp -d)
    cp -r "$d/system" "$d/constant" "$scratch/"
    mkdir "$scratch/0"
    (cd "$scratch" && postProcess -func writeCellCentres -time 0 > log.cellCentres &&
        postProcess -func writeCellVolumes -time 0 > log.cellVolumes)
    mkdir -p "$d/oracle"
    cp "$scratch/0/C" "$scratch/0/V" "$d/oracle/"
    rm -rf "$scratch"
}

mkdir -p "$out"
# icoFoam with deltaT 0.005 (cavity) and 0.0025 (cavityGrade): three time directories each.
copy_case "$examples/icoFoam/cavity/cavity" cavity 0 0.01 1
copy_case "$examples/icoFoam/cavity/cavityGrade" cavityGrade 0 0.005 1
# simpleFoam, steady: iterations 1 and 2 beside the initial fields.
copy_case "$examples/simpleFoam/pitzDaily" pitzDaily 0 2 1

for name in cavity cavityGrade; do
    (cd "$out/$name" && blockMesh > log.blockMesh && icoFoam > log.icoFoam)
done
(cd "$out/pitzDaily" && blockMesh > log.blockMesh && simpleFoam > log.simpleFoam)

# cavityGrade's four blocks at 3 x 2 x 2 cells each, meshed only: the lid's
# faces come block by block over a plane two cells deep, not x fastest over it.
copy_case "$examples/icoFoam/cavity/cavityGrade" cavityGrade3d 0 0.005 1
sed -i 's/(10 10 1)/(3 2 2)/' "$out/cavityGrade3d/system/blockMeshDict"
(cd "$out/cavityGrade3d" && blockMesh > log.blockMesh)

for name in cavity cavityGrade pitzDaily cavityGrade3d; do
    tidy "$out/$name"
    oracle "$out/$name"
done
du -sh "$out"/*
