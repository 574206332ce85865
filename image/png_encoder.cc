#include "image/png_encoder.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <csetjmp>

#include "image/interleave.h"
#include "support/pm.h"

// The library reports errors by jumping back to the last setjmp, so every
// call into it goes through here; a C++ exception never crosses its frames.
template <typename F>
void png_encoder::guarded(F&& step) {
  if (broken_) pm_error("PNG output failed: " + library_error_);
  if (setjmp(png_jmpbuf(png_)) != 0) {
    broken_ = true;
    if (failed_) throw *failed_;
    pm_error("PNG output failed: " + library_error_);
  }
  step();
}

void png_encoder::on_write(png_struct_def* png, unsigned char* data, std::size_t n) {
  auto* self = static_cast<png_encoder*>(png_get_io_ptr(png));
  try {
    self->out_.write(data, n);
    return;
  } catch (const fatal_error& e) {
    self->failed_ = e;
  }
  png_error(png, "write failed");
}

void png_encoder::on_flush(png_struct_def*) {}

void png_encoder::on_error(png_struct_def* png, const char* message) {
  static_cast<png_encoder*>(png_get_error_ptr(png))->library_error_ = message;
  png_longjmp(png, 1);
}

png_encoder::png_encoder(output_stream& out, image_size size) : out_(out), size_(size) {}

// The signature and the header, with the first row.
void png_encoder::start() {
  compressed_.resize(64 * 1024);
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
    png_set_IHDR(png_, info_, static_cast<png_uint_32>(size_.width), static_cast<png_uint_32>(size_.height), 8,
                 size_.channels == 3 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png_, info_);
  });
}

png_encoder::~png_encoder() {
  if (deflating_) deflateEnd(&zs_);
  if (png_ != nullptr) png_destroy_write_struct(&png_, &info_);
}

void png_encoder::data_chunk(std::size_t n) {
  if (n == 0) return;
  guarded([&] { png_write_chunk(png_, reinterpret_cast<png_const_bytep>("IDAT"), compressed_.data(), n); });
}

void png_encoder::compress(const unsigned char* data, std::size_t n, int flush) {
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

void png_encoder::put(const image_row& row) {
  if (rows_ == size_.height) return;  // the header promises no more
  const auto width = static_cast<std::size_t>(size_.width);
  const unsigned char* bytes = packed_row(row, size_, row_);
  if (rows_ == 0) start();
  ++rows_;
  static constexpr unsigned char no_filter = 0;
  compress(&no_filter, 1, Z_NO_FLUSH);
  compress(bytes, width * static_cast<std::size_t>(size_.channels), Z_NO_FLUSH);
}

void png_encoder::finish() {
  if (rows_ < size_.height) {
    require_mendable(out_, rows_, size_.height);
    end_short(rows_);
  } else {
    end();
  }
  out_.flush();
}

void png_encoder::abandon() noexcept {
  try {
    if (rows_ == 0 || ended_ || out_.failed()) {
      out_.flush();
      return;
    }
    if (rows_ < size_.height && out_.can_rewrite()) {
      end_short(rows_);
    } else {
      end();
    }
    out_.flush();
  } catch (const fatal_error&) {
    // the output failed; the status already tells
  }
}

void png_encoder::end() {
  ended_ = true;
  compress(nullptr, 0, Z_FINISH);
  data_chunk(compressed_.size() - zs_.avail_out);
  guarded([&] { png_write_chunk(png_, reinterpret_cast<png_const_bytep>("IEND"), nullptr, 0); });
}

void png_encoder::end_short(std::int32_t rows) {
  end();
  // The header: "IHDR", width, height, depth 8, colour type, three zeros;
  // its checksum covers the type and the fields.
  unsigned char ihdr[4 + 13] = {'I', 'H', 'D', 'R'};
  encode_u32_be(ihdr + 4, static_cast<std::uint32_t>(size_.width));
  encode_u32_be(ihdr + 8, static_cast<std::uint32_t>(rows));
  ihdr[12] = 8;
  ihdr[13] = size_.channels == 3 ? 2 : 0;
  unsigned char crc[4];
  encode_u32_be(crc, static_cast<std::uint32_t>(crc32(0, ihdr, sizeof ihdr)));
  // signature (8), length (4), "IHDR" (4), width (4), then the height; the
  // checksum after the 13 bytes of fields
  out_.rewrite(signature_at_ + 8 + 4 + 4 + 4, ihdr + 8, 4);
  out_.rewrite(signature_at_ + 8 + 4 + 4 + 13, crc, 4);
}
