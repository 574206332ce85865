// Where a scene lies on the map: an affine placement of its pixels in
// longitude and latitude (WGS 84), fitted by least squares to the points
// its leader gives (the centre and the four corners, each with its line
// and pixel). Level 1A and 1B scenes are not map-projected, so an affine
// placement is an approximation: its largest error at the leader's points
// says how good.
#pragma once

#include <array>
#include <optional>

#include "convert/leader.h"

struct placement {
  // Of the scene's raster, where pixel p of line l (both from 1) has its
  // centre at x = p - 0.5, y = l - 0.5:
  //   longitude = lon[0] + lon[1] x + lon[2] y
  //   latitude  = lat[0] + lat[1] x + lat[2] y
  std::array<double, 3> lon{}, lat{};
  // The largest distance, in metres, between a leader point and where the
  // placement puts it.
  double error_m = 0;
};

// The placement the leader's points give; empty when fewer than three of
// them are known whole (latitude, longitude, line and pixel), or they lie
// on one line.
std::optional<placement> fit_placement(const leader_facts& facts);
