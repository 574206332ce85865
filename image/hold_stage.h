// The hold: a stage of an image's chain that keeps every row it takes in
// memory and hands them on only at the image's end, to a tail of the chain
// made then. It is how --stretch reads a scene once: the window's values
// are counted as the rows go by, and the stretch at the head of the tail is
// made from them when the last row has come. Memory: the image it holds
// (after any shrink), never more than `max_bytes`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "image/row_sink.h"

class hold_stage final : public row_sink {
 public:
  // Makes the rest of the chain, for an image of the given size.
  using tail_maker = std::function<std::unique_ptr<row_sink>(const image_size&)>;

  // Takes rows of `size`. With `height_known` false, the height in `size`
  // is only a bound, and the tail is made for the rows held at the end;
  // after a fatal error, for that bound where the output is `mendable` (the
  // encoder mends it to the rows written, as when the rows had gone
  // straight through), else for the rows held. More than `max_bytes` held
  // ends the run with a request_error that gives `advice`. `dropped`, when
  // not null, is read at a fatal error: true, nothing is written.
  hold_stage(image_size size, bool height_known, bool mendable, tail_maker make_tail, std::size_t max_bytes,
             std::string advice, const bool* dropped = nullptr);

  void put(const image_row& row) override;
  // Makes the tail and hands it every row held, then ends it.
  void finish() override;
  // Likewise, then abandons the tail: what was held is written, as far as
  // the output allows, as when the rows had gone straight through; nothing
  // after an image too large to hold.
  void abandon() noexcept override;

 private:
  void hand_on(bool at_end);

  image_size size_;
  bool height_known_;
  bool mendable_;
  tail_maker make_tail_;
  std::size_t max_bytes_;
  std::string advice_;
  const bool* dropped_;
  std::size_t row_bytes_;
  std::vector<unsigned char> pixels_;  // row after row, each its channels one after another
  std::int32_t rows_ = 0;
  bool too_large_ = false;  // the image passed max_bytes: nothing is written
  std::unique_ptr<row_sink> tail_;
};
