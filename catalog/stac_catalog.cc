#include "catalog/stac_catalog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "catalog/catalog_page.h"
#include "scene/bands.h"
#include "scene/leader.h"
#include "scene/scene_report.h"
#include "support/pm.h"

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

namespace {

constexpr const char stac_version[] = "1.1.0";
constexpr const char cog_type[] = "image/tiff; application=geotiff; profile=cloud-optimized";

std::string text_of(const json& j) { return j.dump(2, ' ', false, json::error_handler_t::replace) + "\n"; }

// A name that is safe as one file name: letters, digits, '.', '_' and
// '-'; a run of other bytes becomes one '_'; never starting with '.', '_'
// or '-' (so never "." or ".."), at most 100 bytes.
std::string file_safe(const std::string& name) {
  std::string s;
  for (const char c : name) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                       c == '-' || c == '.';
    if (plain) s += c;
    else if (s.empty() || s.back() != '_') s += '_';
  }
  s.erase(0, s.find_first_not_of("._-"));
  if (s.size() > 100) s.resize(100);
  while (!s.empty() && (s.back() == '_' || s.back() == '.')) s.pop_back();
  return s.empty() ? "scene" : s;
}

std::string collection_of(const leader& l) {
  if (!l.error.empty() || !l.facts.satellite) return "spot-unknown";
  std::string id = "spot-" + std::to_string(*l.facts.satellite);
  if (l.facts.instrument) id += l.facts.instrument->compare(0, 5, "HRVIR") == 0 ? "-hrvir" : "-hrv";
  return id;
}

std::string collection_title(const std::string& id) {
  if (id == "spot-unknown") return "SPOT scenes of unknown satellite";
  std::string t = "SPOT " + id.substr(5, 1);
  if (id.size() > 7) {
    std::string instrument = id.substr(7);
    for (char& c : instrument) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    t += " " + instrument;
  }
  return t;
}

// A path as a URI reference (RFC 3986): every byte but the unreserved
// characters and the slashes between segments percent-encoded, so that
// "%2e%2e", "p#1", "q?x=1" or a name that is not UTF-8 resolves to its
// own file, and no first segment reads as a scheme.
std::string uri_path(const std::string& path) {
  static const char hex[] = "0123456789ABCDEF";
  std::string s;
  for (const char ch : path) {
    const auto u = static_cast<unsigned char>(ch);
    const bool alnum = (u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z');
    if (alnum || ch == '-' || ch == '.' || ch == '_' || ch == '~' || ch == '/') {
      s += ch;
    } else {
      s += '%';
      s += hex[u >> 4];
      s += hex[u & 15];
    }
  }
  return s;
}

// The path of `to` as seen from the folder `from`, as a URI reference;
// absolute where no relative path leads there.
std::string relative_href(const std::string& to, const std::string& from) {
  std::error_code ec;
  const fs::path a = fs::weakly_canonical(fs::absolute(to), ec);
  const fs::path b = fs::weakly_canonical(fs::absolute(from), ec);
  const fs::path r = a.lexically_relative(b);
  return uri_path(r.empty() ? a.string() : r.string());
}

json link(const char* rel, const std::string& href, const std::string& title = "") {
  json l = {{"rel", rel}, {"href", href}, {"type", "application/json"}};
  if (!title.empty()) l["title"] = title;
  return l;
}

// A band as STAC 1.1 lists it, with its place in the spectrum.
json band_json(const std::optional<std::string>& mode, int band) {
  const auto b = band_of(mode, band);
  if (!b) return {{"name", "band" + std::to_string(band)}};
  const std::string name = b->name.substr(0, b->name.find(' '));
  json j = {{"name", name}};
  // "near infrared" says more than "nir"; "green" no more than "green"
  if (name != b->name && b->name.substr(name.size() + 1) != b->common_name)
    j["description"] = b->name.substr(name.size() + 1);
  j["eo:common_name"] = b->common_name;
  j["eo:center_wavelength"] = b->centre_um;
  j["eo:full_width_half_max"] = b->width_um;
  return j;
}

// True when a band of `bands` has its place in the spectrum (the eo
// extension's fields), so that the extension is named.
bool names_spectrum(const json& bands) {
  for (const auto& b : bands)
    if (b.contains("eo:common_name")) return true;
  return false;
}

const char* media_type(const char* compression) {
  if (compression == nullptr) return "application/octet-stream";
  if (std::strcmp(compression, "gzip") == 0) return "application/gzip";
  if (std::strcmp(compression, "bzip2") == 0) return "application/x-bzip2";
  if (std::strcmp(compression, "xz") == 0) return "application/x-xz";
  if (std::strcmp(compression, "zstd") == 0) return "application/zstd";
  return "application/octet-stream";
}

// A shelf file's href from an Item's folder: relative, or below the URL
// that stands for the path it was found under.
std::string shelf_href(const std::string& path, const planned_item& p, const catalog_settings& settings) {
  if (settings.data_href.empty()) return relative_href(path, p.dir);
  std::error_code ec;
  const bool file_given = !fs::is_directory(p.scene.under, ec);
  const fs::path below = file_given ? fs::path(path).filename()
                                    : fs::path(path).lexically_relative(fs::path(p.scene.under)).lexically_normal();
  return settings.data_href + "/" + uri_path(below.generic_string());
}

json file_asset(const file_facts& f, const std::string& href, const char* type, const char* title, const char* role) {
  return {{"href", href}, {"type", type},         {"title", title},
          {"roles", {role}},                    {"file:size", f.size},  {"file:checksum", f.checksum},
          {"bandpeel:modified", f.modified}};
}

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "";
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// True when the Item at `path` was made of the scene as it stands now:
// the imagery and the leader of the same size and modification time, at
// the same places, the assets this run makes, each file beside it there.
bool still_holds(const json& item, const planned_item& p, const catalog_settings& settings) {
  try {
    const json& assets = item.at("assets");
    auto same = [&](const char* key, const std::string& path) {
      if (path.empty()) return !assets.contains(key);
      const auto now = stat_file(path);
      if (!now || !assets.contains(key)) return false;
      const json& a = assets.at(key);
      return a.at("file:size").get<std::uint64_t>() == now->size &&
             a.at("bandpeel:modified").get<std::string>() == now->modified &&
             a.at("href").get<std::string>() == shelf_href(path, p, settings);
    };
    if (!same("data", p.scene.imagery) || !same("metadata", p.scene.leader)) return false;
    if (item.at("id") != p.id || item.at("collection") != p.collection) return false;
    // the COGs a fresh run makes: each band's and, for a multispectral
    // scene, the colour one; or none (a damaged scene has none)
    std::size_t band_cogs = 0;
    bool visual = false;
    const bool cog = settings.cog != cog_kind::none;
    for (const auto& [key, a] : assets.items()) {
      if (a.value("type", "") != cog_type) continue;
      if (key == "visual")
        visual = true;
      else
        ++band_cogs;
      // on the grid asked for: a north-up COG says so; one on the scene's
      // own grid is kept for --cog=turned, and for a scene the leader
      // does not place
      if (!a.contains("bandpeel:grid")) return false;  // made before COGs said their grid
      const bool north_up = a.value("bandpeel:grid", "") == "north-up";
      if (north_up != (settings.cog == cog_kind::north_up) && (north_up || a.contains("proj:transform"))) return false;
    }
    const json& properties = item.at("properties");
    const bool damaged = properties.value("bandpeel:state", "") == "damaged";
    const std::size_t bands = assets.at("data").value("bands", json::array()).size();
    const std::optional<std::string> mode =
        properties.contains("bandpeel:mode") ? std::optional<std::string>(properties.at("bandpeel:mode")) : std::nullopt;
    // a damaged scene's COGs are those its rows before the damage allowed
    if (damaged) {
      if (!cog && (band_cogs > 0 || visual)) return false;
      if (cog && band_cogs == 0 && !visual && assets.contains("thumbnail")) return false;
    } else {
      const bool wants = cog && bands > 0;
      if (band_cogs != (wants ? bands : 0)) return false;
      if (visual != (wants && bands >= 3 && !is_panchromatic(mode))) return false;
    }
    for (const auto& [key, a] : assets.items()) {
      if (key == "data" || key == "metadata") continue;
      const std::string href = a.at("href").get<std::string>();
      if (href.find('/') != std::string::npos || !fs::is_regular_file(fs::path(p.dir) / href)) return false;
    }
    return true;
  } catch (const json::exception&) {
    return false;
  }
}

}  // namespace

std::optional<file_facts> stat_file(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return std::nullopt;
  std::tm t{};
  const std::time_t seconds = st.st_mtim.tv_sec;
  gmtime_r(&seconds, &t);
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%09ldZ", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                t.tm_hour, t.tm_min, t.tm_sec, static_cast<long>(st.st_mtim.tv_nsec));
  return file_facts{path, static_cast<std::uint64_t>(st.st_size), text, ""};
}

std::string cog_key(const std::optional<std::string>& mode, int band) {
  std::string name = band_json(mode, band).at("name").get<std::string>();
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name;
}

std::vector<planned_item> plan_items(const shelf& found, const catalog_settings& settings) {
  std::vector<planned_item> items;
  std::map<std::string, int> taken;  // ids given so far, by collection
  for (const shelf_scene& s : found.scenes) {
    planned_item p;
    p.scene = s;
    leader l;
    if (!s.leader.empty()) l = read_leader(s.leader);
    const bool named = l.error.empty() && !s.leader.empty() && l.facts.scene_id && !l.facts.scene_id->empty();
    const fs::path path(s.imagery);
    const std::string folder = fs::absolute(path).parent_path().filename().string();
    std::string id = file_safe(named ? *l.facts.scene_id : (folder.empty() ? "" : folder + "-") + bare_name(s.imagery));
    p.collection = collection_of(l);
    const int n = ++taken[p.collection + "/" + id];
    if (n > 1) {
      // "-2" may itself be another scene's id: take the next that is free
      int k = n;
      while (taken.count(p.collection + "/" + id + "-" + std::to_string(k)) != 0) ++k;
      id += "-" + std::to_string(k);
      ++taken[p.collection + "/" + id];
    }
    p.id = id;
    p.dir = (fs::path(settings.out) / p.collection / p.id).string();
    const std::string existing = read_text((fs::path(p.dir) / (p.id + ".json")).string());
    if (!existing.empty()) {
      const json item = json::parse(existing, nullptr, false);
      if (!item.is_discarded() && still_holds(item, p, settings)) p.kept = existing;
    }
    items.push_back(std::move(p));
  }
  return items;
}

namespace {

// A COG's asset, `key`.tif, of the scene's `bands` (numbers): its bands with
// their data (no data 0, bytes) as STAC 1.1 and the raster extension v1.1.0
// list them, the latter with the ground resolution and the leader's
// calibration (L = DN / A + B: scale 1/A, offset B); where it is placed,
// its grid as the projection extension has it; a damaged scene's marked.
json cog_asset(const std::string& key, const std::string& title, const char* role, const std::vector<int>& bands,
               const item_parts& parts) {
  json a = {{"href", key + ".tif"}, {"type", cog_type}, {"title", title}, {"roles", {role}}};
  json listed = json::array(), raster = json::array();
  for (const int b : bands) {
    json band = band_json(parts.mode, b);
    band["nodata"] = 0;
    band["data_type"] = "uint8";
    listed.push_back(band);
    json r = {{"nodata", 0}, {"data_type", "uint8"}};
    if (parts.resolution) r["spatial_resolution"] = *parts.resolution;
    const auto at = static_cast<std::size_t>(b - 1);
    if (b >= 1 && at < parts.gains.size() && parts.gains[at] && *parts.gains[at] != 0) {
      r["scale"] = 1 / *parts.gains[at];
      r["offset"] = at < parts.offsets.size() && parts.offsets[at] ? *parts.offsets[at] : 0.0;
      r["unit"] = "W m-2 sr-1 um-1";
    }
    raster.push_back(r);
  }
  a["bands"] = listed;
  const auto g = parts.cog_grids.find(key);
  a["bandpeel:grid"] = g != parts.cog_grids.end() && g->second.north_up ? "north-up" : "turned";
  a["raster:bands"] = raster;
  if (g != parts.cog_grids.end()) {
    const auto& [w, h, t, north_up] = g->second;
    a["proj:code"] = "EPSG:4326";
    a["proj:epsg"] = 4326;
    a["proj:shape"] = {h, w};
    a["proj:transform"] = {t[0], t[1], t[2], t[3], t[4], t[5]};
    // the corners' longitudes and latitudes, at pixel corners (0, 0), (w, 0), (0, h), (w, h)
    const double cols[4] = {0, static_cast<double>(w), 0, static_cast<double>(w)};
    const double rows[4] = {0, 0, static_cast<double>(h), static_cast<double>(h)};
    double lon[4], lat[4];
    for (int k = 0; k < 4; ++k) {
      lon[k] = t[0] * cols[k] + t[1] * rows[k] + t[2];
      lat[k] = t[3] * cols[k] + t[4] * rows[k] + t[5];
    }
    a["proj:bbox"] = {*std::min_element(lon, lon + 4), *std::min_element(lat, lat + 4),
                      *std::max_element(lon, lon + 4), *std::max_element(lat, lat + 4)};
  }
  if (parts.cogs_partial) {
    a["description"] = "The scene's rows before its damage; the rest of it is not in this image.";
    a["bandpeel:partial"] = true;
  }
  return a;
}

}  // namespace

std::string item_text(const planned_item& item, const item_parts& parts, const catalog_settings& settings) {
  json& j = *parts.stac;
  j["id"] = item.id;
  json bands = json::array();
  for (const int b : parts.bands) bands.push_back(band_json(parts.mode, b));
  std::vector<std::string> extensions = j.value("stac_extensions", std::vector<std::string>{});
  extensions.push_back(extension_url("file", "v2.1.0"));
  if (names_spectrum(bands)) extensions.push_back(extension_url("eo", "v2.0.0"));
  j["stac_extensions"] = extensions;
  json& p = j["properties"];
  if (parts.mode) p["bandpeel:mode"] = *parts.mode;
  p["bands"] = bands;
  p["bandpeel:state"] = parts.state;
  if (!parts.reasons.empty()) p["bandpeel:reasons"] = parts.reasons;
  if (parts.damage)
    p["bandpeel:damage"] = {{"message", parts.damage->message}, {"record", parts.damage->record}, {"offset", parts.damage->offset}};
  j["links"] = json::array({link("root", "../../catalog.json", "catalogue"),
                            link("parent", "../collection.json", collection_title(item.collection)),
                            link("collection", "../collection.json", collection_title(item.collection))});
  json assets = json::object();
  json data = file_asset(parts.imagery, shelf_href(parts.imagery.path, item, settings), media_type(parts.compression),
                         "Imagery", "data");
  data["bands"] = bands;
  assets["data"] = data;
  if (parts.leader) {
    json m = file_asset(*parts.leader, shelf_href(parts.leader->path, item, settings), "application/octet-stream",
                        "Leader", "metadata");
    assets["metadata"] = m;
  }
  if (parts.thumbnail)
    assets["thumbnail"] = {{"href", thumbnail_file}, {"type", "image/png"}, {"title", "Quick look"}, {"roles", {"thumbnail"}}};
  // the COGs: the colour image, and one a band
  const bool placed = !parts.cog_grids.empty();
  const bool cogs = !parts.visual_bands.empty() || !parts.cog_bands.empty();
  if (!parts.visual_bands.empty())
    assets["visual"] = cog_asset("visual", "Colour image", "visual", parts.visual_bands, parts);
  for (const int b : parts.cog_bands) {
    const std::string key = cog_key(parts.mode, b);
    assets[key] = cog_asset(key, band_name(parts.mode, b), "data", {b}, parts);
  }
  // projection v1.2.0, whose proj:epsg the loaders still read beside
  // proj:code (v2.0.0 forbids it); raster v1.1.0, whose raster:bands they
  // read (v2.0.0 moves them into bands and forbids raster:bands)
  if (placed) {
    std::erase(extensions, extension_url("projection", "v2.0.0"));
    extensions.push_back(extension_url("projection", "v1.2.0"));
  }
  if (cogs) extensions.push_back(extension_url("raster", "v1.1.0"));
  j["stac_extensions"] = extensions;
  j["assets"] = assets;
  j["collection"] = item.collection;
  return text_of(j);
}

bool write_if_changed(const std::string& path, const std::string& bytes) {
  if (fs::is_regular_file(path) && read_text(path) == bytes) {
    if (!bytes.empty() || fs::file_size(path) == 0) return false;
  }
  std::error_code ec;
  fs::create_directories(fs::path(path).parent_path(), ec);
  const std::string temporary = path + ".part" + std::to_string(getpid());
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) pm_error("cannot write " + temporary + ": " + std::strerror(errno));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int problem = errno;
      close(fd);
      unlink(temporary.c_str());
      pm_error("cannot write " + temporary + ": " + std::strerror(problem));
    }
    done += static_cast<std::size_t>(n);
  }
  if (close(fd) != 0 || rename(temporary.c_str(), path.c_str()) != 0) {
    const int problem = errno;
    unlink(temporary.c_str());
    pm_error("cannot write " + path + ": " + std::strerror(problem));
  }
  return true;
}

namespace {

// One Collection's Items, gathered for its extent and summaries.
struct gathered {
  std::vector<json> items;
  std::vector<std::string> hrefs;
};

// The union of the Items' boxes: the first box the whole extent (its west
// east of its east where it crosses the 180th meridian), then, when it
// does, one box each side.
json spatial_extent(const std::vector<json>& items) {
  // longitudes as intervals on the circle; the union found by sorting and
  // taking the widest gap as the outside
  std::vector<std::pair<double, double>> spans;
  double south = 90, north = -90;
  for (const json& i : items) {
    if (!i.contains("bbox")) continue;
    const auto b = i["bbox"].get<std::vector<double>>();
    south = std::min(south, b[1]);
    north = std::max(north, b[3]);
    if (b[0] <= b[2]) {
      spans.push_back({b[0], b[2]});
    } else {
      spans.push_back({b[0], 180});
      spans.push_back({-180, b[2]});
    }
  }
  if (spans.empty()) return json::array({json::array({-180, -90, 180, 90})});
  std::sort(spans.begin(), spans.end());
  std::vector<std::pair<double, double>> merged;
  for (const auto& s : spans) {
    if (!merged.empty() && s.first <= merged.back().second)
      merged.back().second = std::max(merged.back().second, s.second);
    else
      merged.push_back(s);
  }
  // the widest gap between merged spans, the one across 180 included
  double best_gap = -1, west = merged.front().first, east = merged.back().second;
  for (std::size_t k = 0; k < merged.size(); ++k) {
    const auto& a = merged[k];
    const auto& b = merged[(k + 1) % merged.size()];
    const double gap = k + 1 < merged.size() ? b.first - a.second : (b.first + 360) - a.second;
    if (gap > best_gap) {
      best_gap = gap;
      east = a.second;
      west = b.first;
    }
  }
  if (best_gap <= 0) return json::array({json::array({-180, south, 180, north})});
  json boxes = json::array({json::array({west, south, east, north})});
  if (west > east) {
    boxes.push_back(json::array({west, south, 180, north}));
    boxes.push_back(json::array({-180, south, east, north}));
  }
  return boxes;
}

json temporal_extent(const std::vector<json>& items) {
  std::string first, last;
  auto take = [&](const json& p, const char* key) {
    if (!p.contains(key) || !p[key].is_string()) return;
    const std::string t = p[key].get<std::string>();
    if (first.empty() || t < first) first = t;
    if (last.empty() || t > last) last = t;
  };
  for (const json& i : items) {
    const json& p = i["properties"];
    take(p, "datetime");
    take(p, "start_datetime");
    take(p, "end_datetime");
  }
  return json::array({json::array({first.empty() ? json(nullptr) : json(first), last.empty() ? json(nullptr) : json(last)})});
}

json collection_json(const std::string& id, const gathered& g, const catalog_settings& settings) {
  std::set<std::string> platforms, instruments, levels;
  std::set<double> gsds;
  json bands = json::array();
  std::set<std::string> band_names;
  for (const json& i : g.items) {
    const json& p = i["properties"];
    if (p.contains("platform")) platforms.insert(p["platform"].get<std::string>());
    if (p.contains("instruments"))
      for (const auto& s : p["instruments"]) instruments.insert(s.get<std::string>());
    if (p.contains("processing:level")) levels.insert(p["processing:level"].get<std::string>());
    if (p.contains("gsd")) gsds.insert(p["gsd"].get<double>());
    if (p.contains("bands"))
      for (const auto& b : p["bands"])
        if (band_names.insert(b["name"].get<std::string>()).second) bands.push_back(b);
  }
  json summaries = json::object();
  if (!platforms.empty()) summaries["platform"] = platforms;
  summaries["constellation"] = {"spot"};
  if (!instruments.empty()) summaries["instruments"] = instruments;
  if (!levels.empty()) summaries["processing:level"] = levels;
  if (!gsds.empty()) summaries["gsd"] = gsds;
  if (!bands.empty()) summaries["bands"] = bands;
  std::vector<std::string> extensions;
  if (!levels.empty()) extensions.push_back(extension_url("processing", "v1.2.0"));
  if (names_spectrum(bands)) extensions.push_back(extension_url("eo", "v2.0.0"));
  json c;
  c["type"] = "Collection";
  c["stac_version"] = stac_version;
  c["stac_extensions"] = extensions;
  c["id"] = id;
  c["title"] = collection_title(id);
  c["description"] = collection_title(id) + " scenes: " + std::to_string(g.items.size()) +
                     (g.items.size() == 1 ? " Item" : " Items") + ", each with its imagery, leader and quick look.";
  c["license"] = settings.license;
  c["extent"] = {{"spatial", {{"bbox", spatial_extent(g.items)}}}, {"temporal", {{"interval", temporal_extent(g.items)}}}};
  c["summaries"] = summaries;
  json links = json::array({link("root", "../catalog.json", "catalogue"), link("parent", "../catalog.json", "catalogue")});
  json items = link("items", "./" + std::string(item_collection_file), "The Collection's Items, as one GeoJSON FeatureCollection");
  items["type"] = "application/geo+json";
  links.push_back(items);
  for (std::size_t k = 0; k < g.items.size(); ++k)
    links.push_back(link("item", g.hrefs[k], g.items[k]["id"].get<std::string>()));
  c["links"] = links;
  return c;
}

// Removes an Item's folder that no scene has any more: its Item, its
// quick look and COGs, and the folder once empty. Only files a catalogue
// writes are touched.
void remove_item(const fs::path& dir) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    const std::string name = e.path().filename().string();
    const bool ours = name == dir.filename().string() + ".json" || name == thumbnail_file ||
                      (name.size() > 4 && name.compare(name.size() - 4, 4, ".tif") == 0);
    if (ours && e.is_regular_file(ec)) fs::remove(e.path(), ec);
  }
  fs::remove(dir, ec);  // only when empty
}

// Items gathered into one GeoJSON FeatureCollection (an ItemCollection,
// which GDAL's STACIT driver opens as one mosaic an asset) in the folder
// `base`, each Item taken from the folder `from[k]` below it: every
// relative link and href made relative to `base`.
json item_collection(const std::vector<json>& items, const std::vector<std::string>& from) {
  json features = json::array();
  for (std::size_t k = 0; k < items.size(); ++k) {
    json item = items[k];
    auto moved = [&](json& holder) {
      const std::string href = holder.value("href", "");
      if (href.empty() || href[0] == '/' || href.find("://") != std::string::npos) return;
      holder["href"] = (fs::path(from[k]) / href).lexically_normal().generic_string();
    };
    for (auto& l : item["links"]) moved(l);
    for (auto& [key, a] : item["assets"].items()) moved(a);
    features.push_back(std::move(item));
  }
  return {{"type", "FeatureCollection"}, {"features", features}};
}

// Removes the files beside a kept or written Item that a catalogue writes
// (its quick look, COGs) and that the Item no longer names, as where a run
// without --cog follows one with it: the folder is then as a fresh run
// makes it.
void remove_unnamed(const fs::path& dir, const json& item) {
  std::set<std::string> named = {dir.filename().string() + ".json"};
  for (const auto& [key, a] : item.at("assets").items()) named.insert(a.value("href", ""));
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    const std::string name = e.path().filename().string();
    const bool ours = name == thumbnail_file || (name.size() > 4 && name.compare(name.size() - 4, 4, ".tif") == 0);
    std::error_code file_ec;
    if (ours && named.count(name) == 0 && e.is_regular_file(file_ec)) fs::remove(e.path(), file_ec);
  }
}

// Removes what a run stopped between writing a file under its temporary
// name and renaming it left behind ("item.json.part1234"), in the
// catalogue's own folders.
void remove_leftovers(const std::string& out) {
  std::error_code ec;
  for (fs::recursive_directory_iterator it(out, ec), end; !ec && it != end; it.increment(ec)) {
    if (it.depth() >= 2) it.disable_recursion_pending();
    const std::string name = it->path().filename().string();
    const auto part = name.rfind(".part");
    if (part == std::string::npos || part + 5 == name.size() ||
        name.find_first_not_of("0123456789", part + 5) != std::string::npos)
      continue;
    std::error_code file_ec;
    if (it->is_regular_file(file_ec)) fs::remove(it->path(), file_ec);
  }
}

}  // namespace

written write_catalog(const catalog_settings& settings, const std::vector<planned_item>& items,
                      const std::vector<std::optional<made_item>>& made) {
  written w;
  std::map<std::string, gathered> collections;
  std::set<std::string> wanted;  // "collection/id" of every Item written or kept
  std::vector<std::pair<fs::path, json>> written_items;  // each one's folder and the files it names
  json page_items = json::array();
  for (std::size_t k = 0; k < items.size(); ++k) {
    if (!made[k]) continue;
    const planned_item& p = items[k];
    const fs::path dir(p.dir);
    if (write_if_changed((dir / (p.id + ".json")).string(), made[k]->text)) ++w.files;
    if (!made[k]->thumbnail.empty() && write_if_changed((dir / thumbnail_file).string(), made[k]->thumbnail)) ++w.files;
    json item = json::parse(made[k]->text);
    gathered& g = collections[p.collection];
    g.hrefs.push_back("./" + p.id + "/" + p.id + ".json");
    page_items.push_back(page_entry(item, p.collection + "/" + p.id + "/"));
    written_items.emplace_back(dir, json{{"assets", item.at("assets")}});
    g.items.push_back(std::move(item));
    wanted.insert(p.collection + "/" + p.id);
  }
  std::error_code ec;
  json root;
  root["type"] = "Catalog";
  root["stac_version"] = stac_version;
  root["id"] = "catalogue";
  const std::string title = !settings.title.empty() ? settings.title
                                                     : fs::weakly_canonical(fs::absolute(settings.out), ec).filename().string();
  root["title"] = title;
  std::size_t count = 0;
  for (const auto& [id, g] : collections) count += g.items.size();
  root["description"] = "SPOT 1-4 scenes: " + std::to_string(count) + (count == 1 ? " Item" : " Items") + " in " +
                        std::to_string(collections.size()) + (collections.size() == 1 ? " Collection" : " Collections") + ".";
  json links = json::array({link("root", "./catalog.json", title)});
  // each Collection's Items as one file, and the whole catalogue's
  std::vector<json> all;
  std::vector<std::string> all_from;
  for (const auto& [id, g] : collections) {
    std::vector<std::string> from;
    for (const std::string& href : g.hrefs) {
      from.push_back(fs::path(href).parent_path().generic_string());
      all_from.push_back(id + "/" + fs::path(href).parent_path().lexically_normal().generic_string());
    }
    all.insert(all.end(), g.items.begin(), g.items.end());
    if (write_if_changed((fs::path(settings.out) / id / item_collection_file).string(),
                         text_of(item_collection(g.items, from))))
      ++w.files;
  }
  if (write_if_changed((fs::path(settings.out) / item_collection_file).string(), text_of(item_collection(all, all_from))))
    ++w.files;
  for (const auto& [id, g] : collections) {
    links.push_back(link("child", "./" + id + "/collection.json", collection_title(id)));
    if (write_if_changed((fs::path(settings.out) / id / "collection.json").string(), text_of(collection_json(id, g, settings))))
      ++w.files;
  }
  json every = link("items", "./" + std::string(item_collection_file), "Every Item, as one GeoJSON FeatureCollection");
  every["type"] = "application/geo+json";
  links.push_back(every);
  root["links"] = links;
  if (write_if_changed((fs::path(settings.out) / "catalog.json").string(), text_of(root))) ++w.files;
  w.files += write_page(settings.out, title, page_items);
  // Last, the Items of scenes gone and the Collections left empty: at any
  // point before, every link from the root still finds its file
  for (const auto& c : fs::directory_iterator(settings.out, ec)) {
    if (!c.is_directory(ec) || !fs::is_regular_file(c.path() / "collection.json")) continue;
    for (const auto& i : fs::directory_iterator(c.path(), ec)) {
      const std::string name = i.path().filename().string();
      if (!i.is_directory(ec) || !fs::is_regular_file(i.path() / (name + ".json"))) continue;
      if (wanted.count(c.path().filename().string() + "/" + name) != 0) continue;
      remove_item(i.path());
      ++w.removed;
    }
    if (collections.count(c.path().filename().string()) == 0) {
      fs::remove(c.path() / "collection.json", ec);
      fs::remove(c.path() / item_collection_file, ec);
      fs::remove(c.path(), ec);
    }
  }
  for (const auto& [dir, item] : written_items) remove_unnamed(dir, item);
  remove_leftovers(settings.out);
  return w;
}
