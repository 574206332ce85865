// Writing a catalogue whatever the shelf's size: memory holds a few scenes
// at a time, never the whole shelf. The scenes found, their plans and the
// Items' parts wait on disk (in OUT/.bandpeel-run/, removed at the end),
// each Item is written as its scene is done, and the Collections' extents
// and summaries are gathered as they go.
//
// A run goes:
//   1. the scenes found, sorted by their real paths (shelf_walk);
//   2. each scene's Collection and id: from the last run's record where the
//      scene's files have not changed since (OUT/.bandpeel-index), else
//      from its leader; ids taken twice numbered in the order of the paths;
//   3. the scenes whose Items stand as they are kept; the others read, by
//      whoever drives the build (the command line's threads, or a Dask
//      cluster from Python),
//      their outcomes given back in any order and put in the order of the
//      paths, a bounded number waiting;
//   4. the Collections, ItemCollections, the root, the page, the removal of
//      what no scene has any more, and the new record of the run.
// A run stopped at any point leaves a valid catalogue, and the next run
// keeps every Item it finished (the record is written as it goes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "catalog/stac_catalog.h"

// What reading one scene gave for its Item.
struct item_outcome {
  std::optional<made_item> made;  // empty when the scene could not be read
  bool trouble = false;           // damaged, not read, or a COG not made: the run's status is 1
  std::string report;             // lines for the report, each "bandpeel: ...\n"
  int files = 0;                  // COGs written beside the Item
  bool whole = true;              // false when a file asked for beside the Item (a COG) could not be made:
                                  // the next run makes the Item again
};

struct build_counts {
  std::size_t items = 0;      // Items in the catalogue
  std::size_t read = 0;       // scenes read for their Items
  std::size_t unchanged = 0;  // Items kept as they were
  std::size_t removed = 0;    // Items of scenes no longer found
  std::size_t files = 0;      // files written (new or changed)
  bool trouble = false;       // a scene damaged or not read, a COG not made
};

class catalog_build {
 public:
  // Finds the scenes under `paths` and plans their Items. The caller holds
  // the catalogue's lock (catalog_lock). Throws fatal_error when OUT
  // cannot be written.
  catalog_build(catalog_settings settings, const std::vector<std::string>& paths);
  ~catalog_build();
  catalog_build(const catalog_build&) = delete;
  catalog_build& operator=(const catalog_build&) = delete;

  const std::vector<std::string>& problems() const;  // "PATH: cannot be opened: ..."
  std::size_t scenes() const;                        // the scenes found

  // Up to `n` scenes to read next, each with its place among the scenes.
  // Empty when every scene has been handed out, or while `window` scenes
  // wait for one before them to be given back (then give() what is out).
  std::vector<std::pair<std::size_t, planned_item>> next_reads(std::size_t n);
  // True when every scene has been handed out.
  bool handed_out() const;
  // The outcome of the scene at `place`, in any order. Its quick look is
  // written at once; the rest goes in order of the paths.
  void give(std::size_t place, item_outcome outcome);
  // Scenes handed out and not given back; scenes handed out (or kept) and
  // given back.
  std::size_t out() const;
  std::size_t done() const;
  // At most this many scenes wait for one before them (default 1024).
  void set_window(std::size_t window);

  // `tell` is called with each scene's report lines, in the order of the
  // paths.
  void on_report(std::function<void(const std::string& lines, bool trouble)> tell);

  // Writes what holds the Items, removes what no scene has any more, and
  // records the run. Every scene handed out must have been given back.
  // Throws fatal_error when a file cannot be written.
  build_counts finish();

 private:
  struct state;
  std::unique_ptr<state> s_;
};
