// The run's settings and progress, and the operations that work on them.
//
// One conversion_state exists per run. The command line writes the settings
// once; header records write color_flag; the first line record resolves the
// column window and fixes the image's size; every later line record reads
// them.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>

#include "support/input_stream.h"
#include "support/output_stream.h"

// What a run writes.
enum class output_mode { image, info, info_json };

struct conversion_state {
  // Settings, from the command line (defaults: band 1, whole lines, lines 1
  // to 3000).
  std::int32_t firstcol = 0;    // first pixel of each row, an offset in the pixel data
  std::int32_t firstline = 0;   // lower end of the line window; below 1 counts as 1
  std::int32_t lastcol = 0;     // one past the last pixel; 0 means the line's pixel count
  std::int32_t lastline = 3000; // upper end of the line window, included; 0: the last line
  std::int32_t band = 1;        // band a line record must carry to be written
  bool window_given = false;    // the window came from the command line
  output_mode mode = output_mode::image;
  // A colour composite: the bands that become red, green and blue.
  bool rgb = false;
  std::array<std::int32_t, 3> rgb_bands = {3, 2, 1};
  bool png = false;          // a PNG instead of PGM or PPM
  std::int32_t shrink = 1;   // each output pixel the mean of shrink x shrink; 1: none

  // With Lastline 0, the rows the image will hold when they were counted
  // before converting; -1 when not known, and the header is mended at the
  // end instead.
  std::int32_t rows_expected = -1;

  // Fixed by the first line record. width is 0 until then, and never after.
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::uint64_t header_at = 0;  // output offset of the image header
  // The output's accepted() count once the header had gone out: where the
  // rows begin, in the bytes the output took; 0 before the header.
  std::uint64_t body_from = 0;

  // 1 when the most recent header record marked a colour scene.
  std::int32_t color_flag = 0;

  // Rows written so far; never more than height.
  std::int32_t rows_written = 0;

  // The walk ended at a line record above the line window.
  bool ended_above_window = false;

  // Notes for standard error that follow the image: said once the image is
  // flushed, so that they never land inside it when both streams share a
  // file.
  std::string notes;

  // Where the rows go when the image is shrunk or a PNG; null when they are
  // written straight from the input's buffer.
  std::shared_ptr<class image_output> output;

  // The band numbers the line records carried, offset by 32768.
  std::bitset<65536> bands_seen;

  output_stream* out = nullptr;  // the image
  output_stream* err = nullptr;  // the report line
};

// A command line that fits none of the forms. `detail`, when not empty,
// says what was expected, on a line after the usage line.
struct usage_error : std::runtime_error {
  explicit usage_error(const char* detail = "") : std::runtime_error(detail) {}
};

inline constexpr const char usage_text[] =
    "Usage: bandpeel [-1|2|3] [Firstcol Firstline Lastcol Lastline] input_file\n";

// What --help prints: the usage line, then every argument and option.
inline constexpr const char help_text[] =
    "Usage: bandpeel [-1|2|3] [Firstcol Firstline Lastcol Lastline] input_file\n"
    "       bandpeel --rgb[=R,G,B] [Firstcol Firstline Lastcol Lastline] input_file\n"
    "       (either form may add --png and --shrink=N)\n"
    "       bandpeel --info[=json] input_file\n"
    "Writes one band of a SPOT scene as a binary PGM image on standard output,\n"
    "or three bands as a colour PPM image.\n"
    "\n"
    "  -1|2|3      the band, with its minus sign: -1 (the default), -2, -3;\n"
    "              -4 is the short-wave infrared band of SPOT 4 scenes\n"
    "  Firstcol Lastcol\n"
    "              columns from 0, Lastcol not included; Lastcol 0 is the end\n"
    "              of the line\n"
    "  Firstline Lastline\n"
    "              lines from 1, both included; Lastline 0 is the last line of\n"
    "              the scene (without a window: lines 1 to 3000)\n"
    "  input_file  the scene; - reads standard input\n"
    "  --rgb[=R,G,B]\n"
    "              bands R, G and B as red, green and blue (default 3,2,1:\n"
    "              near-infrared, red, green; vegetation shows red)\n"
    "  --png       a PNG image instead of PGM or PPM\n"
    "  --shrink=N  each output pixel the mean of an N x N block, N from 2 to 64\n"
    "  --info      what the scene holds and whether it is whole, instead of\n"
    "              an image (status 0 only for a whole scene)\n"
    "  --info=json the same, as one JSON object\n"
    "  --version   the program's version\n"
    "  --          ends the options\n"
    "\n"
    "Examples: bandpeel -2 scene.dat > band2.pgm\n"
    "          bandpeel --rgb scene.dat > colour.ppm\n"
    "          bandpeel --rgb --shrink=10 --png scene.dat > browse.png\n"
    "          parallel 'bandpeel --rgb --shrink=10 --png {} > {.}.png' ::: *.dat\n";

// Takes the program's own options out of argv, up to a "--", and lowers
// *argc to match, keeping the other arguments in order:
//   --info, --info=json   the scene summary instead of an image
//   --rgb[=R,G,B]         a colour composite of three bands (default 3,2,1)
//   --png                 a PNG instead of PGM or PPM
//   --shrink=N            each output pixel the mean of an N x N block
// Throws usage_error for an option value this program does not take
// (--info=xml, --rgb=1,2, --shrink=1).
void take_options(conversion_state& state, int* argc, char** argv);

// Reads a leading decimal integer as the command line does: blanks, one
// optional sign, digits up to the first non-digit; no digits read as 0.
// Values beyond the signed 32-bit range saturate at its limits.
std::int32_t leading_integer(const char* text);

// Fills the settings of `state` from the arguments that pgm_init left and
// returns the input path (the last argument). Throws usage_error when the
// argument count fits none of the forms (with --info, only the first; with
// --rgb, the first and the third):
//   bandpeel input_file
//   bandpeel band input_file
//   bandpeel Firstcol Firstline Lastcol Lastline input_file
//   bandpeel band Firstcol Firstline Lastcol Lastline input_file
// The band is the negation of its argument's number: "-2" selects band 2.
const char* parse_arguments(conversion_state& state, int argc, char** argv);

// The first line of the window: lines count from 1.
inline std::int32_t first_window_line(const conversion_state& state) {
  return state.firstline < 1 ? 1 : state.firstline;
}

// The last line of the window; Lastline 0 reaches the end of the scene.
inline std::int32_t last_window_line(const conversion_state& state) {
  return state.lastline == 0 ? std::numeric_limits<std::int32_t>::max() : state.lastline;
}
