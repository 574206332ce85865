/*
 * Turns STAC Items into the text a browsing page loads, and writes the page itself. page_entry
 * makes three texts from one Item: a tab-separated entry for the list and map, a JSON pair giving
 * the footprint and quick look corners, and JSON details. page_fields splits an entry back into
 * its fields, which shape_cell uses to choose a one-degree cell and page_part packs into a script.
 * A part is valid script only as head, then its add calls, then tail, because tail closes what
 * head opened and writes what add gathered. write_page writes the embedded files, links the
 * scripts and removes parts numbered beyond the present count.
 */
#include "catalog/catalog_page.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "catalog/stac_catalog.h"

using json = nlohmann::ordered_json;

namespace {

// `text` made safe inside HTML's text and attributes.
std::string html_escaped(const std::string& text) {
  // Going one character at a time keeps the & of an inserted entity from being escaped again: a<b
  // gives a&lt;b, not a&amp;lt;b. Bytes outside the five cases pass unchanged, so UTF-8 text stays
  // whole.
  std::string s;
  for (const char c : text) {
    switch (c) {
      case '&': s += "&amp;"; break;
      case '<': s += "&lt;"; break;
      case '>': s += "&gt;"; break;
      case '"': s += "&quot;"; break;
      case '\'': s += "&#39;"; break;
      default: s += c;
    }
  }
  return s;
}

// The search resumes after the inserted text, so a `to` that contains `from` cannot loop for ever.
// `from` must not be empty: an empty string is found at every position.
void replace_all(std::string& s, const std::string& from, const std::string& to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
}

}  // namespace

namespace {

// Five decimals of a degree are about a metre on the ground, which keeps the footprints' text
// short: 1.4442468 becomes 1.44425.
double rounded5(double v) { return std::round(v * 1e5) / 1e5; }

// A number as the page shows it: no more decimals than it has, at most
// `decimals`.
std::string number_text(double v, int decimals = 3) {
  // `decimals` must be at least 1: the decimal point is what stops the stripping of zeros before
  // it reaches the whole part. With 3, 20 is printed as 20.000, stripped to "20." and then to
  // "20".
  char s[64];
  std::snprintf(s, sizeof s, "%.*f", decimals, v);
  std::string t = s;
  while (t.back() == '0') t.pop_back();
  if (t.back() == '.') t.pop_back();
  return t;
}

// "24.3 MB (24,305,400 bytes)"
std::string size_text(std::uint64_t bytes) {
  std::string grouped = std::to_string(bytes);
  // Commas go in from the right, so the positions still to come do not shift: 24305400 takes one
  // at 5, then one at 2, giving 24,305,400. The index is signed because a number of one or two
  // digits starts it below zero, which must end the loop at once.
  for (int at = static_cast<int>(grouped.size()) - 3; at > 0; at -= 3) grouped.insert(static_cast<std::size_t>(at), ",");
  if (bytes < 1000) return grouped + (bytes == 1 ? " byte" : " bytes");
  const char* units[] = {"kB", "MB", "GB", "TB"};
  double v = static_cast<double>(bytes) / 1000;
  int u = 0;
  // Units are decimal, and the loop stops at TB however large the number. 24305400 bytes start as
  // 24305.4 kB and are divided once more to 24.3 MB.
  while (v >= 1000 && u < 3) {
    v /= 1000;
    ++u;
  }
  char s[32];
  std::snprintf(s, sizeof s, "%.1f", v);
  return std::string(s) + " " + units[u] + " (" + grouped + " bytes)";
}

// An asset's href as the page (OUT/index.html) reaches it: a URI or an
// absolute path as it is; a relative one from the Item's folder.
std::string href_from_page(const std::string& folder, const std::string& href) {
  if (href.empty() || href[0] == '/' || href.find(':') < href.find('/')) return href;
  return joined_path(folder, href);
}

// "spot-2" as people write it: "SPOT 2"
std::string satellite_text(const std::string& platform) {
  if (platform.rfind("spot-", 0) == 0) return "SPOT " + platform.substr(5);
  return platform;
}

// "43.6° N, 1.44° E"
std::string place_text(double lat, double lon) {
  return number_text(std::fabs(lat), 2) + "° " + (lat < 0 ? "S" : "N") + ", " + number_text(std::fabs(lon), 2) + "° " +
         (lon < 0 ? "W" : "E");
}

// What the scene's state means, and what to do about it.
std::string state_words(const json& item, const json& p, bool has_leader) {
  const std::string state = p.value("bandpeel:state", "");
  std::string s;
  if (state == "damaged") {
    const json d = p.value("bandpeel:damage", json::object());
    s = "Damaged: " + d.value("message", std::string("the imagery could not be read to its end"));
    if (d.contains("record"))
      s += " (record " + std::to_string(d.value("record", std::uint64_t{0})) + ", at byte " +
           std::to_string(d.value("offset", std::uint64_t{0})) + ")";
    s += ". Nothing after that point could be read: its quick look holds the rows before it. ";
    // The damage message, already part of `s`, may itself tell the reader to copy the file again;
    // the advice is then cut to the second step so that it is not given twice.
    s += s.find("copy it again") != std::string::npos ? "Then run the catalogue again."
                                                      : "Copy the imagery again from its source, then run the catalogue again.";
  } else if (state == "incomplete") {
    std::string why;
    for (const auto& r : p.value("bandpeel:reasons", json::array()))
      if (r.is_string()) why += (why.empty() ? "" : "; ") + r.get<std::string>();
    s = "Incomplete: " + (why.empty() ? std::string("lines are missing") : why) +
        ". The lines that are there were read and are in its images. Copy the product again from its source if it "
        "can be had whole, then run the catalogue again.";
  } else {
    s = "Intact: every line of every band was read.";
  }
  if (!has_leader)
    s += " No leader: no leader file (LEAD_NN.DAT) lies beside the imagery, so the scene's place, date and "
         "satellite are not known and it has no place on the map. Put its leader beside the imagery and run the "
         "catalogue again.";
  else if (item["geometry"].is_null())
    s += " Its leader gives no place (its corners are missing or make no footprint), so it has no place on the map.";
  return s;
}

}  // namespace

// `item` must hold id, properties, assets and geometry, and the properties a datetime, even if
// null: operator[] on a const json does not create a missing key. `folder` is put straight before
// the Item's file name, so it must end with its slash. `look` is JSON text, or empty when there is
// no quick look to place.
page_texts page_entry(const json& item, const std::string& folder, const std::string& name, const std::string& look) {
  const json& p = item["properties"];
  const json& assets = item["assets"];
  auto fact = [&](const char* key) { return p.contains(key) ? p[key] : json(nullptr); };
  const bool has_leader = assets.contains("metadata");
  const std::string state = p.value("bandpeel:state", "");

  // the list's and the map's entry: its fields apart by tabs (no control
  // character is left in them), as page_part takes them
  std::string why;
  if (p.contains("bandpeel:damage")) why = p["bandpeel:damage"].value("message", "");
  if (p.contains("bandpeel:reasons"))
    for (const auto& r : p["bandpeel:reasons"]) why += (why.empty() ? "" : "; ") + r.get<std::string>();
  // Tabs separate the fields, so one left inside a value would shift every field after it. Null
  // and other values that are not strings become empty fields, which keeps the count fixed.
  auto field = [](const json& v) {
    std::string t = v.is_string() ? v.get<std::string>() : "";
    for (char& c : t)
      if (static_cast<unsigned char>(c) < 0x20) c = ' ';
    return t;
  };
  // All four stay empty without a footprint or a four-number bbox; shape_cell and page_part::add
  // take an empty latitude to mean the scene is not on the map.
  std::string centre[4];  // latitude, longitude, the box's width and height, in degrees
  if (item.contains("bbox") && item["bbox"].size() == 4 && item["geometry"].is_object()) {
    const auto b = item["bbox"].get<std::vector<double>>();
    // A box whose west is greater than its east crosses the 180° meridian. From 179 to -177 the
    // width is -177 - 179 + 360 = 4, the middle is 179 + 2 = 181, and that wraps to -179.
    const double wide = b[0] <= b[2] ? b[2] - b[0] : b[2] - b[0] + 360;
    double lon = b[0] + wide / 2;
    if (lon > 180) lon -= 360;
    centre[0] = number_text((b[1] + b[3]) / 2, 4);
    centre[1] = number_text(lon, 4);
    centre[2] = number_text(wide, 4);
    centre[3] = number_text(b[3] - b[1], 4);
  }
  std::string collection = folder.substr(0, folder.find('/'));
  // The order is a contract: shape_cell and page_part::add pick these fields by number, so a field
  // added or moved here must be changed there and in the count page_fields resizes to.
  const std::string fields[] = {field(item["id"]), field(name), field(fact("datetime")), field(fact("platform")),
                                field(fact("bandpeel:mode")), field(fact("processing:level")), field(state), field(why),
                                field(collection), assets.contains("thumbnail") ? "1" : "", centre[0], centre[1],
                                centre[2], centre[3], has_leader ? "" : "no leader"};
  std::string entry = fields[0];
  for (std::size_t k = 1; k < std::size(fields); ++k) entry += "\t" + fields[k];

  // where it lies: its footprint's rings (not closed) and its quick look's
  // corners, read when the map shows it close
  json shape = nullptr;
  if (item["geometry"].is_object()) {
    const json& g = item["geometry"];
    // A lone Polygon is wrapped in an array so that it has the nesting of a MultiPolygon and one
    // loop serves both.
    json polygons = g["type"] == "Polygon" ? json::array({g["coordinates"]}) : g["coordinates"];
    shape = json::array();
    for (const auto& polygon : polygons) {
      json ring = json::array();
      // The first ring is the outline; holes are not carried over.
      const json& outer = polygon.at(0);
      // GeoJSON repeats the first position at the end of a ring, and that last one is left off.
      // Comparing k + 1 with the size, not k with size - 1, keeps an empty ring from wrapping
      // round to a huge count.
      for (std::size_t k = 0; k + 1 < outer.size(); ++k)
        ring.push_back({rounded5(outer[k][0].get<double>()), rounded5(outer[k][1].get<double>())});
      shape.push_back(ring);
    }
  }
  json at = nullptr;
  if (!look.empty()) {
    // Parsing without exceptions means a malformed `look` costs only the quick look's corners,
    // which become null, and not the whole entry.
    at = json::parse(look, nullptr, false);
    if (at.is_discarded()) at = nullptr;
  }
  const json where = json::array({shape, at});

  // the details
  json facts = json::array();
  auto add = [&](const char* label, const std::string& value) {
    if (!value.empty()) facts.push_back({label, value});
  };
  if (p["datetime"].is_string()) {
    std::string t = p["datetime"].get<std::string>();
    // Takes the first ten characters as the day and the eight after the T as the time, dropping
    // fractions and the zone mark. Shorter text is shown as it stands.
    if (t.size() >= 19) t = t.substr(0, 10) + " " + t.substr(11, 8) + " UTC";
    add("Date", t);
  }
  if (p.contains("platform")) add("Satellite", satellite_text(p["platform"].get<std::string>()));
  if (p.contains("instruments") && !p["instruments"].empty())
    add("Instrument", [&] {
      std::string s = p["instruments"][0].get<std::string>();
      // The cast to unsigned char matters: toupper is undefined for the negative values a plain
      // char can hold.
      for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      return s;
    }());
  if (p.contains("bandpeel:mode")) add("Mode", p["bandpeel:mode"].get<std::string>());
  if (p.contains("processing:level")) add("Level", p["processing:level"].get<std::string>());
  if (p.contains("bands")) {
    std::string bands;
    for (const auto& b : p["bands"]) {
      std::string t = b.value("name", "");
      if (b.contains("eo:common_name")) t += " " + b["eo:common_name"].get<std::string>();
      if (b.contains("eo:center_wavelength")) t += " " + number_text(b["eo:center_wavelength"].get<double>()) + " µm";
      bands += (bands.empty() ? "" : ", ") + t;
    }
    add("Bands", bands);
  }
  if (p.contains("proj:shape"))
    add("Size", std::to_string(p["proj:shape"][0].get<long long>()) + " lines × " +
                    std::to_string(p["proj:shape"][1].get<long long>()) + " pixels");
  if (p.contains("gsd")) add("Ground sample", number_text(p["gsd"].get<double>()) + " m");
  if (p.contains("grid:code")) add("Grid (K-J)", p["grid:code"].get<std::string>());
  if (item.contains("bbox") && item["bbox"].size() == 4) {
    const auto b = item["bbox"].get<std::vector<double>>();
    // The same wrap over the 180° meridian as for the map's centre, but this asks only for a bbox,
    // so it does not depend on the geometry.
    double lon = b[0] <= b[2] ? (b[0] + b[2]) / 2 : (b[0] + b[2] + 360) / 2;
    if (lon > 180) lon -= 360;
    add("Centre", place_text((b[1] + b[3]) / 2, lon));
  }
  if (p.contains("view:incidence_angle")) add("Incidence", number_text(p["view:incidence_angle"].get<double>()) + "°");
  if (p.contains("view:sun_azimuth")) add("Sun azimuth", number_text(p["view:sun_azimuth"].get<double>()) + "°");
  if (p.contains("view:sun_elevation")) add("Sun elevation", number_text(p["view:sun_elevation"].get<double>()) + "°");
  add("Shelf", name);

  json files = json::array();
  // An asset's label is its title, or its key when it has none; the two fixed names override
  // either. A size not recorded becomes an empty string, so each row keeps three cells.
  for (const auto& [key, a] : assets.items()) {
    std::string label = a.value("title", key);
    if (key == "data") label = "Imagery";
    if (key == "metadata") label = "Leader";
    const std::string size = a.contains("file:size") ? size_text(a["file:size"].get<std::uint64_t>()) : "";
    files.push_back({label, href_from_page(folder, a.value("href", "")), size});
  }
  files.push_back({"STAC Item", folder + item["id"].get<std::string>() + ".json", ""});
  const json details = {{"state", state_words(item, p, has_leader)}, {"facts", facts}, {"files", files}};
  return {std::move(entry), compact(where), compact(details)};
}

// These names go into the parts' file names and are matched again when write_page looks for old
// parts, so changing one leaves files under the former name unrecognised.
const char* page_kind_name(page_kind kind) { return kind == page_kind::scenes ? "scenes" : "details"; }

std::string page_part_name(page_kind kind, std::size_t k) {
  return "page/" + std::string(page_kind_name(kind)) + "-" + std::to_string(k) + ".js";
}

// For scenes this ends inside an open string literal: add puts escaped text into it and tail
// closes it.
std::string page_part::head() const {
  if (kind_ == page_kind::scenes) return "bandpeelScenes.push([\"";
  return "bandpeelDetails(" + std::to_string(k_) + ", [\n";
}

// Undoes the join in page_entry. Empty fields are kept, including those at the end, and a short
// entry is padded so that indexes up to 14 are valid.
std::vector<std::string> page_fields(const std::string& entry) {
  std::vector<std::string> f;
  for (std::size_t at = 0;;) {
    const std::size_t tab = entry.find('\t', at);
    f.push_back(entry.substr(at, tab - at));
    if (tab == std::string::npos) break;
    at = tab + 1;
  }
  f.resize(15);
  return f;
}

// Names the one-degree cell by its south-west corner. Rounding is down, not towards zero, so 43.6,
// 1.44 gives n43e001 while -0.5, -0.5 gives s01w001. A scene without a place gives an empty name.
std::string shape_cell(const std::vector<std::string>& f) {
  if (f[10].empty()) return "";
  const auto lat = static_cast<int>(std::floor(std::strtod(f[10].c_str(), nullptr)));
  const auto lon = static_cast<int>(std::floor(std::strtod(f[11].c_str(), nullptr)));
  char cell[16];
  std::snprintf(cell, sizeof cell, "%c%02d%c%03d", lat < 0 ? 's' : 'n', std::min(std::abs(lat), 99), lon < 0 ? 'w' : 'e',
                std::min(std::abs(lon), 999));
  return cell;
}

// Puts the scene's number in front of the pair made by page_entry by replacing its opening
// bracket: 5 and [shape,at] give [5,shape,at]. `where` must therefore start with that bracket.
std::string shape_text(std::size_t n, const std::string& where) { return "[" + std::to_string(n) + "," + where.substr(1); }

std::string shapes_head(const std::string& cell) { return "bandpeelShapes(\"" + cell + "\", [\n"; }

std::string page_part::add(const std::string& details) {
  const bool first = first_;
  first_ = false;
  return (first ? "" : ",\n") + details;
}

std::string page_part::add(const std::vector<std::string>& f) {
  const bool first = first_;
  first_ = false;
  std::string text;
  // Only the text that tends to differ from scene to scene goes in the string; the other fields go
  // to `numbers_`, so each scene adds exactly five pieces here.
  for (const std::size_t k : {0, 1, 2, 7, 14}) text += (k == 0 ? "" : "\t") + f[k];
  // Dumping as JSON escapes quotes, backslashes and the tabs. Bytes that are not valid UTF-8 are
  // replaced, where the default handler would throw.
  text = json(text).dump(-1, ' ', false, json::error_handler_t::replace);
  // Gives a word's place in `words_`, adding it on first use, so a repeated platform or level
  // costs only a small number. Places never change once given, because words are only appended.
  auto word = [&](const std::string& w) {
    const auto at = static_cast<std::size_t>(std::find(words_.begin(), words_.end(), w) - words_.begin());
    if (at == words_.size()) words_.push_back(w);
    return std::to_string(at);
  };
  for (const std::size_t k : {3, 4, 5, 6, 8}) numbers_ += (numbers_.empty() ? "" : ",") + word(f[k]);
  const bool placed = !f[10].empty();
  // Adds 1 for a thumbnail and 2 for a place on the map, so 3 means both. Every scene has ten
  // numbers: five words, this one and four for the box. Unplaced scenes get zeros to keep that
  // stride, and this number tells them from a real 0, 0.
  numbers_ += std::string(",") + std::to_string((f[9] == "1" ? 1 : 0) + (placed ? 2 : 0));
  for (const std::size_t k : {10, 11, 12, 13}) numbers_ += "," + (placed ? f[k] : std::string("0"));
  // The quotes dump added are cut off, since the string is already open. The separator is a
  // backslash and a t, which the script reads as a tab, so scenes and fields are divided alike.
  return (first ? "" : "\\t") + text.substr(1, text.size() - 2);
}

// Call it once, after the last add: the numbers and words it writes are complete only then.
std::string page_part::tail() {
  if (kind_ != page_kind::scenes) return "\n]);\n";
  json words = json::array();
  for (const std::string& w : words_) words.push_back(w);
  return "\",\n[" + numbers_ + "],\n" + words.dump(-1, ' ', false, json::error_handler_t::replace) + "]);\n";
}

int write_page(const std::string& out, const std::string& title, std::size_t scenes,
               const std::vector<std::string>& with_page) {
  namespace fs = std::filesystem;
  // Rounds up, so a last part that is not full still counts: with 1000 to a part, 2001 scenes
  // would need 3. No scenes need none.
  const auto parts = [&](page_kind kind) { return (scenes + page_part_size(kind) - 1) / page_part_size(kind); };
  int written = 0;
  for (const embedded_file& f : page_files()) {
    std::string bytes(f.bytes);
    std::string name = f.name;
    if (name == "index.html.in") {
      name = "index.html";
      std::string scripts;
      // Only the scenes parts and the cells in `with_page` get script tags; details parts get
      // none.
      for (std::size_t k = 0; k < parts(page_kind::scenes); ++k)
        scripts += "<script src=\"" + page_part_name(page_kind::scenes, k) + "\"></script>\n";
      for (const std::string& cell : with_page) scripts += "<script src=\"page/shapes/" + cell + ".js\"></script>\n";
      replace_all(bytes, "@TITLE@", html_escaped(title));
      replace_all(bytes, "@PARTS@", scripts);
    }
    if (write_if_changed((fs::path(out) / name).string(), bytes)) ++written;
  }
  // the parts of a larger catalogue before
  std::error_code ec;
  // With the error code given, a missing page folder makes an empty loop instead of an exception.
  for (const auto& e : fs::directory_iterator(fs::path(out) / "page", ec)) {
    const std::string name = e.path().filename().string();
    const std::size_t dash = name.find('-');
    // Five is the dash, one digit at least and ".js": scenes-7.js has its dash at 6 and is 11
    // long. The checks that follow also demand a known kind and nothing but digits, so files with
    // other names are left alone.
    if (dash == std::string::npos || name.size() < dash + 5 || name.compare(name.size() - 3, 3, ".js") != 0) continue;
    const auto kind = std::find_if(std::begin(page_kinds), std::end(page_kinds),
                                   [&](page_kind k) { return name.compare(0, dash, page_kind_name(k)) == 0; });
    if (kind == std::end(page_kinds)) continue;
    const std::string number = name.substr(dash + 1, name.size() - dash - 4);
    // The limit of 12 digits keeps stoull from overflowing and throwing.
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos || number.size() > 12) continue;
    // Parts count from 0, so with 3 parts the numbers 0 to 2 stay and 3 onwards go. A failed
    // removal is ignored and does not stop the run.
    if (std::stoull(number) >= parts(*kind)) fs::remove(e.path(), ec);
  }
  return written;
}
