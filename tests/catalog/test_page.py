"""The catalogue's page in a real browser: headless Chromium opens
index.html from file:// with every request to the network refused, and
finds as many footprints as Items with a place, every scene listed, no
message in the console, and nothing asked of the network."""

import json
import pathlib
import re
import shutil
import subprocess

import pytest

from conftest import run

CHROMIUM = shutil.which("chromium")
# what the browser asks for itself (updates, accounts), which the page does not
BROWSER_OWN = ("google.com", "googleapis.com", "gvt1.com", "gstatic.com")


def open_page(page, tmp_path, *extra):
    log = tmp_path / "net.json"
    r = subprocess.run(
        [CHROMIUM, "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-sync",
         "--disable-background-networking", "--disable-component-update", "--proxy-server=127.0.0.1:9",
         "--enable-logging=stderr", "--v=0", f"--log-net-log={log}", "--virtual-time-budget=5000",
         "--window-size=1400,900", *extra, page.as_uri()],
        capture_output=True, text=True, timeout=120)
    hosts = set(re.findall(r"https?://([^\"\\/ :;]+)", log.read_text()))
    return r, {h for h in hosts if not h.endswith(BROWSER_OWN)}


@pytest.mark.skipif(CHROMIUM is None, reason="no chromium")
def test_the_page_shows_every_scene_offline(shelf, tmp_path):
    out = tmp_path / "cat"
    run(f"--catalog={out}", shelf)
    items = [json.loads(p.read_text()) for p in out.glob("*/*/*.json")]
    placed = sum(1 for i in items if i["geometry"] is not None)
    r, asked = open_page(out / "index.html", tmp_path, "--dump-dom")
    dom = r.stdout
    assert f'data-footprints="{placed}"' in dom and f'data-items="{len(items)}"' in dom
    assert len(re.findall(r'<path[^>]*class="[^"]*footprint', dom)) == placed
    # the map's interactive shapes are the footprints alone (the coastline is not one)
    assert len(re.findall(r'<path[^>]*class="[^"]*leaflet-interactive', dom)) == placed
    rows = [row for body in re.findall(r"<tbody>(.*?)</tbody>", dom, re.S) for row in re.findall(r"<tr[ >]", body)]
    assert len(rows) == len(items)
    # damaged and incomplete scenes apart, in their own table
    troubled = dom.split('id="troubled"', 1)[1]
    assert "S2H1970101000000" in troubled and "S2H1970202000000" in troubled
    assert "S2H1970101000000" not in dom.split('id="troubled"', 1)[0].split('id="scenes"', 1)[1]
    console = [line for line in r.stderr.splitlines() if ":CONSOLE" in line]
    assert console == []
    assert asked == set()


@pytest.mark.skipif(CHROMIUM is None, reason="no chromium")
def test_a_screenshot(shelf, tmp_path):
    out = tmp_path / "cat"
    run(f"--catalog={out}", shelf)
    shot = tmp_path / "page.png"
    r, asked = open_page(out / "index.html", tmp_path, f"--screenshot={shot}")
    assert shot.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
    assert asked == set()
