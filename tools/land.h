// A landscape as SPOT's bands see it, drawn from a seed: fields in parcels
// (crops bright in the near infrared, bare soil bright in the red),
// forest (bright in XS3, dark in XS2), lakes and a river (dark in XS3), a
// town with its streets, a few clouds with their shadows on the ground,
// and the dark collar (0, no data) a level 1B scene has where its lines
// were shifted to the map.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace land {

enum class cover : std::uint8_t { collar, water, forest, crop, soil, stubble, town, street };

// What one pixel shows: its ground, how much light reaches it (cloud
// shadow) and how much cloud lies over it, and a little texture.
struct ground {
  cover kind = cover::crop;
  float light = 1;  // 1 in the sun, lower in a cloud's shadow
  float cloud = 0;  // 0 clear to 1 thick cloud
  std::int8_t grain = 0;
};

class scene {
 public:
  scene(std::uint64_t seed, int lines, int pixels) : seed_(seed), lines_(lines), pixels_(pixels) {}

  // The ground along line `line` (from 1).
  void line(int line, std::vector<ground>& row) const {
    row.resize(static_cast<std::size_t>(pixels_));
    const double h = lines_, w = pixels_, y = line - 1;
    // the collar: the image is a parallelogram, leaning by a tenth of its width
    const double left = w * (0.02 + 0.08 * y / h), right = w * (0.98 - 0.08 * (1 - y / h));
    const double river = w * (0.3 + 0.1 * std::sin(y / h * 6.28 * 1.4 + static_cast<double>(seed_ % 7)));
    const double town_x = w * (0.55 + 0.2 * unit(seed_, 1, 0)), town_y = h * (0.3 + 0.4 * unit(seed_, 2, 0));
    const double town_r = 0.06 * std::min(w, h);
    // parcels a few hundred metres across, whatever the scene's size
    const int parcel_w = std::max(12, pixels_ / 45), parcel_h = std::max(10, lines_ / 60);
    for (int col = 0; col < pixels_; ++col) {
      ground& g = row[static_cast<std::size_t>(col)];
      const double x = col;
      g = ground{};
      g.grain = static_cast<std::int8_t>(static_cast<int>(hash(seed_ ^ 0x55, col, line) % 9) - 4);
      if (x < left || x > right) {
        g.kind = cover::collar;
        continue;
      }
      // lakes and the river
      const double wet = layered(x / (w * 0.22), y / (h * 0.22), 11);
      const double dx = x - town_x, dy = y - town_y;
      if (wet < 0.16 || std::fabs(x - river) < 1.5 + 0.004 * w) {
        g.kind = cover::water;
      } else if (dx * dx + dy * dy < town_r * town_r * (0.6 + 0.8 * noise(x / 30, y / 30, 5))) {
        const int sx = col % 20, sy = line % 20;
        g.kind = sx < 2 || sy < 2 ? cover::street : cover::town;
      } else if (layered(x / (w * 0.15), y / (h * 0.15), 23) > 0.6) {
        g.kind = cover::forest;
      } else {
        // parcels: rectangles, every other row of them twice as wide, each with its crop
        const int py = line / parcel_h, wide = 1 + (py % 2);
        const int px = col / (parcel_w * wide);
        const std::uint64_t parcel = hash(seed_, px, py);
        g.kind = parcel % 5 < 2 ? cover::crop : parcel % 5 < 4 ? cover::soil : cover::stubble;
        if (col % (parcel_w * wide) == 0 || line % parcel_h == 0) g.kind = cover::stubble;  // tracks and hedges
      }
      // clouds, and their shadows cast south-east of them
      g.cloud = static_cast<float>(cloud_at(x, y));
      const double shadow = cloud_at(x - 0.05 * w, y - 0.07 * h);
      g.light = static_cast<float>(1 - 0.55 * shadow);
    }
  }

  // The value band `band` (1 XS1 green, 2 XS2 red, 3 XS3 near infrared, 4
  // short-wave infrared) records of `g`.
  static unsigned char value(const ground& g, int band) {
    static const int level[8][4] = {
        {0, 0, 0, 0},          // collar
        {48, 32, 14, 6},       // water
        {52, 34, 150, 68},     // forest
        {66, 44, 192, 92},     // crop
        {92, 108, 116, 150},   // bare soil
        {104, 112, 124, 134},  // stubble
        {124, 128, 112, 122},  // town
        {96, 98, 84, 96},      // street
    };
    if (g.kind == cover::collar) return 0;
    const int b = (band - 1) % 4;
    double v = level[static_cast<int>(g.kind)][b] * g.light + g.grain;
    v = v * (1 - g.cloud) + (236 - 8 * b) * g.cloud;
    return static_cast<unsigned char>(std::clamp(static_cast<int>(std::lround(v)), 1, 255));
  }

 private:
  static std::uint64_t hash(std::uint64_t seed, std::int64_t a, std::int64_t b) {
    std::uint64_t h = seed * 0x9E3779B97F4A7C15ull ^ static_cast<std::uint64_t>(a) * 0xC2B2AE3D27D4EB4Full ^
                      static_cast<std::uint64_t>(b) * 0x165667B19E3779F9ull;
    h ^= h >> 31;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 29;
    return h;
  }
  static double unit(std::uint64_t seed, std::int64_t a, std::int64_t b) {
    return static_cast<double>(hash(seed, a, b) >> 11) / 9007199254740992.0;
  }
  // smooth value noise in [0, 1): random values on a unit grid, blended
  double noise(double x, double y, std::uint64_t salt) const {
    const double fx = std::floor(x), fy = std::floor(y);
    const double tx = x - fx, ty = y - fy;
    const double sx = tx * tx * (3 - 2 * tx), sy = ty * ty * (3 - 2 * ty);
    const auto ix = static_cast<std::int64_t>(fx), iy = static_cast<std::int64_t>(fy);
    const std::uint64_t s = seed_ * 31 + salt;
    const double a = unit(s, ix, iy), b = unit(s, ix + 1, iy), c = unit(s, ix, iy + 1), d = unit(s, ix + 1, iy + 1);
    return (a * (1 - sx) + b * sx) * (1 - sy) + (c * (1 - sx) + d * sx) * sy;
  }
  // two scales of noise: shapes with ragged edges
  double layered(double x, double y, std::uint64_t salt) const {
    return 0.7 * noise(x, y, salt) + 0.3 * noise(x * 3.1, y * 3.1, salt + 1);
  }
  // thick in the middle of a cloud, thinning to its edge
  double cloud_at(double x, double y) const {
    const double n = layered(x / (pixels_ * 0.08), y / (lines_ * 0.08), 37);
    return std::clamp((n - 0.74) / 0.1, 0.0, 1.0);
  }

  std::uint64_t seed_;
  int lines_, pixels_;
};

}  // namespace land
