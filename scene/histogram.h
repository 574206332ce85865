// Histograms of pixel values, and what is read from them: percentiles of
// the values that are not 0 (0 is "no data": lost lines, the black fill at
// a scene's edges) and the table of a linear stretch between two of them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

using histogram = std::array<std::uint64_t, 256>;

// Counts values a piece at a time into tables of its own, so that many
// short pieces (a scene's lines) cost no more than one long one.
class value_counter {
 public:
  void add(const unsigned char* p, std::size_t n);
  // Counts counted elsewhere, added in.
  void add_counts(const histogram& h);
  // Every value counted so far.
  histogram total() const;

 private:
  void carry();
  // Four tables in turn, so that runs of one value do not wait on the same
  // counter; carried into `carried_` before 32 bits can overflow.
  std::uint32_t part_[4][256] = {};
  std::uint64_t since_carry_ = 0;
  histogram carried_{};
};

// The nearest-rank percentile `percent` (0 to 100) of the values 1 to 255:
// the smallest value v such that at least ceil(percent / 100 x N) of the N
// counted values are at most v (the lowest value for 0). Empty when no
// value but 0 was counted.
std::optional<int> percentile(const histogram& h, double percent);

// The stretch of one channel: the `low`-th percentile maps to 1, the
// `high`-th to 255, values between scaled linearly and rounded half up,
// values outside clipped; 0 stays 0. A channel whose counted values are all
// one value maps it to 128; one with no counted value stays as it is (all
// zero).
std::array<unsigned char, 256> stretch_table(const histogram& h, double low, double high);
