// The colour composite (--rgb): the row source that turns three bands of
// each line into one row of red, green and blue, in the same single pass as
// a single band.
//
// It keeps one row for each distinct named band and nothing more: a band's
// row is copied there when its record arrives, and the record that makes
// the line whole is read in place.
#pragma once

#include <array>
#include <vector>

#include "image/line_assembly.h"
#include "image/row_source.h"

class composite_source final : public row_source {
 public:
  composite_source(const scene_window& window, output_stream& report, chain_maker make_chain,
                   std::int32_t rows_expected);

  bool handle_line_record(const line_record& line) override;

  // At the end of the input: the line at hand must be whole.
  void end_of_input() override;

 private:
  // Copies the record's window into the slot's row, zero where its pixel
  // data does not reach.
  void keep(int slot, const line_record& line);
  void put_line(int last_slot, const line_record& last);

  line_assembly lines_;
  std::array<std::vector<unsigned char>, 3> rows_;  // one per distinct band, of which `width` bytes are used
};
