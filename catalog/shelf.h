// catalog/: a shelf of products as a static STAC catalogue: finding the
// scenes, where each one's Item goes, the Items' common parts, the
// Collections, the root Catalog and the page that shows them, written so
// that an interrupted run leaves a valid catalogue. Uses scene/, image/
// and support/; reading a scene is the run's (convert/).
//
// The shelf: the imagery files under the paths a run is given.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

class record_sorter;

// One scene found: its imagery file and the leader beside it.
struct shelf_scene {
  std::string imagery;  // as found: the path given, or under a folder given
  std::string leader;   // empty when none is beside it
  std::string leader_real;  // the leader's absolute path with no link in it
  std::string real;     // the imagery's absolute path with no link in it: the scene's identity
  std::string under;    // the path given that it was found under (a folder), or itself (a file)
  bool under_file = false;  // `under` is the imagery file itself
};

// The scenes under `paths`: a file is taken as imagery whatever its name;
// a folder is searched through every folder below it for imagery files by
// their names (imag_NN.dat in any case, compressed or not). A symbolic
// link found in a folder is followed only to a file inside the folder
// given, never to a folder; a scene reached twice is taken once: as it
// lies (its own name, its leader beside it) rather than through a link to
// it, and between two of a kind, the first path in byte order, never the
// file system's order.
//
// The scenes come one at a time in the order of their real paths; those
// found wait on disk, in files named `scratch`.N, so that memory holds a
// few of them whatever the shelf's size.
class shelf_walk {
 public:
  shelf_walk(const std::vector<std::string>& paths, const std::string& scratch);
  ~shelf_walk();
  shelf_walk(const shelf_walk&) = delete;
  shelf_walk& operator=(const shelf_walk&) = delete;
  // "PATH: cannot be opened: ..."
  const std::vector<std::string>& problems() const { return problems_; }
  // The next scene; false after the last.
  bool next(shelf_scene& scene);

 private:
  // Walks the folder open as `fd`, found as `path`, its real path `real`,
  // below `top` (the real path of `given`, the `g`th path given).
  void walk(int fd, const std::string& path, const std::string& real, const std::filesystem::path& top, std::size_t g,
            const std::string& given);
  std::unique_ptr<record_sorter> found_;
  std::vector<std::string> problems_;
  std::string pending_;
  bool has_pending_ = false;
};
