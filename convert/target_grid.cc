#include "convert/target_grid.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "scene/text_fields.h"
#include "support/fatal_error.h"

namespace {

// (i, j) through an affine model transformation
std::array<double, 2> apply(const std::array<double, 16>& a, double i, double j) {
  return {a[0] * i + a[1] * j + a[3], a[4] * i + a[5] * j + a[7]};
}

}  // namespace

std::string crs_for_scene(const std::string& crs, double lat, double lon) {
  if (crs == "utm" || crs == "UTM") return utm_code(lat, lon);
  return crs;
}

map_target place_on_map(const leader_facts& facts, const placement& fitted, double x0, double y0, double shrink,
                        const std::string& crs, double resolution) {
  const std::array<double, 16> lonlat_place = window_place(fitted.lon, fitted.lat, x0, y0, shrink);
  std::vector<placement_point> points = placement_points(facts);
  double lat = 0, lon = 0;
  if (facts.centre.lat && facts.centre.lon) {
    lat = *facts.centre.lat;
    lon = *facts.centre.lon;
  } else {
    for (const placement_point& p : points) {
      lon += p.u / static_cast<double>(points.size());
      lat += p.v / static_cast<double>(points.size());
    }
  }
  map_target t;
  const std::string code = crs_for_scene(crs, lat, lon);
  t.resolution = resolution;
  t.resolution_given = resolution > 0;
  if (is_wgs84_lonlat(code)) {
    // the north-up grid's own placement, on a grid of the resolution asked for
    t.place = lonlat_place;
    t.error = fitted.error_m / 111320;
    return t;
  }
  t.crs = std::make_shared<const projection>(code);
  // A projection's formulas give places far outside its area too, but
  // stretched, turned about or folded back: a UTM zone's on the far side
  // of the Earth puts a scene upside down beyond the pole. A zone or two
  // beyond its edge (a scene near it, or a neighbour's zone shared) is
  // still the projection's near side.
  constexpr double margin = 10;
  if (const auto& area = t.crs->area(); area && degrees_outside(*area, lat, lon) > margin) {
    const auto& a = *area;
    throw request_error("--crs=" + code + ": the scene at " + fixed(lat, 2) + ", " + fixed(lon, 2) +
                            " lies far outside the area of " + t.crs->name() + " (longitude " + fixed(a[0], 2) +
                            " to " + fixed(a[2], 2) + ", latitude " + fixed(a[1], 2) + " to " + fixed(a[3], 2) + ")",
                        "give a reference whose area holds the scene, e.g. --crs=utm for its own UTM zone");
  }
  // the leader's points in the reference, and where each placement puts them
  const std::size_t n = points.size();
  std::vector<double> e(n), north(n), pe(n), pn(n);
  for (std::size_t k = 0; k < n; ++k) {
    e[k] = points[k].u;
    north[k] = points[k].v;
    pe[k] = fitted.lon[0] + fitted.lon[1] * points[k].x + fitted.lon[2] * points[k].y;
    pn[k] = fitted.lat[0] + fitted.lat[1] * points[k].x + fitted.lat[2] * points[k].y;
  }
  const std::string where = "the scene at " + fixed(lat, 2) + ", " + fixed(lon, 2);
  if (!t.crs->forward(e.data(), north.data(), n) || !t.crs->forward(pe.data(), pn.data(), n))
    throw request_error("--crs=" + code + ": " + where + " lies outside what PROJ can place in " + t.crs->name(),
                        "give a reference whose area holds the scene, e.g. --crs=utm");
  std::vector<placement_point> projected = points;
  for (std::size_t k = 0; k < n; ++k) {
    projected[k].u = e[k];
    projected[k].v = north[k];
  }
  const std::optional<affine_fit> fit = fit_affine(projected);
  if (!fit) throw request_error("--crs=" + code + ": " + where + " falls on one line in " + t.crs->name());
  double affine_error = 0, lonlat_error = 0;
  for (std::size_t k = 0; k < n; ++k) {
    const auto& p = projected[k];
    affine_error = std::max(affine_error, std::hypot(fit->u[0] + fit->u[1] * p.x + fit->u[2] * p.y - p.u,
                                                     fit->v[0] + fit->v[1] * p.x + fit->v[2] * p.y - p.v));
    lonlat_error = std::max(lonlat_error, std::hypot(pe[k] - p.u, pn[k] - p.v));
  }
  const std::array<double, 16> affine = window_place(fit->u, fit->v, x0, y0, shrink);
  // the fit in the reference where it is closer by more than the leader's
  // rounding (whole seconds of arc, some 15 m) could make it
  t.through_lonlat = !(2 * affine_error < lonlat_error);
  t.place = t.through_lonlat ? lonlat_place : affine;
  t.error = t.through_lonlat ? lonlat_error : affine_error;
  if (t.resolution <= 0) {
    // the smaller side of an image pixel there
    const double side = std::min(std::hypot(affine[0], affine[4]), std::hypot(affine[1], affine[5]));
    if (t.crs->geographic()) {
      // as the north-up grid has it: the side in degrees of latitude, a
      // degree of longitude cos(latitude) of one
      const double k = std::max(0.01, std::cos(apply(affine, 0, 0)[1] * M_PI / 180));
      t.resolution = -std::min(std::hypot(affine[0] * k, affine[4]), std::hypot(affine[1] * k, affine[5]));
    } else {
      // a round number of the reference's units (metres): the scene's ground sample
      t.resolution = std::max(1.0, std::round(side));
    }
  }
  return t;
}

resampled_grid target_grid_of(const map_target& t, const image_size& size) {
  const std::string code = t.crs ? t.crs->code() : "EPSG:4326", name = t.crs ? t.crs->name() : "WGS 84";
  const double w = size.width, h = size.height;
  // the image's outline, in the reference: its edges bend where the
  // projection does
  constexpr int steps = 64;
  std::vector<double> x, y;
  for (int k = 0; k <= steps; ++k) {
    const double f = static_cast<double>(k) / steps;
    for (const auto& [i, j] : {std::array<double, 2>{f * w, 0}, {f * w, h}, {0, f * h}, {w, f * h}}) {
      const auto p = apply(t.place, i, j);
      x.push_back(p[0]);
      y.push_back(p[1]);
    }
  }
  bool placed = !t.through_lonlat || t.crs->forward(x.data(), y.data(), x.size());
  const auto [x_low, x_high] = std::minmax_element(x.begin(), x.end());
  const auto [y_low, y_high] = std::minmax_element(y.begin(), y.end());
  placed = placed && std::isfinite(*x_low) && std::isfinite(*x_high) && std::isfinite(*y_low) && std::isfinite(*y_high);
  auto too_far = [&](const std::string& how) {
    return request_error("--crs=" + code + ": the scene lies far outside the area of " + name + ": " + how,
                         "give a reference whose area holds the scene, e.g. --crs=utm for its own UTM zone");
  };
  if (!placed) throw too_far("PROJ cannot place all of it there");
  resampled_grid g;
  g.size.channels = size.channels;
  double dx, dy, left, top;
  auto cells = [](double span, double step) {
    const double n = std::ceil(span / step - 1e-9);
    return static_cast<std::int32_t>(std::clamp(n, 1.0, double{std::numeric_limits<std::int32_t>::max()}));
  };
  if (t.resolution > 0) {
    // edges on multiples of the pixel's side
    dx = dy = t.resolution;
    left = std::floor(*x_low / dx) * dx;
    top = std::ceil(*y_high / dy) * dy;
    const double right = std::ceil(*x_high / dx) * dx, bottom = std::floor(*y_low / dy) * dy;
    g.size.width = cells(right - left, dx);
    g.size.height = cells(top - bottom, dy);
  } else {
    // a geographic reference's grid as --north-up makes it
    dy = -t.resolution;
    dx = dy / std::max(0.01, std::cos((*y_low + *y_high) / 2 * M_PI / 180));
    left = *x_low;
    top = *y_high;
    g.size.width = cells(*x_high - *x_low, dx);
    g.size.height = cells(*y_high - *y_low, dy);
  }
  if (!(dx > 0) || !(dy > 0) || !grid_fits(g.size, size)) {
    const std::string sizes = std::to_string(g.size.width) + " x " + std::to_string(g.size.height) +
                              " pixels for an image of " + std::to_string(size.width) + " x " +
                              std::to_string(size.height);
    if (t.resolution_given)
      throw request_error("--resolution: a grid of " + sizes + ", more than 16 times its pixels",
                          "give a larger --resolution");
    throw request_error("--crs=" + code + ": the leader's placement makes a grid of " + sizes + " in " + name +
                            ": not a scene's, or one far outside the reference's area",
                        "give a reference whose area holds the scene, e.g. --crs=utm for its own UTM zone");
  }
  g.place = {dx, 0, 0, left, 0, -dy, 0, top, 0, 0, 0, 0, 0, 0, 0, 1};
  if (!t.through_lonlat) {
    g.from = affine_mapping(t.place, g.place);
    return g;
  }
  // Through longitude and latitude: each lattice point's centre taken back
  // by PROJ, then into the image by the inverse of its placement.
  grid_mapping& m = g.from;
  auto knots = [](std::int32_t n) {
    std::vector<std::int32_t> at;
    for (std::int32_t k = 0; k < n - 1; k += lattice_step) at.push_back(k);
    at.push_back(n - 1);
    return at;
  };
  m.xs = knots(g.size.width);
  m.ys = knots(g.size.height);
  const std::size_t count = m.xs.size() * m.ys.size();
  m.i.resize(count);
  m.j.resize(count);
  for (std::size_t r = 0; r < m.ys.size(); ++r)
    for (std::size_t c = 0; c < m.xs.size(); ++c) {
      m.i[r * m.xs.size() + c] = left + (m.xs[c] + 0.5) * dx;
      m.j[r * m.xs.size() + c] = top - (m.ys[r] + 0.5) * dy;
    }
  if (!t.crs->inverse(m.i.data(), m.j.data(), count)) throw too_far("PROJ cannot take all of its grid back");
  const auto& a = t.place;
  const double det = a[0] * a[5] - a[1] * a[4];
  if (det == 0 || !std::isfinite(det)) pm_error("the scene's placement has no inverse");
  const double about = apply(a, w / 2, h / 2)[0];
  for (std::size_t k = 0; k < count; ++k) {
    double lon = m.i[k];
    const double lat = m.j[k];
    while (lon - about > 180) lon -= 360;
    while (lon - about < -180) lon += 360;
    m.i[k] = (a[5] * (lon - a[3]) - a[1] * (lat - a[7])) / det;
    m.j[k] = (-a[4] * (lon - a[3]) + a[0] * (lat - a[7])) / det;
  }
  return g;
}

bool map_grid_asked(const char* crs, double resolution) {
  return crs != nullptr && (resolution > 0 || !is_wgs84_lonlat(crs));
}

void aim_at_map(described_image& d, const leader_facts& facts, const placement& fitted, double x0, double y0,
                double shrink, const char* crs, double resolution, bool tiff) {
  auto target = std::make_shared<const map_target>(place_on_map(facts, fitted, x0, y0, shrink, crs, resolution));
  if (target->crs) {
    const projection& p = *target->crs;
    if (tiff && !p.epsg())
      throw request_error("--crs=" + p.given() + ": PROJ finds no EPSG code for " + p.name() +
                              ", and a GeoTIFF names its reference by one",
                          "give the reference as EPSG:NNNN, or write a PNG or PGM");
    d.tiff.epsg = p.epsg().value_or(0);
    d.tiff.projected = !p.geographic();
  }
  // how the grid was placed, for whoever checks it
  const std::string unit = target->crs && !target->crs->geographic() ? " m" : " degrees";
  d.tiff.metadata.emplace_back("GRID_PLACEMENT", target->through_lonlat ? "longitude and latitude, projected"
                                                                        : "affine, fitted in the grid's reference");
  d.tiff.metadata.emplace_back("GRID_PLACEMENT_ERROR", fixed(target->error, 3) + unit);
  d.grid_for = [target](const image_size& placed) { return target_grid_of(*target, placed); };
}
