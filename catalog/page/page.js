// The catalogue's page: the scenes on a world outline (grouped where they
// crowd; footprints, and quick looks on them, once zoomed in), the scenes
// listed in an order the user picks, searched and filtered, and a scene's
// facts and files beside the map. It is built for an archive: the list
// draws only the rows in sight, the map only what is in view, and a
// scene's details are read when it is opened. Nothing is asked of the
// network unless the map tiles are turned on; text from the scenes'
// leaders only ever goes in as text.
(function () {
  "use strict";

  // ---- the scenes, from the entries the page's parts loaded: each part
  // [TEXT, NUMBERS, WORDS]: in TEXT, five fields a scene, all apart by
  // tabs; in NUMBERS, ten a scene, some of them standing for WORDS
  function Scene(text, t, num, x, words, n) {
    this.n = n;
    this.id = text[t];
    this.name = text[t + 1];
    this.datetime = text[t + 2] || null;
    this.why = text[t + 3];
    this.note = text[t + 4];
    this.platform = words[num[x]];
    this.mode = words[num[x + 1]];
    this.level = words[num[x + 2]];
    this.state = words[num[x + 3]];
    this.collection = words[num[x + 4]];
    this.thumb = (num[x + 5] & 1) === 1;
    this.shape = null;  // its footprint's rings and its quick look's corners, once read
    this.look = null;
    this.centre = null;
    if (num[x + 5] & 2) {
      // its centre and box (longitudes continuous across the 180th
      // meridian), and its centre in Web Mercator's unit square
      var lat = num[x + 6], lon = num[x + 7], wide = num[x + 8], high = num[x + 9];
      this.centre = [lat, lon];
      this.wide = wide;
      this.box = [lon - wide / 2, lat - high / 2, lon + wide / 2, lat + high / 2];
      var phi = Math.max(-85, Math.min(85, lat)) * Math.PI / 180;
      this.mx = (lon + 180) / 360;
      this.my = (1 - Math.log(Math.tan(phi) + 1 / Math.cos(phi)) / Math.PI) / 2;
    }
  }
  // The cell of a degree whose file holds where the scenes lie that have
  // their centre in it: "n43e001", "s12w120".
  function cellOf(lat, lon) {
    var a = Math.floor(lat), o = Math.floor(lon);
    return (a < 0 ? "s" : "n") + ("0" + Math.min(Math.abs(a), 99)).slice(-2) +
           (o < 0 ? "w" : "e") + ("00" + Math.min(Math.abs(o), 999)).slice(-3);
  }
  // (what is seldom needed is worked out when it is)
  Object.defineProperty(Scene.prototype, "folder", { get: function () { return this.collection + "/" + this.id + "/"; } });
  Object.defineProperty(Scene.prototype, "cell", { get: function () { return cellOf(this.centre[0], this.centre[1]); } });
  Object.defineProperty(Scene.prototype, "day", { get: function () { return this.datetime ? this.datetime.slice(0, 10) : ""; } });
  var scenes = [];
  bandpeelScenes.forEach(function (part) {
    var text = part[0].split("\t"), num = part[1], words = part[2];
    for (var t = 0, x = 0; t + 5 <= text.length; t += 5, x += 10) scenes.push(new Scene(text, t, num, x, words, scenes.length));
  });
  bandpeelScenes = null;
  var placed = scenes.filter(function (s) { return s.centre; });

  // ---- parts read when needed: where the scenes lie (by place), and
  // their details (by their number)
  function Parts(file, have) {
    this.file = file;  // part k's file
    this.have = have || {};
    this.failed = {};
    this.waiting = {};
  }
  Parts.prototype.arrive = function (k, entries) {
    if (entries) this.have[k] = entries;
    var waiting = this.waiting[k] || [];
    delete this.waiting[k];
    waiting.forEach(function (f) { f(); });
  };
  // Calls `then` once part k is there, or cannot be read.
  Parts.prototype.need = function (k, then) {
    if (this.have[k] || this.failed[k]) return then();
    var first = !this.waiting[k], self = this;
    (this.waiting[k] = this.waiting[k] || []).push(then);
    if (!first) return;
    var script = document.createElement("script");
    script.src = this.file(k);
    script.onerror = function () {
      self.failed[k] = true;
      self.arrive(k, null);
    };
    document.body.appendChild(script);
  };
  // where the scenes of a cell lie, by their numbers
  function byNumber(entries) {
    var at = {};
    entries.forEach(function (e) { at[e[0]] = e; });
    return at;
  }
  var shapes = new Parts(function (cell) { return "page/shapes/" + cell + ".js"; }, {});
  Object.keys(bandpeelShapeParts).forEach(function (cell) { shapes.have[cell] = byNumber(bandpeelShapeParts[cell]); });
  shapes.entry = function (s) { var part = this.have[s.cell]; return part ? part[s.n] : null; };
  var DETAILS = 250;  // scenes a part of their details
  var detailParts = new Parts(function (k) { return "page/details-" + k + ".js"; });
  detailParts.entry = function (s) {
    var part = this.have[Math.floor(s.n / DETAILS)];
    return part ? part[s.n % DETAILS] : null;
  };
  window.bandpeelShapes = function (cell, entries) { shapes.arrive(cell, entries && byNumber(entries)); };
  window.bandpeelDetails = function (k, entries) { detailParts.arrive(k, entries); };

  // Calls `then` once the footprints of `list` are read (those that can be).
  function withShapes(list, then) {
    var parts = {};
    list.forEach(function (s) {
      if (s.shape || !s.centre) return;
      var e = shapes.entry(s);
      if (e) {
        s.shape = e[1];
        s.look = e[2];
      } else if (!shapes.failed[s.cell] && !shapes.have[s.cell]) {
        parts[s.cell] = true;
      }
    });
    var keys = Object.keys(parts), left = keys.length;
    if (!left) return then();
    keys.forEach(function (cell) {
      shapes.need(cell, function () { if (--left === 0) withShapes(list, then); });
    });
  }

  function text(v) { return v === null || v === undefined ? "" : String(v); }
  function satellite(s) { return s.platform ? s.platform.replace(/^spot-/, "SPOT ") : ""; }
  function el(tag, cls, content) {
    var e = document.createElement(tag);
    if (cls) e.className = cls;
    if (content !== undefined) e.textContent = content;
    return e;
  }

  // ---- the map
  var map = L.map("map", { minZoom: 1, maxZoom: 16, worldCopyJump: false }).setView([20, 0], 2);
  window.bandpeelMap = map;
  map.createPane("shore").style.zIndex = 250;
  map.createPane("looks").style.zIndex = 300;
  var shore = bandpeelCoastline.map(function (line) {
    return line.map(function (p) { return [p[1], p[0]]; });
  });
  L.polyline(shore, { color: "#6d7f8f", weight: 1, interactive: false, pane: "shore" }).addTo(map);

  var tiles = L.tileLayer("https://tile.openstreetmap.org/{z}/{x}/{y}.png", {
    maxZoom: 18,
    attribution: "&copy; OpenStreetMap contributors"
  });
  document.getElementById("tiles").addEventListener("change", function (e) {
    if (e.target.checked) tiles.addTo(map); else tiles.remove();
  });

  var colours = { intact: "#1f6fb2", incomplete: "#d98200", damaged: "#c4002b" };
  var FOOTPRINTS_AT_MOST = 600;  // footprints drawn at once; more in view, and the map shows groups
  var LOOKS_AT_MOST = 150;       // quick looks drawn at once
  var LOOK_SIDE = 40;            // a footprint's width on screen, in pixels, from which its quick look is drawn
  var DOT_SIDE = 24;             // a footprint narrower than this also gets a dot
  var CELL = 60;                 // the side of a group's cell, in pixels

  var footprintLayer = L.featureGroup().addTo(map);
  var looks = L.layerGroup().addTo(map);
  var marks = L.layerGroup().addTo(map);
  var chosenLayer = L.featureGroup().addTo(map);
  L.control.layers(null, { "Quick looks": looks, "Footprints": footprintLayer }, { collapsed: false, position: "topright" })
    .addTo(map);

  var legend = L.control({ position: "bottomleft" });
  legend.onAdd = function () {
    var box = el("div", "legend");
    [["intact", "intact"], ["incomplete", "incomplete"], ["damaged", "damaged"], ["chosen", "chosen"]].forEach(function (k) {
      var row = el("div");
      row.appendChild(el("span", "swatch " + k[0]));
      row.appendChild(document.createTextNode(k[1]));
      box.appendChild(row);
    });
    var row = el("div");
    row.appendChild(el("span", "swatch group", "12"));
    row.appendChild(document.createTextNode("grouped: a click zooms in or lists them"));
    box.appendChild(row);
    return box;
  };
  legend.addTo(map);

  // A quick look laid on the map: the scene's image (turned as the
  // satellite saw it) taken by an affine transform onto where the leader
  // puts its corners, so it sits on the map as a picture.
  var QuickLook = L.Layer.extend({
    options: { pane: "looks" },  // under the footprints
    initialize: function (scene) { this.scene = scene; },
    onAdd: function () {
      var img = this.img = el("img", "leaflet-image-layer leaflet-zoom-animated look");
      img.alt = "";
      img.hidden = true;
      var self = this;
      img.onload = function () {
        img.style.width = img.naturalWidth + "px";
        img.style.height = img.naturalHeight + "px";
        img.hidden = false;
        self.reset();
      };
      img.src = this.scene.folder + "thumbnail.png";
      this.getPane().appendChild(img);
      this.reset();
    },
    onRemove: function () { L.DomUtil.remove(this.img); },
    getEvents: function () {
      return { zoom: this.reset, viewreset: this.reset, zoomanim: this.animate };
    },
    place: function (point) {
      var a = this.scene.look, p0 = point(a[0]), p1 = point(a[1]), p2 = point(a[2]);
      this.img.style.transform = "matrix(" + [(p1.x - p0.x) / a[3], (p1.y - p0.y) / a[3], (p2.x - p0.x) / a[4],
        (p2.y - p0.y) / a[4], p0.x, p0.y].join(",") + ")";
    },
    reset: function () {
      this.place(function (c) { return map.latLngToLayerPoint([c[1], c[0]]); });
    },
    animate: function (e) {
      this.place(function (c) { return map._latLngToNewLayerPoint(L.latLng(c[1], c[0]), e.zoom, e.center); });
    }
  });

  function footprintOf(s) {
    var layer = L.polygon(s.shape.map(function (ring) {
      return ring.map(function (p) { return [p[1], p[0]]; });
    }), { color: colours[s.state] || "#555", weight: 2, fillOpacity: 0.12, className: "footprint" });
    layer.bindTooltip(s.id);
    return layer;
  }

  // ---- which scenes are shown, and in what order
  var shown = scenes, shownPlaced = placed;
  var sortKey = "date", sortDown = true;  // newest first
  var keys = {
    date: function (s) { return s.datetime; },
    platform: function (s) { return s.platform; },
    mode: function (s) { return s.mode; },
    level: function (s) { return s.level; },
    state: function (s) { return s.state; },
    id: function (s) { return s.id; }
  };
  var order = scenes.slice();
  function sortScenes() {
    var key = keys[sortKey], down = sortDown ? -1 : 1;
    order.sort(function (a, b) {
      var x = key(a), y = key(b);
      if (x !== y) {
        if (!x) return 1;  // what is not known last, either way
        if (!y) return -1;
        return x < y ? -down : down;
      }
      return a.id < b.id ? -1 : a.id > b.id ? 1 : a.n - b.n;
    });
    document.querySelectorAll("th[data-key]").forEach(function (th) {
      var on = th.getAttribute("data-key") === sortKey;
      th.setAttribute("aria-sort", on ? (sortDown ? "descending" : "ascending") : "none");
      th.title = "Sort by " + th.textContent.replace(/[▲▼]/g, "").trim();
    });
  }

  function fill(id, key) {
    var seen = {};
    scenes.forEach(function (s) { if (s[key]) seen[s[key]] = true; });
    var select = document.getElementById(id);
    Object.keys(seen).sort().forEach(function (v) {
      var o = el("option", null, key === "platform" ? v.replace(/^spot-/, "SPOT ") : v);
      o.value = v;
      select.appendChild(o);
    });
  }
  fill("satellite", "platform");
  fill("mode", "mode");

  function passes() {
    var sat = document.getElementById("satellite").value;
    var mode = document.getElementById("mode").value;
    var from = document.getElementById("from").value;
    var to = document.getElementById("to").value;
    var words = document.getElementById("search").value.trim().split(/\s+/).filter(Boolean).map(function (w) {
      return new RegExp(w.replace(/[.*+?^${}()|[\]\\]/g, "\\$&"), "i");
    });
    return function (s) {
      if ((sat && s.platform !== sat) || (mode && s.mode !== mode)) return false;
      if ((from && !(s.day && s.day >= from)) || (to && !(s.day && s.day <= to))) return false;
      for (var k = 0; k < words.length; ++k) if (!words[k].test(s.id) && !words[k].test(s.name)) return false;
      return true;
    };
  }

  // ---- the lists: only the rows in sight are in the page
  var ALL_ROWS = 300;  // a list this long or shorter is drawn whole
  function List(table) {
    this.table = table;
    this.body = table.tBodies[0];
    this.box = table.parentNode;
    this.section = this.box.parentNode;
    this.items = [];
    this.row = 0;
    var self = this, queued = false;
    this.box.addEventListener("scroll", function () {
      if (queued) return;
      queued = true;
      requestAnimationFrame(function () { queued = false; self.draw(); });
    });
  }
  List.prototype.set = function (items) {
    this.items = items;
    this.section.hidden = items.length === 0;
    this.section.querySelector(".n").textContent = "(" + items.length.toLocaleString("en") + ")";
    this.draw();
  };
  List.prototype.rowHeight = function () {
    if (!this.row) {
      var r = this.body.querySelector("tr:not(.gap)");
      if (r && r.offsetHeight) this.row = r.offsetHeight;
    }
    return this.row || 22;
  };
  List.prototype.gap = function (height) {
    var tr = el("tr", "gap"), td = el("td");
    tr.setAttribute("aria-hidden", "true");
    td.colSpan = 5;
    td.style.height = height + "px";
    tr.appendChild(td);
    return tr;
  };
  List.prototype.draw = function () {
    var n = this.items.length, first = 0, last = n;
    var body = el("tbody");
    if (n > ALL_ROWS) {
      var h = this.rowHeight(), head = this.table.tHead.offsetHeight;
      first = Math.max(0, Math.floor((this.box.scrollTop - head) / h) - 10);
      last = Math.min(n, first + Math.ceil(this.box.clientHeight / h) + 20);
      if (first > 0) body.appendChild(this.gap(first * h));
    }
    for (var k = first; k < last; ++k) body.appendChild(rowOf(this.items[k]));
    if (last < n) body.appendChild(this.gap((n - last) * this.rowHeight()));
    this.table.replaceChild(body, this.body);
    this.body = body;
  };
  List.prototype.reveal = function (s) {
    var k = this.items.indexOf(s);
    if (k < 0) return;
    var h = this.rowHeight(), top = this.table.tHead.offsetHeight + k * h;
    if (top < this.box.scrollTop + this.table.tHead.offsetHeight || top + h > this.box.scrollTop + this.box.clientHeight)
      this.box.scrollTop = top - this.box.clientHeight / 2;
    this.draw();
  };

  function rowOf(s) {
    var tr = el("tr");
    tr.setAttribute("data-id", s.id);
    if (chosen === s) tr.className = "chosen";
    tr.appendChild(el("td", null, s.day || "—"));
    if (s.note) tr.appendChild(el("td", "note", s.note));
    else tr.appendChild(el("td", null, satellite(s)));
    tr.appendChild(el("td", null, text(s.mode)));
    if (s.state !== "intact") {
      var td = el("td", s.state, s.state + (s.why ? ": " + s.why : ""));
      td.title = td.textContent;
      tr.appendChild(td);
    } else {
      tr.appendChild(el("td", null, text(s.level)));
    }
    var id = el("td", "id", s.id);
    if (s.name) id.appendChild(el("span", "name", " " + s.name));
    tr.appendChild(id);
    tr.addEventListener("click", function () { choose(s, true); });
    return tr;
  }

  var lists = { intact: new List(document.getElementById("scenes")), troubled: new List(document.getElementById("troubled")) };
  function showLists() {
    var intact = [], troubled = [];
    var ok = passes();
    shown = [];
    order.forEach(function (s) {
      if (!ok(s)) return;
      shown.push(s);
      (s.state === "intact" ? intact : troubled).push(s);
    });
    shownPlaced = shown.filter(function (s) { return s.centre; });
    lists.intact.set(intact);
    lists.troubled.set(troubled);
    var count = shown.length.toLocaleString("en") + " of " + scenes.length.toLocaleString("en") + " scenes";
    if (shown.length > shownPlaced.length) count += " (" + (shown.length - shownPlaced.length).toLocaleString("en") +
      " with no place on the map)";
    document.getElementById("count").textContent = count;
  }

  // ---- what the map shows of the scenes in view
  var drawnFootprints = {}, drawnLooks = {};
  function drawMap() {
    var zoom = map.getZoom(), world = 256 * Math.pow(2, zoom);
    var view = map.getPixelBounds(), margin = 60;
    var x0 = view.min.x - margin, x1 = view.max.x + margin, y0 = view.min.y - 200, y1 = view.max.y + 200;
    // the scenes in view, each with where it is on screen (vx, vy, in
    // pixels of the whole world at this zoom) and its width there (vw)
    var inView = [];
    for (var i = 0; i < shownPlaced.length; ++i) {
      var s = shownPlaced[i], y = s.my * world;
      if (y < y0 || y > y1) continue;
      var wide = s.wide / 360 * world;
      // the world's copy in view: this one, else the one west or east
      for (var k = 0; k < 3; ++k) {
        var x = s.mx * world + [0, -1, 1][k] * world;
        if (x + wide / 2 >= x0 && x - wide / 2 <= x1) {
          s.vx = x;
          s.vy = y;
          s.vw = wide;
          inView.push(s);
          break;
        }
      }
    }
    var footprints = inView.length <= FOOTPRINTS_AT_MOST && (map.hasLayer(footprintLayer) || map.hasLayer(looks));
    // footprints: those in view, when they are few enough (read first,
    // where they are not yet: the map is drawn again when they are)
    if (footprints) {
      var unread = inView.filter(function (s) { return !s.shape; });
      if (unread.length) withShapes(unread, function () { if (unread.some(function (s) { return s.shape; })) drawMap(); });
    }
    var wanted = {};
    if (footprints && map.hasLayer(footprintLayer))
      inView.forEach(function (s) { if (s.shape) wanted[s.n] = s; });
    Object.keys(drawnFootprints).forEach(function (n) {
      if (!wanted[n]) { footprintLayer.removeLayer(drawnFootprints[n]); delete drawnFootprints[n]; }
    });
    Object.keys(wanted).forEach(function (n) {
      if (!drawnFootprints[n]) drawnFootprints[n] = footprintOf(wanted[n]).addTo(footprintLayer);
    });
    // quick looks: on footprints wide enough to show them
    var lookWanted = {}, lookCount = 0;
    if (footprints && map.hasLayer(looks))
      inView.forEach(function (s) {
        if (s.look && s.thumb && s.vw >= LOOK_SIDE && lookCount < LOOKS_AT_MOST) {
          lookWanted[s.n] = s;
          ++lookCount;
        }
      });
    Object.keys(drawnLooks).forEach(function (n) {
      if (!lookWanted[n]) { looks.removeLayer(drawnLooks[n]); delete drawnLooks[n]; }
    });
    Object.keys(lookWanted).forEach(function (n) {
      if (!drawnLooks[n]) drawnLooks[n] = new QuickLook(lookWanted[n]).addTo(looks);
    });
    footprintLayer.eachLayer(function (l) { l.setStyle({ fillOpacity: lookCount ? 0.02 : 0.12 }); });
    // dots, and groups where they crowd: for every scene in view whose
    // footprint does not show it well enough alone
    var cells = new Map();
    inView.forEach(function (s) {
      if (footprints && s.shape && s.vw >= DOT_SIDE) return;
      var key = Math.floor(s.vx / CELL) * 4194304 + Math.floor(s.vy / CELL);
      var cell = cells.get(key);
      if (!cell) cells.set(key, cell = { x: 0, y: 0, worst: "intact", members: [] });
      cell.x += s.vx;
      cell.y += s.vy;
      cell.members.push(s);
      if (s.state === "damaged") cell.worst = "damaged";
      else if (s.state === "incomplete" && cell.worst !== "damaged") cell.worst = "incomplete";
    });
    marks.clearLayers();
    cells.forEach(function (cell) {
      var members = cell.members, n = members.length;
      var at = map.unproject([cell.x / n, cell.y / n], zoom);
      if (n === 1) {
        var s = members[0];
        L.marker(at, { icon: L.divIcon({ className: "dot " + text(s.state), iconSize: [10, 10] }), title: s.id,
                       keyboard: false })
          .on("click", function () { choose(s, true); })
          .addTo(marks);
        return;
      }
      var side = n < 10 ? 24 : n < 100 ? 30 : n < 1000 ? 36 : 42;
      L.marker(at, {
        icon: L.divIcon({ className: "group " + cell.worst, html: n < 10000 ? String(n) : Math.round(n / 1000) + "k",
                          iconSize: [side, side] }),
        title: n.toLocaleString("en") + " scenes: click to zoom in, or to list them", keyboard: false
      }).on("click", function () { openGroup(members); }).addTo(marks);
    });
    document.body.setAttribute("data-drawn", inView.length + " " + Object.keys(drawnFootprints).length + " " + lookCount);
  }
  map.on("moveend", drawMap);
  map.on("overlayadd overlayremove", drawMap);

  function boundsOf(list) {
    var b = null;
    list.forEach(function (s) {
      var c = L.latLngBounds([s.box[1], s.box[0]], [s.box[3], s.box[2]]);
      b = b ? b.extend(c) : c;
    });
    return b;
  }

  // A group: zoomed into where it can be told apart, or listed where its
  // scenes lie on one another.
  function openGroup(members) {
    var b = boundsOf(members);
    var spread = Math.max(b.getNorth() - b.getSouth(), b.getEast() - b.getWest());
    var centres = L.latLngBounds(members.map(function (s) { return s.centre; }));
    if (centres.getNorth() - centres.getSouth() < 0.01 && centres.getEast() - centres.getWest() < 0.01 || spread === 0)
      showMany(members, centres.getCenter());
    else
      map.fitBounds(centres.pad(0.2), { maxZoom: 12 });
  }

  // ---- the scenes under a click
  function inside(ring, lon, lat) {
    var hit = false;
    for (var i = 0, j = ring.length - 1; i < ring.length; j = i++) {
      var a = ring[i], b = ring[j];
      if ((a[1] > lat) !== (b[1] > lat) && lon < (b[0] - a[0]) * (lat - a[1]) / (b[1] - a[1]) + a[0]) hit = !hit;
    }
    return hit;
  }
  // Calls `then` with the scenes shown whose footprint holds `latlng`.
  function scenesAt(latlng, then) {
    var lat = latlng.lat, lon = ((latlng.lng + 180) % 360 + 360) % 360 - 180;
    var near = shownPlaced.filter(function (s) {
      if (lat < s.box[1] || lat > s.box[3]) return false;
      for (var turn = -360; turn <= 360; turn += 360) if (lon + turn >= s.box[0] && lon + turn <= s.box[2]) return true;
      return false;
    });
    withShapes(near, function () {
      then(near.filter(function (s) {
        return s.shape && s.shape.some(function (ring) {
          return inside(ring, lon, lat) || inside(ring, lon + 360, lat) || inside(ring, lon - 360, lat);
        });
      }));
    });
  }
  map.on("click", function (e) {
    scenesAt(e.latlng, function (hits) {
      if (hits.length === 1) choose(hits[0], false);
      else if (hits.length > 1) showMany(hits, e.latlng);
    });
  });

  // ---- the details, beside the map
  var details = document.getElementById("details");
  var chosen = null, marked = 0;
  // Calls `then` with the scene's details, or null and the part's name
  // where they cannot be read.
  function detailsOf(s, then) {
    var k = Math.floor(s.n / DETAILS);
    detailParts.need(k, function () {
      var e = detailParts.entry(s);
      then(e, e ? null : "page/details-" + k + ".js");
    });
  }

  function panel(title) {
    var opening = details.hidden;
    details.hidden = false;
    if (opening) map.invalidateSize({ pan: false });
    details.textContent = "";
    var head = el("div", "head");
    head.appendChild(el("h2", null, title));
    var close = el("button", "close", "×");
    close.type = "button";
    close.title = "Close";
    close.addEventListener("click", function () {
      details.hidden = true;
      map.invalidateSize({ pan: false });
      mark(null);
    });
    head.appendChild(close);
    details.appendChild(head);
  }

  function mark(s, many) {
    chosenLayer.clearLayers();
    var list = many || (s ? [s] : []), now = ++marked;
    chosen = s;
    withShapes(list, function () {
      if (now !== marked) return;
      list.forEach(function (m) {
        if (m.shape)
          L.polygon(m.shape.map(function (ring) { return ring.map(function (p) { return [p[1], p[0]]; }); }),
                    { color: "#f2c200", weight: 3, fill: false, interactive: false, className: "chosen" })
            .addTo(chosenLayer);
      });
    });
    document.querySelectorAll("tbody tr.chosen").forEach(function (r) { r.classList.remove("chosen"); });
    if (s) document.querySelectorAll('tbody tr[data-id="' + CSS.escape(s.id) + '"]').forEach(function (r) {
      r.classList.add("chosen");
    });
  }

  function showMany(list, at) {
    panel(list.length + " scenes here");
    details.appendChild(el("p", null, "Their footprints overlap " + (at ? "at " + at.lat.toFixed(3) + ", " +
      at.lng.toFixed(3) : "here") + ". Pick one:"));
    var ul = el("ul", "many");
    list.forEach(function (s) {
      var li = el("li");
      var b = el("button", "scene " + s.state);
      b.type = "button";
      b.appendChild(el("strong", null, s.id));
      b.appendChild(document.createTextNode(" " + [s.day, satellite(s), text(s.mode), s.state].filter(Boolean).join(" · ")));
      b.addEventListener("click", function () { choose(s, false); });
      li.appendChild(b);
      ul.appendChild(li);
    });
    details.appendChild(ul);
    mark(null, list);
  }

  // Opens a scene's details; `go` takes the map to it. Its details are
  // asked for first, before what the map reads as it moves.
  function choose(s, go) {
    panel(s.id);
    chosen = s;
    var state = el("p", "state " + s.state, "Reading its details…");
    details.appendChild(state);
    if (s.thumb) {
      var img = el("img");
      img.src = s.folder + "thumbnail.png";
      img.alt = "Quick look of " + s.id;
      details.appendChild(img);
    }
    var dl = el("dl");
    details.appendChild(dl);
    var files = el("ul", "files");
    details.appendChild(el("h3", null, "Files"));
    details.appendChild(files);
    detailsOf(s, function (d, missing) {
      if (chosen !== s) return;
      if (!d) {
        state.textContent = "Its details are not there (" + missing + "): run the catalogue again.";
        return;
      }
      state.textContent = d.state;
      d.facts.forEach(function (f) {
        dl.appendChild(el("dt", null, f[0]));
        dl.appendChild(el("dd", null, text(f[1])));
      });
      d.files.forEach(function (f) {
        var li = el("li"), a = el("a", null, f[0]);
        a.href = f[1];
        li.appendChild(a);
        if (f[2]) li.appendChild(el("span", "size", " " + f[2]));
        files.appendChild(li);
      });
    });
    mark(s);
    (s.state === "intact" ? lists.intact : lists.troubled).reveal(s);
    if (go && s.centre) {
      // near enough for its quick look, with some of its neighbours
      var box = L.latLngBounds([s.box[1], s.box[0]], [s.box[3], s.box[2]]);
      var wide = map.latLngToContainerPoint(box.getNorthEast()).x - map.latLngToContainerPoint(box.getSouthWest()).x;
      if (!map.getBounds().contains(box) || wide < LOOK_SIDE * 2) map.fitBounds(box.pad(0.6), { maxZoom: 13 });
    }
    try { history.replaceState(null, "", "#" + encodeURIComponent(s.id)); } catch (e) { /* a page opened otherwise */ }
  }


  // ---- putting it together
  function fitTo(list, animate) {
    var b = null;
    list.forEach(function (s) {
      var c = L.latLng(s.centre[0], s.centre[1]);
      b = b ? b.extend(c) : L.latLngBounds(c, c);
    });
    if (b) map.fitBounds(b.pad(0.3), { maxZoom: 7, animate: animate });
    return b !== null;
  }

  function refresh(fit) {
    showLists();
    if (!(fit && fitTo(shownPlaced, true))) drawMap();
  }
  function sortBy(key) {
    if (key === sortKey) sortDown = !sortDown;
    else { sortKey = key; sortDown = key === "date"; }
    sortScenes();
    refresh(false);
  }
  document.querySelectorAll("th[data-key]").forEach(function (th) {
    th.tabIndex = 0;
    th.addEventListener("click", function () { sortBy(th.getAttribute("data-key")); });
    th.addEventListener("keydown", function (e) { if (e.key === "Enter") sortBy(th.getAttribute("data-key")); });
  });
  document.getElementById("filters").addEventListener("input", function () { refresh(true); });
  document.getElementById("filters").addEventListener("submit", function (e) { e.preventDefault(); });

  sortScenes();
  showLists();
  if (!fitTo(placed, false)) drawMap();
  // index.html#ID opens that scene
  var wanted = decodeURIComponent(location.hash.slice(1));
  if (wanted)
    scenes.some(function (s) {
      if (s.id !== wanted) return false;
      choose(s, true);
      return true;
    });
  document.body.setAttribute("data-footprints", String(placed.length));
  document.body.setAttribute("data-items", String(scenes.length));
  document.body.setAttribute("data-ready", String(Math.round(performance.now())));
})();
