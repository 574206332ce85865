// Counts the rows an image will hold when its window reaches the last line
// of the scene (Lastline 0), so that the header can say the exact height
// before the first row goes out: the rows of the lines, and the zero rows
// of lines lost between them, as the image writes them. A consumer of the record walk, run
// once over the input before the conversion.
#pragma once

#include <bitset>
#include <cstdint>
#include <limits>

#include "image/line_assembly.h"
#include "image/line_order.h"
#include "records/record_walk.h"
#include "records/scene_window.h"

class row_count final : public record_consumer {
 public:
  explicit row_count(const scene_window& window) : window_(window), lines_(window.rgb_bands) {}
  void header_record(const header_info&) override {}
  bool handle_line_record(const line_record& line) override {
    bands_seen_.set(static_cast<std::size_t>(line.band + 32768));
    if (window_.rgb) {
      // a composite row is a line that every named band delivered
      lines_.check(line.number);
      const int slot = lines_.slot_of(line.band);
      if (line.number >= first_window_line(window_) && slot >= 0 && lines_.deliver(line.number, slot))
        add(line.number);
    } else if (line.number >= first_window_line(window_) && line.band == window_.band) {
      add(line.number);
    }
    return true;
  }
  void other_record(std::int32_t) override {}

  // At the end of the input: a composite's last line must be whole.
  void finish() const {
    if (window_.rgb) lines_.finish();
  }

  // The rows found; a header cannot promise more than a signed 32-bit
  // height.
  std::int32_t rows() const { return rows_; }
  // The band numbers the line records carried, offset by 32768.
  const std::bitset<65536>& bands_seen() const { return bands_seen_; }

 private:
  // A row of line `line`, after the zero rows of the lines lost before it.
  void add(std::int32_t line) {
    const std::int64_t rows = rows_ + order_.lost_before(line) + 1;
    rows_ = static_cast<std::int32_t>(rows < max_rows ? rows : max_rows);
  }

  static constexpr std::int32_t max_rows = std::numeric_limits<std::int32_t>::max();
  const scene_window& window_;
  line_assembly lines_;
  std::int32_t rows_ = 0;
  line_order order_{first_window_line(window_)};
  std::bitset<65536> bands_seen_;
};
