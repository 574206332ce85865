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

from ._blocks import _block, shape_of  # noqa: F401  (shape_of is this module's too)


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
