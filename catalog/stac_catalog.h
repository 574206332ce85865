// The catalogue's STAC files: where each scene's Item goes, the Item made
// of one scene's facts, and the Collections and the root Catalog around
// them, with the page that shows them.
//
//   OUT/catalog.json                      the root Catalog
//   OUT/<collection>/collection.json      one a satellite and instrument ("spot-2-hrv")
//   OUT/<collection>/items.json, OUT/items.json   its Items, and every Item, as GeoJSON FeatureCollections
//   OUT/<collection>/<id>/<id>.json       one Item a scene, its quick look beside it
//   OUT/index.html, OUT/page/             the page, which works from file://
//
// Every link and every href is relative, so the folder can be moved or
// served as it is.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "catalog/shelf.h"

// The COG assets a catalogue writes: none; north-up on the --north-up grid
// (what loaders mosaic, the default of --cog); or on the scene's own grid,
// turned as the satellite flew, pixel for pixel the imagery's
// (--cog=turned).
enum class cog_kind { none, north_up, turned };

struct catalog_settings {
  std::string out;                // the catalogue's folder
  std::string title;              // the root's title; empty: the folder's name
  std::string license = "other";  // the Collections' licence (SPDX), "other" when not given
  cog_kind cog = cog_kind::none;  // COG assets: the colour image and one a band
  // Where the catalogue's readers find the shelf: a URL that stands for the
  // path given, so that a scene's href is it and the file's path below the
  // path given (its name, for a file given). Empty: relative paths.
  std::string data_href;
};

// A file as its asset records it.
struct file_facts {
  std::string path;
  std::uint64_t size = 0;
  std::string modified;  // its modification time, ISO 8601 to the nanosecond
  std::string checksum;  // SHA-256 as a multihash, in hex
};

// The size and modification time of `path`; empty when it cannot be read.
std::optional<file_facts> stat_file(const std::string& path);

// Where a scene's Item goes, and whether the one already there is kept.
struct planned_item {
  shelf_scene scene;
  std::string id;          // the Item's id, unique in the catalogue
  std::string collection;  // its Collection's id
  std::string dir;         // its folder: OUT/<collection>/<id>
  std::string kept;        // the Item's text where its scene has not changed since it was made; else empty
};

// The Items of the scenes found, in a stable order: ids from the leaders'
// scene ids (else the product folder's and the file's names), made safe as
// file names, the second and later of one id (in the order of the scenes'
// paths) given "-2", "-3"...
std::vector<planned_item> plan_items(const shelf& found, const catalog_settings& settings);

// What a scene's read found, for its Item.
struct item_parts {
  nlohmann::ordered_json* stac = nullptr;  // the scene's Item as --info=stac makes it; completed here
  file_facts imagery;
  std::optional<file_facts> leader;
  const char* compression = nullptr;       // the imagery's, or null
  std::optional<std::string> mode;         // the leader's spectral mode
  std::vector<int> bands;                  // the bands the imagery holds
  bool thumbnail = false;                  // a quick look goes beside the Item
  std::vector<int> cog_bands;              // a COG of each beside it (with settings.cog)
  std::vector<int> visual_bands;           // the colour COG's bands, when one is beside it
  bool cogs_partial = false;               // the COGs hold a damaged scene's rows before the damage
  // Where a COG's pixels lie, by its asset's key: its size, and the
  // affine from pixel corners (column, row) to longitude and latitude in
  // STAC's row-major order (x = a col + b row + c, y = d col + e row + f).
  struct cog_grid {
    std::int64_t width = 0, height = 0;
    std::array<double, 6> transform{};
    bool north_up = true;
  };
  std::map<std::string, cog_grid> cog_grids;
  std::vector<std::optional<double>> gains, offsets;  // the leader's, one a band (L = DN / A + B)
  std::optional<double> resolution;                   // the scene's pixel on the ground, in metres (the smaller side)
  std::string state;                       // "intact", "incomplete" or "damaged"
  std::vector<std::string> reasons;        // why it is incomplete
  struct damage_place {
    std::string message;
    std::uint64_t record = 0, offset = 0;  // the damaged record's index (from 1), where it starts
  };
  std::optional<damage_place> damage;
};

// The Item's text.
std::string item_text(const planned_item& item, const item_parts& parts, const catalog_settings& settings);

// File names beside an Item: its quick look, and a COG's for a band's
// asset key ("xs1", "pan", "visual").
inline constexpr const char thumbnail_file[] = "thumbnail.png";
// A Collection's Items (and beside the root, every Item) as one GeoJSON
// FeatureCollection.
inline constexpr const char item_collection_file[] = "items.json";
std::string cog_key(const std::optional<std::string>& mode, int band);

// One scene's outcome: its Item's text, made or kept, and a quick look
// made with it (empty when none was, or the Item was kept).
struct made_item {
  std::string text;
  std::string thumbnail;
};

struct written {
  int files = 0;    // files written (new or changed)
  int removed = 0;  // Items removed, of scenes no longer on the shelf
};

// Writes the catalogue: each Item that has an outcome (in `made`, in the
// order of `items`) and its quick look, the Collections, the root, the
// page; removes the Items of scenes no longer found. A file whose content
// is unchanged is left as it is; every other is written under a
// temporary name and renamed, so that a run stopped at any point leaves a
// valid catalogue. Throws fatal_error when a file cannot be written.
written write_catalog(const catalog_settings& settings, const std::vector<planned_item>& items,
                      const std::vector<std::optional<made_item>>& made);

// Writes `bytes` to `path` unless it holds them already, under a
// temporary name renamed into place; true when it wrote. Throws
// fatal_error on failure.
bool write_if_changed(const std::string& path, const std::string& bytes);
