// The histogram of each channel's values over the window, before anything
// is written: what --stretch needs to map the values. A consumer of the
// record walk, run once over the input before the conversion (which reads
// it again). It counts the pixels where the walk hands them, in the
// input's buffer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "records/record_walk.h"
#include "records/scene_window.h"
#include "scene/histogram.h"

class window_histogram final : public record_consumer {
 public:
  explicit window_histogram(const scene_window& window) : window_(window) {
    if (window.rgb) {
      bands_ = window.rgb_bands;
      channels_ = 3;
    } else {
      bands_ = {window.band, 0, 0};
    }
  }
  void header_record(const header_info&) override {}
  void other_record(std::int32_t) override {}
  bool handle_line_record(const line_record& line) override {
    if (lastcol_ < 0) {
      // the column window, as the first line record of the run resolves it
      lastcol_ = last_window_column(window_, line.pixel_count);
    }
    if (line.number > last_window_line(window_)) return false;
    if (line.number < first_window_line(window_) || window_.firstcol < 0) return true;
    const auto first = static_cast<std::size_t>(window_.firstcol);
    const std::size_t end = std::min(line.pixels.size(), static_cast<std::size_t>(lastcol_ < 0 ? 0 : lastcol_));
    if (end <= first) return true;
    // a band named for two channels is counted once, into the first
    for (int c = 0; c < channels_; ++c) {
      if (bands_[static_cast<std::size_t>(c)] != line.band) continue;
      counts_[static_cast<std::size_t>(c)].add(line.pixels.data() + first, end - first);
      break;
    }
    return true;
  }

  // Each channel's histogram.
  std::array<histogram, 3> channels() const {
    std::array<histogram, 3> h{};
    for (int c = 0; c < channels_; ++c) h[static_cast<std::size_t>(c)] = counts_[static_cast<std::size_t>(c)].total();
    for (int c = 1; c < channels_; ++c)
      for (int earlier = 0; earlier < c; ++earlier)
        if (bands_[static_cast<std::size_t>(c)] == bands_[static_cast<std::size_t>(earlier)])
          h[static_cast<std::size_t>(c)] = h[static_cast<std::size_t>(earlier)];
    return h;
  }

 private:
  const scene_window& window_;
  std::array<std::int32_t, 3> bands_{};
  int channels_ = 1;
  std::int32_t lastcol_ = -1;
  std::array<value_counter, 3> counts_{};
};
