#!/usr/bin/python3
"""Writes the fuzz targets' seed corpora, derived from tests/data, into OUT/<target>/.

Usage: make_seeds.py TESTS_DATA OUT

Each seed is named by the SHA-1 of its bytes, so a file found twice is kept once.
Inputs standing for several files join them with the separator line the target
bodies split on (fuzz/targets/fuzz_target.hpp).
"""
import hashlib
import pathlib
import shutil
import struct
import sys

SEPARATOR = b"\n--qvfuzz-next-file--\n"
MESH_FILES = ("boundary", "points", "faces", "owner", "neighbour")
# md_records' option byte: bit 0 integer elements, bits 1-2 values per bin - 1, bit 3 one file per record.
MD_DOUBLES, MD_INTEGERS, MD_PER_RECORD = 0x00, 0x01, 0x08


def add(out, target, data):
    d = out / target
    d.mkdir(parents=True, exist_ok=True)
    (d / hashlib.sha1(data).hexdigest()).write_bytes(data)


def files_under(root):
    return sorted(p for p in root.rglob("*") if p.is_file())


def is_fuzz_finding(path, data):
    return "fuzz" in path.relative_to(data).parts


def md_header(nx, ny, nz, extra=""):
    lines = [f"Number of bins in {a} ; gnbins({i}) ; {n}" for i, (a, n) in enumerate(zip("xyz", (nx, ny, nz)), 1)]
    lines += [f"Domain in {a} ; globaldomain({i}) ; {v}" for i, (a, v) in enumerate(zip("xyz", (2.0, 3.0, 1.5)), 1)]
    lines += ["Date of the run ; sim_date ; 20240131", "Records of mass ; Nmass_ave ; 10"]
    return ("\n".join(lines) + "\n" + extra).encode()


def md_seeds(data, out):
    for header in sorted((data / "md").rglob("simulation_header")):
        if is_fuzz_finding(header, data):
            continue
        add(out, "md_header", header.read_bytes())
        records = header.with_name("mbins")
        if records.is_file():
            for option in (MD_DOUBLES, MD_PER_RECORD):
                add(out, "md_records", bytes([option]) + header.read_bytes() + SEPARATOR + records.read_bytes())
    # A grid with more than one bin per axis, in both element types and both file forms.
    header = md_header(2, 3, 1)
    add(out, "md_header", header)
    doubles = [struct.pack("<6d", *(r * 10.0 + i for i in range(6))) for r in range(3)]
    integers = [struct.pack("<6i", *(r * 10 + i for i in range(6))) for r in range(3)]
    add(out, "md_records", bytes([MD_DOUBLES]) + header + SEPARATOR + b"".join(doubles))
    add(out, "md_records", bytes([MD_INTEGERS]) + header + SEPARATOR + b"".join(integers))
    add(out, "md_records", bytes([MD_PER_RECORD]) + header + SEPARATOR + SEPARATOR.join(doubles))
    cylinder = md_header(2, 3, 1, "Cylindrical bins ; cpol_bins ; T\nInner radius ; r_io ; 0.5\nOuter radius ; r_oi ; 1.0\n")
    add(out, "md_header", cylinder)
    add(out, "md_records", bytes([MD_DOUBLES]) + cylinder + SEPARATOR + b"".join(doubles))


def is_mesh_file(path):
    return path.parent.name == "polyMesh"


def is_dictionary(path):
    return path.parent.name in ("system", "constant") and not is_mesh_file(path)


def openfoam_seeds(data, out):
    for path in files_under(data / "openfoam"):
        if is_fuzz_finding(path, data) or path.suffix in (".md", ".py", ".sh", ".txt"):
            continue
        if is_mesh_file(path):
            add(out, "of_mesh", path.read_bytes())
        elif is_dictionary(path):
            add(out, "of_dictionary", path.read_bytes())
        else:
            add(out, "of_field", path.read_bytes())
    for mesh in sorted((data / "openfoam").rglob("polyMesh")):
        if all((mesh / name).is_file() for name in MESH_FILES):
            add(out, "of_mesh", SEPARATOR.join((mesh / name).read_bytes() for name in MESH_FILES))


def lammps_seeds(data, out):
    """Each chunk file alone, and each beside its run's log; one 2 x 2 x 2 grid with a log naming it."""
    for path in files_under(data / "lammps"):
        if is_fuzz_finding(path, data) or path.suffix == ".md" or path.name.startswith(("in.", "log.")):
            continue
        add(out, "lammps_chunk", path.read_bytes())
        log = path.with_name("log.lammps")
        if log.is_file():
            add(out, "lammps_chunk", path.read_bytes() + SEPARATOR + log.read_bytes())
    lines = ["# Chunk-averaged data", "# Timestep Number-of-chunks Total-count",
             "# Chunk Coord1 Coord2 Coord3 Ncount vx vy vz temp c_myKE c_eng"]
    for step in (100, 200):
        lines.append(f"{step} 8 16")
        lines += [f"{i + 1} {i // 4 + 0.5} {i // 2 % 2 + 0.5} {i % 2 + 0.5} {i % 3} {step * 0.01 * i} 0 0 1 0.5 -2"
                  for i in range(8)]
    chunks = ("\n".join(lines) + "\n").encode()
    log = (b"compute cc1 all chunk/atom bin/3d x lower 1 y lower 1 z lower 1\n"
           b"fix profile1 all ave/chunk 1 1 100 cc1 vx vy vz temp c_myKE c_eng file lammps/3dgrid\n")
    add(out, "lammps_chunk", chunks)
    add(out, "lammps_chunk", chunks + SEPARATOR + log)


# The viewer's command line, one argument per line, as the CLI tests use it.
COMMAND_LINES = [
    "--help", "--version", "-d\n/nowhere", "--fdir=/nowhere\n--batch", "-d/nowhere\n--batch\n--rec\n3",
    "--batch\n--field\nmbins\n--plottype\nContour\n--normal\n1\n--component\n0\n--rec\n2\n--recwidth\n1"
    "\n--bin\n1\n--binwidth\n0\n--savefigure\nout.png\n--writedatacsv\nout.csv\n--writescript\nout.py",
    "--rec\n-5", "--batch\n--rec\nx", "--field\nU", "--bogus\n-x", "--fdir",
]


def cmdline_seeds(out):
    for line in COMMAND_LINES:
        add(out, "cmdline", line.encode())


def serial_cfd_seeds(data, out):
    """Every continuum_header under tests/data/serial_cfd (the broken ones too), and the
    header of the 2 x 1-cell grid the target writes its velocity file for."""
    for header in sorted((data / "serial_cfd").rglob("continuum_header")):
        if not is_fuzz_finding(header, data):
            add(out, "serial_cfd_header", header.read_bytes())
    values = {"nx": "2", "ny": "1", "nz": "1", "lx": "2.0", "ly": "1.0", "lz": "1.0", "rho": "0.8",
              "continuum_tplot": "10"}
    add(out, "serial_cfd_header", "".join(f"Parameter ;  {k} ; {v}\n" for k, v in values.items()).encode())


def cfd_seeds(data, out):
    """Each report and input alone; subdomain records as pieces (the records of a
    directory, each broken file, a record with the extra x and z layer, file names)."""
    cfd = data / "cfd"
    for path in files_under(cfd):
        if is_fuzz_finding(path, data):
            continue
        if path.name == "report":
            add(out, "cfd_report", path.read_bytes())
        elif path.name == "input":
            add(out, "cfd_input", path.read_bytes())
        elif "SubDom" in path.name:
            add(out, "cfd_subdomain", path.read_bytes())
    couette = cfd / "couette"
    first, second = (couette / "SubDom_dble.100").read_bytes(), (couette / "SubDom_dble.200").read_bytes()
    add(out, "cfd_subdomain", first + SEPARATOR + second)
    for name in (b"SubDom.dble.3", b"SubDom_dble", b".SubDom_dble.7", b"uSubDom_dble.5", b"SubDom_dble.x"):
        add(out, "cfd_subdomain", first + SEPARATOR + second + SEPARATOR + name)
    # The same record with one more x and z layer: values [c][y][x][z] of 13 x 6 x 3 x 1, padded to 4 x 2.
    values = struct.unpack("<%dd" % (len(first) // 8), first)
    padded = []
    for c in range(13):
        for y in range(6):
            for x in range(4):
                for z in range(2):
                    padded.append(values[(c * 6 + y) * 3 + x] if x < 3 and z == 0 else -1.0)
    add(out, "cfd_subdomain", struct.pack("<%dd" % len(padded), *padded))


# Record names of a channelflow run, as its tests use them.
CHANNELFLOW_NAMES = ["u0.h5\nu5.h5\nu10.h5", "u12.500.h5\nu1000.h5", "unext.h5\nu.h5\nu12..5.h5", "u0.h5dump.txt"]


def channelflow_seeds(data, out):
    for path in files_under(data / "channelflow"):
        if path.name.endswith("fieldprops.txt"):
            add(out, "channelflow_fieldprops", path.read_bytes())
    for names in CHANNELFLOW_NAMES:
        add(out, "channelflow_names", names.encode())


def molecule_count(run):
    """globalnp of the run's simulation_header, else the atoms a LAMMPS log says it created."""
    header = run / "simulation_header"
    if header.is_file():
        for parts in (line.split(";") for line in header.read_text().splitlines()):
            if len(parts) > 2 and parts[1].strip() == "globalnp":
                return int(parts[2])
    log = run / "lammps" / "log.lammps"
    if log.is_file():
        return sum(int(w) for l in log.read_text().splitlines() if "Created" in l and "atoms" in l
                   for w in l.split() if w.isdigit())
    return 1


def fortran_record(payload):
    return struct.pack("<I", len(payload)) + payload + struct.pack("<I", len(payload))


def molecule_seeds(data, out):
    """The molecule files of tests/data/molecules (trajectories and PSF prefixed with the run's
    molecule count as two bytes) and one small well-formed file of each kind."""
    for path in files_under(data / "molecules"):
        if is_fuzz_finding(path, data):
            continue
        count = struct.pack("<H", molecule_count(path.parent) & 0xFFFF)
        if path.name in ("final_state", "initial_state"):
            add(out, "mol_state", path.read_bytes())
        elif path.name == "vmd_out.dcd":
            add(out, "mol_dcd", count + path.read_bytes())
        elif path.name == "vmd_temp.dcd":
            add(out, "mol_raw_traj", count + path.read_bytes())
        elif path.name.startswith("vmd_out.psf"):
            add(out, "mol_psf", count + path.read_bytes())
        elif path.name.startswith("monomers_"):
            add(out, "mol_monomers", path.read_bytes())
        elif path.name == "surface.grid":
            add(out, "mol_surface_grid", b"\x05" + path.read_bytes())
    # Three molecules, one tethered (tag 5), with rtrue and global numbers.
    data_part = b"".join(struct.pack("<7d", tag, i, i, 0, 1, 1, 1) + struct.pack("<3d", i, i, i)
                         + (struct.pack("<3d", 0, 0, 0) if tag == 5 else b"") + struct.pack("<d", i + 1)
                         for i, tag in enumerate((0, 5, 0)))
    ints = [3, 1, 1, 1, 10, 1, 1, 2, 1, 1, 1, 0, 1, 0, 0, 2, 1, 1, 2, 1, 0, 1]
    add(out, "mol_state", data_part + struct.pack("<22i", *ints) + struct.pack("<14d", *range(14))
        + struct.pack("<2iq", 0, 1, len(data_part)))
    raw = struct.pack("<120f", *range(120))
    add(out, "mol_raw_traj", struct.pack("<H", 10) + raw)
    dcd = fortran_record(b"CORD" + bytes(80)) + fortran_record(bytes(84)) + fortran_record(struct.pack("<i", 10))
    for frame in range(2):
        dcd += fortran_record(struct.pack("<6d", 1, 90, 1, 90, 90, 1))
        dcd += b"".join(fortran_record(raw[40 * a:40 * a + 40]) for a in range(3))
    add(out, "mol_dcd", struct.pack("<H", 10) + dcd)
    atoms = [f"  {i} N 1 ARG {i % 3} T{i} 0.0 1.0 0\n".encode() for i in range(1, 9)]
    psf = [b"PSF\n\n       1 !NTITLE\n\n       8 !NATOM\n" + atoms[0] + atoms[1], atoms[2] + b"\n" + atoms[3],
           atoms[4] + atoms[5], atoms[6] + atoms[7] + b"\n       0 !NBOND: bonds\n"]
    add(out, "mol_psf", struct.pack("<H", 9) + SEPARATOR.join(psf))
    add(out, "mol_monomers", b"1 7 1 0 2 0 0\n2 7 2 0 5 0 0\n3 0 0 0 0 0 0\n" + SEPARATOR + b"4 7 3 0 2 0 0\n")
    add(out, "mol_surface_grid", b"\x09" + struct.pack("<30d", *range(30)))


def vmd_seeds(data, out):
    """Each results directory's header and progress under tests/data/vmd, joined."""
    for header in sorted((data / "vmd").rglob("simulation_header")):
        if is_fuzz_finding(header, data):
            continue
        progress = header.with_name("simulation_progress")
        add(out, "vmd_progress", header.read_bytes() + SEPARATOR + (progress.read_bytes() if progress.is_file() else b""))


def coupled_seeds(data, out):
    """Every broken coupler_header under tests/data/coupled/bad, and a header that
    fits the 2 x 2 x 1 continuum cells the target writes beside it."""
    for path in sorted((data / "coupled" / "bad").glob("*")):
        if path.is_file() and path.suffix != ".md" and not is_fuzz_finding(path, data):
            add(out, "coupled_header", path.read_bytes())
    values = {"icmin_olap": 1, "icmax_olap": 2, "jcmin_olap": 1, "jcmax_olap": 1, "kcmin_olap": 1,
              "kcmax_olap": 1, "icmin_cnst": 1, "icmax_cnst": 2, "jcmin_cnst": 1, "jcmax_cnst": 1,
              "kcmin_cnst": 1, "kcmax_cnst": 1, "density_cfd": 0.8}
    add(out, "coupled_header", "".join(f"Coupler ;  {k} ; {v}\n" for k, v in values.items()).encode())


def main():
    data, out = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
    shutil.rmtree(out, ignore_errors=True)
    md_seeds(data, out)
    lammps_seeds(data, out)
    openfoam_seeds(data, out)
    cmdline_seeds(out)
    serial_cfd_seeds(data, out)
    cfd_seeds(data, out)
    channelflow_seeds(data, out)
    molecule_seeds(data, out)
    vmd_seeds(data, out)
    coupled_seeds(data, out)


if __name__ == "__main__":
    main()
