/*
 * Walks the input record by record: a sequence number, four code bytes and a length, then a body
 * that depends on the codes. Line records go to handle_line_record, headers set color_flag here,
 * and other kinds are skipped. The walk stays aligned only if the bytes each handler takes are
 * accounted for before the closing skip.
 */
#include <cstddef>
#include <cstdint>

#include "convert/conversion_state.h"
#include "convert/record_layout.h"
#include "support/pm.h"

namespace {

constexpr const char header_error[] = "EOF / read error reading header";

// Reads the rest of a header record's fixed part and sets color_flag from
// it. Returns the bytes it consumed.
std::int32_t handle_header_record(conversion_state& state) {
  input_stream& in = *state.infile;
  std::int32_t unused = 0;
  if (pm_readbiglong(in, &unused) == -1) pm_error(header_error);
  if (!in.skip(header_gap_bytes)) pm_error(in.failed() ? "seek error" : header_error);
  std::size_t available = 0;
  const unsigned char* field = in.peek(colour_field_bytes, available);
  if (available < colour_field_bytes) pm_error(header_error);
  state.color_flag = field[colour_mark_1_at] == 'X' && field[colour_mark_2_at] == 'S' ? 1 : 0;
  in.consume(colour_field_bytes);
  // Must equal the integer, gap and colour field read above, since the caller subtracts it from
  // what is left to skip.
  return header_fields_bytes;
}

}  // namespace

void scan_records(conversion_state& state) {
  input_stream& in = *state.infile;
  for (;;) {
    // The input must end exactly where a record would begin.
    if (in.at_end()) {
      // A failed read can also look like the end of the input, so it is told apart here.
      if (in.failed()) pm_error(record_error);
      return;
    }
    std::int32_t sequence = 0;
    if (pm_readbiglong(in, &sequence) == -1) pm_error(record_error);
    std::size_t available = 0;
    const unsigned char* codes = in.peek(4, available);
    if (available < 4) pm_error(record_error);
    const unsigned char code_1 = codes[0];
    const unsigned char code_2 = codes[1];
    in.consume(4);
    std::int32_t length = 0;
    if (pm_readbiglong(in, &length) == -1) pm_error(record_error);

    // A length below its kind's fixed part would move the walk backwards.
    if (length < record_prefix_bytes) pm_error("invalid record length");
    // The length covers the whole record, so the prefix already read comes off.
    std::int32_t remaining = length - record_prefix_bytes;
    if (code_1 == line_code_1 && code_2 == line_code_2) {
      if (length < line_overhead_bytes) pm_error("invalid record length");
      if (length > max_line_record_bytes) pm_error("line longer than 12000 pixels");
      // Unlike the header handler, which returns the bytes it consumed, this one returns what is
      // left to skip, or end_of_run to stop the walk early.
      remaining = handle_line_record(state, remaining);
      if (remaining == end_of_run) return;
    } else if (code_1 == header_code_1 && code_2 == header_code_2) {
      if (length < min_header_record_bytes) pm_error("invalid record length");
      remaining -= handle_header_record(state);
    }
    if (!in.skip(static_cast<std::uint64_t>(remaining))) pm_error(record_error);
  }
}
