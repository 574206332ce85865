#include "convert/band_image.h"

#include <cstddef>
#include <span>

#include "convert/image_file.h"
#include "convert/image_output.h"

namespace {

// Writes the column window of a record's pixels, straight from the input's
// buffer. Columns that the pixels do not reach come out as zero bytes.
void write_row(conversion_state& state, std::span<const unsigned char> pixels) {
  if (state.rows_written == state.height) return;  // the header promises no more
  ++state.rows_written;
  if (state.output != nullptr) {
    state.output->put_band(pixels);
    return;
  }
  if (state.rows_written == 1) write_header(state);
  const std::size_t have = pixels_in_window(state, pixels);
  if (have != 0) state.out->write_ref(pixels.data() + state.firstcol, have);
  state.out->write_zeros(static_cast<std::size_t>(state.width) - have);
}

}  // namespace

bool handle_line_record(conversion_state& state, const line_record& line) {
  note_line(state, line);
  if (line.number > last_window_line(state)) {
    state.ended_above_window = true;
    return false;
  }
  if (line.number >= first_window_line(state) && line.band == state.band) write_row(state, line.pixels);
  return true;
}

