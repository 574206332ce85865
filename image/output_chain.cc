#include "image/output_chain.h"

#include "image/png_encoder.h"
#include "image/pnm_encoder.h"
#include "image/shrink_stage.h"
#include "image/stretch_stage.h"
#include "image/tiff_encoder.h"

std::unique_ptr<row_sink> make_output_chain(const output_format& format, output_stream& out,
                                            const image_size& size,
                                            const std::array<std::array<unsigned char, 256>, 3>* stretch,
                                            const std::array<double, 16>* place, const encoder_maker& encoder) {
  const image_size encoded = format.shrink > 1 ? shrink_stage::shrunk(size, format.shrink) : size;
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
  if (format.shrink > 1) chain = std::make_unique<shrink_stage>(std::move(chain), size, format.shrink);
  return chain;
}
