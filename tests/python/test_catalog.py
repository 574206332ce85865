"""bandpeel.catalog: the command line's catalogue, made here or with each
scene's Item made on a Dask worker process."""

import pathlib
import subprocess

import pytest

import bandpeel
from conftest import BANDPEEL


@pytest.fixture(scope="module")
def shelf(tmp_path_factory, make_scene):
    """Three products (XS, Pan, SPOT 4 XI) and a cut one."""
    root = tmp_path_factory.mktemp("shelf")
    make_scene("--product", root / "xs", "--pattern", "land", "--lines", 700, "--pixels", 600)
    make_scene("--product", root / "pan", "--pattern", "land", "--bands", 1, "--satellite", 1, "--lines", 900,
               "--pixels", 800, "--date", "19880101101010")
    make_scene("--product", root / "xi", "--pattern", "land", "--bands", 4, "--satellite", 4, "--centre", "-30,150",
               "--date", "19990101101010")
    make_scene("--product", root / "cut", "--pattern", "land", "--date", "19970101101010")
    cut = root / "cut" / "IMAG_01.DAT"
    cut.write_bytes(cut.read_bytes()[:200000])
    return root


def files(folder):
    """Every file under `folder` and its bytes, but the run's own record and
    lock (.bandpeel-*), which hold the times of the files it wrote."""
    return {p.relative_to(folder).as_posix(): p.read_bytes() for p in pathlib.Path(folder).rglob("*")
            if p.is_file() and not p.name.startswith(".bandpeel-")}


def command_line(shelf, out):
    return subprocess.run([str(BANDPEEL), "-q", f"--catalog={out}", str(shelf)], capture_output=True)


def test_here_as_the_command_line(shelf, tmp_path):
    result = bandpeel.catalog(shelf, tmp_path / "a" / "cat")
    assert command_line(shelf, tmp_path / "b" / "cat").returncode == result.status == 1
    assert files(tmp_path / "a" / "cat") == files(tmp_path / "b" / "cat")
    assert (result.items, result.read, result.unchanged) == (4, 4, 0)
    assert any("cut/IMAG_01.DAT: damaged" in line for line in result.report)
    again = bandpeel.catalog([shelf], tmp_path / "a" / "cat")
    assert (again.read, again.unchanged, again.files) == (0, 4, 0)


def test_nothing_to_catalogue(tmp_path):
    result = bandpeel.catalog([tmp_path / "missing"], tmp_path / "cat")
    assert result.status == 1 and result.items == 0
    assert "missing: cannot be opened" in result.report[0]


def test_on_a_cluster_of_worker_processes(shelf, tmp_path):
    pytest.importorskip("distributed")
    from dask.distributed import Client, LocalCluster

    with LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None) as cluster, \
            Client(cluster) as client:
        result = bandpeel.catalog([shelf], tmp_path / "a" / "cat", client=client)
        # the scenes were read in the workers' processes
        assert any(client.run(lambda: "bandpeel._bandpeel" in __import__("sys").modules).values())
    assert result.status == 1 and result.items == 4
    command_line(shelf, tmp_path / "b" / "cat")
    assert files(tmp_path / "a" / "cat") == files(tmp_path / "b" / "cat")


def test_on_a_cluster_each_item_to_its_own_scene_whatever_order_they_finish(tmp_path, make_scene):
    """The first scene is large and the others small, so that the workers
    finish them out of order: each Item still lands in its own scene's
    folder, as the command line writes it."""
    pytest.importorskip("distributed")
    from dask.distributed import Client, LocalCluster

    shelf = tmp_path / "shelf"
    shelf.mkdir()
    make_scene("--product", shelf / "a-large", "--pattern", "ramp", "--lines", 3000, "--pixels", 3000)
    for k in range(4):
        make_scene("--product", shelf / f"b-small-{k}", "--lines", 40, "--pixels", 50, "--seed", k + 1,
                   "--date", f"1995010{k + 1}101010")
    with LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None) as cluster, \
            Client(cluster) as client:
        result = bandpeel.catalog([shelf], tmp_path / "a" / "cat", client=client)
    assert result.status == 0 and result.items == 5
    command_line(shelf, tmp_path / "b" / "cat")
    assert files(tmp_path / "a" / "cat") == files(tmp_path / "b" / "cat")
