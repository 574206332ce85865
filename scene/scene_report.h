// One scene described for --info: its summary, with the facts of its
// leader where it has one, as text, as a JSON object, or as a STAC Item
// (the form catalogues of satellite scenes publish).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "scene/leader.h"
#include "scene/scene_summary.h"

struct scene_report {
  std::string file;  // the imagery, as named on the command line
  const scene_summary& summary;
  const scene_summary::ending& end;
  const leader* lead = nullptr;  // null without a leader

  // Where the leader's lines, pixels or bands disagree with what the
  // imagery holds: "declares 3000 lines; band 2 holds 2999".
  std::vector<std::string> disagreements() const;

  std::string as_text() const;
  // The JSON forms, as text indented by two spaces, or on one line. A file
  // name is bytes, not always UTF-8: what is not UTF-8 comes out as
  // U+FFFD, so that the text is always valid JSON.
  std::string as_json(bool one_line = false) const;
  // A STAC Item (STAC 1.1.0, a GeoJSON Feature); facts not known are left
  // out, never invented.
  std::string as_stac_item(bool one_line = false) const;
  // The same as JSON values, for callers that add to them.
  nlohmann::ordered_json json_object() const;
  nlohmann::ordered_json stac_object() const;
};

// The schema URL of a STAC extension: extension_url("view", "v1.0.0").
std::string extension_url(const char* name, const char* version);

// The name of an imagery file without its folder, its compression and its
// extension: "IMAG_01" of "scenes/IMAG_01.DAT.gz".
std::string bare_name(const std::string& path);

// --info=json's object, on one line, for a file that could not be opened.
std::string unopened_json(const std::string& file, const std::string& problem);

// The FeatureCollection of several Items, added one by one.
class stac_collection {
 public:
  stac_collection();
  ~stac_collection();
  void add(const scene_report& report);
  // The collection, indented by two spaces.
  std::string text() const;

 private:
  struct items;
  std::unique_ptr<items> items_;
};
