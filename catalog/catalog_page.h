// The page that shows a catalogue (OUT/index.html): a map with every
// footprint over a world outline, the scenes listed with filters, and a
// scene's quick look and facts on a click. Its files (Leaflet, the world
// outline, with their licences) are built into the program and written
// beside it, so the page works from file:// with no network.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

struct embedded_file {
  const char* name;  // its path under OUT; "index.html.in" is the page's template
  std::string_view bytes;
};

// The files built into the program.
std::span<const embedded_file> page_files();

// What the page shows of an Item whose folder is `folder` (relative to OUT,
// ending in '/').
nlohmann::ordered_json page_entry(const nlohmann::ordered_json& item, const std::string& folder);

// The page's entries are in parts, files of at most page_part_size scenes
// each, written as the scenes are catalogued: page/scenes-K.js (from 0),
// each adding its entries (compact JSON texts, apart by ",\n" between the
// head and the tail) to the page's list.
inline constexpr std::size_t page_part_size = 1000;
inline constexpr const char page_part_head[] = "bandpeelScenes.push(\n";
inline constexpr const char page_part_tail[] = "\n);\n";
std::string page_part_name(std::size_t k);

// Writes OUT/index.html, which loads `parts` parts, and the page's files
// beside it where they differ, and removes parts beyond; returns how many
// files were written.
int write_page(const std::string& out, const std::string& title, std::size_t parts);
