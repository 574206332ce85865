// The overviews of a TIFF, made as the rows go by: every level k equals
// what the shrink by 2^k makes of the same image (0 is no data in both),
// whatever the image's width and height (partial blocks and partial tile
// rows at the right and bottom edges), grey or colour.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "image/shrink_stage.h"
#include "image/tile_pyramid.h"

namespace {

using bytes = std::vector<unsigned char>;

// Collects the rows a chain's end is handed, packed.
class collected final : public row_sink {
 public:
  explicit collected(bytes& into, image_size size) : into_(into), size_(size) {}
  void put(const image_row& row) override {
    for (std::size_t x = 0; x < static_cast<std::size_t>(size_.width); ++x)
      for (int c = 0; c < size_.channels; ++c)
        into_.push_back(x < row.stored || size_.channels > 1 ? row.channel[static_cast<std::size_t>(c)][x] : 0);
  }
  void finish() override {}
  void abandon() noexcept override {}

 private:
  bytes& into_;
  image_size size_;
};

// Rows of noise, a fifth of the pixels 0 (no data), and every seventh row
// all 0 (a lost line).
bytes noisy_image(int width, int height, int channels, unsigned seed) {
  std::mt19937 random(seed);
  bytes image(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * static_cast<std::size_t>(channels));
  for (std::size_t i = 0; i < image.size(); ++i) {
    const std::size_t row = i / (static_cast<std::size_t>(width) * static_cast<std::size_t>(channels));
    const unsigned v = random() % 256;
    image[i] = row % 7 == 3 || random() % 5 == 0 ? 0 : static_cast<unsigned char>(v);
  }
  return image;
}

// The image shrunk by `factor`, through the shrink stage.
bytes shrunk(const bytes& image, image_size size, int factor) {
  bytes out;
  const image_size small = shrink_stage::shrunk(size, factor);
  shrink_stage shrink(std::make_unique<collected>(out, small), size, factor);
  const std::size_t row_bytes = static_cast<std::size_t>(size.width) * static_cast<std::size_t>(size.channels);
  std::vector<bytes> planes(3, bytes(static_cast<std::size_t>(size.width)));
  for (int y = 0; y < size.height; ++y) {
    const unsigned char* row = image.data() + static_cast<std::size_t>(y) * row_bytes;
    image_row r;
    r.stored = static_cast<std::size_t>(size.width);
    for (int c = 0; c < size.channels; ++c) {
      for (std::size_t x = 0; x < static_cast<std::size_t>(size.width); ++x)
        planes[static_cast<std::size_t>(c)][x] = row[x * static_cast<std::size_t>(size.channels) + static_cast<std::size_t>(c)];
      r.channel[static_cast<std::size_t>(c)] = planes[static_cast<std::size_t>(c)].data();
    }
    shrink.put(r);
  }
  shrink.finish();
  return out;
}

struct pyramid_case {
  int width, height, channels;
};

class Pyramid : public testing::TestWithParam<pyramid_case> {};

TEST_P(Pyramid, EveryLevelIsTheShrink) {
  const auto [width, height, channels] = GetParam();
  const image_size size{width, height, channels};
  const bytes image = noisy_image(width, height, channels, static_cast<unsigned>(width * 31 + height));
  const int levels = tile_pyramid::levels_for(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height));
  std::vector<bytes> made(static_cast<std::size_t>(levels));
  std::vector<std::size_t> tile_rows(static_cast<std::size_t>(levels));
  tile_pyramid pyramid(
      static_cast<std::size_t>(width), channels, levels,
      [&](tile_pyramid::tile_rows t) {
        made[static_cast<std::size_t>(t.level)].insert(made[static_cast<std::size_t>(t.level)].end(), t.rows.get(),
                                                       t.rows.get() + t.count * t.width * static_cast<std::size_t>(channels));
        ++tile_rows[static_cast<std::size_t>(t.level)];
      },
      [](std::size_t n) { return owned_block(n); });
  const std::size_t row_bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(channels);
  for (int y = 0; y < height; ++y) {
    std::copy_n(image.data() + static_cast<std::size_t>(y) * row_bytes, row_bytes, pyramid.next_row());
    pyramid.commit_row();
  }
  pyramid.finish();
  EXPECT_EQ(made[0], image);
  for (int k = 1; k < levels && k <= 6; ++k) {
    const bytes expected = shrunk(image, size, 1 << k);
    EXPECT_EQ(pyramid.rows(k), static_cast<std::uint64_t>(shrink_stage::shrunk(size, 1 << k).height)) << "level " << k;
    EXPECT_TRUE(made[static_cast<std::size_t>(k)] == expected) << "level " << k;
  }
  for (int k = 0; k < levels; ++k)
    EXPECT_EQ(tile_rows[static_cast<std::size_t>(k)], (pyramid.rows(k) + tile_pyramid::tile - 1) / tile_pyramid::tile)
        << "level " << k;
  // the smallest level fits in one tile, the one below does not
  EXPECT_LE(pyramid.width(levels - 1), tile_pyramid::tile);
  EXPECT_LE(pyramid.rows(levels - 1), tile_pyramid::tile);
  if (levels > 1) {
    EXPECT_TRUE(pyramid.width(levels - 2) > tile_pyramid::tile || pyramid.rows(levels - 2) > tile_pyramid::tile);
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, Pyramid,
                         testing::Values(pyramid_case{1, 1, 1}, pyramid_case{3, 2, 3}, pyramid_case{512, 512, 1},
                                         pyramid_case{513, 1030, 1}, pyramid_case{1025, 600, 3},
                                         pyramid_case{2, 4097, 1}, pyramid_case{2049, 3, 3}));

}  // namespace
