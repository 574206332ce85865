#include "convert/band_image.h"

#include <algorithm>
#include <cstddef>

#include "convert/image_file.h"
#include "convert/image_output.h"

namespace {

// Writes the column window of the line at hand. Columns that the record's
// pixel data does not reach come out as zero bytes.
void write_row(conversion_state& state) {
  if (state.rows_written == state.height) return;  // the header promises no more
  ++state.rows_written;
  if (state.output != nullptr) {
    state.output->put_band(state.line_buf);
    return;
  }
  if (state.rows_written == 1) write_header(state);
  const auto first = static_cast<std::size_t>(state.firstcol);
  const auto last = static_cast<std::size_t>(state.lastcol);
  const std::size_t have = state.line_buf.size();
  const std::size_t from_line = have > first ? std::min(last, have) - first : 0;
  if (from_line != 0) state.out->write_ref(state.line_buf.data() + first, from_line);
  state.out->write_zeros(static_cast<std::size_t>(state.width) - from_line);
}

}  // namespace

bool handle_line_record(conversion_state& state, const line_record& line) {
  state.line_buf = line.pixels;
  state.bands_seen.set(static_cast<std::size_t>(line.band + 32768));
  if (state.width == 0) first_line_setup(state, line.pixel_count);
  if (line.number > last_window_line(state)) {
    state.ended_above_window = true;
    return false;
  }
  if (line.number >= first_window_line(state) && line.band == state.band) write_row(state);
  return true;
}

