"""The catalogue of a shelf (bandpeel --catalog=OUT PATH...): valid STAC
throughout, links and hrefs that resolve to the right files, checksums,
quick looks equal to the command line's, the scenes' states, the same
bytes whatever -j, and a second run that changes only what changed."""

import hashlib
import json
import math
import os
import pathlib
import re
import shutil
import subprocess
import time

import pytest

from conftest import BANDPEEL, MAKE_SCENE, make_product, run, snapshot, validate


@pytest.fixture(scope="module")
def catalogue(shelf, tmp_path_factory):
    out = tmp_path_factory.mktemp("catalogue") / "cat"
    r = run(f"--catalog={out}", shelf)
    return out, r


def items_of(out):
    return {p: json.loads(p.read_text()) for p in sorted(pathlib.Path(out).glob("*/*/*.json"))}


def target(base, href):
    return (pathlib.Path(base).parent / href).resolve()


def test_every_file_is_valid_stac(catalogue, validator):
    out, _ = catalogue
    files = sorted(pathlib.Path(out).rglob("*.json"))
    # the root, a Collection a satellite and instrument (and one unknown), the
    # Items, and each Collection's Items and every Item as FeatureCollections
    assert len(files) == 1 + 5 + 11 + 6
    status, text = validate(validator, files)
    assert status == 0, text


def test_links_and_hrefs_resolve(catalogue, shelf):
    out, _ = catalogue
    for path in pathlib.Path(out).rglob("*.json"):
        listed = json.loads(path.read_text())
        # an Item, Collection or Catalog, or a FeatureCollection of Items
        # whose links and hrefs are made from where it lies
        for stac in listed["features"] if listed["type"] == "FeatureCollection" else [listed]:
            assert not any(l["rel"] == "self" for l in stac["links"]), path
            for l in stac["links"]:
                assert not os.path.isabs(l["href"]), (path, l)
                assert target(path, l["href"]).is_file(), (path, l)
            for key, a in stac.get("assets", {}).items():
                assert not os.path.isabs(a["href"])
                assert target(path, a["href"]).is_file(), (path, key)
    root = json.loads((out / "catalog.json").read_text())
    children = [target(out / "catalog.json", l["href"]) for l in root["links"] if l["rel"] == "child"]
    items = sum(len([l for l in json.loads(c.read_text())["links"] if l["rel"] == "item"]) for c in children)
    assert items == 11


def test_assets_name_the_right_files_with_their_checksums(catalogue, shelf):
    out, _ = catalogue
    seen = set()
    for path, item in items_of(out).items():
        data = item["assets"]["data"]
        imagery = target(path, data["href"])
        assert imagery.is_relative_to(shelf.resolve())
        seen.add(imagery)
        body = imagery.read_bytes()
        assert data["file:size"] == len(body)
        assert data["file:checksum"] == "1220" + hashlib.sha256(body).hexdigest()
        assert data["roles"] == ["data"]
        assert data["type"] == ("application/gzip" if imagery.suffix == ".gz" else "application/octet-stream")
        if "metadata" in item["assets"]:
            leader = target(path, item["assets"]["metadata"]["href"])
            assert leader.parent == imagery.parent and leader.name.startswith("LEAD")
            assert item["assets"]["metadata"]["file:checksum"] == "1220" + hashlib.sha256(leader.read_bytes()).hexdigest()
        # the Item is the scene's: its facts as --info=stac gives them
        alone = json.loads(run("--info=stac", imagery).stdout)
        assert item["geometry"] == alone["geometry"]
        assert {k: v for k, v in item["properties"].items() if not k.startswith(("bandpeel:", "bands"))} == alone["properties"]
    assert len(seen) == 11  # three of one scene id are three Items, each with its own file


def test_ids_are_unique_and_safe(catalogue):
    out, _ = catalogue
    ids = [item["id"] for item in items_of(out).values()]
    assert len(set(ids)) == len(ids)
    assert {"S2H1940612102345", "S2H1940612102345-2", "S2H1940612102345-3"} <= set(ids)
    assert "bare-IMAG_01" in ids  # no leader: the product folder's name and the file's
    for i in ids:
        assert re.fullmatch(r"[A-Za-z0-9_][A-Za-z0-9._-]*", i)


def test_bands_and_states(catalogue):
    out, r = catalogue
    by_id = {item["id"]: item for item in items_of(out).values()}
    names = {i: [b["name"] for b in item["properties"]["bands"]] for i, item in by_id.items()}
    assert names["S1H1870301101500"] == ["PAN"]
    assert names["S4H1990707170000"] == ["XS1", "XS2", "XS3", "SWIR"]
    xi = by_id["S4H1990707170000"]["properties"]["bands"]
    assert [b["eo:common_name"] for b in xi] == ["green", "red", "nir", "swir16"]
    assert xi[3]["eo:center_wavelength"] == pytest.approx(1.665) and xi[3]["eo:full_width_half_max"] == pytest.approx(0.17)
    assert by_id["S4H1990707170000"]["assets"]["data"]["bands"] == xi
    states = {i: item["properties"]["bandpeel:state"] for i, item in by_id.items()}
    assert states["S2H1970101000000"] == "damaged"
    assert by_id["S2H1970101000000"]["properties"]["bandpeel:damage"]["record"] > 1
    assert states["S2H1970202000000"] == "incomplete"
    assert by_id["S2H1970202000000"]["properties"]["bandpeel:reasons"]
    assert states["S3H1950505101010"] == "intact"  # gzipped
    assert by_id["bare-IMAG_01"]["geometry"] is None and by_id["bare-IMAG_01"]["collection"] == "spot-unknown"
    # the damaged scene makes the status 1, and the report names it
    assert r.returncode == 1
    err = r.stderr.decode()
    assert "1997/cut/IMAG_01.DAT: damaged" in err and "1997/lost/IMAG_01.DAT: incomplete" in err


def test_collections_say_what_they_hold(catalogue):
    out, _ = catalogue
    items = list(items_of(out).values())
    for path in out.glob("*/collection.json"):
        c = json.loads(path.read_text())
        held = [i for i in items if i["collection"] == c["id"]]
        text = c["description"]
        assert f"{len(held)} Item" in text and "scenes scenes" not in text and "satellite scenes" not in text
        # a file is said of every Item only where every Item has it
        for key, word in (("metadata", "leader"), ("thumbnail", "quick look")):
            have = sum(1 for i in held if key in i["assets"])
            if have == len(held):
                assert re.search(r"with its [^;.]*" + word, text), text
            else:
                assert re.search(r"with its [^;.]*" + word, text) is None, text
                assert have == 0 or f"{have} with a {word}" in text, text
        for state in ("damaged", "incomplete"):
            n = sum(1 for i in held if i["properties"]["bandpeel:state"] == state)
            assert (f"{n} {state}" in text) == (n > 0), text
    unknown = json.loads((out / "spot-unknown" / "collection.json").read_text())
    assert "not known" in unknown["description"] and "no place on the map" in unknown["description"]


def test_across_180_the_footprint_and_the_extent_are_split(catalogue):
    out, _ = catalogue
    fiji = json.loads((out / "spot-2-hrv" / "S2H1960201220000" / "S2H1960201220000.json").read_text())
    assert fiji["geometry"]["type"] == "MultiPolygon"
    assert fiji["bbox"][0] > fiji["bbox"][2]
    c = json.loads((out / "spot-2-hrv" / "collection.json").read_text())
    boxes = c["extent"]["spatial"]["bbox"]
    west, south, east, north = boxes[0]
    assert west > east  # the union of Toulouse and Fiji, the short way round
    assert west < 2 and east > -180 and len(boxes) == 3
    assert c["summaries"]["platform"] == ["spot-2"] and c["summaries"]["instruments"] == ["hrv"]
    start, end = c["extent"]["temporal"]["interval"][0]
    assert start == "1994-06-12T10:23:45Z" and end == "1997-02-02T00:00:00Z"


def shrink_for(item):
    lines, pixels = item["properties"]["proj:shape"]
    return math.ceil(max(lines, pixels) / 512) if max(lines, pixels) > 512 else 1


def test_quick_looks_equal_the_command_lines(catalogue, tmp_path):
    out, _ = catalogue
    looked = 0
    for path, item in items_of(out).items():
        if item["properties"].get("proj:shape") is None:
            continue
        thumb = item["assets"]["thumbnail"]
        assert thumb["type"] == "image/png" and thumb["roles"] == ["thumbnail"]
        bands = item["properties"]["bands"]
        n = shrink_for(item)
        args = ([] if len(bands) < 3 else ["--rgb"]) + ([f"--shrink={n}"] if n > 1 else []) + ["--stretch", "--png"]
        png = tmp_path / "look.png"
        with open(png, "wb") as f:
            import subprocess
            from conftest import BANDPEEL
            subprocess.run([str(BANDPEEL), *args, str(target(path, item["assets"]["data"]["href"]))], stdout=f,
                           stderr=subprocess.DEVNULL)
        assert target(path, thumb["href"]).read_bytes() == png.read_bytes(), item["id"]
        width = int.from_bytes(png.read_bytes()[16:20], "big")
        assert width <= 512
        looked += 1
    assert looked == 11


def test_the_same_bytes_whatever_the_jobs(shelf, tmp_path):
    outs = []
    for jobs in ("1", "3"):
        out = tmp_path / jobs / "cat"
        run(f"--catalog={out}", "-j", jobs, shelf)
        outs.append(out)
    a, b = ({k: v[1] for k, v in snapshot(o).items()} for o in outs)
    assert a == b


def test_a_second_run_changes_nothing_and_a_touch_rewrites_only_its_item(copy_shelf, tmp_path):
    shelf = copy_shelf()
    out = tmp_path / "cat"
    first = run(f"--catalog={out}", shelf)
    before = snapshot(out)
    second = run(f"--catalog={out}", shelf)
    assert snapshot(out) == before
    assert second.returncode == first.returncode == 1  # the damaged scene is still reported
    assert b"0 read, 11 unchanged" in second.stderr
    imagery = shelf / "1994" / "xs" / "IMAG_01.DAT"
    os.utime(imagery, ns=(imagery.stat().st_atime_ns, imagery.stat().st_mtime_ns + 10**9))
    run(f"--catalog={out}", shelf)
    after = snapshot(out)
    changed = {k for k in after if after[k] != before.get(k)}
    # its Item, and the FeatureCollections that hold it
    assert changed == {"spot-2-hrv/S2H1940612102345/S2H1940612102345.json", "spot-2-hrv/items.json", "items.json"}
    assert set(after) == set(before)


def test_new_and_removed_scenes_are_caught_up_with(copy_shelf, tmp_path, validator):
    shelf = copy_shelf()
    out = tmp_path / "cat"
    run(f"--catalog={out}", shelf)
    shutil.rmtree(shelf / "1999")  # the only SPOT 4 scene
    make_product(shelf / "2001" / "new", "--satellite", 1, "--date", "20010101000000")
    r = run(f"--catalog={out}", shelf)
    assert b"1 read, 10 unchanged, 1 removed" in r.stderr
    assert not (out / "spot-4-hrvir").exists()
    assert (out / "spot-1-hrv" / "S1H1010101000000" / "thumbnail.png").is_file()
    root = json.loads((out / "catalog.json").read_text())
    assert "./spot-4-hrvir/collection.json" not in [l["href"] for l in root["links"]]
    status, text = validate(validator, sorted(out.rglob("*.json")))
    assert status == 0, text
    # the page's files as a fresh run makes them: the removed scene's place gone
    fresh = tmp_path / "fresh"
    run(f"--catalog={fresh}", shelf)
    page = lambda folder: {k: v[1] for k, v in snapshot(folder).items() if k.startswith("page/")}
    assert page(out) == page(fresh)
    assert not (out / "page" / "shapes" / "n45w101.js").exists()


def test_cog_assets(tmp_path, validator):
    shelf = tmp_path / "shelf"
    make_product(shelf / "xs", "--lines", 700, "--pixels", 600)
    make_product(shelf / "pan", "--bands", 1, "--satellite", 1, "--lines", 600, "--pixels", 600)
    out = tmp_path / "cat"
    run(f"--catalog={out}", "--cog", shelf, check=0)
    items = list(items_of(out).values())
    xs = next(i for i in items if len(i["properties"]["bands"]) == 3)
    pan = next(i for i in items if len(i["properties"]["bands"]) == 1)
    cog = "image/tiff; application=geotiff; profile=cloud-optimized"
    assert {k for k, a in xs["assets"].items() if a["type"] == cog} == {"visual", "xs1", "xs2", "xs3"}
    assert {k for k, a in pan["assets"].items() if a["type"] == cog} == {"pan"}
    assert xs["assets"]["visual"]["roles"] == ["visual"]
    assert [b["name"] for b in xs["assets"]["visual"]["bands"]] == ["XS3", "XS2", "XS1"]
    # each COG is the one --tiff --north-up writes
    item_dir = out / "spot-2-hrv" / xs["id"]
    tif = tmp_path / "b2.tif"
    import subprocess
    from conftest import BANDPEEL
    with open(tif, "wb") as f:
        subprocess.run([str(BANDPEEL), "-2", "--tiff", "--north-up", str(shelf / "xs" / "IMAG_01.DAT")], stdout=f,
                       check=True, stderr=subprocess.DEVNULL)
    assert (item_dir / "xs2.tif").read_bytes() == tif.read_bytes()
    assert xs["assets"]["xs2"]["bandpeel:grid"] == "north-up"
    status, text = validate(validator, sorted(out.rglob("*.json")))
    assert status == 0, text
    # a second run keeps them, a run without --cog makes the Items without them
    r = run(f"--catalog={out}", "--cog", shelf, check=0)
    assert b"0 read, 2 unchanged" in r.stderr
    run(f"--catalog={out}", shelf, check=0)
    assert not any(a["type"] == cog for i in items_of(out).values() for a in i["assets"].values())
    # --cog=turned: the scene's own grid, pixel for pixel the imagery's, as --tiff writes it
    run(f"--catalog={out}", "--cog=turned", shelf, check=0)
    with open(tif, "wb") as f:
        subprocess.run([str(BANDPEEL), "-2", "--tiff", str(shelf / "xs" / "IMAG_01.DAT")], stdout=f, check=True,
                       stderr=subprocess.DEVNULL)
    assert (item_dir / "xs2.tif").read_bytes() == tif.read_bytes()
    (turned,) = [i for i in items_of(out).values() if i["id"] == xs["id"]]
    assert turned["assets"]["xs2"]["bandpeel:grid"] == "turned"
    status, text = validate(validator, sorted(out.rglob("*.json")))
    assert status == 0, text
    # and back to north-up: made again
    assert b"2 read, 0 unchanged" in run(f"--catalog={out}", "--cog", shelf, check=0).stderr


def two_scenes_with_cogs(tmp_path, east, *options):
    """Two XS products near Toulouse, the second's centre at longitude
    `east`, and their catalogue with north-up COGs: its folder."""
    shelf = tmp_path / "shelf"
    make_product(shelf / "a", "--lines", 300, "--pixels", 320, "--centre", "43.6,1.44")
    make_product(shelf / "b", "--lines", 300, "--pixels", 320, "--centre", f"43.6,{east}", "--seed", 2,
                 "--date", "19950101101010")
    out = tmp_path / "cat"
    run(f"--catalog={out}", "--cog", *options, shelf, check=0)
    return shelf, out


def test_cog_assets_in_reflectance(tmp_path, validator):
    """--cog --units=reflectance: 16-bit COGs of ten thousandths of
    reflectance, pixel for pixel --tiff --units=reflectance --north-up's,
    their raster:bands saying so, and each band's solar irradiance in the
    Item's bands, the assets' and the Collection's; a scene that cannot
    give reflectance keeps COGs of digital numbers, and the report says
    why. Valid STAC."""
    gdal = pytest.importorskip("osgeo.gdal")
    shelf = tmp_path / "shelf"
    make_product(shelf / "a", "--lines", 60, "--pixels", 70)
    make_product(shelf / "dark", "--lines", 60, "--pixels", 70, "--sun", "150,-2", "--seed", 2,
                 "--date", "19950101101010")
    out = tmp_path / "cat"
    r = run(f"--catalog={out}", "--cog", "--units=reflectance", shelf, check=0)
    assert b"dark/IMAG_01.DAT: COGs in digital numbers: no reflectance: the sun is below the horizon" in r.stderr
    items = items_of(out)
    status, text = validate(validator, list(items) + [out / "spot-2-hrv" / "collection.json"])
    assert status == 0, text
    by_name = {i["assets"]["data"]["href"].split("/")[-2]: (p, i) for p, i in items.items()}
    path, item = by_name["a"]
    esun = [1865, 1620, 1085]
    assert [b["eo:solar_illumination"] for b in item["properties"]["bands"]] == esun
    xs2 = item["assets"]["xs2"]
    assert xs2["raster:bands"][0]["scale"] == 0.0001 and xs2["raster:bands"][0]["data_type"] == "uint16"
    assert xs2["bands"][0]["eo:solar_illumination"] == 1620 and xs2["bands"][0]["data_type"] == "uint16"
    info = json.loads(run("--info=json", shelf / "a" / "IMAG_01.DAT").stdout)
    assert xs2["bandpeel:calibration_gains"] == [info["leader"]["gains"][1]]
    own = tmp_path / "own.tif"
    with open(own, "wb") as f:
        subprocess.run([str(BANDPEEL), "-q", "--tiff", "--north-up", "--units=reflectance", "-2",
                        str(shelf / "a" / "IMAG_01.DAT")], stdout=f, check=True)
    assert (gdal.Open(str(own)).ReadAsArray() == gdal.Open(str(path.parent / xs2["href"])).ReadAsArray()).all()
    collection = json.loads((out / "spot-2-hrv" / "collection.json").read_text())
    assert [b["eo:solar_illumination"] for b in collection["summaries"]["bands"]] == esun
    _, dark = by_name["dark"]
    assert dark["assets"]["xs2"]["raster:bands"][0]["data_type"] == "uint8"
    assert "eo:solar_illumination" not in dark["properties"]["bands"][0]
    # other units are another catalogue: every scene read again
    assert b"2 read, 0 unchanged" in run(f"--catalog={out}", "--cog", shelf, check=0).stderr


def test_cog_assets_on_utm_grids(tmp_path, validator):
    """--cog --crs=utm: each scene's COGs in its own UTM zone, on aligned
    20 m pixels, proj:code, proj:epsg, proj:shape, proj:transform and
    proj:bbox (in metres) as GDAL reads the file; pixel for pixel the
    --tiff --crs=utm of the scene; valid STAC."""
    gdal = pytest.importorskip("osgeo.gdal")
    shelf, out = two_scenes_with_cogs(tmp_path, 3.1, "--crs=utm")  # the second in zone 31, the first 31 too
    make_product(shelf / "c", "--lines", 200, "--pixels", 220, "--centre", "-33.9,18.4", "--seed", 3)
    run(f"--catalog={out}", "--cog", "--crs=utm", shelf, check=0)
    items = items_of(out)
    status, text = validate(validator, list(items))
    assert status == 0, text
    zones = set()
    for path, item in items.items():
        for key in ("visual", "xs1", "xs2", "xs3"):
            a = item["assets"][key]
            ds = gdal.Open(str(path.parent / a["href"]))
            code = ds.GetSpatialRef().GetAuthorityCode(None)
            assert a["proj:code"] == f"EPSG:{code}" and a["proj:epsg"] == int(code)
            gt = ds.GetGeoTransform()
            assert a["proj:shape"] == [ds.RasterYSize, ds.RasterXSize]
            assert a["proj:transform"] == [gt[1], gt[2], gt[0], gt[4], gt[5], gt[3]]
            assert gt[1] == 20 and gt[5] == -20 and gt[0] % 20 == 0 and gt[3] % 20 == 0
            assert a["proj:bbox"] == [gt[0], gt[3] + ds.RasterYSize * gt[5], gt[0] + ds.RasterXSize * gt[1], gt[3]]
            zones.add(a["proj:code"])
        imagery = item["assets"]["data"]["href"]
        scene = (path.parent / imagery).resolve()
        own = tmp_path / "own.tif"
        with open(own, "wb") as f:
            subprocess.run([str(BANDPEEL), "-q", "--tiff", "--crs=utm", "-2", str(scene)], stdout=f, check=True)
        assert (gdal.Open(str(own)).ReadAsArray() ==
                gdal.Open(str(path.parent / item["assets"]["xs2"]["href"])).ReadAsArray()).all()
    assert zones == {"EPSG:32631", "EPSG:32734"}
    # another grid is another catalogue: every scene read again
    assert b"0 read, 3 unchanged" in run(f"--catalog={out}", "--cog", "--crs=utm", shelf, check=0).stderr
    assert b"3 read, 0 unchanged" in run(f"--catalog={out}", "--cog", shelf, check=0).stderr


def test_cog_assets_carry_their_grid_for_loaders(tmp_path, validator):
    """Each COG asset's proj:code, proj:epsg, proj:shape, proj:transform
    (STAC's row-major order) and proj:bbox are what GDAL reads of the file;
    each band says its no data, type, resolution and the leader's
    calibration; gdalbuildvrt mosaics the north-up COGs."""
    gdal = pytest.importorskip("osgeo.gdal")
    import subprocess
    shelf, out = two_scenes_with_cogs(tmp_path, 1.52)  # overlapping
    items = items_of(out)
    status, text = validate(validator, list(items))
    assert status == 0, text
    for path, item in items.items():
        assert "https://stac-extensions.github.io/projection/v1.2.0/schema.json" in item["stac_extensions"]
        assert "https://stac-extensions.github.io/raster/v1.1.0/schema.json" in item["stac_extensions"]
        assert not any("projection/v2.0.0" in e for e in item["stac_extensions"])
        for key in ("visual", "xs1", "xs2", "xs3"):
            a = item["assets"][key]
            assert a["proj:code"] == "EPSG:4326" and a["proj:epsg"] == 4326
            ds = gdal.Open(str(path.parent / a["href"]))
            gt = ds.GetGeoTransform()
            assert a["proj:shape"] == [ds.RasterYSize, ds.RasterXSize]
            assert a["proj:transform"] == pytest.approx([gt[1], gt[2], gt[0], gt[4], gt[5], gt[3]], abs=1e-12)
            assert gt[2] == 0 and gt[4] == 0 and gt[5] < 0  # north up
            west, south = gt[0], gt[3] + ds.RasterYSize * gt[5]
            assert a["proj:bbox"] == pytest.approx([west, south, gt[0] + ds.RasterXSize * gt[1], gt[3]], abs=1e-12)
            for band, raster in zip(a["bands"], a["raster:bands"]):
                assert band["nodata"] == 0 and band["data_type"] == "uint8"
                assert raster["nodata"] == 0 and raster["data_type"] == "uint8"
                assert raster["spatial_resolution"] == pytest.approx(20)
                assert raster["unit"] == "W m-2 sr-1 um-1" and raster["scale"] > 0 and "offset" in raster
            del ds
    info = json.loads(run("--info=json", shelf / "a" / "IMAG_01.DAT").stdout)
    (a_item,) = [i for i in items.values() if i["assets"]["data"]["href"].endswith("a/IMAG_01.DAT")]
    assert a_item["assets"]["xs2"]["raster:bands"][0]["scale"] == pytest.approx(1 / info["leader"]["gains"][1])
    # one mosaic of the two scenes' band 2
    tifs = [str(p.parent / i["assets"]["xs2"]["href"]) for p, i in items.items()]
    vrt = str(tmp_path / "mosaic.vrt")
    r = subprocess.run(["gdalbuildvrt", vrt, *tifs], capture_output=True, text=True)
    assert r.returncode == 0 and "rotated" not in r.stderr and "Skipping" not in r.stderr, r.stderr
    mosaic = gdal.Open(vrt)
    assert mosaic.RasterXSize > max(gdal.Open(t).RasterXSize for t in tifs)


def test_untrusted_scene_ids_stay_inside_the_catalogue(tmp_path):
    shelf = tmp_path / "shelf"
    make_product(shelf / "p", "--scene-id", "../../x <b>", "--lines", 40, "--pixels", 50)
    out = tmp_path / "deep" / "cat"
    run(f"--catalog={out}", "--title=<script>alert(1)</script>", shelf, check=0)
    files = [p for p in tmp_path.rglob("*") if p.is_file() and not p.is_relative_to(shelf)]
    assert all(p.is_relative_to(out) for p in files)
    (item,) = items_of(out).values()
    assert item["id"] == "x_b"
    page = (out / "index.html").read_text()
    assert "<script>alert" not in page and "&lt;script&gt;alert(1)&lt;/script&gt;" in page


def test_links_are_followed_only_inside_the_shelf(tmp_path):
    outside = make_product(tmp_path / "outside", "--lines", 40, "--pixels", 50, "--date", "19900101000000")
    shelf = tmp_path / "shelf"
    make_product(shelf / "in", "--lines", 40, "--pixels", 50)
    (shelf / "link").mkdir()
    (shelf / "link" / "IMAG_01.DAT").symlink_to(outside / "IMAG_01.DAT")  # out of the shelf: not followed
    (shelf / "again").mkdir()
    (shelf / "again" / "IMAG_02.DAT").symlink_to(shelf / "in" / "IMAG_01.DAT")  # inside: the same scene
    (shelf / "folder-link").symlink_to(outside)  # a folder: never followed
    for name in ("a", "links", "zz"):  # before and after it, in any order the file system gives
        (shelf / name).mkdir()
        (shelf / name / "IMAG_01.DAT").symlink_to(shelf / "in" / "IMAG_01.DAT")
    out = tmp_path / "cat"
    run(f"--catalog={out}", shelf, check=0)
    (item,) = items_of(out).values()
    # the product as it lies, with its leader, never a link to it
    assert item["id"] != "again-IMAG_02" and item["collection"] == "spot-2-hrv"
    assert item["assets"]["data"]["href"].endswith("in/IMAG_01.DAT") and "metadata" in item["assets"]


@pytest.mark.parametrize("args, message", [
    (["--catalog"], b"--catalog takes the catalogue's folder"),
    (["--catalog=x"], b"--catalog takes the products"),
    (["--catalog=x", "--rgb", "p"], b"no image options"),
    (["--cog", "p"], b"go with --catalog=OUT"),
    (["--catalog=x", "--crs=utm", "p"], b"--crs goes with --catalog as the COGs' grid"),
    (["--catalog=x", "--units=reflectance", "p"], b"--units goes with --catalog as the COGs' units"),
    (["--catalog=x", "--cog", "--units=reflectance", "--gains=1,2", "p"], b"--gains are one camera's"),
    (["--catalog=x", "-j", "0", "p"], b"-j takes"),
    (["--catalog=x", "--license=a;b", "p"], b"--license takes"),
])
def test_usage_errors(args, message):
    r = run(*args)
    assert r.returncode == 1 and message in r.stderr


def test_nothing_found(tmp_path):
    (tmp_path / "empty").mkdir()
    r = run(f"--catalog={tmp_path / 'cat'}", tmp_path / "empty", tmp_path / "missing")
    assert r.returncode == 1
    assert b"missing: cannot be opened" in r.stderr and b"no imagery file" in r.stderr


def test_a_progress_line_on_a_terminal_only(shelf, tmp_path):
    import os
    import pty
    import subprocess
    from conftest import BANDPEEL
    main, side = pty.openpty()
    r = subprocess.run([str(BANDPEEL), f"--catalog={tmp_path / 'a'}", "-j", "2", str(shelf)], stderr=side,
                       stdout=subprocess.DEVNULL)
    os.close(side)
    said = b""
    while True:
        try:
            chunk = os.read(main, 65536)
        except OSError:
            break
        if not chunk:
            break
        said += chunk
    os.close(main)
    assert r.returncode == 1
    assert re.search(rb"\rscenes: \d+ of 11, \d+ MB read, \d+ MB/s", said)
    assert b"11 Items (11 read" in said
    # on a pipe, none; with -q, only the problems
    piped = run(f"--catalog={tmp_path / 'b'}", shelf)
    assert b"scenes:" not in piped.stderr
    quiet = run("-q", f"--catalog={tmp_path / 'c'}", shelf)
    assert quiet.stderr.decode().splitlines() == [l for l in piped.stderr.decode().splitlines() if ": damaged: " in l]


def test_a_catalogue_that_cannot_be_written(tmp_path):
    shelf = tmp_path / "shelf"
    make_product(shelf / "p", "--lines", 40, "--pixels", 50)
    out = tmp_path / "file"
    out.write_text("not a folder")
    r = run(f"--catalog={out}", shelf)
    assert r.returncode == 1 and b"cannot write" in r.stderr
    assert out.read_text() == "not a folder"


def test_damage_is_told_the_same_everywhere(tmp_path):
    """A file that is no scene, a tiny one and a cut one: the same message in
    --info, the Item, the page and the report, on the first run and on a
    rerun that keeps the Items; a product without a leader is said to have
    none."""
    shelf = tmp_path / "shelf"
    (shelf / "text").mkdir(parents=True)
    (shelf / "text" / "IMAG_01.DAT").write_bytes(b"# Network services, Internet style\nftp\t\t21/tcp\n" * 20)
    (shelf / "tiny").mkdir()
    (shelf / "tiny" / "IMAG_01.DAT").write_bytes(b"abcdef")
    cut = make_product(shelf / "cut", "--lines", 200, "--pixels", 300, "--date", "19970101000000")
    whole = (cut / "IMAG_01.DAT").stat().st_size
    os.truncate(cut / "IMAG_01.DAT", 100000)
    bare = make_product(shelf / "bare", "--lines", 40, "--pixels", 50, "--seed", 10)
    (bare / "LEAD_01.DAT").unlink()
    not_a_scene = "the input does not start with a SPOT record; is it a SPOT image file?"
    cut_short = f"cut short: 100,000 of {whole:,} bytes: copy it again"
    wanted = {"text": not_a_scene, "tiny": not_a_scene, "cut": cut_short}
    out = tmp_path / "cat"
    reports = [run(f"--catalog={out}", shelf).stderr.decode() for _ in range(2)]
    items = {p.parent.parent.name + "/" + p.parent.name: item for p, item in items_of(out).items()}
    page = "".join(p.read_text() for p in sorted((out / "page").glob("scenes-*.js")))
    for folder, message in wanted.items():
        imagery = shelf / folder / "IMAG_01.DAT"
        info = json.loads(run("--info=json", imagery).stdout)
        assert info["state"]["message"] == message
        assert run("--info", imagery).stdout.decode().splitlines()[-1].endswith("): " + message)
        (item,) = [i for i in items.values() if i["assets"]["data"]["href"].endswith(f"{folder}/IMAG_01.DAT")]
        damage = item["properties"]["bandpeel:damage"]
        assert damage["message"] == message
        assert json.dumps(message)[1:-1] in page
        line = (f"{imagery}: damaged: {message} (record {damage['record']}, at byte {damage['offset']}); "
                "its Item is marked damaged")
        for report in reports:  # read, then kept
            assert line in report, report
    assert "leader: none: no leader beside the scene" in run("--info", bare / "IMAG_01.DAT").stdout.decode()
    assert f"{bare / 'IMAG_01.DAT'}: no leader beside the scene" in reports[0]


def test_asset_hrefs_are_uri_references(tmp_path):
    """Folders whose names a URL resolver reads otherwise, and one whose name
    is not UTF-8: every asset's href, resolved as a URL against its Item's,
    is its own file."""
    from urllib.parse import urljoin, urlsplit, unquote_to_bytes
    shelf = tmp_path / "shelf"
    names = ["%2e%2e", "p#1", "q?x=1", "a b;c:d"]
    for k, name in enumerate(names):
        make_product(shelf / name / "prod", "--lines", 40, "--pixels", 50, "--seed", k + 1,
                     "--date", f"1994061{k}102345")
    raw = os.fsencode(shelf) + b"/caf\xe9/prod"  # Latin-1, not UTF-8
    os.makedirs(raw)
    make_product(os.fsdecode(raw), "--lines", 40, "--pixels", 50, "--seed", 9, "--date", "19940619102345")
    out = tmp_path / "cat"
    run(f"--catalog={out}", "--cog", shelf, check=0)
    items = items_of(out)
    assert len(items) == len(names) + 1
    resolved = set()
    for path, item in items.items():
        base = pathlib.Path(path).as_uri()
        for key, asset in item["assets"].items():
            href = asset["href"]
            assert href.isascii() and "#" not in href and "?" not in href, href
            url = urljoin(base, href)
            target = unquote_to_bytes(urlsplit(url).path)
            assert os.path.isfile(target), (key, href, url)
            if key == "data":
                resolved.add(os.path.realpath(target))
    wanted = {os.path.realpath(os.fsencode(shelf / n / "prod" / "IMAG_01.DAT")) for n in names}
    wanted.add(os.path.realpath(raw + b"/IMAG_01.DAT"))
    assert resolved == wanted


def test_cog_failures_fail_the_run_and_a_rerun_leaves_a_fresh_runs_tree(tmp_path):
    """A COG that cannot be written (a folder where it goes) is named and
    fails the run, -q or not, and is made on the next run; a rerun without
    --cog removes the COGs it wrote, and the count counts every file."""
    shelf = tmp_path / "shelf"
    make_product(shelf / "a", "--lines", 60, "--pixels", 70)
    out = tmp_path / "cat"
    first = run(f"--catalog={out}", "--cog", shelf, check=0)
    (item_path,) = items_of(out)
    folder = item_path.parent
    tifs = sorted(p.name for p in folder.glob("*.tif"))
    assert tifs == ["visual.tif", "xs1.tif", "xs2.tif", "xs3.tif"]
    # the Item, its quick look, four COGs, the Collection, the root, the page's files
    assert re.search(rb"(\d+) files written", first.stderr).group(1) == str(
        sum(1 for p in out.rglob("*") if p.is_file() and p.name != ".bandpeel-lock")).encode()
    # xs2.tif cannot be written: a folder stands there
    fresh = tmp_path / "fresh"
    (fresh / "spot-2-hrv" / item_path.stem / "xs2.tif").mkdir(parents=True)
    for quiet in ([], ["-q"]):
        r = run(f"--catalog={fresh}", "--cog", *quiet, shelf)
        assert r.returncode == 1
        assert b"IMAG_01.DAT: no COG of band 2: " in r.stderr
    (fresh / "spot-2-hrv" / item_path.stem / "xs2.tif").rmdir()
    run(f"--catalog={fresh}", "--cog", shelf, check=0)
    (again,) = items_of(fresh).values()
    assert "xs2" in again["assets"]
    # without --cog: the tree a fresh run without it makes
    run(f"--catalog={out}", shelf, check=0)
    plain = tmp_path / "plain"
    run(f"--catalog={plain}", shelf, check=0)
    files = lambda d: sorted(p.relative_to(d).as_posix() for p in d.rglob("*") if p.is_file())
    assert files(out) == files(plain)


def test_one_run_at_a_time(tmp_path):
    """A second run on a catalogue another run is writing refuses, naming it."""
    import fcntl
    import subprocess
    shelf = tmp_path / "shelf"
    make_product(shelf / "a", "--lines", 40, "--pixels", 50)
    out = tmp_path / "cat"
    run(f"--catalog={out}", shelf, check=0)
    # another process holds the lock as a run does
    holder = subprocess.Popen(["python3", "-c", f"""
import fcntl, os, struct, sys, time
fd = os.open({str(out / '.bandpeel-lock')!r}, os.O_RDWR)
fcntl.lockf(fd, fcntl.LOCK_EX)
print('held', flush=True)
time.sleep(30)
"""], stdout=subprocess.PIPE)
    try:
        assert holder.stdout.readline() == b"held\n"
        r = run(f"--catalog={out}", shelf)
        assert r.returncode == 1
        assert f"is being written by another run (process {holder.pid})".encode() in r.stderr
    finally:
        holder.kill()
        holder.wait()
    run(f"--catalog={out}", shelf, check=0)


def test_many_scenes_of_one_id(tmp_path):
    """Three products of one scene id: three Items, -2 and -3 after the first."""
    shelf = tmp_path / "shelf"
    for k, place in enumerate(("one", "three", "two")):
        make_product(shelf / place / "twin", "--scene-id", "S2H1940612102345", "--seed", k + 1, "--lines", 40,
                     "--pixels", 50)
    out = tmp_path / "cat"
    run(f"--catalog={out}", shelf, check=0)
    items = items_of(out)
    ids = sorted(item["id"] for item in items.values())
    assert ids == ["S2H1940612102345", "S2H1940612102345-2", "S2H1940612102345-3"]
    hrefs = {item["id"]: item["assets"]["data"]["href"] for item in items.values()}
    assert len(set(hrefs.values())) == 3
    # in the order of the products' paths
    assert [hrefs[i].split("/")[-3] for i in ids] == ["one", "three", "two"]


@pytest.mark.parametrize("ids, expected", [
    # in the order of the products' paths: a "-2" that is itself a scene's
    # id, met before or after the second of its kind
    (["X", "X", "X-2"], ["X", "X-2", "X-2-2"]),
    (["X-2", "X", "X"], ["X-2", "X", "X-3"]),
    (["X", "X-2", "X", "X-3", "X"], ["X", "X-2", "X-3", "X-3-2", "X-4"]),
])
def test_ids_taken_twice_numbered_in_the_order_of_the_paths(tmp_path, ids, expected):
    shelf = tmp_path / "shelf"
    for k, scene_id in enumerate(ids):
        make_product(shelf / f"p{k}", "--scene-id", scene_id, "--seed", k + 1, "--lines", 8, "--pixels", 8)
    out = tmp_path / "cat"
    run(f"--catalog={out}", shelf, check=0)
    by_folder = {item["assets"]["data"]["href"].split("/")[-2]: item["id"] for item in items_of(out).values()}
    assert [by_folder[f"p{k}"] for k in range(len(ids))] == expected


def test_a_run_stopped_while_writing_leaves_every_file_whole(tmp_path):
    """A rerun stopped by a file size limit (as a full disk stops one) while
    it writes: every file it had not finished is still the one before,
    whole."""
    shelf = tmp_path / "shelf"
    make_product(shelf / "p", "--lines", 300, "--pixels", 400)
    out = tmp_path / "cat"
    run(f"--catalog={out}", shelf, check=0)
    before = {p: p.read_bytes() for p in out.rglob("*") if p.is_file()}
    os.utime(shelf / "p" / "IMAG_01.DAT")  # the Item is made again
    import subprocess
    from conftest import BANDPEEL
    r = subprocess.run(["bash", "-c", f"ulimit -f 2; exec '{BANDPEEL}' --catalog='{out}' '{shelf}'"],
                       capture_output=True)
    assert r.returncode != 0
    for p, bytes_before in before.items():
        now = p.read_bytes()
        if p.suffix == ".json":
            json.loads(now)  # whole, old or new
        if p.suffix == ".png":
            assert now.endswith(b"IEND\xaeB`\x82")
        if p.name == "index.html":
            assert now.endswith(b"</html>\n") or now == bytes_before
    run(f"--catalog={out}", shelf, check=0)


def test_a_monospectral_scene_is_not_panchromatic(tmp_path):
    """SPOT 4's M mode: the monospectral red band, in the Item's bands."""
    shelf = tmp_path / "shelf"
    make_product(shelf / "m", "--bands", 1, "--satellite", 4, "--mode", "M", "--lines", 40, "--pixels", 50)
    make_product(shelf / "p", "--bands", 1, "--satellite", 2, "--mode", "P", "--lines", 40, "--pixels", 50,
                 "--date", "19950101101010")
    out = tmp_path / "cat"
    run(f"--catalog={out}", shelf, check=0)
    bands = {item["properties"]["platform"]: item["properties"]["bands"][0] for item in items_of(out).values()}
    assert bands["spot-4"]["eo:center_wavelength"] == pytest.approx(0.645)
    assert bands["spot-4"]["eo:full_width_half_max"] == pytest.approx(0.07)
    assert bands["spot-2"]["eo:center_wavelength"] == pytest.approx(0.62)


def test_a_damaged_scenes_cogs_hold_its_rows_before_the_damage(tmp_path, validator):
    """--cog of a cut scene: COGs of the rows before the damage, as --tiff
    writes them, each marked; kept on a rerun, gone without --cog."""
    import subprocess
    from conftest import BANDPEEL
    shelf = tmp_path / "shelf"
    cut = make_product(shelf / "cut", "--lines", 300, "--pixels", 200)
    os.truncate(cut / "IMAG_01.DAT", (cut / "IMAG_01.DAT").stat().st_size // 2)
    out = tmp_path / "cat"
    r = run(f"--catalog={out}", "--cog", shelf)
    assert r.returncode == 1 and b": damaged: cut short" in r.stderr
    ((path, item),) = items_of(out).items()
    assert item["properties"]["bandpeel:state"] == "damaged"
    cog = "image/tiff; application=geotiff; profile=cloud-optimized"
    cogs = {k: a for k, a in item["assets"].items() if a["type"] == cog}
    assert set(cogs) == {"visual", "xs1", "xs2", "xs3"}
    assert all(a["bandpeel:partial"] is True and "before its damage" in a["description"] for a in cogs.values())
    tif = tmp_path / "b2.tif"
    with open(tif, "wb") as f:
        assert subprocess.run([str(BANDPEEL), "-2", "--tiff", "--north-up", str(cut / "IMAG_01.DAT")], stdout=f,
                              stderr=subprocess.DEVNULL).returncode == 1
    assert (path.parent / "xs2.tif").read_bytes() == tif.read_bytes()
    status, text = validate(validator, [path])
    assert status == 0, text
    assert b"0 read, 1 unchanged" in run(f"--catalog={out}", "--cog", shelf).stderr
    run(f"--catalog={out}", shelf)
    assert not list(path.parent.glob("*.tif"))


def test_item_collections_gdal_opens_as_one_mosaic(tmp_path, validator):
    """Each Collection's Items as one FeatureCollection (and every Item's
    beside the root), linked from the Collection and the root: GDAL's STACIT
    driver opens one mosaic an asset, whose pixels are each north-up COG's
    where the scenes do not overlap."""
    gdal = pytest.importorskip("osgeo.gdal")
    _, out = two_scenes_with_cogs(tmp_path, 1.60)  # apart
    collection = out / "spot-2-hrv"
    status, text = validate(validator, [collection / "items.json", out / "items.json"])
    assert status == 0, text
    links = json.loads((collection / "collection.json").read_text())["links"]
    assert {"rel": "items", "href": "./items.json"}.items() <= next(l for l in links if l["rel"] == "items").items()
    assert any(l["rel"] == "items" and l["href"] == "./items.json"
               for l in json.loads((out / "catalog.json").read_text())["links"])
    # every href in them resolves from where they lie, to the Items' files
    for listing in (collection / "items.json", out / "items.json"):
        for feature in json.loads(listing.read_text())["features"]:
            for asset in feature["assets"].values():
                assert target(listing, asset["href"]).is_file(), (listing, asset["href"])
    for listing in (collection / "items.json", out / "items.json"):
        subdatasets = gdal.Open(f'STACIT:"{listing}"').GetMetadata("SUBDATASETS")
        assert f'STACIT:"{listing}":asset=xs2' in subdatasets.values()
    # GDAL 3.6 resolves an ItemCollection's relative hrefs from the working
    # folder, not from the file: it is opened from the Collection's folder
    here = os.getcwd()
    os.chdir(collection)
    try:
        mosaic = gdal.Open('STACIT:"items.json":asset=xs2')
        gt = mosaic.GetGeoTransform()
        pixels = mosaic.GetRasterBand(1).ReadAsArray()
    finally:
        os.chdir(here)
    for path, item in items_of(out).items():
        cog = gdal.Open(str(path.parent / item["assets"]["xs2"]["href"]))
        cgt = cog.GetGeoTransform()
        assert cgt[1] == pytest.approx(gt[1]) and cgt[5] == pytest.approx(gt[5])
        col, row = round((cgt[0] - gt[0]) / gt[1]), round((cgt[3] - gt[3]) / gt[5])
        own = cog.GetRasterBand(1).ReadAsArray()
        window = pixels[row:row + own.shape[0], col:col + own.shape[1]]
        valid = own > 0
        assert valid.sum() > 0.5 * own.size
        assert (window[valid] == own[valid]).all()


def _serve(folder):
    """A local HTTP server on 127.0.0.1 for `folder`, in a thread: (its base
    URL, how to stop it)."""
    import functools
    import http.server
    import threading

    class Quiet(http.server.SimpleHTTPRequestHandler):
        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0),
                                             functools.partial(Quiet, directory=str(folder)))
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()

    def stop():
        server.shutdown()
        server.server_close()
    return f"http://127.0.0.1:{server.server_address[1]}", stop


def test_links_that_survive_serving(tmp_path):
    """The catalogue served from one server and the shelf from another
    (--data-href names where): every href of every Item and Collection,
    resolved as a URL from the file that holds it, answers, with the bytes
    whose SHA-256 is its file:checksum where it has one; without
    --data-href, only the catalogue's own links do."""
    import urllib.error
    import urllib.parse
    import urllib.request
    shelf = tmp_path / "shelf"
    make_product(shelf / "1994" / "p#1", "--lines", 60, "--pixels", 70)
    make_product(shelf / "1995" / "q", "--lines", 60, "--pixels", 70, "--seed", 2, "--date", "19950101101010")
    data, stop_data = _serve(shelf)
    out = tmp_path / "cat"
    try:
        run(f"--catalog={out}", "--cog", f"--data-href={data}/", shelf, check=0)
        catalogue, stop_catalogue = _serve(out)
        try:
            fetched = 0
            for path in sorted(out.rglob("*.json")):
                url = catalogue + "/" + urllib.parse.quote(path.relative_to(out).as_posix())
                listed = json.loads(urllib.request.urlopen(url).read())
                for stac in listed["features"] if listed["type"] == "FeatureCollection" else [listed]:
                    for holder in stac["links"] + list(stac.get("assets", {}).values()):
                        body = urllib.request.urlopen(urllib.parse.urljoin(url, holder["href"])).read()
                        fetched += 1
                        if "file:checksum" in holder:
                            assert "1220" + hashlib.sha256(body).hexdigest() == holder["file:checksum"], holder
        finally:
            stop_catalogue()
        assert fetched > 40
        (item, *_) = items_of(out).values()
        assert item["assets"]["data"]["href"].startswith(data + "/199")
        # kept as they are on a second run with the same URL; a run without it makes them relative again
        assert b"0 read, 2 unchanged" in run(f"--catalog={out}", "--cog", f"--data-href={data}", shelf).stderr
        assert b"2 read, 0 unchanged" in run(f"--catalog={out}", "--cog", shelf).stderr
        (item, *_) = items_of(out).values()
        assert item["assets"]["data"]["href"].startswith("../../../shelf/")
    finally:
        stop_data()


@pytest.mark.parametrize("args, message", [
    (["--catalog=x", "--data-href=a b", "p"], b"--data-href takes the URL"),
    (["--catalog=x", "--data-href=https://x/", "p", "q"], b"--data-href stands for the one path given"),
    (["--data-href=https://x", "p"], b"go with --catalog=OUT"),
])
def test_data_href_usage(args, message):
    r = run(*args)
    assert r.returncode == 1 and message in r.stderr


def test_a_run_killed_anywhere_and_started_again_ends_as_a_fresh_run(tmp_path):
    """Over a shelf of 300 products, runs killed at random points, each
    started again over what the last left, a third of the scenes touched
    before each so that it has work to do (and one product gone in
    between): the catalogue the last run leaves is the one a run from
    scratch makes, and a run after it keeps every Item."""
    import random
    shelf = tmp_path / "shelf"
    subprocess.run([str(MAKE_SCENE), "--shelf", str(shelf), "300", "--lines", "16", "--pixels", "16", "--compact"],
                   check=True)
    # a scene of one id twice, and a damaged one
    shutil.copytree(shelf / "1990" / "p0000004", shelf / "1990" / "p0000004-copy")
    cut = shelf / "1991" / "p0000005" / "IMAG_01.DAT"
    cut.write_bytes(cut.read_bytes()[:1000])
    fresh = tmp_path / "fresh"
    run(f"--catalog={fresh}", "--title=shelf", shelf, check=1)
    start = time.monotonic()
    run(f"--catalog={tmp_path / 'timed'}", "-j", "2", shelf, check=1)
    seconds = time.monotonic() - start
    out = tmp_path / "cat"
    chance = random.Random(41)
    for attempt in range(8):
        if attempt == 4:
            shutil.rmtree(shelf / "1986" / "p0000027")  # gone between two killed runs
        for imagery in chance.sample(sorted(shelf.glob("*/*/IMAG_01.DAT")), 100):
            os.utime(imagery, ns=(time.time_ns(), time.time_ns() + attempt))
        p = subprocess.Popen([str(BANDPEEL), "-q", f"--catalog={out}", "--title=shelf", "-j", "2", str(shelf)],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(chance.uniform(0, seconds))
        p.kill()
        p.wait()
    last = run(f"--catalog={out}", "--title=shelf", shelf, check=1)
    shutil.rmtree(fresh)
    run(f"--catalog={fresh}", "--title=shelf", shelf, check=1)
    a, b = ({k: v[1] for k, v in snapshot(o).items()} for o in (out, fresh))
    assert a.keys() == b.keys()
    assert a == b
    assert not list(out.glob(".bandpeel-run")) and not list(out.glob(".bandpeel-journal"))
    again = run(f"--catalog={out}", "--title=shelf", shelf, check=1)
    assert b"(0 read, 300 unchanged, 0 removed), 0 files written" in again.stderr
    assert last.returncode == 1


def info(imagery):
    r = subprocess.run([str(BANDPEEL), "--info=json", str(imagery)], capture_output=True, text=True)
    return json.loads(r.stdout)


@pytest.mark.parametrize("options, name, state, leader", [
    ([], "IMAG_01.DAT", "intact", True),
    (["--cut", "20000"], "IMAG_01.DAT", "damaged", True),
    (["--lose", "3,4"], "IMAG_01.DAT", "2 lines missing", True),
    (["--repeat", "5"], "IMAG_01.DAT", "1 line repeated", True),
    (["--no-leader"], "IMAG_01.DAT", "intact", False),
    (["--compress", "gzip"], "IMAG_01.DAT.gz", "intact", True),
    (["--compress", "bzip2"], "IMAG_01.DAT.bz2", "intact", True),
    (["--compress", "xz"], "IMAG_01.DAT.xz", "intact", True),
    (["--compress", "zstd"], "IMAG_01.DAT.zst", "intact", True),
    (["--compress", "gzip", "--lose", "7"], "IMAG_01.DAT.gz", "1 line missing", True),
])
def test_the_generator_makes_products_as_shelves_hold_them(tmp_path, options, name, state, leader):
    product = tmp_path / "p"
    subprocess.run([str(MAKE_SCENE), "--product", str(product), "--lines", "40", "--pixels", "60", *options],
                   check=True)
    assert sorted(p.name for p in product.iterdir()) == sorted([name] + (["LEAD_01.DAT"] if leader else []))
    s = info(product / name)["state"]
    found = "intact" if s["intact"] else "damaged" if "message" in s else "; ".join(s["reasons"])
    assert found == state


@pytest.mark.parametrize("date, centre, azimuth, elevation", [
    # the sun at noon over the equator at the June solstice: north, 90 - 23.44
    ("20000621120000", "0,0", 1.0, 66.56),
    # over 60 N at the December solstice: south, low
    ("19941221120000", "60,0", 180.5, 6.56),
    # Toulouse on a June morning, Paris at night (worked by hand from the
    # declination, the equation of time and the hour angle)
    ("19940612102345", "43.604167,1.443611", 130.6, 62.4),
    ("19960201220000", "48.85,2.35", 310.6, -49.6),
])
def test_the_generators_sun_follows_the_date_and_the_place(tmp_path, date, centre, azimuth, elevation):
    product = tmp_path / "p"
    subprocess.run([str(MAKE_SCENE), "--product", str(product), "--lines", "20", "--pixels", "20", "--date", date,
                    "--centre", centre], check=True)
    sun = info(product / "IMAG_01.DAT")["leader"]["sun"]
    assert abs(sun["elevation"] - elevation) < 0.6 and abs(sun["azimuth"] - azimuth) < 1.5, sun


def grid_at(tmp_path, centre, *options):
    product = tmp_path / "g"
    shutil.rmtree(product, ignore_errors=True)
    subprocess.run([str(MAKE_SCENE), "--product", str(product), "--lines", "8", "--pixels", "8", "--centre", centre,
                    *options], check=True)
    grid = info(product / "IMAG_01.DAT")["leader"]["grid"]
    return (grid["k"], grid["j"]) if grid else None


def test_the_generators_grid_follows_the_place(tmp_path):
    # rows: 350 on the equator, counted southward, 246 and 454 at the
    # intermediate zone's edges, 200 and 500 the last
    assert grid_at(tmp_path, "0,0")[1] == 350
    assert grid_at(tmp_path, "51.3127,0")[1] == 246 and grid_at(tmp_path, "-51.3127,0")[1] == 454
    assert grid_at(tmp_path, "71.42,0")[1] == 200 and grid_at(tmp_path, "-71.42,0")[1] == 500
    assert grid_at(tmp_path, "43.604167,1.443611") == (48, 262)
    # columns eastward, two per track; past row 246 only the odd tracks'
    ks = [grid_at(tmp_path, f"10,{lon}")[0] for lon in (0, 0.5, 1, 1.5, 2)]
    assert ks == sorted(ks) and ks[-1] - ks[0] in (3, 4, 5)  # 2 degrees: two tracks
    for lat in (60, -60, 70):
        for lon in (0, 0.4, 0.8, 1.2, 1.6):
            assert grid_at(tmp_path, f"{lat},{lon}")[0] % 4 in (1, 2)
    # across the 180th meridian the columns go on, from 738 to 1
    k = {lon: grid_at(tmp_path, f"0,{lon}")[0] for lon in range(-180, 181, 10)}
    steps = [(k[b] - k[a]) % 738 for a, b in zip(range(-180, 180, 10), range(-170, 181, 10))]
    assert all(17 <= d <= 24 for d in steps), steps
    assert sorted(k.values())[0] < 20 and sorted(k.values())[-1] > 718
    # past the last row, none; --grid still says otherwise
    assert grid_at(tmp_path, "80,0") is None
    assert grid_at(tmp_path, "80,0", "--grid", "12,34") == (12, 34)


def test_the_generators_shelf_holds_a_few_damaged(tmp_path):
    shelf = tmp_path / "shelf"
    subprocess.run([str(MAKE_SCENE), "--shelf", str(shelf), "110", "--lines", "16", "--pixels", "16", "--compact"],
                   check=True)
    product = {int(p.name[1:]): p for p in shelf.glob("*/p*")}
    assert len(product) == 110
    assert "message" in info(product[37] / "IMAG_01.DAT")["state"]  # cut short
    assert info(product[41] / "IMAG_01.DAT")["state"]["reasons"] == ["1 line missing"]
    assert (product[43] / "IMAG_01.DAT.gz").is_file() and info(product[43] / "IMAG_01.DAT.gz")["state"]["intact"]
    assert not (product[53] / "LEAD_01.DAT").exists()
    assert info(product[1] / "IMAG_01.DAT")["state"]["intact"]


def test_the_generator_makes_a_products_folders(tmp_path):
    product = tmp_path / "shelf" / "1994" / "new" / "xs"
    subprocess.run([str(MAKE_SCENE), "--product", str(product), "--lines", "20", "--pixels", "30"], check=True)
    assert (product / "IMAG_01.DAT").is_file() and (product / "LEAD_01.DAT").is_file()
    # a file where a folder must go: said, and no product
    (tmp_path / "file").write_text("")
    r = subprocess.run([str(MAKE_SCENE), "--product", str(tmp_path / "file" / "xs")], capture_output=True, text=True)
    assert r.returncode != 0 and str(tmp_path / "file" / "xs") in r.stderr
