#include <algorithm>
#include <cctype>
#include <cstdint>
#include <limits>

#include "convert/conversion_state.h"

std::int32_t leading_integer(const char* text) {
  constexpr std::int64_t top = std::numeric_limits<std::int32_t>::max();
  constexpr std::int64_t bottom = std::numeric_limits<std::int32_t>::min();
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  while (std::isspace(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  std::int64_t value = 0;  // held within [0, top + 1], so it never overflows
  for (; std::isdigit(*p); ++p) value = std::min(value * 10 + (*p - '0'), top + 1);
  if (negative) return static_cast<std::int32_t>(std::max(-value, bottom));
  return static_cast<std::int32_t>(std::min(value, top));
}

namespace {

// The band argument names band N as "-N".
std::int32_t band_from(const char* text) {
  const std::int32_t n = leading_integer(text);
  return n == std::numeric_limits<std::int32_t>::min() ? std::numeric_limits<std::int32_t>::max() : -n;
}

}  // namespace

const char* parse_arguments(conversion_state& state, int argc, char** argv) {
  int next = 1;
  switch (argc) {
    case 2:
      break;
    case 3:
      state.band = band_from(argv[next++]);
      break;
    case 7:
      state.band = band_from(argv[next++]);
      [[fallthrough]];
    case 6:
      state.firstcol = leading_integer(argv[next++]);
      state.firstline = leading_integer(argv[next++]);
      state.lastcol = leading_integer(argv[next++]);
      state.lastline = leading_integer(argv[next++]);
      break;
    default:
      throw usage_error();
  }
  return argv[next];
}
