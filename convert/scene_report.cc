/*
 * Presents one scene's summary, together with its leader if there is one, as text, JSON or a STAC
 * Item. The text and the JSON also carry what disagreements() finds when it sets the leader's
 * declared sizes against the imagery. A null lead means no leader; one with an error is kept in
 * the output but its facts are not used.
 */
#include "convert/scene_report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

using json = nlohmann::ordered_json;

// A path without a slash comes back whole; "a/b.dat" gives "b.dat".
std::string base_name(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string extension_url(const char* name, const char* version) {
  return std::string("https://stac-extensions.github.io/") + name + "/" + version + "/schema.json";
}

// Six decimals, for coordinates in degrees: 43.12345678 becomes 43.123457, a step of about 0.1 m
// on the ground.
double rounded(double v) { return std::round(v * 1e6) / 1e6; }

}  // namespace

std::vector<std::string> scene_report::disagreements() const {
  std::vector<std::string> found;
  // An empty result therefore means either that all agrees or that there was nothing to compare.
  if (lead == nullptr || !lead->error.empty() || !summary.has_lines()) return found;
  const leader_facts& f = lead->facts;
  const auto counts = summary.band_counts();
  if (f.lines) {
    std::string holds;
    // Only the bands that differ are named: with 3000 lines declared and band 2 one short, the
    // text is "declares 3000 lines; band 2 holds 2999".
    for (const auto& c : counts)
      if (c.lines != static_cast<std::uint64_t>(*f.lines))
        holds += (holds.empty() ? "" : ", ") + ("band " + std::to_string(c.band) + " holds " + std::to_string(c.lines));
    if (!holds.empty()) found.push_back("declares " + std::to_string(*f.lines) + " lines; " + holds);
  }
  // Both extremes must match, so a single line of another width is enough to report a difference.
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
  std::string extra;
  if (lead != nullptr) {
    extra = leader_text(*lead);
    // The differences follow the leader's own lines, and write_text receives both as one block.
    for (const std::string& d : disagreements()) extra += "leader: " + d + "\n";
  }
  std::string s;
  output_stream sink(&s, false);
  summary.write_text(sink, file, end, extra);
  return s;
}

json scene_report::as_json() const {
  json extra = json::object();
  if (lead == nullptr) {
    extra["leader"] = nullptr;
  } else {
    json l = leader_json(*lead);
    // Left out when the leader has an error, as nothing was compared; an empty array means no
    // difference was found.
    if (lead->error.empty()) l["disagrees"] = disagreements();
    extra["leader"] = l;
  }
  return summary.to_json(file, end, extra);
}

json scene_report::as_stac_item() const {
  // Null for a missing leader and for one with an error alike, so the tests on f below cover both
  // cases.
  const leader_facts* f = lead != nullptr && lead->error.empty() ? &lead->facts : nullptr;
  std::vector<std::string> extensions;
  auto uses = [&](const char* name, const char* version) {
    const std::string url = extension_url(name, version);
    // Several properties share an extension, such as the three view angles, but its schema is
    // listed once.
    if (std::find(extensions.begin(), extensions.end(), url) == extensions.end()) extensions.push_back(url);
  };
  json item;
  item["type"] = "Feature";
  item["stac_version"] = "1.1.0";
  // Holds the key's place, because ordered_json keeps insertion order; the list is filled in at
  // the end, when the extensions used are known.
  item["stac_extensions"] = json::array();
  std::string id = f != nullptr && f->scene_id ? *f->scene_id : base_name(file);
  if (!(f != nullptr && f->scene_id)) {
    const auto dot = id.rfind('.');
    // Only the last suffix goes: "scene.tar.dat" becomes "scene.tar". A name whose only dot comes
    // first, such as ".dat", is kept, so the id does not become empty.
    if (dot != std::string::npos && dot > 0) id.erase(dot);
  }
  item["id"] = id;

  // The footprint: the four corners, counter-clockwise from the
  // north-west (north-west, south-west, south-east, north-east), closed.
  bool corners = f != nullptr;
  if (f != nullptr)
    for (const auto& c : f->corners) corners = corners && c.lat && c.lon;
  if (corners) {
    const auto& c = f->corners;  // nw, ne, sw, se
    json ring = json::array();
    // GeoJSON positions put longitude before latitude.
    for (std::size_t i : {0u, 2u, 3u, 1u, 0u}) ring.push_back({rounded(*c[i].lon), rounded(*c[i].lat)});
    item["geometry"] = {{"type", "Polygon"}, {"coordinates", json::array({ring})}};
    // Each bound starts at the opposite extreme, so that the first corner replaces it.
    double west = 180, south = 90, east = -180, north = -90;
    for (const auto& p : c) {
      west = std::min(west, *p.lon);
      east = std::max(east, *p.lon);
      south = std::min(south, *p.lat);
      north = std::max(north, *p.lat);
    }
    item["bbox"] = {rounded(west), rounded(south), rounded(east), rounded(north)};
  } else {
    // No bbox is written here: STAC asks for one only when there is a geometry.
    item["geometry"] = nullptr;
  }

  json p = json::object();
  p["datetime"] = f != nullptr && f->acquired ? json(*f->acquired) : json(nullptr);
  if (f != nullptr) {
    if (f->satellite) p["platform"] = "spot-" + std::to_string(*f->satellite);
    p["constellation"] = "spot";
    // Matches by prefix, so "HRVIR1" gives "hrvir"; any other instrument gives "hrv".
    if (f->instrument) p["instruments"] = {f->instrument->compare(0, 5, "HRVIR") == 0 ? "hrvir" : "hrv"};
    // Other levels are left out rather than passed through; "1A" is written as "L1A".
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
      // Pads both numbers to three digits: K 45 and J 7 give "SPOTGRS-045_007".
      std::snprintf(code, sizeof code, "SPOTGRS-%03lld_%03lld", static_cast<long long>(*f->grid_k),
                    static_cast<long long>(*f->grid_j));
      p["grid:code"] = code;
      uses("grid", "v1.1.0");
    }
  }
  // the size: as the leader gives it, else as the imagery declares it
  if (f != nullptr && f->lines && f->pixels) {
    // Rows come before columns, and both must be known for the leader to be preferred.
    p["proj:shape"] = {*f->lines, *f->pixels};
    uses("projection", "v2.0.0");
  } else if (summary.declared()) {
    p["proj:shape"] = {summary.declared()->lines, summary.declared()->pixels};
    uses("projection", "v2.0.0");
  }
  if (f != nullptr && f->pixel_along_line) p["gsd"] = *f->pixel_along_line;
  item["properties"] = p;
  item["links"] = json::array();
  // The hrefs are bare file names, so they resolve only when the item lies in the same folder as
  // the files.
  json assets = {{"data", {{"href", base_name(file)}, {"roles", {"data"}}}}};
  // Tests lead, not f: a leader with an error is still listed as an asset.
  if (lead != nullptr) assets["metadata"] = {{"href", base_name(lead->file)}, {"roles", {"metadata"}}};
  item["assets"] = assets;
  item["stac_extensions"] = extensions;
  return item;
}

// Takes the items by value and moves them in, so a caller that gives up its vector pays for no
// copy.
json stac_collection(std::vector<json> items) {
  return {{"type", "FeatureCollection"}, {"features", std::move(items)}};
}
