"""The catalogue's page in a real browser: headless Chromium opens
index.html from file:// with every request to the network refused. A
driver script added after the page's own clicks, types and selects as a
user would (DOM events only), and writes what the page showed into the
DOM, which the tests read back and hold against the Items on disk."""

import json
import pathlib
import re
import shutil
import subprocess
import urllib.parse
import urllib.request

import pytest

from conftest import run

CHROMIUM = shutil.which("chromium")
# what the browser asks for itself (updates, accounts), which the page does not
BROWSER_OWN = ("google.com", "googleapis.com", "gvt1.com", "gstatic.com")
pytestmark = pytest.mark.skipif(CHROMIUM is None, reason="no chromium")

# The driver's helpers: steps run one after the other, apart by a pause in
# which the page may read its parts; `report(key, value)` keeps a result.
DRIVER = r"""
(function () {
  var results = {}, steps = [];
  function report(key, value) { results[key] = value; }
  function rows(table) {
    return Array.prototype.map.call(document.querySelectorAll("#" + table + " tbody tr:not(.gap)"), function (tr) {
      return Array.prototype.map.call(tr.cells, function (td) { return td.textContent; });
    });
  }
  function type(id, value) {
    var input = document.getElementById(id);
    input.value = value;
    input.dispatchEvent(new Event("input", { bubbles: true }));
  }
  function click(element, x, y) {
    var r = element.getBoundingClientRect();
    var at = { clientX: x === undefined ? r.left + r.width / 2 : x, clientY: y === undefined ? r.top + r.height / 2 : y,
               bubbles: true, cancelable: true, view: window, button: 0 };
    ["mousedown", "mouseup", "click"].forEach(function (kind) { element.dispatchEvent(new MouseEvent(kind, at)); });
  }
  // a click on the map where `latlng` is, on whatever lies there
  function clickMap(latlng) {
    var map = window.bandpeelMap, p = map.latLngToContainerPoint(latlng), r = map.getContainer().getBoundingClientRect();
    var x = r.left + p.x, y = r.top + p.y;
    click(document.elementFromPoint(x, y), x, y);
  }
  function details() {
    var d = document.getElementById("details");
    return { hidden: d.hidden, title: (d.querySelector("h2") || {}).textContent,
             state: (d.querySelector(".state") || {}).textContent,
             facts: Array.prototype.map.call(d.querySelectorAll("dt"), function (dt) {
               return [dt.textContent, dt.nextElementSibling.textContent]; }),
             links: Array.prototype.map.call(d.querySelectorAll("ul.files a"), function (a) {
               return [a.textContent, a.href]; }),
             many: Array.prototype.map.call(d.querySelectorAll("ul.many strong"), function (b) { return b.textContent; }) };
  }
  function view() {
    var map = window.bandpeelMap, b = map.getBounds();
    return { zoom: map.getZoom(), south: b.getSouth(), west: b.getWest(), north: b.getNorth(), east: b.getEast() };
  }
  function step(f) { steps.push(f); }
  // the results, into the DOM, once
  function finish() {
    if (document.getElementById("driven")) return;
    var out = document.createElement("pre");
    out.id = "driven";
    out.textContent = JSON.stringify(results);
    document.body.appendChild(out);
  }
  function go() {
    var f = steps.shift();
    if (f) { f(); setTimeout(go, 400); return; }
    finish();
  }
  window.addEventListener("load", function () { setTimeout(go, 200); });
  @STEPS@
})();
"""


def open_page(page, tmp_path, *extra, budget=8000):
    """Opens `page`; with a budget, the page's timers and reads run in
    virtual time for up to that many milliseconds, else the DOM is taken
    as the load event ends (and times are real)."""
    log = tmp_path / "net.json"
    r = subprocess.run(
        [CHROMIUM, "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-sync",
         "--disable-background-networking", "--disable-component-update", "--proxy-server=127.0.0.1:9",
         "--enable-logging=stderr", "--v=0", f"--log-net-log={log}",
         *([f"--virtual-time-budget={budget}"] if budget else []), "--window-size=1400,900", *extra, page if isinstance(page, str) else page.as_uri()],
        capture_output=True, text=True, timeout=300)
    hosts = set(re.findall(r"https?://([^\"\\/ :;]+)", log.read_text()))
    console = [line for line in r.stderr.splitlines() if ":CONSOLE" in line]
    return r, {h for h in hosts if not h.endswith(BROWSER_OWN)}, console


def drive(out, tmp_path, steps, hash_="", budget=8000):
    """Opens OUT's page with `steps` (JavaScript, see DRIVER) run after it;
    the results they reported, and the page's DOM."""
    page = (out / "index.html").read_text()
    (out / "page" / "drive.js").write_text(DRIVER.replace("@STEPS@", steps))
    driven = out / "driven.html"
    driven.write_text(page.replace('<script src="page/page.js"></script>',
                                   '<script src="page/page.js"></script>\n<script src="page/drive.js"></script>'))
    r, asked, console = open_page(driven.as_uri() + hash_, tmp_path, "--dump-dom", budget=budget)
    assert console == [] and asked == set(), (console, asked)
    found = re.search(r'<pre id="driven">(.*?)</pre>', r.stdout, re.S)
    assert found, r.stdout[-2000:]
    text = found.group(1).replace("&lt;", "<").replace("&gt;", ">").replace("&quot;", '"').replace("&amp;", "&")
    return json.loads(text), r.stdout


@pytest.fixture(scope="module")
def catalogue(shelf, tmp_path_factory):
    out = tmp_path_factory.mktemp("page") / "cat"
    run(f"--catalog={out}", shelf)
    return out


def items_of(out):
    return {i["id"]: i for i in (json.loads(p.read_text()) for p in out.glob("*/*/*.json"))}


def inside(ring, lon, lat):
    hit = False
    for (x1, y1), (x2, y2) in zip(ring, ring[1:] + ring[:1]):
        if (y1 > lat) != (y2 > lat) and lon < (x2 - x1) * (lat - y1) / (y2 - y1) + x1:
            hit = not hit
    return hit


def test_the_page_opens_offline_with_every_scene(catalogue, tmp_path):
    items = items_of(catalogue)
    placed = sum(1 for i in items.values() if i["geometry"] is not None)
    results, dom = drive(catalogue, tmp_path, """
      step(function () {
        report("scenes", rows("scenes"));
        report("troubled", rows("troubled"));
        report("count", document.getElementById("count").textContent);
        report("legend", document.querySelector(".legend").textContent);
        report("footprints", document.querySelectorAll("path.footprint").length);
        report("interactive", document.querySelectorAll("path.leaflet-interactive").length);
      });""")
    assert f'data-footprints="{placed}"' in dom and f'data-items="{len(items)}"' in dom
    # every Item with a place has its footprint, and the map's only
    # interactive shapes are the footprints
    assert results["footprints"] == results["interactive"] == placed
    listed = results["scenes"] + results["troubled"]
    assert sorted(r[4].split(" ")[0] for r in listed) == sorted(items)
    # damaged and incomplete scenes apart, in their own table
    troubled = {r[4].split(" ")[0] for r in results["troubled"]}
    assert troubled == {i for i, item in items.items() if item["properties"]["bandpeel:state"] != "intact"}
    assert results["count"].startswith(f"{len(items)} of {len(items)} scenes")
    for word in ("intact", "incomplete", "damaged"):
        assert word in results["legend"]
    # newest first; the scene with no date last, saying why it has none
    dates = [r[0] for r in results["scenes"]]
    known = [d for d in dates if d != "—"]
    assert known == sorted(known, reverse=True) and dates[len(known):] == ["—"] * (len(dates) - len(known))
    bare = [r for r in results["scenes"] if r[4].startswith("bare")]
    assert bare and bare[0][1] == "no leader"


def test_sort_search_and_a_filter_that_fits_the_map(catalogue, tmp_path):
    items = items_of(catalogue)
    results, _ = drive(catalogue, tmp_path, """
      step(function () { report("before", view()); click(document.querySelector('#scenes th[data-key="id"]')); });
      step(function () { report("by id", rows("scenes")); click(document.querySelector('#scenes th[data-key="id"]')); });
      step(function () { report("by id down", rows("scenes")); type("search", "twin"); });
      step(function () {
        report("twin", rows("scenes").concat(rows("troubled")));
        report("twin count", document.getElementById("count").textContent);
        type("search", "s2h1940612102345");
      });
      step(function () { report("id", rows("scenes")); type("search", ""); });
      step(function () {
        var select = document.getElementById("satellite");
        select.value = "spot-4";
        select.dispatchEvent(new Event("input", { bubbles: true }));
      });
      step(function () {
        report("spot-4", rows("scenes"));
        report("spot-4 view", view());
        report("troubled hidden", document.getElementById("troubled-section").hidden);
      });""")
    ids = [r[4].split(" ")[0] for r in results["by id"]]
    assert ids == sorted(ids) and [r[4].split(" ")[0] for r in results["by id down"]] == sorted(ids, reverse=True)
    assert {r[4].split(" ")[0] for r in results["twin"]} == {"S2H1940612102345-2", "S2H1940612102345-3"}
    assert results["twin count"].startswith(f"2 of {len(items)} scenes")
    # a search takes no account of case, and finds every id that holds it
    assert sorted(r[4].split(" ")[0] for r in results["id"]) == sorted(i for i in items if i.startswith("S2H1940612102345"))
    # the filter leaves the SPOT 4 scene; the map is fitted to it, and the
    # empty section is hidden
    spot4 = [i for i in items.values() if i["properties"].get("platform") == "spot-4"]
    assert [r[4].split(" ")[0] for r in results["spot-4"]] == [i["id"] for i in spot4]
    west, south, east, north = spot4[0]["bbox"]
    v = results["spot-4 view"]
    assert v["zoom"] > results["before"]["zoom"]
    assert v["south"] < south and v["north"] > north and v["west"] < west and v["east"] > east
    assert results["troubled hidden"] is True


def test_a_click_where_footprints_overlap_lists_them_all(catalogue, tmp_path):
    items = items_of(catalogue)
    # a point inside the panchromatic scene's footprint, and the scenes whose
    # footprints hold it
    pan = next(i for i in items.values() if i["properties"].get("bandpeel:mode") == "PAN")
    ring = pan["geometry"]["coordinates"][0][:-1]
    lon = sum(p[0] for p in ring) / 4
    lat = sum(p[1] for p in ring) / 4
    under = sorted(i["id"] for i in items.values()
                   if i["geometry"] and i["geometry"]["type"] == "Polygon"
                   and inside(i["geometry"]["coordinates"][0][:-1], lon, lat))
    assert len(under) >= 3
    results, _ = drive(catalogue, tmp_path, f"""
      step(function () {{ window.bandpeelMap.setView([{lat}, {lon}], 10, {{ animate: false }}); }});
      step(function () {{ clickMap([{lat}, {lon}]); }});
      step(function () {{
        report("listed", details());
        report("marked", document.querySelectorAll("path.chosen").length);
        click(Array.prototype.filter.call(document.querySelectorAll("#details ul.many button"), function (b) {{
          return b.querySelector("strong").textContent === "{pan['id']}"; }})[0]);
      }});
      step(function () {{
        report("chosen", details());
        report("row", Array.prototype.map.call(document.querySelectorAll("tbody tr.chosen"), function (tr) {{
          return tr.getAttribute("data-id"); }}));
        report("looks", document.querySelectorAll("img.look").length);
        report("look", (document.querySelector("img.look") || {{}}).style ? document.querySelector("img.look").style.transform : "");
      }});""")
    assert results["listed"]["title"] == f"{len(under)} scenes here"
    assert sorted(results["listed"]["many"]) == under
    assert results["marked"] == len(under)
    # one picked from the list: the list and the map select it too
    assert results["chosen"]["title"] == pan["id"] and results["row"] == [pan["id"]]
    # quick looks lie on the map, each drawn onto its footprint
    assert results["looks"] >= len(under) and results["look"].startswith("matrix(")


def test_details_say_what_to_do_and_link_every_file(catalogue, tmp_path, shelf):
    items = items_of(catalogue)
    cases = {i["id"]: i for i in items.values()}
    damaged = next(i for i in items.values() if i["properties"]["bandpeel:state"] == "damaged")
    bare = next(i for i in items.values() if "metadata" not in i["assets"])
    xs = items["S2H1940612102345"]
    steps = ""
    for item in (xs, damaged, bare):
        steps += f"""
      step(function () {{ click(document.querySelector('tbody tr[data-id="{item['id']}"]')); }});
      step(function () {{ report("{item['id']}", details()); }});"""
    results, _ = drive(catalogue, tmp_path, steps)
    for item in (xs, damaged, bare):
        d = results[item["id"]]
        assert d["hidden"] is False and d["title"] == item["id"]
        # every file the Item names, and the Item, reached from the page
        links = dict(d["links"])
        assert set(links) >= {"STAC Item"} and len(links) == len(item["assets"]) + 1
        for label, href in d["links"]:
            path = pathlib.Path(urllib.request.url2pathname(urllib.parse.urlparse(href).path))
            assert path.is_file(), (label, href)
        item_file = pathlib.Path(urllib.request.url2pathname(urllib.parse.urlparse(links["STAC Item"]).path))
        assert json.loads(item_file.read_text())["id"] == item["id"]
        data = pathlib.Path(urllib.request.url2pathname(urllib.parse.urlparse(links["Imagery"]).path))
        assert data.stat().st_size == item["assets"]["data"]["file:size"]
        assert str(data.resolve()).startswith(str(shelf.resolve()))
    facts = dict(results[xs["id"]]["facts"])
    assert facts["Ground sample"] == "20 m" and facts["Sun elevation"].endswith("°")
    assert facts["Size"] == "600 lines × 700 pixels"
    assert "Leader" in dict(results[xs["id"]]["links"])
    # the damaged scene: what happened, and what to do
    state = results[damaged["id"]]["state"]
    assert state.startswith("Damaged:") and "run the catalogue again" in state
    assert damaged["properties"]["bandpeel:damage"]["message"] in state
    # the scene without a leader says so, and why it is not on the map
    state = results[bare["id"]]["state"]
    assert "No leader" in state and "no place on the map" in state


def test_a_hash_opens_its_scene_near_enough_for_its_quick_look(catalogue, tmp_path):
    results, _ = drive(catalogue, tmp_path, """
      step(function () {
        report("details", details());
        report("looks", document.querySelectorAll("img.look").length);
        // the control hides the quick looks
        var box = Array.prototype.filter.call(document.querySelectorAll(".leaflet-control-layers-overlays label"),
          function (l) { return l.textContent.trim() === "Quick looks"; })[0].querySelector("input");
        click(box);
      });
      step(function () { report("hidden", document.querySelectorAll("img.look").length); });""",
                       hash_="#S2H1940612102345")
    assert results["details"]["title"] == "S2H1940612102345"
    assert results["looks"] >= 1 and results["hidden"] == 0


def test_names_from_the_shelf_go_in_as_text(tmp_path):
    shelf = tmp_path / "shelf"
    from conftest import make_product
    make_product(shelf / "<img src=x onerror=alert(1)>", "--seed", 3)
    out = tmp_path / "cat"
    run(f"--catalog={out}", shelf)
    results, dom = drive(out, tmp_path, """
      step(function () { report("rows", rows("scenes")); report("imgs", document.querySelectorAll("td img").length); });""")
    assert results["imgs"] == 0 and "<img src=x" in json.dumps(results["rows"])


def test_a_screenshot(catalogue, tmp_path):
    shot = tmp_path / "page.png"
    r, asked, console = open_page(catalogue / "index.html", tmp_path, f"--screenshot={shot}")
    assert shot.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
    assert asked == set() and console == []
