/*
 * Gathers the line records of the named bands and writes one colour row as soon as a line has all
 * of them. The line assembly maps bands to slots and tells which record completes a line; earlier
 * ones wait in their slot's row. Finished rows go to the image output when one is set, otherwise
 * interleaved straight into the output stream's buffer.
 */
#include "convert/rgb_image.h"

#include <algorithm>
#include <cstring>

#include "convert/image_file.h"
#include "convert/image_output.h"
#include "convert/interleave.h"

bool rgb_image::handle_line_record(const line_record& line) {
  note_line(state_, line);
  lines_.check(line.number);
  // The line number is checked before this test, so records outside the window are checked too.
  if (line.number > last_window_line(state_)) {
    state_.ended_above_window = true;
    return false;
  }
  const int slot = lines_.slot_of(line.band);
  if (line.number < first_window_line(state_) || slot < 0) return true;
  if (lines_.deliver(line.number, slot)) {
    write_row(slot, line);
  } else {
    keep(slot, line);
  }
  return true;
}

void rgb_image::keep(int slot, const line_record& line) {
  unsigned char* row = rows_[static_cast<std::size_t>(slot)].data();
  const unsigned char* window = window_of(state_, line.pixels, row);
  // When the window was padded, it already lies in the row and needs no copy.
  if (window != row) std::memcpy(row, window, static_cast<std::size_t>(state_.width));
}

void rgb_image::write_row(int last_slot, const line_record& last) {
  if (state_.rows_written == state_.height) return;  // the header promises no more
  const auto width = static_cast<std::size_t>(state_.width);
  // The record that made the line whole is read in place when it covers
  // the window; otherwise it is padded in its row like the others.
  std::array<const unsigned char*, 3> slot_data = {};
  for (int slot = 0; slot < lines_.slots(); ++slot) slot_data[static_cast<std::size_t>(slot)] = rows_[static_cast<std::size_t>(slot)].data();
  slot_data[static_cast<std::size_t>(last_slot)] =
      window_of(state_, last.pixels, rows_[static_cast<std::size_t>(last_slot)].data());
  // Channels that name the same band share a slot, so these pointers may be equal, which the
  // interleaving allows.
  const unsigned char* red = slot_data[static_cast<std::size_t>(lines_.slot_of_channel(0))];
  const unsigned char* green = slot_data[static_cast<std::size_t>(lines_.slot_of_channel(1))];
  const unsigned char* blue = slot_data[static_cast<std::size_t>(lines_.slot_of_channel(2))];
  ++state_.rows_written;
  if (state_.output != nullptr) {
    state_.output->put({red, green, blue});
    return;
  }
  // The count has already been raised, so 1 means the first row.
  if (state_.rows_written == 1) write_header(state_);
  // In batches that stay in the first-level cache on their way out.
  constexpr std::size_t batch = 4096;
  // A width of 6000 gives batches of 4096 and 1904 pixels, reserving 12288 and 5712 bytes.
  for (std::size_t done = 0; done < width; done += batch) {
    const std::size_t n = std::min(batch, width - done);
    unsigned char* out = state_.out->reserve(3 * n);
    interleave_rgb(red + done, green + done, blue + done, n, out);
    state_.out->commit(3 * n);
  }
}
