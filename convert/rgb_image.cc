#include "convert/rgb_image.h"

#include <algorithm>
#include <cstring>

#include "convert/image_file.h"
#include "convert/image_output.h"
#include "convert/interleave.h"

bool rgb_image::handle_line_record(const line_record& line) {
  state_.bands_seen.set(static_cast<std::size_t>(line.band + 32768));
  if (state_.width == 0) {
    first_line_setup(state_, line.pixel_count);
    for (int slot = 0; slot < lines_.slots(); ++slot) rows_[static_cast<std::size_t>(slot)].resize(static_cast<std::size_t>(state_.width));
  }
  lines_.check(line.number);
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
  auto& row = rows_[static_cast<std::size_t>(slot)];
  const auto first = static_cast<std::size_t>(state_.firstcol);
  const auto last = static_cast<std::size_t>(state_.lastcol);
  const std::size_t have = line.pixels.size();
  const std::size_t from_line = have > first ? std::min(last, have) - first : 0;
  std::memcpy(row.data(), line.pixels.data() + first, from_line);
  std::memset(row.data() + from_line, 0, row.size() - from_line);
}

void rgb_image::write_row(int last_slot, const line_record& last) {
  if (state_.rows_written == state_.height) return;  // the header promises no more
  const auto width = static_cast<std::size_t>(state_.width);
  // The record that made the line whole is read in place when it covers
  // the window; otherwise it is padded in its row like the others.
  std::array<const unsigned char*, 3> slot_data = {};
  for (int slot = 0; slot < lines_.slots(); ++slot) slot_data[static_cast<std::size_t>(slot)] = rows_[static_cast<std::size_t>(slot)].data();
  if (last.pixels.size() >= static_cast<std::size_t>(state_.lastcol)) {
    slot_data[static_cast<std::size_t>(last_slot)] = last.pixels.data() + state_.firstcol;
  } else {
    keep(last_slot, last);
  }
  const unsigned char* red = slot_data[static_cast<std::size_t>(lines_.slot_of_channel(0))];
  const unsigned char* green = slot_data[static_cast<std::size_t>(lines_.slot_of_channel(1))];
  const unsigned char* blue = slot_data[static_cast<std::size_t>(lines_.slot_of_channel(2))];
  ++state_.rows_written;
  if (state_.output != nullptr) {
    state_.output->put({red, green, blue});
    return;
  }
  if (state_.rows_written == 1) write_header(state_);
  // In batches that stay in the first-level cache on their way out.
  constexpr std::size_t batch = 4096;
  for (std::size_t done = 0; done < width; done += batch) {
    const std::size_t n = std::min(batch, width - done);
    unsigned char* out = state_.out->reserve(3 * n);
    interleave_rgb(red + done, green + done, blue + done, n, out);
    state_.out->commit(3 * n);
  }
}
