// A PNG written row by row as the rows come, in constant memory; and, where
// the image turns out shorter than its header says, ended after the rows it
// has and mended in place.
//
// The PNG library writes the signature, the header and every chunk with its
// checksum; the image data is compressed here, with zlib (the library the
// PNG library compresses with), so that the data stream can be ended after
// any row: the PNG library itself ends it only after the number of rows the
// header gave.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <zlib.h>

#include <vector>

#include "support/fatal_error.h"
#include "support/output_stream.h"

struct png_struct_def;
struct png_info_def;

class png_writer {
 public:
  // Writes the signature and the header of an 8-bit greyscale (channels 1)
  // or RGB (channels 3) image of width x height on `out`.
  png_writer(output_stream& out, std::int32_t width, std::int32_t height, int channels);
  ~png_writer();
  png_writer(const png_writer&) = delete;
  png_writer& operator=(const png_writer&) = delete;

  // One row: width x channels bytes.
  void row(const unsigned char* bytes);

  // After the last row: the end of the image data, and the end chunk.
  void end();

  // After `rows` rows, fewer than `height`: ends the image there, then
  // writes `rows` as the height in the header, in place, with the header's
  // checksum. Only where the output can be rewritten.
  void end_short(std::int32_t rows);

 private:
  template <typename F>
  void guarded(F&& step);
  static void on_write(png_struct_def* png, unsigned char* data, std::size_t n);
  static void on_flush(png_struct_def* png);
  [[noreturn]] static void on_error(png_struct_def* png, const char* message);
  static void on_warning(png_struct_def*, const char*) {}
  // Compresses n bytes (Z_NO_FLUSH) or ends the stream (Z_FINISH), writing
  // an image data chunk each time the buffer fills.
  void compress(const unsigned char* data, std::size_t n, int flush);
  void data_chunk(std::size_t n);

  output_stream& out_;
  std::int32_t width_;
  int channels_;
  png_struct_def* png_ = nullptr;
  png_info_def* info_ = nullptr;
  std::uint64_t signature_at_ = 0;   // where the file begins
  z_stream zs_{};
  bool deflating_ = false;
  std::vector<unsigned char> compressed_;  // one image data chunk's worth
  std::optional<fatal_error> failed_;  // a write that failed inside the library
  std::string library_error_;
  bool broken_ = false;  // the library gave up: nothing more can be written
};
