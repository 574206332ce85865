// What an image is written as: the encoder's format and the shrink before
// it. The command line fills it (see convert/conversion_state.h); the
// output chain reads it.
#pragma once

#include <cstdint>

// How the north-up grid's pixels are taken from the image's (--north-up).
enum class resampling { none, nearest, bilinear };

// What a pixel of the image holds (--units): the scene's digital number,
// or, in a TIFF of 16 bits a sample with a scale and an offset, radiance
// or top-of-atmosphere reflectance.
enum class pixel_units { dn, radiance, reflectance };

// How a TIFF's tiles are compressed (--compress): deflate (TIFF's
// compression 8, which every reader takes) or Zstandard (50000: GDAL's, and
// libtiff's since 4.0.10), faster to write and to read.
enum class tile_codec { deflate, zstd };

struct output_format {
  bool png = false;         // a PNG instead of PGM or PPM
  bool tiff = false;        // a TIFF (GeoTIFF where the leader places it) instead
  std::int32_t shrink = 1;  // each output pixel the mean of shrink x shrink; 1: none
  resampling north_up = resampling::none;  // onto a north-up grid in longitude and latitude
  pixel_units units = pixel_units::dn;
  tile_codec codec = tile_codec::deflate;
};
