// The catalogue's page: every scene's footprint on a world outline, the
// scenes listed (damaged and incomplete ones apart), filters, and a
// scene's quick look and facts on a click. Nothing is asked of the
// network unless the map tiles are turned on.
(function () {
  "use strict";
  // every scene's entry, from the parts the page loaded before this script
  var items = bandpeelScenes;
  var map = L.map("map", { minZoom: 1, worldCopyJump: false }).setView([20, 0], 2);
  var shore = bandpeelCoastline.map(function (line) {
    return line.map(function (p) { return [p[1], p[0]]; });
  });
  L.polyline(shore, { color: "#6d7f8f", weight: 1, interactive: false }).addTo(map);

  var tiles = L.tileLayer("https://tile.openstreetmap.org/{z}/{x}/{y}.png", {
    maxZoom: 18,
    attribution: "&copy; OpenStreetMap contributors"
  });
  document.getElementById("tiles").addEventListener("change", function (e) {
    if (e.target.checked) tiles.addTo(map); else tiles.remove();
  });

  var colours = { intact: "#1f6fb2", incomplete: "#d98200", damaged: "#c4002b" };
  var chosen = null;

  function text(s) { return s === null || s === undefined ? "" : String(s); }
  function day(item) { return text(item.datetime).slice(0, 10); }
  function cell(row, value, cls) {
    var td = document.createElement("td");
    td.textContent = text(value);
    if (cls) td.className = cls;
    row.appendChild(td);
  }

  function show(item) {
    var d = document.getElementById("details");
    d.hidden = false;
    d.textContent = "";
    var h = document.createElement("h2");
    h.textContent = item.id;
    d.appendChild(h);
    if (item.thumbnail) {
      var img = document.createElement("img");
      img.src = item.thumbnail;
      img.alt = "Quick look of " + item.id;
      d.appendChild(img);
    }
    var dl = document.createElement("dl");
    item.facts.forEach(function (f) {
      var dt = document.createElement("dt");
      dt.textContent = f[0];
      var dd = document.createElement("dd");
      dd.textContent = text(f[1]);
      dl.appendChild(dt);
      dl.appendChild(dd);
    });
    var dt = document.createElement("dt");
    dt.textContent = "STAC Item";
    var dd = document.createElement("dd");
    var a = document.createElement("a");
    a.href = item.item;
    a.textContent = item.item;
    dd.appendChild(a);
    dl.appendChild(dt);
    dl.appendChild(dd);
    d.appendChild(dl);
    if (chosen) chosen.classList.remove("chosen");
    chosen = item.row;
    chosen.classList.add("chosen");
  }

  var footprints = 0;
  var all = null;
  items.forEach(function (item) {
    var troubled = item.state !== "intact";
    var row = document.createElement("tr");
    cell(row, day(item));
    cell(row, item.platform);
    cell(row, item.mode);
    if (troubled) cell(row, item.state + (item.why ? ": " + item.why : ""), item.state);
    else cell(row, item.level);
    cell(row, item.id);
    row.addEventListener("click", function () {
      if (item.centre) map.setView(item.centre, Math.max(map.getZoom(), 8));
      show(item);
    });
    document.querySelector((troubled ? "#troubled" : "#scenes") + " tbody").appendChild(row);
    item.row = row;
    if (item.geometry) {
      item.layer = L.geoJSON(item.geometry, {
        style: { color: colours[item.state] || "#555", weight: 2, fillOpacity: 0.15, className: "footprint" }
      }).bindTooltip(item.id).on("click", function () { show(item); }).addTo(map);
      footprints += 1;
    }
    if (item.centre) {
      // a scene is a few tens of kilometres wide: a dot shows where it is at any zoom
      var c = L.latLng(item.centre[0], item.centre[1]);
      // a marker, not a path: the map's paths are the footprints alone
      item.dot = L.marker(c, { icon: L.divIcon({ className: "dot " + text(item.state), iconSize: [10, 10] }),
                               title: item.id, keyboard: false })
        .on("click", function () { map.setView(c, Math.max(map.getZoom(), 8)); show(item); }).addTo(map);
      all = all ? all.extend(c) : L.latLngBounds(c, c);
    }
  });
  if (all) map.fitBounds(all.pad(0.3), { maxZoom: 7 });

  function options(id, key) {
    var seen = {};
    items.forEach(function (i) { if (i[key]) seen[i[key]] = true; });
    var select = document.getElementById(id);
    Object.keys(seen).sort().forEach(function (v) {
      var o = document.createElement("option");
      o.value = v;
      o.textContent = v;
      select.appendChild(o);
    });
  }
  options("satellite", "platform");
  options("mode", "mode");

  function filter() {
    var sat = document.getElementById("satellite").value;
    var mode = document.getElementById("mode").value;
    var from = document.getElementById("from").value;
    var to = document.getElementById("to").value;
    var shown = 0;
    items.forEach(function (i) {
      var d = day(i);
      var ok = (!sat || i.platform === sat) && (!mode || i.mode === mode) &&
               (!from || (d && d >= from)) && (!to || (d && d <= to));
      i.row.hidden = !ok;
      [i.layer, i.dot].forEach(function (l) { if (l) { if (ok) l.addTo(map); else l.remove(); } });
      if (ok) shown += 1;
    });
    document.getElementById("count").textContent = shown + " of " + items.length + " scenes";
  }
  document.getElementById("filters").addEventListener("input", filter);
  filter();
  // index.html#ID opens that scene
  var wanted = decodeURIComponent(location.hash.slice(1));
  items.forEach(function (i) {
    if (wanted && i.id === wanted) {
      if (i.centre) map.setView(i.centre, 6);
      show(i);
    }
  });
  document.body.setAttribute("data-footprints", String(footprints));
  document.body.setAttribute("data-items", String(items.length));
})();
