// The binary PGM (grey) or PPM (colour) encoder at the end of an image's
// chain: the header, which goes out with the first row, the rows, and the
// header's height mended in place when fewer rows came than it promised.
//
// A grey row that stays in the input's buffer is queued by reference, so
// its pixels go from the input to the file without a copy of ours; colour
// rows are interleaved straight into the output's buffer.
#pragma once

#include <cstdint>

#include "image/row_sink.h"
#include "support/output_stream.h"

class pnm_encoder final : public row_sink {
 public:
  pnm_encoder(output_stream& out, image_size size) : out_(out), size_(size) {}

  void put(const image_row& row) override;
  void finish() override;
  // On a file that can be rewritten, mends the height to the rows written;
  // after a write failure, to the whole rows that reached the file (and
  // leaves it alone when none did).
  void abandon() noexcept override;

 private:
  void write_header();
  // Writes `rows` as the header's height, in place: padded with blanks, so
  // that the header keeps its length and the rows stay where they are
  // ("P5\n3000 812 \n255\n").
  void mend_height(std::int32_t rows);
  // After a write failure: the whole rows the file took after the header.
  std::int32_t rows_reached() const;

  output_stream& out_;
  image_size size_;
  std::int32_t rows_ = 0;          // rows gone out
  std::uint64_t header_at_ = 0;    // where the header landed in the file
  std::uint64_t body_from_ = 0;    // out_.accepted() once the header had gone out; 0 before
};
