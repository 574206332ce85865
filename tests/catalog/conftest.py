"""What the catalogue's tests share: the built program and generator, a
shelf of generated products of every kind the catalogue meets, and the
offline STAC validator."""

import os
import pathlib
import shutil
import subprocess
import sys
import tarfile

import pytest

HERE = pathlib.Path(__file__).resolve().parent
BUILD = pathlib.Path(os.environ.get("BANDPEEL_BUILD", HERE.parents[1] / "build"))
BANDPEEL = BUILD / "bandpeel"
MAKE_SCENE = BUILD / "make_scene"
SCHEMAS = HERE.parent / "stac-schemas" / "schemas.tar.gz"


def make_product(folder, *args):
    pathlib.Path(folder).parent.mkdir(parents=True, exist_ok=True)
    subprocess.run([str(MAKE_SCENE), "--product", str(folder), "--pattern", "land", *map(str, args)],
                   check=True, capture_output=True)
    return pathlib.Path(folder)


def records(data):
    """The records of an imagery file: (offset, length, line, band)."""
    at = 0
    while at + 12 <= len(data):
        length = int.from_bytes(data[at + 8:at + 12], "big")
        line = int.from_bytes(data[at + 12:at + 16], "big", signed=True)
        band = int.from_bytes(data[at + 18:at + 20], "big", signed=True)
        yield at, length, line, band, data[at + 4:at + 6] == b"\xed\xed"
        at += length


def drop_line(path, line):
    """Takes every record of line `line` out of the imagery file."""
    data = pathlib.Path(path).read_bytes()
    kept = [data[o:o + n] for o, n, l, b, is_line in records(data) if not (is_line and l == line)]
    pathlib.Path(path).write_bytes(b"".join(kept))


def build_shelf(root):
    """Products of satellites 1-4, Pan, XS and XI, both hemispheres, one
    across the 180th meridian, a gzipped one, a cut one, one with a lost
    line, one without a leader, and two of one scene id in different
    folders."""
    root = pathlib.Path(root)
    make_product(root / "1986" / "pan", "--bands", 1, "--satellite", 1, "--lines", 1100, "--pixels", 1000,
                 "--date", "19870301101500", "--seed", 2)
    make_product(root / "1994" / "xs", "--satellite", 2, "--lines", 600, "--pixels", 700, "--seed", 3)
    make_product(root / "1994" / "south", "--satellite", 3, "--centre", "-33.9,18.4", "--date", "19940101083000",
                 "--seed", 4)
    make_product(root / "1999" / "xi", "--bands", 4, "--satellite", 4, "--centre", "45.5,-100.25",
                 "--date", "19990707170000", "--seed", 5)
    make_product(root / "1996" / "fiji", "--satellite", 2, "--centre", "-17.5,179.98", "--date", "19960201220000",
                 "--seed", 6)
    gz = make_product(root / "1995" / "gz", "--satellite", 3, "--date", "19950505101010", "--seed", 7)
    subprocess.run(["gzip", "-n", str(gz / "IMAG_01.DAT")], check=True)
    cut = make_product(root / "1997" / "cut", "--date", "19970101000000", "--seed", 8)
    os.truncate(cut / "IMAG_01.DAT", 300000)
    lost = make_product(root / "1997" / "lost", "--date", "19970202000000", "--seed", 9)
    drop_line(lost / "IMAG_01.DAT", 7)
    bare = make_product(root / "unknown" / "bare", "--seed", 10)
    (bare / "LEAD_01.DAT").unlink()
    for place in ("copy-a", "copy-b"):
        make_product(root / place / "twin", "--scene-id", "S2H1940612102345", "--seed", 11)
    return root


@pytest.fixture(scope="session")
def shelf(tmp_path_factory):
    return build_shelf(tmp_path_factory.mktemp("shelf") / "shelf")


def run(*args, check=None):
    r = subprocess.run([str(BANDPEEL), *map(str, args)], capture_output=True)
    if check is not None:
        assert r.returncode == check, r.stderr.decode()
    return r


@pytest.fixture(scope="session")
def validator(tmp_path_factory):
    """validate.py, unpacked with the schemas from tests/stac-schemas/."""
    folder = tmp_path_factory.mktemp("schemas")
    with tarfile.open(SCHEMAS) as packed:
        packed.extractall(folder)
    return folder / "validate.py"


def validate(validator, paths):
    """Both offline validators' verdict: python3-jsonschema's, and the node
    validator's where $STAC_NODE_VALIDATOR names it."""
    r = subprocess.run([sys.executable, str(validator), *map(str, paths)], capture_output=True, text=True)
    status, text = r.returncode, r.stdout + r.stderr
    if os.environ.get("STAC_NODE_VALIDATOR"):
        n = subprocess.run(["bash", str(validator.with_name("validate.sh")), *map(str, paths)], capture_output=True,
                           text=True)
        status, text = max(status, n.returncode), text + n.stdout + n.stderr
    return status, text


def snapshot(folder):
    """Every file under `folder`: its bytes and modification time (not the
    run's own record and lock, .bandpeel-*, which hold the times of the
    files it wrote)."""
    return {p.relative_to(folder).as_posix(): (p.stat().st_mtime_ns, p.read_bytes())
            for p in pathlib.Path(folder).rglob("*") if p.is_file() and not p.name.startswith(".bandpeel-")}


@pytest.fixture
def copy_shelf(shelf, tmp_path):
    """A copy of the shelf that a test may change."""
    def make():
        target = tmp_path / "shelf"
        shutil.copytree(shelf, target, copy_function=shutil.copy2)
        return target
    return make
