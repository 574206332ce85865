// The catalogue's STAC files: the Item made of one scene's facts, and the
// parts the catalogue's writer (catalog_build.h) shares with it.
//
//   OUT/catalog.json                      the root Catalog
//   OUT/<collection>/collection.json      one a satellite and instrument ("spot-2-hrv")
//   OUT/<collection>/items.json, OUT/items.json   its Items, and every Item, as GeoJSON FeatureCollections
//   OUT/<collection>/<id>/<id>.json       one Item a scene, its quick look beside it
//   OUT/index.html, OUT/page/             the page, which works from file://
//   OUT/.bandpeel-index                   what the last run made, to know what is unchanged
//
// Every link and every href is relative, so the folder can be moved or
// served as it is.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "catalog/shelf.h"
#include "image/output_format.h"

struct leader;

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
  // The north-up COGs' grid (--crs, --resolution): its reference ("utm":
  // each scene's zone) and pixel side; empty: --north-up's.
  std::string crs;
  double resolution = 0;
  // The COGs' units (--units): digital numbers, or 16 bits a sample of
  // radiance or top-of-atmosphere reflectance.
  pixel_units units = pixel_units::dn;
  // Where the catalogue's readers find the shelf: a URL that stands for the
  // path given, so that a scene's href is it and the file's path below the
  // path given (its name, for a file given). Empty: relative paths.
  std::string data_href;
  std::string out_real;  // `out`'s absolute path with no link in it (set by the writer)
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

// Where a scene's Item goes.
struct planned_item {
  shelf_scene scene;
  std::string id;          // the Item's id, unique in the catalogue
  std::string collection;  // its Collection's id
  std::string dir;         // its folder: OUT/<collection>/<id>
  std::string dir_real;    // the same below OUT's real path
};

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
    int epsg = 4326;  // the grid's reference
    bool projected = false;
  };
  std::map<std::string, cog_grid> cog_grids;
  std::vector<std::optional<double>> gains, offsets;  // the leader's, one a band (L = DN / A + B)
  // The COGs' units (settings.units where the scene gives them, else
  // digital numbers) and each band's solar irradiance, where known.
  pixel_units cog_units = pixel_units::dn;
  std::vector<std::optional<double>> solar_illumination;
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

// One scene's outcome: its Item's text and the quick look made with it
// (empty when none was).
struct made_item {
  std::string text;
  std::string thumbnail;
  std::string look;  // where the quick look lies on the map, for the page (see page_entry); or empty
};

// Writes `bytes` to `path` unless it holds them already, under a
// temporary name renamed into place; true when it wrote. Throws
// fatal_error on failure.
bool write_if_changed(const std::string& path, const std::string& bytes);

// The report's line for a damaged scene.
std::string damaged_report(const std::string& path, const std::string& message, std::uint64_t record,
                           std::uint64_t offset);

// Parts the catalogue's writer shares with the Items.
inline constexpr const char stac_version[] = "1.1.0";
// A JSON value as the catalogue's files hold it: indented by two, a newline after.
std::string text_of(const nlohmann::ordered_json& j);
// The same on one line, with no spaces: as the run's record and the page hold it.
std::string compact(const nlohmann::ordered_json& j);
// `from` / `href`, both relative, "." and ".." taken out as far as they go.
std::string joined_path(std::string_view from, std::string_view href);
// The whole of a file; empty when it cannot be read.
std::string read_text(const std::string& path);
// A regular file's text with its size and modification time, from one
// opening; empty when it cannot be read whole.
std::optional<std::pair<std::string, file_facts>> read_with_facts(const std::string& path);
// A name that is safe as one file name: letters, digits, '.', '_' and
// '-'; a run of other bytes becomes one '_'; never starting with '.', '_'
// or '-' (so never "." or ".."), at most 100 bytes.
std::string file_safe(const std::string& name);
// A scene's Collection by its leader ("spot-2-hrv"; "spot-unknown"), and its title.
std::string collection_of(const leader& l);
std::string collection_title(const std::string& id);
// A path as a URI reference (RFC 3986): every byte but the unreserved
// characters and the slashes between segments percent-encoded.
std::string uri_path(const std::string& path);
// A link object; `title` left out when empty.
nlohmann::ordered_json link(const char* rel, const std::string& href, const std::string& title = "");
// True when a band of `bands` has its place in the spectrum (the eo
// extension's fields), so that the extension is named.
bool names_spectrum(const nlohmann::ordered_json& bands);
// A shelf file's href from an Item's folder, given as found and by its
// real path: relative, or below the URL that stands for the path it was
// found under.
std::string shelf_href(const std::string& found, const std::string& real, const planned_item& p,
                       const catalog_settings& settings);
