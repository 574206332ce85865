// Counts the rows a single-band image will hold when its window reaches the
// last line of the scene (Lastline 0), so that the header can say the exact
// height before the first row goes out. A consumer of the record walk, run
// once over the input before the conversion.
#pragma once

#include <cstdint>
#include <limits>

#include "convert/conversion_state.h"
#include "convert/record_walk.h"

class row_count final : public record_consumer {
 public:
  explicit row_count(const conversion_state& state) : state_(state) {}
  void header_record(bool) override {}
  bool handle_line_record(const line_record& line) override {
    if (line.number >= first_window_line(state_) && line.band == state_.band && rows_ < max_rows) ++rows_;
    return true;
  }
  void other_record(std::int32_t) override {}

  // The rows found; a header cannot promise more than a signed 32-bit
  // height.
  std::int32_t rows() const { return rows_; }

 private:
  static constexpr std::int32_t max_rows = std::numeric_limits<std::int32_t>::max();
  const conversion_state& state_;
  std::int32_t rows_ = 0;
};
