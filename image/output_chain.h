// The chain an image's rows go through, as its format asks: the shrink and
// the stretch when asked for, then the PNG, TIFF or PGM/PPM encoder. The one
// place that knows which stages and which encoder a run has.
#pragma once

#include <array>
#include <functional>
#include <memory>

#include "image/output_format.h"
#include "image/row_sink.h"
#include "support/output_stream.h"

// Makes the encoder at a chain's end for an image of the size it encodes.
using encoder_maker = std::function<std::unique_ptr<row_sink>(const image_size& encoded)>;

// `stretch`, when not null, holds each channel's stretch table.
// `place`, when not null, places a TIFF on the map (see tiff_encoder.h).
// `encoder`, when given, makes the encoder instead of the format.
std::unique_ptr<row_sink> make_output_chain(const output_format& format, output_stream& out,
                                            const image_size& size,
                                            const std::array<std::array<unsigned char, 256>, 3>* stretch = nullptr,
                                            const std::array<double, 16>* place = nullptr,
                                            const encoder_maker& encoder = {});
