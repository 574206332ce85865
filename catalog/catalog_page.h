// The page that shows a catalogue (OUT/index.html): a map with every
// footprint over a world outline, the scenes listed with filters, and a
// scene's quick look and facts on a click. Its files (Leaflet, the world
// outline, with their licences) are built into the program and written
// beside it, so the page works from file:// with no network.
#pragma once

#include <span>
#include <string>
#include <string_view>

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

// Writes OUT/index.html, listing `entries`, and the page's files beside it
// where they differ; returns how many files were written.
int write_page(const std::string& out, const std::string& title, const nlohmann::ordered_json& entries);
