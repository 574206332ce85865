"""The README's worked example, run from the README itself: the block after
its "worked example" marker, line by line, in a folder of its own where
`build` and `tests` are the project's; then what it made is looked at."""

import json
import os
import pathlib
import re
import shutil
import subprocess

import pytest

from conftest import BUILD, HERE

README = HERE.parents[1] / "README.md"


def worked_example():
    text = README.read_text()
    after = text.split("<!-- worked example:", 1)[1]
    block = re.search(r"```sh\n(.*?)```", after, re.S).group(1)
    return [line for line in block.splitlines() if line.strip()]


@pytest.mark.skipif(shutil.which("gdal_translate") is None, reason="no gdal-bin")
@pytest.mark.skipif(not (BUILD / "python" / "bandpeel").is_dir(), reason="a build without the Python module")
def test_the_readmes_worked_example_runs_as_it_stands(tmp_path):
    pytest.importorskip("osgeo.gdal")
    (tmp_path / "build").symlink_to(BUILD)
    (tmp_path / "tests").symlink_to(HERE.parent)
    printed = []
    for line in worked_example():
        r = subprocess.run(["bash", "-c", line], cwd=tmp_path, capture_output=True, text=True)
        assert r.returncode == 0, (line, r.stderr)
        printed.append(r.stdout)
    example = tmp_path / "example"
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
