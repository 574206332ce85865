// The page that shows a catalogue (OUT/index.html): a map of the scenes
// over a world outline (grouped where they crowd, footprints and quick
// looks when zoomed in), the scenes listed, sorted, searched and filtered,
// and a scene's facts and files on a click. Its files (Leaflet, the world
// outline, with their licences) are built into the program and written
// beside it, so the page works from file:// with no network.
//
// What the page loads at once is a short entry a scene (page/scenes-K.js);
// a scene's facts and files are read when it is opened, from the part of
// page/details-K.js that holds them, by a script element (file:// allows
// no other way).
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
// ending in '/'): its entry in the list and on the map (text that goes
// inside a JavaScript string: its fields apart by tabs), where it lies (a
// compact JSON text: its footprint's rings and its quick look's corners)
// and its details (compact JSON). `name` is where its imagery lies on the
// shelf; `look` (empty when there is none) is where its quick look lies on
// the map: [[lon, lat] of the image's top left, top right and bottom left
// corners, the scene's width and height in quick-look pixels].
struct page_texts {
  std::string entry, where, details;
};
page_texts page_entry(const nlohmann::ordered_json& item, const std::string& folder, const std::string& name,
                      const std::string& look);

// The page's entries are in parts of at most page_part_size scenes each,
// written as the scenes are catalogued, one file of each kind a part
// (K from 0):
//   page/scenes-K.js   the entries, loaded with the page, as few values as
//                      can be: bandpeelScenes.push([TEXT, NUMBERS, WORDS]),
//                      TEXT each entry's id, name, date, why and note, all
//                      apart by tabs; NUMBERS ten each: the numbers in
//                      WORDS of its platform, mode, level, state and
//                      Collection, 1 for a quick look plus 2 for a place,
//                      then its centre's latitude and longitude and its
//                      box's width and height in degrees (0 where it has
//                      no place);
//   page/shapes-K.js   where they lie, read when the map comes close to one
//                      (loaded with the page when the catalogue is small):
//                      bandpeelShapes(K, [entry, ...]);
//   page/details-K.js  their details, read when one is opened:
//                      bandpeelDetails(K, [entry, ...]).
inline constexpr std::size_t page_part_size = 1000;
enum class page_kind { scenes, shapes, details };
inline constexpr page_kind page_kinds[] = {page_kind::scenes, page_kind::shapes, page_kind::details};
const char* page_kind_name(page_kind kind);
// "page/scenes-3.js"
std::string page_part_name(page_kind kind, std::size_t k);

// A part as it is written: its head, the text each entry adds, its tail.
class page_part {
 public:
  page_part(page_kind kind, std::size_t k) : kind_(kind), k_(k) {}
  std::string head() const;
  std::string add(const std::string& entry);
  std::string tail();

 private:
  page_kind kind_;
  std::size_t k_;
  bool first_ = true;
  std::string numbers_;
  std::vector<std::string> words_;
};

// Small catalogues have their shapes loaded with the page.
inline constexpr std::size_t shapes_with_page = 5;

// Writes OUT/index.html, which loads `parts` parts, and the page's files
// beside it where they differ, and removes parts (of both kinds) beyond;
// returns how many files were written.
int write_page(const std::string& out, const std::string& title, std::size_t parts);
