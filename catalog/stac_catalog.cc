/*
 * Turns what was read from one scene into the text of its STAC Item, and supplies the naming, path
 * and file helpers that the rest of the catalogue shares. item_text drives the work: it completes
 * the JSON object it is handed, takes band descriptions from band_json, hrefs from shelf_href and
 * one asset per COG from cog_asset. A band's name, lowered by cog_key, is at once its asset key,
 * its file name and its key in cog_grids, so these have to agree. Reading takes size, time and
 * bytes from one open descriptor, and writing leaves a file alone when its bytes have not changed.
 */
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
#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "catalog/catalog_page.h"
#include "scene/bands.h"
#include "scene/leader.h"
#include "scene/scene_report.h"
#include "support/pm.h"

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

namespace {

constexpr const char cog_type[] = "image/tiff; application=geotiff; profile=cloud-optimized";

}  // namespace

// A string that is not valid UTF-8, such as an odd file name, would make dump throw; the replace
// handler writes U+FFFD for the bad bytes instead.
std::string text_of(const json& j) { return j.dump(2, ' ', false, json::error_handler_t::replace) + "\n"; }
std::string compact(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

// `from` / `href`, both relative, "." and ".." taken out as far as they go.
std::string joined_path(std::string_view from, std::string_view href) {
  std::vector<std::string_view> parts;
  // Both paths feed one stack of segments. ".." takes off the last segment unless the stack is
  // empty or already ends in "..", so a climb above the start is kept: "a/b" with "../../../c"
  // gives "../c".
  auto take = [&](std::string_view path) {
    std::size_t at = 0;
    while (at <= path.size()) {
      const std::size_t slash = std::min(path.find('/', at), path.size());
      const std::string_view part = path.substr(at, slash - at);
      if (part == "..") {
        if (!parts.empty() && parts.back() != "..")
          parts.pop_back();
        else
          parts.push_back(part);
      } else if (!part.empty() && part != ".") {
        parts.push_back(part);
      }
      at = slash + 1;
    }
  };
  take(from);
  take(href);
  std::string s;
  for (const std::string_view p : parts) {
    if (!s.empty()) s += '/';
    s.append(p);
  }
  if (s.empty()) return ".";
  // Splitting at slashes loses a final one, so it is put back from `href`, where it marks a
  // folder.
  if (!href.empty() && href.back() == '/') s += '/';
  return s;
}

// A name that is safe as one file name: letters, digits, '.', '_' and
// '-'; a run of other bytes becomes one '_'; never starting with '.', '_'
// or '-' (so never "." or ".."), at most 100 bytes.
std::string file_safe(const std::string& name) {
  std::string s;
  for (const char c : name) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                       c == '-' || c == '.';
    // The look back at the last byte written also sees an underscore of the name's own, so "a_ b"
    // becomes "a_b". Each byte of a multibyte character counts as another byte of the same run.
    if (plain) s += c;
    else if (s.empty() || s.back() != '_') s += '_';
  }
  // When nothing but these three characters is left, the search gives npos and the whole string
  // goes, which leads to the name "scene" at the end.
  s.erase(0, s.find_first_not_of("._-"));
  // The cut comes before the tail is trimmed, since the cut itself can leave a '_' or '.' at the
  // end.
  if (s.size() > 100) s.resize(100);
  while (!s.empty() && (s.back() == '_' || s.back() == '.')) s.pop_back();
  return s.empty() ? "scene" : s;
}

std::string collection_of(const leader& l) {
  if (!l.error.empty() || !l.facts.satellite) return "spot-unknown";
  std::string id = "spot-" + std::to_string(*l.facts.satellite);
  // An instrument whose name starts with HRVIR gets "-hrvir" and any other name "-hrv". With no
  // instrument the id ends at the satellite's number, as in "spot-2".
  if (l.facts.instrument) id += l.facts.instrument->compare(0, 5, "HRVIR") == 0 ? "-hrvir" : "-hrv";
  return id;
}

std::string collection_title(const std::string& id) {
  if (id == "spot-unknown") return "SPOT scenes of unknown satellite";
  // The id is taken apart by position, as collection_of builds it for a one-digit satellite: in
  // "spot-4-hrvir" the digit is at 5 and the instrument starts at 7, which gives "SPOT 4 HRVIR".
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
    // A plain char may be negative from 0x80 up, and the shift below would then index outside
    // `hex`. As unsigned, the byte 0xC3 gives 12 and 3, hence "%C3".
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

// The path of `to` as seen from the folder `from`, both absolute with no
// link in them, as a URI reference.
std::string relative_href(const std::string& to, const std::string& from) {
  // the two split at their slashes; the folders they share left out
  auto segments = [](std::string_view p) {
    std::vector<std::string_view> s;
    for (std::size_t at = 0; at < p.size();) {
      const std::size_t slash = std::min(p.find('/', at), p.size());
      if (slash > at) s.push_back(p.substr(at, slash - at));
      at = slash + 1;
    }
    return s;
  };
  // With `to` "/d/shelf/a.dat" and `from` "/d/out/c/i", one segment is shared; the three left of
  // `from` become "../../../" and the rest of `to` follows, giving "../../../shelf/a.dat".
  const auto a = segments(to), b = segments(from);
  std::size_t shared = 0;
  while (shared < a.size() && shared < b.size() && a[shared] == b[shared]) ++shared;
  std::string r;
  for (std::size_t k = shared; k < b.size(); ++k) r += "../";
  for (std::size_t k = shared; k < a.size(); ++k) {
    r.append(a[k]);
    if (k + 1 < a.size()) r += '/';
  }
  // Equal paths leave nothing, written as "."; a `to` that is a parent of `from` leaves only
  // climbs, whose last slash is dropped.
  if (r.empty()) r = ".";
  else if (r.back() == '/') r.pop_back();
  return uri_path(r);
}

json link(const char* rel, const std::string& href, const std::string& title) {
  json l = {{"rel", rel}, {"href", href}, {"type", "application/json"}};
  if (!title.empty()) l["title"] = title;
  return l;
}

namespace {

// A band as STAC 1.1 lists it, with its place in the spectrum.
json band_json(const std::optional<std::string>& mode, int band) {
  // A band that band_of does not know gets a name such as "band7" and none of the eo fields.
  // Callers test for eo:common_name to tell the two kinds apart.
  const auto b = band_of(mode, band);
  if (!b) return {{"name", "band" + std::to_string(band)}};
  // The name is cut at its first space: "XS3 near infrared" would give the name "XS3" and leave
  // "near infrared" for the description. Without a space the whole string is the name.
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

}  // namespace

bool names_spectrum(const json& bands) {
  for (const auto& b : bands)
    if (b.contains("eo:common_name")) return true;
  return false;
}

namespace {

const char* media_type(const char* compression) {
  // Null stands for imagery that is not compressed and has to be tested before strcmp, which may
  // not be given null.
  if (compression == nullptr) return "application/octet-stream";
  if (std::strcmp(compression, "gzip") == 0) return "application/gzip";
  if (std::strcmp(compression, "bzip2") == 0) return "application/x-bzip2";
  if (std::strcmp(compression, "xz") == 0) return "application/x-xz";
  if (std::strcmp(compression, "zstd") == 0) return "application/zstd";
  return "application/octet-stream";
}

json file_asset(const file_facts& f, const std::string& href, const char* type, const char* title, const char* role) {
  return {{"href", href}, {"type", type},         {"title", title},
          {"roles", {role}},                    {"file:size", f.size},  {"file:checksum", f.checksum},
          {"bandpeel:modified", f.modified}};
}

}  // namespace

namespace {

// A file's size and modification time, ISO 8601 to the nanosecond.
file_facts facts_of(const std::string& path, const struct stat& st) {
  // gmtime_r fills this function's own tm, where gmtime would use a buffer shared by all threads.
  std::tm t{};
  const std::time_t seconds = st.st_mtim.tv_sec;
  gmtime_r(&seconds, &t);
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%09ldZ", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                t.tm_hour, t.tm_min, t.tm_sec, static_cast<long>(st.st_mtim.tv_nsec));
  // The checksum stays empty, as nothing here reads the file's contents; whoever has the bytes
  // fills it in.
  return file_facts{path, static_cast<std::uint64_t>(st.st_size), text, ""};
}

}  // namespace

std::optional<std::pair<std::string, file_facts>> read_with_facts(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::optional<std::pair<std::string, file_facts>> r;
  // fstat asks about the open descriptor, not the path, so size and time belong to the very file
  // that is read even if another is renamed over the path meanwhile. Anything but a regular file
  // is refused, as its size would not say how much to read.
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    std::string text(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t got = 0;
    while (got < text.size()) {
      const ssize_t n = read(fd, text.data() + got, text.size() - got);
      // A read may be interrupted or return less than asked for; the first is tried again and the
      // second continues from `got`. A return of 0 here means the file has become shorter since
      // fstat.
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    // A short read leaves the result empty rather than handing out part of a file. An empty file
    // passes with 0 of 0 bytes, so it gives an empty text and not nullopt.
    if (got == text.size()) r.emplace(std::move(text), facts_of(path, st));
  }
  close(fd);
  return r;
}

std::string read_text(const std::string& path) {
  auto r = read_with_facts(path);
  // An unreadable file and an empty one look the same to the caller; read_with_facts tells them
  // apart.
  return r ? std::move(r->first) : std::string();
}

std::optional<file_facts> stat_file(const std::string& path) {
  struct stat st {};
  // stat follows links and opens nothing, so this answers for other kinds of file too, where
  // read_with_facts takes regular ones only.
  if (stat(path.c_str(), &st) != 0) return std::nullopt;
  return facts_of(path, st);
}

std::string damaged_report(const std::string& path, const std::string& message, std::uint64_t record,
                           std::uint64_t offset) {
  return "bandpeel: " + path + ": damaged: " + message + " (record " + std::to_string(record) + ", at byte " +
         std::to_string(offset) + "); its Item is marked damaged\n";
}

std::string cog_key(const std::optional<std::string>& mode, int band) {
  // band_json sets "name" on both of its ways out, so at() finds it for an unknown band as well.
  std::string name = band_json(mode, band).at("name").get<std::string>();
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name;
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
    const bool wide = parts.cog_units != pixel_units::dn;
    json band = band_json(parts.mode, b);
    band["nodata"] = 0;
    band["data_type"] = wide ? "uint16" : "uint8";
    // Two ways of indexing meet here: solar_illumination goes by the band's place in parts.bands,
    // while gains and offsets go by the band's number less one.
    const auto k = static_cast<std::size_t>(std::find(parts.bands.begin(), parts.bands.end(), b) - parts.bands.begin());
    if (k < parts.solar_illumination.size() && parts.solar_illumination[k] && band.contains("eo:common_name"))
      band["eo:solar_illumination"] = *parts.solar_illumination[k];
    listed.push_back(band);
    json r = {{"nodata", 0}, {"data_type", wide ? "uint16" : "uint8"}};
    if (parts.resolution) r["spatial_resolution"] = *parts.resolution;
    // For a band number of 0 this wraps round to a huge index, which is why the uses below test b
    // >= 1 and compare `at` with the size first.
    const auto at = static_cast<std::size_t>(b - 1);
    if (parts.cog_units == pixel_units::reflectance) {
      // ten thousandths of reflectance, as the other archives store it
      r["scale"] = 0.0001;
      r["offset"] = 0.0;
    } else if (parts.cog_units == pixel_units::radiance) {
      // A stored sample of 8050 reads as 80.5 in the unit below.
      r["scale"] = 0.01;
      r["offset"] = 0.0;
      r["unit"] = "W m-2 sr-1 um-1";
    } else if (b >= 1 && at < parts.gains.size() && parts.gains[at] && *parts.gains[at] != 0) {
      // With a gain of 0.8 and no offset the scale is 1.25, so a digital number of 100 reads as
      // 125. A missing or zero gain skips this branch, which avoids the division by zero and
      // leaves the band without scale, offset and unit.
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
    // The names bind to the members of cog_grid in the order they are declared, so a member added
    // or moved there has to be followed here.
    const auto& [w, h, t, north_up, epsg, projected] = g->second;
    a["proj:code"] = "EPSG:" + std::to_string(epsg);
    a["proj:epsg"] = epsg;
    // The projection extension lists rows before columns, so the height comes first.
    a["proj:shape"] = {h, w};
    a["proj:transform"] = {t[0], t[1], t[2], t[3], t[4], t[5]};
    // the corners' longitudes and latitudes, at pixel corners (0, 0), (w, 0), (0, h), (w, h)
    const double cols[4] = {0, static_cast<double>(w), 0, static_cast<double>(w)};
    const double rows[4] = {0, 0, static_cast<double>(h), static_cast<double>(h)};
    double lon[4], lat[4];
    // On a turned grid the extremes can fall on any corner, so all four are computed. For 100 by
    // 50 pixels and the transform 2, 0, 500, 0, -2, 900, the first coordinate runs from 500 to 700
    // and the second from 900 down to 800, giving the box 500, 800, 700, 900.
    for (int k = 0; k < 4; ++k) {
      lon[k] = t[0] * cols[k] + t[1] * rows[k] + t[2];
      lat[k] = t[3] * cols[k] + t[4] * rows[k] + t[5];
    }
    a["proj:bbox"] = {*std::min_element(lon, lon + 4), *std::min_element(lat, lat + 4),
                      *std::max_element(lon, lon + 4), *std::max_element(lat, lat + 4)};
  }
  // the gains the physical units were made with: the leader's
  if (parts.cog_units != pixel_units::dn) {
    json gains = json::array();
    for (const int b : bands) {
      const auto at = static_cast<std::size_t>(b - 1);
      // An unknown gain is written as null so that the list keeps one place for each band, in the
      // order of `bands`.
      gains.push_back(b >= 1 && at < parts.gains.size() && parts.gains[at] ? json(*parts.gains[at]) : json(nullptr));
    }
    a["bandpeel:calibration_gains"] = gains;
  }
  if (parts.cogs_partial) {
    a["description"] = "The scene's rows before its damage; the rest of it is not in this image.";
    a["bandpeel:partial"] = true;
  }
  return a;
}

}  // namespace

std::string shelf_href(const std::string& found, const std::string& real, const planned_item& p,
                       const catalog_settings& settings) {
  // The relative form needs both paths free of links, hence the real path and dir_real. The URL
  // form below uses the path as found, because the URL stands for the path as it was given.
  if (settings.data_href.empty()) return relative_href(real, p.dir_real);
  const fs::path path(found);
  const fs::path below =
      p.scene.under_file ? path.filename() : path.lexically_relative(fs::path(p.scene.under)).lexically_normal();
  // With "shelf" given, "shelf/a/IMAG.DAT" found and "/data" as the URL, this gives
  // "/data/a/IMAG.DAT". Only the part below is percent-encoded; the URL is used as written.
  return settings.data_href + "/" + uri_path(below.generic_string());
}

std::string item_text(const planned_item& item, const item_parts& parts, const catalog_settings& settings) {
  // parts.stac must not be null, and the Item it points to is changed although `parts` is const.
  // Each call needs a fresh Item, since the extensions are appended to those already listed.
  json& j = *parts.stac;
  j["id"] = item.id;
  json bands = json::array();
  for (std::size_t k = 0; k < parts.bands.size(); ++k) {
    json band = band_json(parts.mode, parts.bands[k]);
    // the band's solar irradiance, where the COGs are in reflectance
    if (k < parts.solar_illumination.size() && parts.solar_illumination[k] && band.contains("eo:common_name"))
      band["eo:solar_illumination"] = *parts.solar_illumination[k];
    bands.push_back(band);
  }
  std::vector<std::string> extensions = j.value("stac_extensions", std::vector<std::string>{});
  extensions.push_back(extension_url("file", "v2.1.0"));
  if (names_spectrum(bands)) extensions.push_back(extension_url("eo", "v2.0.0"));
  j["stac_extensions"] = extensions;
  // An ordered_json object keeps its members in a vector, so adding a key to `j` may move them and
  // leave `p` dangling. The writes through `p` therefore come before "links" and "assets" are set.
  json& p = j["properties"];
  if (parts.mode) p["bandpeel:mode"] = *parts.mode;
  p["bands"] = bands;
  p["bandpeel:state"] = parts.state;
  if (!parts.reasons.empty()) p["bandpeel:reasons"] = parts.reasons;
  if (parts.damage)
    p["bandpeel:damage"] = {{"message", parts.damage->message}, {"record", parts.damage->record}, {"offset", parts.damage->offset}};
  // The Item lies in OUT/<collection>/<id>/, so its Collection is one folder up and the root
  // Catalog two.
  j["links"] = json::array({link("root", "../../catalog.json", "catalogue"),
                            link("parent", "../collection.json", collection_title(item.collection)),
                            link("collection", "../collection.json", collection_title(item.collection))});
  json assets = json::object();
  json data = file_asset(parts.imagery, shelf_href(item.scene.imagery, item.scene.real, item, settings), media_type(parts.compression),
                         "Imagery", "data");
  data["bands"] = bands;
  assets["data"] = data;
  if (parts.leader) {
    json m = file_asset(*parts.leader, shelf_href(item.scene.leader, item.scene.leader_real, item, settings), "application/octet-stream",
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
    // One Item should not name two versions of the same extension, so the newer one is taken out
    // before v1.2.0 goes in. The erase does nothing when it was not listed.
    std::erase(extensions, extension_url("projection", "v2.0.0"));
    extensions.push_back(extension_url("projection", "v1.2.0"));
  }
  if (cogs) extensions.push_back(extension_url("raster", "v1.1.0"));
  j["stac_extensions"] = extensions;
  j["assets"] = assets;
  // STAC asks for this field wherever an Item has a link of relation "collection", as set above.
  j["collection"] = item.collection;
  return text_of(j);
}

bool write_if_changed(const std::string& path, const std::string& bytes) {
  struct stat st {};
  // The size is compared first, so a file of another length is rewritten without being read. An
  // unchanged file keeps its modification time.
  if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) == bytes.size() &&
      read_text(path) == bytes)
    return false;
  // The temporary lies in the same folder, so the rename stays within one file system and readers
  // see either the old file or the whole new one. The process id keeps two runs from sharing a
  // temporary.
  const std::string temporary = path + ".part" + std::to_string(getpid());
  int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0 && errno == ENOENT) {  // its folder is made on the first file
    std::error_code ec;
    // The error code is not looked at: if the folder could not be made, the second open fails and
    // its errno is reported.
    fs::create_directories(fs::path(path).parent_path(), ec);
    fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  }
  if (fd < 0) pm_error("cannot write " + temporary + ": " + std::strerror(errno));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // close and unlink may change errno, so it is saved before the clean-up.
      const int problem = errno;
      close(fd);
      unlink(temporary.c_str());
      pm_error("cannot write " + temporary + ": " + std::strerror(problem));
    }
    done += static_cast<std::size_t>(n);
  }
  // Some file systems report a failed write only at close, so the old file is replaced after close
  // has succeeded. On failure the temporary is removed and the old file stays.
  if (close(fd) != 0 || rename(temporary.c_str(), path.c_str()) != 0) {
    const int problem = errno;
    unlink(temporary.c_str());
    pm_error("cannot write " + path + ": " + std::strerror(problem));
  }
  return true;
}

