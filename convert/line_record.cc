#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "convert/conversion_state.h"
#include "convert/record_layout.h"
#include "support/pm.h"

namespace {

constexpr const char line_ender_error[] = "EOF / read error reading line ender";

// Bytes of the set-up record that the first-line set-up reads past its pixels.
constexpr std::int32_t setup_bytes = line_gap_bytes + line_ender_bytes;

// Runs on the first line record, once its pixel data has been consumed:
// reads the line ender, resolves the column window and the image's size, and
// writes the report line.
void first_line_setup(conversion_state& state) {
  input_stream& in = *state.infile;
  if (!in.skip(line_gap_bytes)) pm_error(in.failed() ? "seek error" : line_ender_error);
  std::int32_t pixel_count = 0;
  if (pm_readbiglong(in, &pixel_count) == -1) pm_error(line_ender_error);

  if (state.lastcol == 0 || state.lastcol > pixel_count) state.lastcol = pixel_count;
  if (first_window_line(state) > state.lastline) pm_error("empty line window");
  if (state.firstcol < 0 || state.firstcol >= state.lastcol || state.lastcol > max_line_pixels)
    pm_error("column window outside the line");
  state.width = state.lastcol - state.firstcol;
  state.height = state.lastline - first_window_line(state) + 1;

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

}  // namespace

std::int32_t handle_line_record(conversion_state& state, std::int32_t remaining) {
  input_stream& in = *state.infile;
  std::int32_t line = 0;
  std::int32_t unused_long = 0;
  std::int16_t unused_short = 0;
  std::int16_t band = 0;
  if (pm_readbiglong(in, &line) == -1 || pm_readbigshort(in, &unused_short) == -1 ||
      pm_readbigshort(in, &band) == -1 || pm_readbiglong(in, &unused_long) == -1 ||
      pm_readbiglong(in, &unused_long) == -1 || pm_readbiglong(in, &unused_long) == -1)
    pm_error("EOF / read error reading line header");

  // The set-up record's gap and line ender are asked for with its pixels, so
  // that reading them cannot move the pixels.
  const bool setup = state.width == 0;
  const auto pixel_bytes = static_cast<std::size_t>(remaining + record_prefix_bytes - line_overhead_bytes);
  std::size_t available = 0;
  const unsigned char* pixels = in.peek(pixel_bytes + (setup ? setup_bytes : 0), available);
  if (available < pixel_bytes) pm_error(setup ? line_ender_error : record_error);
  state.line_buf = {pixels, pixel_bytes};
  in.consume(pixel_bytes);
  auto consumed = static_cast<std::int32_t>(pixel_bytes);
  if (setup) {
    first_line_setup(state);
    consumed += setup_bytes;
  }

  if (line > state.lastline) return end_of_run;
  if (line >= first_window_line(state) && band == state.band) write_row(state);
  return remaining - line_header_bytes - consumed;
}

void finish_image(conversion_state& state) {
  output_stream& out = *state.out;
  if (state.width == 0) pm_error("no line records in input");
  if (state.rows_written == 0) pm_error("no line of the selected band in the line window");
  if (state.rows_written < state.height) {
    const std::string declared = std::to_string(state.height);
    const std::string found = std::to_string(state.rows_written);
    if (!out.can_rewrite()) {
      out.flush();
      pm_error("image incomplete: " + found + " of " + declared + " rows found");
    }
    // The height shrinks in place, padded with blanks, so the header keeps
    // its length and the rows stay where they are: "P5\n3000 812 \n255\n".
    std::string field = found;
    field.resize(declared.size(), ' ');
    const std::uint64_t height_at = state.header_at + 3 + std::to_string(state.width).size() + 1;
    out.rewrite(height_at, field.data(), field.size());
  }
  out.flush();
}
