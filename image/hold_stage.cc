#include "image/hold_stage.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "support/fatal_error.h"

hold_stage::hold_stage(image_size size, bool height_known, bool mendable, tail_maker make_tail,
                       std::size_t max_bytes, std::string advice, const bool* dropped)
    : size_(size),
      height_known_(height_known),
      mendable_(mendable),
      make_tail_(std::move(make_tail)),
      max_bytes_(max_bytes),
      advice_(std::move(advice)),
      dropped_(dropped),
      row_bytes_(static_cast<std::size_t>(size.width) * static_cast<std::size_t>(size.channels)) {
  // room for the promised image at once, where it fits, so that the block
  // never grows to twice what it holds
  if (height_known_ && row_bytes_ > 0)
    pixels_.reserve(std::min(max_bytes_ / row_bytes_, static_cast<std::size_t>(size.height)) * row_bytes_);
}

void hold_stage::put(const image_row& row) {
  if (rows_ == size_.height) return;  // the image promises no more
  if (pixels_.size() + row_bytes_ > max_bytes_) {
    too_large_ = true;
    throw request_error("the image --stretch holds in memory passes " + std::to_string(max_bytes_ >> 20) + " MiB",
                        advice_);
  }
  const std::size_t width = static_cast<std::size_t>(size_.width);
  const std::size_t at = pixels_.size();
  pixels_.resize(at + row_bytes_);
  unsigned char* to = pixels_.data() + at;
  for (int c = 0; c < size_.channels; ++c, to += width) {
    // a grey row may store fewer pixels than the width: zeros after them
    const std::size_t stored = std::min(row.stored, width);
    if (stored != 0) std::memcpy(to, row.channel[static_cast<std::size_t>(c)], stored);
    std::memset(to + stored, 0, width - stored);
  }
  ++rows_;
}

void hold_stage::hand_on(bool at_end) {
  image_size size = size_;
  if (!height_known_ && rows_ > 0 && (at_end || !mendable_)) size.height = rows_;
  tail_ = make_tail_(size);
  const std::size_t width = static_cast<std::size_t>(size_.width);
  image_row row;
  row.stored = width;
  for (std::int32_t r = 0; r < rows_; ++r) {
    const unsigned char* from = pixels_.data() + static_cast<std::size_t>(r) * row_bytes_;
    for (int c = 0; c < size_.channels; ++c) row.channel[static_cast<std::size_t>(c)] = from + c * width;
    tail_->put(row);
  }
}

void hold_stage::finish() {
  hand_on(true);
  tail_->finish();
}

void hold_stage::abandon() noexcept {
  if (too_large_ || (dropped_ != nullptr && *dropped_)) return;
  try {
    if (!tail_) hand_on(false);
  } catch (...) {
    // the output failed: what reached it is ended below
  }
  if (tail_) tail_->abandon();
}
