#include "convert/png_writer.h"

#include <png.h>
#include <zlib.h>

#include <csetjmp>

namespace {

void put_u32_be(unsigned char* p, std::uint32_t v) {
  p[0] = static_cast<unsigned char>(v >> 24);
  p[1] = static_cast<unsigned char>(v >> 16);
  p[2] = static_cast<unsigned char>(v >> 8);
  p[3] = static_cast<unsigned char>(v);
}

}  // namespace

// The library reports errors by jumping back to the last setjmp, so every
// call into it goes through here; a C++ exception never crosses its frames.
template <typename F>
void png_writer::guarded(F&& step) {
  if (broken_) pm_error("PNG output failed: " + library_error_);
  if (setjmp(png_jmpbuf(png_)) != 0) {
    broken_ = true;
    if (failed_) throw *failed_;
    pm_error("PNG output failed: " + library_error_);
  }
  step();
}

void png_writer::on_write(png_struct_def* png, unsigned char* data, std::size_t n) {
  auto* self = static_cast<png_writer*>(png_get_io_ptr(png));
  try {
    self->out_.write(data, n);
    return;
  } catch (const fatal_error& e) {
    self->failed_ = e;
  }
  png_error(png, "write failed");
}

void png_writer::on_flush(png_struct_def*) {}

void png_writer::on_error(png_struct_def* png, const char* message) {
  static_cast<png_writer*>(png_get_error_ptr(png))->library_error_ = message;
  png_longjmp(png, 1);
}

png_writer::png_writer(output_stream& out, std::int32_t width, std::int32_t height, int channels)
    : out_(out), width_(width), channels_(channels), compressed_(64 * 1024) {
  png_ = png_create_write_struct(PNG_LIBPNG_VER_STRING, this, on_error, on_warning);
  if (png_ != nullptr) info_ = png_create_info_struct(png_);
  // Speed first: the fastest compression, and rows without a filter.
  if (info_ == nullptr || deflateInit(&zs_, Z_BEST_SPEED) != Z_OK) pm_error("PNG output failed: out of memory");
  deflating_ = true;
  zs_.avail_out = static_cast<uInt>(compressed_.size());
  signature_at_ = out_.write_placed(nullptr, 0);
  guarded([&] {
    png_set_write_fn(png_, this, on_write, on_flush);
    // A height not known yet is written as the largest a PNG allows, and
    // mended at the end.
    png_set_user_limits(png_, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    png_set_IHDR(png_, info_, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 channels == 3 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png_, info_);
  });
}

png_writer::~png_writer() {
  if (deflating_) deflateEnd(&zs_);
  png_destroy_write_struct(&png_, &info_);
}

void png_writer::data_chunk(std::size_t n) {
  if (n == 0) return;
  guarded([&] { png_write_chunk(png_, reinterpret_cast<png_const_bytep>("IDAT"), compressed_.data(), n); });
}

void png_writer::compress(const unsigned char* data, std::size_t n, int flush) {
  zs_.next_in = const_cast<unsigned char*>(data);
  zs_.avail_in = static_cast<uInt>(n);
  for (;;) {
    zs_.next_out = compressed_.data() + (compressed_.size() - zs_.avail_out);  // after what the buffer holds
    const int status = deflate(&zs_, flush);
    if (status == Z_STREAM_ERROR) pm_error("PNG output failed: compression");
    if (zs_.avail_out == 0) {  // a whole chunk's worth
      data_chunk(compressed_.size());
      zs_.avail_out = static_cast<uInt>(compressed_.size());
      continue;
    }
    if (flush == Z_FINISH ? status == Z_STREAM_END : zs_.avail_in == 0) return;
  }
}

void png_writer::row(const unsigned char* bytes) {
  static constexpr unsigned char no_filter = 0;
  compress(&no_filter, 1, Z_NO_FLUSH);
  compress(bytes, static_cast<std::size_t>(width_) * static_cast<std::size_t>(channels_), Z_NO_FLUSH);
}

void png_writer::end() {
  compress(nullptr, 0, Z_FINISH);
  data_chunk(compressed_.size() - zs_.avail_out);
  guarded([&] { png_write_chunk(png_, reinterpret_cast<png_const_bytep>("IEND"), nullptr, 0); });
}

void png_writer::end_short(std::int32_t rows) {
  end();
  // The header: "IHDR", width, height, depth 8, colour type, three zeros;
  // its checksum covers the type and the fields.
  unsigned char ihdr[4 + 13] = {'I', 'H', 'D', 'R'};
  put_u32_be(ihdr + 4, static_cast<std::uint32_t>(width_));
  put_u32_be(ihdr + 8, static_cast<std::uint32_t>(rows));
  ihdr[12] = 8;
  ihdr[13] = channels_ == 3 ? 2 : 0;
  unsigned char crc[4];
  put_u32_be(crc, static_cast<std::uint32_t>(crc32(0, ihdr, sizeof ihdr)));
  // signature (8), length (4), "IHDR" (4), width (4), then the height; the
  // checksum after the 13 bytes of fields
  out_.rewrite(signature_at_ + 8 + 4 + 4 + 4, ihdr + 8, 4);
  out_.rewrite(signature_at_ + 8 + 4 + 4 + 13, crc, 4);
}
