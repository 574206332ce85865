/*
 * Carries one PGM or PPM image from its first line record to its end, with all progress held in
 * the shared conversion_state. The first record noted fixes the column window and the size. The
 * header goes out with the first row and notes its offset, which the closing steps need to correct
 * the height in place. A normal end goes through finish_image and a fatal error through
 * keep_rows_written; both hand over to state.output when the set-up made one.
 */
#include "convert/image_file.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "convert/image_output.h"
#include "convert/record_layout.h"
#include "support/fatal_error.h"

namespace {


// "no line of band 2 in lines 1 to 3000 (bands seen: 1, 3)": what was asked
// for, and what the scene holds.
std::string no_row_message(const conversion_state& state) {
  std::string s = state.rgb ? "no line of bands " + std::to_string(state.rgb_bands[0]) + ", " +
                                  std::to_string(state.rgb_bands[1]) + ", " + std::to_string(state.rgb_bands[2])
                            : "no line of band " + std::to_string(state.band);
  s += " in lines " + std::to_string(first_window_line(state)) + " to " +
       (state.lastline == 0 ? std::string("the end") : std::to_string(state.lastline));
  std::string seen;
  int listed = 0;
  // Index i stands for band i - 32768, the reverse of the shift in note_line, so bands come out in
  // ascending order. An eleventh band seen only adds the dots.
  for (std::size_t i = 0; i < state.bands_seen.size(); ++i) {
    if (!state.bands_seen[i]) continue;
    if (listed == 10) {
      seen += ", ...";
      break;
    }
    seen += (listed++ == 0 ? "" : ", ") + std::to_string(static_cast<int>(i) - 32768);
  }
  return s + (listed == 0 ? " (no band seen)" : " (bands seen: " + seen + ")");
}

}  // namespace

// Skips the three bytes of "P5\n", the width's digits and one blank to reach the height. With
// width 3000, height 2147483647 and 812 rows, it writes "812" and seven blanks at header_at + 8.
// `width` and `height` must be those the header was written with, and `rows` must not have more
// digits than `height`, or resize would cut it.
void mend_pnm_height(output_stream& out, std::uint64_t header_at, std::int32_t width, std::int32_t height,
                     std::int32_t rows) {
  const std::string declared = std::to_string(height);
  std::string field = std::to_string(rows);
  field.resize(declared.size(), ' ');
  out.rewrite(header_at + 3 + std::to_string(width).size() + 1, field.data(), field.size());
}

void note_line(conversion_state& state, const line_record& line) {
  state.bands_seen.set(static_cast<std::size_t>(line.band + 32768));
  // A width of 0 marks an image not yet set up; the set-up leaves at least 1, so it runs once.
  if (state.width == 0) first_line_setup(state, line.pixel_count);
}

std::size_t pixels_in_window(const conversion_state& state, std::span<const unsigned char> pixels) {
  const auto first = static_cast<std::size_t>(state.firstcol);
  const auto last = static_cast<std::size_t>(state.lastcol);
  // Columns 10 to 100 of a 60-pixel record give 50. The comparison comes first because the
  // unsigned subtraction would wrap for a record that ends before the window.
  return pixels.size() > first ? std::min(last, pixels.size()) - first : 0;
}

const unsigned char* window_of(const conversion_state& state, std::span<const unsigned char> pixels,
                               unsigned char* row) {
  const auto first = static_cast<std::size_t>(state.firstcol);
  const std::size_t have = pixels_in_window(state, pixels);
  const auto width = static_cast<std::size_t>(state.width);
  // This pointer lies in the record's own pixels, so it is good only as long as they are; `row` is
  // left untouched.
  if (have == width) return pixels.data() + first;
  std::memcpy(row, pixels.data() + first, have);
  std::memset(row + have, 0, width - have);
  return row;
}

std::uint64_t write_pnm_header(output_stream& out, int channels, std::int32_t width, std::int32_t height) {
  char header[48];
  const int n = std::snprintf(header, sizeof header, "%s\n%d %d\n255\n", channels == 3 ? "P6" : "P5", width, height);
  return out.write_placed(header, static_cast<std::size_t>(n));
}

void first_line_setup(conversion_state& state, std::int32_t pixel_count) {
  // A last column of 0 means the line's end. Clipping comes before the checks below, so a window
  // starting at column 500 of a 400-pixel line is refused.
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

  // Made only now, once the width and height it is given are settled.
  if (state.png || state.shrink > 1) state.output = std::make_shared<image_output>(state);

  std::string report = state.color_flag ? "Color image, " : "";
  report += std::to_string(pixel_count) + " pixels wide\n";
  state.err->write(report);
  state.err->flush();
}

void write_header(conversion_state& state) {
  state.header_at = write_pnm_header(*state.out, state.rgb ? 3 : 1, state.width, state.height);
  // Taken after the header, so it counts from the first row's first byte; keep_rows_written reads
  // 0 here as no header yet.
  state.body_from = state.out->accepted();
}

std::int32_t rows_reached(const output_stream& out, std::uint64_t body_from, std::uint64_t row_bytes,
                          std::int32_t rows_sent) {
  const std::uint64_t body = out.accepted() > body_from ? out.accepted() - body_from : 0;
  // Division drops a row cut short: 10500 bytes of 3000-byte rows make 3.
  return static_cast<std::int32_t>(std::min<std::uint64_t>(body / row_bytes, static_cast<std::uint64_t>(rows_sent)));
}

void finish_image(conversion_state& state) {
  output_stream& out = *state.out;
  if (state.width == 0) pm_error("no line records in input");
  // Records came, but none gave a row, so the message can name the bands that were seen.
  if (state.rows_written == 0) pm_error(no_row_message(state));
  if (state.output != nullptr) {
    state.output->finish();
    return;
  }
  if (state.rows_written < state.height) {
    if (!out.can_rewrite()) {
      // Sends on the rows already made before the error ends the run.
      out.flush();
      pm_error("image incomplete: " + std::to_string(state.rows_written) + " of " + std::to_string(state.height) +
               " rows found");
    }
    mend_pnm_height(out, state.header_at, state.width, state.height, state.rows_written);
  }
  out.flush();
}

void keep_rows_written(conversion_state& state) {
  if (state.output != nullptr) {
    state.output->salvage();
    return;
  }
  output_stream& out = *state.out;
  // no header yet (it goes out with the first row), or none that landed
  if (state.body_from == 0 || !out.can_rewrite()) return;
  std::int32_t rows = state.rows_written;
  // rows queued before a failed write may never have reached the file
  if (out.failed())
    rows = rows_reached(out, state.body_from, static_cast<std::uint64_t>(state.width) * (state.rgb ? 3 : 1), rows);
  // With no whole row there is no image to keep, and a full count already matches the header.
  if (rows == 0 || rows == state.height) return;
  try {
    mend_pnm_height(out, state.header_at, state.width, state.height, rows);
  } catch (const fatal_error&) {
    // the output failed; the status already tells
  }
}
