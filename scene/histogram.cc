#include "scene/histogram.h"

#include <cstring>

namespace {

// Counts n values into four tables in turn, eight values from each 64-bit
// load: fewer loads, and no counter waits on the one before it.
void count_into(std::uint32_t (&part)[4][256], const unsigned char* p, std::size_t n) {
  // The tables are summed later, so which one a byte lands in, and hence the machine's byte order,
  // does not change the result.
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t v;
    std::memcpy(&v, p + i, 8);
    ++part[0][v & 0xff];
    ++part[1][(v >> 8) & 0xff];
    ++part[2][(v >> 16) & 0xff];
    ++part[3][(v >> 24) & 0xff];
    ++part[0][(v >> 32) & 0xff];
    ++part[1][(v >> 40) & 0xff];
    ++part[2][(v >> 48) & 0xff];
    ++part[3][v >> 56];
  }
  for (; i < n; ++i) ++part[0][p[i]];
}

}  // namespace

#include <algorithm>
#include <cmath>

void value_counter::add(const unsigned char* p, std::size_t n) {
  while (n > 0) {
    if (since_carry_ >= (std::uint64_t{1} << 31)) carry();
    // A single counter can grow by the whole piece. Starting below 2^31 and adding at most 2^30
    // keeps it under 2^32.
    const std::size_t piece = std::min<std::size_t>(n, std::size_t{1} << 30);
    count_into(part_, p, piece);
    since_carry_ += piece;
    p += piece;
    n -= piece;
  }
}

void value_counter::carry() {
  for (std::size_t v = 0; v < 256; ++v) {
    carried_[v] += std::uint64_t{part_[0][v]} + part_[1][v] + part_[2][v] + part_[3][v];
    part_[0][v] = part_[1][v] = part_[2][v] = part_[3][v] = 0;
  }
  since_carry_ = 0;
}

void value_counter::add_counts(const histogram& h) {
  for (std::size_t v = 0; v < 256; ++v) carried_[v] += h[v];
}

histogram value_counter::total() const {
  histogram h = carried_;
  for (std::size_t v = 0; v < 256; ++v) h[v] += std::uint64_t{part_[0][v]} + part_[1][v] + part_[2][v] + part_[3][v];
  return h;
}

std::optional<int> percentile(const histogram& h, double percent) {
  std::uint64_t counted = 0;
  for (std::size_t v = 1; v < 256; ++v) counted += h[v];
  if (counted == 0) return std::nullopt;
  // With 5 counted values, 50 percent gives ceil(2.5) = 3, the third smallest. Percent 0 would
  // give rank 0, so it is raised to 1.
  const auto rank = std::max<std::uint64_t>(1, static_cast<std::uint64_t>(std::ceil(percent / 100.0 * static_cast<double>(counted))));
  std::uint64_t seen = 0;
  for (std::size_t v = 1; v < 256; ++v) {
    seen += h[v];
    if (seen >= rank) return static_cast<int>(v);
  }
  return 255;
}

std::array<unsigned char, 256> stretch_table(const histogram& h, double low, double high) {
  std::array<unsigned char, 256> table{};
  const auto lo = percentile(h, low), hi = percentile(h, high);
  if (!lo || !hi) {
    for (std::size_t v = 0; v < 256; ++v) table[v] = static_cast<unsigned char>(v);  // nothing counted: as it is
    return table;
  }
  const auto lowest = percentile(h, 0), highest = percentile(h, 100);
  for (int v = 1; v < 256; ++v) {
    int out;
    // Otherwise, with lo 10 and hi 14, value 11 gives 1 + (508 + 4) / 8 = 65.
    if (*lowest == *highest || (*hi == *lo && v == *lo)) {
      out = 128;  // one value: no contrast to stretch
    } else if (v <= *lo) {
      out = 1;
    } else if (v >= *hi) {
      out = 255;
    } else {
      // 1 + (v - lo) x 254 / (hi - lo), halves up, in integers
      out = 1 + (2 * (v - *lo) * 254 + (*hi - *lo)) / (2 * (*hi - *lo));
    }
    table[static_cast<std::size_t>(v)] = static_cast<unsigned char>(out);
  }
  table[0] = 0;
  return table;
}
