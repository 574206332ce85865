// The single-band image: the consumer of the record walk that turns the
// line records of one band, inside the line and column window, into a
// binary PGM image.
#pragma once

#include "convert/conversion_state.h"
#include "convert/record_walk.h"

// Handles one line record: on the first of the run resolves the column
// window, fixes the image's size and writes the report line; then writes
// the record's row when the line is in the window and carries the band.
// Returns false for a line above the window, which ends the walk. Throws
// fatal_error for a column or line window that cannot hold a pixel.
bool handle_line_record(conversion_state& state, const line_record& line);

// After a normal end of the walk: checks that the image is whole, mends the
// header of a short image where the output allows, and flushes. Throws
// fatal_error when no image, or an incomplete one, was produced.
void finish_image(conversion_state& state);

// After a fatal error: where rows went out and the output can be rewritten,
// mends the header's height to the rows written, so that the file left
// behind is a whole image of them. Never throws.
void keep_rows_written(conversion_state& state);

// The record walk's consumer for the single-band image.
class band_image final : public record_consumer {
 public:
  explicit band_image(conversion_state& state) : state_(state) {}
  void header_record(bool colour) override { state_.color_flag = colour ? 1 : 0; }
  bool handle_line_record(const line_record& line) override { return ::handle_line_record(state_, line); }
  void other_record(std::int32_t) override {}

 private:
  conversion_state& state_;
};
