// The chain an image's rows go through, as the settings ask: the shrink
// when asked for, then the PNG or the PGM/PPM encoder. The one place that
// knows which stages and which encoder a run has.
#pragma once

#include <memory>

#include "convert/conversion_state.h"
#include "convert/row_sink.h"
#include "support/output_stream.h"

std::unique_ptr<row_sink> make_output_chain(const conversion_state& settings, output_stream& out,
                                            const image_size& size);
