// make_scene: writes a synthetic SPOT scene, band-interleaved by line.
//
//   make_scene [--bands N] [--lines N] [--pixels N] [--pattern land|demo|noise|ramp]
//              [--seed N] [--mono] [--others] OUTPUT
//   make_scene --product DIR [options above] [leader facts]
//   make_scene --help
//
// A product is a folder as SPOT products come: IMAG_01.DAT with imagery
// records of a real product's length (5400, 8640 or 10980 bytes by line
// length) after a first record of the same length that declares the
// image's size, and LEAD_01.DAT, a leader whose scene header record holds
// where, when and how the scene was taken (options for each fact), its
// corners placed around the centre as the orientation turns them.
//
// The file starts with a descriptor record (a header record that also names
// the image's size, so that other readers of the format can open it), marked
// as colour unless --mono or a single band; --others adds records of other
// kinds before and after the image. Patterns: "demo" draws fields, a river, a
// road and a town, in grey levels that differ by band; "noise" is seeded
// random bytes; "ramp" is cheap to make, for large benchmark scenes.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include <bzlib.h>
#include <libdeflate.h>
#include <lzma.h>
#include <zstd.h>

#include <algorithm>

#include "tools/land.h"
#include "tools/scene.h"

namespace {

struct options {
  int bands = 3;
  int lines = 360;
  int pixels = 480;
  std::string pattern = "demo";
  std::uint64_t seed = 1;
  bool mono = false;
  bool others = false;
  const char* output = nullptr;
  const char* product = nullptr;  // a product folder instead of one file
  const char* shelf = nullptr;    // a shelf of products instead of one
  long shelf_size = 0;
  bool bands_given = false;
  bool compact = false;           // a product's records only as long as a line needs
  scene_bytes::product_facts facts;
  bool sun_given = false;         // --sun; else the sun where --date and --centre put it
  bool grid_given = false;        // --grid; else the grid node nearest --centre
  // what a product may be made to lack or hold too many of
  bool no_leader = false;         // --no-leader
  long long cut = -1;             // --cut N: the imagery cut after N bytes
  double cut_fraction = 0;        // (a shelf's) the imagery cut after so much of it
  std::vector<int> lost, repeated;  // --lose, --repeat: lines whose records are left out, or come twice
  std::string compress;           // --compress gzip|bzip2|xz|zstd
};

constexpr const char usage_text[] =
    "usage: make_scene [--bands N] [--lines N] [--pixels N] [--pattern land|demo|noise|ramp] "
    "[--seed N] [--mono] [--others] OUTPUT\n"
    "       make_scene --product DIR [those options] [--satellite N] [--date YYYYMMDDHHMMSS] [--centre LAT,LON]\n"
    "                  [--orientation DEG] [--even-ground] [--incidence DEG] [--sun AZ,EL] [--grid K,J] [--level L]\n"
    "                  [--mode M] [--instrument I] [--pixel-size M] [--scene-id ID]\n"
    "                  [--no-leader] [--cut N] [--lose L,...] [--repeat L,...] [--compress gzip|bzip2|xz|zstd]\n"
    "       make_scene --shelf DIR N [--bands N] [--lines N] [--pixels N] [--pattern P] [--seed N] [--compact]\n";

constexpr const char help_text[] =
    "Writes a synthetic SPOT scene, band-interleaved by line, to OUTPUT.\n"
    "\n"
    "  --bands N     bands per line, 1 to 32767 (default 3)\n"
    "  --lines N     lines (default 360)\n"
    "  --pixels N    pixels per line, 1 to 12000 (default 480)\n"
    "  --pattern P   demo: fields, a river, a road and a town (default);\n"
    "                land: a landscape drawn from the seed as SPOT's bands see it\n"
    "                (parcels, forest, water, a town, clouds and their shadows, the\n"
    "                dark collar of a level 1B scene);\n"
    "                noise: seeded random bytes; ramp: quick to make, for large scenes\n"
    "  --seed N      the land and noise patterns' seed (default 1)\n"
    "  --mono        mark the scene as not colour (one band always is)\n"
    "  --others      add records of other kinds before and after the image\n"
    "  --product DIR a product folder (made with the folders above it where they are\n"
    "                missing): DIR/IMAG_01.DAT as real products lay it out\n"
    "                and DIR/LEAD_01.DAT, its leader, with the facts below\n"
    "  --satellite N SPOT 1 to 4 (default 2)   --date YYYYMMDDHHMMSS (default 19940612102345)\n"
    "  --centre LAT,LON  decimal degrees (default 43.604167,1.443611)\n"
    "  --orientation DEG (default 12)   --incidence DEG, negative: left (default 8.5)\n"
    "  --even-ground     lines and pixels even on the ground, as a real scene's (default:\n"
    "                    even in longitude and latitude)\n"
    "  --sun AZ,EL (default: where the sun is at --date over --centre)\n"
    "  --grid K,J (default: SPOT's grid node nearest --centre, blank past 71.4 degrees)\n"
    "  --level L (default 1B)\n"
    "  --no-leader   a product without its leader\n"
    "  --cut N       the imagery cut short after N bytes\n"
    "  --lose L,...  these lines' records left out   --repeat L,...  these lines' twice\n"
    "  --compress gzip|bzip2|xz|zstd  the imagery compressed: IMAG_01.DAT.gz, .bz2, .xz, .zst\n"
    "  --mode M, --instrument I, --pixel-size M, --scene-id ID (defaults follow the bands\n"
    "                and the satellite)\n"
    "  --shelf DIR N N products under DIR/YEAR/, varied from the seed: SPOT 1 to 4,\n"
    "                panchromatic, multispectral (XI on SPOT 4) unless --bands is\n"
    "                given, levels, places in both hemispheres and across 180\n"
    "                degrees, dates from 1986 to 2012 (each product its own scene id);\n"
    "                a few as shelves hold them: every 37th cut short, every 41st\n"
    "                with line 2 lost, every 43rd gzipped, every 53rd with no leader\n"
    "  --compact     a product's records only as long as its lines need, not a real\n"
    "                product's 5400 bytes and more: small shelves for many scenes\n"
    "  --help        this text\n"
    "\n"
    "Realistic scenes:\n"
    "  make_scene --bands 3 --lines 3000 --pixels 3000 scene.dat   # multispectral, 27 MB\n"
    "  make_scene --bands 1 --lines 6000 --pixels 6000 pan.dat     # panchromatic, 36 MB\n"
    "  make_scene --product xs --lines 3000 --pixels 3000         # an XS product folder\n";

[[noreturn]] void usage() {
  std::fputs(usage_text, stderr);
  std::exit(2);
}

// The sun's azimuth (degrees clockwise from north) and elevation over the
// scene's centre at its date, by the usual low-precision solar position
// (the Astronomical Almanac's, good to about 0.01 degree), into `f`.
void sun_position(scene_bytes::product_facts& f) {
  std::tm t{};
  if (f.acquired.size() < 14 ||
      std::sscanf(f.acquired.c_str(), "%4d%2d%2d%2d%2d%2d", &t.tm_year, &t.tm_mon, &t.tm_mday, &t.tm_hour, &t.tm_min,
                  &t.tm_sec) != 6)
    return;
  t.tm_year -= 1900;
  t.tm_mon -= 1;
  const double n = static_cast<double>(timegm(&t)) / 86400.0 + 2440587.5 - 2451545.0;  // days from J2000.0
  const double rad = M_PI / 180;
  const double mean_longitude = std::fmod(280.460 + 0.9856474 * n, 360);
  const double anomaly = std::fmod(357.528 + 0.9856003 * n, 360) * rad;
  const double ecliptic = (mean_longitude + 1.915 * std::sin(anomaly) + 0.020 * std::sin(2 * anomaly)) * rad;
  const double obliquity = (23.439 - 0.0000004 * n) * rad;
  const double right_ascension = std::atan2(std::cos(obliquity) * std::sin(ecliptic), std::cos(ecliptic));
  const double declination = std::asin(std::sin(obliquity) * std::sin(ecliptic));
  const double sidereal = std::fmod(280.46061837 + 360.98564736629 * n, 360) * rad;
  const double hour_angle = sidereal + f.lon * rad - right_ascension;
  const double lat = f.lat * rad;
  const double elevation = std::asin(std::sin(lat) * std::sin(declination) +
                                     std::cos(lat) * std::cos(declination) * std::cos(hour_angle));
  double azimuth = std::atan2(-std::sin(hour_angle),
                              std::tan(declination) * std::cos(lat) - std::sin(lat) * std::cos(hour_angle)) / rad;
  if (azimuth < 0) azimuth += 360;
  f.sun_azimuth = std::round(azimuth * 100) / 100;
  f.sun_elevation = std::round(elevation / rad * 100) / 100;
}

// The node of SPOT's reference grid nearest the scene's centre, into `f`'s
// grid K, J; 0, 0 (written blank) beyond the rows, in the polar zones.
// Rows J run 200 to 500 southward, 350 on the equator, 246 and 454 at
// 51.3127 degrees, 200 and 500 at 71.42907; between those the rows are
// taken as evenly spaced in latitude. Columns K come in pairs from the 369
// daylight (descending) ground tracks of the 26-day cycle, evenly spaced at
// the equator and numbered eastward: track N gives K = 2N - 1 to its west
// (HRV1's nadir scene) and 2N to its east (HRV2's), their centres about
// 28.5 km either side of the track. A track is found at a latitude by the
// orbit's inclination (98.7 degrees) and the Earth turning under it. North
// and south of row 246 and 454, only the columns of odd tracks have nodes.
// The first track's node is placed so that the default centre, Toulouse,
// lies on column 48. This is a model, good to a column or a row, not the
// operator's own table: a generated leader's grid is plausible, not exact.
void grid_position(scene_bytes::product_facts& f) {
  const double rad = M_PI / 180;
  auto row_latitude = [](int r) {  // r: rows north of the equator
    const int a = r < 0 ? -r : r;
    const double lat = a <= 104 ? a * (51.3127 / 104) : 51.3127 + (a - 104) * ((71.42907 - 51.3127) / 46);
    return r < 0 ? -lat : lat;
  };
  int row = 0;
  for (int r = -150; r <= 150; ++r)
    if (std::fabs(row_latitude(r) - f.lat) < std::fabs(row_latitude(row) - f.lat)) row = r;
  if (std::fabs(row_latitude(row) - f.lat) > 0.3) {  // past the last row
    f.grid_k = f.grid_j = 0;
    return;
  }
  const double inclination = 98.7 * rad, period = 26.0 * 1440 / 369, sidereal_day = 1436.0682;  // minutes
  const double first_node = -32.8551, spacing = 360.0 / 369;
  const double s = std::asin(std::sin(f.lat * rad) / std::sin(inclination));  // along the track from the node
  const double track_shift = std::atan(std::fabs(std::cos(inclination)) * std::tan(s)) / rad + s / rad * period / sidereal_day;
  const double side = 28.5 / (111.32 * std::cos(f.lat * rad));
  const bool odd_tracks_only = row > 104 || row < -104;
  int best_k = 0;
  double best = 1e9;
  for (int n = 1; n <= 369; ++n) {
    if (odd_tracks_only && n % 2 == 0) continue;
    for (int east = 0; east < 2; ++east) {
      const double lon = first_node + (n - 1) * spacing + track_shift + (east ? side : -side);
      const double d = std::fabs(std::remainder(f.lon - lon, 360.0));
      if (d < best) {
        best = d;
        best_k = 2 * n - 1 + east;
      }
    }
  }
  f.grid_k = best_k;
  f.grid_j = 350 - row;
}

// "L,L,..." as line numbers.
std::vector<int> lines_of(const char* text) {
  std::vector<int> lines;
  for (const char* p = text; *p != '\0';) {
    char* end = nullptr;
    const long l = std::strtol(p, &end, 10);
    if (end == p || l < 1 || (*end != ',' && *end != '\0')) usage();
    lines.push_back(static_cast<int>(l));
    p = *end == ',' ? end + 1 : end;
  }
  return lines;
}

// "A,B" as two numbers.
void pair_of(const char* text, double& a, double& b) {
  char* end = nullptr;
  a = std::strtod(text, &end);
  if (*end != ',') usage();
  b = std::strtod(end + 1, &end);
  if (*end != '\0') usage();
}

options parse(int argc, char** argv) {
  options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) usage();
      return argv[++i];
    };
    if (a == "--help") {
      std::fputs(usage_text, stdout);
      std::fputs(help_text, stdout);
      std::exit(0);
    }
    if (a == "--bands") {
      o.bands = std::atoi(value());
      o.bands_given = true;
    }
    else if (a == "--lines") o.lines = std::atoi(value());
    else if (a == "--pixels") o.pixels = std::atoi(value());
    else if (a == "--pattern") o.pattern = value();
    else if (a == "--seed") o.seed = std::strtoull(value(), nullptr, 10);
    else if (a == "--mono") o.mono = true;
    else if (a == "--others") o.others = true;
    else if (a == "--compact") o.compact = true;
    else if (a == "--product") o.product = value();
    else if (a == "--shelf") {
      o.shelf = value();
      char* end = nullptr;
      o.shelf_size = std::strtol(value(), &end, 10);
      if (*end != '\0' || o.shelf_size < 1) usage();
    }
    else if (a == "--satellite") o.facts.satellite = std::atoi(value());
    else if (a == "--date") o.facts.acquired = value();
    else if (a == "--centre") pair_of(value(), o.facts.lat, o.facts.lon);
    else if (a == "--orientation") o.facts.orientation = std::atof(value());
    else if (a == "--even-ground") o.facts.even_ground = true;
    else if (a == "--incidence") o.facts.incidence = std::atof(value());
    else if (a == "--sun") {
      pair_of(value(), o.facts.sun_azimuth, o.facts.sun_elevation);
      o.sun_given = true;
    }
    else if (a == "--no-leader") o.no_leader = true;
    else if (a == "--cut") {
      char* end = nullptr;
      o.cut = std::strtoll(value(), &end, 10);
      if (*end != '\0' || o.cut < 0) usage();
    }
    else if (a == "--lose") o.lost = lines_of(value());
    else if (a == "--repeat") o.repeated = lines_of(value());
    else if (a == "--compress") {
      o.compress = value();
      if (o.compress != "gzip" && o.compress != "bzip2" && o.compress != "xz" && o.compress != "zstd") usage();
    }
    else if (a == "--grid") {
      double k = 0, j = 0;
      pair_of(value(), k, j);
      o.facts.grid_k = static_cast<int>(k);
      o.facts.grid_j = static_cast<int>(j);
      o.grid_given = true;
    } else if (a == "--level") o.facts.level = value();
    else if (a == "--mode") o.facts.mode = value();
    else if (a == "--instrument") o.facts.instrument = value();
    else if (a == "--pixel-size") o.facts.pixel_size = std::atof(value());
    else if (a == "--scene-id") o.facts.scene_id = value();
    else if (a.size() > 1 && a[0] == '-') usage();
    else o.output = argv[i];
  }
  if (o.product != nullptr || o.shelf != nullptr) {
    if (o.output != nullptr || (o.product != nullptr && o.shelf != nullptr)) usage();
    o.output = o.product != nullptr ? o.product : o.shelf;
  }
  o.facts.bands = o.bands;
  o.facts.lines = o.lines;
  o.facts.pixels = o.pixels;
  if (!o.sun_given) sun_position(o.facts);
  if (!o.grid_given) grid_position(o.facts);
  if (o.output == nullptr || o.bands < 1 || o.bands > 32767 || o.lines < 1 || o.pixels < 1 || o.pixels > 12000 ||
      (o.pattern != "land" && o.pattern != "demo" && o.pattern != "noise" && o.pattern != "ramp"))
    usage();
  return o;
}

// Grey level of a little landscape: fields in a grid, a winding river, a
// straight road and a town. Each band sees the ground types at other levels,
// as the green, red and near-infrared bands of a real scene do.
unsigned char demo_pixel(int band, int line, int col, int lines, int pixels) {
  static const int field[3][5] = {{90, 120, 150, 110, 170}, {60, 140, 100, 180, 80}, {200, 80, 160, 120, 230}};
  static const int river[3] = {40, 30, 10};
  static const int road[3] = {200, 220, 150};
  static const int town[3] = {180, 200, 120};
  const int b = (band - 1) % 3;
  const double x = col, y = line, w = pixels, h = lines;
  const double river_x = w * 0.35 + w * 0.12 * std::sin(y / h * 2 * M_PI * 1.3);
  const double road_x = y * w / h * 0.8 + w * 0.1;
  const double tx = x - w * 0.75, ty = y - h * 0.3;
  int v;
  if (std::fabs(x - river_x) < w * 0.02 + 3) v = river[b];
  else if (std::fabs(x - road_x) < 2) v = road[b];
  else if (tx * tx + ty * ty < (w * 0.08) * (w * 0.08)) v = (col % 8 < 2 || line % 8 < 2) ? town[b] - 60 : town[b];
  else v = field[b][(col / 48 + (line / 40) * 3) % 5];
  v += (col * 13 + line * 7) % 9 - 4;
  return static_cast<unsigned char>(v < 0 ? 0 : v > 255 ? 255 : v);
}

// Compresses `path` as `kind` does (gzip, bzip2, xz or zstd) into PATH.gz,
// .bz2, .xz or .zst, in place of it; false (and why on stderr) when it
// cannot.
bool compress_file(const std::string& path, const std::string& kind) {
  std::string data;
  if (std::FILE* in = std::fopen(path.c_str(), "rb")) {
    char buffer[1 << 16];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;) data.append(buffer, n);
    std::fclose(in);
  }
  std::vector<char> out;
  std::size_t size = 0;
  std::string suffix;
  if (kind == "gzip") {
    libdeflate_compressor* c = libdeflate_alloc_compressor(6);
    out.resize(libdeflate_gzip_compress_bound(c, data.size()));
    size = libdeflate_gzip_compress(c, data.data(), data.size(), out.data(), out.size());
    libdeflate_free_compressor(c);
    suffix = ".gz";
  } else if (kind == "bzip2") {
    out.resize(data.size() + data.size() / 100 + 600);
    auto n = static_cast<unsigned int>(out.size());
    if (BZ2_bzBuffToBuffCompress(out.data(), &n, data.data(), static_cast<unsigned int>(data.size()), 9, 0, 0) == BZ_OK)
      size = n;
    suffix = ".bz2";
  } else if (kind == "xz") {
    out.resize(lzma_stream_buffer_bound(data.size()));
    if (lzma_easy_buffer_encode(6, LZMA_CHECK_CRC64, nullptr, reinterpret_cast<const std::uint8_t*>(data.data()),
                                data.size(), reinterpret_cast<std::uint8_t*>(out.data()), &size, out.size()) != LZMA_OK)
      size = 0;
    suffix = ".xz";
  } else {
    out.resize(ZSTD_compressBound(data.size()));
    size = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3);
    if (ZSTD_isError(size)) size = 0;
    suffix = ".zst";
  }
  std::FILE* f = size == 0 ? nullptr : std::fopen((path + suffix).c_str(), "wb");
  if (f == nullptr || std::fwrite(out.data(), 1, size, f) != size || std::fclose(f) != 0) {
    std::fprintf(stderr, "%s: cannot be compressed as %s\n", path.c_str(), kind.c_str());
    return false;
  }
  std::remove(path.c_str());
  return true;
}

// Writes the scene, or the product, that `o` asks for; false (and why on
// stderr) when it cannot.
bool write_scene(const options& o) {
  std::string imagery = o.output;
  std::size_t length = 0;  // of each imagery record; 0: as the line needs
  if (o.product != nullptr) {
    // the folder and any above it that are missing
    std::error_code ec;
    std::filesystem::create_directories(o.product, ec);
    if (ec || !std::filesystem::is_directory(o.product)) {
      std::fprintf(stderr, "%s: %s\n", o.product, ec ? ec.message().c_str() : "not a folder");
      return false;
    }
    imagery = std::string(o.product) + "/IMAG_01.DAT";
    if (!o.compact) length = scene_bytes::product_record_length(o.pixels);
    const std::string leader_path = std::string(o.product) + "/LEAD_01.DAT";
    const std::string leader = scene_bytes::product_leader(o.facts).str();
    std::FILE* l = o.no_leader ? nullptr : std::fopen(leader_path.c_str(), "wb");
    if (!o.no_leader &&
        (l == nullptr || std::fwrite(leader.data(), 1, leader.size(), l) != leader.size() || std::fclose(l) != 0)) {
      std::perror(leader_path.c_str());
      return false;
    }
  }
  std::FILE* f = std::fopen(imagery.c_str(), "wb");
  if (f == nullptr) {
    std::perror(imagery.c_str());
    return false;
  }
  std::uint32_t sequence = 0;
  bool ok = true;
  auto emit = [&](const std::vector<unsigned char>& r) { ok = ok && std::fwrite(r.data(), 1, r.size(), f) == r.size(); };

  emit(scene_bytes::descriptor_record(++sequence, !o.mono && o.bands > 1, o.bands, o.lines, o.pixels,
                                      length != 0 ? length : 360));
  if (o.others) emit(scene_bytes::record(++sequence, {0x1F, 0xC0, 0x12, 0x12}, 720));
  // a product's line records are all of one length: the pixels fill the
  // start of the pixel area, zeros the rest
  std::vector<unsigned char> px(length != 0 ? length - 120 : static_cast<std::size_t>(o.pixels));
  std::uint64_t state = o.seed * 0x9E3779B97F4A7C15ull + 1;
  const land::scene landscape(o.seed, o.lines, o.pixels);
  std::vector<land::ground> ground;
  for (int line = 1; line <= o.lines; ++line) {
    if (o.pattern == "land") landscape.line(line, ground);
    for (int band = 1; band <= o.bands; ++band) {
      for (int col = 0; col < o.pixels; ++col) {
        if (o.pattern == "land") {
          px[static_cast<std::size_t>(col)] = land::scene::value(ground[static_cast<std::size_t>(col)], band);
        } else if (o.pattern == "demo") {
          px[static_cast<std::size_t>(col)] = demo_pixel(band, line, col, o.lines, o.pixels);
        } else if (o.pattern == "noise") {
          state ^= state << 13;
          state ^= state >> 7;
          state ^= state << 17;
          px[static_cast<std::size_t>(col)] = static_cast<unsigned char>(state >> 24);
        } else {
          px[static_cast<std::size_t>(col)] = static_cast<unsigned char>(col + 3 * line + 50 * band);
        }
      }
      const auto has = [line](const std::vector<int>& lines) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
      };
      if (has(o.lost)) continue;  // a lost line: its records left out
      for (int k = has(o.repeated) ? 2 : 1; k > 0; --k)
        emit(scene_bytes::line_record(++sequence, line, static_cast<std::int16_t>(band), px.data(), px.size(), o.pixels));
    }
  }
  if (o.others) emit(scene_bytes::record(++sequence, {0x3F, 0xC1, 0x12, 0x12}, 500));
  if (std::fclose(f) != 0 || !ok) {
    std::perror(imagery.c_str());
    return false;
  }
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(imagery, ec);
  if (o.cut >= 0 && static_cast<std::uintmax_t>(o.cut) < size)
    std::filesystem::resize_file(imagery, static_cast<std::uintmax_t>(o.cut), ec);
  if (o.cut_fraction > 0 && !ec)
    std::filesystem::resize_file(imagery, static_cast<std::uintmax_t>(static_cast<double>(size) * o.cut_fraction), ec);
  if (ec) {
    std::fprintf(stderr, "%s: %s\n", imagery.c_str(), ec.message().c_str());
    return false;
  }
  return o.compress.empty() || compress_file(imagery, o.compress);
}

// --shelf DIR N: product k (from 1) of the shelf, its facts drawn from k
// and the seed. The year is 1986 + k mod 27, the time in it steps 613 s
// with k / 27: every scene id differs up to more than a million products.
options shelf_product(const options& o, long k, std::string& folder) {
  options p = o;
  const std::uint64_t mix = (static_cast<std::uint64_t>(k) + o.seed * 7919) * 0x9E3779B97F4A7C15ull;
  p.seed = o.seed * 1000003 + static_cast<std::uint64_t>(k);
  auto& f = p.facts;
  f.satellite = static_cast<int>(k % 4) + 1;
  if (!o.bands_given) p.bands = k % 5 == 0 ? 1 : f.satellite == 4 ? 4 : 3;
  f.bands = p.bands;
  f.level = k % 7 == 0 ? "1A" : "1B";
  f.orientation = 6 + static_cast<double>(mix % 900) / 100;
  f.incidence = static_cast<double>((mix >> 10) % 5400) / 100 - 27;
  // latitudes from 70 S to 70 N, longitudes all round, some across 180
  f.lat = -70 + static_cast<double>((mix >> 20) % 14000) / 100;
  f.lon = k % 50 == 0 ? 179.99 : -180 + static_cast<double>((mix >> 36) % 36000) / 100;
  std::tm t{};
  t.tm_year = 86 + static_cast<int>(k % 27);
  t.tm_mday = 1;
  const long step = (k / 27 + static_cast<long>(o.seed % 1000) * 3) % 51000;
  const std::time_t when = timegm(&t) + static_cast<std::time_t>(step) * 613;
  gmtime_r(&when, &t);
  char date[32];
  std::snprintf(date, sizeof date, "%04d%02d%02d%02d%02d%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                t.tm_min, t.tm_sec);
  f.acquired = date;
  char name[64];
  std::snprintf(name, sizeof name, "/%04d/p%07ld", t.tm_year + 1900, k);
  folder = std::string(o.shelf) + name;
  if (!o.sun_given) sun_position(f);
  if (!o.grid_given) grid_position(f);
  // a few as shelves hold them: cut short, a line lost, compressed, no leader
  if (k % 37 == 0) p.cut_fraction = 0.6;
  if (k % 41 == 0) p.lost = {2};
  if (k % 43 == 0) p.compress = "gzip";
  if (k % 53 == 0) p.no_leader = true;
  return p;
}

}  // namespace

int main(int argc, char** argv) {
  const options o = parse(argc, argv);
  if (o.shelf == nullptr) return write_scene(o) ? 0 : 1;
  for (long k = 1; k <= o.shelf_size; ++k) {
    std::string folder;
    options p = shelf_product(o, k, folder);
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(folder).parent_path(), ec);
    p.product = folder.c_str();
    p.shelf = nullptr;
    if (!write_scene(p)) return 1;
  }
  return 0;
}
