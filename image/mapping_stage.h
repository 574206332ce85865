// A stage of an image's chain that hands on each row with every channel's
// stored pixels mapped one by one into a row of its own (map(), which the
// stage defines): the frame the contrast stretch and the saturated mask
// share. The pixels past those stored stay unmapped, as they are 0.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <vector>

#include "image/row_sink.h"

class mapping_stage : public row_sink {
 public:
  mapping_stage(std::unique_ptr<row_sink> next, image_size size) : next_(std::move(next)), size_(size) {
    for (int c = 0; c < size.channels; ++c) mapped_[static_cast<std::size_t>(c)].resize(static_cast<std::size_t>(size.width));
  }

  void put(const image_row& row) final {
    image_row out;
    out.stored = row.stored;
    for (std::size_t c = 0; c < static_cast<std::size_t>(size_.channels); ++c) {
      map(c, row.channel[c], mapped_[c].data(), row.stored);
      out.channel[c] = mapped_[c].data();
    }
    next_->put(out);
  }
  void finish() final { next_->finish(); }
  void abandon() noexcept final { next_->abandon(); }

 protected:
  // Channel `channel`'s n stored pixels from `in` into `out`.
  virtual void map(std::size_t channel, const unsigned char* in, unsigned char* out, std::size_t n) = 0;

 private:
  std::unique_ptr<row_sink> next_;
  image_size size_;
  std::array<std::vector<unsigned char>, 3> mapped_;
};
