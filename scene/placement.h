// Where a scene lies on the map: an affine placement of its pixels in
// longitude and latitude (WGS 84), fitted by least squares to the points
// its leader gives (the centre and the four corners, each with its line
// and pixel). Level 1A and 1B scenes are not map-projected, so an affine
// placement is an approximation: its largest error at the leader's points
// says how good.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "scene/leader.h"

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

// A point the leader places: the raster position of a pixel's centre (see
// placement) and its longitude and latitude (u, v), longitudes taken about
// the centre's as fit_placement takes them; or, for fit_affine, any two
// coordinates there.
struct placement_point {
  double x, y, u, v;
};
std::vector<placement_point> placement_points(const leader_facts& facts);

// The least squares affine fit u = u[0] + u[1] x + u[2] y, v likewise, of
// three or more points; none when they lie on one line.
struct affine_fit {
  std::array<double, 3> u{}, v{};
};
std::optional<affine_fit> fit_affine(const std::vector<placement_point>& points);

// The model transformation (as a TIFF's, the 4 x 4 matrix row by row) of
// an image whose pixel corner (i, j) is the scene's raster point
// x = x0 + shrink i, y = y0 + shrink j, placed by u = u[0] + u[1] x + u[2] y,
// v likewise: a window of the scene, shrunk.
std::array<double, 16> window_place(const std::array<double, 3>& u, const std::array<double, 3>& v, double x0,
                                    double y0, double shrink);

// The placement the leader's points give; empty when fewer than four of
// them are known whole (latitude, longitude, line and pixel: with three the
// fit is exact and its error checks nothing), when they lie on one line, or
// when the corners make no footprint (see footprint_of). Longitudes are
// taken about the centre's, so a scene across the 180th meridian has
// longitudes past 180 (or -180) on one side. Where it gives none, `why`
// (when given) says why: "the leader gives 3 of the 5 points; 4 are needed".
std::optional<placement> fit_placement(const leader_facts& facts, std::string* why = nullptr);

// The scene's footprint: its four corners as a ring, counter-clockwise,
// longitude then latitude, with longitudes taken about the centre's (past
// 180 or -180 where the scene crosses the 180th meridian); not closed.
struct footprint {
  std::vector<std::array<double, 2>> ring;  // empty when there is none
  std::string problem;                      // why, when the corners are known
  bool crosses_180() const {
    for (const auto& p : ring)
      if (p[0] > 180 || p[0] < -180) return true;
    return false;
  }
};
footprint footprint_of(const leader_facts& facts);
