#!/usr/bin/env python3
"""bench/page.py [BUILD_DIR]: the catalogue page of an archive in headless
Chromium: 100,000 generated small products (BENCH_MANY scenes) catalogued
once, then the page opened and used BENCH_RUNS times (default 5), as the
page_archive test does: the time until it is ready after it is asked for,
then a search, a sort, a filter, a scene's details and a zoom to where the
footprints show; medians and extremes, and the page's files' sizes."""

import os
import pathlib
import statistics
import subprocess
import sys
import tempfile

HERE = pathlib.Path(__file__).resolve().parent
build = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "build").resolve()
os.environ["BANDPEEL_BUILD"] = str(build)
sys.path.insert(0, str(HERE.parent / "tests" / "catalog"))
from test_page_archive import sizes, timings  # noqa: E402  (the test's own steps)

scenes = int(os.environ.get("BENCH_MANY", "100000"))
runs = int(os.environ.get("BENCH_RUNS", "5"))
with tempfile.TemporaryDirectory(prefix="bandpeel-page-", dir=os.environ.get("BENCH_DIR", "/tmp")) as work:
    work = pathlib.Path(work)
    subprocess.run([str(build / "make_scene"), "--shelf", str(work / "shelf"), str(scenes), "--lines", "16",
                    "--pixels", "16", "--compact"], check=True, capture_output=True)
    # status 1: the generator's shelf holds a few damaged scenes
    subprocess.run([str(build / "bandpeel"), "-q", f"--catalog={work / 'cat'}", "-j", "2", str(work / "shelf")],
                   capture_output=True)
    every = [timings(work / "cat", work)[0] for _ in range(runs)]
    files = sizes(work / "cat")
print(f"The page of {scenes:,} scenes, {runs} runs (ms):")
print("| step | median | least | most |")
print("|---|---|---|---|")
for key in ("ready", "search", "sort", "filter", "details", "zoom"):
    times = [r[key] for r in every]
    print(f"| {key} | {statistics.median(times):.0f} | {min(times)} | {max(times)} |")
print("Files (MB): " + ", ".join(f"{k} {v / 1e6:.1f}" for k, v in sorted(files.items())))
