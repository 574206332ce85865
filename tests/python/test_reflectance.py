"""Top-of-atmosphere reflectance (bandpeel.read and the xarray backend's
units="reflectance") against its own computation here, with numpy, from
the leader's fields and the cameras' solar irradiance as SPOT's format
notes give it; the scenes that cannot give it, and saturated pixels."""

import datetime
import math
import pathlib
import shutil
import subprocess
import warnings

import numpy as np
import pytest

import bandpeel
from conftest import BANDPEEL, Scene

# ESUN (W m-2 um-1) of XS1, XS2, XS3, SWIR and the one-band mode, by
# satellite and instrument, as the format notes table it
ESUN = {
    (1, "HRV1"): (1855, 1615, 1090, None, 1680),
    (1, "HRV2"): (1845, 1575, 1040, None, 1690),
    (2, "HRV1"): (1865, 1620, 1085, None, 1705),
    (2, "HRV2"): (1865, 1615, 1090, None, 1670),
    (3, "HRV1"): (1854, 1580, 1065, None, 1668),
    (3, "HRV2"): (1855, 1597, 1067, None, 1667),
    (4, "HRVIR1"): (1843, 1568, 1052, 233, 1568),
    (4, "HRVIR2"): (1851, 1586, 1054, 240, 1586),
}


def expected(path, band):
    """Reflectance of band `band` of the scene at `path`, worked out here."""
    lead = bandpeel.info(path)["leader"]
    dn = bandpeel.read(path, band=band).astype(np.float64)
    a, b = lead["gains"][band - 1], lead["offsets"][band - 1]
    column = 4 if lead["mode"] in ("PAN", "P", "M") else band - 1
    esun = ESUN[(lead["satellite"], lead["instrument"])][column]
    day = datetime.date.fromisoformat(lead["acquired"][:10]).timetuple().tm_yday
    d = 1 - 0.01673 * math.cos(math.radians(0.9856 * (day - 4)))
    zenith = math.radians(90 - lead["sun"]["elevation"])
    rho = math.pi * (dn / a + b) * d * d / (esun * math.cos(zenith))
    rho[(dn == 0) | (dn == 255)] = np.nan
    return rho


def camera_cases():
    cases = []
    for (satellite, instrument) in ESUN:
        bands = 4 if satellite == 4 else 3
        cases.append((f"{satellite}-{instrument}-xs", ["--satellite", satellite, "--instrument", instrument,
                                                       "--bands", bands]))
        cases.append((f"{satellite}-{instrument}-one", ["--satellite", satellite, "--instrument", instrument,
                                                        "--bands", 1]))
    cases += [
        ("south-perihelion", ["--centre", "-33.9,18.4", "--date", "19950104100000"]),
        ("north-aphelion", ["--centre", "60.2,24.9", "--date", "19960704100000"]),
        ("low-sun", ["--sun", "150,4.5"]),
    ]
    return cases


@pytest.mark.parametrize("name, options", camera_cases(), ids=[c[0] for c in camera_cases()])
def test_reflectance_as_worked_out_here(tmp_path, make_scene, name, options):
    make_scene("--product", tmp_path / "p", "--pattern", "land", "--lines", 40, "--pixels", 50, *options)
    path = str(tmp_path / "p" / "IMAG_01.DAT")
    lead = bandpeel.info(path)["leader"]
    assert lead["reflectance"]["possible"] is True
    bands = list(range(1, len(lead["gains"]) + 1)) if lead["gains"] else [1]
    for band in bands[: 4 if lead["mode"] == "XI" else 3 if lead["mode"] == "XS" else 1]:
        want = expected(path, band)
        got = bandpeel.read(path, band=band, units="reflectance")
        assert got.dtype == np.float32
        np.testing.assert_allclose(got, want, rtol=1e-6, equal_nan=True)
        assert np.nanmin(got) > 0  # (the generator's gains are no camera's: no upper bound)


def test_the_xarray_backend_gives_the_same(tmp_path, make_scene):
    xr = pytest.importorskip("xarray")
    make_scene("--product", tmp_path / "p", "--pattern", "land", "--lines", 40, "--pixels", 50,
               "--satellite", 4, "--instrument", "HRVIR2", "--bands", 4)
    path = str(tmp_path / "p" / "IMAG_01.DAT")
    ds = xr.open_dataset(path, engine="bandpeel", units="reflectance")
    assert ds.band_data.dtype == np.float32 and ds.band_data.attrs["units"] == "1"
    assert list(ds.solar_illumination.values) == [1851, 1586, 1054, 240]
    for band in (1, 2, 3, 4):
        np.testing.assert_allclose(ds.band_data.sel(band=band).values, expected(path, band), rtol=1e-6,
                                   equal_nan=True)


def test_own_gains_stand_for_the_leaders(tmp_path, make_scene):
    make_scene("--product", tmp_path / "p", "--pattern", "land", "--lines", 40, "--pixels", 50)
    path = str(tmp_path / "p" / "IMAG_01.DAT")
    lead = bandpeel.info(path)["leader"]
    plain = bandpeel.read(path, band=2, units="reflectance")
    own = bandpeel.read(path, band=2, units="reflectance", gains=(1.0, 2 * lead["gains"][1], 1.0))
    # rho = factor (DN / A + B): twice A, the DN's share halved
    factor = plain / (bandpeel.read(path, band=2) / lead["gains"][1] + lead["offsets"][1])
    np.testing.assert_allclose(own, factor * (bandpeel.read(path, band=2) / (2 * lead["gains"][1]) + lead["offsets"][1]),
                               rtol=1e-5)
    with pytest.raises(ValueError, match="gains"):
        bandpeel.read(path, band=2, units="reflectance", gains=(1.0, -2.0))


def patch(leader, offset, text):
    """The leader with the scene header's field at `offset` set to `text`."""
    data = bytearray(pathlib.Path(leader).read_bytes())
    second = int.from_bytes(data[8:12], "big")  # the scene header record follows the first
    data[second + offset:second + offset + len(text)] = text
    pathlib.Path(leader).write_bytes(bytes(data))


@pytest.mark.parametrize("options, change, message", [
    ([], (628, b" " * 16), "the leader names no instrument"),
    ([], (1764 + 8, b" " * 8), "band 2 has no calibration gain in the leader"),
    (["--sun", "150,-3"], None, "the sun is below the horizon (elevation -3.00 degrees)"),
    (["--satellite", 2, "--instrument", "HRVIR1"], None, "no solar irradiance is known for SPOT 2 HRVIR1"),
])
def test_refused_naming_what_is_missing(tmp_path, make_scene, options, change, message):
    make_scene("--product", tmp_path / "p", "--lines", 20, "--pixels", 30, *options)
    path = str(tmp_path / "p" / "IMAG_01.DAT")
    if change:
        patch(tmp_path / "p" / "LEAD_01.DAT", *change)
    with pytest.raises(bandpeel.Error, match=f"no reflectance: {message}".replace("(", r"\(").replace(")", r"\)")):
        bandpeel.read(path, band=2, units="reflectance")
    assert bandpeel.info(path)["leader"]["reflectance"] == {"possible": False, "why": message}


def saturated_scene(tmp_path, make_scene):
    """Three lines of three bands, each 0, 10, 255, 40, 255, 60, 70, 80,
    with a generated product's leader beside them: its imagery's path."""
    make_scene("--product", tmp_path / "p", "--lines", 3, "--pixels", 8)
    scene = Scene()
    for line in (1, 2, 3):
        for band in (1, 2, 3):
            scene.line(line, band, pixels=bytes([0, 10, 255, 40, 255, 60, 70, 80]))
    (tmp_path / "s").mkdir()
    path = scene.write(tmp_path / "s" / "IMAG_01.DAT")
    shutil.copy(tmp_path / "p" / "LEAD_01.DAT", tmp_path / "s" / "LEAD_01.DAT")
    return path


def test_saturated_pixels_are_masked_and_counted(tmp_path, make_scene):
    path = saturated_scene(tmp_path, make_scene)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        rho = bandpeel.read(path, band=1, window=(0, 1, 0, 3), units="reflectance")
    assert np.isnan(rho[:, [0, 2, 4]]).all() and not np.isnan(rho[:, [1, 3, 5, 6, 7]]).any()
    assert [str(w.message) for w in caught if w.category is bandpeel.Saturated] == [
        f"{path}: 6 saturated pixels of band 1 (255) masked as no data"]
    radiance = bandpeel.read(path, band=1, window=(0, 1, 0, 3), units="radiance")
    assert np.isnan(radiance[:, 2]).all()


def tiff_of(path, tmp_path, *options):
    """The command line's TIFF of `path` with `options`: (status, its path, stderr)."""
    out = tmp_path / "units.tif"
    with open(out, "wb") as f:
        r = subprocess.run([str(BANDPEEL), "--tiff", *options, path], stdout=f, stderr=subprocess.PIPE)
    return r.returncode, out, r.stderr.decode()


@pytest.mark.parametrize("codec", ["deflate", "zstd"])
@pytest.mark.parametrize("units, step", [("reflectance", 0.0001), ("radiance", 0.01)])
def test_the_tiff_in_physical_units_reads_back_through_gdal(tmp_path, make_scene, units, step, codec):
    """--tiff --units: 16 bits a sample whose GDAL scale and offset give the
    values worked out here within one step of the scale, 0 and 255 no data;
    rasterio applies the same scale; a valid COG, its tiles compressed either
    way."""
    gdal = pytest.importorskip("osgeo.gdal")
    make_scene("--product", tmp_path / "p", "--pattern", "land", "--lines", 60, "--pixels", 70, "--satellite", 4,
               "--instrument", "HRVIR1", "--bands", 4, "--centre", "-20.5,57.5", "--date", "19990104083000")
    path = str(tmp_path / "p" / "IMAG_01.DAT")
    for options, bands in ((["-4"], [4]), (["--rgb=3,2,1"], [3, 2, 1])):
        status, out, err = tiff_of(path, tmp_path, f"--units={units}", f"--compress={codec}", *options)
        assert status == 0, err
        ds = gdal.Open(str(out))
        for k, band in enumerate(bands):
            b = ds.GetRasterBand(k + 1)
            assert gdal.GetDataTypeName(b.DataType) == "UInt16" and b.GetScale() == step and b.GetOffset() == 0
            assert b.GetNoDataValue() == 0
            raw = b.ReadAsArray().astype(np.float64)
            got = np.where(raw == 0, np.nan, raw * b.GetScale() + b.GetOffset())
            if units == "reflectance":
                want = expected(path, band)
            else:
                lead = bandpeel.info(path)["leader"]
                dn = bandpeel.read(path, band=band).astype(np.float64)
                want = dn / lead["gains"][band - 1] + lead["offsets"][band - 1]
                want[(dn == 0) | (dn == 255)] = np.nan
            assert np.array_equal(np.isnan(got), np.isnan(want))
            assert np.nanmax(np.abs(got - want)) <= step / 2 + 1e-12
        meta = ds.GetMetadata()
        assert meta["UNITS"].startswith({"reflectance": "top-of-atmosphere", "radiance": "radiance"}[units])
        assert meta["CALIBRATION_GAINS"].startswith("the leader's: ")
    validate = pytest.importorskip("osgeo_utils.samples.validate_cloud_optimized_geotiff")
    _, errors, _ = validate.validate(str(out))
    assert errors == []


def test_the_tiff_with_own_gains_and_saturated_pixels(tmp_path, make_scene):
    gdal = pytest.importorskip("osgeo.gdal")
    path = saturated_scene(tmp_path, make_scene)
    status, out, err = tiff_of(path, tmp_path, "--units=reflectance", "--gains=2,4,8", "-2", "0", "1", "0", "3")
    assert status == 0, err
    assert f"bandpeel: 6 saturated pixels (255) of band 2 masked as no data" in err
    ds = gdal.Open(str(out))
    raw = ds.GetRasterBand(1).ReadAsArray()
    assert (raw[:, [0, 2, 4]] == 0).all() and (raw[:, [1, 3, 5, 6, 7]] > 0).all()
    assert ds.GetMetadata()["CALIBRATION_GAINS"] == "given (--gains): 4"
    assert ds.GetRasterBand(1).GetMetadata()["CALIBRATION_GAIN_USED"] == "4"
    own = bandpeel.read(path, band=2, window=(0, 1, 0, 3), units="reflectance", gains=(2, 4, 8))
    np.testing.assert_allclose(np.where(raw == 0, np.nan, raw * 0.0001), own, atol=0.00005, equal_nan=True)


@pytest.mark.parametrize("args, message", [
    (["--units=reflectance", "-2"], "give --tiff"),
    (["--tiff", "--units=kelvin", "-2"], "--units takes dn, radiance or reflectance"),
    (["--tiff", "--gains=1,2", "-2"], "--gains goes with --units=radiance or --units=reflectance"),
    (["--tiff", "--units=reflectance", "--gains=1,-2", "-2"], "--gains takes each band's calibration gain"),
    (["--tiff", "--units=reflectance", "--stretch", "-2"], "--stretch changes digital numbers"),
    (["--compress=zstd", "-2"], "--compress is how a TIFF's tiles are compressed: give --tiff"),
    (["--tiff", "--compress=lzw", "-2"], "--compress takes deflate or zstd"),
])
def test_usage_errors(tmp_path, make_scene, args, message):
    make_scene("--product", tmp_path / "p", "--lines", 5, "--pixels", 6)
    r = subprocess.run([str(BANDPEEL), *args, str(tmp_path / "p" / "IMAG_01.DAT")], capture_output=True)
    assert r.returncode == 1 and r.stdout == b"" and message in r.stderr.decode()


def test_the_tiff_refused_naming_what_is_missing(tmp_path, make_scene):
    make_scene("--product", tmp_path / "p", "--lines", 5, "--pixels", 6, "--sun", "150,-3")
    status, out, err = tiff_of(str(tmp_path / "p" / "IMAG_01.DAT"), tmp_path, "--units=reflectance", "-2")
    assert status == 1 and out.stat().st_size == 0
    assert "bandpeel: --units=reflectance: no reflectance: the sun is below the horizon (elevation -3.00 degrees)" in err
    (tmp_path / "p" / "LEAD_01.DAT").unlink()
    status, out, err = tiff_of(str(tmp_path / "p" / "IMAG_01.DAT"), tmp_path, "--units=radiance", "-2")
    assert status == 1 and out.stat().st_size == 0 and "--units=radiance needs the scene's leader" in err


def test_rioxarray_reads_the_tiff_as_the_backend_gives_it(tmp_path, make_scene):
    """rioxarray's mask_and_scale, on the --units=reflectance TIFF, gives the
    xarray backend's units="reflectance" floats, within half a step."""
    rioxarray = pytest.importorskip("rioxarray")
    xr = pytest.importorskip("xarray")
    make_scene("--product", tmp_path / "p", "--pattern", "land", "--lines", 50, "--pixels", 60)
    path = str(tmp_path / "p" / "IMAG_01.DAT")
    status, out, err = tiff_of(path, tmp_path, "--units=reflectance", "--rgb=1,2,3")
    assert status == 0, err
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        scaled = rioxarray.open_rasterio(out, mask_and_scale=True).values
    ds = xr.open_dataset(path, engine="bandpeel", units="reflectance")
    np.testing.assert_allclose(scaled, ds.band_data.values, atol=0.00005 + 1e-7, equal_nan=True)
