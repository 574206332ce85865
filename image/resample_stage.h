// The resampling onto a map's grid (--north-up, --crs): a stage of an
// image's chain that takes the rows of a placed image (turned as the
// satellite flew) and hands on the rows of a grid on the map, each output
// pixel the input pixel under its centre (nearest) or the mean of the four
// around it weighted by distance (bilinear). 0 is no data: outside the
// image, and where the pixels around are all 0; bilinear weighs only the
// pixels that are not 0.
//
// Where an output pixel's centre falls in the image is given by the grid
// (see grid_mapping): an affine mapping, or one worked out exactly on a
// lattice of output pixels and taken as linear between them. An output row
// needs the band of input rows it crosses: rows are kept until no later
// output row needs them, so memory is that band (the scene's turn), never
// more than `max_bytes`.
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

// Where output pixel (x, y)'s centre falls in the input image: (i, j), in
// pixel-corner coordinates (the first pixel spans 0 to 1).
struct grid_mapping {
  // With no lattice: i = i0 + x di_dx + y di_dy, j likewise.
  double i0 = 0, di_dx = 0, di_dy = 0, j0 = 0, dj_dx = 0, dj_dy = 0;
  // Else (i, j) exact at the pixels of columns `xs` and rows `ys` (each
  // ascending from 0 to the grid's last), row by row in `i` and `j`, and
  // linear between them along either axis.
  std::vector<std::int32_t> xs, ys;
  std::vector<double> i, j;
  bool lattice() const { return !xs.empty(); }
};

// A grid on the map: its size, where its pixels lie (a model
// transformation as tiff_encoder.h has it, with no turn, in the grid's
// reference's units), and where each pixel comes from in the image.
struct resampled_grid {
  image_size size;
  std::array<double, 16> place{};
  grid_mapping from;
};

// The north-up grid in longitude and latitude (--north-up) over an image of
// `size` that `place` puts on the map: it spans the image's four corners,
// and its pixels are as large on the ground, along each axis, as the
// smaller side of an input pixel, so no detail is lost along either. A grid
// of more than 16 times the image's pixels (a placement no scene has, from
// a leader's garbled corners) ends the run with a request_error.
resampled_grid north_up_grid_of(const image_size& size, const std::array<double, 16>& place);

// True when a grid of `grid`'s size is one a placed image of `image`'s
// size can have: at most 16 times its pixels (a turn makes twice them at
// most, pixels longer one way than the other a few times more), and no
// side more than 16 times the image's longer one. A placement that makes
// a larger one is no scene's (a leader's garbled corners, or a scene far
// outside a projection's area), and its grid would take memory beyond any
// scene's.
bool grid_fits(const image_size& grid, const image_size& image);

// The mapping that takes a grid placed by `grid_place` back into an image
// placed by `image_place` (both in the same units, affine); a fatal error
// when the image's placement has no inverse.
grid_mapping affine_mapping(const std::array<double, 16>& image_place, const std::array<double, 16>& grid_place);

// Of the grid's pixels so many on a side make a lattice cell: a lattice
// mapping's error between its points is the bend of the map's projection
// across 32 pixels, a thousandth of a pixel for a scene's pixels.
inline constexpr std::int32_t lattice_step = 32;

class resample_stage final : public row_sink {
 public:
  // Takes the rows of an image of `size` (rows past its height are
  // dropped, rows it lacks at the end are 0), and hands the rows of `grid`
  // to `next`.
  resample_stage(std::unique_ptr<row_sink> next, image_size size, resampled_grid grid, resampling method,
                 std::size_t max_bytes);

  void put(const image_row& row) override;
  void finish() override;
  void abandon() noexcept override;

 private:
  // A run of an output row's pixels along which (i, j) is linear:
  // i = i0 + x di, j = j0 + x dj for x in [begin, end).
  struct segment {
    std::int32_t begin, end;
    double i0, di, j0, dj;
  };
  // Output row y's runs, from its first pixel to its last (kept until
  // another row's are asked for).
  const std::vector<segment>& segments_of(std::int32_t y) const;
  // The input rows output row y needs, first and last, within the image.
  std::pair<std::int64_t, std::int64_t> rows_needed(std::int32_t y) const;
  std::pair<std::int32_t, std::int32_t> inside_run(const segment& s) const;
  void send_segment(const segment& s, std::int64_t first, std::int64_t last);
  // The first input row an output row still to send needs.
  std::int64_t keep_from() const;
  void send_ready(bool all);
  void send_row(std::int32_t y);

  std::unique_ptr<row_sink> next_;
  image_size in_;
  resampled_grid grid_;
  resampling method_;
  std::size_t max_bytes_;
  std::vector<std::int64_t> keep_;  // for each output row, the first input row it or a later one reads
  mutable std::vector<segment> segments_;  // of output row segments_row_
  mutable std::int32_t segments_row_ = -1;
  mutable std::pair<std::int64_t, std::int64_t> needed_;  // rows_needed(needed_row_)
  mutable std::int32_t needed_row_ = -1;
  std::deque<std::vector<unsigned char>> lines_;  // input rows first_line_ on, packed
  std::vector<std::vector<unsigned char>> spare_;
  std::int64_t first_line_ = 0;
  std::int64_t received_ = 0;
  std::int32_t sent_ = 0;
  std::vector<const unsigned char*> rows_at_;  // the rows an output row reads, from its first
  std::array<std::vector<unsigned char>, 3> out_;
};
