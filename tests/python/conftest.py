"""What the Python module's tests share: the built program and scene
generator, a scene builder, and the command line's images read back."""

import os
import pathlib
import subprocess

import numpy as np
import pytest

BUILD = pathlib.Path(os.environ.get("BANDPEEL_BUILD", pathlib.Path(__file__).resolve().parents[2] / "build"))
BANDPEEL = BUILD / "bandpeel"
MAKE_SCENE = BUILD / "make_scene"


def record(sequence, codes, length):
    r = bytearray(max(length, 12))
    r[0:4] = sequence.to_bytes(4, "big")
    r[4:8] = bytes(codes)
    r[8:12] = length.to_bytes(4, "big")
    return r


def pattern(line, band, count):
    return bytes((line * 7 + band * 50 + i) % 256 for i in range(count))


class Scene:
    """A SPOT scene built record by record, as tools/scene.h builds them."""

    def __init__(self, colour=True):
        self.records = []
        header = record(1, (0x3F, 0xC0, 0x12, 0x12), 68)
        if colour:
            header[52] = ord("X")
            header[61] = ord("S")
        self.records.append(bytes(header))

    def line(self, number, band, count=None, pixels=None):
        pixels = pattern(number, band, count) if pixels is None else pixels
        r = record(len(self.records) + 1, (0xED, 0xED, 0x12, 0x12), len(pixels) + 120)
        r[12:16] = number.to_bytes(4, "big", signed=True)
        r[16:18] = (1).to_bytes(2, "big")
        r[18:20] = band.to_bytes(2, "big", signed=True)
        r[32 : 32 + len(pixels)] = pixels
        r[len(pixels) + 56 : len(pixels) + 60] = len(pixels).to_bytes(4, "big")
        self.records.append(bytes(r))
        return self

    def bytes(self):
        return b"".join(self.records)

    def write(self, path):
        pathlib.Path(path).write_bytes(self.bytes())
        return str(path)


def regular(lines, bands, pixels, skip=(), extra=None, wide=()):
    """Lines 1..lines of bands 1..bands, leaving out the lines in `skip`,
    with 8 more pixels in band 1 of the lines in `wide`; `extra(scene,
    line)` may add records before a line."""
    s = Scene(colour=bands > 1)
    for number in range(1, lines + 1):
        if extra:
            extra(s, number)
        if number in skip:
            continue
        for band in range(1, bands + 1):
            s.line(number, band, pixels + (8 if band == 1 and number in wide else 0))
    return s


def run(args, **kw):
    return subprocess.run([str(BANDPEEL), *args], capture_output=True, **kw)


def pnm_image(data):
    """A PGM or PPM as an array (lines x pixels, or lines x pixels x 3)."""
    fields = []
    at = 0
    while len(fields) < 4:
        while data[at : at + 1].isspace():
            at += 1
        end = at
        while not data[end : end + 1].isspace():
            end += 1
        fields.append(data[at:end])
        at = end
    at += 1
    magic, width, height = fields[0], int(fields[1]), int(fields[2])
    channels = 3 if magic == b"P6" else 1
    pixels = np.frombuffer(data[at : at + width * height * channels], dtype=np.uint8)
    shape = (height, width, 3) if channels == 3 else (height, width)
    return pixels.reshape(shape)


def cli_image(path, band=1, window=None, shrink=1, bands=None):
    """The image the command line writes for the same request, to a file."""
    args = ["-q"]
    if bands:
        args.append("--rgb=" + ",".join(map(str, bands)))
    else:
        args.append(f"-{band}")
    if shrink > 1:
        args.append(f"--shrink={shrink}")
    args += [str(v) for v in (window or (0, 1, 0, 0))]
    args.append(str(path))
    out_path = pathlib.Path(str(path) + ".cli.pnm")
    with open(out_path, "wb") as out:
        done = subprocess.run([str(BANDPEEL), *args], stdout=out, stderr=subprocess.PIPE)
    data = out_path.read_bytes()
    out_path.unlink()
    return done.returncode, pnm_image(data) if data else None, done.stderr.decode()


@pytest.fixture(scope="session")
def make_scene():
    def make(*args):
        subprocess.run([str(MAKE_SCENE), *map(str, args)], check=True, capture_output=True)
    return make
