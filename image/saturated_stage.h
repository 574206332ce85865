// Saturated pixels masked (--units=radiance or reflectance): a stage at the
// head of an image's chain that makes each 255, the camera's most and no
// measure of the ground, 0 (no data), before the shrink, the resampling and
// the overviews, which leave 0 out of their means; and counts them, a
// count a channel.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "image/mapping_stage.h"

class saturated_stage final : public mapping_stage {
 public:
  // `counted` (one a channel of `size`) outlives the stage.
  saturated_stage(std::unique_ptr<row_sink> next, image_size size, std::array<std::uint64_t, 3>& counted)
      : mapping_stage(std::move(next), size), counted_(counted) {}

 private:
  void map(std::size_t channel, const unsigned char* in, unsigned char* out, std::size_t n) override {
    std::uint64_t saturated_pixels = 0;
    for (std::size_t x = 0; x < n; ++x) {
      const bool saturated = in[x] == 255;
      saturated_pixels += saturated;
      out[x] = saturated ? 0 : in[x];
    }
    counted_[channel] += saturated_pixels;
  }

  std::array<std::uint64_t, 3>& counted_;
};
