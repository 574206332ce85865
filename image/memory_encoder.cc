#include "image/memory_encoder.h"

#include <algorithm>

#include "image/interleave.h"
#include "support/fatal_error.h"
#include "support/huge_block.h"

namespace {

// The most rows made room for at the start: a promise above this (a window
// that reaches past any scene's end) grows the block as rows come instead.
constexpr std::int64_t rows_made_first = 16384;

}  // namespace

void memory_image::begin(const image_size& size) {
  size_ = size;
  begun_ = true;
  rows_ = 0;
  const std::int64_t first =
      std::min<std::int64_t>(size.height, expected_rows_ > 0 ? std::min(expected_rows_, rows_made_first) : rows_made_first);
  std::free(pixels_);
  pixels_ = nullptr;
  capacity_rows_ = 0;
  if (first > 0) {
    const auto row_bytes = static_cast<std::size_t>(size.width) * static_cast<std::size_t>(size.channels);
    pixels_ = huge_block(static_cast<std::size_t>(first) * row_bytes);
    if (pixels_ == nullptr) pm_error("out of memory");
    capacity_rows_ = first;
  }
}

unsigned char* memory_image::next_row() {
  const auto row_bytes = static_cast<std::size_t>(size_.width) * static_cast<std::size_t>(size_.channels);
  if (rows_ == capacity_rows_) {
    const std::int64_t grown = std::max<std::int64_t>(capacity_rows_ * 2, 64);
    auto* p = static_cast<unsigned char*>(std::realloc(pixels_, static_cast<std::size_t>(grown) * row_bytes));
    if (p == nullptr) pm_error("out of memory");
    pixels_ = p;
    capacity_rows_ = grown;
  }
  return pixels_ + static_cast<std::size_t>(rows_++) * row_bytes;
}

void memory_encoder::put(const image_row& row) {
  if (image_.rows() == image_.size_.height) return;  // no more than promised
  pack_row(row, image_.size_, image_.next_row());
}
