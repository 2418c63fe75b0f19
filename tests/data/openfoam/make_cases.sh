#!/bin/bash
# Makes the three small OpenFOAM test cases beside this script (ascii/,
# binary/, decomposed/) and their oracles. Needs OpenFOAM (Debian's `openfoam`
# package, v1912) and /usr/bin/python3; the library's tests need neither.
#
# The box is one uniform hex block, 8 x 12 x 4 cells over 0.8 x 0.72 x 0.2, so
# no two axes share a cell count or a spacing and a mix-up of axes shows.
# icoFoam runs a lid-driven flow to t = 0.015 and writes every 0.005
# (time directories 0, 0.005, 0.01, 0.015).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
# Debian puts the binaries on PATH; they only need to find their etc/ files.
export WM_PROJECT_DIR=${WM_PROJECT_DIR:-/usr/share/openfoam}
mpirun_opts=(-np 4)
if [ "$(id -u)" = 0 ]; then mpirun_opts+=(--allow-run-as-root --oversubscribe); fi

banner() {
    cat <<'EOF'
/*--------------------------------*- C++ -*----------------------------------*\
| =========                 |                                                 |
| \\      /  F ield         | OpenFOAM: The Open Source CFD Toolbox           |
|  \\    /   O peration     | Version:  v1912                                 |
|   \\  /    A nd           | Website:  www.openfoam.com                      |
|    \\/     M anipulation  |                                                 |
\*---------------------------------------------------------------------------*/
EOF
}

header() {  # class location object
    banner
    cat <<EOF
FoamFile
{
    version     2.0;
    format      ascii;
    class       $1;
    location    "$2";
    object      $3;
}
// * * * * * * * * * * * * * * * * * * * * * * * * * * * * * * * * * * * * * //

EOF
}

write_case() {  # directory writeFormat
    local d=$1 format=$2
    rm -rf "$d"
    mkdir -p "$d/system" "$d/constant" "$d/0"

    { header dictionary system blockMeshDict; cat <<'EOF'
scale   0.1;

vertices
(
    (0 0 0)
    (8 0 0)
    (8 7.2 0)
    (0 7.2 0)
    (0 0 2)
    (8 0 2)
    (8 7.2 2)
    (0 7.2 2)
);

blocks
(
    hex (0 1 2 3 4 5 6 7) (8 12 4) simpleGrading (1 1 1)
);

edges
(
);

boundary
(
    movingWall
    {
        type wall;
        faces
        (
            (3 7 6 2)
        );
    }
    fixedWalls
    {
        type wall;
        faces
        (
            (0 4 7 3)
            (2 6 5 1)
            (1 5 4 0)
            (0 3 2 1)
            (4 5 6 7)
        );
    }
);

mergePatchPairs
(
);

// ************************************************************************* //
EOF
    } > "$d/system/blockMeshDict"

    { header dictionary system controlDict; cat <<EOF
application     icoFoam;

startFrom       startTime;

startTime       0;

stopAt          endTime;

endTime         0.015;

deltaT          0.001;

writeControl    timeStep;

writeInterval   5;

purgeWrite      0;

writeFormat     $format;

writePrecision  8;

writeCompression off;

timeFormat      general;

timePrecision   6;

runTimeModifiable true;

// ************************************************************************* //
EOF
    } > "$d/system/controlDict"

    { header dictionary system fvSchemes; cat <<'EOF'
ddtSchemes
{
    default         Euler;
}

gradSchemes
{
    default         Gauss linear;
    grad(p)         Gauss linear;
}

divSchemes
{
    default         none;
    div(phi,U)      Gauss linear;
}

laplacianSchemes
{
    default         Gauss linear orthogonal;
}

interpolationSchemes
{
    default         linear;
}

snGradSchemes
{
    default         orthogonal;
}

// ************************************************************************* //
EOF
    } > "$d/system/fvSchemes"

    { header dictionary system fvSolution; cat <<'EOF'
solvers
{
    p
    {
        solver          PCG;
        preconditioner  DIC;
        tolerance       1e-06;
        relTol          0.05;
    }

    pFinal
    {
        $p;
        relTol          0;
    }

    U
    {
        solver          smoothSolver;
        smoother        symGaussSeidel;
        tolerance       1e-05;
        relTol          0;
    }
}

PISO
{
    nCorrectors     2;
    nNonOrthogonalCorrectors 0;
    pRefCell        0;
    pRefValue       0;
}

// ************************************************************************* //
EOF
    } > "$d/system/fvSolution"

    { header dictionary system decomposeParDict; cat <<'EOF'
numberOfSubdomains 4;

method          simple;

simpleCoeffs
{
    n               (2 2 1);
    delta           0.001;
}

// ************************************************************************* //
EOF
    } > "$d/system/decomposeParDict"

    { header dictionary constant transportProperties; cat <<'EOF'
nu              [0 2 -1 0 0 0 0] 0.01;

// ************************************************************************* //
EOF
    } > "$d/constant/transportProperties"

    { header volVectorField 0 U; cat <<'EOF'
dimensions      [0 1 -1 0 0 0 0];

internalField   uniform (0 0 0);

boundaryField
{
    movingWall
    {
        type            fixedValue;
        value           uniform (1 0 0.25);
    }

    fixedWalls
    {
        type            noSlip;
    }
}

// ************************************************************************* //
EOF
    } > "$d/0/U"

    { header volScalarField 0 p; cat <<'EOF'
dimensions      [0 2 -2 0 0 0 0];

internalField   uniform 0;

boundaryField
{
    movingWall
    {
        type            zeroGradient;
    }

    fixedWalls
    {
        type            zeroGradient;
    }
}

// ************************************************************************* //
EOF
    } > "$d/0/p"
}

# Keeps only what a reader needs.
tidy() {
    local d=$1
    rm -rf "$d"/log.* "$d"/*/uniform "$d"/processor*/*/uniform "$d"/dynamicCode "$d"/postProcessing
    find "$d" -name 'phi' -o -name 'phi.gz' | xargs -r rm -f
}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

for format in ascii binary; do
    d="$here/$format"
    write_case "$d" "$format"
    (cd "$d" && blockMesh > log.blockMesh && icoFoam > log.icoFoam)
    tidy "$d"
done

d="$here/decomposed"
write_case "$d" ascii
(cd "$d" && blockMesh > log.blockMesh && decomposePar > log.decomposePar &&
    mpirun "${mpirun_opts[@]}" icoFoam -parallel > log.icoFoam)
tidy "$d"

# Oracles: cell centres from OpenFOAM itself, paired with the ASCII field
# values. The binary case is converted to ASCII in a scratch copy; the
# decomposed one is reconstructed there (its processor cells would otherwise
# not be in global order).
oracle() {  # case-dir-in-scratch name
    (cd "$1" && postProcess -func writeCellCentres > log.cellCentres)
    /usr/bin/python3 "$here/make_oracle.py" "$1" "$here/oracle_$2.txt"
}

cp -r "$here/ascii" "$scratch/ascii"
oracle "$scratch/ascii" ascii

cp -r "$here/binary" "$scratch/binary"
# foamFormatConvert writes in controlDict's writeFormat: switch that to ascii first.
sed -i 's/^writeFormat .*/writeFormat     ascii;/' "$scratch/binary/system/controlDict"
(cd "$scratch/binary" && foamFormatConvert > log.convert)
oracle "$scratch/binary" binary

cp -r "$here/decomposed" "$scratch/decomposed"
(cd "$scratch/decomposed" && reconstructPar > log.reconstructPar)
oracle "$scratch/decomposed" decomposed

# Each processor's own cell centres: their boundaryField holds the centre of
# every patch face in the processor's face order (for the halo tests).
cp -r "$here/decomposed" "$scratch/decomposed_centres"
(cd "$scratch/decomposed_centres" &&
    mpirun "${mpirun_opts[@]}" postProcess -func writeCellCentres -time 0 -parallel > log.cellCentres)
for p in 0 1 2 3; do
    mkdir -p "$here/decomposed/oracle/processor$p"
    cp "$scratch/decomposed_centres/processor$p/0/C" "$here/decomposed/oracle/processor$p/"
done

du -sh "$here"
