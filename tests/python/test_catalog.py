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


def command_line(shelf, out, *options):
    return subprocess.run([str(BANDPEEL), "-q", f"--catalog={out}", *options, str(shelf)], capture_output=True)


def test_here_as_the_command_line(shelf, tmp_path):
    result = bandpeel.catalog(shelf, tmp_path / "a" / "cat")
    assert command_line(shelf, tmp_path / "b" / "cat").returncode == result.status == 1
    assert files(tmp_path / "a" / "cat") == files(tmp_path / "b" / "cat")
    assert (result.items, result.read, result.unchanged) == (4, 4, 0)
    assert any("cut/IMAG_01.DAT: damaged" in line for line in result.report)
    again = bandpeel.catalog([shelf], tmp_path / "a" / "cat")
    assert (again.read, again.unchanged, again.files) == (0, 4, 0)


def test_cogs_on_utm_grids_as_the_command_line(shelf, tmp_path):
    result = bandpeel.catalog(shelf, tmp_path / "a" / "cat", cog=True, crs="utm", resolution=30)
    assert command_line(shelf, tmp_path / "b" / "cat", "--cog", "--crs=utm", "--resolution=30").returncode == 1
    made = files(tmp_path / "a" / "cat")
    assert made == files(tmp_path / "b" / "cat")
    assert any(name.endswith("xs2.tif") for name in made) and b'"EPSG:32756"' in b"".join(made.values())
    with pytest.raises(ValueError, match="with cog=True"):
        bandpeel.catalog(shelf, tmp_path / "c", crs="utm")


def test_cogs_in_reflectance_as_the_command_line(shelf, tmp_path):
    result = bandpeel.catalog(shelf, tmp_path / "a" / "cat", cog=True, units="reflectance")
    assert command_line(shelf, tmp_path / "b" / "cat", "--cog", "--units=reflectance").returncode == 1
    made = files(tmp_path / "a" / "cat")
    assert made == files(tmp_path / "b" / "cat")
    assert b'"eo:solar_illumination"' in b"".join(made.values())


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


@pytest.fixture(scope="module")
def many(tmp_path_factory, make_scene):
    """300 small products, for the cluster's batches."""
    root = tmp_path_factory.mktemp("many")
    make_scene("--shelf", root, 300, "--lines", 16, "--pixels", 16, "--compact")
    return root


def _cluster():
    from dask.distributed import LocalCluster
    return LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None)


def test_on_a_cluster_in_batches_a_worker_killed_while_it_works_loses_nothing(many, tmp_path):
    """The scenes go as tasks of many scenes; one worker process is killed
    while it reads (each batch slowed so that the kill finds it at work):
    its tasks are run again elsewhere and the catalogue equals the command
    line's."""
    pytest.importorskip("distributed")
    import os
    import signal
    import threading
    import time
    from dask.distributed import Client, get_task_stream

    def slow_batches():
        import time as clock
        import importlib
        module = importlib.import_module("bandpeel.catalog")
        made = module._make_items

        def slowly(plans, settings):
            clock.sleep(0.02 * len(plans))
            return made(plans, settings)
        module._make_items = slowly

    out = tmp_path / "a" / "cat"
    with _cluster() as cluster, Client(cluster) as client:
        client.run(slow_batches)
        pids = list(client.run(os.getpid).values())
        outcome = {}
        with get_task_stream(client) as tasks:
            runner = threading.Thread(target=lambda: outcome.setdefault(
                "result", bandpeel.catalog([many], out, client=client)))
            runner.start()
            # a worker killed once Items have come back and before the last
            deadline = time.monotonic() + 60
            while not list(out.glob("*/*/*.json")) and time.monotonic() < deadline:
                time.sleep(0.02)
            assert runner.is_alive()  # the run is half way: both workers busy
            os.kill(pids[0], signal.SIGKILL)
            runner.join(120)
        made = [t for t in tasks.data if "_make_items" in t["key"] or "slowly" in t["key"]]
    result = outcome["result"]
    # (the shelf holds a few damaged scenes, as shelves do: status 1)
    assert result.status == 1 and result.items == 300, result.report
    # grouped: far fewer tasks than scenes, each kept to a few
    assert 0 < len(made) <= 40
    command_line(many, tmp_path / "b" / "cat")
    assert files(out) == files(tmp_path / "b" / "cat")


def test_on_a_cluster_a_scene_that_fails_on_a_worker_is_named_and_the_rest_go_on(many, tmp_path):
    pytest.importorskip("distributed")
    from dask.distributed import Client

    def failing():
        import importlib
        module = importlib.import_module("bandpeel.catalog")
        made = module._make_items

        def fails_on_one(plans, settings):
            if any("p0000007" in plan[0] for plan in plans):
                raise RuntimeError("the worker's disk failed")
            return made(plans, settings)
        module._make_items = fails_on_one

    with _cluster() as cluster, Client(cluster) as client:
        client.run(failing)
        result = bandpeel.catalog([many], tmp_path / "cat", client=client)
    assert result.status == 1 and result.items == 299
    failed = [line for line in result.report if "not read" in line]
    assert len(failed) == 1 and "p0000007/IMAG_01.DAT: not read: " in failed[0]
    assert "the worker's disk failed" in failed[0]
