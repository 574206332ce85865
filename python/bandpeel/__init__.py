"""SPOT satellite scenes as numpy arrays.

    import bandpeel
    nir = bandpeel.read("imag_01.dat", band=3)              # lines x pixels, uint8
    rgb = bandpeel.read("imag_01.dat", bands=(3, 2, 1))     # lines x pixels x 3
    part = bandpeel.read("imag_01.dat", window=(0, 2001, 1000, 3000))
    bandpeel.info("imag_01.dat")   # the summary, as bandpeel --info=json
    bandpeel.stac("imag_01.dat")   # the STAC Item, as bandpeel --info=stac
    bandpeel.catalog(["/shelf"], "catalogue")   # as bandpeel --catalog=catalogue /shelf

The same reader as the bandpeel command: a window has the command line's
meanings (columns from 0, the last one not included; lines from 1, both
included; Lastline 0 for the scene's last line), lost lines are zero rows,
compressed scenes are read as they are. On a regular file, a window further
down the scene costs what the window holds. `bandpeel.dask.read` reads a scene
as a Dask array.
"""

import errno
import json
import operator
import os
import stat
import sys
import warnings

from ._built_for import PYTHON as _BUILT_FOR, VERSION as _BUILT_VERSION


def _wrong_python(why):
    here = f"{sys.version_info[0]}.{sys.version_info[1]}"
    there = f"{_BUILT_VERSION[0]}.{_BUILT_VERSION[1]}"
    return ImportError(f"bandpeel was built for Python {there} ({_BUILT_FOR}), and this is Python {here} "
                       f"({sys.executable}){why}: run it with {_BUILT_FOR}, or build bandpeel with this Python "
                       f"(cmake -DPython3_EXECUTABLE={sys.executable})")


if tuple(sys.version_info[:2]) != tuple(_BUILT_VERSION):
    raise _wrong_python("")
try:
    import numpy  # noqa: F401  (the binding takes it when a read returns its array)
    from . import _bandpeel
except ImportError as e:
    if os.path.realpath(sys.executable) == os.path.realpath(_BUILT_FOR):
        raise
    raise _wrong_python(f", which cannot load it ({e})") from e

__all__ = ["read", "info", "stac", "catalog", "Error", "DamagedScene", "LostLines", "Saturated"]
__version__ = _bandpeel.version


class Error(Exception):
    """A scene that cannot be read as asked."""


class DamagedScene(Error):
    """A record of the scene that does not read whole.

    `offset` is where the damaged record starts, counted in bytes from the
    scene's start (in the bytes a compressed scene stands for), `record` its
    index from 1, `rows` the number of the scene's rows read before it (as
    the command line's "N rows were written before it" counts them) and
    `image` the image made of them, as the array `read` would have returned
    (with `shrink`, a part-filled block is a row of it). The message carries
    the lines the command line prints after the error: where the record is,
    the decoder's complaint for a corrupt compressed stream, the advice for
    a file that is not a scene.
    """

    def __init__(self, message, offset, record, image, rows=None):
        super().__init__(message)
        self.offset = offset
        self.record = record
        self.image = image
        self.rows = rows if rows is not None else (0 if image is None else image.shape[0])

    def __reduce__(self):  # pickled whole, as Dask sends a worker's exception back
        return (type(self), (str(self), self.offset, self.record, self.image, self.rows))


class LostLines(UserWarning):
    """Lines missing from the scene, read as zero rows."""


def _integer(value, what):
    if isinstance(value, bool):  # True is 1 to Python, never a number here
        raise TypeError(f"{what} must be an integer, not bool")
    try:
        return operator.index(value)
    except TypeError:
        raise TypeError(f"{what} must be an integer, not {type(value).__name__}") from None


def _band(value, what="band"):
    band = _integer(value, what)
    if not 1 <= band <= 32767:
        raise ValueError(f"{what} {band} is not a band number (1 to 32767)")
    return band


def _fields(value, count, form):
    """`value` as a tuple of `count` items; TypeError or ValueError, with
    `form` as the message, for anything else."""
    try:
        fields = tuple(value)
    except TypeError:
        raise TypeError(form) from None
    if len(fields) != count:
        raise ValueError(form)
    return fields


def _window(window):
    if window is None:
        return None
    fields = _fields(window, 4, "window must be (firstcol, firstline, lastcol, lastline)")
    firstcol, firstline, lastcol, lastline = (_integer(v, "a window's number") for v in fields)
    if firstcol < 0 or firstline < 0 or lastcol < 0 or lastline < 0:
        raise ValueError(f"window {fields}: the numbers are not negative")
    if max(firstcol, firstline, lastcol, lastline) > 2**31 - 1:
        raise ValueError(f"window {fields}: a number is too large")
    if lastcol != 0 and lastcol <= firstcol:
        raise ValueError(f"window {fields}: Lastcol is not included, so it must be above Firstcol (or 0, the end)")
    if lastline != 0 and lastline < max(firstline, 1):
        raise ValueError(f"window {fields}: Lastline must be Firstline or above (or 0, the end)")
    return (firstcol, firstline, lastcol, lastline)


class _opened:
    """The scene as a file descriptor: a path opened here (and closed after),
    or a binary file object's own descriptor, read from where it stands."""

    def __init__(self, source):
        self.close = False
        if hasattr(source, "fileno"):
            try:
                self.fd = source.fileno()
            except OSError:
                raise TypeError("a file object must have a file descriptor (io.BytesIO has none)") from None
            name = getattr(source, "name", None)
            self.name = name if isinstance(name, str) else "file object"
            self.path = None
            # where a buffered reader stands is where reading begins
            try:
                if source.seekable():
                    os.lseek(self.fd, source.tell(), os.SEEK_SET)
            except (AttributeError, OSError, ValueError):
                pass
            return
        path = os.fspath(source)
        if isinstance(path, bytes):
            path = os.fsdecode(path)
        self.fd = os.open(path, os.O_RDONLY | os.O_CLOEXEC)
        self.close = True
        if stat.S_ISDIR(os.fstat(self.fd).st_mode):
            os.close(self.fd)
            raise IsADirectoryError(errno.EISDIR, os.strerror(errno.EISDIR), path)
        self.name = path
        self.path = path

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        if self.close:
            os.close(self.fd)


def read(path, band=None, window=None, shrink=1, bands=None, north_up=False, crs=None, resolution=None,
         units=None, gains=None):
    """One band of a SPOT scene as a 2-D numpy.uint8 array (lines x pixels),
    or, with `bands=(R, G, B)`, three bands as lines x pixels x 3.

    `path` is a path or a binary file object with a file descriptor (a pipe
    too). `window=(firstcol, firstline, lastcol, lastline)` has the command
    line's meanings; without it, the whole scene. `shrink=N` makes each pixel
    the mean of an N x N block. Lost lines are zero rows (a LostLines warning
    names them). Raises DamagedScene for a damaged record, ValueError for a
    band or window the scene cannot give, Error for anything else that is
    not a SPOT scene, and the system's OSError subclasses; TypeError for
    both `band` and `bands`, or a number that is not an integer (True is
    none). Ctrl-C stops a read that waits on a pipe (KeyboardInterrupt).
    `north_up=True` (or "nearest", "bilinear") resamples the image onto a
    north-up grid of longitude and latitude, as --north-up does; it needs
    the scene's leader beside it. `crs="EPSG:32631"` (or "utm", the zone of
    the scene's centre, or any reference PROJ knows) resamples it onto that
    reference's aligned grid instead, as --crs does, `north_up="bilinear"`
    then choosing the method; `resolution=R` sets the grid's pixel side in
    the reference's units, as --resolution does.
    `units="radiance"` (W m-2 sr-1 um-1) or "reflectance" (top of the
    atmosphere) gives float32, NaN where the pixel is 0 (no data) or
    saturated (255, a Saturated warning says how many); every term comes
    from the scene's leader (beside it), `gains=(A1, A2, ...)` standing for
    its calibration gains; Error where a term is unknown.
    """
    if bands is not None and band is not None:
        raise TypeError("give band or bands, not both")
    if band is None:
        band = 1
    if bands is not None:
        named = _fields(bands, 3, "bands must be three band numbers, as (3, 2, 1)")
        bands = tuple(_band(b, "bands' number") for b in named)
        band = 1
    else:
        band = _band(band)
    shrink = _integer(shrink, "shrink")
    if not 1 <= shrink <= 64:
        raise ValueError(f"shrink {shrink}: a number from 1 to 64")
    window = _window(window)
    methods = {False: 0, None: 0, True: 1, "nearest": 1, "bilinear": 2}
    if not isinstance(north_up, (bool, str, type(None))) or north_up not in methods:
        raise ValueError(f"north_up {north_up!r}: True, False, 'nearest' or 'bilinear'")
    if crs is not None and not isinstance(crs, str):
        raise TypeError(f"crs {crs!r}: a reference as text, as 'EPSG:32631' or 'utm'")
    if units not in (None, "dn", "radiance", "reflectance"):
        raise ValueError(f"units {units!r}: 'dn', 'radiance' or 'reflectance'")
    own_gains = _own_gains(gains)
    if resolution is not None and (isinstance(resolution, bool) or not isinstance(resolution, (int, float))
                                   or not 0 < resolution < 1e9):
        raise ValueError(f"resolution {resolution!r}: the grid's pixel side, a number above 0")
    with _opened(path) as scene:
        physical = units in ("radiance", "reflectance")
        leader = _bandpeel.leader_beside(scene.path) if physical and scene.path else ""
        if physical and not leader:
            raise Error(f"{scene.name}: no {units}: no leader beside the scene")
        pixels, notes, failure, message, offset, record, rows = _bandpeel.read(
            scene.fd, scene.name, band, bands, window, shrink, methods[north_up], crs or "",
            float(resolution or 0))
    if notes:
        for line in notes.splitlines():
            warnings.warn(line.removeprefix("bandpeel: "), LostLines, stacklevel=2)
    if failure == "damage":
        raise DamagedScene(message, offset, record, pixels, rows)
    if failure == "request":
        raise ValueError(message)
    if failure:
        raise Error(message)
    if physical:
        return _physical(pixels, scene.name, leader, list(bands) if bands else [band], units, own_gains)
    return pixels


class Saturated(UserWarning):
    """Pixels at 255, the camera's most, masked as no data in physical units."""


def _own_gains(gains):
    if gains is None:
        return []
    try:
        values = [float(g) for g in gains]
    except (TypeError, ValueError):
        raise ValueError(f"gains {gains!r}: the bands' calibration gains, band 1's first, as (0.86, 0.79, 0.92)") \
            from None
    if not values or any(isinstance(g, bool) for g in gains) or not all(0 < g < float("inf") for g in values):
        raise ValueError(f"gains {gains!r}: the bands' calibration gains, band 1's first, each above 0")
    return values


def _physical(pixels, name, leader, bands, units, own_gains):
    """The digital numbers `pixels` (lines x pixels, or x 3 for `bands`) in
    radiance or reflectance, float32, NaN at 0 and 255."""
    import numpy as np

    terms, why = _bandpeel.calibration(leader, bands, own_gains, units == "reflectance")
    if terms is None:
        raise Error(f"{name}: no {units}: {why}")
    out = np.empty(pixels.shape, dtype=np.float32)
    planes = [pixels] if pixels.ndim == 2 else [pixels[..., k] for k in range(pixels.shape[-1])]
    for k, ((b, a, offset, _, factor), dn) in enumerate(zip(terms, planes)):
        values = (factor * (dn.astype(np.float64) / a + offset)).astype(np.float32)
        saturated = int(np.count_nonzero(dn == 255))
        values[(dn == 0) | (dn == 255)] = np.nan
        if saturated:
            warnings.warn(f"{name}: {saturated} saturated pixels of band {b} (255) masked as no data", Saturated,
                          stacklevel=3)
        if pixels.ndim == 2:
            out = values
        else:
            out[..., k] = values
    return out


def _describe(path, leader, as_stac, stats=False):
    with _opened(path) as scene:
        leader_path = "" if leader is None else os.fsdecode(os.fspath(leader))
        if leader_path and not os.path.isfile(leader_path):
            raise FileNotFoundError(errno.ENOENT, os.strerror(errno.ENOENT), leader_path)
        text = _bandpeel.describe(scene.fd, scene.name, leader_path, scene.path is not None, as_stac, bool(stats))
    return json.loads(text)


def info(path, leader=None, stats=False):
    """The scene's summary as a dict, with the keys of `bandpeel --info=json`:
    its records, bands, lines, declared sizes, state, and its leader's facts
    (found beside the scene, or named by `leader`); with `stats=True`, each
    band's statistics and histogram, as `--info=json --stats` gives them."""
    return _describe(path, leader, False, stats)


def stac(path, leader=None):
    """The scene as a STAC Item (a dict), as `bandpeel --info=stac` makes it."""
    return _describe(path, leader, True)


from .catalog import catalog  # noqa: E402  (after the names it uses)
