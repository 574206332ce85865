// Byte layout of a SPOT distribution file, as the converter reads it.
//
// The file is a plain sequence of records, back to back: no file header, no
// gaps, no alignment. Integers are big-endian two's complement. Offsets count
// from the first byte of the record.
//
// Every record starts with this prefix:
//   offset  size  field            use
//   0       4     sequence number  not used
//   4       1     code byte 1      with code byte 2, the record kind
//   5       1     code byte 2
//   6       2     code bytes 3, 4  not used
//   8       4     record length    whole record, these 12 bytes included
//
// Record kinds, by code bytes 1 and 2 alone:
//   0x3F 0xC0  header record      tells whether the scene is in colour
//   0xED 0xED  line record        one image line of one band
//   other      skipped whole, by its length
//
// Header record:
//   0       12    record prefix
//   12      4     integer field    read, not used
//   16      36    passed over
//   52      16    colour test field: colour when byte 52 is 'X' and byte 61
//                 (the tenth of the field, not the second) is 'S'
//   68      ...   passed over
//
// Line record:
//   0       12    record prefix
//   12      4     line number      signed, lines count from 1
//   16      2     16-bit field     not used
//   18      2     band number      signed 16-bit
//   20      12    three 32-bit fields, not used
//   32      L-120 pixel data       one byte a pixel, column 0 first
//   L-88    24    passed over
//   L-64    4     line ender       pixel count of the line
//   L-60    60    passed over
// where L is the record length.
#pragma once

#include <cstdint>

constexpr std::int32_t record_prefix_bytes = 4 + 4 + 4;

constexpr unsigned char header_code_1 = 0x3F;
constexpr unsigned char header_code_2 = 0xC0;
constexpr unsigned char line_code_1 = 0xED;
constexpr unsigned char line_code_2 = 0xED;

constexpr std::int32_t header_integer_bytes = 4;
constexpr std::int32_t header_gap_bytes = 36;
constexpr std::int32_t colour_field_bytes = 16;
constexpr std::int32_t colour_mark_1_at = 0;  // within the colour test field
constexpr std::int32_t colour_mark_2_at = 9;
constexpr std::int32_t header_fields_bytes = header_integer_bytes + header_gap_bytes + colour_field_bytes;
constexpr std::int32_t min_header_record_bytes = record_prefix_bytes + header_fields_bytes;  // 68

constexpr std::int32_t line_header_bytes = 4 + 2 + 2 + 3 * 4;
constexpr std::int32_t line_gap_bytes = 24;
constexpr std::int32_t line_ender_bytes = 4;
constexpr std::int32_t line_tail_bytes = 60;
constexpr std::int32_t line_overhead_bytes =
    record_prefix_bytes + line_header_bytes + line_gap_bytes + line_ender_bytes + line_tail_bytes;  // 120

// The widest line the converter takes: SPOT's panchromatic lines have 6000
// pixels; a line of up to twice that is taken.
constexpr std::int32_t max_line_pixels = 12000;
constexpr std::int32_t max_line_record_bytes = line_overhead_bytes + max_line_pixels;  // 12120

static_assert(min_header_record_bytes == 68);
static_assert(line_overhead_bytes == 120);
