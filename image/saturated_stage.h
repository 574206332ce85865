// Saturated pixels masked (--units=radiance or reflectance): a stage at the
// head of an image's chain that makes each 255, the camera's most and no
// measure of the ground, 0 (no data), before the shrink, the resampling and
// the overviews, which leave 0 out of their means; and counts them, a
// count a channel.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "image/row_sink.h"

class saturated_stage final : public row_sink {
 public:
  // `counted` (one a channel of `size`) outlives the stage.
  saturated_stage(std::unique_ptr<row_sink> next, image_size size, std::array<std::uint64_t, 3>& counted)
      : next_(std::move(next)), size_(size), counted_(counted) {
    for (int c = 0; c < size.channels; ++c) masked_[static_cast<std::size_t>(c)].resize(static_cast<std::size_t>(size.width));
  }

  void put(const image_row& row) override {
    image_row out;
    out.stored = row.stored;
    for (std::size_t c = 0; c < static_cast<std::size_t>(size_.channels); ++c) {
      const unsigned char* in = row.channel[c];
      unsigned char* m = masked_[c].data();
      std::uint64_t n = 0;
      for (std::size_t x = 0; x < row.stored; ++x) {
        const bool saturated = in[x] == 255;
        n += saturated;
        m[x] = saturated ? 0 : in[x];
      }
      counted_[c] += n;
      out.channel[c] = m;
    }
    next_->put(out);
  }
  void finish() override { next_->finish(); }
  void abandon() noexcept override { next_->abandon(); }

 private:
  std::unique_ptr<row_sink> next_;
  image_size size_;
  std::array<std::uint64_t, 3>& counted_;
  std::array<std::vector<unsigned char>, 3> masked_;
};
