/*
 * Gathers the named bands of a line into one row per slot and puts a colour row when the last of
 * them arrives. Each record is checked against the line at hand before the window and band tests,
 * so an incomplete line ends the run even when the next record would be skipped.
 */
#include "image/composite_source.h"

#include <cstring>

#include "records/record_layout.h"

composite_source::composite_source(const scene_window& window, output_stream& report, chain_maker make_chain,
                                   std::int32_t rows_expected)
    : row_source(window, report, std::move(make_chain), rows_expected), lines_(window.rgb_bands) {
  for (int slot = 0; slot < lines_.slots(); ++slot) rows_[static_cast<std::size_t>(slot)].resize(max_line_pixels);
}

bool composite_source::handle_line_record(const line_record& line) {
  note_line(line);
  lines_.check(line.number);
  if (above_window(line)) return false;
  const int slot = lines_.slot_of(line.band);
  if (line.number < first_window_line(window_) || slot < 0) return true;
  if (lines_.deliver(line.number, slot)) {
    put_line(slot, line);
  } else {
    keep(slot, line);
  }
  return true;
}

// A walk that ended above the window had its last line tested by check() already.
void composite_source::end_of_input() {
  if (!ended_above_window()) lines_.finish();
}

void composite_source::keep(int slot, const line_record& line) {
  unsigned char* row = rows_[static_cast<std::size_t>(slot)].data();
  const unsigned char* window = window_of(line.pixels, row);
  // Where window_of() gives back the row itself, the pixels are already in it.
  if (window != row) std::memcpy(row, window, static_cast<std::size_t>(size_.width));
}

void composite_source::put_line(int last_slot, const line_record& last) {
  // The record that made the line whole is read in place when it covers
  // the window; otherwise it is padded in its row like the others.
  std::array<const unsigned char*, 3> slot_data = {};
  for (int slot = 0; slot < lines_.slots(); ++slot)
    slot_data[static_cast<std::size_t>(slot)] = rows_[static_cast<std::size_t>(slot)].data();
  slot_data[static_cast<std::size_t>(last_slot)] =
      window_of(last.pixels, rows_[static_cast<std::size_t>(last_slot)].data());
  image_row row;
  // Channels may share a slot: for bands 3, 3, 1, red and green both read slot 0 and blue reads
  // slot 1.
  for (int channel = 0; channel < 3; ++channel)
    row.channel[static_cast<std::size_t>(channel)] =
        slot_data[static_cast<std::size_t>(lines_.slot_of_channel(channel))];
  row.stored = static_cast<std::size_t>(size_.width);
  put(row, last.number);
}
