"""SPOT scenes in xarray: `xr.open_dataset("IMAG_01.DAT", engine="bandpeel")`.

    import xarray as xr
    ds = xr.open_dataset("IMAG_01.DAT", engine="bandpeel")            # lazy, 0 masked as NaN
    ds = xr.open_dataset("IMAG_01.DAT", engine="bandpeel", mask_and_scale=False)   # uint8
    ds = xr.open_dataset("IMAG_01.DAT", engine="bandpeel", radiance=True)          # W m-2 sr-1 um-1
    ds = xr.open_dataset("IMAG_01.DAT", engine="bandpeel", north_up=True)          # lon/lat grid
    ds = xr.open_dataset("IMAG_01.DAT", engine="bandpeel", crs="utm")              # its UTM zone's grid
    ds = xr.open_dataset("IMAG_01.DAT", engine="bandpeel", chunks={"y": 1000})     # Dask

One variable, `band_data`, of dims (band, y, x); `band` holds the band
numbers and `band_name` their names (XS1, XS2, XS3, SWIR, PAN); `time` the
acquisition time, a dimension of one with the scenes' facts along it (so
that xr.open_mfdataset stacks scenes along it); `spatial_ref` the CRS (WGS
84) and the place: the turned native grid's as ground control points (so
that rioxarray's rio.reproject warps through them), a north-up grid's as
its GeoTransform, a crs= grid's in its reference (x and y in its units);
the leader's facts are the attributes. Indexing
reads only the lines asked for, through the seeking reader, whatever the
scene's size. A damaged scene raises DamagedScene as it opens, or with
damaged="keep" opens with its rows before the damage (the rest no data).
"""

import json
import os
import warnings

import numpy as np
import xarray as xr
from xarray.backends import BackendArray, BackendEntrypoint
from xarray.core import indexing

from . import DamagedScene, Error, _bandpeel, _own_gains, info, read
from ._blocks import shape_of

__all__ = ["BandpeelBackendEntrypoint", "open_scene", "NoPlacement"]

# EPSG:4326 as GDAL writes it (rioxarray and rasterio read it back as EPSG:4326)
WGS84_WKT = (
    'GEOGCS["WGS 84",DATUM["WGS_1984",SPHEROID["WGS 84",6378137,298.257223563,AUTHORITY["EPSG","7030"]],'
    'AUTHORITY["EPSG","6326"]],PRIMEM["Greenwich",0,AUTHORITY["EPSG","8901"]],'
    'UNIT["degree",0.0174532925199433,AUTHORITY["EPSG","9122"]],AXIS["Latitude",NORTH],AXIS["Longitude",EAST],'
    'AUTHORITY["EPSG","4326"]]'
)
RADIANCE_UNITS = "W m-2 sr-1 um-1"
# the first record of an imagery file is a header record: its first two codes
HEADER_CODES = bytes((0x3F, 0xC0))


class NoPlacement(UserWarning):
    """A scene the leader does not place on the map: no spatial_ref."""


class _SceneArray(BackendArray):
    """The scene's bands as (band, y, x), read on demand: an index reads the
    band windows that cover the lines and columns it asks for. Holds only
    the path and numbers, so it pickles; each read opens the file anew, so
    threads may read side by side."""

    def __init__(self, path, bands, shape, gains=None, offsets=None, layout=None):
        self.path = path
        self.bands = tuple(bands)
        self.shape = tuple(shape)
        self.gains = None if gains is None else tuple(gains)
        self.offsets = None if offsets is None else tuple(offsets)
        self.dtype = np.dtype(np.float32 if gains is not None else np.uint8)
        # (first record's length, line records' length, bands a line) of a
        # file exactly as long as its first record declares: its records
        # are read where they should lie, each checked; None once one is
        # not (the scene is then read as bandpeel.read reads it)
        self.layout = layout
        # a damaged scene opened with damaged="keep": each band's last line
        # before the damage (from 0); every line after it reads as 0
        self.kept_lines = None

    def __getitem__(self, key):
        return indexing.explicit_indexing_adapter(key, self.shape, indexing.IndexingSupport.OUTER, self._read)

    def _laid_out(self, k, first_line, last_line, first_col, last_col):
        """The window from the records where a whole file's layout puts
        them (line L's record of band B the ((L - 1) x bands + B)-th after
        the first record), or None where a record of the window's lines, of
        any band, is not the record it should be: another line or band,
        another length or pixel count (a record of another band labelled
        this one's would make bandpeel.read give a row more)."""
        first, length, per_line = self.layout
        band = self.bands[k]
        pixels = self.shape[2]
        if not 1 <= band <= per_line or length - 120 < pixels:
            return None
        out = np.empty((last_line - first_line + 1, last_col - first_col + 1), dtype=np.uint8)
        line_bytes = per_line * length
        # read in blocks of whole lines, a few MiB each: memory stays bounded
        per_block = max(1, (4 << 20) // line_bytes)
        block = np.empty(min(per_block, len(out)) * line_bytes, dtype=np.uint8)
        bands = np.arange(1, per_line + 1)
        with open(self.path, "rb", buffering=0) as f:
            f.seek(first + first_line * line_bytes)
            for at in range(0, len(out), per_block):
                n = min(per_block, len(out) - at)
                if f.readinto(memoryview(block)[:n * line_bytes]) != n * line_bytes:
                    return None  # the file shrank under us
                lines = block[:n * line_bytes].reshape(n, per_line, length)
                head = lines[:, :, :20]
                numbers = head[:, :, 12:16].copy().view(">i4")[..., 0]
                ender = lines[:, :, length - 64:length - 60].copy().view(">i4")[..., 0]
                if (not (head[:, :, 4] == 0xED).all() or not (head[:, :, 5] == 0xED).all()
                        or not (head[:, :, 8:12].copy().view(">u4")[..., 0] == length).all()
                        or not (numbers == np.arange(first_line + at + 1, first_line + at + n + 1)[:, None]).all()
                        or not (head[:, :, 18:20].copy().view(">i2")[..., 0] == bands).all()
                        or not (ender == pixels).all()):
                    return None
                out[at:at + n] = lines[:, band - 1, 32 + first_col:32 + last_col + 1]
        return out

    def _scanned(self):
        """A record stood where the layout did not put it: from here on the
        scene is read as bandpeel.read reads it, once its summary shows that
        the array's shape still holds (else as the scanned open would
        raise: DamagedScene, or Error for lines repeated or out of
        order)."""
        self.layout = None
        shape = shape_of(self.path, self.bands)
        if tuple(shape) != self.shape:
            raise Error(f"{self.path}: its records are not where its first record declares them: the scene is "
                        f"{shape[1]} lines of {shape[2]} pixels, not {self.shape[1]} of {self.shape[2]}; open it again")

    def _window(self, k, first_line, last_line, first_col, last_col):
        """Lines first_line..last_line and columns first_col..last_col of
        the k-th band (from 0, all included), zero where the scene holds
        nothing."""
        want = (last_line - first_line + 1, last_col - first_col + 1)
        if self.kept_lines is not None:
            # a damaged scene's rows before the damage; the walk stops at the
            # damage, whose exception holds the rows it read
            last_line = min(last_line, self.kept_lines[k])
            if last_line < first_line:
                return np.zeros(want, dtype=np.uint8)
            try:
                rows = read(self.path, band=self.bands[k], window=(first_col, first_line + 1, last_col + 1,
                                                                  last_line + 1))
            except DamagedScene as e:
                rows = e.image if e.image is not None else np.zeros((0, want[1]), dtype=np.uint8)
            except ValueError:
                rows = np.zeros((0, want[1]), dtype=np.uint8)
            out = np.zeros(want, dtype=np.uint8)
            n = min(rows.shape[0], last_line - first_line + 1)
            out[:n, : rows.shape[1]] = rows[:n, : want[1]]
            return out
        if self.layout is not None:
            rows = self._laid_out(k, first_line, last_line, first_col, last_col)
            if rows is not None:
                return rows
            self._scanned()
        try:
            rows = read(self.path, band=self.bands[k], window=(first_col, first_line + 1, last_col + 1, last_line + 1))
        except ValueError:
            return np.zeros(want, dtype=np.uint8)  # the band ends above these lines
        if rows.shape == want:
            return rows
        out = np.zeros(want, dtype=np.uint8)
        out[: rows.shape[0], : rows.shape[1]] = rows[: want[0], : want[1]]
        return out

    def _pixels(self, b, y, x):
        """uint8 (bands, lines, columns): `b` band indices, `y` and `x` each
        a slice with a positive step or an array of indices."""
        (y0, y1, ys), (x0, x1, xs) = _span(y, self.shape[1]), _span(x, self.shape[2])
        if len(b) == 0 or y1 < y0 or x1 < x0:
            return np.zeros((len(b), max(y1 - y0 + 1, 0) if isinstance(ys, slice) else len(ys),
                             max(x1 - x0 + 1, 0) if isinstance(xs, slice) else len(xs)), dtype=np.uint8)
        blocks = []
        for k in b:
            block = self._window(int(k), y0, y1, x0, x1)
            block = block[ys] if isinstance(ys, slice) else block[ys - y0]
            block = block[:, xs] if isinstance(xs, slice) else block[:, xs - x0]
            blocks.append(block)
        if len(blocks) == 1:
            return blocks[0][None]  # a view: no copy
        return np.stack(blocks)

    def _read(self, key):
        b_key, y_key, x_key = key
        scalar = [isinstance(k, (int, np.integer)) for k in key]
        b = np.atleast_1d(np.arange(self.shape[0])[b_key])
        y = slice(int(y_key), int(y_key) + 1) if scalar[1] else y_key
        x = slice(int(x_key), int(x_key) + 1) if scalar[2] else x_key
        dn = self._pixels(b, y, x)
        if self.gains is not None:
            gains = np.array([np.nan if self.gains[k] is None else self.gains[k] for k in b], dtype=np.float64)
            offsets = np.array([0.0 if self.offsets[k] is None else self.offsets[k] for k in b], dtype=np.float64)
            with np.errstate(divide="ignore", invalid="ignore"):
                values = dn / gains[:, None, None] + offsets[:, None, None]
            # no data, and saturated pixels, which are no measure
            values[(dn == 0) | (dn == 255)] = np.nan
            dn = values.astype(np.float32)
        index = tuple(0 if s else slice(None) for s in scalar)
        return dn[index]


def _span(key, n):
    """An axis's index as (first, last, how to take it from first..last):
    a slice stays a slice (relative to first), an array becomes indices."""
    if isinstance(key, slice):
        start, stop, step = key.indices(n)
        if step > 0:
            count = len(range(start, stop, step))
            if count == 0:
                return 0, -1, slice(0, 0)
            return start, start + step * (count - 1), slice(0, None, step)
        key = np.arange(n)[key]
    key = np.asarray(key, dtype=np.int64)
    if key.size == 0:
        return 0, -1, key
    return int(key.min()), int(key.max()), key


class _NorthUpArray(_SceneArray):
    """The bands resampled onto the north-up grid, read whole at the first
    index (the resampling goes through the scene once), kept after."""

    def __init__(self, path, bands, shape, method, gains=None, offsets=None, crs=None, resolution=None):
        super().__init__(path, bands, shape, gains, offsets)
        self.method = method
        self.crs = crs
        self.resolution = resolution
        self._held = None

    def __getstate__(self):
        state = dict(self.__dict__)
        state["_held"] = None
        return state

    def _pixels(self, b, y, x):
        y = np.arange(self.shape[1])[y] if isinstance(y, slice) else np.asarray(y)
        x = np.arange(self.shape[2])[x] if isinstance(x, slice) else np.asarray(x)
        if self._held is None:
            held = np.zeros(self.shape, dtype=np.uint8)
            for i, band in enumerate(self.bands):
                image = read(self.path, band=band, north_up=self.method, crs=self.crs, resolution=self.resolution)
                h, w = min(image.shape[0], self.shape[1]), min(image.shape[1], self.shape[2])
                held[i, :h, :w] = image[:h, :w]
            self._held = held
        return self._held[np.ix_(b, y, x)]


def _facts(lead):
    """The leader's facts as attributes (numbers and strings only)."""
    if not lead or lead.get("scene_id") is None and lead.get("satellite") is None:
        return {}
    attrs = {}
    simple = {"scene_id": "scene_id", "satellite": "satellite", "instrument": "instrument", "mode": "spectral_mode",
              "level": "processing_level", "acquired": "acquisition_time", "placement_error_m": "placement_error_m",
              "orientation": "orientation", "incidence": "incidence_angle"}
    for key, name in simple.items():
        if lead.get(key) is not None:
            attrs[name] = lead[key]
    if lead.get("satellite") is not None:
        # as STAC writes it: "spot-2"
        attrs["satellite"] = attrs["platform"] = f"spot-{lead['satellite']}"
    if lead.get("sun"):
        for key in ("azimuth", "elevation"):
            if lead["sun"].get(key) is not None:
                attrs[f"sun_{key}"] = lead["sun"][key]
    if lead.get("grid"):
        for key in ("k", "j"):
            if lead["grid"].get(key) is not None:
                attrs[f"grid_{key}"] = lead["grid"][key]
    if lead.get("pixel_size"):
        for key in ("along_line", "along_column"):
            if lead["pixel_size"].get(key) is not None:
                attrs[f"pixel_size_{key}_m"] = lead["pixel_size"][key]
    return attrs


# the facts that differ from scene to scene, kept as coordinates along time
_FACTS_ALONG_TIME = ("scene_id", "satellite", "instrument", "spectral_mode", "processing_level", "sun_azimuth",
                     "sun_elevation", "incidence_angle", "orientation", "grid_k", "grid_j")


def _time(acquired):
    if not acquired:
        return None
    return np.datetime64(acquired.rstrip("Z"), "ns")


def _spatial_ref(geotransform, gcps=None, wkt=None):
    """The CRS, and the place: a north-up grid's GeoTransform, or a turned
    grid's ground control points (see _gcps). `wkt`: a map reference's grid
    (crs=) instead of WGS 84's."""
    if wkt:
        attrs = {"crs_wkt": wkt, "spatial_ref": wkt}
    else:
        attrs = {
            "crs_wkt": WGS84_WKT,
            "spatial_ref": WGS84_WKT,
            "grid_mapping_name": "latitude_longitude",
            "semi_major_axis": 6378137.0,
            "inverse_flattening": 298.257223563,
            "longitude_of_prime_meridian": 0.0,
        }
    if gcps is not None:
        attrs["gcps"] = gcps
    else:
        attrs["GeoTransform"] = " ".join(repr(float(v)) for v in geotransform)
    return xr.Variable((), 0, attrs)


def _gcps(geotransform, lines, pixels):
    """The scene's grid, turned as the satellite flew, as rioxarray's ground
    control points (rio.write_gcps's form): its four corners and its centre
    placed by the placement --tiff writes. rioxarray takes a GeoTransform as
    rectilinear whatever its turn, so the turned grid gives none: rio.reproject
    warps through these points (as GDAL does, exactly for an affine
    placement), and what needs an affine (rio.bounds, rio.clip_box) raises
    rather than answer wrongly."""
    g = [float(v) for v in geotransform]
    points = [(0, 0), (pixels, 0), (0, lines), (pixels, lines), (pixels / 2, lines / 2)]
    features = [{"type": "Feature",
                 "properties": {"id": str(k + 1), "info": "", "row": float(row), "col": float(col)},
                 "geometry": {"type": "Point", "coordinates": [g[0] + col * g[1] + row * g[2],
                                                              g[3] + col * g[4] + row * g[5], 0.0]}}
                for k, (col, row) in enumerate(points)]
    return {"type": "FeatureCollection", "features": features}


def _declared_whole(path):
    """(bands, lines, pixels, first record's length, line records' length)
    as the first record declares them, where the file is exactly as long as
    the records it declares (a plain file with every line record there);
    else None."""
    try:
        with open(path, "rb") as f:
            head = f.read(360)
            size = os.fstat(f.fileno()).st_size
    except OSError:
        return None
    if len(head) < 256 or head[4:6] != HEADER_CODES:
        return None

    def field(at, n):
        text = head[at:at + n].strip()
        return int(text) if text.isdigit() and int(text) > 0 else None

    first = int.from_bytes(head[8:12], "big")
    records, length, bands, lines, pixels = field(180, 6), field(186, 6), field(232, 4), field(236, 8), field(248, 8)
    if None in (records, length, bands, lines, pixels) or records != bands * lines:
        return None
    return (bands, lines, pixels, first, length) if size == first + records * length else None


def _chosen(path, bands, held, where=""):
    """The bands asked for (all those `held` for None, one for a number), each
    one the scene holds, else ValueError."""
    bands = held if bands is None else [int(b) for b in ([bands] if np.ndim(bands) == 0 else bands)]
    missing = [b for b in bands if b not in held]
    if missing:
        raise ValueError(f"{path}: no line of band {missing[0]}{where} (bands: {held})")
    return bands


def _kept_scene(path, bands, summary):
    """A damaged scene opened with damaged="keep": its bands, its shape (the
    lines its first record declares, else those read before the damage; the
    width of its first line), each band's last line before the damage (from
    0), and the damage as attributes."""
    state = summary["state"]
    held = {b["band"]: b for b in summary["bands"]}
    if not held:
        raise DamagedScene(f"{state['message']} (in record {state['record']} of {path}, which starts at byte "
                           f"{state['offset']}): no line before the damage to keep", state["offset"],
                           state["record"], None)
    bands = _chosen(path, bands, sorted(held), " before the damage")
    declared = summary.get("declared") or {}
    lines = max([declared.get("lines") or 0] + [held[b]["last"] for b in bands])
    first = min(held[b]["first"] for b in bands)
    band = next(b for b in bands if held[b]["first"] == first)
    try:
        pixels = read(path, band=band, window=(0, first, 0, first)).shape[1]
    except DamagedScene as e:
        pixels = e.image.shape[1] if e.image is not None and e.image.size else summary["pixels_per_line"][0]
    kept = [held[b]["last"] - 1 for b in bands]
    attrs = {"damage": state["message"], "damage_record": state["record"], "damage_offset": state["offset"]}
    return bands, (len(bands), lines, pixels), kept, attrs


def _scene(path, bands):
    """The bands, the shape, the leader's facts (or None) and the records'
    layout (or None) of the scene: from its first record where the file is
    exactly as long as the records it declares (nothing else is read; each
    record read is checked where it lies, see _SceneArray); else from its
    summary, read whole, which raises DamagedScene for a damaged scene."""
    declared = _declared_whole(path)
    if declared is not None:
        held = list(range(1, declared[0] + 1))
        leader = _bandpeel.leader_beside(path)
        lead = json.loads(_bandpeel.leader(leader)) if leader else None
        summary = None
    else:
        summary = info(path)
        state = summary["state"]
        if "offset" in state:
            raise DamagedScene(f"{state['message']} (in record {state['record']} of {path}, "
                               f"which starts at byte {state['offset']})", state["offset"], state["record"], None)
        held = sorted(b["band"] for b in summary["bands"])
        lead = summary.get("leader")
    if not held:
        raise Error(f"{path}: no line records")
    bands = _chosen(path, bands, held)
    if summary is None:
        return bands, (len(bands), declared[1], declared[2]), lead, (declared[3], declared[4], declared[0])
    return bands, shape_of(path, tuple(bands), summary), lead, None


def open_scene(path, *, bands=None, north_up=False, radiance=False, mask_and_scale=True, drop_variables=None,
               damaged="raise", crs=None, resolution=None, units=None, gains=None):
    """The scene at `path` as an xarray Dataset (see the module's text);
    what xr.open_dataset(path, engine="bandpeel") returns. A damaged scene
    raises DamagedScene, or with damaged="keep" opens with its rows before
    the damage (every line after it 0, no data) and the damage in the
    attributes `damage`, `damage_record` and `damage_offset`. `crs="utm"`
    (or "EPSG:32631", any reference PROJ knows) opens it on that
    reference's aligned grid, as --crs resamples it, with 1-D x and y in
    its units: several dates of one place opened so line up pixel for
    pixel; `resolution` sets the grid's pixel side (north_up="bilinear"
    the method). `units="radiance"` (radiance=True) or "reflectance"
    (top of the atmosphere) gives float32, NaN where the pixel is 0 or
    saturated (255); `gains=(A1, A2, ...)` stands for the leader's."""
    path = os.fsdecode(os.fspath(path))
    if units not in (None, "dn", "radiance", "reflectance"):
        raise ValueError(f"units {units!r}: 'dn', 'radiance' or 'reflectance'")
    if units == "radiance":
        radiance = True
    reflectance = units == "reflectance"
    if reflectance and radiance:
        raise ValueError("radiance=True and units='reflectance' are two units: give one")
    own_gains = _own_gains(gains)
    if crs is not None or resolution is not None:
        if crs is not None and not isinstance(crs, str):
            raise TypeError(f"crs {crs!r}: a reference as text, as 'EPSG:32631' or 'utm'")
        north_up = north_up or True
    if damaged not in ("raise", "keep"):
        raise ValueError(f"damaged {damaged!r}: 'raise' or 'keep'")
    kept = damage = None
    try:
        bands, (nbands, lines, pixels), lead, layout = _scene(path, bands)
    except DamagedScene:
        if damaged != "keep":
            raise
        summary = info(path)
        bands, (nbands, lines, pixels), kept, damage = _kept_scene(path, bands, summary)
        lead, layout = summary.get("leader"), None
        if north_up:
            raise Error(f"{path}: north_up reads a whole scene; a damaged one is opened native only")
    facts = lead if lead and (lead.get("problem") is None or lead.get("scene_id")) else None
    mode = facts.get("mode") if facts else None

    gains = offsets = esun = None
    if reflectance:
        if not (lead and lead.get("file")):
            raise Error(f"{path}: no reflectance: no leader beside the scene")
        terms, why = _bandpeel.calibration(lead["file"], list(bands), own_gains, True)
        if terms is None:
            raise Error(f"{path}: no reflectance: {why}")
        # rho = factor (DN / A + B) = DN / (A / factor) + factor B
        gains = [a / factor for (_, a, _, _, factor) in terms]
        offsets = [factor * b for (_, _, b, _, factor) in terms]
        esun = [e for (_, _, _, e, _) in terms]
    elif radiance:
        known_gains = list(own_gains) or (facts or {}).get("gains") or []
        known_offsets = (facts or {}).get("offsets") or []
        gains = [known_gains[b - 1] if b - 1 < len(known_gains) and known_gains[b - 1] else None for b in bands]
        offsets = [known_offsets[b - 1] if b - 1 < len(known_offsets) else None for b in bands]
        for b, g in zip(bands, gains):
            if g is None:
                warnings.warn(f"{path}: band {b} has no calibration gain in its leader: its radiance is NaN",
                              UserWarning, stacklevel=3)

    geotransform = north = why = None
    code = wkt = None
    if lead and lead.get("file"):
        geotransform, why, north_size, north_transform, code, wkt = _bandpeel.placement(
            lead["file"], pixels, lines, crs or "", float(resolution or 0))
        if north_up:
            north = (north_size, north_transform)
    else:
        why = "no leader beside the scene"
    if north_up and (north is None or north[0] is None):
        raise Error(f"{path}: north_up needs the scene's place on the map: {why or 'the leader gives none'}")
    if geotransform is None:
        warnings.warn(f"{path}: not placed on the map ({why}): the Dataset has no spatial_ref", NoPlacement,
                      stacklevel=3)

    coords = {"band": ("band", np.array(bands, dtype=np.int64))}
    coords["band_name"] = ("band", [(_bandpeel.band(mode, b) or (f"band{b}",))[0] for b in bands])
    if north_up:
        (width, height), gt = north
        method = "bilinear" if north_up == "bilinear" else "nearest"
        array = _NorthUpArray(path, bands, (nbands, height, width), method, gains, offsets, crs, resolution)
        if wkt:
            x_attrs = {"units": "metre", "standard_name": "projection_x_coordinate"}
            y_attrs = {"units": "metre", "standard_name": "projection_y_coordinate"}
        else:
            x_attrs = {"units": "degrees_east", "standard_name": "longitude"}
            y_attrs = {"units": "degrees_north", "standard_name": "latitude"}
        coords["x"] = ("x", gt[0] + (np.arange(width) + 0.5) * gt[1], x_attrs)
        coords["y"] = ("y", gt[3] + (np.arange(height) + 0.5) * gt[5], y_attrs)
        geotransform = gt
    else:
        array = _SceneArray(path, bands, (nbands, lines, pixels), gains, offsets, layout)
        array.kept_lines = kept
    attrs = {"long_name": "radiance" if radiance else "top-of-atmosphere reflectance" if reflectance
             else "digital number"}
    if radiance:
        attrs["units"] = RADIANCE_UNITS
    if reflectance:
        attrs["units"] = "1"
        coords["solar_illumination"] = ("band", np.array(esun, dtype=np.float64),
                                        {"units": "W m-2 um-1", "long_name": "band's solar irradiance (ESUN)"})
    encoding = {}
    if radiance or reflectance:
        encoding["_FillValue"] = np.float32(np.nan)
    else:
        attrs["_FillValue"] = np.uint8(0)
    if geotransform is not None:
        # the native grid is turned: its place as control points, and as
        # the placement's GeoTransform among the attributes
        native = not north_up
        coords["spatial_ref"] = _spatial_ref(geotransform, _gcps(geotransform, lines, pixels) if native else None,
                                             wkt if north_up else None)
        attrs["grid_mapping"] = "spatial_ref"
    time = _time(facts.get("acquired") if facts else None)
    attrs_of_scene = _facts(facts)
    if time is not None:
        # a dimension of one, with the scene's facts along it: scenes opened
        # together (xr.open_mfdataset) stack along time by it, each keeping
        # its own facts
        coords["time"] = ("time", [time])
        for name in _FACTS_ALONG_TIME:
            if name in attrs_of_scene:
                coords[name] = ("time", [attrs_of_scene[name]])
    variable = xr.Variable(("band", "y", "x"), indexing.LazilyIndexedArray(array), attrs, encoding)
    if not (radiance or reflectance):
        if mask_and_scale:
            variable = xr.conventions.decode_cf_variable("band_data", variable, mask_and_scale=True,
                                                         decode_times=False)
        variable.attrs["nodata"] = 0
    ds = xr.Dataset({"band_data": variable}, coords=coords, attrs=attrs_of_scene)
    ds.attrs["source"] = path
    if damage:
        ds.attrs.update(damage)
    if geotransform is not None and not north_up:
        ds.attrs["placement"] = " ".join(repr(float(v)) for v in geotransform)
    if drop_variables:
        ds = ds.drop_vars(drop_variables, errors="ignore")
    return ds


class BandpeelBackendEntrypoint(BackendEntrypoint):
    """xarray's backend for SPOT 1-4 imagery files (engine="bandpeel")."""

    description = "SPOT 1-4 scenes (CEOS imagery files), read by bandpeel"
    open_dataset_parameters = ("filename_or_obj", "drop_variables", "bands", "north_up", "radiance",
                               "mask_and_scale", "damaged", "crs", "resolution", "units", "gains")

    def open_dataset(self, filename_or_obj, *, drop_variables=None, bands=None, north_up=False, radiance=False,
                     mask_and_scale=True, damaged="raise", crs=None, resolution=None, units=None, gains=None):
        return open_scene(filename_or_obj, bands=bands, north_up=north_up, radiance=radiance,
                          mask_and_scale=mask_and_scale, drop_variables=drop_variables, damaged=damaged, crs=crs,
                          resolution=resolution, units=units, gains=gains)

    def guess_can_open(self, filename_or_obj):
        try:
            path = os.fsdecode(os.fspath(filename_or_obj))
        except TypeError:
            return False
        if _bandpeel.is_imagery_name(os.path.basename(path)):
            return True
        try:
            with open(path, "rb") as f:
                head = f.read(12)
        except OSError:
            return False
        return len(head) == 12 and head[4:6] == HEADER_CODES
