"""bandpeel.read, info and stac against the command line's own output."""

import gzip
import io
import json
import os
import pickle
import shutil
import subprocess
import sys
import threading

import numpy as np
import pytest

import bandpeel
from conftest import Scene, cli_image, pattern, regular, run

PIXELS = 1000  # 1120-byte records: a window from line 150 on is reached by a jump


def with_repeat(s, line):
    if line == 100:
        s.line(99, 1, PIXELS).line(99, 2, PIXELS).line(99, 3, PIXELS)


SCENES = {
    "regular": lambda: regular(300, 3, PIXELS),
    "lost_lines": lambda: regular(300, 3, PIXELS, skip={7, 200, 201}),
    "repeated_line": lambda: regular(300, 3, PIXELS, extra=with_repeat),
    "irregular_lengths": lambda: regular(300, 3, PIXELS, wide={60}),
    "first_lines_lost": lambda: regular(300, 3, PIXELS, skip={1, 2, 3}),
}

REQUESTS = [
    dict(),
    dict(band=2),
    dict(band=3, window=(0, 150, 0, 0)),
    dict(band=1, window=(10, 190, 900, 260)),
    dict(band=2, window=(0, 0, 0, 20)),
    dict(band=3, window=(999, 299, 1000, 300)),
    dict(bands=(3, 2, 1)),
    dict(bands=(1, 1, 2), window=(100, 180, 300, 240)),
    dict(band=2, shrink=3),
    dict(bands=(3, 2, 1), shrink=7, window=(5, 151, 0, 0)),
    dict(band=1, window=(0, 250, 0, 400)),  # past the scene's end
]


@pytest.fixture(scope="module", params=sorted(SCENES))
def scene_path(request, tmp_path_factory):
    return SCENES[request.param]().write(tmp_path_factory.mktemp(request.param) / "imag_01.dat")


@pytest.mark.parametrize("request_", REQUESTS, ids=lambda r: ",".join(f"{k}={v}" for k, v in r.items()) or "whole")
def test_array_is_the_command_lines_image(scene_path, request_):
    status, expected, _ = cli_image(scene_path, **request_)
    assert status == 0
    with warnings_allowed():
        got = bandpeel.read(scene_path, **request_)
    assert got.dtype == np.uint8
    assert got.shape == expected.shape
    assert np.array_equal(got, expected)


@pytest.mark.parametrize("request_", REQUESTS[:8], ids=lambda r: ",".join(f"{k}={v}" for k, v in r.items()) or "whole")
def test_jumping_reader_is_the_walking_one(scene_path, request_):
    # a pipe cannot jump: it walks every record
    with warnings_allowed():
        jumped = bandpeel.read(scene_path, **request_)
        with subprocess.Popen(["cat", scene_path], stdout=subprocess.PIPE) as cat:
            walked = bandpeel.read(cat.stdout, **request_)
    assert np.array_equal(jumped, walked)


class warnings_allowed:
    """Lost lines warn; the tests that compare pixels let them."""

    def __enter__(self):
        import warnings

        self._catch = warnings.catch_warnings()
        self._catch.__enter__()
        warnings.simplefilter("ignore", bandpeel.LostLines)

    def __exit__(self, *exc):
        self._catch.__exit__(*exc)


def test_lost_lines_are_named_in_a_warning(tmp_path):
    path = regular(10, 1, 8, skip={4, 5}).write(tmp_path / "scene.dat")
    with pytest.warns(bandpeel.LostLines, match="2 lines missing from the scene were written as zero rows: 4-5"):
        image = bandpeel.read(path)
    assert image.shape == (10, 8)
    assert not image[3:5].any()


def test_file_objects_and_pipes(tmp_path):
    scene = regular(40, 3, 50)
    path = scene.write(tmp_path / "scene.dat")
    expected = bandpeel.read(path, band=2, window=(0, 5, 0, 30))
    with open(path, "rb") as f:
        assert np.array_equal(bandpeel.read(f, band=2, window=(0, 5, 0, 30)), expected)
    # a pipe, fed by a thread, as a file object of its own descriptor
    read_end, write_end = os.pipe()
    feeder = threading.Thread(target=lambda: (os.write(write_end, scene.bytes()), os.close(write_end)))
    feeder.start()
    with os.fdopen(read_end, "rb") as pipe:
        assert np.array_equal(bandpeel.read(pipe, band=2, window=(0, 5, 0, 30)), expected)
    feeder.join()
    # a compressed scene, from a file and from a pipe
    packed = tmp_path / "scene.dat.gz"
    packed.write_bytes(gzip.compress(scene.bytes()))
    assert np.array_equal(bandpeel.read(packed, band=2, window=(0, 5, 0, 30)), expected)
    with subprocess.Popen(["cat", str(packed)], stdout=subprocess.PIPE) as cat:
        assert np.array_equal(bandpeel.read(cat.stdout, band=2, window=(0, 5, 0, 30)), expected)
    with pytest.raises(TypeError, match="file descriptor"):
        bandpeel.read(io.BytesIO(scene.bytes()))


def test_a_file_object_is_read_from_where_it_stands(tmp_path):
    scene = regular(4, 1, 6)
    path = tmp_path / "two.dat"
    path.write_bytes(b"junk" + scene.bytes())
    with open(path, "rb") as f:
        f.read(4)
        assert np.array_equal(bandpeel.read(f), np.frombuffer(b"".join(pattern(n, 1, 6) for n in range(1, 5)),
                                                                np.uint8).reshape(4, 6))


def test_damaged_scene(tmp_path):
    scene = regular(20, 2, 30)
    whole = scene.bytes()
    starts = np.cumsum([0] + [len(r) for r in scene.records])
    cut = int(starts[21]) + 40  # inside line 11 of band 1 (record 22)
    path = tmp_path / "cut.dat"
    path.write_bytes(whole[:cut])
    status, partial, err = cli_image(path, band=1)
    assert status == 1
    with pytest.raises(bandpeel.DamagedScene) as caught:
        bandpeel.read(path, band=1)
    e = caught.value
    assert isinstance(e, bandpeel.Error)
    # the message carries the lines the command line prints after it
    assert str(e) == (f"EOF / read error reading a record\nin record 22 of {path}, which starts at byte "
                      f"{int(starts[21])}\n10 rows were written before it")
    assert "".join(f"bandpeel: {line}\n" for line in str(e).splitlines()) in err
    assert (e.record, e.offset) == (22, int(starts[21]))
    assert e.rows == 10 == partial.shape[0]
    assert np.array_equal(e.image, partial)
    # as a Dask worker sends it back
    again = pickle.loads(pickle.dumps(e))
    assert (str(again), again.offset, again.record, again.rows) == (str(e), e.offset, e.record, e.rows)


@pytest.mark.parametrize(
    "kwargs, error, message",
    [
        (dict(band=4), ValueError, "no line of band 4 in lines 1 to the end of .* \\(bands seen: 1, 2, 3\\)"),
        (dict(bands=(3, 2, 5)), ValueError, "no line of bands 3, 2, 5|lacks band 5"),
        (dict(window=(150, 1, 200, 0)), ValueError, "column window outside the line"),
        (dict(window=(60, 1, 40, 0)), ValueError, "Lastcol"),
        (dict(window=(0, 30, 0, 20)), ValueError, "Lastline"),
        (dict(window=(0, 1, 0)), ValueError, "window must be"),
        (dict(window=(-1, 1, 0, 0)), ValueError, "not negative"),
        (dict(band=0), ValueError, "not a band number"),
        (dict(shrink=65), ValueError, "shrink 65"),
        (dict(band="2"), TypeError, "band must be an integer"),
    ],
)
def test_requests_the_scene_cannot_give(tmp_path, kwargs, error, message):
    path = regular(20, 3, 100).write(tmp_path / "scene.dat")
    with pytest.raises(error, match=message):
        bandpeel.read(path, **kwargs)


def test_system_errors(tmp_path):
    with pytest.raises(FileNotFoundError):
        bandpeel.read(tmp_path / "none.dat")
    with pytest.raises(IsADirectoryError):
        bandpeel.read(tmp_path)
    empty = tmp_path / "empty.dat"
    empty.write_bytes(b"")
    with pytest.raises(bandpeel.Error, match="no line records in input"):
        bandpeel.read(empty)
    text = tmp_path / "notes.txt"
    text.write_bytes(b"these are not the records of a SPOT scene\n")
    with pytest.raises(bandpeel.DamagedScene) as caught:
        bandpeel.read(text)
    assert caught.value.record == 1 and caught.value.rows == 0


def test_info_and_stac_are_the_command_lines(tmp_path, make_scene):
    folder = tmp_path / "product"
    make_scene("--product", folder, "--lines", 40, "--pixels", 60, "--satellite", 4, "--bands", 4)
    path = str(folder / "IMAG_01.DAT")
    for mode, function in (("json", bandpeel.info), ("stac", bandpeel.stac)):
        done = run([f"--info={mode}", path])
        assert json.loads(done.stdout) == function(path)
    assert json.loads(run(["--info=json", "--stats", path]).stdout) == bandpeel.info(path, stats=True)
    item = bandpeel.stac(path)
    assert item["properties"]["platform"] == "spot-4"
    # a file object has no name to find the leader by; one can be named
    with open(path, "rb") as f:
        assert bandpeel.info(f)["leader"] is None
    with open(path, "rb") as f:
        assert bandpeel.info(f, leader=folder / "LEAD_01.DAT")["leader"] == bandpeel.info(path)["leader"]


def test_threads_read_at_once(tmp_path):
    # the reads run outside Python's lock, side by side: each gets its own image
    paths = [regular(120, 3, 200 + 10 * i).write(tmp_path / f"scene{i}.dat") for i in range(4)]
    expected = [bandpeel.read(p, bands=(3, 2, 1), window=(0, 20, 0, 0)) for p in paths]
    from concurrent.futures import ThreadPoolExecutor

    with ThreadPoolExecutor(max_workers=4) as pool:
        for _ in range(5):
            got = list(pool.map(lambda p: bandpeel.read(p, bands=(3, 2, 1), window=(0, 20, 0, 0)), paths))
            assert all(np.array_equal(a, b) for a, b in zip(got, expected))


@pytest.mark.parametrize("shrink", [2, 3])
def test_damaged_scene_shrunk(tmp_path, shrink):
    """`rows` counts the scene's rows, as the command line's "N rows were
    written before it" does; the image keeps the part-filled block."""
    scene = regular(20, 1, 30)
    whole = scene.bytes()
    starts = np.cumsum([0] + [len(r) for r in scene.records])
    path = tmp_path / "cut.dat"
    path.write_bytes(whole[: int(starts[4]) + 40])  # inside line 4
    status, partial, err = cli_image(path, band=1, shrink=shrink)
    assert status == 1 and "bandpeel: 3 rows were written before it\n" in err
    with pytest.raises(bandpeel.DamagedScene) as caught:
        bandpeel.read(path, band=1, shrink=shrink)
    assert caught.value.rows == 3
    assert caught.value.image.shape[0] == partial.shape[0] == -(-3 // shrink)
    assert np.array_equal(caught.value.image, partial)


def test_a_corrupt_stream_says_what_its_decoder_said(tmp_path):
    scene = regular(20, 1, 3000)
    packed = bytearray(gzip.compress(scene.bytes()))
    packed[len(packed) // 2 : len(packed) // 2 + 64] = b"\xff" * 64
    path = tmp_path / "corrupt.dat.gz"
    path.write_bytes(bytes(packed))
    with pytest.raises(bandpeel.DamagedScene) as caught:
        bandpeel.read(path)
    assert "\ngzip: " in str(caught.value)
    # not a scene at all: the advice
    other = tmp_path / "notes.txt"
    other.write_bytes(b"these are notes, not a scene\n")
    with pytest.raises(bandpeel.DamagedScene) as caught:
        bandpeel.read(other)
    assert str(caught.value).endswith("\nthe input does not start with a SPOT record; is it a SPOT image file?")


@pytest.mark.parametrize("kwargs, error", [
    (dict(band=2, bands=(3, 2, 1)), TypeError),
    (dict(band=1, bands=(3, 2, 1)), TypeError),
    (dict(shrink=True), TypeError),
    (dict(band=True), TypeError),
    (dict(window=(0, True, 0, 0)), TypeError),
])
def test_arguments_that_say_two_things(tmp_path, kwargs, error):
    path = regular(4, 3, 6).write(tmp_path / "scene.dat")
    with pytest.raises(error):
        bandpeel.read(path, **kwargs)


def test_ctrl_c_stops_a_read_that_waits(tmp_path):
    """A read from a pipe whose writer stalls raises KeyboardInterrupt at once
    on SIGINT, not when the writer ends."""
    script = tmp_path / "wait.py"
    script.write_text("""
import os, signal, sys, threading, time
import bandpeel
sys.path.insert(0, sys.argv[1])
from conftest import regular
read_end, write_end = os.pipe()
os.write(write_end, regular(3, 1, 10).bytes()[:500])   # a part, then nothing
threading.Timer(0.5, os.kill, (os.getpid(), signal.SIGINT)).start()
start = time.monotonic()
try:
    bandpeel.read(os.fdopen(read_end, "rb"))
except KeyboardInterrupt:
    print("interrupted after %.2f s" % (time.monotonic() - start))
""")
    done = subprocess.run([os.sys.executable, str(script), os.path.dirname(__file__)], capture_output=True,
                          timeout=20, text=True)
    assert done.stdout.startswith("interrupted after "), done.stdout + done.stderr
    assert float(done.stdout.split()[2]) < 1.5


@pytest.mark.parametrize("orientation", ["0", "30", "-75"])
def test_bilinear_north_up_against_its_definition(tmp_path, make_scene, orientation):
    """Each pixel of north_up="bilinear" is the mean of the four input
    pixels around its centre that are not 0, weighted by nearness (the rows
    above and below, the columns left and right), computed here through
    the placement: the collar's zeros weigh nothing, and a scene turned 0
    degrees still takes the row above."""
    from bandpeel import _bandpeel
    make_scene("--product", tmp_path / "p", "--pattern", "land", "--lines", 150, "--pixels", 170,
               "--orientation", orientation, "--seed", 4)
    path = str(tmp_path / "p" / "IMAG_01.DAT")
    image = bandpeel.read(path, band=2).astype(np.float64)
    h, w = image.shape
    gt, why, (nw, nh), nt, _, _ = _bandpeel.placement(str(tmp_path / "p" / "LEAD_01.DAT"), w, h)
    got = bandpeel.read(path, band=2, north_up="bilinear").astype(int)
    assert got.shape == (nh, nw)
    # each output centre's place in the input, in pixels
    lon = nt[0] + (np.arange(nw) + 0.5) * nt[1]
    lat = nt[3] + (np.arange(nh) + 0.5) * nt[5]
    lon, lat = np.meshgrid(lon, lat)
    inverse = np.linalg.inv(np.array([[gt[1], gt[2]], [gt[4], gt[5]]]))
    i = inverse[0, 0] * (lon - gt[0]) + inverse[0, 1] * (lat - gt[3])
    j = inverse[1, 0] * (lon - gt[0]) + inverse[1, 1] * (lat - gt[3])
    inside = (i >= 0) & (i < w) & (j >= 0) & (j < h)
    u, v = i - 0.5, j - 0.5
    cu, cv = np.floor(u), np.floor(v)
    fu, fv = u - cu, v - cv
    total = np.zeros(got.shape)
    weight = np.zeros(got.shape)
    for dr in (0, 1):
        for dc in (0, 1):
            r, c = (cv + dr).astype(int), (cu + dc).astype(int)
            ok = inside & (r >= 0) & (r < h) & (c >= 0) & (c < w)
            value = np.where(ok, image[np.clip(r, 0, h - 1), np.clip(c, 0, w - 1)], 0)
            wt = np.where(value > 0, (fv if dr else 1 - fv) * (fu if dc else 1 - fu), 0)
            total += wt * value
            weight += wt
    want = np.where(weight > 0, np.clip(np.round(total / np.where(weight > 0, weight, 1)), 1, 255), 0).astype(int)
    # positions computed two ways may fall either side of a pixel's edge
    # in a handful of places
    close = np.abs(got - want) <= 1
    assert close.mean() > 0.995, (orientation, close.mean())
    assert (got[~close] == 0).sum() + (want[~close] == 0).sum() <= close.size * 0.005


def other_python(package):
    (package / "_built_for.py").write_text('PYTHON = "/opt/py/bin/python3"\nVERSION = (2, 7)\n')


def same_version_cannot_load(package):
    (package / "_built_for.py").write_text('PYTHON = "/opt/py/bin/python3"\nVERSION = (%d, %d)\n' % sys.version_info[:2])
    for so in package.glob("_bandpeel*.so"):
        so.write_bytes(b"not a module")


def same_version_without_numpy(package):
    (package / "_built_for.py").write_text('PYTHON = "/opt/py/bin/python3"\nVERSION = (%d, %d)\n' % sys.version_info[:2])
    (package.parent / "numpy.py").write_text('raise ImportError("No module named \'numpy\'")\n')


@pytest.mark.parametrize("change, why", [
    (other_python, "and this is Python"),        # refused before anything is loaded
    (same_version_cannot_load, "which cannot load it"),
    (same_version_without_numpy, "which cannot load it (No module named 'numpy')"),
])
def test_another_python_is_told_which_to_use(tmp_path, change, why):
    package = tmp_path / "bandpeel"
    shutil.copytree(os.path.dirname(bandpeel.__file__), package)
    change(package)
    r = subprocess.run([sys.executable, "-c", "import bandpeel"], cwd=tmp_path, capture_output=True, text=True,
                       env={**os.environ, "PYTHONPATH": str(tmp_path)})
    assert r.returncode != 0
    last = r.stderr.strip().splitlines()[-1]
    assert last.startswith("ImportError: bandpeel was built for Python") and why in last
    assert "run it with /opt/py/bin/python3" in last
