// The single-band image: the consumer of the record walk that turns the
// line records of one band, inside the line and column window, into a
// binary PGM image.
#pragma once

#include "convert/conversion_state.h"
#include "convert/image_file.h"
#include "convert/record_walk.h"

// Handles one line record: on the first of the run sets the image up (see
// first_line_setup); then writes the record's row when the line is in the
// window and carries the band. Returns false for a line above the window,
// which ends the walk.
bool handle_line_record(conversion_state& state, const line_record& line);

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
