// The PNG encoder at the end of an image's chain: written row by row as the
// rows come, in constant memory; and, where the image turns out shorter
// than its header says, ended after the rows it has and mended in place.
//
// The PNG library writes the signature, the header and every chunk with its
// checksum; the image data is compressed here, with zlib (the library the
// PNG library compresses with), so that the data stream can be ended after
// any row: the PNG library itself ends it only after the number of rows the
// header gave.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "image/row_sink.h"
#include "support/fatal_error.h"
#include "support/output_stream.h"

struct png_struct_def;
struct png_info_def;

class png_encoder final : public row_sink {
 public:
  // An 8-bit greyscale (1 channel) or RGB (3) image of `size` on `out`. The
  // signature and the header go out with the first row.
  png_encoder(output_stream& out, image_size size);
  ~png_encoder() override;
  png_encoder(const png_encoder&) = delete;
  png_encoder& operator=(const png_encoder&) = delete;

  void put(const image_row& row) override;
  void finish() override;
  // Ends the image after the rows written: on a file that can be
  // rewritten, with the header's height mended; elsewhere as it stands, so
  // that its rows reach a pipe whole. After a write failure bytes may be
  // lost, and a compressed stream cannot be ended after them: the PNG is
  // left as it is.
  void abandon() noexcept override;

 private:
  void start();
  // After the last row: the end of the image data, and the end chunk.
  void end();
  // After `rows` rows, fewer than the height: ends the image there, then
  // writes `rows` as the height in the header, in place, with the header's
  // checksum. Only where the output can be rewritten.
  void end_short(std::int32_t rows);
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
  image_size size_;
  std::int32_t rows_ = 0;  // rows gone out
  bool ended_ = false;     // the end chunk is written
  std::vector<unsigned char> row_;  // a row as the PNG holds it: channels interleaved, or a padded grey row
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
