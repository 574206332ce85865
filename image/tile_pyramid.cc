#include "image/tile_pyramid.h"

#include <algorithm>

namespace {

// Level k's sums from a row of sums and counts of level k - 1, `width`
// pixels of `c` channels: the first row of a block sets them, the second
// adds to them.
template <typename Sum, typename Count>
void add_pairs(std::uint64_t* sum, std::uint64_t* count, const Sum* child_sum, const Count* child_count,
               std::size_t width, std::size_t c, bool first) {
  if (first) {
    std::fill(sum, sum + (width + 1) / 2 * c, 0);
    std::fill(count, count + (width + 1) / 2 * c, 0);
  }
  for (std::size_t x = 0; x < width; ++x) {
    for (std::size_t ch = 0; ch < c; ++ch) {
      sum[x / 2 * c + ch] += child_sum[x * c + ch];
      count[x / 2 * c + ch] += child_count[x * c + ch];
    }
  }
}

}  // namespace

tile_pyramid::tile_pyramid(std::size_t width, int channels, int levels, tile_row_sink sink, room_maker room)
    : channels_(channels),
      levels_(static_cast<std::size_t>(std::max(1, levels))),
      sink_(std::move(sink)),
      room_(std::move(room)) {
  const auto c = static_cast<std::size_t>(channels);
  for (std::size_t k = 0; k < levels_.size(); ++k) {
    level& l = levels_[k];
    l.width = k == 0 ? width : (levels_[k - 1].width + 1) / 2;
    // not cleared: every byte of a tile row is written before it is handed on
    l.held = room_(tile * l.width * c);
    if (k == 1) {
      sum1_.assign(l.width * c, 0);
      count1_.assign(l.width * c, 0);
    } else if (k > 1) {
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
  const unsigned char* row = l0.held.get() + l0.held_rows * row_bytes(0);
  ++l0.held_rows;
  ++l0.rows;
  // Level 1 takes its rows first: the rows are the tile row's, which is
  // handed on whole. A tile row has an even number of rows, so a row
  // waiting for the next is always in the tile row at hand.
  if (levels_.size() > 1) {
    if (even_row_ == nullptr) {
      even_row_ = row;
    } else {
      make_level1_row(even_row_, row);
      even_row_ = nullptr;
    }
  }
  if (l0.held_rows == tile) hand_on(0);
}

namespace {

// Each 2 x 2 block's sum and count of pixels that are not 0, for `pairs`
// blocks of C channels from rows a and b (b may be a row of zeros).
template <std::size_t C>
void block_sums(const unsigned char* __restrict a, const unsigned char* __restrict b, std::uint16_t* __restrict sum,
                std::uint8_t* __restrict count, std::size_t pairs) {
  for (std::size_t x = 0; x < pairs; ++x) {
    for (std::size_t ch = 0; ch < C; ++ch) {
      const std::size_t i = 2 * x * C + ch;
      const unsigned p = a[i], q = a[i + C], r = b[i], s = b[i + C];
      sum[x * C + ch] = static_cast<std::uint16_t>(p + q + r + s);
      count[x * C + ch] = static_cast<std::uint8_t>((p != 0) + (q != 0) + (r != 0) + (s != 0));
    }
  }
}

// The blocks' means: each sum over its count, rounded to nearest with
// halves up; 0 where the count is 0. A float division is exact enough
// here (sums below 1024), and the compiler makes it a vector one.
void block_means(const std::uint16_t* __restrict sum, const std::uint8_t* __restrict count, unsigned char* __restrict out,
                 std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned c = count[i];
    const float mean = static_cast<float>(sum[i] + c / 2) / static_cast<float>(c == 0 ? 1 : c);
    out[i] = static_cast<unsigned char>(c == 0 ? 0 : static_cast<unsigned>(mean));
  }
}

}  // namespace

// Level 1's row from two rows of level 0 (the second null at the image's
// end): each 2 x 2 block's sum and count of pixels that are not 0, and its
// mean.
void tile_pyramid::make_level1_row(const unsigned char* a, const unsigned char* b) {
  level& l1 = levels_[1];
  const auto c = static_cast<std::size_t>(channels_);
  const std::size_t w0 = levels_[0].width, pairs = w0 / 2;
  unsigned char* out = l1.held.get() + l1.held_rows * row_bytes(1);
  std::uint16_t* sum = sum1_.data();
  std::uint8_t* count = count1_.data();
  if (b == nullptr) b = zeros(w0 * c);
  if (c == 1) {
    block_sums<1>(a, b, sum, count, pairs);
  } else {
    block_sums<3>(a, b, sum, count, pairs);
  }
  if (w0 % 2 != 0) {
    for (std::size_t ch = 0; ch < c; ++ch) {
      const unsigned p = a[(w0 - 1) * c + ch], r = b[(w0 - 1) * c + ch];
      sum[pairs * c + ch] = static_cast<std::uint16_t>(p + r);
      count[pairs * c + ch] = static_cast<std::uint8_t>((p != 0) + (r != 0));
    }
  }
  block_means(sum, count, out, l1.width * c);
  row_made(1);
  if (levels_.size() > 2) {
    level& l2 = levels_[2];
    add_pairs(l2.sum.data(), l2.count.data(), sum, count, l1.width, c, !l2.started);
    next_child(2);
  }
}

// A row of level k is in its tile row.
void tile_pyramid::row_made(int k) {
  level& l = levels_[static_cast<std::size_t>(k)];
  ++l.held_rows;
  ++l.rows;
  if (l.held_rows == tile) hand_on(k);
}

// Level k (2 and up) has the sums of one more row of the level below: the
// second of a block makes its row.
void tile_pyramid::next_child(int k) {
  level& l = levels_[static_cast<std::size_t>(k)];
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
  const auto c = static_cast<std::size_t>(channels_);
  const std::size_t n = l.width * c;
  unsigned char* out = l.held.get() + l.held_rows * n;
  for (std::size_t i = 0; i < n; ++i) out[i] = mean_of_(l.sum[i], l.count[i]);
  l.started = false;
  row_made(k);
  if (static_cast<std::size_t>(k) + 1 < levels_.size()) {
    level& up = levels_[static_cast<std::size_t>(k) + 1];
    add_pairs(up.sum.data(), up.count.data(), l.sum.data(), l.count.data(), l.width, c, !up.started);
    next_child(k + 1);
  }
}

const unsigned char* tile_pyramid::zeros(std::size_t n) {
  if (zeros_.size() < n) zeros_.assign(n, 0);
  return zeros_.data();
}

void tile_pyramid::hand_on(int k) {
  level& l = levels_[static_cast<std::size_t>(k)];
  if (l.held_rows == 0) return;
  tile_rows t{k, std::move(l.held), l.held_rows, l.width};
  l.held_rows = 0;
  l.held = room_(tile * l.width * static_cast<std::size_t>(channels_));
  sink_(std::move(t));
}

void tile_pyramid::finish() {
  if (levels_.size() > 1 && even_row_ != nullptr) {
    make_level1_row(even_row_, nullptr);
    even_row_ = nullptr;
  }
  hand_on(0);
  for (std::size_t k = 1; k < levels_.size(); ++k) {
    if (k > 1 && levels_[k].started) make_row(static_cast<int>(k));
    hand_on(static_cast<int>(k));
  }
}
