#include "convert/band_image.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>

#include "convert/record_layout.h"
#include "support/fatal_error.h"

namespace {

// Runs on the first line record: resolves the column window and the image's
// size, and writes the report line.
void first_line_setup(conversion_state& state, std::int32_t pixel_count) {
  if (state.lastcol == 0 || state.lastcol > pixel_count) state.lastcol = pixel_count;
  if (first_window_line(state) > last_window_line(state)) pm_error("empty line window");
  if (state.firstcol < 0 || state.firstcol >= state.lastcol || state.lastcol > max_line_pixels)
    pm_error("column window outside the line");
  state.width = state.lastcol - state.firstcol;
  if (state.lastline != 0) {
    state.height = state.lastline - first_window_line(state) + 1;
  } else if (state.rows_expected >= 0) {
    state.height = state.rows_expected;
  } else {
    // Not known yet: the header leaves room for any height, and is mended
    // to the rows written at the end.
    state.height = std::numeric_limits<std::int32_t>::max();
  }

  std::string report = state.color_flag ? "Color image, " : "";
  report += std::to_string(pixel_count) + " pixels wide\n";
  state.err->write(report);
  state.err->flush();
}

// Writes the image header. It goes out with the first row, so that a run
// that selects no row leaves standard output as it found it.
void write_header(conversion_state& state) {
  char header[48];
  const int n = std::snprintf(header, sizeof header, "P5\n%d %d\n255\n", state.width, state.height);
  state.header_at = state.out->write_placed(header, static_cast<std::size_t>(n));
}

// Writes the column window of the line at hand. Columns that the record's
// pixel data does not reach come out as zero bytes.
void write_row(conversion_state& state) {
  if (state.rows_written == state.height) return;  // the header promises no more
  if (state.rows_written == 0) write_header(state);
  const auto first = static_cast<std::size_t>(state.firstcol);
  const auto last = static_cast<std::size_t>(state.lastcol);
  const std::size_t have = state.line_buf.size();
  const std::size_t from_line = have > first ? std::min(last, have) - first : 0;
  if (from_line != 0) state.out->write_ref(state.line_buf.data() + first, from_line);
  state.out->write_zeros(static_cast<std::size_t>(state.width) - from_line);
  ++state.rows_written;
}

// Writes the rows found as the header's height, in place: padded with
// blanks, so that the header keeps its length and the rows stay where they
// are ("P5\n3000 812 \n255\n").
void mend_height(conversion_state& state) {
  const std::string declared = std::to_string(state.height);
  std::string field = std::to_string(state.rows_written);
  field.resize(declared.size(), ' ');
  const std::uint64_t height_at = state.header_at + 3 + std::to_string(state.width).size() + 1;
  state.out->rewrite(height_at, field.data(), field.size());
}

}  // namespace

bool handle_line_record(conversion_state& state, const line_record& line) {
  state.line_buf = line.pixels;
  if (state.width == 0) first_line_setup(state, line.pixel_count);
  if (line.number > last_window_line(state)) {
    state.ended_above_window = true;
    return false;
  }
  if (line.number >= first_window_line(state) && line.band == state.band) write_row(state);
  return true;
}

void finish_image(conversion_state& state) {
  output_stream& out = *state.out;
  if (state.width == 0) pm_error("no line records in input");
  if (state.rows_written == 0) pm_error("no line of the selected band in the line window");
  if (state.rows_written < state.height) {
    if (!out.can_rewrite()) {
      out.flush();
      pm_error("image incomplete: " + std::to_string(state.rows_written) + " of " + std::to_string(state.height) +
               " rows found");
    }
    mend_height(state);
  }
  out.flush();
}

void keep_rows_written(conversion_state& state) {
  if (state.rows_written == 0 || state.rows_written == state.height || !state.out->can_rewrite()) return;
  try {
    mend_height(state);
  } catch (const fatal_error&) {
    // the output failed; the status already tells
  }
}
