"""A shelf of SPOT products as a static STAC catalogue, as
`bandpeel --catalog=OUT PATH...` writes it, its scenes read here or on a
Dask cluster.

    import bandpeel
    from dask.distributed import Client
    result = bandpeel.catalog(["/shelf"], "catalogue", client=Client("scheduler:8786"))
    result.status, result.items, result.report

With a client, the scenes' Items and quick looks are made on the workers,
many scenes a task (the workers must see the shelf at the same paths; COGs,
with cog=True (north-up, or cog="turned" on the scene's own grid), are
written by the workers into `out`, which they must see too), and the files
are written here as the tasks come back. A worker lost while it works
loses nothing: its tasks are run again elsewhere. The catalogue is the
same as the command line's, byte for byte, whoever read the scenes.
"""

import math
import os
from concurrent.futures import FIRST_COMPLETED, ThreadPoolExecutor
from concurrent.futures import wait as wait_here
from dataclasses import dataclass, field

from . import _bandpeel

__all__ = ["catalog", "CatalogResult"]

# Scenes a task at most where the shelf is small; a million-scene shelf is
# sent as 10,000 tasks of 100.
_MAX_TASKS = 10_000
_SMALL_BATCH = 64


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


def _make_items(plans, settings):
    # on a worker: the scenes' Items and quick looks (COGs written into out)
    return _bandpeel.catalog_items(plans, settings)


def _failed(plan, error):
    return (True, f"bandpeel: {plan[0]}: not read: {error}\n", None, b"", 0, False, "")


def _drive(build, submit, wait, batch, in_flight, result):
    """Hands the build's scenes out in batches, `in_flight` tasks at most,
    and gives each outcome back as it comes. A batch that fails as a whole
    (its worker lost for good, an error outside a scene's read) is sent
    again a scene a task, so that the scene at fault is named and the rest
    go on."""
    running = {}  # task -> [(place, plan)]

    def take_reports():
        for lines, trouble in build.take_reports():
            if trouble:
                result.status = 1
            result.report.extend(line for line in lines.splitlines() if line)

    while True:
        while len(running) < in_flight:
            reads = build.next_reads(batch)
            if not reads:
                break
            running[submit([plan for _, plan in reads])] = reads
        take_reports()
        if not running:
            if build.handed_out():
                return
            raise RuntimeError("the catalogue's build waits for no scene")  # never: the window holds the out ones
        done, _ = wait(list(running), return_when=FIRST_COMPLETED)
        for task in done:
            reads = running.pop(task)
            try:
                outcomes = task.result()
            except Exception as e:  # noqa: BLE001 - a worker's failure, of any kind
                if len(reads) > 1:
                    for one in reads:
                        running[submit([one[1]])] = [one]
                    continue
                outcomes = [_failed(reads[0][1], e)]
            finally:
                release = getattr(task, "release", None)
                if release is not None:
                    release()
            for (place, _), outcome in zip(reads, outcomes):
                build.give(place, tuple(outcome))
        take_reports()


def catalog(paths, out, client=None, *, title=None, license=None, cog=False, jobs=None, data_href=None, crs=None,
            resolution=None, units=None):
    """Writes the catalogue of the products under `paths` (folders searched
    through, or imagery files) into the folder `out`, as the command line's
    --catalog does, and returns a CatalogResult. `client`, a
    dask.distributed Client, reads the scenes on its workers, in tasks of
    many scenes (at most 10,000 tasks, a few in flight a worker); without
    one, `jobs` threads read them here (default: one a core). With
    cog=True, `crs="utm"` (or any reference PROJ knows) puts the COGs on
    that reference's aligned grid, as --cog --crs does, `resolution` its
    pixel side; `units="reflectance"` (or "radiance") writes them in those
    units, as --cog --units does."""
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
    if (crs is not None or resolution is not None) and kinds[cog] != "north-up":
        raise ValueError("crs and resolution choose the north-up COGs' grid: give them with cog=True")
    if crs is not None and not isinstance(crs, str):
        raise TypeError(f"crs {crs!r}: a reference as text, as 'EPSG:32631' or 'utm'")
    if units not in (None, "dn", "radiance", "reflectance"):
        raise ValueError(f"units {units!r}: 'dn', 'radiance' or 'reflectance'")
    if units not in (None, "dn") and not kinds[cog]:
        raise ValueError("units are the COGs': give them with cog=True")
    settings = (os.fsdecode(out), title or "", license or "other", kinds[cog], (data_href or "").rstrip("/"),
                crs or ("EPSG:4326" if resolution else ""), float(resolution or 0), units or "")
    result = CatalogResult()
    # one run at a time on a catalogue
    try:
        lock = _bandpeel.CatalogLock(settings[0])
    except RuntimeError as e:
        result.report.append(f"bandpeel: {e}")
        result.status = 1
        return result
    with lock:
        try:
            build = _bandpeel.CatalogBuild(paths, settings)
        except RuntimeError as e:
            result.report.append(f"bandpeel: {e}")
            result.status = 1
            return result
        problems = build.problems()
        result.report.extend("bandpeel: " + p for p in problems)
        if problems:
            result.status = 1
        scenes = build.scenes()
        if not scenes:
            result.report.append("bandpeel: no imagery file (imag_NN.dat) found in what was given")
            result.status = 1
            return result
        if client is not None:
            from dask.distributed import wait as wait_there
            workers = max(1, len(client.scheduler_info().get("workers", {})))
            batch = max(math.ceil(scenes / _MAX_TASKS), min(_SMALL_BATCH, math.ceil(scenes / (workers * 8))))
            in_flight = 2 * workers + 2
            build.set_window(max(1024, 2 * in_flight * batch))

            def submit(plans):
                return client.submit(_make_items, plans, settings, pure=False)

            _drive(build, submit, wait_there, batch, in_flight, result)
        else:
            threads = jobs or os.cpu_count() or 1
            with ThreadPoolExecutor(max_workers=threads) as pool:
                build.set_window(256 + 16 * threads)
                _drive(build, lambda plans: pool.submit(_make_items, plans, settings), wait_here, 1, 2 * threads,
                       result)
        result.items, result.read, result.unchanged, result.removed, result.files, trouble = build.finish()
        if trouble:
            result.status = 1
        return result
