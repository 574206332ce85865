/*
 * Passes on the windowed pixels of matching records in place; a record with no pixels inside the
 * window still yields a row, with nothing stored.
 */
#include "image/band_source.h"

bool band_source::handle_line_record(const line_record& line) {
  note_line(line);
  if (above_window(line)) return false;
  if (line.number >= first_window_line(window_) && line.band == window_.band) {
    image_row row;
    row.stored = pixels_in_window(line.pixels);
    if (row.stored != 0) row.channel[0] = line.pixels.data() + firstcol_;
    row.stays_until_flush = true;
    put(row, line.number);
  }
  return true;
}
