// What the command line asked of a run: the mode, the band or bands, the
// line and column window, the output format and the shrink factor.
//
// The command line writes these settings once (see arguments.h); from then
// on the run passes them as a const value. How far a conversion has come
// (the image's size, the rows written, the bands seen) belongs to the image
// being written, not here.
#pragma once

#include <array>
#include <cstdint>
#include <limits>

// What a run writes.
enum class output_mode { image, info, info_json, info_stac };

struct conversion_state {
  // The window (defaults: whole lines, lines 1 to 3000).
  std::int32_t firstcol = 0;    // first pixel of each row, an offset in the pixel data
  std::int32_t firstline = 0;   // lower end of the line window; below 1 counts as 1
  std::int32_t lastcol = 0;     // one past the last pixel; 0 means the line's pixel count
  std::int32_t lastline = 3000; // upper end of the line window, included; 0: the last line
  bool window_given = false;    // the window came from the command line
  std::int32_t band = 1;        // band a line record must carry to be written
  output_mode mode = output_mode::image;
  // A colour composite: the bands that become red, green and blue.
  bool rgb = false;
  std::array<std::int32_t, 3> rgb_bands = {3, 2, 1};
  bool png = false;          // a PNG instead of PGM or PPM
  bool tiff = false;         // a TIFF (GeoTIFF where the leader places it) instead
  std::int32_t shrink = 1;   // each output pixel the mean of shrink x shrink; 1: none
  // The scene's leader file, named on the command line; null: the one
  // beside the input, if any.
  const char* leader = nullptr;
  bool quiet = false;  // no report line and no notes; errors still go out
  // A linear stretch of each channel between two percentiles of the
  // window's values (--stretch); with --info, the bands' statistics.
  bool stretch = false;
  double stretch_low = 2, stretch_high = 98;
  bool stats = false;
};

// The first line of the window: lines count from 1.
inline std::int32_t first_window_line(const conversion_state& settings) {
  return settings.firstline < 1 ? 1 : settings.firstline;
}

// One past the last column of the window in a line of `pixel_count`
// pixels: Lastcol 0, or one past the line's end, is the line's end.
inline std::int32_t last_window_column(const conversion_state& settings, std::int32_t pixel_count) {
  return settings.lastcol == 0 || settings.lastcol > pixel_count ? pixel_count : settings.lastcol;
}

// The last line of the window; Lastline 0 reaches the end of the scene.
inline std::int32_t last_window_line(const conversion_state& settings) {
  return settings.lastline == 0 ? std::numeric_limits<std::int32_t>::max() : settings.lastline;
}
