// The TIFF encoder at the end of an image's chain (--tiff): a Cloud
// Optimized GeoTIFF, 8 bits a sample, grey or RGB, in deflate-compressed (or
// Zstandard-compressed)
// tiles of 512 x 512, with internal overviews halving each time until the
// smallest fits in one tile; with a placement, placed in geographic WGS 84
// (EPSG 4326) or the reference it names by EPSG code, pixel is area. 0 is declared no data (GDAL's no-data tag),
// and the bands' names and the scene's facts go into GDAL's metadata tag.
//
// One pass: the overviews are made as the rows go by (see tile_pyramid.h)
// and every tile is compressed as soon as its rows are in; the tiles wait
// in temporary files, one per level, until the last row. Then the file is
// written front to back in the layout readers over a network ask for:
// the header, GDAL's note of that layout, every image file directory
// (full resolution first), then the tiles, the smallest overview's first
// and the full resolution's last, each tile row by row and each tile
// between its size and a copy of its last 4 bytes. An image that ends
// early, at a normal end or after a fatal error, is a whole file of the
// rows it has. Memory: a tile row of every level.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "image/row_sink.h"
#include "image/tile_worker.h"
#include "support/output_stream.h"

class tile_pyramid;


class spill_file;
class tile_worker;

// What a TIFF says besides its pixels.
struct tiff_description {
  // The model transformation: output pixel corner (i, j) lies at
  // longitude a[0] i + a[1] j + a[3], latitude a[4] i + a[5] j + a[7] (the
  // 4 x 4 matrix, row by row), or at easting and northing so in a
  // projected reference. Not placed when empty.
  using transformation = std::array<double, 16>;
  std::optional<transformation> place;
  int epsg = 4326;         // the reference's EPSG code
  bool projected = false;  // a projected reference; else geographic
  // 16 bits a sample (--units): each channel's sample for each 8-bit value
  // of the rows (0 stays 0, no data), which stands for scale x sample +
  // offset in `unit` (GDAL's scale, offset and unit type).
  std::optional<sample_tables> wide;
  std::vector<std::pair<double, double>> scale_offset;  // per channel
  std::string unit;
  tile_codec codec = tile_codec::deflate;
  std::string datetime;  // "YYYY:MM:DD HH:MM:SS", or empty
  using items = std::vector<std::pair<std::string, std::string>>;
  items metadata;                   // of the image
  std::vector<std::string> band_names;  // per channel (may be empty)
  std::vector<items> band_metadata;     // per channel (may be empty)
};

// A file of this many bytes or more is written as BigTIFF (64-bit offsets);
// tests set it lower to see that form.
inline constexpr std::uint64_t default_bigtiff_from = std::uint64_t{1} << 32;
void set_bigtiff_from(std::uint64_t bytes);

class tiff_encoder final : public row_sink {
 public:
  using transformation = tiff_description::transformation;

  // `dropped`, when not null, is read at a fatal error: true, nothing is
  // written.
  tiff_encoder(output_stream& out, image_size size, tiff_description description, const bool* dropped = nullptr);
  ~tiff_encoder() override;
  tiff_encoder(const tiff_encoder&) = delete;
  tiff_encoder& operator=(const tiff_encoder&) = delete;

  void put(const image_row& row) override;
  void finish() override;
  void abandon() noexcept override;


 private:
  void start();
  void write_file();

  output_stream& out_;
  image_size size_;
  tiff_description description_;
  std::unique_ptr<tile_pyramid> pyramid_;
  std::vector<level_tiles> tiles_;
  std::optional<bool> predictor_;  // decided on the first tile row, by the worker
  std::unique_ptr<tile_worker> worker_;  // after what it writes to, so that it stops first
  int levels_used_ = 0;  // set at the end: the levels written
  std::uint32_t rows_ = 0;
  bool written_ = false;
  const bool* dropped_;
};
