"""SPOT scenes as Dask arrays: each chunk reads its own lines.

    import bandpeel.dask
    from dask.distributed import Client
    client = Client("scheduler:8786")            # or none: Dask's local threads
    scene = bandpeel.dask.read("imag_01.dat", bands=(1, 2, 3), chunks=(1, 500, -1))
    red, nir = scene[1].astype("f4"), scene[2].astype("f4")
    ndvi = ((nir - red) / (nir + red)).mean().compute()

A chunk is a window of bandpeel.read, so on a regular file it reads only
the lines it holds; the workers must see the scene at the same path.
"""

import dask
import dask.array as da
import numpy as np

from . import DamagedScene, Error
from . import info as _info
from . import read as _read


def shape_of(path, bands=(1, 2, 3)):
    """(bands, lines, pixels) of the array `read` makes: the scene's lines to
    the last line the asked bands hold, and the width of its first line (as
    `read` sets the image up from it).

    Raises DamagedScene for a damaged scene, and Error where the asked bands'
    lines are repeated or out of order: chunks read their own lines, so only
    a scene whose lines stand in order can be cut into them (`read` takes
    such a scene whole)."""
    summary = _info(path)
    state = summary["state"]
    if "offset" in state:
        raise DamagedScene(f"{state['message']} (in record {state['record']} of {path}, "
                           f"which starts at byte {state['offset']})", state["offset"], state["record"], None)
    held = {b["band"]: b for b in summary["bands"]}
    missing = [b for b in bands if b not in held]
    if missing:
        raise ValueError(f"{path}: no line of band {missing[0]} (bands: {sorted(held)})")
    for b in bands:
        if held[b]["repeated"] or not held[b]["in_order"]:
            raise Error(f"{path}: the lines of band {b} are repeated or out of order, so the scene cannot be read "
                        f"in chunks; read it whole with bandpeel.read()")
    lines = max(held[b]["last"] for b in bands)
    first = min(held[b]["first"] for b in bands)
    band = next(b for b in bands if held[b]["first"] == first)
    pixels = _read(path, band=band, window=(0, first, 0, first)).shape[1]
    return (len(bands), lines, pixels)


def _block(path, bands, first_line, last_line, first_col, last_col):
    """Lines first_line..last_line (from 1, both included), columns
    first_col..last_col - 1 of each band: a block of the array, zero where
    the scene holds nothing."""
    out = np.zeros((len(bands), last_line - first_line + 1, last_col - first_col), dtype=np.uint8)
    for i, band in enumerate(bands):
        try:
            rows = _read(path, band=band, window=(first_col, first_line, last_col, last_line))
        except ValueError:
            continue  # the band ends above these lines (its window is valid: the array's shape made it)
        out[i, : rows.shape[0], : rows.shape[1]] = rows
    return out


def read(path, bands=(1, 2, 3), chunks=(1, 1000, -1)):
    """The scene's `bands` as a dask.array of uint8, bands x lines x pixels.

    `chunks` is Dask's: a block of (bands, lines, pixels), with -1 for the
    whole axis ("auto" is not taken). The shape comes from the scene's
    summary, read once here; each chunk then reads its own window.
    """
    bands = tuple(int(b) for b in bands)
    shape = shape_of(path, bands)
    normal = da.core.normalize_chunks(chunks, shape, dtype=np.uint8)
    token = dask.base.tokenize(path, bands, normal)
    band_blocks = []
    b0 = 0
    for nb in normal[0]:
        line_blocks = []
        l0 = 0
        for nl in normal[1]:
            col_blocks = []
            c0 = 0
            for nc in normal[2]:
                block = dask.delayed(_block, pure=True, name=f"bandpeel-{token}-{b0}-{l0}-{c0}")(
                    path, bands[b0 : b0 + nb], l0 + 1, l0 + nl, c0, c0 + nc)
                col_blocks.append(da.from_delayed(block, shape=(nb, nl, nc), dtype=np.uint8))
                c0 += nc
            line_blocks.append(col_blocks)
            l0 += nl
        band_blocks.append(line_blocks)
        b0 += nb
    return da.block(band_blocks)
