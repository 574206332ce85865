#include "image/shrink_stage.h"

#include <algorithm>

namespace {

std::int32_t ceil_div(std::int32_t a, std::int32_t b) { return a / b + (a % b != 0 ? 1 : 0); }

// sum[x] += in[x], count[x] += in[x] != 0: told that they do not overlap,
// the compiler vectorises it.
void add_row(std::uint16_t* __restrict sum, std::uint8_t* __restrict count, const unsigned char* __restrict in,
             std::size_t n) {
  for (std::size_t x = 0; x < n; ++x) {
    sum[x] = static_cast<std::uint16_t>(sum[x] + in[x]);
    count[x] = static_cast<std::uint8_t>(count[x] + (in[x] != 0 ? 1 : 0));
  }
}

}  // namespace

image_size shrink_stage::shrunk(image_size size, std::int32_t factor) {
  return {ceil_div(size.width, factor), ceil_div(size.height, factor), size.channels};
}

shrink_stage::shrink_stage(std::unique_ptr<row_sink> next, image_size size, std::int32_t factor)
    : next_(std::move(next)),
      size_(size),
      factor_(factor),
      out_width_(static_cast<std::size_t>(shrunk(size, factor).width)),
      mean_of_(static_cast<std::uint64_t>(factor) * static_cast<std::uint64_t>(factor)) {
  const auto width = static_cast<std::size_t>(size.width);
  sums_.assign(width * static_cast<std::size_t>(size.channels), 0);
  counts_.assign(sums_.size(), 0);
  for (int c = 0; c < size.channels; ++c) means_[static_cast<std::size_t>(c)].resize(out_width_);
}

void shrink_stage::put(const image_row& row) {
  // Each column's sum over the block's rows first; the sums across the
  // block's columns once per block.
  const auto width = static_cast<std::size_t>(size_.width);
  if (size_.channels == 1) {
    // the pixels past those stored are 0 and add nothing: a lost line's
    // zero row (none stored) costs nothing
    const std::size_t stored = std::min(row.stored, width);
    add_row(sums_.data(), counts_.data(), row.channel[0], stored);
    block_summed_ = block_summed_ || stored > 0;
  } else {
    for (std::size_t c = 0; c < 3; ++c) add_row(sums_.data() + c * width, counts_.data() + c * width, row.channel[c], width);
    block_summed_ = true;
  }
  if (++block_rows_ == factor_) flush_block();
}

// Hands on the means of the block summed so far: each sum over the pixels
// it holds that are not 0, rounded to nearest with halves up; 0 where it
// holds none.
void shrink_stage::flush_block() {
  if (block_rows_ == 0) return;
  image_row out;
  if (!block_summed_) {
    // a block of zero rows (lost lines): a zero row, its sums untouched
    out.channel[0] = means_[0].data();
    out.stored = 0;
    block_rows_ = 0;
    next_->put(out);
    return;
  }
  const auto width = static_cast<std::size_t>(size_.width);
  const auto n = static_cast<std::size_t>(factor_);
  out.stored = out_width_;
  for (int c = 0; c < size_.channels; ++c) {
    std::uint16_t* sum = sums_.data() + static_cast<std::size_t>(c) * width;
    std::uint8_t* counted = counts_.data() + static_cast<std::size_t>(c) * width;
    unsigned char* mean = means_[static_cast<std::size_t>(c)].data();
    std::size_t x = 0;
    for (std::size_t j = 0; j < out_width_; ++j) {
      const std::size_t end = std::min(width, x + n);
      std::uint64_t total = 0, count = 0;
      for (; x < end; ++x) {
        total += sum[x];
        count += counted[x];
        sum[x] = 0;
        counted[x] = 0;
      }
      mean[j] = mean_of_(total, count);
    }
    out.channel[static_cast<std::size_t>(c)] = mean;
  }
  block_rows_ = 0;
  block_summed_ = false;
  next_->put(out);
}

void shrink_stage::finish() {
  flush_block();
  next_->finish();
}

void shrink_stage::abandon() noexcept {
  try {
    flush_block();  // the lines summed so far are a row of what was written
  } catch (const fatal_error&) {
    // the output failed; what the next link keeps is all there is
  }
  next_->abandon();
}
