#include "image/output_chain.h"

#include "image/hold_stage.h"
#include "image/png_encoder.h"
#include "image/pnm_encoder.h"
#include "image/shrink_stage.h"
#include "image/stretch_stage.h"
#include "image/tiff_encoder.h"

namespace {

// The encoder for an image of `encoded` size, after the stretch when there
// is one.
std::unique_ptr<row_sink> encoder_and_stretch(const output_format& format, output_stream& out,
                                              const image_size& encoded, const stretch_tables* stretch,
                                              const std::array<double, 16>* place, const encoder_maker& encoder) {
  std::unique_ptr<row_sink> chain;
  if (encoder) {
    chain = encoder(encoded);
  } else if (format.png) {
    chain = std::make_unique<png_encoder>(out, encoded);
  } else if (format.tiff) {
    chain = std::make_unique<tiff_encoder>(out, encoded,
                                           place != nullptr ? std::optional<tiff_encoder::transformation>(*place)
                                                            : std::nullopt);
  } else {
    chain = std::make_unique<pnm_encoder>(out, encoded);
  }
  if (stretch != nullptr) chain = std::make_unique<stretch_stage>(std::move(chain), encoded, *stretch);
  return chain;
}

}  // namespace

std::unique_ptr<row_sink> make_output_chain(const output_format& format, output_stream& out,
                                            const image_size& size, const stretch_tables* stretch,
                                            const std::array<double, 16>* place, const encoder_maker& encoder,
                                            const held_image* held) {
  const image_size encoded = format.shrink > 1 ? shrink_stage::shrunk(size, format.shrink) : size;
  std::unique_ptr<row_sink> chain;
  if (held != nullptr) {
    auto tail = [format, &out, place, encoder, tables = held->tables](const image_size& s) {
      if (!tables) return encoder_and_stretch(format, out, s, nullptr, place, encoder);
      const stretch_tables made = tables();
      return encoder_and_stretch(format, out, s, &made, place, encoder);
    };
    chain = std::make_unique<hold_stage>(encoded, held->height_known, held->mendable, tail, held->max_bytes,
                                         held->advice, held->dropped);
  } else {
    chain = encoder_and_stretch(format, out, encoded, stretch, place, encoder);
  }
  if (format.shrink > 1) chain = std::make_unique<shrink_stage>(std::move(chain), size, format.shrink);
  return chain;
}
