#include "catalog/catalog_page.h"

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "catalog/stac_catalog.h"

using json = nlohmann::ordered_json;

namespace {

// `text` made safe inside HTML's text and attributes.
std::string html_escaped(const std::string& text) {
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

void replace_all(std::string& s, const std::string& from, const std::string& to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
}

}  // namespace

json page_entry(const json& item, const std::string& folder) {
  const json& p = item["properties"];
  auto fact = [&](const char* key) { return p.contains(key) ? p[key] : json(nullptr); };
  json e;
  e["id"] = item["id"];
  e["item"] = folder + item["id"].get<std::string>() + ".json";
  e["thumbnail"] = item["assets"].contains("thumbnail") ? json(folder + thumbnail_file) : json(nullptr);
  e["datetime"] = fact("datetime");  // null where the scene's date is not known
  e["platform"] = fact("platform");
  e["mode"] = fact("bandpeel:mode");
  e["level"] = fact("processing:level");
  e["state"] = fact("bandpeel:state");
  std::string why;
  if (p.contains("bandpeel:damage")) why = p["bandpeel:damage"].value("message", "");
  if (p.contains("bandpeel:reasons"))
    for (const auto& r : p["bandpeel:reasons"]) why += (why.empty() ? "" : "; ") + r.get<std::string>();
  e["why"] = why;
  e["geometry"] = item.contains("geometry") ? item["geometry"] : json(nullptr);
  // the footprint's centre, [lat, lon], from its box (across the 180th
  // meridian where its west lies east of its east)
  e["centre"] = nullptr;
  if (item.contains("bbox") && item["bbox"].size() == 4) {
    const double west = item["bbox"][0].get<double>(), south = item["bbox"][1].get<double>(),
                 east = item["bbox"][2].get<double>(), north = item["bbox"][3].get<double>();
    double lon = west <= east ? (west + east) / 2 : (west + east + 360) / 2;
    if (lon > 180) lon -= 360;
    e["centre"] = {(south + north) / 2, lon};
  }
  json facts = json::array();
  auto add = [&](const char* label, const json& value) {
    if (!value.is_null()) facts.push_back({label, value});
  };
  add("Date", e["datetime"]);
  add("Satellite", fact("platform"));
  add("Instrument", p.contains("instruments") ? p["instruments"][0] : json(nullptr));
  add("Mode", fact("bandpeel:mode"));
  add("Level", fact("processing:level"));
  add("State", fact("bandpeel:state"));
  if (!why.empty()) add("Why", why);
  add("Grid", fact("grid:code"));
  add("Incidence", fact("view:incidence_angle"));
  add("Sun azimuth", fact("view:sun_azimuth"));
  add("Sun elevation", fact("view:sun_elevation"));
  add("Ground sample", fact("gsd"));
  if (p.contains("proj:shape"))
    add("Lines x pixels", std::to_string(p["proj:shape"][0].get<long long>()) + " x " +
                              std::to_string(p["proj:shape"][1].get<long long>()));
  e["facts"] = facts;
  return e;
}

std::string page_part_name(std::size_t k) { return "page/scenes-" + std::to_string(k) + ".js"; }

int write_page(const std::string& out, const std::string& title, std::size_t parts) {
  namespace fs = std::filesystem;
  int written = 0;
  for (const embedded_file& f : page_files()) {
    std::string bytes(f.bytes);
    std::string name = f.name;
    if (name == "index.html.in") {
      name = "index.html";
      std::string scripts;
      for (std::size_t k = 0; k < parts; ++k) scripts += "<script src=\"" + page_part_name(k) + "\"></script>\n";
      replace_all(bytes, "@TITLE@", html_escaped(title));
      replace_all(bytes, "@PARTS@", scripts);
    }
    if (write_if_changed((fs::path(out) / name).string(), bytes)) ++written;
  }
  // the parts of a larger catalogue before
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(fs::path(out) / "page", ec)) {
    const std::string name = e.path().filename().string();
    if (name.rfind("scenes-", 0) != 0 || name.size() < 11 || name.compare(name.size() - 3, 3, ".js") != 0) continue;
    const std::string number = name.substr(7, name.size() - 10);
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos || number.size() > 12) continue;
    if (std::stoull(number) >= parts) fs::remove(e.path(), ec);
  }
  return written;
}
