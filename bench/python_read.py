"""bench/python_read.py SCENE [RUNS]: one band of SCENE into a numpy array,
in one Python process with the page cache warm: bandpeel.read against
GDAL's gdal.Open + ReadAsArray of the same band, and against numpy.fromfile
of the whole file (the floor: reading every byte once). Prints the median
of RUNS runs of each (default 30), and checks the two readers agree."""

import sys

import numpy as np
from timing import timed

import bandpeel

path = sys.argv[1]
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 30


def timed_runs(call):
    return timed(call, runs)


def gdal_band():
    dataset = gdal.Open(path)  # kept while the band is read: GDAL frees the band with it
    return dataset.GetRasterBand(2).ReadAsArray()


rows = {
    "bandpeel.read(band=2)": timed_runs(lambda: bandpeel.read(path, band=2)),
    "numpy.fromfile (whole file)": timed_runs(lambda: np.fromfile(path, dtype=np.uint8)),
}
try:
    from osgeo import gdal

    gdal.UseExceptions()
    assert np.array_equal(gdal_band(), bandpeel.read(path, band=2)), "GDAL and bandpeel disagree"
    rows["gdal.Open + ReadAsArray(2)"] = timed_runs(gdal_band)
except ImportError:
    print("  (python3-gdal not installed: no GDAL row)")

ours = rows["bandpeel.read(band=2)"]
for name, ms in rows.items():
    print(f"  {name:30} {ms:7.2f} ms   {ms / ours:5.2f} x bandpeel.read")
