"""The README's worked example, run from the README itself: the block after
its "worked example" marker, line by line, in a folder of its own where
`build` and `tests` are the project's; then what it made is looked at. The
block after its "stac-browser" marker then builds and serves the browser
over that catalogue, as a user would type it, and headless Chromium opens
it."""

import json
import os
import pathlib
import re
import shutil
import signal
import subprocess
import time
import urllib.request

import pytest

from conftest import BUILD, HERE

README = HERE.parents[1] / "README.md"


def block_after(marker):
    after = README.read_text().split(f"<!-- {marker}:", 1)[1]
    return re.search(r"```sh\n(.*?)```", after, re.S).group(1)


def worked_example():
    return [line for line in block_after("worked example").splitlines() if line.strip()]


@pytest.fixture(scope="module")
def example(tmp_path_factory):
    """The worked example, run once: its folder and what each line printed."""
    if shutil.which("gdal_translate") is None:
        pytest.skip("no gdal-bin")
    if not (BUILD / "python" / "bandpeel").is_dir():
        pytest.skip("a build without the Python module")
    pytest.importorskip("osgeo.gdal")
    folder = tmp_path_factory.mktemp("readme")
    (folder / "build").symlink_to(BUILD.resolve())
    (folder / "tests").symlink_to(HERE.parent.resolve())
    printed = []
    for line in worked_example():
        r = subprocess.run(["bash", "-c", line], cwd=folder, capture_output=True, text=True)
        assert r.returncode == 0, (line, r.stderr)
        printed.append(r.stdout)
    return folder, printed


def test_the_readmes_worked_example_runs_as_it_stands(example):
    folder, printed = example
    example = folder / "example"
    # the stack: three dates of one place, in time's order
    assert "{'time': 3, 'band': 3, 'y': 600, 'x': 600}" in printed[5]
    assert "['1994-06-12', '1995-07-01', '1996-05-05']" in printed[5]
    # the catalogue, its page, COGs and a mosaic GDAL reads
    items = [json.loads(p.read_text()) for p in example.glob("catalogue/*/*/*.json")]
    assert len(items) == 4 and (example / "catalogue" / "index.html").is_file()
    assert all("visual" in i["assets"] for i in items)
    from osgeo import gdal
    mosaic = gdal.Open(str(example / "mosaic-red.tif"))
    assert mosaic.RasterCount == 1 and mosaic.GetGeoTransform()[5] < 0
    # and the validator found every file valid
    verdicts = printed[-1].splitlines()
    assert len(verdicts) == 1 + 2 + 2 + 4 and all(v.startswith("VALID ") for v in verdicts), printed[-1]


def answers(url):
    try:
        with urllib.request.urlopen(url, timeout=5) as r:
            return r.status == 200
    except OSError:
        return False


def registry_answers():
    """True where npm reaches its registry (CI's machines do)."""
    try:
        return subprocess.run(["npm", "ping"], capture_output=True, timeout=60).returncode == 0
    except (OSError, subprocess.TimeoutExpired):
        return False


def served(folder):
    """Runs the README's stac-browser block as a user types it into one
    shell; returns the shell once the browser answers on port 8080, or
    None (with the log's end) where the shell ended first. Its servers stay
    up until the caller ends the shell's whole group."""
    log_path = folder / "stac-browser.log"
    with open(log_path, "w") as log:
        shell = subprocess.Popen(["bash", "-c", block_after("stac-browser")], cwd=folder, stdout=log,
                                 stderr=subprocess.STDOUT, start_new_session=True)
    deadline = time.monotonic() + 900
    while not answers("http://127.0.0.1:8080/"):
        if shell.poll() is not None:
            stop(shell)  # what it left running in the background
            return None, log_path.read_text()[-4000:]
        if time.monotonic() > deadline:
            stop(shell)
            return None, "stac-browser was not served within 15 minutes"
        time.sleep(2)
    return shell, ""


def stop(shell):
    try:
        os.killpg(shell.pid, signal.SIGTERM)
    except ProcessLookupError:
        pass
    shell.wait()


@pytest.mark.skipif(shutil.which("npm") is None, reason="no npm")
@pytest.mark.skipif(shutil.which("chromium") is None, reason="no chromium")
def test_the_readmes_stac_browser_lines_show_the_catalogue(example):
    if not registry_answers():
        pytest.skip("npm's registry does not answer")
    folder, _ = example
    # a second try where the first ends before serving: a download cut
    # short by the network is not the README's fault
    shell, why = served(folder)
    if shell is None:
        shell, why = served(folder)
    assert shell is not None, why
    try:
        # CORS: the catalogue answers another origin's browser
        with urllib.request.urlopen("http://127.0.0.1:8000/catalog.json", timeout=5) as r:
            assert r.headers["Access-Control-Allow-Origin"] == "*"
            root = json.load(r)
        collections = [json.loads(p.read_text())["title"]
                       for p in (folder / "example" / "catalogue").glob("*/collection.json")]
        r = subprocess.run(
            ["chromium", "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-sync",
             "--disable-background-networking", "--disable-component-update", "--virtual-time-budget=20000",
             "--window-size=1400,900", "--dump-dom", "http://127.0.0.1:8080/"],
            capture_output=True, text=True, timeout=300)
        # the root's page: its title and every Collection's
        for text in [root["title"], *collections]:
            assert text in r.stdout, (text, r.stdout[-3000:])
    finally:
        stop(shell)
