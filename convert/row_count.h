// Counts the rows a single-band image will hold when its window reaches the
// last line of the scene (Lastline 0), so that the header can say the exact
// height before the first row goes out. A consumer of the record walk, run
// once over the input before the conversion.
#pragma once

#include <cstdint>
#include <limits>

#include "convert/conversion_state.h"
#include "convert/line_assembly.h"
#include "convert/record_walk.h"

class row_count final : public record_consumer {
 public:
  explicit row_count(const conversion_state& settings) : settings_(settings), lines_(settings.rgb_bands) {}
  void header_record(const header_info&) override {}
  bool handle_line_record(const line_record& line) override {
    if (settings_.rgb) {
      // a composite row is a line that every named band delivered
      lines_.check(line.number);
      const int slot = lines_.slot_of(line.band);
      if (line.number >= first_window_line(settings_) && slot >= 0 && lines_.deliver(line.number, slot)) add();
    } else if (line.number >= first_window_line(settings_) && line.band == settings_.band) {
      add();
    }
    return true;
  }
  void other_record(std::int32_t) override {}

  // At the end of the input: a composite's last line must be whole.
  void finish() const {
    if (settings_.rgb) lines_.finish();
  }

  // The rows found; a header cannot promise more than a signed 32-bit
  // height.
  std::int32_t rows() const { return rows_; }

 private:
  void add() {
    if (rows_ < max_rows) ++rows_;
  }

  static constexpr std::int32_t max_rows = std::numeric_limits<std::int32_t>::max();
  const conversion_state& settings_;
  line_assembly lines_;
  std::int32_t rows_ = 0;
};
