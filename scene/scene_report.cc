/*
 * Describes one scene as text, JSON or a STAC Item, from the summary of its imagery and the facts
 * of its leader. json_object and stac_object build JSON values, which text_of turns into text;
 * stac_collection gathers the Items of several scenes. A leader that carries an error still shows
 * in the text and the plain JSON, but its facts are neither compared with the imagery nor used in
 * the Item. A report only refers to its summary and ending, so both must outlive it.
 */
#include "scene/scene_report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "scene/placement.h"

namespace {

using json = nlohmann::ordered_json;

std::string base_name(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// To a millionth of a degree, never -0.
double rounded(double v) { return std::round(v * 1e6) / 1e6 + 0.0; }

// A point as GeoJSON writes it: longitude within -180 to 180.
json position(double lon, double lat) {
  while (lon > 180) lon -= 360;
  while (lon < -180) lon += 360;
  return {rounded(lon), rounded(lat)};
}

// The part of `ring` on one side of the meridian at `x` (west of it when
// `west`), cut along it; empty when nothing is.
std::vector<std::array<double, 2>> clipped(const std::vector<std::array<double, 2>>& ring, double x, bool west) {
  // Walks the edges in order, keeping the points on the wanted side and adding one where an edge
  // crosses the meridian, so the ring's direction is kept.
  std::vector<std::array<double, 2>> out;
  auto inside = [&](const std::array<double, 2>& p) { return west ? p[0] <= x : p[0] >= x; };
  for (std::size_t i = 0; i < ring.size(); ++i) {
    const auto& a = ring[i];
    const auto& b = ring[(i + 1) % ring.size()];
    if (inside(a)) out.push_back(a);
    // A corner exactly on the meridian counts as inside for both sides and is already kept, so no
    // crossing is added for its edges. Past this test the two longitudes differ, and the division
    // below cannot be by 0.
    if (inside(a) != inside(b) && a[0] != x && b[0] != x) {
      // From (179, 40) to (182, 43) with x = 180, t is 1/3 and the new point is (180, 41).
      const double t = (x - a[0]) / (b[0] - a[0]);
      out.push_back({x, a[1] + t * (b[1] - a[1])});
    }
  }
  return out;
}

// A ring as GeoJSON writes it: closed, each position within -180 to 180;
// `east_edge` keeps a point on the 180th meridian at 180 rather than -180.
json closed_ring(const std::vector<std::array<double, 2>>& ring, double shift, bool east_edge) {
  json out = json::array();
  // Runs one step past the last point to repeat the first, which closes the ring. The ring must
  // not be empty, since the index is taken modulo its size.
  for (std::size_t i = 0; i <= ring.size(); ++i) {
    const auto& p = ring[i % ring.size()];
    const double lon = p[0] + shift;
    // A rounding error past the meridian would make position() wrap the point to the other side of
    // the map, so points this close are set to the edge itself.
    out.push_back(east_edge && std::fabs(lon - 180) < 1e-12 ? json{180.0, rounded(p[1])}
                  : !east_edge && std::fabs(lon + 180) < 1e-12 ? json{-180.0, rounded(p[1])}
                                                                : position(lon, p[1]));
  }
  return out;
}

// The years a satellite served (SPOT 1 to 4), or those of all four: the
// interval a scene of unknown date lies in.
std::pair<std::string, std::string> service_years(const std::optional<int>& satellite) {
  static const int years[5][2] = {{1986, 2013}, {1986, 2003}, {1990, 2009}, {1993, 1996}, {1998, 2013}};
  // Row 0 spans all four satellites and serves a missing number as well as one outside 1 to 4.
  const int* y = years[satellite && *satellite >= 1 && *satellite <= 4 ? *satellite : 0];
  return {std::to_string(y[0]) + "-01-01T00:00:00Z", std::to_string(y[1]) + "-12-31T23:59:59Z"};
}

}  // namespace

std::string extension_url(const char* name, const char* version) {
  return std::string("https://stac-extensions.github.io/") + name + "/" + version + "/schema.json";
}

std::string bare_name(const std::string& path) {
  // The compression suffix goes first, so that the last dot is the real extension's:
  // "IMAG_01.DAT.gz", "IMAG_01.DAT", "IMAG_01". A name whose only dot leads it, such as ".dat",
  // stays whole.
  std::string name = without_compression_suffix(base_name(path));
  const auto dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) name.erase(dot);
  return name;
}

std::vector<std::string> scene_report::disagreements() const {
  std::vector<std::string> found;
  if (lead == nullptr || !lead->error.empty() || !summary.has_lines()) return found;
  const leader_facts& f = lead->facts;
  const auto counts = summary.band_counts();
  if (f.lines) {
    // Bands that differ are joined into one message: "declares 3000 lines; band 1 holds 2999, band
    // 3 holds 2998".
    std::string holds;
    for (const auto& c : counts)
      if (c.lines != static_cast<std::uint64_t>(*f.lines))
        holds += (holds.empty() ? "" : ", ") + ("band " + std::to_string(c.band) + " holds " + std::to_string(c.lines));
    if (!holds.empty()) found.push_back("declares " + std::to_string(*f.lines) + " lines; " + holds);
  }
  // Shortest and longest line are both compared, so a single line of another length is enough to
  // report.
  if (f.pixels && (summary.min_pixels() != *f.pixels || summary.max_pixels() != *f.pixels)) {
    const std::string held = summary.min_pixels() == summary.max_pixels()
                                 ? std::to_string(summary.min_pixels())
                                 : std::to_string(summary.min_pixels()) + " to " + std::to_string(summary.max_pixels());
    found.push_back("declares " + std::to_string(*f.pixels) + " pixels a line; the lines hold " + held);
  }
  if (f.bands && counts.size() != static_cast<std::size_t>(*f.bands))
    found.push_back("declares " + std::to_string(*f.bands) + (*f.bands == 1 ? " band" : " bands") +
                    "; the imagery holds " + std::to_string(counts.size()));
  return found;
}

std::string scene_report::as_text() const {
  std::string extra = std::string("leader: none: ") + no_leader_message + "\n";
  if (lead != nullptr) {
    extra = leader_text(*lead);
    for (const std::string& d : disagreements()) extra += "leader: " + d + "\n";
  }
  std::string s;
  output_stream sink(&s, false);
  summary.write_text(sink, file, end, extra);
  return s;
}

json scene_report::json_object() const {
  json extra = json::object();
  if (lead == nullptr) {
    extra["leader"] = nullptr;
  } else {
    json l = leader_json(*lead);
    // An empty list says that leader and imagery agree; the key is absent when the leader has an
    // error and nothing was compared.
    if (lead->error.empty()) l["disagrees"] = disagreements();
    extra["leader"] = l;
  }
  return summary.to_json(file, end, extra);
}

json scene_report::stac_object() const {
  // Null both without a leader and with one that has an error, so every fact below is guarded by
  // this one pointer.
  const leader_facts* f = lead != nullptr && lead->error.empty() ? &lead->facts : nullptr;
  std::vector<std::string> extensions;
  // Records the extension a property belongs to, once, however many properties need it. A property
  // with a prefix must be added together with its call.
  auto uses = [&](const char* name, const char* version) {
    const std::string url = extension_url(name, version);
    if (std::find(extensions.begin(), extensions.end(), url) == extensions.end()) extensions.push_back(url);
  };
  json item;
  item["type"] = "Feature";
  item["stac_version"] = "1.1.0";
  // Holds the key's place near the top, as ordered_json keeps the order of insertion; the list is
  // filled in at the end.
  item["stac_extensions"] = json::array();
  // standard input has no name: the scene id, else "scene"
  const bool unnamed = file == "-" || file.empty();
  std::string id = f != nullptr && f->scene_id ? *f->scene_id : unnamed ? "scene" : bare_name(file);
  item["id"] = id;

  // The footprint: the four corners, counter-clockwise; across the 180th
  // meridian, a MultiPolygon of its two sides and a bbox whose west lies
  // east of its east, as GeoJSON asks.
  const footprint fp = f != nullptr ? footprint_of(*f) : footprint{};
  if (!fp.ring.empty()) {
    // The ring's longitudes may run past 180 or -180, so the starting bounds lie far outside that
    // range.
    double west = 1e9, south = 90, east = -1e9, north = -90;
    for (const auto& pt : fp.ring) {
      west = std::min(west, pt[0]);
      east = std::max(east, pt[0]);
      south = std::min(south, pt[1]);
      north = std::max(north, pt[1]);
    }
    if (fp.crosses_180()) {
      // For a ring from 179 to 182 the cut is at 180: the west part stays at 179 to 180, the east
      // part moves by -360 to -180 to -178, and the bbox runs from 179 to -178.
      const double meridian = east > 180 ? 180 : -180;
      const auto a = clipped(fp.ring, meridian, true), b = clipped(fp.ring, meridian, false);
      // the side past the meridian moves by a turn
      const double shift_a = meridian < 0 ? 360 : 0, shift_b = meridian > 0 ? -360 : 0;
      item["geometry"] = {{"type", "MultiPolygon"},
                          {"coordinates", json::array({json::array({closed_ring(a, shift_a, true)}),
                                                       json::array({closed_ring(b, shift_b, false)})})}};
      item["bbox"] = {position(west, south)[0], rounded(south), position(east, north)[0], rounded(north)};
    } else {
      item["geometry"] = {{"type", "Polygon"}, {"coordinates", json::array({closed_ring(fp.ring, 0, true)})}};
      item["bbox"] = {rounded(west), rounded(south), rounded(east), rounded(north)};
    }
  } else {
    item["geometry"] = nullptr;
  }

  json p = json::object();
  if (f != nullptr && f->acquired) {
    p["datetime"] = *f->acquired;
  } else {
    // no date: the interval the satellite served in (all four's, where it
    // is unknown too)
    const auto [start, end] = service_years(f != nullptr ? f->satellite : std::nullopt);
    // STAC allows a null datetime only where start_datetime and end_datetime are given.
    p["datetime"] = nullptr;
    p["start_datetime"] = start;
    p["end_datetime"] = end;
  }
  if (f != nullptr) {
    if (f->satellite) p["platform"] = "spot-" + std::to_string(*f->satellite);
    p["constellation"] = "spot";
    // The braces make a list of one, the form STAC wants for instruments.
    if (f->instrument) p["instruments"] = {f->instrument->compare(0, 5, "HRVIR") == 0 ? "hrvir" : "hrv"};
    if (f->level && (*f->level == "1A" || *f->level == "1B" || *f->level == "2A")) {
      p["processing:level"] = "L" + *f->level;
      uses("processing", "v1.2.0");
    }
    if (f->sun_azimuth) {
      p["view:sun_azimuth"] = *f->sun_azimuth;
      uses("view", "v1.0.0");
    }
    if (f->sun_elevation) {
      p["view:sun_elevation"] = *f->sun_elevation;
      uses("view", "v1.0.0");
    }
    if (f->incidence) {
      // The sign is dropped: -12.5 is written as 12.5.
      p["view:incidence_angle"] = std::fabs(*f->incidence);
      uses("view", "v1.0.0");
    }
    if (f->grid_k && f->grid_j) {
      char code[32];
      // Numbers are padded to three digits: 51 and 262 give "SPOTGRS-051_262".
      std::snprintf(code, sizeof code, "SPOTGRS-%03lld_%03lld", static_cast<long long>(*f->grid_k),
                    static_cast<long long>(*f->grid_j));
      p["grid:code"] = code;
      uses("grid", "v1.1.0");
    }
  }
  // the size: as the leader gives it, else as the imagery declares it
  if (f != nullptr && f->lines && f->pixels) {
    p["proj:shape"] = {*f->lines, *f->pixels};
    uses("projection", "v2.0.0");
  } else if (summary.declared()) {
    p["proj:shape"] = {summary.declared()->lines, summary.declared()->pixels};
    uses("projection", "v2.0.0");
  }
  if (f != nullptr && f->pixel_along_line) p["gsd"] = *f->pixel_along_line;
  item["properties"] = p;
  item["links"] = json::array();
  json assets = {{"data", {{"href", unnamed ? id : base_name(file)}, {"roles", {"data"}}}}};
  // Tests `lead` and not `f`, so a leader with an error is still listed as an asset.
  if (lead != nullptr) assets["metadata"] = {{"href", base_name(lead->file)}, {"roles", {"metadata"}}};
  item["assets"] = assets;
  item["stac_extensions"] = extensions;
  return item;
}

namespace {

std::string text_of(const json& j, bool one_line) {
  // An indent of -1 puts everything on one line. The `replace` handler matters because dump
  // otherwise throws on bytes that are not UTF-8, which a file name may hold.
  return j.dump(one_line ? -1 : 2, ' ', false, json::error_handler_t::replace);
}

}  // namespace

std::string scene_report::as_json(bool one_line) const { return text_of(json_object(), one_line); }

std::string scene_report::as_stac_item(bool one_line) const { return text_of(stac_object(), one_line); }

std::string unopened_json(const std::string& file, const std::string& problem) {
  const json j = {{"file", file},
                  {"state", {{"intact", false}, {"incomplete", false}, {"reasons", json::array()},
                             {"error", "cannot be opened: " + problem}}}};
  return text_of(j, true);
}

// Defined here so that the header needs only the forward declarations of the JSON library.
struct stac_collection::items {
  std::vector<json> features;
};

stac_collection::stac_collection() : items_(std::make_unique<items>()) {}
// Must stay below the definition of `items`, since unique_ptr needs the complete type to delete
// it.
stac_collection::~stac_collection() = default;

// The Item is built at once, so the report need not outlive the call.
void stac_collection::add(const scene_report& report) { items_->features.push_back(report.stac_object()); }

std::string stac_collection::text() const {
  return text_of({{"type", "FeatureCollection"}, {"features", items_->features}}, false);
}
