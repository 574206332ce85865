"""bandpeel.dask: chunks that read their own windows, on Dask's threads and
on a cluster of worker processes."""

import numpy as np
import pytest

import bandpeel

dask = pytest.importorskip("dask")
distributed = pytest.importorskip("distributed")
import bandpeel.dask  # noqa: E402  (after the skips)
from conftest import regular  # noqa: E402


@pytest.fixture(scope="module")
def products(tmp_path_factory, make_scene):
    """Three XS products of different sizes, places and dates, and a
    panchromatic one."""
    root = tmp_path_factory.mktemp("archive")
    facts = [
        ("--lines", 300, "--pixels", 400, "--date", "19940612102345", "--centre", "43.6,1.44"),
        ("--lines", 250, "--pixels", 333, "--date", "19990301093000", "--centre", "-12.5,130.8", "--satellite", 4),
        ("--lines", 128, "--pixels", 700, "--date", "20030918110000", "--centre", "60.1,24.9", "--pattern", "noise"),
    ]
    paths = []
    for i, more in enumerate(facts):
        folder = root / f"scene{i}"
        make_scene("--product", folder, *more)
        paths.append(str(folder / "IMAG_01.DAT"))
    return paths


@pytest.mark.parametrize("chunks", [(1, 1000, -1), (1, 64, 100), (3, 50, -1), (2, 77, 150)])
def test_array_is_the_scene(products, chunks):
    path = products[0]
    lazy = bandpeel.dask.read(path, bands=(1, 2, 3), chunks=chunks)
    assert lazy.shape == (3, 300, 400) and lazy.dtype == np.uint8
    expected = np.stack([bandpeel.read(path, band=b) for b in (1, 2, 3)])
    assert np.array_equal(lazy.compute(scheduler="threads"), expected)


def test_lost_lines_and_a_short_band(tmp_path):
    # band 2 ends early and lines are lost: zeros where the scene holds nothing
    s = regular(60, 2, 40, skip={10, 11})
    s.line(61, 1, 40).line(62, 1, 40)
    path = s.write(tmp_path / "scene.dat")
    lazy = bandpeel.dask.read(path, bands=(1, 2), chunks=(1, 4, -1))  # lines 61-62: band 1 only
    assert lazy.shape == (2, 62, 40)
    with pytest.warns(bandpeel.LostLines):
        got = lazy.compute(scheduler="sync")
    with pytest.warns(bandpeel.LostLines):
        assert np.array_equal(got[0], bandpeel.read(path, band=1))
        band2 = bandpeel.read(path, band=2)
    assert np.array_equal(got[1, :60], band2) and not got[1, 60:].any()


def test_a_band_the_scene_lacks(products):
    with pytest.raises(ValueError, match="no line of band 4"):
        bandpeel.dask.read(products[0], bands=(1, 4))


def ndvi_mean(red, nir):
    red = red.astype("f8")
    nir = nir.astype("f8")
    total = red + nir
    ndvi = (nir - red) / np.where(total == 0, 1, total)
    return ndvi[total > 0].mean()


def test_a_cluster_of_worker_processes(products, tmp_path):
    """The NDVI mean of each scene and a catalogue of STAC Items, made by two
    worker processes, equal to the same made here with numpy."""
    from dask.distributed import Client, LocalCluster

    with LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None) as cluster, \
            Client(cluster) as client:
        means = []
        for path in products:
            scene = bandpeel.dask.read(path, bands=(2, 3), chunks=(1, 64, -1))
            red, nir = scene[0].astype("f8"), scene[1].astype("f8")
            total = red + nir
            ndvi = (nir - red) / dask.array.where(total == 0, 1, total)
            means.append(ndvi[total > 0].mean())
        cluster_means = dask.compute(*means)
        # a scene damaged after its array was made: the error comes back
        # from the worker whole
        cut = tmp_path / "cut.dat"
        whole = open(products[0], "rb").read()
        cut.write_bytes(whole)
        array = bandpeel.dask.read(str(cut), bands=(1,), chunks=(1, 64, -1))
        cut.write_bytes(whole[: len(whole) // 2 + 100])
        with pytest.raises(bandpeel.DamagedScene) as caught:
            array.sum().compute()
        assert caught.value.record > 1 and "\nin record " in str(caught.value)
        items = client.gather(client.map(bandpeel.stac, products, pure=False))
        # the scenes were read in the workers' processes
        assert any(client.run(lambda: "bandpeel._bandpeel" in __import__("sys").modules).values())
    local_means = [ndvi_mean(bandpeel.read(p, band=2), bandpeel.read(p, band=3)) for p in products]
    assert np.allclose(cluster_means, local_means, rtol=1e-12, atol=0)
    assert items == [bandpeel.stac(p) for p in products]
    assert [item["properties"]["datetime"][:4] for item in items] == ["1994", "1999", "2003"]


def test_what_chunks_cannot_give_is_an_error(tmp_path):
    """Lines out of order or repeated, or a damaged scene: an error, never an
    array that depends on the chunking."""
    def swapped(s, n):
        if n == 10:
            s.line(40, 1, 30)
        if n == 40:
            s.line(10, 1, 30)

    cases = {
        "swapped": regular(60, 1, 30, skip=(10, 40), extra=swapped),
        "repeated": regular(60, 1, 30, extra=lambda s, n: s.line(5, 1, 30) if n == 6 else None),
    }
    for name, scene in cases.items():
        path = scene.write(tmp_path / f"{name}.dat")
        with pytest.raises(bandpeel.Error, match=r"read\(\)") as caught:
            bandpeel.dask.read(path, bands=(1,), chunks=(1, 7, -1))
        assert not isinstance(caught.value, bandpeel.DamagedScene), name
    whole = regular(60, 1, 30).bytes()
    cut = tmp_path / "cut.dat"
    cut.write_bytes(whole[: len(whole) // 2 + 7])
    with pytest.raises(bandpeel.DamagedScene) as caught:
        bandpeel.dask.read(str(cut), bands=(1,))
    assert caught.value.record > 1


@pytest.mark.parametrize("wide", [(1,), (7,)])
def test_as_wide_as_read(tmp_path, wide):
    """A first line wider than the rest, or a later one: the width `read`
    gives, from the scene's first line."""
    path = regular(20, 2, 30, wide=wide).write(tmp_path / "wide.dat")
    array = bandpeel.dask.read(path, bands=(1, 2), chunks=(1, 6, -1)).compute()
    assert array.shape[2] == bandpeel.read(path, band=1).shape[1]
    assert np.array_equal(array[0], bandpeel.read(path, band=1))
