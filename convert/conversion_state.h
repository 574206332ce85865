// What the command line asked of a run: the mode, the band or bands, the
// line and column window, the output format and the shrink factor.
//
// The command line writes these settings once (see arguments.h); from then
// on the run passes them as a const value. How far a conversion has come
// (the image's size, the rows written, the bands seen) belongs to the image
// being written, not here.
#pragma once

#include <vector>

#include "catalog/stac_catalog.h"
#include "image/output_format.h"
#include "records/scene_window.h"

// What a run writes.
enum class output_mode { image, info, info_json, info_stac, catalog };

// The window and the band or bands (scene_window), and the image's format
// and shrink (output_format), are what the layers below read; the rest is
// the run's own.
struct conversion_state : scene_window, output_format {
  bool window_given = false;  // the window came from the command line
  output_mode mode = output_mode::image;
  // The scene's leader file, named on the command line; null: the one
  // beside the input, if any.
  const char* leader = nullptr;
  bool quiet = false;  // no report line and no notes; errors still go out
  // A linear stretch of each channel between two percentiles of the
  // window's values (--stretch); with --info, the bands' statistics.
  bool stretch = false;
  double stretch_low = 2, stretch_high = 98;
  bool stats = false;
  // --catalog=OUT: the catalogue's folder, its title and licence, COG
  // assets, and how many scenes are read side by side (0: one a core).
  const char* catalog = nullptr;
  const char* title = nullptr;
  const char* license = nullptr;
  cog_kind cog = cog_kind::none;
  const char* data_href = nullptr;  // --data-href=URL: where readers find the path given
  int jobs = 0;
  // -o FILE, --output=FILE: where the output goes instead of standard
  // output; null (or "-"): standard output.
  const char* output = nullptr;
  // --crs=REF: the grid's reference, which PROJ knows ("utm": the zone of
  // the scene's centre); null: --north-up's longitude and latitude, where
  // resampled. --resolution=R: the grid's pixel side in the reference's
  // units; 0: the scene's ground sample.
  const char* crs = nullptr;
  double resolution = 0;
  // --gains=A1,A2,...: each band's calibration gain, band 1's first, for
  // --units instead of the leader's; empty: the leader's.
  std::vector<double> gains;
};
