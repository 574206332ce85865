// The contrast stretch (--stretch): a stage of an image's chain that maps
// each output channel's values through its table (see histogram.h), made
// from the window's pixels before any shrink; it comes after the shrink, so
// that it maps each output pixel once. 0, "no data", stays 0.
#pragma once

#include <array>
#include <memory>
#include <vector>

#include "image/row_sink.h"

class stretch_stage final : public row_sink {
 public:
  using table = std::array<unsigned char, 256>;

  // `tables`: one per channel of `size`.
  stretch_stage(std::unique_ptr<row_sink> next, image_size size, const std::array<table, 3>& tables)
      : next_(std::move(next)), size_(size), tables_(tables) {
    for (int c = 0; c < size.channels; ++c) mapped_[static_cast<std::size_t>(c)].resize(static_cast<std::size_t>(size.width));
  }

  void put(const image_row& row) override {
    image_row out;
    out.stored = row.stored;
    for (std::size_t c = 0; c < static_cast<std::size_t>(size_.channels); ++c) {
      const table& t = tables_[c];
      unsigned char* m = mapped_[c].data();
      for (std::size_t x = 0; x < row.stored; ++x) m[x] = t[row.channel[c][x]];
      out.channel[c] = m;
    }
    next_->put(out);
  }
  void finish() override { next_->finish(); }
  void abandon() noexcept override { next_->abandon(); }

 private:
  std::unique_ptr<row_sink> next_;
  image_size size_;
  std::array<table, 3> tables_;
  std::array<std::vector<unsigned char>, 3> mapped_;
};
