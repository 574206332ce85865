// The rows of an image that is shrunk or written as PNG.
//
// The single-band and composite conversions hand each row of the window
// here as one row per channel (one, or red, green and blue), each `width`
// pixels. With --shrink=N the rows are summed N at a time into one row of
// column sums per channel, then into one row of block means; the rows that come out go to the PNG writer, or
// to a PGM/PPM of the shrunk size. Memory: one row of sums per channel.
// (Without either option the conversions write PGM/PPM rows straight from
// the input's buffer and do not come here.)
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "convert/conversion_state.h"
#include "convert/png_writer.h"

class image_output {
 public:
  explicit image_output(conversion_state& state);
  ~image_output();

  // One row of the window, a row of `width` pixels per channel.
  void put(const std::array<const unsigned char*, 3>& channels);
  // The window of one band's line: the record's pixels, cut to the column
  // window and zero beyond their end.
  void put_band(std::span<const unsigned char> pixels);

  // After the last row (the caller has checked that one came): writes what
  // a part-filled block holds, then ends the image; a short image is
  // mended in place where the output allows, else "image incomplete".
  void finish();

  // After a fatal error: ends the image after the rows that went out, a
  // part-filled block included: on a file that can be rewritten, mended to
  // their number; elsewhere ended as it stands (a PNG's data and end
  // chunk), so that the rows reach a pipe whole. After a write failure only
  // a PGM/PPM header is mended, to the whole rows that reached the file.
  // Never throws.
  void salvage();

 private:
  void emit(const std::array<const unsigned char*, 3>& channels);
  void flush_block();
  void end_short();

  conversion_state& state_;
  int channels_;
  int factor_;                 // the shrink factor; 1: none
  std::int32_t out_width_, out_height_;
  std::int32_t out_rows_ = 0;  // rows gone out
  std::uint64_t header_at_ = 0;
  std::uint64_t body_from_ = 0;  // the output's accepted() once the header had gone out
  std::vector<unsigned char> padded_;                   // a band's window, zero beyond its pixels
  // Per channel, per column: the sum over the block's rows so far. At most
  // 64 rows of 255 each: 16 bits hold it.
  std::vector<std::uint16_t> sums_;
  std::int32_t block_rows_ = 0;                        // rows summed into sums_
  std::array<std::vector<unsigned char>, 3> means_;    // a block's means, per channel
  std::vector<unsigned char> row_;                     // an output row, channels interleaved
  std::unique_ptr<png_writer> png_;
};
