// The shrink (--shrink=N): a stage of an image's chain that makes each
// pixel of the rows it passes on the mean of an N x N block of the rows it
// takes. 0 is no data (lost lines, the black collar of a scene): a block's
// mean is that of its pixels that are not 0, and a block with none stays
// 0. Rows are summed N at a time into one row of column sums and counts of
// pixels that are not 0 per channel, then into one row of block means; a
// part-filled block at the end (of the image, or of what a failed run
// wrote) comes out as a row too. Memory: one row of sums, one of counts
// and one of means per channel.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "image/block_mean.h"
#include "image/row_sink.h"

class shrink_stage final : public row_sink {
 public:
  // Takes rows of `size` and hands rows of shrunk(size, factor) to `next`.
  shrink_stage(std::unique_ptr<row_sink> next, image_size size, std::int32_t factor);

  void put(const image_row& row) override;
  void finish() override;
  void abandon() noexcept override;

  // The size of the image that blocks of factor x factor make of `size`.
  static image_size shrunk(image_size size, std::int32_t factor);

 private:
  void flush_block();

  std::unique_ptr<row_sink> next_;
  image_size size_;
  std::int32_t factor_;
  std::size_t out_width_;
  // Per channel, per column: the sum over the block's rows so far. At most
  // 64 rows of 255 each: 16 bits hold it.
  std::vector<std::uint16_t> sums_;
  std::vector<std::uint8_t> counts_;  // likewise, the pixels that are not 0
  block_mean mean_of_;  // for blocks of up to N x N
  std::int32_t block_rows_ = 0;                      // rows summed into sums_
  bool block_summed_ = false;  // a row storing pixels was added to the block
  std::array<std::vector<unsigned char>, 3> means_;  // a block's means, per channel
};
