#!/bin/sh
# Rewrites the VTK series of this folder with tools/vtk_series (VTK's own writer).
# usage: tests/data/vtk/make.sh [build/tools/vtk_series]
set -e
gen=$(realpath "${1:-build/tools/vtk_series}")
cd "$(dirname "$0")"
rm -rf default ascii binary raw raw-zlib base64 single bad/*/
rm -f bad/*.vtr

# One "Vector" series (vel) and one "Scalar" series (rho) per encoding the writer has.
series() {  # dir mode steps [type]
  mkdir -p "$1"
  "$gen" "$1" --name vel --kind vector --mode "$2" --steps "$3" --type "${4:-double}"
  "$gen" "$1" --name rho --kind scalar --mode "$2" --steps "$3" --type "${4:-double}"
}
series default default 0,50,3
series ascii ascii 200,100,3    # starts at step 200
series binary binary 0,10,2 float
series raw raw 0,10,2
series raw-zlib raw-zlib 0,10,2
series base64 base64 0,10,2

# One file; a single cell along y and z.
mkdir -p single
"$gen" single --name cube --kind scalar --x 0,1,2,3 --y 0,2 --z 4,5.5 --steps 7,1,1

# Broken inputs: each series' first file is sound unless said otherwise.
mkdir -p bad
b() { "$gen" bad "$@"; }
# Cut inside the appended data / inside the XML of the second file.
b --name cut --kind scalar --steps 0,10,2
head -c 1400 bad/cut.00000010.vtr > bad/tmp && mv bad/tmp bad/cut.00000010.vtr
b --name cutxml --kind vector --mode ascii --steps 0,10,2
head -c 900 bad/cutxml.00000010.vtr > bad/tmp && mv bad/tmp bad/cutxml.00000010.vtr
# Second file: its compressed array's header claims 2^31 - 1 blocks.
b --name blocks --kind scalar --steps 0,10,2
sed -i 's|_AQAAAACA|_////fwCA|' bad/blocks.00000010.vtr
# Second file empty.
b --name empty --kind scalar --steps 0,10,1
: > bad/empty.00000010.vtr
# Second file holds another array name; a series whose first file does.
b --name renamed --kind scalar --steps 0,10,1
b --name renamed --kind scalar --array Pressure --steps 10,10,1
b --name other --kind scalar --array Pressure --steps 0,10,2
# Second file on another grid: more cells / the same cells moved.
b --name regrid --kind vector --steps 0,10,1
b --name regrid --kind vector --cells 5,3,2 --steps 10,10,1
b --name moved --kind scalar --steps 0,10,1
b --name moved --kind scalar --x 0,0.5,1,1.5,2 --steps 10,10,1
# Second file: fewer values than cells / a vector of two components.
b --name short --kind scalar --mode ascii --steps 0,10,2
awk 'cut == 1 { $0 = "        " $1 " " $2; cut = 2 } /Name="Scalar"/ && !cut { cut = 1 } { print }' \
  bad/short.00000010.vtr > bad/tmp && mv bad/tmp bad/short.00000010.vtr
b --name twocomp --kind vector --mode ascii --steps 0,10,2
sed -i '0,/NumberOfComponents="3"/s//NumberOfComponents="2"/' bad/twocomp.00000010.vtr
