#include "image/tile_pyramid.h"

#include <algorithm>

tile_pyramid::tile_pyramid(std::size_t width, int channels, int levels, tile_row_sink sink)
    : channels_(channels), levels_(static_cast<std::size_t>(std::max(1, levels))), sink_(std::move(sink)) {
  const auto c = static_cast<std::size_t>(channels);
  for (std::size_t k = 0; k < levels_.size(); ++k) {
    level& l = levels_[k];
    l.width = k == 0 ? width : (levels_[k - 1].width + 1) / 2;
    l.held.resize(tile * l.width * c);
    if (k > 0) {
      l.sum.assign(l.width * c, 0);
      l.count.assign(l.width * c, 0);
    }
  }
}

int tile_pyramid::levels_for(std::uint64_t width, std::uint64_t height) {
  int levels = 1;
  while (width > tile || height > tile) {
    width = (width + 1) / 2;
    height = (height + 1) / 2;
    ++levels;
  }
  return levels;
}

void tile_pyramid::commit_row() {
  level& l0 = levels_[0];
  const unsigned char* row = l0.held.data() + l0.held_rows * row_bytes(0);
  ++l0.held_rows;
  ++l0.rows;
  if (l0.held_rows == tile) hand_on(0);  // the row stays in place until the next commit
  if (levels_.size() > 1) add_level0_row(row);
}

// Level 1's sums from a row of level 0's pixels.
void tile_pyramid::add_level0_row(const unsigned char* row) {
  level& l1 = levels_[1];
  const auto c = static_cast<std::size_t>(channels_);
  const std::size_t w0 = levels_[0].width;
  std::uint64_t* sum = l1.sum.data();
  std::uint64_t* count = l1.count.data();
  const std::size_t pairs = w0 / 2;
  for (std::size_t x = 0; x < pairs; ++x) {
    for (std::size_t ch = 0; ch < c; ++ch) {
      const unsigned a = row[2 * x * c + ch], b = row[(2 * x + 1) * c + ch];
      sum[x * c + ch] += a + b;
      count[x * c + ch] += (a != 0 ? 1u : 0u) + (b != 0 ? 1u : 0u);
    }
  }
  if (w0 % 2 != 0) {
    for (std::size_t ch = 0; ch < c; ++ch) {
      const unsigned a = row[(w0 - 1) * c + ch];
      sum[pairs * c + ch] += a;
      count[pairs * c + ch] += a != 0 ? 1u : 0u;
    }
  }
  if (l1.started) {
    make_row(1);
  } else {
    l1.started = true;
  }
}

// Level k's sums from a row of sums of level k - 1.
void tile_pyramid::add_sums(int k, const std::uint64_t* child_sum, const std::uint64_t* child_count) {
  level& l = levels_[static_cast<std::size_t>(k)];
  const auto c = static_cast<std::size_t>(channels_);
  const std::size_t child_width = levels_[static_cast<std::size_t>(k) - 1].width;
  for (std::size_t x = 0; x < child_width; ++x) {
    for (std::size_t ch = 0; ch < c; ++ch) {
      l.sum[x / 2 * c + ch] += child_sum[x * c + ch];
      l.count[x / 2 * c + ch] += child_count[x * c + ch];
    }
  }
  if (l.started) {
    make_row(k);
  } else {
    l.started = true;
  }
}

// Level k's row from its sums: into its tile row, and its sums up to the
// level above.
void tile_pyramid::make_row(int k) {
  level& l = levels_[static_cast<std::size_t>(k)];
  const std::size_t n = l.width * static_cast<std::size_t>(channels_);
  unsigned char* out = l.held.data() + l.held_rows * n;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t count = l.count[i];
    out[i] = count == 0 ? 0 : static_cast<unsigned char>((l.sum[i] + count / 2) / count);
  }
  ++l.held_rows;
  ++l.rows;
  l.started = false;
  if (l.held_rows == tile) hand_on(k);
  if (static_cast<std::size_t>(k) + 1 < levels_.size()) add_sums(k + 1, l.sum.data(), l.count.data());
  std::fill(l.sum.begin(), l.sum.end(), 0);
  std::fill(l.count.begin(), l.count.end(), 0);
}

void tile_pyramid::hand_on(int k) {
  level& l = levels_[static_cast<std::size_t>(k)];
  if (l.held_rows == 0) return;
  sink_(k, l.held.data(), l.held_rows, l.width);
  l.held_rows = 0;
}

void tile_pyramid::finish() {
  hand_on(0);
  for (std::size_t k = 1; k < levels_.size(); ++k) {
    if (levels_[k].started) make_row(static_cast<int>(k));
    hand_on(static_cast<int>(k));
  }
}
