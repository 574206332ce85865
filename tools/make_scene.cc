// make_scene: writes a synthetic SPOT scene, band-interleaved by line.
//
//   make_scene [--bands N] [--lines N] [--pixels N] [--pattern demo|noise|ramp]
//              [--seed N] [--mono] [--others] OUTPUT
//   make_scene --help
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
#include <string>
#include <vector>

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
};

constexpr const char usage_text[] =
    "usage: make_scene [--bands N] [--lines N] [--pixels N] [--pattern demo|noise|ramp] "
    "[--seed N] [--mono] [--others] OUTPUT\n";

constexpr const char help_text[] =
    "Writes a synthetic SPOT scene, band-interleaved by line, to OUTPUT.\n"
    "\n"
    "  --bands N     bands per line, 1 to 32767 (default 3)\n"
    "  --lines N     lines (default 360)\n"
    "  --pixels N    pixels per line, 1 to 12000 (default 480)\n"
    "  --pattern P   demo: fields, a river, a road and a town (default);\n"
    "                noise: seeded random bytes; ramp: quick to make, for large scenes\n"
    "  --seed N      the noise pattern's seed (default 1)\n"
    "  --mono        mark the scene as not colour (one band always is)\n"
    "  --others      add records of other kinds before and after the image\n"
    "  --help        this text\n"
    "\n"
    "Realistic scenes:\n"
    "  make_scene --bands 3 --lines 3000 --pixels 3000 scene.dat   # multispectral, 27 MB\n"
    "  make_scene --bands 1 --lines 6000 --pixels 6000 pan.dat     # panchromatic, 36 MB\n";

[[noreturn]] void usage() {
  std::fputs(usage_text, stderr);
  std::exit(2);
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
    if (a == "--bands") o.bands = std::atoi(value());
    else if (a == "--lines") o.lines = std::atoi(value());
    else if (a == "--pixels") o.pixels = std::atoi(value());
    else if (a == "--pattern") o.pattern = value();
    else if (a == "--seed") o.seed = std::strtoull(value(), nullptr, 10);
    else if (a == "--mono") o.mono = true;
    else if (a == "--others") o.others = true;
    else if (a.size() > 1 && a[0] == '-') usage();
    else o.output = argv[i];
  }
  if (o.output == nullptr || o.bands < 1 || o.bands > 32767 || o.lines < 1 || o.pixels < 1 || o.pixels > 12000 ||
      (o.pattern != "demo" && o.pattern != "noise" && o.pattern != "ramp"))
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

}  // namespace

int main(int argc, char** argv) {
  const options o = parse(argc, argv);
  std::FILE* f = std::fopen(o.output, "wb");
  if (f == nullptr) {
    std::perror(o.output);
    return 1;
  }
  std::uint32_t sequence = 0;
  bool ok = true;
  auto emit = [&](const std::vector<unsigned char>& r) { ok = ok && std::fwrite(r.data(), 1, r.size(), f) == r.size(); };

  emit(scene_bytes::descriptor_record(++sequence, !o.mono && o.bands > 1, o.bands, o.lines, o.pixels));
  if (o.others) emit(scene_bytes::record(++sequence, {0x1F, 0xC0, 0x12, 0x12}, 720));
  std::vector<unsigned char> px(static_cast<std::size_t>(o.pixels));
  std::uint64_t state = o.seed * 0x9E3779B97F4A7C15ull + 1;
  for (int line = 1; line <= o.lines; ++line) {
    for (int band = 1; band <= o.bands; ++band) {
      for (int col = 0; col < o.pixels; ++col) {
        if (o.pattern == "demo") {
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
      emit(scene_bytes::line_record(++sequence, line, static_cast<std::int16_t>(band), px.data(), px.size()));
    }
  }
  if (o.others) emit(scene_bytes::record(++sequence, {0x3F, 0xC1, 0x12, 0x12}, 500));
  if (std::fclose(f) != 0 || !ok) {
    std::perror(o.output);
    return 1;
  }
  return 0;
}
