/*
 * Turns rows held channel by channel into the byte order an encoder writes. On x86
 * interleave_rgb() takes sixteen pixels at a time through shuffle masks built at compile time, and
 * leaves the rest to the scalar loop; elsewhere the scalar loop does it all. pack_row() adds the
 * grey case, and packed_row() avoids the copy where a row can be used as it is.
 */
#include "image/interleave.h"

#include <algorithm>
#include <cstring>

#include <array>
#include <cstdint>

void interleave_rgb_scalar(const unsigned char* red, const unsigned char* green, const unsigned char* blue,
                           std::size_t n, unsigned char* out) {
  for (std::size_t i = 0; i < n; ++i) {
    out[3 * i] = red[i];
    out[3 * i + 1] = green[i];
    out[3 * i + 2] = blue[i];
  }
}

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

namespace {

// Sixteen pixels of each row make 48 output bytes, three blocks of 16.
// Byte p of block j is output byte k = 16j + p: channel k % 3 of pixel
// k / 3. masks[j][c] picks, for each p, that pixel from channel c's row, and
// zero (0x80) where the byte belongs to another channel.
using block_masks = std::array<std::array<std::array<std::uint8_t, 16>, 3>, 3>;

constexpr block_masks make_masks() {
  block_masks m{};
  for (int j = 0; j < 3; ++j)
    for (int c = 0; c < 3; ++c)
      for (int p = 0; p < 16; ++p) {
        const int k = 16 * j + p;
        // For block 1, byte 5, k is 21: channel 0 of pixel 7. So masks[1][0][5] is 7, and the
        // other two channels have 0x80 there.
        m[j][c][p] = static_cast<std::uint8_t>(k % 3 == c ? k / 3 : 0x80);
      }
  return m;
}

constexpr block_masks masks = make_masks();

// The attribute lets this one function use SSSE3 whatever the build targets, so it must be called
// only after has_ssse3() has said yes.
__attribute__((target("ssse3"))) void interleave_ssse3(const unsigned char* red, const unsigned char* green,
                                                       const unsigned char* blue, std::size_t n, unsigned char* out) {
  __m128i m[3][3];
  for (int j = 0; j < 3; ++j)
    for (int c = 0; c < 3; ++c) m[j][c] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(masks[j][c].data()));
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    // Unaligned loads, since a row may start at any column of a record.
    const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(red + i));
    const __m128i g = _mm_loadu_si128(reinterpret_cast<const __m128i*>(green + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(blue + i));
    for (int j = 0; j < 3; ++j) {
      // Each output byte is non-zero in at most one of the three shuffles, so OR merges them
      // without mixing channels.
      const __m128i block = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(r, m[j][0]), _mm_shuffle_epi8(g, m[j][1])),
                                         _mm_shuffle_epi8(b, m[j][2]));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * i + 16 * static_cast<std::size_t>(j)), block);
    }
  }
  // The last n % 16 pixels: for n = 20, four pixels written from out + 48. A vector step here
  // would read and write past the ends.
  interleave_rgb_scalar(red + i, green + i, blue + i, n - i, out + 3 * i);
}

bool has_ssse3() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("ssse3");
}

}  // namespace

void interleave_rgb(const unsigned char* red, const unsigned char* green, const unsigned char* blue, std::size_t n,
                    unsigned char* out) {
  // Asked once, at the first call, and kept for every later row.
  static const bool fast = has_ssse3();
  if (fast) {
    interleave_ssse3(red, green, blue, n, out);
  } else {
    interleave_rgb_scalar(red, green, blue, n, out);
  }
}

#else

void interleave_rgb(const unsigned char* red, const unsigned char* green, const unsigned char* blue, std::size_t n,
                    unsigned char* out) {
  interleave_rgb_scalar(red, green, blue, n, out);
}

#endif

void pack_row(const image_row& row, const image_size& size, unsigned char* out) {
  const auto width = static_cast<std::size_t>(size.width);
  if (size.channels == 3) {
    // Reads `width` bytes of each channel whatever row.stored says, so colour rows must come
    // padded.
    interleave_rgb(row.channel[0], row.channel[1], row.channel[2], width, out);
    return;
  }
  const std::size_t stored = std::min(row.stored, width);
  // A row with nothing stored may have no channel pointer set, so it is not touched then.
  if (stored != 0) std::memcpy(out, row.channel[0], stored);
  std::memset(out + stored, 0, width - stored);
}

const unsigned char* packed_row(const image_row& row, const image_size& size, std::vector<unsigned char>& scratch) {
  // The pointer returned lives only as long as the row's own buffer, or until `scratch` is next
  // changed.
  if (size.channels == 1 && row.stored >= static_cast<std::size_t>(size.width)) return row.channel[0];
  scratch.resize(static_cast<std::size_t>(size.width) * static_cast<std::size_t>(size.channels));
  pack_row(row, size, scratch.data());
  return scratch.data();
}
