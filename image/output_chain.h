// The chain an image's rows go through, as its format asks: the shrink and
// the stretch when asked for, then the PNG, TIFF or PGM/PPM encoder. The one
// place that knows which stages and which encoder a run has.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "image/output_format.h"
#include "image/resample_stage.h"
#include "image/row_sink.h"
#include "image/tiff_encoder.h"
#include "support/output_stream.h"

// Makes the encoder at a chain's end for an image of the size it encodes.
using encoder_maker = std::function<std::unique_ptr<row_sink>(const image_size& encoded)>;

// Each channel's stretch table (see histogram.h).
using stretch_tables = std::array<std::array<unsigned char, 256>, 3>;

// An image held in memory after any shrink, and written at its end (see
// hold_stage.h): stretched then with the tables `tables` gives, when given.
struct held_image {
  std::function<stretch_tables()> tables;
  bool height_known = true;  // else the image's height is the rows held
  bool mendable = true;      // the output can be mended in place
  std::size_t max_bytes = 0;
  std::string advice;        // where the image would pass max_bytes
  // When not null and true at a fatal error: nothing is written.
  const bool* dropped = nullptr;
};

// What the chain's end says of the image besides its pixels, and where the
// north-up resampling (when the format asks for it) takes it.
struct described_image {
  tiff_description tiff;  // with the image's placement, which the resampling needs
  // The rows of the image the north-up grid spans (after any shrink):
  // rows past them are dropped, rows that do not come are no data.
  std::int32_t rows = 0;
  std::size_t max_north_up_bytes = 0;  // the input rows the resampling may hold
  // The grid over an image of the size given, where the format resamples
  // onto one; when empty, the north-up grid in longitude and latitude.
  std::function<resampled_grid(const image_size& placed)> grid_for;
  // Where the format's units are physical: each channel's saturated
  // pixels, masked, counted here.
  std::array<std::uint64_t, 3>* saturated = nullptr;
  // When not null and true at a fatal error: the TIFF is not written.
  const bool* dropped = nullptr;
};

// `stretch`, when not null, holds each channel's stretch table; `held`,
// when not null, holds the image (and makes the tables at its end).
// `described`, when not null, is what the image says besides its pixels.
// `encoder`, when given, makes the encoder instead of the format.
std::unique_ptr<row_sink> make_output_chain(const output_format& format, output_stream& out,
                                            const image_size& size,
                                            const stretch_tables* stretch = nullptr,
                                            const described_image* described = nullptr,
                                            const encoder_maker& encoder = {}, const held_image* held = nullptr);
