// The contrast stretch (--stretch): a stage of an image's chain that maps
// each output channel's values through its table (see histogram.h), made
// from the window's pixels before any shrink; it comes after the shrink, so
// that it maps each output pixel once. 0, "no data", stays 0.
#pragma once

#include <array>
#include <cstddef>
#include <memory>

#include "image/mapping_stage.h"

class stretch_stage final : public mapping_stage {
 public:
  using table = std::array<unsigned char, 256>;

  // `tables`: one per channel of `size`.
  stretch_stage(std::unique_ptr<row_sink> next, image_size size, const std::array<table, 3>& tables)
      : mapping_stage(std::move(next), size), tables_(tables) {}

 private:
  void map(std::size_t channel, const unsigned char* in, unsigned char* out, std::size_t n) override {
    const table& t = tables_[channel];
    for (std::size_t x = 0; x < n; ++x) out[x] = t[in[x]];
  }

  std::array<table, 3> tables_;
};
