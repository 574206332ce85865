#include "catalog/catalog_build.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "catalog/catalog_page.h"
#include "catalog/spill.h"
#include "scene/leader.h"
#include "scene/scene_report.h"
#include "support/fatal_error.h"

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

// The build's parts, in a namespace of their own (the build's state
// holds some of them, so they are not in an unnamed one).
namespace build_parts {

constexpr char index_name[] = ".bandpeel-index";      // the last whole run's record
constexpr char journal_name[] = ".bandpeel-journal";  // this run's, as it goes
constexpr char scratch_name[] = ".bandpeel-run";      // what waits on disk during a run
constexpr int record_version = 2;

// A file written as it goes under a temporary name, put in place at the
// end unless the file there holds the same bytes already. While the bytes
// are those of the file there, nothing is written: they are only compared
// (a rerun that changes nothing reads its files once and writes none).
class streamed_file {
 public:
  // `temporary`: the name it is written under; default PATH.partPID.
  explicit streamed_file(std::string path, std::string temporary = "")
      : path_(std::move(path)),
        temporary_(temporary.empty() ? path_ + ".part" + std::to_string(getpid()) : std::move(temporary)) {
    std::error_code ec;
    fs::create_directories(fs::path(path_).parent_path(), ec);
    old_ = std::fopen(path_.c_str(), "rb");
    if (old_ != nullptr) {
      old_buffer_ = std::make_unique_for_overwrite<char[]>(spill_buffer);
      std::setvbuf(old_, old_buffer_.get(), _IOFBF, spill_buffer);
    }
  }
  ~streamed_file() {
    if (old_ != nullptr) std::fclose(old_);
    if (file_) {
      file_.reset();
      if (!committed_) unlink(temporary_.c_str());
    }
  }
  streamed_file(const streamed_file&) = delete;
  streamed_file& operator=(const streamed_file&) = delete;
  void add(std::string_view bytes) {
    if (!file_) {
      if (old_ != nullptr) {
        compared_.resize(bytes.size());
        if (std::fread(compared_.data(), 1, bytes.size(), old_) == bytes.size() &&
            std::memcmp(compared_.data(), bytes.data(), bytes.size()) == 0) {
          same_ += bytes.size();
          return;
        }
      }
      diverge();
    }
    file_->add_bytes(bytes);
  }
  // True when the file was written (it was missing or differed).
  bool commit() {
    if (!file_) {
      if (old_ != nullptr && std::fgetc(old_) == EOF && std::ferror(old_) == 0) {
        std::fclose(old_);
        old_ = nullptr;
        return false;
      }
      diverge();
    }
    file_->close();
    committed_ = true;
    if (rename(temporary_.c_str(), path_.c_str()) != 0) {
      const int problem = errno;
      unlink(temporary_.c_str());
      pm_error("cannot write " + path_ + ": " + std::strerror(problem));
    }
    return true;
  }

 private:
  // The bytes differ from the file there: from here on they are written,
  // after those that were the same.
  void diverge() {
    file_ = std::make_unique<spill_writer>(temporary_);
    if (old_ == nullptr) return;
    std::rewind(old_);
    std::vector<char> b(spill_buffer);
    for (std::uint64_t left = same_; left > 0;) {
      const std::size_t n = std::fread(b.data(), 1, std::min<std::uint64_t>(left, b.size()), old_);
      if (n == 0) pm_error("cannot read " + path_ + ": it changed while it was read");
      file_->add_bytes({b.data(), n});
      left -= n;
    }
    std::fclose(old_);
    old_ = nullptr;
  }
  std::string path_, temporary_;
  std::FILE* old_ = nullptr;
  std::unique_ptr<char[]> old_buffer_;
  std::vector<char> compared_;
  std::uint64_t same_ = 0;
  std::unique_ptr<spill_writer> file_;
  bool committed_ = false;
};

// True when no segment of `path` is ".", ".." or empty (but a last one,
// after a closing slash).
bool plain_path(std::string_view path) {
  for (std::size_t at = 0; at < path.size();) {
    const std::size_t slash = std::min(path.find('/', at), path.size());
    const std::string_view part = path.substr(at, slash - at);
    if (part.empty() || part == "." || part == "..") return false;
    at = slash + 1;
  }
  return true;
}

// Appends `from` / `href` to `s`, as joined_path makes it: the common
// case (an href that climbs out of its folder with leading "../", then
// plain) without taking either apart.
void join_into(std::string& s, std::string_view from, std::string_view href) {
  std::size_t up = 0;
  while (href.substr(up * 3, 3) == "../") ++up;
  const std::string_view rest = href.substr(up * 3);
  if (!plain_path(rest) || !plain_path(from)) {
    s += joined_path(from, href);
    return;
  }
  std::size_t keep = from.size(), climbed = 0;
  while (climbed < up && keep > 0) {
    const std::size_t slash = from.rfind('/', keep - 1);
    keep = slash == std::string_view::npos ? 0 : slash;
    ++climbed;
  }
  const std::size_t mark = s.size();
  s.append(from.substr(0, keep));
  for (std::size_t k = climbed; k < up; ++k) {
    if (s.size() > mark) s += '/';
    s += "..";
  }
  if (!rest.empty()) {
    if (s.size() > mark) s += '/';
    s.append(rest);
  }
  if (s.size() == mark) s += '.';
}

// An Item's text as a feature of an ItemCollection in the folder `from`
// above the Item's own (its relative links and hrefs made relative to that
// folder), at depth 2. The Item's text is the catalogue's own: a key a
// line, so an href is a line that starts with "href".
std::string feature_text(std::string_view item, const std::string& from) {
  std::string s;
  s.reserve(item.size() + item.size() / 8);
  if (!item.empty() && item.back() == '\n') item.remove_suffix(1);
  std::size_t at = 0;
  constexpr std::string_view key = "\"href\": \"";
  while (at <= item.size()) {
    const std::size_t end = std::min(item.find('\n', at), item.size());
    std::string_view line = item.substr(at, end - at);
    s += "    ";
    const std::size_t text_at = line.find_first_not_of(' ');
    const std::size_t value_at = text_at == std::string_view::npos ? 0 : text_at + key.size();
    std::size_t value_end = std::string_view::npos;
    if (text_at != std::string_view::npos && line.substr(text_at, key.size()) == key)
      value_end = line.find('"', value_at);
    if (value_end != std::string_view::npos) {
      const std::string href(line.substr(value_at, value_end - value_at));
      s.append(line.substr(0, value_at));
      if (href.empty() || href[0] == '/' || href.find("://") != std::string::npos)
        s += href;
      else
        join_into(s, from, href);
      s.append(line.substr(value_end));
    } else {
      s.append(line);
    }
    if (end == item.size()) break;
    s += '\n';
    at = end + 1;
  }
  return s;
}

// Fields apart by NULs, which no path and no JSON text holds.
std::string joined(std::initializer_list<std::string_view> fields) {
  std::string s;
  for (const std::string_view f : fields) {
    if (!s.empty() || f.data() != fields.begin()->data()) s += '\0';
    s.append(f);
  }
  return s;
}

// The first `n` fields of `text` (the last holding the rest); empty when
// there are fewer.
std::vector<std::string_view> fields_of(std::string_view text, std::size_t n) {
  std::vector<std::string_view> f;
  std::size_t at = 0;
  while (f.size() + 1 < n) {
    const std::size_t nul = text.find('\0', at);
    if (nul == std::string_view::npos) return {};
    f.push_back(text.substr(at, nul - at));
    at = nul + 1;
  }
  f.push_back(text.substr(at));
  return f;
}

std::optional<std::uint64_t> number_of(std::string_view text) {
  std::uint64_t n = 0;
  if (text.empty() || text.size() > 19) return std::nullopt;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n;
}

// Where a scene lies on the shelf, as its entry on the page names it: its
// imagery's folder below the folder given ("1994/toulouse"), or that
// folder's own name.
std::string shelf_name(const shelf_scene& s) {
  const fs::path dir = fs::path(s.imagery).parent_path();
  if (!s.under_file) {
    const fs::path below = dir.lexically_relative(s.under);
    if (!below.empty() && below != "." && *below.begin() != "..") return below.generic_string();
  }
  const std::string own = dir.filename().string();
  return own.empty() || own == "." ? fs::path(s.imagery).filename().string() : own;
}

// What the last run recorded of one Item, and what this run records.
struct item_record {
  std::string real, imagery, leader;
  std::uint64_t imagery_size = 0, leader_size = 0;
  std::string imagery_modified, leader_modified;
  std::string collection, base, id;
  std::uint64_t item_size = 0;
  std::string item_modified;
  std::vector<std::string> beside;  // the files beside the Item that it names
  std::string data_href, metadata_href;
  std::string page, where, details;  // its entry on the page, where it lies and its details (see page_entry)
  std::string item;  // what its Collection gathers of it: its box and some properties, compact JSON

  std::string text() const {
    std::string names;
    for (const std::string& b : beside) names += (names.empty() ? "" : "/") + b;
    const std::string sizes[3] = {std::to_string(imagery_size), std::to_string(leader_size), std::to_string(item_size)};
    return joined({real, imagery, leader, sizes[0], imagery_modified, sizes[1], leader_modified, collection, base, id,
                   sizes[2], item_modified, names, data_href, metadata_href, page, where, details, item});
  }
  static std::optional<item_record> of(std::string_view text) {
    const auto f = fields_of(text, 19);
    if (f.empty()) return std::nullopt;
    item_record r;
    const auto a = number_of(f[3]), b = number_of(f[5]), c = number_of(f[10]);
    if (!a || !b || !c) return std::nullopt;
    r.real = f[0];
    r.imagery = f[1];
    r.leader = f[2];
    r.imagery_size = *a;
    r.imagery_modified = f[4];
    r.leader_size = *b;
    r.leader_modified = f[6];
    r.collection = f[7];
    r.base = f[8];
    r.id = f[9];
    r.item_size = *c;
    r.item_modified = f[11];
    for (std::size_t at = 0; at < f[12].size();) {
      const std::size_t slash = std::min(f[12].find('/', at), f[12].size());
      r.beside.emplace_back(f[12].substr(at, slash - at));
      at = slash + 1;
    }
    r.data_href = f[13];
    r.metadata_href = f[14];
    r.page = f[15];
    r.where = f[16];
    r.details = f[17];
    r.item = f[18];
    return r;
  }
};

// The first record of a run's record: what the Items depend on beyond
// their scenes. A record made under other settings is not used.
std::string header_text(const catalog_settings& s) {
  const char* cog = s.cog == cog_kind::none ? "" : s.cog == cog_kind::north_up ? "north-up" : "turned";
  json header = json::object({{"bandpeel catalogue record", record_version}, {"out", s.out_real}, {"cog", cog},
                              {"data_href", s.data_href}});
  // the COGs' grid, where it is not the north-up one
  if (!s.crs.empty()) {
    header["crs"] = s.crs;
    header["resolution"] = s.resolution;
  }
  if (s.units != pixel_units::dn) header["units"] = s.units == pixel_units::reflectance ? "reflectance" : "radiance";
  return compact(header);
}

// One record of the last run's, read in the order of the scenes' real
// paths alongside the scenes found.
class record_source {
 public:
  record_source(const std::string& path, const std::string& header) {
    if (access(path.c_str(), R_OK) != 0) return;
    try {
      reader_ = std::make_unique<spill_reader>(path);
      std::string first;
      if (!reader_->next(first) || first != header) reader_.reset();
    } catch (const fatal_error&) {
      reader_.reset();
    }
  }
  // The text of the record of the scene at `real`, if there is one.
  std::optional<std::string> find(const std::string& real) {
    while (reader_) {
      if (!held_) {
        try {
          if (!reader_->next(text_)) {
            reader_.reset();
            break;
          }
        } catch (const fatal_error&) {  // a run stopped while writing it: what came before stands
          reader_.reset();
          break;
        }
        // only the real path, until it is the one asked for
        const std::size_t nul = text_.find('\0');
        if (nul == std::string::npos) continue;
        held_real_ = text_.substr(0, nul);
        held_ = true;
      }
      if (held_real_ < real) {
        held_ = false;
        continue;
      }
      if (held_real_ == real) {
        held_ = false;
        return std::move(text_);
      }
      break;
    }
    return std::nullopt;
  }

 private:
  std::unique_ptr<spill_reader> reader_;
  std::string text_, held_real_;
  bool held_ = false;
};

// One Collection's Items as they go by: what its extent and summaries
// need, and its files' parts.
struct collection_state {
  std::size_t items = 0;
  std::size_t with_leader = 0, with_look = 0, with_cogs = 0, damaged = 0, incomplete = 0;
  std::set<std::string> platforms, instruments, levels, band_names;
  std::set<double> gsds;
  json bands = json::array();
  // The Items' longitudes, in cells of a tenth of a degree: in each cell
  // touched, the least west and the greatest east of the Items that touch
  // it (none touched: west NaN). Memory stays the same whatever the number
  // of Items; every gap between Items of two cells and more is found as
  // it is, to the Items' own edges.
  static constexpr int cells = 3600;
  std::vector<double> west_in, east_in;
  bool placed = false;
  double south = 90, north = -90;
  std::string first, last;
  std::unique_ptr<streamed_file> features;  // OUT/<id>/items.json
  std::unique_ptr<spill_writer> links;      // its links to its Items
  std::unique_ptr<spill_writer> in_root;    // its Items as OUT/items.json holds them

  static int cell_of(double lon) {
    const double c = std::floor((lon + 180) * 10);
    return c < 0 ? 0 : c >= cells ? cells - 1 : static_cast<int>(c);
  }
  void take_span(double west, double east) {
    if (west_in.empty()) {
      west_in.assign(cells, std::numeric_limits<double>::quiet_NaN());
      east_in.assign(cells, std::numeric_limits<double>::quiet_NaN());
    }
    placed = true;
    for (int c = cell_of(west), last = cell_of(east); c <= last; ++c) {
      const auto k = static_cast<std::size_t>(c);
      west_in[k] = std::isnan(west_in[k]) ? west : std::min(west_in[k], west);
      east_in[k] = std::isnan(east_in[k]) ? east : std::max(east_in[k], east);
    }
  }

  void gather(const json& item) {
    ++items;
    bool cog = false;
    for (const auto& key : item.value("has", json::array())) {
      if (key == "metadata") ++with_leader;
      else if (key == "thumbnail") ++with_look;
      else cog = true;
    }
    if (cog) ++with_cogs;
    const std::string state = item["properties"].value("bandpeel:state", "");
    if (state == "damaged") ++damaged;
    if (state == "incomplete") ++incomplete;
    if (item.contains("bbox") && item["bbox"].is_array() && item["bbox"].size() == 4) {
      const auto b = item["bbox"].get<std::vector<double>>();
      south = std::min(south, b[1]);
      north = std::max(north, b[3]);
      if (b[0] <= b[2]) {
        take_span(b[0], b[2]);
      } else {
        take_span(b[0], 180);
        take_span(-180, b[2]);
      }
    }
    const json& p = item["properties"];
    auto take = [&](const char* key) {
      if (!p.contains(key) || !p[key].is_string()) return;
      const std::string t = p[key].get<std::string>();
      if (first.empty() || t < first) first = t;
      if (last.empty() || t > last) last = t;
    };
    take("datetime");
    take("start_datetime");
    take("end_datetime");
    if (p.contains("platform")) platforms.insert(p["platform"].get<std::string>());
    if (p.contains("instruments"))
      for (const auto& s : p["instruments"]) instruments.insert(s.get<std::string>());
    if (p.contains("processing:level")) levels.insert(p["processing:level"].get<std::string>());
    if (p.contains("gsd")) gsds.insert(p["gsd"].get<double>());
    if (p.contains("bands"))
      for (const auto& b : p["bands"])
        if (band_names.insert(b["name"].get<std::string>()).second) bands.push_back(b);
  }

  // The union of the Items' boxes: the first box the whole extent (its
  // west east of its east where it crosses the 180th meridian), then, when
  // it does, one box each side.
  json spatial_extent() {
    if (!placed) return json::array({json::array({-180, -90, 180, 90})});
    // the runs of touched cells; the widest gap between two, the one
    // across 180 included
    std::vector<std::pair<double, double>> runs;  // each one's west and east
    for (std::size_t c = 0; c < cells; ++c) {
      if (std::isnan(west_in[c])) continue;
      if (c > 0 && !std::isnan(west_in[c - 1]))
        runs.back().second = std::max(runs.back().second, east_in[c]);
      else
        runs.push_back({west_in[c], east_in[c]});
    }
    double best_gap = -1, west = runs.front().first, east = runs.back().second;
    if (runs.size() > 1 || std::isnan(west_in.front()) || std::isnan(west_in.back())) {
      for (std::size_t k = 0; k < runs.size(); ++k) {
        const auto& a = runs[k];
        const auto& b = runs[(k + 1) % runs.size()];
        const double gap = k + 1 < runs.size() ? b.first - a.second : (b.first + 360) - a.second;
        if (gap > best_gap) {
          best_gap = gap;
          east = a.second;
          west = b.first;
        }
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

  // What the Collection holds: "SPOT 2 HRV scenes: 12 Items, each with
  // its imagery, leader and quick look; 1 damaged." Each file is said of
  // every Item only where every Item has it.
  std::string description(const std::string& id) const {
    auto n = [](std::size_t k, const char* one, const char* many) { return std::to_string(k) + " " + (k == 1 ? one : many); };
    std::string s = id == "spot-unknown"
                        ? "SPOT scenes whose satellite is not known: their leader is missing or could not be read, so "
                          "they have no place on the map and no date. "
                        : collection_title(id) + " scenes: ";
    s += n(items, "Item", "Items");
    std::vector<std::string> every{"imagery"}, some;
    auto file = [&](std::size_t k, const char* what, const char* a_what) {
      if (k == items) every.push_back(what);
      else if (k > 0) some.push_back(std::to_string(k) + " with " + a_what);
    };
    file(with_leader, "leader", "a leader");
    file(with_look, "quick look", "a quick look");
    file(with_cogs, "COGs", "COGs");
    s += items == 1 ? ", with its " : ", each with its ";
    for (std::size_t k = 0; k < every.size(); ++k)
      s += (k == 0 ? "" : k + 1 == every.size() ? " and " : ", ") + every[k];
    for (const std::string& t : some) s += "; " + t;
    if (damaged > 0) s += "; " + std::to_string(damaged) + " damaged";
    if (incomplete > 0) s += "; " + std::to_string(incomplete) + " incomplete";
    return s + ".";
  }

  // The Collection without its links to its Items.
  json head(const std::string& id, const catalog_settings& settings) {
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
    c["description"] = description(id);
    c["license"] = settings.license;
    const json interval = json::array(
        {json::array({first.empty() ? json(nullptr) : json(first), last.empty() ? json(nullptr) : json(last)})});
    c["extent"] = {{"spatial", {{"bbox", spatial_extent()}}}, {"temporal", {{"interval", interval}}}};
    c["summaries"] = summaries;
    json links = json::array({link("root", "../catalog.json", "catalogue"), link("parent", "../catalog.json", "catalogue")});
    json items_link =
        link("items", "./" + std::string(item_collection_file), "The Collection's Items, as one GeoJSON FeatureCollection");
    items_link["type"] = "application/geo+json";
    links.push_back(items_link);
    c["links"] = links;
    return c;
  }
};

// What the Collection takes of an Item.
json gathered_of(const json& item) {
  json kept_item;
  if (item.contains("bbox")) kept_item["bbox"] = item["bbox"];
  json p = json::object();
  const json& from = item["properties"];
  for (const char* key : {"datetime", "start_datetime", "end_datetime", "platform", "instruments", "processing:level",
                          "gsd", "bands", "bandpeel:state", "bandpeel:damage"})
    if (from.contains(key)) p[key] = from[key];
  kept_item["properties"] = p;
  // which files it has beside its imagery, for the Collection's description
  json has = json::array();
  for (const auto& [key, a] : item["assets"].items())
    if (key == "metadata" || key == "thumbnail" || a.value("type", "").find("geotiff") != std::string::npos) has.push_back(key);
  kept_item["has"] = has;
  return kept_item;
}

// The files a catalogue writes beside an Item: its quick look and COGs.
bool ours(const std::string& name) {
  return name == thumbnail_file || (name.size() > 4 && name.compare(name.size() - 4, 4, ".tif") == 0);
}

// A file a run stopped between writing it under its temporary name and
// renaming it left behind ("item.json.part1234").
bool left_over(const std::string& name) {
  const auto part = name.rfind(".part");
  return part != std::string::npos && part + 5 < name.size() &&
         name.find_first_not_of("0123456789", part + 5) == std::string::npos;
}

// Looks through an Item's folder: true when its Item and every file it
// names beside it are there. Files of ours it does not name (left by a
// run stopped half way, or by one with other settings) are removed, so
// that the folder is as a fresh run makes it; so is what a run stopped
// while writing a file left.
bool folder_holds(const std::string& dir, const std::string& id, const std::vector<std::string>& beside) {
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return false;
  const std::string item_name = id + ".json";
  bool item = false;
  std::size_t named = 0;
  while (const dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name == item_name) {
      item = true;
    } else if (ours(name) || left_over(name)) {
      if (std::find(beside.begin(), beside.end(), name) != beside.end())
        ++named;
      else if (e->d_type == DT_REG || e->d_type == DT_UNKNOWN)
        unlink((dir + "/" + name).c_str());
    }
  }
  closedir(d);
  return item && named == beside.size();
}

// Removes an Item's folder that no scene has any more: its Item, its
// quick look and COGs, and the folder once empty. Only files a catalogue
// writes are touched.
void remove_item(const fs::path& dir) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    const std::string name = e.path().filename().string();
    if ((name == dir.filename().string() + ".json" || ours(name) || left_over(name)) && e.is_regular_file(ec))
      fs::remove(e.path(), ec);
  }
  fs::remove(dir, ec);  // only when empty
}

// Calls `take` with the name and type (DT_*) of each entry of the folder
// `path` but "." and "..": a folder of a hundred thousand Items read in
// few large reads.
template <typename F>
void list_folder(const std::string& path, F take) {
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  std::vector<char> buffer(std::size_t{1} << 18);
  for (;;) {
    const long n = syscall(SYS_getdents64, fd, buffer.data(), buffer.size());
    if (n <= 0) break;
    for (long at = 0; at < n;) {
      const auto* e = reinterpret_cast<const dirent64*>(buffer.data() + at);
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) take(e->d_name, e->d_type);
      at += e->d_reclen;
    }
  }
  close(fd);
}

// Removes what runs stopped while writing left in OUT and the page's
// folder (the Collections' are seen to as their Items' folders are
// listed, an Item's as it is put in place).
void remove_leftovers(const std::string& out) {
  for (const std::string& folder : {out, out + "/page", out + "/page/shapes"})
    list_folder(folder, [&](const char* name, unsigned char type) {
      if (type != DT_DIR && left_over(name)) unlink((folder + "/" + name).c_str());
    });
}

// A scene as planned: found, its Collection and id as its leader (or the
// last run's record) gives them, and the last run's record where the
// scene's files are as they were.
struct plan_record {
  shelf_scene scene;
  std::string collection, base;
  std::string record;  // the last run's record's text, or empty

  std::string text() const {
    return joined({scene.imagery, scene.leader, scene.real, scene.leader_real, scene.under,
                   scene.under_file ? "1" : "0", collection, base, record});
  }
  static plan_record of(const std::string& text) {
    const auto f = fields_of(text, 9);
    if (f.empty()) pm_error("internal: a plan not whole");
    plan_record p;
    p.scene.imagery = f[0];
    p.scene.leader = f[1];
    p.scene.real = f[2];
    p.scene.leader_real = f[3];
    p.scene.under = f[4];
    p.scene.under_file = f[5] == "1";
    p.collection = f[6];
    p.base = f[7];
    p.record = f[8];
    return p;
  }
};

std::string key_record(const std::string& collection, const std::string& base, std::size_t place) {
  char n[24];
  std::snprintf(n, sizeof n, "%020zu", place);
  return collection + "/" + base + '\0' + n;
}

}  // namespace build_parts

using namespace build_parts;

struct catalog_build::state {
  catalog_settings settings;
  std::vector<std::string> problems;
  std::string scratch;  // OUT/.bandpeel-run
  std::size_t scenes = 0;
  std::unique_ptr<spill_reader> plans;
  std::size_t handed = 0;  // scenes taken from the plans
  // scenes whose ids are not their leaders': the second and later of one id
  std::unordered_map<std::size_t, std::string> renamed;

  // What an Item adds to the files that hold it, made ready away from
  // the thread that puts Items in place.
  struct parts {
    std::string features, in_root;  // its feature in its Collection's ItemCollection, and the root's
    std::string page, where, details;  // its entry on the page, where it lies, its details
    std::string record;             // its record for the next run; empty: none (made again next time)
    json gathered;                  // what its Collection gathers of it
  };
  // A scene as it waits its turn: handed out to be read, or its Item kept
  // and ready.
  struct waiting {
    planned_item item;
    std::string base;  // the id its leader gives, before any "-2"
    bool kept = false;
    parts ready;       // a kept Item's
    std::string kept_report;
    bool given = false;
    item_outcome outcome;
  };
  std::map<std::size_t, waiting> queue;
  std::size_t next_in_place = 0, out = 0, window = 1024;

  // the plans read ahead, each kept Item's parts made ready, by a thread
  // of their own
  std::thread ahead;
  std::mutex ahead_lock;
  std::condition_variable ahead_room, ahead_filled;
  static constexpr std::size_t ahead_batch = 16;
  std::deque<waiting> prepared;  // made ready, not yet taken
  std::deque<waiting> taken;     // taken, not yet handed out (the handing thread's own)
  // placed, to be let go by the thread that made them (memory goes back
  // to the thread's own heap, with no lock between the threads on each
  // string)
  std::vector<waiting> spent, to_let_go;
  std::string ahead_failure;
  bool stopping = false;
  void read_ahead();
  waiting prepare(std::size_t place, const std::string& plan_text);

  std::unique_ptr<streamed_file> journal;  // this run's record: the index, once whole
  std::unique_ptr<record_sorter> wanted;  // "collection/id" of each Item
  std::unique_ptr<record_sorter> shapes;  // "cell\tnumber\twhere" of each Item with a place
  std::map<std::string, collection_state> collections;
  // the page's parts of each kind: the one being written, its entries, the parts done
  struct page_stream {
    std::unique_ptr<streamed_file> file;
    std::unique_ptr<page_part> part;
    std::size_t entries = 0, parts = 0;
  };
  page_stream page_streams[std::size(page_kinds)];
  build_counts counts;
  std::function<void(const std::string&, bool)> tell;

  void plan(const std::vector<std::string>& paths);
  void put_in_place();
  void place(std::size_t at, waiting& w);
  void add_item(const planned_item& p, const parts& ready);
  void close_page_part(page_stream& stream);
  std::vector<std::string> write_shapes();
};

catalog_build::catalog_build(catalog_settings settings, const std::vector<std::string>& paths)
    : s_(std::make_unique<state>()) {
  s_->settings = std::move(settings);
  std::error_code ec;
  fs::create_directories(s_->settings.out, ec);
  s_->settings.out_real = fs::weakly_canonical(fs::absolute(s_->settings.out), ec).string();
  s_->scratch = (fs::path(s_->settings.out) / scratch_name).string();
  fs::remove_all(s_->scratch, ec);  // a stopped run's
  if (!fs::create_directories(s_->scratch, ec) && !fs::is_directory(s_->scratch))
    pm_error("cannot write " + s_->scratch + ": " + (ec ? ec.message() : "not a folder"));
  s_->plan(paths);
}

catalog_build::~catalog_build() {
  if (!s_) return;
  if (s_->ahead.joinable()) {
    {
      std::lock_guard<std::mutex> held(s_->ahead_lock);
      s_->stopping = true;
      s_->ahead_room.notify_all();
    }
    s_->ahead.join();
  }
  s_->plans.reset();
  s_->journal.reset();
  s_->wanted.reset();
  s_->collections.clear();
  std::error_code ec;
  fs::remove_all(s_->scratch, ec);
}

const std::vector<std::string>& catalog_build::problems() const { return s_->problems; }
std::size_t catalog_build::scenes() const { return s_->scenes; }
bool catalog_build::handed_out() const { return s_->handed == s_->scenes; }
std::size_t catalog_build::out() const { return s_->out; }
std::size_t catalog_build::done() const { return s_->handed - s_->out; }
void catalog_build::on_report(std::function<void(const std::string&, bool)> tell) { s_->tell = std::move(tell); }
void catalog_build::set_window(std::size_t window) { s_->window = std::max<std::size_t>(window, 1); }

void catalog_build::state::plan(const std::vector<std::string>& paths) {
  const std::string header = header_text(settings);
  // the scenes found, each with its Collection and id
  shelf_walk walk(paths, scratch + "/found");
  problems = walk.problems();
  record_source last(fs::path(settings.out) / index_name, header);
  record_source stopped(fs::path(settings.out) / journal_name, header);
  record_sorter keys(scratch + "/ids");
  {
    spill_writer planned(scratch + "/plans");
    shelf_scene scene;
    while (walk.next(scene)) {
      plan_record p;
      p.scene = scene;
      // the last run's record holds where the scene's files are as they were
      // (a run stopped half way recorded what it finished: its record first)
      std::optional<std::string> texts[2] = {stopped.find(scene.real), last.find(scene.real)};
      const auto imagery = stat_file(scene.imagery);
      const auto lead = scene.leader.empty() ? std::nullopt : stat_file(scene.leader);
      for (auto& text : texts) {
        const std::optional<item_record> c = text ? item_record::of(*text) : std::nullopt;
        if (c && imagery && c->imagery == scene.imagery && c->imagery_size == imagery->size &&
            c->imagery_modified == imagery->modified && c->leader == scene.leader &&
            (scene.leader.empty() || (lead && c->leader_size == lead->size && c->leader_modified == lead->modified))) {
          p.collection = c->collection;
          p.base = c->base;
          p.record = std::move(*text);
          break;
        }
      }
      if (p.record.empty()) {
        leader l;
        if (!scene.leader.empty()) l = read_leader(scene.leader);
        const bool named = l.error.empty() && !scene.leader.empty() && l.facts.scene_id && !l.facts.scene_id->empty();
        const fs::path path(scene.imagery);
        const std::string folder = fs::absolute(path).parent_path().filename().string();
        p.base = file_safe(named ? *l.facts.scene_id : (folder.empty() ? "" : folder + "-") + bare_name(scene.imagery));
        p.collection = collection_of(l);
      }
      keys.add(key_record(p.collection, p.base, scenes));
      planned.add(p.text());
      ++scenes;
    }
    planned.close();
  }
  // ids taken twice: "-2", "-3"... in the order of the paths, "-2" being
  // itself another scene's id taking the next that is free. Every id that
  // bears on another's starts with it and "-", which sorts before every
  // other byte an id may hold: they come together, a family, in order.
  std::vector<std::pair<std::size_t, std::string>> family;  // place, id
  std::string root;
  auto settle = [&] {
    bool twice = false;
    std::set<std::string> seen;
    for (const auto& [place, id] : family) twice = twice || !seen.insert(id).second;
    if (twice) {
      std::sort(family.begin(), family.end());
      std::map<std::string, int> taken;
      for (const auto& [place, id] : family) {
        const int n = ++taken[id];
        if (n == 1) continue;
        int k = n;
        while (taken.count(id + "-" + std::to_string(k)) != 0) ++k;
        const std::string given = id + "-" + std::to_string(k);
        ++taken[given];
        renamed[place] = given.substr(given.find('/') + 1);
      }
    }
    family.clear();
  };
  std::string k;
  while (keys.next(k)) {
    const std::size_t nul = k.find('\0');
    std::string id = k.substr(0, nul);
    const std::size_t place = std::stoull(k.substr(nul + 1));
    if (family.empty() || !(id == root || id.compare(0, root.size() + 1, root + "-") == 0)) {
      settle();
      root = id;
    }
    family.emplace_back(place, std::move(id));
  }
  settle();
  plans = std::make_unique<spill_reader>(scratch + "/plans");
  if (scenes == 0) return;  // nothing to catalogue: the catalogue stays as it is
  ahead = std::thread([this] { read_ahead(); });
  // this run's record, written as Items are put in place
  journal = std::make_unique<streamed_file>((fs::path(settings.out) / index_name).string(),
                                            (fs::path(settings.out) / journal_name).string());
  journal->add(spill_record(header));
  wanted = std::make_unique<record_sorter>(scratch + "/wanted");
  shapes = std::make_unique<record_sorter>(scratch + "/shapes");
}

std::vector<std::pair<std::size_t, planned_item>> catalog_build::next_reads(std::size_t n) {
  state& s = *s_;
  s.put_in_place();
  std::vector<std::pair<std::size_t, planned_item>> reads;
  while (reads.size() < n && s.queue.size() < s.window && s.handed < s.scenes) {
    if (s.taken.empty()) {
      std::unique_lock<std::mutex> held(s.ahead_lock);
      s.ahead_filled.wait(held, [&] { return !s.prepared.empty() || !s.ahead_failure.empty(); });
      if (s.prepared.empty()) pm_error(s.ahead_failure);
      s.taken.swap(s.prepared);
      s.ahead_room.notify_all();
    }
    state::waiting w = std::move(s.taken.front());
    s.taken.pop_front();
    const std::size_t place = s.handed++;
    if (!w.kept) {
      reads.emplace_back(place, w.item);
      ++s.out;
    }
    s.queue.emplace(place, std::move(w));
    if (s.queue.begin()->first == place) s.put_in_place();
  }
  return reads;
}

void catalog_build::state::read_ahead() {
  try {
    std::string text;
    std::vector<waiting> batch;
    for (std::size_t place = 0; place < scenes && plans->next(text); ++place) {
      batch.push_back(prepare(place, text));
      if (batch.size() < ahead_batch && place + 1 < scenes) continue;
      // handed over a batch at a time, so that the threads seldom wait on each other
      std::unique_lock<std::mutex> held(ahead_lock);
      ahead_room.wait(held, [&] { return prepared.size() < 2 * ahead_batch || stopping; });
      if (stopping) return;
      for (waiting& w : batch) prepared.push_back(std::move(w));
      batch.clear();
      ahead_filled.notify_all();
      std::vector<waiting> done;
      done.swap(to_let_go);
      held.unlock();
      done.clear();
    }
  } catch (const std::exception& e) {
    std::lock_guard<std::mutex> held(ahead_lock);
    ahead_failure = e.what();
    ahead_filled.notify_all();
  }
}

catalog_build::state::waiting catalog_build::state::prepare(std::size_t place, const std::string& plan_text) {
  plan_record p = plan_record::of(plan_text);
  waiting w;
  planned_item& item = w.item;
  item.scene = std::move(p.scene);
  item.collection = p.collection;
  w.base = p.base;
  const auto renamed_to = renamed.find(place);
  item.id = renamed_to != renamed.end() ? renamed_to->second : p.base;
  item.dir = (fs::path(settings.out) / item.collection / item.id).string();
  item.dir_real = (fs::path(settings.out_real) / item.collection / item.id).string();
  if (p.record.empty()) return w;
  // kept: the Item the last run made of the scene as it stands, where it
  // made it, with every file beside it
  std::optional<item_record> r = item_record::of(p.record);
  if (!r || r->id != item.id || r->collection != item.collection ||
      r->data_href != shelf_href(item.scene.imagery, item.scene.real, item, settings) ||
      r->metadata_href !=
          (item.scene.leader.empty() ? "" : shelf_href(item.scene.leader, item.scene.leader_real, item, settings)))
    return w;
  // (the folder is not looked through: files the Item does not name are
  // left only by runs stopped while they remade an Item, which matches no
  // record, and are cleared when it is made again)
  auto now = read_with_facts(item.dir + "/" + item.id + ".json");
  const auto there = [&](const std::string& name) { return access((item.dir + "/" + name).c_str(), F_OK) == 0; };
  if (!now || now->second.size != r->item_size || now->second.modified != r->item_modified ||
      !std::all_of(r->beside.begin(), r->beside.end(), there))
    return w;
  json gathered = json::parse(r->item, nullptr, false);
  if (gathered.is_discarded() || !gathered.contains("properties")) return w;
  // still reported where it is damaged
  const json& props = gathered["properties"];
  if (props.value("bandpeel:state", "") == "damaged" && props.contains("bandpeel:damage")) {
    const json& d = props["bandpeel:damage"];
    w.kept_report = damaged_report(item.scene.imagery, d.value("message", ""), d.value("record", std::uint64_t{0}),
                                   d.value("offset", std::uint64_t{0}));
  }
  w.kept = true;
  w.ready.features = feature_text(now->first, item.id);
  w.ready.in_root = feature_text(now->first, item.collection + "/" + item.id);
  w.ready.page = std::move(r->page);
  w.ready.where = std::move(r->where);
  w.ready.details = std::move(r->details);
  w.ready.record = std::move(p.record);
  w.ready.gathered = std::move(gathered);
  return w;
}

void catalog_build::give(std::size_t place, item_outcome outcome) {
  state& s = *s_;
  const auto at = s.queue.find(place);
  if (at == s.queue.end() || at->second.kept || at->second.given) pm_error("internal: an outcome for no scene handed out");
  state::waiting& w = at->second;
  // the quick look goes to its file at once, so that memory holds no more
  // than the scenes being read
  if (outcome.made && !outcome.made->thumbnail.empty()) {
    if (write_if_changed(w.item.dir + "/" + thumbnail_file, outcome.made->thumbnail)) ++s.counts.files;
    outcome.made->thumbnail.clear();
    outcome.made->thumbnail.shrink_to_fit();
  }
  s.counts.files += static_cast<std::size_t>(outcome.files);
  w.outcome = std::move(outcome);
  w.given = true;
  --s.out;
  s.put_in_place();
}

void catalog_build::state::put_in_place() {
  while (!queue.empty() && queue.begin()->first == next_in_place &&
         (queue.begin()->second.kept || queue.begin()->second.given)) {
    auto node = queue.extract(queue.begin());
    place(node.key(), node.mapped());
    ++next_in_place;
    if (ahead.joinable()) {
      spent.push_back(std::move(node.mapped()));
      if (spent.size() >= ahead_batch) {
        std::lock_guard<std::mutex> held(ahead_lock);
        for (waiting& w : spent) to_let_go.push_back(std::move(w));
        spent.clear();
      }
    }
  }
}

void catalog_build::state::place(std::size_t, waiting& w) {
  const planned_item& p = w.item;
  const std::string item_path = p.dir + "/" + p.id + ".json";
  auto report = [&](const std::string& lines, bool trouble) {
    if (trouble) counts.trouble = true;
    if (!lines.empty() && tell) tell(lines, trouble);
  };
  if (w.kept) {
    report(w.kept_report, !w.kept_report.empty());
    ++counts.unchanged;
    add_item(p, w.ready);
    return;
  }
  report(w.outcome.report, w.outcome.trouble);
  if (!w.outcome.made) return;
  const std::string& text = w.outcome.made->text;
  if (write_if_changed(item_path, text)) ++counts.files;
  const json item = json::parse(text);
  item_record r;
  r.real = p.scene.real;
  r.imagery = p.scene.imagery;
  r.leader = p.scene.leader;
  // the scene's files as they were read, as its Item has them
  const json& assets = item.at("assets");
  const auto facts = [&](const char* key, std::uint64_t& size, std::string& modified) {
    if (!assets.contains(key)) return;
    size = assets[key].value("file:size", std::uint64_t{0});
    modified = assets[key].value("bandpeel:modified", "");
  };
  facts("data", r.imagery_size, r.imagery_modified);
  facts("metadata", r.leader_size, r.leader_modified);
  r.collection = p.collection;
  r.id = p.id;
  r.base = w.base;
  r.data_href = shelf_href(p.scene.imagery, p.scene.real, p, settings);
  r.metadata_href = p.scene.leader.empty() ? "" : shelf_href(p.scene.leader, p.scene.leader_real, p, settings);
  for (const auto& [key, a] : item.at("assets").items()) {
    const std::string href = a.value("href", "");
    if (key != "data" && key != "metadata" && href.find('/') == std::string::npos) r.beside.push_back(href);
  }
  folder_holds(p.dir, p.id, r.beside);  // removes what it no longer names
  if (const auto now = stat_file(item_path)) {
    r.item_size = now->size;
    r.item_modified = now->modified;
  }
  parts made;
  auto [entry, where, details] =
      page_entry(item, p.collection + "/" + p.id + "/", shelf_name(p.scene), w.outcome.made->look);
  made.page = r.page = std::move(entry);
  made.where = r.where = std::move(where);
  made.details = r.details = std::move(details);
  made.gathered = gathered_of(item);
  r.item = compact(made.gathered);
  if (w.outcome.whole) made.record = r.text();
  made.features = feature_text(text, p.id);
  made.in_root = feature_text(text, p.collection + "/" + p.id);
  ++counts.read;
  add_item(p, made);
}

void catalog_build::state::add_item(const planned_item& p, const parts& ready) {
  ++counts.items;
  if (!ready.record.empty()) journal->add(spill_record(ready.record));
  wanted->add(p.collection + "/" + p.id);
  auto [at, fresh] = collections.try_emplace(p.collection);
  collection_state& c = at->second;
  if (fresh) {
    c.features = std::make_unique<streamed_file>((fs::path(settings.out) / p.collection / item_collection_file).string());
    c.features->add("{\n  \"type\": \"FeatureCollection\",\n  \"features\": [\n");
    c.links = std::make_unique<spill_writer>(scratch + "/links-" + p.collection);
    c.in_root = std::make_unique<spill_writer>(scratch + "/root-" + p.collection);
  } else {
    c.features->add(",\n");
  }
  c.gather(ready.gathered);
  c.features->add(ready.features);
  c.in_root->add(ready.in_root);
  // link("item", "./ID/ID.json", ID) as text_of writes it inside the links: an id needs no escaping
  c.links->add("    {\n      \"rel\": \"item\",\n      \"href\": \"./" + p.id + "/" + p.id +
               ".json\",\n      \"type\": \"application/json\",\n      \"title\": \"" + p.id + "\"\n    }");
  // where it lies, by its place (written when the run ends); the scene's
  // number among the entries so wide that the cell's scenes sort by it
  const std::vector<std::string> fields = page_fields(ready.page);
  if (const std::string cell = shape_cell(fields); !cell.empty()) {
    const std::string n = std::to_string(counts.items - 1);
    shapes->add(cell + "\t" + std::string(20 - n.size(), '0') + n + "\t" + ready.where);
  }
  for (std::size_t k = 0; k < std::size(page_kinds); ++k) {
    page_stream& stream = page_streams[k];
    if (!stream.file) {
      stream.file = std::make_unique<streamed_file>(
          (fs::path(settings.out) / page_part_name(page_kinds[k], stream.parts)).string());
      stream.part = std::make_unique<page_part>(page_kinds[k], stream.parts);
      stream.file->add(stream.part->head());
    }
    stream.file->add(page_kinds[k] == page_kind::scenes ? stream.part->add(fields) : stream.part->add(ready.details));
    if (++stream.entries == page_part_size(page_kinds[k])) close_page_part(stream);
  }
}

void catalog_build::state::close_page_part(page_stream& stream) {
  stream.file->add(stream.part->tail());
  if (stream.file->commit()) ++counts.files;
  stream.file.reset();
  stream.part.reset();
  stream.entries = 0;
  ++stream.parts;
}

// Writes page/shapes/CELL.js for each cell that holds a scene (where it
// changed), removes those of cells left empty, and returns the cells.
std::vector<std::string> catalog_build::state::write_shapes() {
  const fs::path folder = fs::path(settings.out) / "page" / "shapes";
  std::vector<std::string> cells;  // at most one a degree of the world
  std::unique_ptr<streamed_file> file;
  auto close = [&] {
    if (!file) return;
    file->add(shapes_tail);
    if (file->commit()) ++counts.files;
    file.reset();
  };
  std::string record;
  while (shapes->next(record)) {
    const std::size_t a = record.find('\t'), b = record.find('\t', a + 1);
    const std::string cell = record.substr(0, a);
    if (cells.empty() || cells.back() != cell) {
      close();
      cells.push_back(cell);
      file = std::make_unique<streamed_file>((folder / (cell + ".js")).string());
      file->add(shapes_head(cell));
    } else {
      file->add(shapes_apart);
    }
    file->add(shape_text(std::stoull(record.substr(a + 1, b - a - 1)), record.substr(b + 1)));
  }
  close();
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) {
    const std::string name = e.path().filename().string();
    if (name.size() > 3 && name.compare(name.size() - 3, 3, ".js") == 0 &&
        !std::binary_search(cells.begin(), cells.end(), name.substr(0, name.size() - 3)))
      fs::remove(e.path(), ec);
  }
  return cells;
}

build_counts catalog_build::finish() {
  state& s = *s_;
  s.put_in_place();
  if (s.handed != s.scenes || !s.queue.empty() || !s.journal)
    pm_error("internal: the catalogue finished before its scenes");
  if (s.ahead.joinable()) s.ahead.join();
  for (auto& stream : s.page_streams)
    if (stream.file) s.close_page_part(stream);
  const fs::path out(s.settings.out);
  std::error_code ec;
  json root;
  root["type"] = "Catalog";
  root["stac_version"] = stac_version;
  root["id"] = "catalogue";
  const std::string title = !s.settings.title.empty() ? s.settings.title : fs::path(s.settings.out_real).filename().string();
  root["title"] = title;
  const std::size_t count = s.counts.items;
  root["description"] = "SPOT 1-4 scenes: " + std::to_string(count) + (count == 1 ? " Item" : " Items") + " in " +
                        std::to_string(s.collections.size()) +
                        (s.collections.size() == 1 ? " Collection" : " Collections") + ".";
  json links = json::array({link("root", "./catalog.json", title)});
  // each Collection's Items as one file, and the whole catalogue's
  streamed_file all((out / item_collection_file).string());
  all.add("{\n  \"type\": \"FeatureCollection\",\n  \"features\": [");
  bool first = true;
  std::string text;
  for (auto& [id, c] : s.collections) {
    c.features->add("\n  ]\n}\n");
    if (c.features->commit()) ++s.counts.files;
    c.features.reset();
    c.in_root->close();
    spill_reader in_root(c.in_root->path());
    while (in_root.next(text)) {
      all.add(first ? "\n" : ",\n");
      all.add(text);
      first = false;
    }
  }
  all.add(first ? "]\n}\n" : "\n  ]\n}\n");
  if (all.commit()) ++s.counts.files;
  for (auto& [id, c] : s.collections) {
    links.push_back(link("child", "./" + id + "/collection.json", collection_title(id)));
    std::string head = text_of(c.head(id, s.settings));
    constexpr std::string_view tail = "\n  ]\n}\n";
    head.resize(head.size() - tail.size());
    streamed_file file((out / id / "collection.json").string());
    file.add(head);
    c.links->close();
    spill_reader item_links(c.links->path());
    while (item_links.next(text)) {
      file.add(",\n");
      file.add(text);
    }
    file.add(tail);
    if (file.commit()) ++s.counts.files;
  }
  json every = link("items", "./" + std::string(item_collection_file), "Every Item, as one GeoJSON FeatureCollection");
  every["type"] = "application/geo+json";
  links.push_back(every);
  root["links"] = links;
  if (write_if_changed((out / "catalog.json").string(), text_of(root))) ++s.counts.files;
  const std::vector<std::string> cells = s.write_shapes();
  s.counts.files += static_cast<std::size_t>(
      write_page(s.settings.out, title, s.counts.items,
                 s.counts.items <= shapes_with_page ? cells : std::vector<std::string>{}));
  // Last, the Items of scenes gone and the Collections left empty: at any
  // point before, every link from the root still finds its file. The
  // folders found and the Items wanted, both sorted, side by side.
  record_sorter present(s.scratch + "/present");
  std::vector<fs::path> emptied;
  for (const auto& c : fs::directory_iterator(out, ec)) {
    const std::string cname = c.path().filename().string();
    if (!c.is_directory(ec) || cname.empty() || cname[0] == '.') continue;
    if (s.collections.count(cname) == 0 && !fs::is_regular_file(c.path() / "collection.json")) continue;
    // the Items' folders; and what runs stopped while writing left
    list_folder(c.path().string(), [&](const char* name, unsigned char type) {
      if (type == DT_DIR || type == DT_UNKNOWN) present.add(cname + "/" + name);
      if (type != DT_DIR && left_over(name)) unlink((c.path() / name).c_str());
    });
    if (s.collections.count(cname) == 0) emptied.push_back(c.path());  // its files go once its Items have
  }
  std::string have, want;
  bool wants = s.wanted->next(want);
  while (present.next(have)) {
    while (wants && want < have) wants = s.wanted->next(want);
    if (wants && want == have) continue;
    const fs::path dir = out / have;
    const bool item = fs::is_regular_file(dir / (dir.filename().string() + ".json"));
    remove_item(dir);  // and what a stopped run left of one never finished
    if (item) ++s.counts.removed;
  }
  for (const fs::path& c : emptied) {
    fs::remove(c / "collection.json", ec);
    fs::remove(c / item_collection_file, ec);
    fs::remove(c, ec);
  }
  remove_leftovers(s.settings.out);
  // the run's record is whole: it stands for the next run
  if (s.journal->commit())
    ++s.counts.files;
  else
    unlink((out / journal_name).c_str());  // a stopped run's, which the index holds all of
  s.journal.reset();
  return s.counts;
}
