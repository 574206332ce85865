"""Reads a TIFF back with GDAL's Python bindings and prints what the tests
check, as one JSON object: GDAL's verdict on it as a Cloud Optimized
GeoTIFF (errors and warnings), every level's size, and, for each binary
PGM/PPM given after it (the full resolution, then the overviews in order),
whether the level's pixels equal the image's.

usage: cog_check.py IMAGE.tif [LEVEL0.pnm [LEVEL1.pnm ...]]
"""
import json
import pathlib
import sys

import numpy as np
from osgeo import gdal
from osgeo_utils.samples import validate_cloud_optimized_geotiff as cog

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent / "python"))
from conftest import pnm_image  # noqa: E402  (the Python tests' reader of PGM/PPM)

gdal.UseExceptions()


def pnm_pixels(path):
    """A PGM or PPM as lines x pixels x channels."""
    return np.atleast_3d(pnm_image(open(path, "rb").read()))


def level_pixels(ds, level):
    bands = []
    for b in range(1, ds.RasterCount + 1):
        band = ds.GetRasterBand(b)
        if level > 0:
            band = band.GetOverview(level - 1)
        bands.append(band.ReadAsArray())
    return np.stack(bands, axis=-1)


def main():
    path, images = sys.argv[1], sys.argv[2:]
    ds = gdal.Open(path)
    errors, details = [], {}
    warnings = []
    try:
        warnings, errors, details = cog.validate(ds, full_check=True)
    except cog.ValidateCloudOptimizedGeoTIFFException as e:
        errors = [str(e)]
    band = ds.GetRasterBand(1)
    levels = [[ds.RasterXSize, ds.RasterYSize]]
    levels += [[band.GetOverview(i).XSize, band.GetOverview(i).YSize] for i in range(band.GetOverviewCount())]
    equal = []
    for level, image in enumerate(images):
        expected = pnm_pixels(image)
        got = level_pixels(ds, level) if level < len(levels) else None
        equal.append(got is not None and got.shape == expected.shape and bool((got == expected).all()))
    print(json.dumps({"errors": errors, "warnings": warnings, "levels": levels, "equal": equal,
                      "block": band.GetBlockSize(), "bigtiff": open(path, "rb").read(4)[2] == 43}))


main()
