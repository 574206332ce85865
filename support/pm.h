// support/, the ground floor: set-up, big-endian reads, errors, buffered streams, decompression. Uses no other folder.
//
// The four support operations the converter is built on: program set-up,
// big-endian integer reads, and the fatal error.
//
// Integers in the input are big-endian two's complement: the most
// significant byte comes first. They are assembled byte by byte, never by
// reading through a wider pointer, so alignment and host byte order play no
// part.
#pragma once

#include <cstdint>

#include "support/fatal_error.h"
#include "support/input_stream.h"

// What pgm_init found among the arguments for itself.
enum class pgm_init_result { convert, show_help, show_version };

// Takes the arguments meant for set-up out of argv and lowers *argc to
// match, keeping the others in order. "--help" and "--version" ask for the
// usage text or the version (the first one seen wins); "--" is removed, and
// every argument after it is left as it is, whatever it looks like.
pgm_init_result pgm_init(int* argc, char** argv);

inline std::uint32_t decode_u32_be(const unsigned char* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | std::uint32_t{p[3]};
}

inline void encode_u32_be(unsigned char* p, std::uint32_t v) {
  p[0] = static_cast<unsigned char>(v >> 24);
  p[1] = static_cast<unsigned char>(v >> 16);
  p[2] = static_cast<unsigned char>(v >> 8);
  p[3] = static_cast<unsigned char>(v);
}

inline std::uint16_t decode_u16_be(const unsigned char* p) {
  return static_cast<std::uint16_t>(std::uint32_t{p[0]} << 8 | std::uint32_t{p[1]});
}

// Reads the next four bytes as a big-endian signed integer into *value.
// Returns -1 when the four bytes cannot all be read (end of input or read
// error), 0 otherwise; the stream has then moved four bytes on.
inline int pm_readbiglong(input_stream& in, std::int32_t* value) {
  std::size_t available = 0;
  const unsigned char* p = in.peek(4, available);
  if (available < 4) return -1;
  *value = static_cast<std::int32_t>(decode_u32_be(p));
  in.consume(4);
  return 0;
}

// As pm_readbiglong, for two bytes.
inline int pm_readbigshort(input_stream& in, std::int16_t* value) {
  std::size_t available = 0;
  const unsigned char* p = in.peek(2, available);
  if (available < 2) return -1;
  *value = static_cast<std::int16_t>(decode_u16_be(p));
  in.consume(2);
  return 0;
}
