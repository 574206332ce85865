// The single band: the row source that turns the line records of one band,
// inside the line and column window, into the rows of a grey image. Each
// row is handed on as it stands in the input's buffer, without a copy.
#pragma once

#include "image/row_source.h"

class band_source final : public row_source {
 public:
  using row_source::row_source;

  // Hands on the record's row when the line is in the window and carries
  // the band. Returns false for a line above the window, which ends the
  // walk.
  bool handle_line_record(const line_record& line) override;
};
