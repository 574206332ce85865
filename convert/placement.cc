/*
 * Fits longitude and latitude, each as a linear function of raster x and y, to the leader points
 * that are known whole. Both fits share one matrix of sums over the points, solved once for each
 * coordinate. The sums are taken about the points' mean, and the solutions are shifted back to
 * raster coordinates before the residuals are measured in metres on a sphere.
 */
#include "convert/placement.h"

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
  // Rounding can lift a just above 1 for nearly opposite places, where asin would give NaN; hence
  // the cap.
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

}  // namespace

std::optional<placement> fit_placement(const leader_facts& facts) {
  struct point {
    double x, y, lon, lat;
  };
  std::vector<point> points;
  auto take = [&](const scene_place& p) {
    // A point lacking any one of its four values is left out whole, so both fits rest on the same
    // points.
    if (p.lat && p.lon && p.line && p.pixel)
      points.push_back({static_cast<double>(*p.pixel) - 0.5, static_cast<double>(*p.line) - 0.5, *p.lon, *p.lat});
  };
  take(facts.centre);
  for (const auto& c : facts.corners) take(c);
  if (points.size() < 3) return std::nullopt;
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
  // About the mean, det is the point count times (m[1][1] * m[2][2] - m[1][2]^2), so the first
  // test is relative to the points' spread. When all share one x or one y, both sides can be 0 and
  // the first test fails; the second catches that.
  if (std::fabs(det) < 1e-9 * m[1][1] * m[2][2] || std::fabs(det) == 0) return std::nullopt;  // on one line
  const auto lon = solve(m, rlon, det), lat = solve(m, rlat, det);
  placement pl;
  // Undoes the centring: the slopes stay, only the constant moves. With lon[0] = 10, lon[1] =
  // 0.001, lon[2] = 0 and mx = 3000, the constant becomes 7.
  pl.lon = {lon[0] - lon[1] * mx - lon[2] * my, lon[1], lon[2]};
  pl.lat = {lat[0] - lat[1] * mx - lat[2] * my, lat[1], lat[2]};
  for (const point& p : points) {
    const double plon = pl.lon[0] + pl.lon[1] * p.x + pl.lon[2] * p.y;
    const double plat = pl.lat[0] + pl.lat[1] * p.x + pl.lat[2] * p.y;
    pl.error_m = std::max(pl.error_m, metres_between(p.lat, p.lon, plat, plon));
  }
  return pl;
}
