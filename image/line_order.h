// Where each row's line lies against the rows before it, so that lines
// lost from a scene (their records gone, as on old media) stay lost in
// their place: row r of an image is line Firstline + r.
//
// While the rows come in order, a row whose line lies above the line
// expected next (the window's first line before any row, else the last
// row's line + 1) follows as many zero rows as lines were lost. Once a row
// comes out of order (its line at or below the last row's), the image
// follows the records from there on, with no more filling. A jump of more
// lines than any scene has is a damaged line number, not a loss, and is not
// filled either.
#pragma once

#include <cstdint>

class line_order {
 public:
  // More lost lines in one run than this is no loss but a bad number: SPOT
  // scenes have at most 6000 lines, and lines at most 12000 pixels.
  static constexpr std::int64_t max_lost_run = 12000;

  explicit line_order(std::int32_t first_line) : expected_(first_line) {}

  // Before the row of `line`: how many lines were lost just before it, to
  // be written as zero rows first.
  std::int64_t lost_before(std::int32_t line) {
    std::int64_t lost = 0;
    if (in_order_) {
      if (started_ && line <= last_) {
        in_order_ = false;
      } else if (line > expected_ && line - expected_ <= max_lost_run) {
        lost = line - expected_;
      }
    }
    started_ = true;
    last_ = line;
    expected_ = static_cast<std::int64_t>(line) + 1;
    return lost;
  }

  // At line `above`, the first above a window that ends at line `last`:
  // how many of the window's last lines were lost, to be written as zero
  // rows after the last row, by the rule above. None before the first row:
  // a window of which no row came holds nothing to place them after.
  std::int64_t lost_at_end(std::int32_t last, std::int32_t above) const {
    if (!started_ || !in_order_ || above - expected_ > max_lost_run || last < expected_) return 0;
    return last - expected_ + 1;
  }

 private:
  std::int64_t expected_;
  std::int32_t last_ = 0;
  bool started_ = false;
  bool in_order_ = true;
};
