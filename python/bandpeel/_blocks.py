"""The scene cut into blocks of lines, each read on its own: what
bandpeel.dask's chunks and the xarray backend's lazy array read, without
Dask."""

import numpy as np

from . import DamagedScene, Error
from . import info as _info
from . import read as _read


def shape_of(path, bands=(1, 2, 3), summary=None):
    """(bands, lines, pixels) of the array `read` makes: the scene's lines to
    the last line the asked bands hold, and the width of its first line (as
    `read` sets the image up from it).

    Raises DamagedScene for a damaged scene, and Error where the asked bands'
    lines are repeated or out of order: chunks read their own lines, so only
    a scene whose lines stand in order can be cut into them (`read` takes
    such a scene whole). `summary`, when given, is the scene's info()."""
    if summary is None:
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
