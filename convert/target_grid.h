// A scene on a map's grid in a reference PROJ knows (--crs): where the
// leader's points fall in the reference, the placement fitted there, and
// the grid of round-sized pixels whose edges fall on multiples of their
// size (as gdalwarp -tap makes them), so that scenes of one zone share one
// pixel grid.
//
// The placement: the leader's points, projected, fitted by an affine
// placement in the reference's coordinates, where that fits them closer
// than the longitude and latitude placement (see placement.h) does, by
// more than the leader's rounding could make it: a scene that is even on
// the ground, as a real one is, bends in longitude and latitude (by 130 m
// across a 60 km scene at 45 degrees), and lies flat in a conformal
// projection such as UTM. Else the longitude and latitude placement is
// kept, projected, as the turned TIFF has it and gdalwarp warps it; both
// are measured at the leader's points, so that a scene lands where its
// leader says either way.
#pragma once

#include <array>
#include <memory>
#include <string>

#include "image/output_chain.h"
#include "image/resample_stage.h"
#include "scene/leader.h"
#include "scene/placement.h"
#include "scene/projection.h"

struct map_target {
  std::shared_ptr<const projection> crs;  // null: WGS 84's longitude and latitude, without PROJ
  bool through_lonlat = false;  // the longitude and latitude placement, projected
  // Output pixel corner (i, j) of the image to the reference's coordinates
  // (affine placement) or to longitude and latitude (through_lonlat), as a
  // model transformation.
  std::array<double, 16> place{};
  double error = 0;        // the placement's largest error at the leader's points, in the reference's units
  double resolution = 0;   // the grid's pixel side in the reference's units
  bool resolution_given = false;  // by --resolution; else the scene's ground sample
};

// "utm" becomes the UTM zone of the scene's centre. The image's pixel
// corner (i, j) is the scene's raster point x = x0 + shrink i,
// y = y0 + shrink j, which `fitted` places in longitude and latitude. A
// request_error where PROJ cannot be had, does not know the
// reference, or cannot place the scene's points in it.
map_target place_on_map(const leader_facts& facts, const placement& fitted, double x0, double y0, double shrink,
                        const std::string& crs, double resolution);

// The reference `crs` names for a scene centred at (lat, lon): "utm" is
// the zone there; else as it is.
std::string crs_for_scene(const std::string& crs, double lat, double lon);

// The grid over an image of `size` placed by `target`, each pixel mapped
// back into the image. A request_error where the grid would be far larger
// than the image (a scene far outside the reference's area, where its
// projection stretches or wraps it).
resampled_grid target_grid_of(const map_target& target, const image_size& size);

// True when `crs` and `resolution` ask for a grid other than --north-up's:
// a reference other than WGS 84's longitude and latitude, or a resolution.
bool map_grid_asked(const char* crs, double resolution);

// Places the image `d` describes on the map's grid: its grid, and for a
// TIFF its reference, which must have an EPSG code (a request_error
// otherwise). As place_on_map.
void aim_at_map(described_image& d, const leader_facts& facts, const placement& fitted, double x0, double y0,
                double shrink, const char* crs, double resolution, bool tiff);
