#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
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

void take_options(conversion_state& state, int* argc, char** argv) {
  int kept = 1;
  int i = 1;
  for (; i < *argc && std::strcmp(argv[i], "--") != 0; ++i) {
    const char* arg = argv[i];
    if (std::strcmp(arg, "--info") == 0) {
      state.mode = output_mode::info;
    } else if (std::strcmp(arg, "--info=json") == 0) {
      state.mode = output_mode::info_json;
    } else if (std::strncmp(arg, "--info=", 7) == 0) {
      throw usage_error();
    } else {
      argv[kept++] = argv[i];
    }
  }
  for (; i < *argc; ++i) argv[kept++] = argv[i];
  argv[kept] = nullptr;
  *argc = kept;
}

const char* parse_arguments(conversion_state& state, int argc, char** argv) {
  int next = 1;
  // The summary takes the whole scene: no band, no window.
  if (state.mode != output_mode::image && argc != 2) throw usage_error();
  state.window_given = argc >= 6;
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
