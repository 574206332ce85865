// A map's reference system, and the way to it from WGS 84 longitude and
// latitude, by PROJ. The program is linked statically but for the C
// library, and loads PROJ (libproj.so.25) only when a run asks for a
// reference other than WGS 84's longitude and latitude: every other run
// starts as fast as before, and a machine without PROJ converts as before.
// A build linked wholly statically cannot load it, and says so.
//
// Coordinates are taken and given east first (longitude, easting), in
// the reference's own units, whatever axis order the reference declares.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

class projection {
 public:
  // The reference `crs` names: anything PROJ takes ("EPSG:32631",
  // "+proj=utm +zone=31 +datum=WGS84", a WKT string). A request_error that
  // says why when PROJ cannot be loaded or does not know it.
  explicit projection(const std::string& crs);
  ~projection();
  projection(const projection&) = delete;
  projection& operator=(const projection&) = delete;

  bool geographic() const { return geographic_; }
  // Its EPSG code, where PROJ finds one (its own, or the one it is
  // identified with for certain); else none.
  std::optional<int> epsg() const { return epsg_; }
  const std::string& name() const { return name_; }    // "WGS 84 / UTM zone 31N"
  // Where the reference is meant to be used, in degrees: west, south,
  // east, north (west past east across the 180th meridian); none where
  // PROJ does not say.
  const std::optional<std::array<double, 4>>& area() const { return area_; }
  const std::string& given() const { return given_; }  // as asked for
  const std::string& wkt() const { return wkt_; }      // as WKT 2 (2019)
  // "EPSG:32631", or what was given where it has no EPSG code
  std::string code() const { return epsg_ ? "EPSG:" + std::to_string(*epsg_) : given_; }

  // In place, `n` points: WGS 84 longitude and latitude in degrees to the
  // reference's coordinates (forward) or back (inverse). A point PROJ
  // cannot take becomes infinite; false when any did.
  bool forward(double* x, double* y, std::size_t n) const;
  bool inverse(double* x, double* y, std::size_t n) const;

  struct library;  // PROJ's functions, as loaded

 private:
  const library* lib_;
  void* context_ = nullptr;
  void* to_crs_ = nullptr;  // WGS 84 to the reference, east first
  bool geographic_ = false;
  std::optional<int> epsg_;
  std::optional<std::array<double, 4>> area_;
  std::string name_, given_, wkt_;
};

// The WGS 84 / UTM reference of the zone holding (lat, lon): "EPSG:32631",
// "EPSG:32756"; south of the equator the southern one.
std::string utm_code(double lat, double lon);

// How far, in degrees, the point (lat, lon) lies outside `area` (west,
// south, east, north) along either axis: 0 inside.
double degrees_outside(const std::array<double, 4>& area, double lat, double lon);

// True when `crs` names WGS 84's longitude and latitude as --north-up
// makes its grid: "EPSG:4326" in any case. No PROJ needed for it.
bool is_wgs84_lonlat(const std::string& crs);
