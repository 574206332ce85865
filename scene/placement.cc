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
  return lon;
}

struct point {
  double x, y, lon, lat;
};

std::vector<point> known_points(const leader_facts& facts) {
  std::vector<point> points;
  const auto ref = reference_lon(facts);
  auto take = [&](const scene_place& p) {
    if (p.lat && p.lon && p.line && p.pixel)
      points.push_back({static_cast<double>(*p.pixel) - 0.5, static_cast<double>(*p.line) - 0.5, about(*p.lon, *ref), *p.lat});
  };
  take(facts.centre);
  for (const auto& c : facts.corners) take(c);
  return points;
}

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

footprint footprint_of(const leader_facts& facts) {
  footprint fp;
  for (const auto& c : facts.corners)
    if (!c.lat || !c.lon) return fp;
  const double ref = *reference_lon(facts);
  const auto& c = facts.corners;  // nw, ne, sw, se
  // around the scene: north-west, south-west, south-east, north-east
  std::vector<std::array<double, 2>> ring;
  for (std::size_t i : {0u, 2u, 3u, 1u}) ring.push_back({about(*c[i].lon, ref), *c[i].lat});
  double area = 0;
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
  const std::vector<point> points = known_points(facts);
  if (points.size() < 4) {
    problem = "the leader gives " + std::to_string(points.size()) + " of the 5 points; 4 are needed";
    return std::nullopt;
  }
  if (const footprint fp = footprint_of(facts); !fp.problem.empty()) {
    problem = fp.problem;
    return std::nullopt;
  }
  // the normal equations of the least squares fit, in coordinates about the
  // points' mean so that they stay well conditioned
  double mx = 0, my = 0;
  for (const point& p : points) {
    mx += p.x / static_cast<double>(points.size());
    my += p.y / static_cast<double>(points.size());
  }
  double m[3][3] = {}, rlon[3] = {}, rlat[3] = {};
  for (const point& p : points) {
    const double v[3] = {1, p.x - mx, p.y - my};
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) m[i][j] += v[i] * v[j];
      rlon[i] += v[i] * p.lon;
      rlat[i] += v[i] * p.lat;
    }
  }
  const double det = determinant(m);
  if (std::fabs(det) < 1e-9 * m[1][1] * m[2][2] || std::fabs(det) == 0) {
    problem = "the points lie on one line";
    return std::nullopt;
  }
  const auto lon = solve(m, rlon, det), lat = solve(m, rlat, det);
  placement pl;
  pl.lon = {lon[0] - lon[1] * mx - lon[2] * my, lon[1], lon[2]};
  pl.lat = {lat[0] - lat[1] * mx - lat[2] * my, lat[1], lat[2]};
  for (const point& p : points) {
    const double plon = pl.lon[0] + pl.lon[1] * p.x + pl.lon[2] * p.y;
    const double plat = pl.lat[0] + pl.lat[1] * p.x + pl.lat[2] * p.y;
    pl.error_m = std::max(pl.error_m, metres_between(p.lat, p.lon, plat, plon));
  }
  return pl;
}
