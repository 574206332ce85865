// The mean of a block's pixels that are not 0 (0 is no data), as the
// shrink and the TIFF's overviews make it: their sum over their count,
// rounded to nearest with halves up; 0 for a block of none. Dividing by the
// count is a multiplication by its reciprocal, scaled by 2^40: exact for
// sums below 2^28 and counts up to 2^12, and a sum is at most 255 times its
// count. Larger counts divide.
#pragma once

#include <cstdint>
#include <vector>

class block_mean {
 public:
  // Reciprocals for counts up to `most` (at most 4096).
  explicit block_mean(std::uint64_t most) : reciprocals_(most + 1) {
    for (std::uint64_t n = 1; n <= most; ++n) reciprocals_[n] = ((std::uint64_t{1} << 40) + n - 1) / n;
  }

  unsigned char operator()(std::uint64_t sum, std::uint64_t count) const {
    if (count == 0) return 0;
    const std::uint64_t total = sum + count / 2;
    if (count < reciprocals_.size()) return static_cast<unsigned char>((total * reciprocals_[count]) >> 40);
    return static_cast<unsigned char>(total / count);
  }

 private:
  std::vector<std::uint64_t> reciprocals_;  // 2^40 / n, rounded up
};
