"""xr.open_dataset(path, engine="bandpeel"): the scene's pixels as
bandpeel.read gives them, read lazily; its place as GDAL reads the GeoTIFF
of the same scene; north-up; time, facts, no data and radiance; many
scenes in time; Dask chunks and workers."""

import json
import pathlib
import pickle
import subprocess
import warnings

import numpy as np
import pytest

import bandpeel

xr = pytest.importorskip("xarray")
from conftest import BANDPEEL  # noqa: E402


@pytest.fixture(scope="module")
def products(tmp_path_factory, make_scene):
    """An XS product, a Pan one, three of one grid cell on three dates, and
    one without a leader."""
    root = tmp_path_factory.mktemp("xarray")
    make_scene("--product", root / "xs", "--pattern", "land", "--lines", 700, "--pixels", 600, "--seed", 3)
    make_scene("--product", root / "pan", "--pattern", "land", "--bands", 1, "--satellite", 1, "--lines", 800,
               "--pixels", 900, "--centre", "-33.9,18.4", "--orientation", "-20")
    for i, date in enumerate(("19940612102345", "19950701101010", "19960505103030")):
        make_scene("--product", root / f"cell{i}", "--pattern", "land", "--lines", 300, "--pixels", 320, "--seed",
                   10 + i, "--date", date, "--grid", "48,263")
    make_scene("--product", root / "bare", "--lines", 50, "--pixels", 60)
    (root / "bare" / "LEAD_01.DAT").unlink()
    return root


def imagery(products, name):
    return str(products / name / "IMAG_01.DAT")


def tiff(path, tmp_path, *args):
    out = tmp_path / "scene.tif"
    with open(out, "wb") as f:
        subprocess.run([str(BANDPEEL), *args, "--tiff", path], stdout=f, stderr=subprocess.DEVNULL, check=True)
    return str(out)


@pytest.mark.parametrize("selection", [
    {},
    {"band": 1},
    {"y": slice(100, 200)},
    {"y": slice(650, None), "x": slice(10, 20)},
    {"y": [3, 500, 7], "x": [599, 0]},
    {"band": [2, 0], "y": 5},
    {"y": slice(None, None, 37), "x": slice(5, 590, 11)},
])
def test_values_equal_read(products, selection):
    path = imagery(products, "xs")
    ds = xr.open_dataset(path, engine="bandpeel", mask_and_scale=False)
    assert ds.band_data.dtype == np.uint8 and ds.band_data.dims == ("band", "y", "x")
    whole = np.stack([bandpeel.read(path, band=b) for b in (1, 2, 3)])
    expected = xr.DataArray(whole, dims=("band", "y", "x")).isel(selection).values
    assert np.array_equal(ds.band_data.isel(selection).values, expected)


def test_bands_are_named_and_selected(products):
    ds = xr.open_dataset(imagery(products, "xs"), engine="bandpeel")
    assert list(ds.band.values) == [1, 2, 3] and list(ds.band_name.values) == ["XS1", "XS2", "XS3"]
    pan = xr.open_dataset(imagery(products, "pan"), engine="bandpeel")
    assert list(pan.band_name.values) == ["PAN"]
    assert xr.open_dataset(imagery(products, "xs"), engine="bandpeel", bands=[3]).band_data.shape == (1, 700, 600)


def test_found_without_naming_the_engine(products, tmp_path):
    ds = xr.open_dataset(imagery(products, "xs"))
    assert ds.band_data.shape == (3, 700, 600)
    # by the first record's codes, whatever the file's name
    other = tmp_path / "scene.bin"
    other.write_bytes(pathlib.Path(imagery(products, "xs")).read_bytes())
    assert xr.open_dataset(other).band_data.shape == (3, 700, 600)


def read_bytes():
    for line in pathlib.Path("/proc/self/io").read_text().splitlines():
        if line.startswith("rchar:"):
            return int(line.split()[1])
    return 0


def test_a_window_far_down_reads_about_its_lines(tmp_path, make_scene):
    make_scene("--product", tmp_path / "big", "--pattern", "ramp", "--bands", 1, "--lines", 6000, "--pixels", 6000)
    path = str(tmp_path / "big" / "IMAG_01.DAT")
    ds = xr.open_dataset(path, engine="bandpeel", mask_and_scale=False)
    before = read_bytes()
    window = ds.band_data.isel(y=slice(5000, 5100)).values
    used = read_bytes() - before
    assert window.shape == (1, 100, 6000)
    assert np.array_equal(window[0], bandpeel.read(path, band=1, window=(0, 5001, 0, 5100)))
    # 100 records of 8640 bytes, and a little: not the 52 MB of the scene
    assert used < 3 * 100 * 8640, used


def test_place_is_the_geotiffs(products, tmp_path):
    """The native grid is turned: its place is ground control points that lie
    where GDAL's GeoTransform of the --tiff output puts them, with the same
    GeoTransform as an attribute; rio.transform() is the identity (pixels),
    and what needs an affine raises rather than answer wrongly."""
    pytest.importorskip("rioxarray")
    gdal = pytest.importorskip("osgeo.gdal")
    path = imagery(products, "xs")
    ds = xr.open_dataset(path, engine="bandpeel")
    assert ds.rio.crs.to_epsg() == 4326
    gt = gdal.Open(tiff(path, tmp_path, "--rgb")).GetGeoTransform()
    assert np.allclose([float(v) for v in ds.attrs["placement"].split()], gt, rtol=0, atol=1e-12)
    gcps = ds.band_data.rio.get_gcps()
    assert len(gcps) == 5
    for p in gcps:
        assert p.x == pytest.approx(gt[0] + p.col * gt[1] + p.row * gt[2], abs=1e-12)
        assert p.y == pytest.approx(gt[3] + p.col * gt[4] + p.row * gt[5], abs=1e-12)
    band = ds.band_data.sel(band=2)
    assert tuple(band.rio.transform())[:6] == (1, 0, 0, 0, 1, 0)
    with pytest.raises(Exception, match="missing coordinates"):
        band.rio.bounds()
    with pytest.raises(Exception, match="missing coordinates"):
        band.rio.clip_box(1.40, 43.60, 1.45, 43.65)


def test_reproject_agrees_with_gdalwarp_of_the_turned_tiff(products, tmp_path):
    """rio.reproject of the native grid warps through its ground control
    points: at least 99 % of its pixels equal gdalwarp's of the turned
    --tiff onto the same grid, and as many are valid."""
    pytest.importorskip("rioxarray")
    gdal = pytest.importorskip("osgeo.gdal")
    path = imagery(products, "xs")
    band = xr.open_dataset(path, engine="bandpeel", mask_and_scale=False).band_data.sel(band=2)
    band = band.rio.write_nodata(0)
    ours = band.rio.reproject("EPSG:32631", resolution=20, resampling=0)
    left, bottom, right, top = ours.rio.bounds()
    warped = str(tmp_path / "warped.tif")
    subprocess.run(["gdalwarp", "-q", "-t_srs", "EPSG:32631", "-r", "near", "-ovr", "NONE", "-tr", "20", "20",
                    "-te", repr(left), repr(bottom), repr(right), repr(top), "-srcnodata", "0", "-dstnodata", "0",
                    tiff(path, tmp_path, "-2"), warped], check=True)
    dataset = gdal.Open(warped)  # held while its band is read
    theirs = dataset.GetRasterBand(1).ReadAsArray()
    mine = ours.values
    assert mine.shape == theirs.shape
    valid = (mine > 0) | (theirs > 0)
    assert abs(int((mine > 0).sum()) - int((theirs > 0).sum())) <= 0.01 * valid.sum()
    assert (mine[valid] == theirs[valid]).mean() >= 0.99


def test_without_a_leader_no_place_and_a_warning(products):
    with pytest.warns(bandpeel.xarray_backend.NoPlacement, match="no leader"):
        ds = xr.open_dataset(imagery(products, "bare"), engine="bandpeel")
    assert "spatial_ref" not in ds.coords and "time" not in ds.coords


@pytest.mark.parametrize("method", [True, "bilinear"])
def test_north_up_is_the_north_up_geotiff(products, tmp_path, method):
    pytest.importorskip("rioxarray")
    gdal = pytest.importorskip("osgeo.gdal")
    path = imagery(products, "pan")
    ds = xr.open_dataset(path, engine="bandpeel", north_up=method, mask_and_scale=False)
    name = "bilinear" if method == "bilinear" else "nearest"
    dataset = gdal.Open(tiff(path, tmp_path, f"--north-up={name}"))
    assert np.array_equal(ds.band_data.values[0], dataset.GetRasterBand(1).ReadAsArray())
    gt = dataset.GetGeoTransform()
    assert np.allclose(ds.x.values, gt[0] + (np.arange(dataset.RasterXSize) + 0.5) * gt[1])
    assert np.allclose(ds.y.values, gt[3] + (np.arange(dataset.RasterYSize) + 0.5) * gt[5])
    t = ds.rio.transform()
    assert np.allclose((t.c, t.a, t.b, t.f, t.d, t.e), gt, rtol=0, atol=1e-9)
    # a point by its place
    lon, lat = float(ds.x[40]), float(ds.y[60])
    assert ds.band_data.sel(x=lon, y=lat, method="nearest").values[0] == ds.band_data.values[0, 60, 40]


def test_reproject_round_trip(products):
    pytest.importorskip("rioxarray")
    ds = xr.open_dataset(imagery(products, "pan"), engine="bandpeel", north_up=True)
    band = ds.band_data.rio.write_nodata(np.nan, encoded=False)
    utm = band.rio.reproject("EPSG:32734", resampling=0)  # UTM 34 south, over Cape Town
    assert utm.rio.crs.to_epsg() == 32734
    back = utm.rio.reproject_match(band, resampling=0)
    a, b = band.values, back.values
    both = ~np.isnan(a) & ~np.isnan(b)
    assert both.sum() > 0.8 * (~np.isnan(a)).sum()
    assert (a[both] == b[both]).mean() > 0.9
    clipped = band.rio.clip_box(float(ds.x[100]), float(ds.y[300]), float(ds.x[300]), float(ds.y[100]))
    assert clipped.shape[1:] == (201, 201)


def test_time_and_facts_are_the_summarys(products):
    path = imagery(products, "xs")
    ds = xr.open_dataset(path, engine="bandpeel")
    facts = bandpeel.info(path)["leader"]
    assert ds.time.values == np.datetime64(facts["acquired"].rstrip("Z"), "ns")
    # the satellite as STAC writes it
    assert ds.attrs["scene_id"] == facts["scene_id"] and ds.attrs["satellite"] == f"spot-{facts['satellite']}"
    assert ds.attrs["satellite"] == bandpeel.stac(path)["properties"]["platform"]
    assert ds.attrs["instrument"] == facts["instrument"] and ds.attrs["spectral_mode"] == facts["mode"]
    assert ds.attrs["processing_level"] == facts["level"]
    assert ds.attrs["sun_azimuth"] == facts["sun"]["azimuth"] and ds.attrs["sun_elevation"] == facts["sun"]["elevation"]
    assert ds.attrs["incidence_angle"] == facts["incidence"]
    assert (ds.attrs["grid_k"], ds.attrs["grid_j"]) == (facts["grid"]["k"], facts["grid"]["j"])
    assert ds.attrs["placement_error_m"] == facts["placement_error_m"]


def test_no_data_is_masked(products):
    path = imagery(products, "xs")
    masked = xr.open_dataset(path, engine="bandpeel")
    raw = xr.open_dataset(path, engine="bandpeel", mask_and_scale=False)
    assert masked.band_data.dtype.kind == "f" and raw.band_data.dtype == np.uint8
    zeros = raw.band_data.values == 0
    assert zeros.any()  # the collar
    assert np.array_equal(np.isnan(masked.band_data.values), zeros)
    assert masked.band_data.encoding.get("_FillValue") == 0 or masked.band_data.attrs.get("nodata") == 0
    assert raw.band_data.attrs["_FillValue"] == 0


def blank_gain(leader, band):
    """The leader with band `band`'s calibration gain left blank."""
    data = bytearray(pathlib.Path(leader).read_bytes())
    second = int.from_bytes(data[8:12], "big")  # the scene header record follows the first
    at = second + 1764 + 8 * (band - 1)
    data[at:at + 8] = b" " * 8
    pathlib.Path(leader).write_bytes(bytes(data))


def test_radiance(products, tmp_path, make_scene):
    path = imagery(products, "xs")
    ds = xr.open_dataset(path, engine="bandpeel", radiance=True)
    facts = bandpeel.info(path)["leader"]
    assert ds.band_data.dtype == np.float32 and ds.band_data.attrs["units"] == "W m-2 sr-1 um-1"
    for i, band in enumerate((1, 2, 3)):
        dn = bandpeel.read(path, band=band).astype(np.float64)
        expected = np.where(dn == 0, np.nan, dn / facts["gains"][i] + facts["offsets"][i]).astype(np.float32)
        assert np.array_equal(ds.band_data.values[i], expected, equal_nan=True)
    # a band without a gain: NaN, and a warning naming it
    make_scene("--product", tmp_path / "p", "--lines", 40, "--pixels", 50)
    blank_gain(tmp_path / "p" / "LEAD_01.DAT", 2)
    with pytest.warns(UserWarning, match="band 2 has no calibration gain"):
        ds = xr.open_dataset(tmp_path / "p" / "IMAG_01.DAT", engine="bandpeel", radiance=True)
    assert np.isnan(ds.band_data.values[1]).all() and not np.isnan(ds.band_data.values[0]).all()


def test_damaged_scenes_raise_and_lost_lines_are_masked(products, tmp_path):
    whole = pathlib.Path(imagery(products, "xs")).read_bytes()
    cut = tmp_path / "IMAG_01.DAT"
    cut.write_bytes(whole[: len(whole) // 2 + 100])
    with pytest.raises(bandpeel.DamagedScene) as caught:
        xr.open_dataset(cut, engine="bandpeel")
    assert caught.value.record > 1
    # lost lines: the records of line 9 taken out
    length = int.from_bytes(whole[8:12], "big")
    lost = whole[: length + 8 * 3 * length] + whole[length + 9 * 3 * length:]
    (tmp_path / "lost").mkdir()
    (tmp_path / "lost" / "IMAG_01.DAT").write_bytes(lost)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        ds = xr.open_dataset(tmp_path / "lost" / "IMAG_01.DAT", engine="bandpeel")
        assert np.isnan(ds.band_data.values[:, 8, :]).all()
        assert not np.isnan(ds.band_data.values[:, 9, 100:200]).all()


@pytest.mark.parametrize("scene, options", [("pan", {"crs": "utm"}),
                                            ("xs", {"crs": "EPSG:2154", "resolution": 30, "north_up": "bilinear"})])
def test_crs_is_the_crs_geotiff(products, tmp_path, scene, options):
    pytest.importorskip("rioxarray")
    gdal = pytest.importorskip("osgeo.gdal")
    path = imagery(products, scene)
    ds = xr.open_dataset(path, engine="bandpeel", mask_and_scale=False, **options)
    args = [f"--crs={options['crs']}"]
    if "resolution" in options:
        args.append(f"--resolution={options['resolution']}")
    if options.get("north_up") == "bilinear":
        args.append("--resampling=bilinear")
    if scene == "xs":
        args.append("--rgb=1,2,3")
    dataset = gdal.Open(tiff(path, tmp_path, *args))
    expected = np.stack([dataset.GetRasterBand(b).ReadAsArray() for b in range(1, dataset.RasterCount + 1)])
    assert np.array_equal(ds.band_data.values, expected)
    gt = dataset.GetGeoTransform()
    assert ds.x.dims == ("x",) and ds.y.dims == ("y",) and ds.x.attrs["units"] == "metre"
    assert np.allclose(ds.x.values, gt[0] + (np.arange(dataset.RasterXSize) + 0.5) * gt[1])
    assert np.allclose(ds.y.values, gt[3] + (np.arange(dataset.RasterYSize) + 0.5) * gt[5])
    code = dataset.GetSpatialRef().GetAuthorityCode(None)
    assert ds.rio.crs.to_epsg() == int(code) and code in ({"pan": "32734"}.get(scene, "2154"),)
    # as bandpeel.read gives it
    band = 1 if scene == "pan" else 2
    read = bandpeel.read(path, band=band, crs=options["crs"], resolution=options.get("resolution"),
                         north_up=options.get("north_up", False))
    assert np.array_equal(read, ds.band_data.sel(band=band).values)


def test_dates_of_one_place_on_one_utm_grid(products):
    """Three dates of one place, each opened on its UTM zone's grid: the
    grids are one, so they stack along time without reprojection, every x
    and y of each a multiple of 20 m from the others."""
    pytest.importorskip("rioxarray")
    paths = [imagery(products, f"cell{i}") for i in range(3)]
    opened = [xr.open_dataset(p, engine="bandpeel", crs="utm") for p in paths]
    for ds in opened:
        assert ds.rio.crs.to_epsg() == 32631
        assert np.all((ds.x.values - 10) % 20 == 0) and np.all((ds.y.values - 10) % 20 == 0)
    stacked = xr.concat(opened, dim="time", join="outer")
    xs = stacked.x.values
    assert np.all(np.diff(xs) == 20) and np.all(np.diff(stacked.y.values) == -20)
    # each scene's pixels where they were, in the stack
    for i, ds in enumerate(opened):
        where = stacked.band_data[i].sel(x=ds.x, y=ds.y)
        assert np.array_equal(where.values, ds.band_data.values, equal_nan=True)


def test_crs_errors(products):
    path = imagery(products, "xs")
    with pytest.raises(ValueError, match="PROJ knows no such reference"):
        bandpeel.read(path, band=1, crs="EPSG:99999")
    with pytest.raises(ValueError, match="lies far outside the area of WGS 84 / UTM zone 1N"):
        bandpeel.read(path, band=1, crs="EPSG:32601")
    with pytest.raises(TypeError):
        bandpeel.read(path, band=1, crs=32631)
    with pytest.raises(bandpeel.Error, match="PROJ knows no such reference"):
        xr.open_dataset(path, engine="bandpeel", crs="EPSG:99999")


def test_scenes_of_one_cell_in_time(products):
    paths = [imagery(products, f"cell{i}") for i in range(3)]
    ds = xr.open_mfdataset(paths, engine="bandpeel", combine="nested", concat_dim="time")
    assert ds.band_data.dims == ("time", "band", "y", "x") and ds.band_data.shape == (3, 3, 300, 320)
    assert [str(t)[:10] for t in ds.time.values] == ["1994-06-12", "1995-07-01", "1996-05-05"]
    one = xr.open_dataset(paths[1], engine="bandpeel")
    assert np.array_equal(ds.band_data[1].values, one.band_data.values, equal_nan=True)
    # with no other argument: stacked along time in time's order, each
    # scene's facts kept along it
    plain = xr.open_mfdataset(paths[::-1], engine="bandpeel")
    assert plain.band_data.dims == ("time", "band", "y", "x") and plain.band_data.shape == (3, 3, 300, 320)
    assert [str(t)[:10] for t in plain.time.values] == ["1994-06-12", "1995-07-01", "1996-05-05"]
    assert np.array_equal(plain.band_data[1].values, one.band_data.values, equal_nan=True)
    summaries = [bandpeel.info(p)["leader"] for p in paths]
    assert list(plain.scene_id.values) == [s["scene_id"] for s in summaries]
    assert list(plain.satellite.values) == [f"spot-{s['satellite']}" for s in summaries]
    assert list(plain.sun_elevation.values) == [s["sun"]["elevation"] for s in summaries]
    # scenes of different shapes do not stack, as the README says
    with pytest.raises(ValueError, match="conflicting dimension sizes"):
        xr.open_mfdataset(paths + [imagery(products, "xs")], engine="bandpeel", combine="nested", concat_dim="time")


@pytest.mark.parametrize("chunks", [{}, {"y": 100}, {"band": 1, "y": 64, "x": 200}])
def test_chunks_are_dask_arrays_equal_to_bandpeel_dask(products, chunks):
    bandpeel_dask = pytest.importorskip("bandpeel.dask")
    path = imagery(products, "xs")
    ds = xr.open_dataset(path, engine="bandpeel", mask_and_scale=False, chunks=chunks)
    assert hasattr(ds.band_data.data, "dask")
    assert np.array_equal(ds.band_data.values, bandpeel_dask.read(path, bands=(1, 2, 3)).compute())


def test_the_lazy_array_pickles_and_runs_on_workers(products):
    pytest.importorskip("distributed")
    from dask.distributed import Client, LocalCluster

    path = imagery(products, "xs")
    ds = xr.open_dataset(path, engine="bandpeel", chunks={"y": 128})
    copy = pickle.loads(pickle.dumps(ds))
    assert np.array_equal(copy.band_data.values, ds.band_data.values, equal_nan=True)
    with LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None) as cluster, \
            Client(cluster):
        mean = float(ds.band_data.sel(band=3).mean().compute())
    nir = bandpeel.read(path, band=3).astype(np.float64)
    assert mean == pytest.approx(nir[nir > 0].mean(), rel=1e-6)


def test_damage_inside_a_whole_length_file_raises_when_read(products, tmp_path):
    """A file as long as its records declare opens from its first record
    alone; a record damaged inside it raises DamagedScene when its lines
    are read, with its fields, as bandpeel.read raises it."""
    data = bytearray(pathlib.Path(imagery(products, "xs")).read_bytes())
    length = int.from_bytes(data[8:12], "big")
    at = length + 600 * 3 * length  # line 601, band 1
    data[at + 8:at + 12] = (7).to_bytes(4, "big")  # a record length out of bounds
    (tmp_path / "p").mkdir()
    path = tmp_path / "p" / "IMAG_01.DAT"
    path.write_bytes(bytes(data))
    ds = xr.open_dataset(path, engine="bandpeel", mask_and_scale=False)
    assert ds.band_data.isel(y=slice(0, 100)).values.shape == (3, 100, 600)
    with pytest.raises(bandpeel.DamagedScene) as caught:
        ds.band_data.isel(y=slice(590, 610)).values
    assert caught.value.offset == at


def test_damage_is_told_as_the_command_line_tells_it(tmp_path, make_scene):
    """A file that is no scene, and a scene cut short: the message that
    --info gives, from info(), read() and the backend alike."""
    text = tmp_path / "text" / "IMAG_01.DAT"
    text.parent.mkdir()
    text.write_bytes(b"# Network services, Internet style\nftp\t\t21/tcp\n" * 20)
    make_scene("--product", tmp_path / "cut", "--lines", 100, "--pixels", 120)
    cut = tmp_path / "cut" / "IMAG_01.DAT"
    whole = cut.stat().st_size
    with open(cut, "r+b") as f:
        f.truncate(30000)
    for path, message in ((text, "the input does not start with a SPOT record; is it a SPOT image file?"),
                          (cut, f"cut short: 30,000 of {whole:,} bytes: copy it again")):
        cli = json.loads(subprocess.run([str(BANDPEEL), "--info=json", str(path)], capture_output=True).stdout)
        assert cli["state"]["message"] == message
        assert bandpeel.info(path)["state"]["message"] == message
        with pytest.raises(bandpeel.DamagedScene, match=message.split(":")[0].replace("?", r"\?")):
            xr.open_dataset(path, engine="bandpeel")
        with pytest.raises(bandpeel.DamagedScene) as e:
            bandpeel.read(path)
        assert message in str(e.value)


def _line_records(data):
    """(offset, length) of each line record of an imagery file."""
    at, found = 0, []
    while at + 12 <= len(data):
        length = int.from_bytes(data[at + 8:at + 12], "big")
        if data[at + 4:at + 6] == b"\xed\xed":
            found.append(at)
        at += length
    return found


def test_records_out_of_place_never_give_other_pixels(tmp_path, make_scene):
    """A file as long as its first record declares, with a line record
    relabelled in place (another line or band): every band the backend
    gives, eagerly, by windows or in chunks, is what bandpeel.read gives,
    or it raises as the scanned open does; never rows shifted."""
    import random
    make_scene("--product", tmp_path / "p", "--lines", 20, "--pixels", 30)
    whole = (tmp_path / "p" / "IMAG_01.DAT").read_bytes()
    places = _line_records(whole)
    rng = random.Random(7)
    raised = 0
    for trial in range(40):
        data = bytearray(whole)
        at = rng.choice(places)
        if trial % 2:
            band = int.from_bytes(data[at + 18:at + 20], "big")
            data[at + 18:at + 20] = rng.choice([b for b in (1, 2, 3) if b != band]).to_bytes(2, "big")
        else:
            line = int.from_bytes(data[at + 12:at + 16], "big")
            data[at + 12:at + 16] = rng.choice([l for l in range(1, 21) if l != line]).to_bytes(4, "big")
        path = tmp_path / f"t{trial}" / "IMAG_01.DAT"
        path.parent.mkdir()
        path.write_bytes(bytes(data))
        for b in (1, 2, 3):
            try:
                with warnings.catch_warnings():
                    warnings.simplefilter("ignore")
                    want = bandpeel.read(path, band=b)
            except (bandpeel.Error, ValueError):
                want = None
            for how in ("eager", "windows", "chunks"):
                try:
                    with warnings.catch_warnings():
                        warnings.simplefilter("ignore")
                        ds = xr.open_dataset(path, engine="bandpeel", mask_and_scale=False,
                                             chunks={"y": 6} if how == "chunks" else None)
                        v = ds.band_data.sel(band=b)
                        got = (np.concatenate([v.isel(y=slice(y, y + 7)).values for y in range(0, 20, 7)])
                               if how == "windows" else v.values)
                except bandpeel.Error:
                    raised += 1
                    continue
                assert want is not None and got.shape == want.shape and (got == want).all(), (trial, b, how)
    assert raised > 0
    # a file longer than it declares is scanned at open: junk after the records is damage
    longer = tmp_path / "longer" / "IMAG_01.DAT"
    longer.parent.mkdir()
    longer.write_bytes(whole + b"\x00" * 5000)
    with pytest.raises(bandpeel.DamagedScene):
        xr.open_dataset(longer, engine="bandpeel")


def test_a_damaged_scene_kept(tmp_path, make_scene):
    """damaged="keep": the rows before the damage, as bandpeel.read's
    DamagedScene holds them, the rest no data, the damage in the attributes;
    without it the open raises, as before."""
    make_scene("--product", tmp_path / "p", "--lines", 120, "--pixels", 90, "--pattern", "land")
    path = tmp_path / "p" / "IMAG_01.DAT"
    whole = path.stat().st_size
    with open(path, "r+b") as f:
        f.truncate(whole * 2 // 3)
    with pytest.raises(bandpeel.DamagedScene):
        xr.open_dataset(path, engine="bandpeel")
    for chunks in (None, {"y": 25}):
        ds = xr.open_dataset(path, engine="bandpeel", damaged="keep", mask_and_scale=False, chunks=chunks)
        assert ds.band_data.shape == (3, 120, 90)
        assert ds.attrs["damage"].startswith("cut short: ") and ds.attrs["damage_record"] > 1
        for b in (1, 2, 3):
            with pytest.raises(bandpeel.DamagedScene) as e:
                bandpeel.read(path, band=b)
            before = e.value.image
            got = ds.band_data.sel(band=b).values
            assert 0 < before.shape[0] < 120
            assert (got[: before.shape[0]] == before).all()
            assert (got[before.shape[0]:] == 0).all()
    masked = xr.open_dataset(path, engine="bandpeel", damaged="keep")
    assert np.isnan(masked.band_data.sel(band=1).values[-1]).all()
    with pytest.raises(ValueError):
        xr.open_dataset(path, engine="bandpeel", damaged="ignore")
