/*
 * Turns the points a leader gives into an affine map from raster position to longitude and
 * latitude, and checks the corners' shape on the way. fit_placement drives it: it gathers the
 * complete points, lets footprint_of reject a bad outline, fits both coordinates through the same
 * normal equations, then measures the worst miss in metres. Longitudes are first unwrapped about
 * one reference, so plain arithmetic works across the 180th meridian.
 */
#include "scene/placement.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// The distance between two places on the sphere of the Earth's mean
// radius, in metres.
double metres_between(double lat1, double lon1, double lat2, double lon2) {
  constexpr double radius = 6371008.8, to_radians = M_PI / 180;
  const double dlat = (lat2 - lat1) * to_radians, dlon = (lon2 - lon1) * to_radians;
  const double a = std::sin(dlat / 2) * std::sin(dlat / 2) +
                   std::cos(lat1 * to_radians) * std::cos(lat2 * to_radians) * std::sin(dlon / 2) * std::sin(dlon / 2);
  // Rounding can lift a just above 1 for nearly opposite places, and asin would then give NaN.
  return 2 * radius * std::asin(std::sqrt(std::min(1.0, a)));
}

double determinant(const double m[3][3]) {
  return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
         m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
}

// Solves m a = r by Cramer's rule.
std::array<double, 3> solve(const double m[3][3], const double r[3], double det) {
  std::array<double, 3> a{};
  for (int k = 0; k < 3; ++k) {
    double mk[3][3];
    // Column k gives way to r; det comes from the caller, which has already checked it against
    // zero.
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) mk[i][j] = j == k ? r[i] : m[i][j];
    a[static_cast<std::size_t>(k)] = determinant(mk) / det;
  }
  return a;
}

// Where longitudes are taken about: the centre's, else the first known
// point's.
std::optional<double> reference_lon(const leader_facts& facts) {
  if (facts.centre.lon) return facts.centre.lon;
  for (const auto& c : facts.corners)
    if (c.lon) return c.lon;
  return std::nullopt;
}

// `lon` moved by whole turns to within 180 degrees of `about`.
double about(double lon, double about) {
  while (lon - about > 180) lon -= 360;
  while (lon - about < -180) lon += 360;
  // With about at 179, a lon of -179 differs by -358 and comes back as 181.
  return lon;
}

// Twice the signed area of triangle o, a, b: positive when b lies left of the line from o to a,
// zero when the three are in line.
double cross(const std::array<double, 2>& o, const std::array<double, 2>& a, const std::array<double, 2>& b) {
  return (a[0] - o[0]) * (b[1] - o[1]) - (a[1] - o[1]) * (b[0] - o[0]);
}

// True when segments ab and cd cross or touch.
bool segments_meet(const std::array<double, 2>& a, const std::array<double, 2>& b, const std::array<double, 2>& c,
                   const std::array<double, 2>& d) {
  const double d1 = cross(c, d, a), d2 = cross(c, d, b), d3 = cross(a, b, c), d4 = cross(a, b, d);
  return ((d1 > 0) != (d2 > 0) || d1 == 0 || d2 == 0) && ((d3 > 0) != (d4 > 0) || d3 == 0 || d4 == 0);
}

}  // namespace

std::vector<placement_point> placement_points(const leader_facts& facts) {
  std::vector<placement_point> points;
  const auto ref = reference_lon(facts);
  auto take = [&](const scene_place& p) {
    if (p.lat && p.lon && p.line && p.pixel)
      points.push_back({static_cast<double>(*p.pixel) - 0.5, static_cast<double>(*p.line) - 0.5, about(*p.lon, *ref), *p.lat});
  };
  take(facts.centre);
  for (const auto& c : facts.corners) take(c);
  return points;
}

std::optional<affine_fit> fit_affine(const std::vector<placement_point>& points) {
  if (points.size() < 3) return std::nullopt;
  // the normal equations of the least squares fit, in coordinates about the
  // points' mean so that they stay well conditioned
  double mx = 0, my = 0;
  for (const placement_point& p : points) {
    mx += p.x / static_cast<double>(points.size());
    my += p.y / static_cast<double>(points.size());
  }
  double m[3][3] = {}, ru[3] = {}, rv[3] = {};
  for (const placement_point& p : points) {
    const double v[3] = {1, p.x - mx, p.y - my};
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) m[i][j] += v[i] * v[j];
      ru[i] += v[i] * p.u;
      rv[i] += v[i] * p.v;
    }
  }
  const double det = determinant(m);
  // The first test is relative to the spread in x and y, so the raster's size does not matter.
  // Where all x or all y are equal the bound itself can be 0, and the second test catches that.
  if (std::fabs(det) < 1e-9 * m[1][1] * m[2][2] || std::fabs(det) == 0) return std::nullopt;
  const auto u = solve(m, ru, det), v = solve(m, rv, det);
  affine_fit f;
  // Moves the constant from the points' mean back to the raster's origin.
  f.u = {u[0] - u[1] * mx - u[2] * my, u[1], u[2]};
  f.v = {v[0] - v[1] * mx - v[2] * my, v[1], v[2]};
  return f;
}

std::array<double, 16> window_place(const std::array<double, 3>& u, const std::array<double, 3>& v, double x0,
                                    double y0, double s) {
  // Putting x = x0 + s i into the fit scales the slopes by s and shifts the constant: u = {3, 0.1,
  // 0}, x0 = 100, s = 4 gives a first row of 0.4, 0, 0, 13.
  return {u[1] * s, u[2] * s, 0, u[0] + u[1] * x0 + u[2] * y0, v[1] * s, v[2] * s, 0, v[0] + v[1] * x0 + v[2] * y0,
          0,        0,        0, 0,                            0,        0,        0, 1};
}

footprint footprint_of(const leader_facts& facts) {
  footprint fp;
  // An unknown corner leaves both ring and problem empty, so fit_placement can still go on with
  // the centre and three corners.
  for (const auto& c : facts.corners)
    if (!c.lat || !c.lon) return fp;
  const double ref = *reference_lon(facts);
  const auto& c = facts.corners;  // nw, ne, sw, se
  // around the scene: north-west, south-west, south-east, north-east
  std::vector<std::array<double, 2>> ring;
  for (std::size_t i : {0u, 2u, 3u, 1u}) ring.push_back({about(*c[i].lon, ref), *c[i].lat});
  double area = 0;
  // The shoelace sum, twice the signed area. A negative one means a clockwise ring, which is
  // reversed because the centre test below relies on the sign.
  for (std::size_t i = 0; i < 4; ++i) area += cross({0, 0}, ring[i], ring[(i + 1) % 4]);
  if (area < 0) std::reverse(ring.begin(), ring.end());
  // a simple quadrilateral: opposite sides do not meet, and it has an area
  if (area == 0 || segments_meet(ring[0], ring[1], ring[2], ring[3]) || segments_meet(ring[1], ring[2], ring[3], ring[0])) {
    fp.problem = "the corners do not make a simple quadrilateral";
    return fp;
  }
  // around the centre, where the leader gives it
  if (facts.centre.lat && facts.centre.lon) {
    const std::array<double, 2> centre = {about(*facts.centre.lon, ref), *facts.centre.lat};
    // The centre must be strictly left of each side; one exactly on a side counts as outside.
    for (std::size_t i = 0; i < 4; ++i)
      if (cross(ring[i], ring[(i + 1) % 4], centre) <= 0) {
        fp.problem = "the centre does not lie inside the corners";
        return fp;
      }
  }
  fp.ring = std::move(ring);
  return fp;
}

std::optional<placement> fit_placement(const leader_facts& facts, std::string* why) {
  std::string unused;
  std::string& problem = why != nullptr ? *why : unused;
  const std::vector<placement_point> points = placement_points(facts);
  if (points.size() < 4) {
    problem = "the leader gives " + std::to_string(points.size()) + " of the 5 points; 4 are needed";
    return std::nullopt;
  }
  if (const footprint fp = footprint_of(facts); !fp.problem.empty()) {
    problem = fp.problem;
    return std::nullopt;
  }
  const std::optional<affine_fit> fit = fit_affine(points);
  if (!fit) {
    problem = "the points lie on one line";
    return std::nullopt;
  }
  placement pl;
  pl.lon = fit->u;
  pl.lat = fit->v;
  for (const placement_point& p : points) {
    const double plon = pl.lon[0] + pl.lon[1] * p.x + pl.lon[2] * p.y;
    const double plat = pl.lat[0] + pl.lat[1] * p.x + pl.lat[2] * p.y;
    // Latitude goes first here, while a point holds longitude in u and latitude in v.
    pl.error_m = std::max(pl.error_m, metres_between(p.v, p.u, plat, plon));
  }
  return pl;
}
