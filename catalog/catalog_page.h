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

// The page's entries are in parts, written as the scenes are catalogued
// (K from 0, each part of a kind holding page_part_size of its scenes):
//   page/scenes-K.js   the entries, loaded with the page, as few values as
//                      can be: bandpeelScenes.push([TEXT, NUMBERS, WORDS]),
//                      TEXT each entry's id, name, date, why and note, all
//                      apart by tabs; NUMBERS ten each: the numbers in
//                      WORDS of its platform, mode, level, state and
//                      Collection, 1 for a quick look plus 2 for a place,
//                      then its centre's latitude and longitude and its
//                      box's width and height in degrees (0 where it has
//                      no place);
//   page/details-K.js  their details, read when one is opened:
//                      bandpeelDetails(K, [entry, ...]).
// Where the scenes lie goes by place instead, so that the map reads only
// what it comes close to: page/shapes/CELL.js holds the scenes whose
// centre lies in one cell of a degree (see shape_cell),
// bandpeelShapes("CELL", [[N, footprint, quick look], ...]), N a scene's
// place among the entries. A small catalogue's are loaded with the page.
enum class page_kind { scenes, details };
inline constexpr page_kind page_kinds[] = {page_kind::scenes, page_kind::details};
constexpr std::size_t page_part_size(page_kind kind) { return kind == page_kind::details ? 250 : 1000; }
const char* page_kind_name(page_kind kind);
// "page/scenes-3.js"
std::string page_part_name(page_kind kind, std::size_t k);

// A scene's entry (as page_entry makes it) in its fields.
std::vector<std::string> page_fields(const std::string& entry);

// A part as it is written: its head, the text each entry adds (a scene's
// entry in its fields, its details as they are), its tail.
class page_part {
 public:
  page_part(page_kind kind, std::size_t k) : kind_(kind), k_(k) {}
  std::string head() const;
  std::string add(const std::vector<std::string>& entry);
  std::string add(const std::string& details);
  std::string tail();

 private:
  page_kind kind_;
  std::size_t k_;
  bool first_ = true;
  std::string numbers_;
  std::vector<std::string> words_;
};

// The cell of a degree that holds the centre of the scene whose entry is
// `entry`, "n43e001" (from 43 N, 1 E) to "s12w120"; empty where it has no
// place. The page works it out the same way from the same numbers.
std::string shape_cell(const std::vector<std::string>& entry);
// The text of scene N's place in its cell's file, from where page_entry
// says it lies.
std::string shape_text(std::size_t n, const std::string& where);
std::string shapes_head(const std::string& cell);
inline constexpr const char shapes_apart[] = ",\n";
inline constexpr const char shapes_tail[] = "\n]);\n";
// A small catalogue, of so many scenes at most, has its shapes loaded with the page.
inline constexpr std::size_t shapes_with_page = 5000;

// Writes OUT/index.html, which loads the parts of `scenes` scenes and the
// shapes of the cells `with_page`, and the page's files beside it where
// they differ, and removes parts beyond theirs; returns how many files were
// written.
int write_page(const std::string& out, const std::string& title, std::size_t scenes,
               const std::vector<std::string>& with_page);
