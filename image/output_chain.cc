/*
 * Builds an image's chain from its end backwards, each stage owning the one after it. Rows
 * therefore run the other way: saturated mask, shrink, hold, stretch, north-up resampling,
 * encoder, with the optional stages left out where not asked for. With a hold, everything after it
 * is built only when the hold makes its tail, because the stretch tables and perhaps the height
 * are not known before.
 */
#include "image/output_chain.h"

#include "image/hold_stage.h"
#include "image/resample_stage.h"
#include "image/saturated_stage.h"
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
                                              const described_image* described, const encoder_maker& encoder) {
  // A copy, because the placement and codec are changed below for this output alone.
  tiff_description tiff = described != nullptr ? described->tiff : tiff_description{};
  // the north-up grid, where asked, of the image's rows the grid spans
  const bool north_up = format.north_up != resampling::none && described != nullptr && tiff.place;
  // The grid spans the height in `described`, which may differ from the height the encoder would
  // otherwise be given.
  const image_size placed{encoded.width, north_up ? described->rows : encoded.height, encoded.channels};
  std::optional<resampled_grid> grid;
  if (north_up) grid = described->grid_for ? described->grid_for(placed) : north_up_grid_of(placed, *tiff.place);
  const image_size written = grid ? grid->size : encoded;
  std::unique_ptr<row_sink> chain;
  // A caller's own encoder takes precedence over the format, but still gets the grid's size and
  // the stages before it.
  if (encoder) {
    chain = encoder(written);
  } else if (format.png) {
    chain = std::make_unique<png_encoder>(out, written);
  } else if (format.tiff) {
    // After resampling the pixels lie where the grid puts them, no longer where the input's
    // placement did.
    if (grid) tiff.place = grid->place;
    tiff.codec = format.codec;
    chain = std::make_unique<tiff_encoder>(out, written, std::move(tiff),
                                           described != nullptr ? described->dropped : nullptr);
  } else {
    chain = std::make_unique<pnm_encoder>(out, written);
  }
  // The grid is moved away here, so its size and placement had to be read above.
  if (grid)
    chain = std::make_unique<resample_stage>(std::move(chain), placed, std::move(*grid), format.north_up,
                                             described->max_north_up_bytes);
  if (stretch != nullptr) chain = std::make_unique<stretch_stage>(std::move(chain), encoded, *stretch);
  return chain;
}

}  // namespace

std::unique_ptr<row_sink> make_output_chain(const output_format& format, output_stream& out,
                                            const image_size& size, const stretch_tables* stretch,
                                            const described_image* described, const encoder_maker& encoder,
                                            const held_image* held) {
  const image_size encoded = format.shrink > 1 ? shrink_stage::shrunk(size, format.shrink) : size;
  std::unique_ptr<row_sink> chain;
  if (held != nullptr) {
    // Runs at the hold's finish() or abandon(), long after this function has returned: `out` and
    // `described` are kept by reference and pointer and must outlive the chain. The other captures
    // are copies.
    auto tail = [format, &out, described, encoder, tables = held->tables](const image_size& s) {
      if (!tables) return encoder_and_stretch(format, out, s, nullptr, described, encoder);
      // Called only now, when the rows have gone by and their values are counted.
      const stretch_tables made = tables();
      return encoder_and_stretch(format, out, s, &made, described, encoder);
    };
    chain = std::make_unique<hold_stage>(encoded, held->height_known, held->mendable, tail, held->max_bytes,
                                         held->advice, held->dropped);
  } else {
    chain = encoder_and_stretch(format, out, encoded, stretch, described, encoder);
  }
  if (format.shrink > 1) chain = std::make_unique<shrink_stage>(std::move(chain), size, format.shrink);
  // Added last so that it sees the rows first, at full `size`, before the shrink averages
  // saturated pixels with their neighbours.
  if (format.units != pixel_units::dn && described != nullptr && described->saturated != nullptr)
    chain = std::make_unique<saturated_stage>(std::move(chain), size, *described->saturated);
  return chain;
}
