// image/: rows to images (row sources, line order, row count, stages, encoders, chain). Uses records/, support/.
//
// An image is a pipeline: a row source (one band, or the composite's
// assembled lines) hands each row of the window to a chain of stages that
// ends in an encoder. Each stage wraps the next one, as a compressing
// writer wraps the writer under it, and every link has the same three
// calls: put() for each row, then finish() at a normal end or abandon()
// after a fatal error.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "support/fatal_error.h"
#include "support/output_stream.h"

// The size of an image as one link of the chain sees it.
struct image_size {
  std::int32_t width = 0;   // pixels a row
  std::int32_t height = 0;  // rows the image promises
  int channels = 1;         // 1: grey; 3: red, green and blue
};

// One row: `width` pixels per channel, at channel[0] (grey) or channel[0],
// [1] and [2] (red, green, blue). A grey row may store fewer: `stored`
// pixels at channel[0], the rest of the row being zero (a line record
// shorter than the window); a colour row stores them all.
struct image_row {
  std::array<const unsigned char*, 3> channel{};
  std::size_t stored = 0;
  // The pixels lie in the input's buffer, which flushes the output before
  // it moves them: an encoder may queue them by reference instead of
  // copying them. Otherwise they are valid during put() only.
  bool stays_until_flush = false;
};

// Channel 0 of a grey row as `width` whole pixels: in place when the row
// stores them all, else copied into `scratch` with zeros after them.
inline const unsigned char* whole_row(const image_row& row, std::size_t width, std::vector<unsigned char>& scratch) {
  if (row.stored >= width) return row.channel[0];
  scratch.resize(width);
  if (row.stored != 0) std::memcpy(scratch.data(), row.channel[0], row.stored);
  std::memset(scratch.data() + row.stored, 0, width - row.stored);
  return scratch.data();
}

// At a normal end where `rows` came of the `height` an encoder promised:
// returns when `out` can mend the image in place; else sends on what it
// holds and ends the run with "image incomplete".
inline void require_mendable(output_stream& out, std::int32_t rows, std::int32_t height) {
  if (out.can_rewrite()) return;
  out.flush();
  pm_error("image incomplete: " + std::to_string(rows) + " of " + std::to_string(height) + " rows found");
}

class row_sink {
 public:
  virtual ~row_sink() = default;

  // One row of the image; rows past the promised height are dropped.
  virtual void put(const image_row& row) = 0;

  // After the last row (at least one came): ends the image. A short image
  // is mended in place where the output allows; elsewhere the image is
  // ended as it stands and fatal_error says "image incomplete".
  virtual void finish() = 0;

  // After a fatal error: leaves what was written a valid image of the rows
  // that reached the output, as far as the output allows. Never throws.
  virtual void abandon() noexcept = 0;
};
