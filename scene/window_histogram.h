// The histogram of each channel's values over the window, before anything
// is written: what --stretch needs to map the values. A consumer of the
// record walk, run once over the input before the conversion (which reads
// it again), or alongside it. It counts the pixels where the walk hands
// them, in the input's buffer, or has a second processor count them again
// from the file (see counting_aside below).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "records/record_walk.h"
#include "records/scene_window.h"
#include "scene/counting_thread.h"
#include "scene/histogram.h"
#include "support/fatal_error.h"
#include "support/input_stream.h"
#include "support/second_processor.h"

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
      const unsigned char* values = line.pixels.data() + first;
      if (aside_ != nullptr) {
        const std::int64_t at = in_->file_offset_of(values, end - first);
        if (at >= 0 && aside_->add(static_cast<std::size_t>(c), static_cast<std::uint64_t>(at), end - first)) break;
      }
      counts_[static_cast<std::size_t>(c)].add(values, end - first);
      break;
    }
    return true;
  }

  // Hands the values that `in` holds in a regular file to `thread` from
  // now on (see counting_thread.h); nullptr: counts them here again, once
  // the thread has counted those handed to it.
  void count_on(counting_thread* thread, const input_stream* in) {
    if (aside_ != nullptr) {
      const auto counted = aside_->counts();
      for (std::size_t c = 0; c < 3; ++c) counts_[c].add_counts(counted[c]);
    }
    aside_ = thread;
    in_ = in;
  }

  // Where values handed to a thread could not be counted.
  void lose_counts() {
    aside_ = nullptr;
    lost_ = true;
  }

  // Each channel's histogram.
  std::array<histogram, 3> channels() const {
    if (lost_) pm_error("EOF / read error reading a record");
    std::array<histogram, 3> h{};
    const auto counted = aside_ != nullptr ? aside_->counts() : std::array<histogram, 3>{};
    for (int c = 0; c < channels_; ++c) {
      const auto k = static_cast<std::size_t>(c);
      h[k] = counts_[k].total();
      for (std::size_t v = 0; v < 256; ++v) h[k][v] += counted[k][v];
    }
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
  counting_thread* aside_ = nullptr;
  const input_stream* in_ = nullptr;
  bool lost_ = false;
};

// A window's values counted on a second processor while `in` is walked,
// for as long as this lives: nothing where values is nullptr, the input is
// not a regular file read as it is, or the system gives one processor.
class counting_aside {
 public:
  counting_aside(const input_stream& in, window_histogram* values) : values_(values) {
    if (values_ == nullptr || !in.reads_a_file() || !second_processor::available()) return;
    thread_ = std::make_unique<counting_thread>(in.fd());
    values_->count_on(thread_.get(), &in);
  }
  ~counting_aside() {
    if (!thread_) return;
    try {
      values_->count_on(nullptr, nullptr);
    } catch (...) {
      values_->lose_counts();  // thrown when the counts are asked for
    }
  }
  counting_aside(const counting_aside&) = delete;
  counting_aside& operator=(const counting_aside&) = delete;

 private:
  window_histogram* values_;
  std::unique_ptr<counting_thread> thread_;
};
