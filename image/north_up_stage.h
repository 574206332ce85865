// The north-up resampling (--north-up): a stage of an image's chain that
// takes the rows of a placed image (turned as the satellite flew) and hands
// on the rows of a north-up grid in longitude and latitude, each output
// pixel the input pixel under its centre (nearest) or the mean of the four
// around it weighted by distance (bilinear), through the inverse of the
// placement. 0 is no data: outside the image, and where the pixels around
// are all 0; bilinear weighs only the pixels that are not 0.
//
// The grid spans the image's four corners; its pixels are as large on the
// ground, along each axis, as the smaller side of an input pixel, so no
// detail is lost along either. An output row needs the band of input rows
// it crosses: rows are kept until no later output row needs them, so
// memory is that band (the scene's turn), never more than `max_bytes`.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

#include "image/output_format.h"
#include "image/row_sink.h"

// A north-up grid: its size, and where its pixels lie (a model
// transformation as tiff_encoder.h has it, with no turn).
struct north_up_grid {
  image_size size;
  std::array<double, 16> place{};
};

// The grid over an image of `size` that `place` puts on the map. A grid of
// more than 16 times the image's pixels (a placement no scene has, from a
// leader's garbled corners) ends the run with a request_error.
north_up_grid north_up_grid_of(const image_size& size, const std::array<double, 16>& place);

class north_up_stage final : public row_sink {
 public:
  // Takes the rows of an image of `size` placed by `place` (rows past its
  // height are dropped, rows it lacks at the end are 0), and hands the
  // rows of north_up_grid_of(size, place) to `next`.
  north_up_stage(std::unique_ptr<row_sink> next, image_size size, const std::array<double, 16>& place,
                 resampling method, std::size_t max_bytes);

  void put(const image_row& row) override;
  void finish() override;
  void abandon() noexcept override;

 private:
  // The input rows output row y needs, first and last, within the image.
  std::pair<std::int64_t, std::int64_t> rows_needed(std::int32_t y) const;
  // The first input row an output row still to send needs.
  std::int64_t keep_from() const;
  void send_ready(bool all);
  void send_row(std::int32_t y);

  std::unique_ptr<row_sink> next_;
  image_size in_;
  north_up_grid grid_;
  resampling method_;
  std::size_t max_bytes_;
  // input position (i, j), in pixel-corner coordinates, of output pixel
  // (x, y)'s centre: i = i0 + x di_dx + y di_dy, likewise j
  double i0_ = 0, di_dx_ = 0, di_dy_ = 0, j0_ = 0, dj_dx_ = 0, dj_dy_ = 0;
  std::deque<std::vector<unsigned char>> lines_;  // input rows first_line_ on, packed
  std::vector<std::vector<unsigned char>> spare_;
  std::int64_t first_line_ = 0;
  std::int64_t received_ = 0;
  std::int32_t sent_ = 0;
  std::vector<const unsigned char*> rows_at_;  // the rows an output row reads, from its first
  std::array<std::vector<unsigned char>, 3> out_;
};
