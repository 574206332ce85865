// One scene described for --info: its summary, with the facts of its
// leader where it has one, as text, as a JSON object, or as a STAC Item
// (the form catalogues of satellite scenes publish).
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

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
  nlohmann::ordered_json as_json() const;
  // A STAC Item (STAC 1.1.0, a GeoJSON Feature); facts not known are left
  // out, never invented.
  nlohmann::ordered_json as_stac_item() const;
};

// The FeatureCollection of several Items.
nlohmann::ordered_json stac_collection(std::vector<nlohmann::ordered_json> items);
