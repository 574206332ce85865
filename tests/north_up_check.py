"""Compares a north-up TIFF of bandpeel's with gdalwarp's resampling of the
turned TIFF of the same window onto the same grid (-te and -tr from
bandpeel's), and prints one JSON object: the share of pixels equal, the
share within one pixel's position (equal to gdalwarp's pixel or to one of
its eight neighbours), the share within 1 of the value, the mean difference, and the grid.

usage: north_up_check.py NORTH_UP.tif TURNED.tif near|bilinear [REFERENCE]

REFERENCE is gdalwarp's -t_srs, EPSG:4326 unless given. gdalwarp runs with
-et 0, its exact transformation: by default it takes a projection as
linear along stretches of a row where that is within an eighth of a pixel,
which moves its samples by up to that much.
"""
import json
import subprocess
import sys
import tempfile

import numpy as np
from osgeo import gdal

gdal.UseExceptions()


def pixels(path):
    ds = gdal.Open(path)
    return np.stack([ds.GetRasterBand(b).ReadAsArray() for b in range(1, ds.RasterCount + 1)], axis=-1).astype(int)


def main():
    ours_path, turned, method = sys.argv[1:4]
    srs = sys.argv[4] if len(sys.argv) > 4 else "EPSG:4326"
    ours = gdal.Open(ours_path)
    t = ours.GetGeoTransform()
    w, h = ours.RasterXSize, ours.RasterYSize
    with tempfile.TemporaryDirectory() as tmp:
        warped_path = tmp + "/warped.tif"
        # -ovr NONE: the turned TIFF's full resolution, never its overviews
        subprocess.run(["gdalwarp", "-q", "-t_srs", srs, "-r", method, "-ovr", "NONE", "-et", "0",
                        "-te", repr(t[0]), repr(t[3] + h * t[5]), repr(t[0] + w * t[1]), repr(t[3]),
                        "-tr", repr(t[1]), repr(-t[5]), turned, warped_path], check=True)
        warped = pixels(warped_path)
    a = pixels(ours_path)
    equal = (a == warped).all(axis=-1)
    # within one pixel's position: equal to gdalwarp's pixel or a neighbour's
    padded = np.pad(warped, ((1, 1), (1, 1), (0, 0)), constant_values=-1)
    near = np.zeros(equal.shape, bool)
    for dy in (0, 1, 2):
        for dx in (0, 1, 2):
            near |= (a == padded[dy:dy + h, dx:dx + w]).all(axis=-1)
    print(json.dumps({"shape": [w, h], "same_shape": list(a.shape) == list(warped.shape),
                      "equal": float(equal.mean()), "within_one_position": float(near.mean()),
                      "within_one_value": float((abs(a - warped) <= 1).all(axis=-1).mean()),
                      "mean_difference": float(abs(a - warped).mean()),
                      "geotransform": list(t)}))


main()
