#include "convert/image_output.h"

#include <algorithm>
#include <string>

#include "convert/image_file.h"
#include "convert/interleave.h"
#include "support/fatal_error.h"

namespace {

std::int32_t ceil_div(std::int32_t a, std::int32_t b) { return a / b + (a % b != 0 ? 1 : 0); }

// sum[x] += in[x]: told that the two do not overlap, the compiler
// vectorises it.
void add_row(std::uint16_t* __restrict sum, const unsigned char* __restrict in, std::size_t n) {
  for (std::size_t x = 0; x < n; ++x) sum[x] = static_cast<std::uint16_t>(sum[x] + in[x]);
}

}  // namespace

image_output::image_output(conversion_state& state)
    : state_(state),
      channels_(state.rgb ? 3 : 1),
      factor_(state.shrink),
      out_width_(ceil_div(state.width, state.shrink)),
      out_height_(ceil_div(state.height, state.shrink)) {
  const auto width = static_cast<std::size_t>(state.width);
  const auto out_width = static_cast<std::size_t>(out_width_);
  padded_.resize(width);
  if (factor_ > 1) {
    sums_.assign(width * static_cast<std::size_t>(channels_), 0);
    for (int c = 0; c < channels_; ++c) means_[static_cast<std::size_t>(c)].resize(out_width);
  }
  if (channels_ == 3) row_.resize(3 * out_width);
}

image_output::~image_output() = default;

void image_output::put_band(std::span<const unsigned char> pixels) {
  put({window_of(state_, pixels, padded_.data()), nullptr, nullptr});
}

void image_output::put(const std::array<const unsigned char*, 3>& channels) {
  if (factor_ == 1) {
    emit(channels);
    return;
  }
  // Each column's sum over the block's rows first; the sums across the
  // block's columns once per block.
  const auto width = static_cast<std::size_t>(state_.width);
  for (int c = 0; c < channels_; ++c)
    add_row(sums_.data() + static_cast<std::size_t>(c) * width, channels[static_cast<std::size_t>(c)], width);
  if (++block_rows_ == factor_) flush_block();
}

// Writes the means of the block summed so far: each sum over the pixels it
// holds, rounded to nearest with halves up.
void image_output::flush_block() {
  if (block_rows_ == 0) return;
  const auto width = static_cast<std::size_t>(state_.width);
  const auto out_width = static_cast<std::size_t>(out_width_);
  const auto n = static_cast<std::size_t>(factor_);
  // Dividing by a block's pixel count is a multiplication by its
  // reciprocal, scaled by 2^40: exact for sums below 2^28 and counts up to
  // 2^12, and a sum is at most 64 x 64 x 255.
  auto divider = [](std::uint64_t count) { return ((std::uint64_t{1} << 40) + count - 1) / count; };
  const std::uint64_t full_count = n * static_cast<std::size_t>(block_rows_);
  const std::uint64_t full = divider(full_count);
  std::array<const unsigned char*, 3> rows = {};
  for (int c = 0; c < channels_; ++c) {
    std::uint16_t* sum = sums_.data() + static_cast<std::size_t>(c) * width;
    unsigned char* mean = means_[static_cast<std::size_t>(c)].data();
    std::size_t x = 0;
    for (std::size_t j = 0; j < out_width; ++j) {
      const std::size_t end = std::min(width, x + n);
      const std::uint64_t count = (end - x) * static_cast<std::size_t>(block_rows_);
      std::uint64_t total = 0;
      for (; x < end; ++x) {
        total += sum[x];
        sum[x] = 0;
      }
      const std::uint64_t by = count == full_count ? full : divider(count);
      mean[j] = static_cast<unsigned char>(((total + count / 2) * by) >> 40);
    }
    rows[static_cast<std::size_t>(c)] = mean;
  }
  block_rows_ = 0;
  emit(rows);
}

void image_output::emit(const std::array<const unsigned char*, 3>& channels) {
  if (out_rows_ == out_height_) return;  // the header promises no more
  const unsigned char* row = channels[0];
  if (channels_ == 3) {
    interleave_rgb(channels[0], channels[1], channels[2], static_cast<std::size_t>(out_width_), row_.data());
    row = row_.data();
  }
  if (out_rows_ == 0) {
    if (state_.png) {
      png_ = std::make_unique<png_writer>(*state_.out, out_width_, out_height_, channels_);
    } else {
      header_at_ = write_pnm_header(*state_.out, channels_, out_width_, out_height_);
      body_from_ = state_.out->accepted();
    }
  }
  if (png_) {
    png_->row(row);
  } else {
    state_.out->write(row, static_cast<std::size_t>(out_width_) * static_cast<std::size_t>(channels_));
  }
  ++out_rows_;
}

void image_output::end_short() {
  if (png_) {
    png_->end_short(out_rows_);
  } else {
    mend_pnm_height(*state_.out, header_at_, out_width_, out_height_, out_rows_);
  }
}

void image_output::finish() {
  flush_block();
  output_stream& out = *state_.out;
  if (out_rows_ < out_height_) {
    if (!out.can_rewrite()) {
      out.flush();
      pm_error("image incomplete: " + std::to_string(out_rows_) + " of " + std::to_string(out_height_) +
               " rows found");
    }
    end_short();
  } else if (png_) {
    png_->end();
  }
  out.flush();
}

void image_output::salvage() {
  output_stream& out = *state_.out;
  try {
    if (out.failed()) {
      // Bytes may be lost: a PNG's compressed data cannot be ended after
      // them; a PGM/PPM keeps the whole rows that reached the file.
      if (png_ || body_from_ == 0 || !out.can_rewrite()) return;
      const std::int32_t rows = rows_reached(
          out, body_from_, static_cast<std::uint64_t>(out_width_) * static_cast<std::uint64_t>(channels_), out_rows_);
      if (rows > 0 && rows < out_height_) mend_pnm_height(out, header_at_, out_width_, out_height_, rows);
      return;
    }
    flush_block();
    if (out_rows_ == 0) return;
    if (out_rows_ < out_height_ && out.can_rewrite()) {
      end_short();
    } else if (png_) {
      png_->end();
    }
    out.flush();
  } catch (const fatal_error&) {
    // the output failed; the status already tells
  }
}
