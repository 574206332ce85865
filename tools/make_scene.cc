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
};

constexpr const char usage_text[] =
    "usage: make_scene [--bands N] [--lines N] [--pixels N] [--pattern land|demo|noise|ramp] "
    "[--seed N] [--mono] [--others] OUTPUT\n"
    "       make_scene --product DIR [those options] [--satellite N] [--date YYYYMMDDHHMMSS] [--centre LAT,LON]\n"
    "                  [--orientation DEG] [--incidence DEG] [--sun AZ,EL] [--grid K,J] [--level L]\n"
    "                  [--mode M] [--instrument I] [--pixel-size M] [--scene-id ID]\n"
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
    "  --sun AZ,EL (default 150.5,60.25)   --grid K,J (default 48,263)   --level L (default 1B)\n"
    "  --mode M, --instrument I, --pixel-size M, --scene-id ID (defaults follow the bands\n"
    "                and the satellite)\n"
    "  --shelf DIR N N products under DIR/YEAR/, varied from the seed: SPOT 1 to 4,\n"
    "                panchromatic, multispectral (XI on SPOT 4) unless --bands is\n"
    "                given, levels, places in both hemispheres and across 180\n"
    "                degrees, dates from 1986 to 2012 (each product its own scene id)\n"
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
    else if (a == "--incidence") o.facts.incidence = std::atof(value());
    else if (a == "--sun") pair_of(value(), o.facts.sun_azimuth, o.facts.sun_elevation);
    else if (a == "--grid") {
      double k = 0, j = 0;
      pair_of(value(), k, j);
      o.facts.grid_k = static_cast<int>(k);
      o.facts.grid_j = static_cast<int>(j);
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
    std::FILE* l = std::fopen(leader_path.c_str(), "wb");
    const std::string leader = scene_bytes::product_leader(o.facts).str();
    if (l == nullptr || std::fwrite(leader.data(), 1, leader.size(), l) != leader.size() || std::fclose(l) != 0) {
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
      emit(scene_bytes::line_record(++sequence, line, static_cast<std::int16_t>(band), px.data(), px.size(), o.pixels));
    }
  }
  if (o.others) emit(scene_bytes::record(++sequence, {0x3F, 0xC1, 0x12, 0x12}, 500));
  if (std::fclose(f) != 0 || !ok) {
    std::perror(imagery.c_str());
    return false;
  }
  return true;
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
