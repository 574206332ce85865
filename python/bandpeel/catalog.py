"""A shelf of SPOT products as a static STAC catalogue, as
`bandpeel --catalog=OUT PATH...` writes it, its scenes read here or on a
Dask cluster.

    import bandpeel
    from dask.distributed import Client
    result = bandpeel.catalog(["/shelf"], "catalogue", client=Client("scheduler:8786"))
    result.status, result.items, result.report

With a client, each scene's Item and quick look are made on a worker (the
workers must see the shelf at the same paths; COGs, with cog=True (north-up,
or cog="turned" on the scene's own grid), are
written by the workers into `out`, which they must see too), and the files
are written here. The catalogue is the same as the command line's, byte for
byte, whoever read the scenes.
"""

import os
from concurrent.futures import ThreadPoolExecutor
from dataclasses import dataclass, field

from . import _bandpeel

__all__ = ["catalog", "CatalogResult"]


@dataclass
class CatalogResult:
    """What a catalogue run did. `status` is the command line's: 1 when a
    scene is damaged or cannot be read, or a path holds none; `report` its
    lines (problems, damaged and incomplete scenes)."""

    status: int = 0
    items: int = 0      # Items in the catalogue
    read: int = 0       # scenes read for their Items
    unchanged: int = 0  # Items kept as they were
    removed: int = 0    # Items of scenes no longer found
    files: int = 0      # files written
    report: list = field(default_factory=list)


def _make_item(plan, settings):
    # on a worker: the scene's Item and quick look
    return _bandpeel.catalog_item(plan, settings)


def catalog(paths, out, client=None, *, title=None, license=None, cog=False, jobs=None, data_href=None):
    """Writes the catalogue of the products under `paths` (folders searched
    through, or imagery files) into the folder `out`, as the command line's
    --catalog does, and returns a CatalogResult. `client`, a
    dask.distributed Client, reads the scenes on its workers; without one,
    `jobs` threads read them here (default: one a core)."""
    if isinstance(paths, (str, bytes, os.PathLike)):
        paths = [paths]
    paths = [os.fsdecode(p) for p in paths]
    if not paths:
        raise ValueError("catalog needs at least one path")
    kinds = {False: "", None: "", True: "north-up", "north-up": "north-up", "turned": "turned"}
    if not isinstance(cog, (bool, str, type(None))) or cog not in kinds:
        raise ValueError(f"cog {cog!r}: True (north-up), 'north-up', 'turned' or False")
    if data_href is not None and len(paths) != 1:
        raise ValueError("data_href stands for the one path given: give one folder or file with it")
    settings = (os.fsdecode(out), title or "", license or "other", kinds[cog], (data_href or "").rstrip("/"))
    problems, plans = _bandpeel.catalog_plan(paths, settings)
    result = CatalogResult(report=["bandpeel: " + p for p in problems])
    if problems:
        result.status = 1
    if not plans:
        result.report.append("bandpeel: no imagery file (imag_NN.dat) found in what was given")
        result.status = 1
        return result
    # one run at a time on a catalogue
    try:
        lock = _bandpeel.CatalogLock(settings[0])
    except RuntimeError as e:
        result.report.append(f"bandpeel: {e}")
        result.status = 1
        return result
    with lock:
        # each quick look is written as it arrives, so that memory holds no
        # more than the Items' texts
        outcomes = [None] * len(plans)
        written = 0

        def arrived(k, outcome):
            nonlocal written
            trouble, report, text, thumbnail, cogs = outcome
            written += cogs
            if thumbnail and _bandpeel.write_if_changed(os.path.join(plans[k][5], "thumbnail.png"), thumbnail):
                written += 1
            outcomes[k] = (trouble, report, text)

        if client is not None:
            from dask.distributed import as_completed
            futures = client.map(_make_item, plans, [settings] * len(plans), pure=False)
            index = {f.key: k for k, f in enumerate(futures)}
            for future, outcome in as_completed(futures, with_results=True):
                arrived(index[future.key], outcome)
                future.release()
        else:
            with ThreadPoolExecutor(max_workers=jobs or os.cpu_count() or 1) as pool:
                for k, outcome in enumerate(pool.map(lambda p: _make_item(p, settings), plans)):
                    arrived(k, outcome)
        made = []
        for plan, (trouble, report, text) in zip(plans, outcomes):
            if trouble:
                result.status = 1
            result.report.extend(line for line in report.splitlines() if line)
            if text is not None:
                result.items += 1
                if plan[6]:
                    result.unchanged += 1
                else:
                    result.read += 1
            made.append((text, b""))
        result.files, result.removed = _bandpeel.catalog_write(settings, plans, made)
        result.files += written
        return result
