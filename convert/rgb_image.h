// The colour composite (--rgb): the consumer of the record walk that turns
// three bands of each line into one row of a binary PPM image, red, green
// and blue interleaved, in the same single pass as a single band.
//
// It keeps one row for each distinct named band and nothing more: a band's
// row is copied there when its record arrives, and the record that makes
// the line whole is interleaved straight from the input.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "convert/conversion_state.h"
#include "convert/line_assembly.h"
#include "convert/record_layout.h"
#include "convert/record_walk.h"

class rgb_image final : public record_consumer {
 public:
  explicit rgb_image(conversion_state& state) : state_(state), lines_(state.rgb_bands) {
    for (int slot = 0; slot < lines_.slots(); ++slot) rows_[static_cast<std::size_t>(slot)].resize(max_line_pixels);
  }
  void header_record(bool colour) override { state_.color_flag = colour ? 1 : 0; }
  bool handle_line_record(const line_record& line) override;
  void other_record(std::int32_t) override {}

  // At the end of the input: the line at hand must be whole.
  void finish() const { lines_.finish(); }

 private:
  // Copies the record's window into the slot's row, zero where its pixel
  // data does not reach.
  void keep(int slot, const line_record& line);
  void write_row(int last_slot, const line_record& last);

  conversion_state& state_;
  line_assembly lines_;
  std::array<std::vector<unsigned char>, 3> rows_;  // one per distinct band, of which `width` bytes are used
};
