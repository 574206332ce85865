// catalog/: a shelf of products as a static STAC catalogue: finding the
// scenes, where each one's Item goes, the Items' common parts, the
// Collections, the root Catalog and the page that shows them, written so
// that an interrupted run leaves a valid catalogue. Uses scene/, image/
// and support/; reading a scene is the run's (convert/).
//
// The shelf: the imagery files under the paths a run is given.
#pragma once

#include <string>
#include <vector>

// One scene found: its imagery file and the leader beside it.
struct shelf_scene {
  std::string imagery;  // as found: the path given, or under a folder given
  std::string leader;   // empty when none is beside it
  std::string real;     // the imagery's absolute path with no link in it: the scene's identity
  std::string under;    // the path given that it was found under (a folder), or itself (a file)
};

struct shelf {
  std::vector<shelf_scene> scenes;    // in the order of their real paths; each once
  std::vector<std::string> problems;  // "PATH: cannot be opened: ..."
};

// The scenes under `paths`: a file is taken as imagery whatever its name;
// a folder is searched through every folder below it for imagery files by
// their names (imag_NN.dat in any case, compressed or not). A symbolic
// link found in a folder is followed only to a file inside the folder
// given, never to a folder; a scene reached twice is taken once.
shelf find_scenes(const std::vector<std::string>& paths);
