import os

import numpy as np
import pytest

import kestory

NX, NY, NZ, NC, NREC = 4, 5, 2, 3, 3


def values(i, j, k, r, c):
    return 100.0 * i + 10.0 * j + k + 1000.0 * r + 0.25 * c


@pytest.fixture
def field(tmp_path):
    d = tmp_path / "run"
    d.mkdir()
    (d / "simulation_header").write_text(
        f"Averaging Bins in x ;  gnbins(1) ; {NX}\n"
        f"Averaging Bins in y ;  gnbins(2) ; {NY}\n"
        f"Averaging Bins in z ;  gnbins(3) ; {NZ}\n"
        "Domain in x ;  globaldomain(1)  ; 2.0\n"
        "Domain in y ;  globaldomain(2)  ; 5.0\n"
        "Domain in z ;  globaldomain(3)  ; 1.0\n")
    i, j, k, r, c = np.meshgrid(np.arange(NX), np.arange(NY), np.arange(NZ), np.arange(NREC), np.arange(NC),
                                indexing="ij")
    # x fastest, then y, z, component, records back to back.
    values(i, j, k, r, c).astype(np.float64).transpose(3, 4, 2, 1, 0).tofile(d / "vbins")
    return kestory.Field(kestory.MD_RawData(str(d), "vbins", "d", 3))


def test_family_and_write_keywords(field, tmp_path):
    assert field.family() == "field"
    data = field.read(0, 2)
    out = tmp_path / "copy"
    out.mkdir()
    field.write(data, str(out), "vcopy", startrec=1, endrec=3, dryrun=False, verbose=False, separate_outfiles=True)
    written = np.fromfile(out / "vcopy", dtype=np.float64)
    assert written.size == 2 * NX * NY * NZ * NC
    assert written[0] == values(0, 0, 0, 1, 0)
    field.write(data, str(out), "dry", dryrun=True)
    assert not (out / "dry").exists()
    with pytest.raises(TypeError, match="colour"):
        field.write(data, str(out), "x", colour=1)


def test_write_dx_file_returns_mean_extremes_and_takes_read_options(field, tmp_path):
    out = tmp_path / "dx"
    out.mkdir()
    result = field.write_dx_file(1, 3, writedir=str(out), component=2, norm=False, origin=[0.0, 0.0, 0.0])
    assert isinstance(result, tuple) and len(result) == 2
    lo, hi = result
    assert lo == pytest.approx(1500.5)  # records 1 and 2: minima 1000.5 and 2000.5
    assert hi == pytest.approx(1500.5 + 300 + 40 + 1)
    assert sorted(os.listdir(out)) == ["DATA1.dx", "DATA2.dx"]
    lines = (out / "DATA1.dx").read_text().splitlines()
    assert lines[0] == "object 1 class gridpositions counts       5       6       3"
    assert lines[1] == "origin" + "%16g" % 0 * 3

    assert field.write_dx_file(0, 1, str(out), norm=True) == (0.0, 1.0)
    # Read options pass on to the read: only x bins 1 and 2.
    lo, hi = field.write_dx_file(0, 1, str(out), binlimits=[(1, 3), None, None])
    assert (lo, hi) == (100.0, 200.0 + 40 + 1)
    with pytest.raises(TypeError):
        field.write_dx_file(0, 1, str(out), colour="red")
    with pytest.raises(ValueError):
        field.write_dx_file(0, 1, str(out), origin=[1.0, 2.0])
    with pytest.raises(kestory.OutsideRecRange):
        field.write_dx_file(0, NREC + 1, str(out))


def test_vertices_and_faces(field):
    cells = field.read(0, 0)[:, :, :, 0, 0]
    zoomed = field.cellcentre2vertex(cells)
    assert isinstance(zoomed, np.ndarray) and zoomed.shape == (NX + 1, NY + 1, NZ + 1)
    assert zoomed[0, 0, 0] == pytest.approx(cells[0, 0, 0])
    assert zoomed[-1, -1, -1] == pytest.approx(cells[-1, -1, -1])
    interp = field.cellcentre2vertex(cells, method="interp")
    assert interp.shape == (NX + 1, NY + 1, NZ + 1)
    # The data are linear in the indices, so the vertex half a bin before the
    # first centre is the first cell less half a step on every axis.
    assert interp[0, 0, 0] == pytest.approx(cells[0, 0, 0] - 50 - 5 - 0.5)

    faces = field.cellcentre2surface(cells)
    assert faces.shape == (NX, NY, NZ, 6)
    np.testing.assert_allclose(faces[:, :, :, 3] - faces[:, :, :, 0], 100.0)
    np.testing.assert_allclose(faces[1:, :, :, 0], 0.5 * (cells[1:] + cells[:-1]))

    for call in (lambda: field.cellcentre2vertex(cells, method="linear"),
                 lambda: field.cellcentre2surface(cells, method="zoom")):
        with pytest.raises(ValueError, match="^Unknown method$"):
            call()
    with pytest.raises(ValueError):
        field.cellcentre2surface(cells[:2])


def test_interpolator_is_callable_and_feeds_interp_3Darrays(field):
    cells = field.read(0, 0)[:, :, :, 0, 1]
    fn = field.field_interpolator(cells)
    x, y, z = field.grid
    assert fn(x[1], y[2], z[0]) == pytest.approx(cells[1, 2, 0])
    assert isinstance(fn(x[1], y[2], z[0]), float)
    # Broadcasts over arrays, and extrapolates linearly (x spacing 0.5: 100 per 0.5).
    got = fn(np.array([x[0] - 0.5, x[-1] + 0.5]), y[0], z[0])
    np.testing.assert_allclose(got, [cells[0, 0, 0] - 100, cells[-1, 0, 0] + 100])

    xs, ys, zs = [0.0, 0.1], [-1.0, 0.0, 1.0], [0.0]
    from_interp = kestory.Field.interp_3Darrays(fn, xs, ys, zs)
    from_lambda = field.interp_3Darrays(lambda a, b, c: fn(a, b, c), x=xs, y=ys, z=zs)
    assert from_interp.shape == (2, 3, 1)
    np.testing.assert_array_equal(from_interp, from_lambda)
    plain = kestory.Field.interp_3Darrays(lambda a, b, c: a + 10 * b + 100 * c, [1, 2], [3], [4, 5])
    np.testing.assert_array_equal(plain[:, 0, :], [[431, 531], [432, 532]])
    with pytest.raises(ZeroDivisionError):
        kestory.Field.interp_3Darrays(lambda a, b, c: 1 / 0, [1], [1], [1])


def test_profile_mapping(field):
    Ny, a, b = 9, 0.0, 2.0
    even = np.linspace(a, b, Ny)
    on_cosine = field.map_data_lineartocosine(3 * even + 1, Ny, a, b, plot=False)
    assert isinstance(on_cosine, np.ndarray) and on_cosine.shape == (Ny,)
    k = np.arange(Ny)
    np.testing.assert_allclose(on_cosine, 3 * (0.5 * (b + a) - 0.5 * (b - a) * np.cos(k * np.pi / (Ny - 1))) + 1,
                               atol=1e-12)
    back = kestory.Field.map_data_cosinetolinear(values=on_cosine, Ny=Ny, a=a, b=b)
    np.testing.assert_allclose(back, 3 * even + 1, atol=1e-12)
    with pytest.raises(ValueError):
        kestory.Field.map_data_cosinetolinear(on_cosine, Ny + 1, a, b)


def test_lineartocosine_plot_draws_both_profiles(field, monkeypatch):
    matplotlib = pytest.importorskip("matplotlib")
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    shown = []
    monkeypatch.setattr(plt, "show", lambda *a, **kw: shown.append([l.get_label() for l in plt.gca().get_lines()]))
    field.map_data_lineartocosine(np.linspace(0, 1, 5) ** 2, 5, 0.0, 1.0, plot=True)
    assert shown == [["lineartocosine Before", "lineartocosine After"]]
    plt.close("all")


def test_map_3Ddata_needs_the_cosine_grid(field, capsys):
    data = field.read(0, 1)
    with pytest.raises(ValueError, match="Ny, a and b"):
        field.map_3Ddata_cosinetolinear(data)
    with pytest.raises(ValueError):
        field.map_3Ddata_cosinetolinear(data, Ny=NY, a=0.0)
    with pytest.raises(ValueError):
        field.map_3Ddata_cosinetolinear(data, flipdir=[True, True, False], Ny=NY, a=0.0, b=1.0)
    out = field.map_3Ddata_cosinetolinear(data, flipdir=[False, True, False], Ny=NY, a=0.0, b=1.0)
    assert out.shape == data.shape
    lines = capsys.readouterr().out.splitlines()
    assert len(lines) == NX * NZ * 2 * NC
    assert lines[0] == "(0, 0, 0, 0)" and lines[-1] == f"({NX - 1}, {NZ - 1}, 1, {NC - 1})"


def test_write_asciifield_returns_the_paths(field, tmp_path):
    out = tmp_path / "asc"
    out.mkdir()
    paths = field.write_asciifield(0, 2, writedir=str(out), maptocosine=False)
    assert paths == [str(out) + "/u0.asc", str(out) + "/u1.asc"]
    first = np.loadtxt(paths[0])
    assert first.size == NX * NY * NZ * NC
    assert first[0] == values(0, NY - 1, 0, 0, 0)  # y walked from the top by default
    assert first[1] == values(0, NY - 1, 0, 0, 1)  # components innermost
    mapped = field.write_asciifield(1, 2, str(out), True, [False, False, False], Ny=NY, a=0.0, b=1.0)
    assert mapped == [str(out) + "/u1.asc"]
    with pytest.raises(ValueError):
        field.write_asciifield(0, 1, str(out))  # mapping asked for, but no grid
