"""bench/xarray_read.py BUILD [RUNS]: a band of a scene into xarray, in one
Python process with the page cache warm, median of RUNS (default 20):
`xr.open_dataset(path, engine="bandpeel").sel(band=2).values` against
rioxarray.open_rasterio of the `--tiff` output of the same scene and of
the imagery itself through GDAL's reader of the format; then a 100-line
window at the end of a Pan scene against one at its start. Scenes are made
by the generator in a temporary folder (the land pattern). Checks that the
readers agree, and prints a Markdown table."""

import os
import subprocess
import sys
import tempfile

import numpy as np
from timing import timed
import xarray as xr

build = os.path.abspath(sys.argv[1])
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 20


def timed_runs(call):
    return timed(call, runs)
sys.path.insert(0, os.path.join(build, "python"))
import bandpeel  # noqa: E402,F401  (the build tree's)

work = tempfile.mkdtemp(prefix="bandpeel-xarray-")


def make(name, *args):
    subprocess.run([os.path.join(build, "make_scene"), "--product", os.path.join(work, name), "--pattern", "land",
                    *map(str, args)], check=True, capture_output=True)
    return os.path.join(work, name, "IMAG_01.DAT")


xs = make("xs", "--lines", 3000, "--pixels", 3000)
pan = make("pan", "--bands", 1, "--lines", 6000, "--pixels", 6000)
tif = os.path.join(work, "xs.tif")
with open(tif, "wb") as f:
    subprocess.run([os.path.join(build, "bandpeel"), "--rgb=1,2,3", "--tiff", xs], stdout=f, check=True,
                   stderr=subprocess.DEVNULL)

rows = []
ours = xr.open_dataset(xs, engine="bandpeel", mask_and_scale=False).band_data.sel(band=2).values
rows.append(("`xr.open_dataset(imagery, engine=\"bandpeel\").band_data.sel(band=2).values`",
             timed_runs(lambda: xr.open_dataset(xs, engine="bandpeel", mask_and_scale=False).band_data.sel(band=2).values)))
try:
    import rioxarray
    assert np.array_equal(rioxarray.open_rasterio(tif).sel(band=2).values, ours)
    rows.append(("`rioxarray.open_rasterio(--tiff output).sel(band=2).values`",
                 timed_runs(lambda: rioxarray.open_rasterio(tif).sel(band=2).values)))
    gdal_ceos = rioxarray.open_rasterio(xs).sel(band=2).values
    assert np.array_equal(gdal_ceos, ours)
    rows.append(("`rioxarray.open_rasterio(imagery).sel(band=2).values` (GDAL's reader of the format)",
                 timed_runs(lambda: rioxarray.open_rasterio(xs).sel(band=2).values)))
except ImportError:
    pass
start = timed_runs(lambda: xr.open_dataset(pan, engine="bandpeel").band_data.isel(y=slice(0, 100)).values)
end = timed_runs(lambda: xr.open_dataset(pan, engine="bandpeel").band_data.isel(y=slice(5900, 6000)).values)
window_rows = [("Pan 6000 x 6000: lines 1-100, opened and read", start),
               ("Pan 6000 x 6000: lines 5901-6000, opened and read", end)]
lazy = xr.open_dataset(pan, engine="bandpeel")
window_rows.append(("the same window, the Dataset already open",
                    timed_runs(lambda: lazy.band_data.isel(y=slice(5900, 6000)).values)))

print("| 3 x 3000 x 3000 XS scene, band 2 | median ms | against bandpeel |")
print("|---|---|---|")
for name, ms in rows:
    print(f"| {name} | {ms:.1f} | {ms / rows[0][1]:.1f}x |")
print()
print("| window | median ms |")
print("|---|---|")
for name, ms in window_rows:
    print(f"| {name} | {ms:.1f} |")
print(f"\nend / start: {end / start:.2f}")
subprocess.run(["rm", "-rf", work])
