// The end of an image's chain for a caller in the same process: the rows
// are packed straight into one block of memory, lines x pixels (x 3 for
// colour, red, green and blue interleaved), which the caller then owns.
//
// The block is made for the height the image promises where that is known
// and plausible, so that it never moves; otherwise it grows as rows come.
// An image shorter than it promised simply ends at its last row: memory is
// mended as a file is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "image/row_sink.h"

class memory_image {
 public:
  memory_image() = default;
  ~memory_image() { std::free(pixels_); }
  memory_image(const memory_image&) = delete;
  memory_image& operator=(const memory_image&) = delete;

  // The rows so far: `rows()` of `width()` x `channels()` bytes.
  const unsigned char* pixels() const { return pixels_; }
  std::int32_t width() const { return size_.width; }
  std::int32_t rows() const { return rows_; }
  int channels() const { return size_.channels; }
  // True once the image's size is known (a first line record came).
  bool begun() const { return begun_; }

  // Makes room for `rows` rows at the start where the image's own promise
  // says nothing plausible (an image to the last line of a scene whose
  // header declares its lines).
  void expect(std::int64_t rows) { expected_rows_ = rows; }

  // Hands the block over: the caller frees it with std::free(). The image
  // is then empty.
  unsigned char* release() {
    unsigned char* p = pixels_;
    pixels_ = nullptr;
    capacity_rows_ = 0;
    return p;
  }

 private:
  friend class memory_encoder;
  void begin(const image_size& size);
  unsigned char* next_row();  // room for one more row; throws fatal_error when memory runs out

  image_size size_;
  bool begun_ = false;
  unsigned char* pixels_ = nullptr;
  std::int32_t rows_ = 0;
  std::int64_t capacity_rows_ = 0;
  std::int64_t expected_rows_ = 0;
};

class memory_encoder final : public row_sink {
 public:
  memory_encoder(memory_image& image, const image_size& size) : image_(image) { image_.begin(size); }
  void put(const image_row& row) override;
  void finish() override {}
  void abandon() noexcept override {}

 private:
  memory_image& image_;
};
