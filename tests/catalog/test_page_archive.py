"""The page of an archive: 100,000 generated products catalogued, then the
page opened in headless Chromium and used: it must be ready within 3 s of
load, and answer a search, a sort, a filter, a click on a scene (its
details read then) and a zoom close to it (the footprints there read then)
within a second each. Times are real: the driver acts as soon as the page
is ready, and what it starts reading delays the load event, after which the
DOM is taken. Run on its own (ctest page_archive, RUN_SERIAL), as it times
the browser; its 4 GB of files go in a folder removed after."""

import os
import pathlib
import shutil
import subprocess
import tempfile

import pytest

from conftest import BANDPEEL, MAKE_SCENE
from test_page import CHROMIUM, drive

SCENES = int(os.environ.get("BANDPEEL_ARCHIVE_SCENES", "100000"))


@pytest.fixture(scope="module")
def archive():
    with tempfile.TemporaryDirectory(prefix="bandpeel-archive-") as work:
        shelf, out = os.path.join(work, "shelf"), os.path.join(work, "cat")
        subprocess.run([str(MAKE_SCENE), "--shelf", shelf, str(SCENES), "--lines", "16", "--pixels", "16",
                        "--compact"], check=True, capture_output=True)
        # status 1: the generator's shelf holds a few damaged scenes
        r = subprocess.run([str(BANDPEEL), "-q", f"--catalog={out}", "-j", "2", shelf], capture_output=True)
        assert r.returncode in (0, 1) and os.path.isfile(os.path.join(out, "index.html")), r.stderr
        shutil.rmtree(shelf)
        yield pathlib.Path(out)


def sizes(out):
    """The page's files of each kind, in bytes."""
    total = {}
    for p in (out / "page").rglob("*"):
        if not p.is_file():
            continue
        kind = "shapes" if p.parent.name == "shapes" else p.name.split("-")[0]
        kind = kind if kind in ("scenes", "shapes", "details") else "the rest"
        total[kind] = total.get(kind, 0) + p.stat().st_size
    return total


def timings(out, tmp_path):
    """The page of catalogue OUT opened and used once: what it showed and
    how long each step took (ms), and its DOM."""
    return drive(out, tmp_path, """
      // an action's time: until `done` holds, watched as the page changes
      function timed(key, act, done) {
        var t0 = performance.now();
        act();
        if (done()) { report(key, Math.round(performance.now() - t0)); return; }
        var watch = new MutationObserver(function () {
          if (!done()) return;
          report(key, Math.round(performance.now() - t0));
          watch.disconnect();
        });
        watch.observe(document.body, { childList: true, subtree: true, attributes: true });
      }
      report("ready", +document.body.getAttribute("data-ready"));
      timed("search", function () { type("search", "p00012"); }, function () { return true; });
      report("found", document.getElementById("count").textContent);
      type("search", "");
      timed("sort", function () { click(document.querySelector('#scenes th[data-key="id"]')); }, function () { return true; });
      var select = document.getElementById("mode");
      timed("filter", function () { select.value = "PAN"; select.dispatchEvent(new Event("input", { bubbles: true })); },
            function () { return true; });
      report("filtered", document.getElementById("count").textContent);
      var row = document.querySelector("#scenes tbody tr:not(.gap)");
      report("opened", row.getAttribute("data-id"));
      timed("details", function () { click(row); }, function () { return document.querySelectorAll("#details dt").length > 0; });
      var map = window.bandpeelMap;
      timed("zoom", function () { map.setView(map.getCenter(), 11, { animate: false }); },
            function () { return document.querySelectorAll("path.footprint").length > 0; });
      window.addEventListener("load", finish);""", budget=None)


@pytest.mark.skipif(CHROMIUM is None, reason="no chromium")
def test_the_page_of_an_archive_opens_and_answers_within_seconds(archive, tmp_path):
    out = archive
    print("page files at", SCENES, "scenes, bytes:", sizes(out))
    results, dom = timings(out, tmp_path)
    print("times, ms:", {k: v for k, v in results.items() if isinstance(v, int)})
    assert f'data-items="{SCENES}"' in dom
    assert results["ready"] < 3000, results
    for key in ("search", "sort", "filter", "details", "zoom"):
        assert key in results and results[key] < 1000, (key, results)
    assert results["found"].split(" of ")[1].startswith(f"{SCENES:,}")
    assert int(results["filtered"].split(" ")[0].replace(",", "")) < SCENES
