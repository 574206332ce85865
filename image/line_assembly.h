// Which of a composite's bands have delivered the line at hand.
//
// SPOT scenes store the bands of one line next to each other (band
// interleaved by line), in any band order. A composite row can be written
// once every named band has delivered the line; a record of another line
// arriving before that means the scene lacks a band on that line, or is not
// interleaved by line at all. The composite image and its row count both
// follow the same rule through this class.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "support/fatal_error.h"

// A line that lacks one of the named bands: "line L lacks band B". Whoever
// knows the file and the bands seen says it in full.
struct band_lacking : fatal_error {
  band_lacking(std::int32_t line, std::int32_t band)
      : fatal_error("line " + std::to_string(line) + " lacks band " + std::to_string(band)), line(line), band(band) {}
  std::int32_t line, band;
};

class line_assembly {
 public:
  // `bands`: the bands that become red, green and blue; one may be named
  // more than once.
  explicit line_assembly(const std::array<std::int32_t, 3>& bands) : bands_(bands) {
    for (std::int32_t band : bands)
      if (slot_of(band) < 0) distinct_[count_++] = band;
  }

  // The distinct named bands, each with a slot from 0 to slots() - 1.
  int slots() const { return count_; }
  std::int32_t band_in(int slot) const { return distinct_[static_cast<std::size_t>(slot)]; }
  // The slot of `band`, or -1 when it is not named.
  int slot_of(std::int32_t band) const {
    for (int i = 0; i < count_; ++i)
      if (distinct_[static_cast<std::size_t>(i)] == band) return i;
    return -1;
  }
  // The slot feeding channel 0 (red), 1 (green) or 2 (blue).
  int slot_of_channel(int channel) const { return slot_of(bands_[static_cast<std::size_t>(channel)]); }

  // Before a line record numbered `line`: ends the run with "line L lacks
  // band B" when the line at hand is not whole and the record begins
  // another line.
  void check(std::int32_t line) const {
    if (pending_ && line != line_) lacks();
  }

  // Marks `slot` delivered for `line`; true when the line is then whole,
  // and the next record starts a line afresh. A band that delivers again
  // before the line is whole replaces what it delivered.
  bool deliver(std::int32_t line, int slot) {
    if (!pending_) {
      pending_ = true;
      line_ = line;
      delivered_ = 0;
    }
    delivered_ |= 1u << slot;
    if (delivered_ != (1u << count_) - 1) return false;
    pending_ = false;
    return true;
  }

  // At the end of the input: the line at hand must be whole.
  void finish() const {
    if (pending_) lacks();
  }

 private:
  [[noreturn]] void lacks() const {
    for (std::int32_t band : bands_)
      if ((delivered_ & (1u << slot_of(band))) == 0) throw band_lacking(line_, band);
    pm_error("line " + std::to_string(line_) + " is not whole");  // not reached: some band is missing
  }

  std::array<std::int32_t, 3> bands_;
  std::array<std::int32_t, 3> distinct_ = {};
  int count_ = 0;
  bool pending_ = false;       // some band has delivered line_, not all
  std::int32_t line_ = 0;
  unsigned delivered_ = 0;     // bit per slot
};
