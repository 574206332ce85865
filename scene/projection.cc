/*
 * Converts coordinates between WGS 84 and a reference the user names, through a PROJ library
 * opened at run time rather than linked. The constructor does the work that can fail: it loads the
 * function table, resolves and classifies the reference, records its name, code, WKT and area of
 * use, and builds one transformation, throwing request_error when a step it cannot do without
 * fails. forward and inverse then run that transformation in its two directions. The free
 * functions at the end choose a UTM code, recognise EPSG:4326 and measure how far a place lies
 * outside an area.
 */
#include "scene/projection.h"

#include <proj.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <type_traits>

#include "support/fatal_error.h"

#ifndef BANDPEEL_FULLY_STATIC
#include <dlfcn.h>
#endif

// PROJ's functions the program calls, taken from the library when first
// needed.
struct projection::library {
  // Taking decltype of PROJ's own declarations keeps each pointer's type in step with the header
  // without making a link-time reference to the function.
  decltype(&proj_context_create) context_create;
  decltype(&proj_context_destroy) context_destroy;
  decltype(&proj_log_level) log_level;
  decltype(&proj_context_errno) context_errno;
  decltype(&proj_context_errno_string) errno_string;
  decltype(&proj_create) create;
  decltype(&proj_destroy) destroy;
  decltype(&proj_get_type) get_type;
  decltype(&proj_get_name) get_name;
  decltype(&proj_get_source_crs) get_source_crs;
  decltype(&proj_get_id_auth_name) id_auth_name;
  decltype(&proj_get_id_code) id_code;
  decltype(&proj_identify) identify;
  decltype(&proj_list_get_count) list_count;
  decltype(&proj_list_get) list_get;
  decltype(&proj_list_destroy) list_destroy;
  decltype(&proj_int_list_destroy) int_list_destroy;
  decltype(&proj_create_crs_to_crs_from_pj) crs_to_crs;
  decltype(&proj_normalize_for_visualization) normalize;
  decltype(&proj_trans_generic) trans_generic;
  decltype(&proj_get_area_of_use) area_of_use;
  decltype(&proj_as_wkt) as_wkt;
};

namespace {

constexpr const char* library_file = BANDPEEL_PROJ_LIBRARY;

// The library, loaded once; null and `why` when it cannot be.
const projection::library* load_library(std::string& why) {
#ifdef BANDPEEL_FULLY_STATIC
  why = "this bandpeel is linked wholly statically and cannot load PROJ: use a build linked to the C library "
        "(the Debian package, or make build)";
  return nullptr;
#else
  // Both statics outlive the first call: the lambda runs once, and a failure is remembered, so
  // later calls give the same reason without trying again.
  static std::string failed;
  static const projection::library* loaded = [] () -> const projection::library* {
    void* handle = dlopen(library_file, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      const char* e = dlerror();
      // The package name is built from what follows "libproj.so.": a library_file of libproj.so.25
      // gives libproj25.
      failed = std::string("PROJ is not installed (") + (e != nullptr ? e : library_file) +
               "): on Debian, apt install libproj" + std::string(library_file).substr(std::strlen("libproj.so."));
      return nullptr;
    }
    // The handle stays open once the table is complete, since these pointers are good only while
    // the library is loaded.
    static projection::library l;
    bool whole = true;
    auto take = [&](auto& f, const char* name) {
      f = reinterpret_cast<std::remove_reference_t<decltype(f)>>(dlsym(handle, name));
      if (f == nullptr) whole = false;
    };
    take(l.context_create, "proj_context_create");
    take(l.context_destroy, "proj_context_destroy");
    take(l.log_level, "proj_log_level");
    take(l.context_errno, "proj_context_errno");
    take(l.errno_string, "proj_context_errno_string");
    take(l.create, "proj_create");
    take(l.destroy, "proj_destroy");
    take(l.get_type, "proj_get_type");
    take(l.get_name, "proj_get_name");
    take(l.get_source_crs, "proj_get_source_crs");
    take(l.id_auth_name, "proj_get_id_auth_name");
    take(l.id_code, "proj_get_id_code");
    take(l.identify, "proj_identify");
    take(l.list_count, "proj_list_get_count");
    take(l.list_get, "proj_list_get");
    take(l.list_destroy, "proj_list_destroy");
    take(l.int_list_destroy, "proj_int_list_destroy");
    take(l.crs_to_crs, "proj_create_crs_to_crs_from_pj");
    take(l.normalize, "proj_normalize_for_visualization");
    take(l.trans_generic, "proj_trans_generic");
    take(l.area_of_use, "proj_get_area_of_use");
    take(l.as_wkt, "proj_as_wkt");
    if (!whole) {
      failed = std::string(library_file) + " lacks functions this bandpeel calls: not PROJ 9";
      return nullptr;
    }
    return &l;
  }();
  why = failed;
  return loaded;
#endif
}

// The EPSG code of `crs`: its own, or the one PROJ identifies it with at
// a confidence of 70 or more (as pyproj's to_epsg does).
std::optional<int> epsg_of(const projection::library& l, PJ_CONTEXT* ctx, const PJ* crs) {
  auto code_of = [&](const PJ* p) -> std::optional<int> {
    const char* auth = l.id_auth_name(p, 0);
    const char* code = l.id_code(p, 0);
    if (auth == nullptr || code == nullptr || std::strcmp(auth, "EPSG") != 0) return std::nullopt;
    char* end = nullptr;
    const long n = std::strtol(code, &end, 10);
    // The whole code must be a number from 1 to 65535; an empty one parses as 0 and is refused
    // here.
    if (*end != '\0' || n <= 0 || n > 65535) return std::nullopt;
    return static_cast<int>(n);
  };
  if (auto own = code_of(crs)) return own;
  int* confidence = nullptr;
  PJ_OBJ_LIST* list = l.identify(ctx, crs, "EPSG", nullptr, &confidence);
  std::optional<int> found;
  // PROJ lists its matches with the most confident first, so only entry 0 is looked at. The object
  // list_get returns is the caller's to destroy, apart from the list.
  if (list != nullptr && l.list_count(list) > 0 && confidence != nullptr && confidence[0] >= 70) {
    PJ* best = l.list_get(ctx, list, 0);
    if (best != nullptr) {
      found = code_of(best);
      l.destroy(best);
    }
  }
  if (confidence != nullptr) l.int_list_destroy(confidence);
  if (list != nullptr) l.list_destroy(list);
  return found;
}

}  // namespace

projection::projection(const std::string& crs) : given_(crs) {
  std::string why;
  lib_ = load_library(why);
  if (lib_ == nullptr) throw request_error("--crs=" + crs + " needs PROJ: " + why);
  const library& l = *lib_;
  auto* ctx = l.context_create();
  if (ctx == nullptr) throw request_error("--crs=" + crs + ": PROJ cannot start");
  context_ = ctx;
  l.log_level(ctx, PJ_LOG_NONE);
  // A constructor that throws gets no destructor call, so the context is released here. target is
  // not: whoever calls this must have destroyed it already, as the type check below does.
  auto fail = [&](const std::string& message) {
    if (to_crs_ != nullptr) l.destroy(static_cast<PJ*>(to_crs_));
    l.context_destroy(ctx);
    throw request_error(message);
  };
  PJ* target = crs.empty() ? nullptr : l.create(ctx, crs.c_str());
  if (target == nullptr) {
    const int e = l.context_errno(ctx);
    const char* s = e != 0 ? l.errno_string(ctx, e) : nullptr;
    fail("--crs=" + crs + ": PROJ knows no such reference" + (s != nullptr ? std::string(" (") + s + ")" : "") +
         "; give one as EPSG:NNNN, e.g. EPSG:32631, or utm");
  }
  PJ* kind_of = target;
  // A bound reference wraps another one together with a transformation to a hub, so the wrapped
  // one decides the kind. get_source_crs returns a new object, destroyed once its type is read.
  if (l.get_type(target) == PJ_TYPE_BOUND_CRS) kind_of = l.get_source_crs(ctx, target);
  const PJ_TYPE type = kind_of != nullptr ? l.get_type(kind_of) : PJ_TYPE_UNKNOWN;
  if (kind_of != target && kind_of != nullptr) l.destroy(kind_of);
  geographic_ = type == PJ_TYPE_GEOGRAPHIC_2D_CRS || type == PJ_TYPE_GEOGRAPHIC_3D_CRS;
  if (!geographic_ && type != PJ_TYPE_PROJECTED_CRS) {
    l.destroy(target);
    fail("--crs=" + crs + ": not a projected or geographic reference; give one as EPSG:NNNN, e.g. EPSG:32631");
  }
  // The name, code, WKT and area are all read from target, so this must come before it is
  // destroyed.
  if (const char* n = l.get_name(target)) name_ = n;
  epsg_ = epsg_of(l, ctx, target);
  if (const char* w = l.as_wkt(ctx, target, PJ_WKT2_2019, nullptr)) wkt_ = w;
  double west = 0, south = 0, east = 0, north = 0;
  // PROJ reports unknown bounds as -1000, and area_ is then left unset.
  if (l.area_of_use(ctx, target, &west, &south, &east, &north, nullptr) != 0 && west > -1000)
    area_ = std::array<double, 4>{west, south, east, north};
  PJ* wgs84 = l.create(ctx, "EPSG:4326");
  PJ* op = wgs84 != nullptr ? l.crs_to_crs(ctx, wgs84, target, nullptr, nullptr) : nullptr;
  if (wgs84 != nullptr) l.destroy(wgs84);
  l.destroy(target);
  // EPSG:4326 puts latitude first by definition; normalizing makes x the longitude or easting and
  // y the latitude or northing. A null from any step since wgs84 arrives here as a null
  // east_first, so one check covers them.
  PJ* east_first = op != nullptr ? l.normalize(ctx, op) : nullptr;
  if (op != nullptr) l.destroy(op);
  if (east_first == nullptr) fail("--crs=" + crs + ": PROJ has no way there from WGS 84");
  to_crs_ = east_first;
}

projection::~projection() {
  // The transformation belongs to the context, so it goes first.
  if (to_crs_ != nullptr) lib_->destroy(static_cast<PJ*>(to_crs_));
  if (context_ != nullptr) lib_->context_destroy(static_cast<PJ_CONTEXT*>(context_));
}

namespace {

// Overwrites x and y in place. A point that fails gets infinity in both coordinates, so testing
// either is enough; the others keep their results, and false means at least one failed.
bool transform(const projection::library& l, void* op, PJ_DIRECTION direction, double* x, double* y, std::size_t n) {
  if (n == 0) return true;
  l.trans_generic(static_cast<PJ*>(op), direction, x, sizeof(double), n, y, sizeof(double), n, nullptr, 0, 0, nullptr,
                  0, 0);
  bool all = true;
  for (std::size_t k = 0; k < n; ++k)
    if (!std::isfinite(x[k]) || !std::isfinite(y[k])) {
      x[k] = y[k] = std::numeric_limits<double>::infinity();
      all = false;
    }
  return all;
}

}  // namespace

bool projection::forward(double* x, double* y, std::size_t n) const { return transform(*lib_, to_crs_, PJ_FWD, x, y, n); }

bool projection::inverse(double* x, double* y, std::size_t n) const { return transform(*lib_, to_crs_, PJ_INV, x, y, n); }

std::string utm_code(double lat, double lon) {
  while (lon >= 180) lon -= 360;
  while (lon < -180) lon += 360;
  // Latitude 43.6, longitude 1.4: 181.4 / 6 is 30.2, so zone 31 and EPSG:32631. These are the
  // plain six-degree zones, without the exceptions around Norway and Svalbard.
  int zone = static_cast<int>(std::floor((lon + 180) / 6)) + 1;
  // Just below 180, adding 180 can round up to 360 and give zone 61.
  zone = std::clamp(zone, 1, 60);
  return "EPSG:" + std::to_string((lat < 0 ? 32700 : 32600) + zone);
}

bool is_wgs84_lonlat(const std::string& crs) {
  // Matches the text alone, with EPSG in any case; another spelling of the same reference gives
  // false. The length check keeps the indexing below in range.
  if (crs.size() != 9) return false;
  for (std::size_t k = 0; k < 4; ++k)
    if (std::toupper(static_cast<unsigned char>(crs[k])) != "EPSG"[k]) return false;
  return crs.compare(4, 5, ":4326") == 0;
}

// The area is west, south, east, north. The result is the larger of the two overshoots in degrees,
// not their sum, and 0 inside or on the edge.
double degrees_outside(const std::array<double, 4>& area, double lat, double lon) {
  const double lat_off = lat < area[1] ? area[1] - lat : lat > area[3] ? lat - area[3] : 0;
  // east of the west edge by `from`, of the area's width `width`
  auto east_of = [](double a, double b) { return std::fmod(std::fmod(a - b, 360) + 360, 360); };
  // An area whose east is less than its west crosses the 180th meridian: 170 to -170 is 20 wide.
  const double width = area[2] >= area[0] ? area[2] - area[0] : area[2] + 360 - area[0];
  const double from = east_of(lon, area[0]);
  // Outside, the nearer edge counts, going either way round. For 170 to -170, longitude -160 is 30
  // east of the west edge, so it lies min(10, 330) = 10 degrees out.
  const double lon_off = from <= width ? 0 : std::min(from - width, 360 - from);
  return std::max(lat_off, lon_off);
}
