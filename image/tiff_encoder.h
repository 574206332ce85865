// The TIFF encoder at the end of an image's chain (--tiff): a baseline TIFF,
// 8 bits a sample, grey or RGB, in deflate-compressed strips, written
// through the TIFF library as the rows come; with a placement, a GeoTIFF in
// geographic WGS 84 (EPSG 4326), pixel is area. 0 is declared no data
// (GDAL's no-data tag).
//
// The library seeks to write its directory, so the output must be a file
// that can be rewritten. The image grows by a strip at a time and its
// length and directory are written at the end, so an image that ends
// early, at a normal end or after a fatal error, is a whole TIFF of the
// rows it has.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "image/row_sink.h"
#include "support/output_stream.h"

struct tiff;

class tiff_encoder final : public row_sink {
 public:
  // The model transformation of the GeoTIFF: output pixel corner (i, j)
  // lies at longitude a[0] i + a[1] j + a[3], latitude a[4] i + a[5] j +
  // a[7] (the 4 x 4 matrix, row by row).
  using transformation = std::array<double, 16>;

  tiff_encoder(output_stream& out, image_size size, std::optional<transformation> place);
  ~tiff_encoder() override;
  tiff_encoder(const tiff_encoder&) = delete;
  tiff_encoder& operator=(const tiff_encoder&) = delete;

  void put(const image_row& row) override;
  void finish() override;
  void abandon() noexcept override;

 private:
  void start();
  void write_strip();
  void close();
  static long on_write(void* self, void* data, long n);
  static long on_read(void*, void*, long) { return 0; }
  static std::uint64_t on_seek(void* self, std::uint64_t offset, int whence);
  static int on_close(void*) { return 0; }
  static std::uint64_t on_size(void* self);

  output_stream& out_;
  image_size size_;
  std::optional<transformation> place_;
  tiff* tif_ = nullptr;
  std::uint64_t base_ = 0;  // where the TIFF begins in the file
  std::uint64_t at_ = 0;    // the library's position, from base_
  std::uint64_t end_ = 0;   // the furthest byte written, from base_
  std::uint32_t rows_ = 0;
  std::uint32_t rows_per_strip_ = 1;
  std::vector<unsigned char> strip_;  // the rows of the strip at hand
  std::uint32_t strip_rows_ = 0;
  bool closed_ = false;
};
