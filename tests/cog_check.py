"""Reads a TIFF back with GDAL's Python bindings and prints what the tests
check, as one JSON object: GDAL's verdict on it as a Cloud Optimized
GeoTIFF (errors and warnings), every level's size, and, for each binary
PGM/PPM given after it (the full resolution, then the overviews in order),
whether the level's pixels equal the image's.

usage: cog_check.py IMAGE.tif [LEVEL0.pnm [LEVEL1.pnm ...]]
"""
import json
import sys

import numpy as np
from osgeo import gdal
from osgeo_utils.samples import validate_cloud_optimized_geotiff as cog

gdal.UseExceptions()


def pnm_pixels(path):
    data = open(path, "rb").read()
    fields, at = [], 0
    while len(fields) < 4:  # magic, width, height, maxval
        while data[at : at + 1].isspace():
            at += 1
        end = at
        while not data[end : end + 1].isspace():
            end += 1
        fields.append(data[at:end])
        at = end
    at += 1
    width, height = int(fields[1]), int(fields[2])
    channels = 3 if fields[0] == b"P6" else 1
    return np.frombuffer(data[at:], np.uint8).reshape(height, width, channels)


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
