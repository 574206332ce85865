// The part of a scene a run takes from its line records: a window of lines
// and columns, and the band, or the three bands of a colour composite.
//
// The command line fills it (its settings are one, see
// convert/conversion_state.h); the row sources, the row count and the
// window's histogram read it and nothing else of the settings.
#pragma once

#include <array>
#include <cstdint>
#include <limits>

struct scene_window {
  // The window (defaults: whole lines, lines 1 to 3000).
  std::int32_t firstcol = 0;    // first pixel of each row, an offset in the pixel data
  std::int32_t firstline = 0;   // lower end of the line window; below 1 counts as 1
  std::int32_t lastcol = 0;     // one past the last pixel; 0 means the line's pixel count
  std::int32_t lastline = 3000; // upper end of the line window, included; 0: the last line
  std::int32_t band = 1;        // band a line record must carry to be written
  // A colour composite: the bands that become red, green and blue.
  bool rgb = false;
  std::array<std::int32_t, 3> rgb_bands = {3, 2, 1};
};

// The first line of the window: lines count from 1.
inline std::int32_t first_window_line(const scene_window& window) {
  return window.firstline < 1 ? 1 : window.firstline;
}

// One past the last column of the window in a line of `pixel_count`
// pixels: Lastcol 0, or one past the line's end, is the line's end.
inline std::int32_t last_window_column(const scene_window& window, std::int32_t pixel_count) {
  return window.lastcol == 0 || window.lastcol > pixel_count ? pixel_count : window.lastcol;
}

// The last line of the window; Lastline 0 reaches the end of the scene.
inline std::int32_t last_window_line(const scene_window& window) {
  return window.lastline == 0 ? std::numeric_limits<std::int32_t>::max() : window.lastline;
}
