/*
 * Builds a TIFF directory in memory and serialises it in the classic or the BigTIFF layout. The
 * typed add functions all end in add, which holds each value as 64 bits whatever its type; the
 * layout is chosen only on output, by `big`. bytes and write compute the same layout separately,
 * so a change to entry sizes, inlining or padding must be made in both.
 */
#include "image/tiff_directory.h"

#include <algorithm>
#include <bit>

namespace {

constexpr std::uint16_t ascii = 2, short_type = 3, long_type = 4, double_type = 12, long8 = 16;

// Types without a case count as 8 bytes, which fits double_type and long8; a new type of another
// size needs its own case.
std::size_t type_bytes(std::uint16_t type) {
  switch (type) {
    case ascii:
      return 1;
    case short_type:
      return 2;
    case long_type:
      return 4;
    default:
      return 8;
  }
}

// Low byte first, matching the "II" mark in the header; bits above `bytes` are dropped.
void put_le(std::vector<unsigned char>& out, std::uint64_t value, std::size_t bytes) {
  for (std::size_t i = 0; i < bytes; ++i) out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

}  // namespace

// Classic TIFF has no 8-byte integer, so long8 shrinks to long_type there: three offsets take 24
// bytes when big, else 12.
std::size_t tiff_directory::entry::value_bytes(bool big) const {
  const std::uint16_t t = type == long8 && !big ? long_type : type;
  return type_bytes(t) * static_cast<std::size_t>(count);
}

void tiff_directory::add(std::uint16_t tag, std::uint16_t type, std::vector<std::uint64_t> values) {
  const std::uint64_t count = values.size();
  // Keeps the entries in ascending tag order, as TIFF requires, with one entry a tag: adding a tag
  // again replaces its type and values.
  auto at = std::lower_bound(entries_.begin(), entries_.end(), tag,
                             [](const entry& e, std::uint16_t t) { return e.tag < t; });
  if (at != entries_.end() && at->tag == tag) {
    *at = entry{tag, type, count, std::move(values)};
  } else {
    entries_.insert(at, entry{tag, type, count, std::move(values)});
  }
}

void tiff_directory::add_shorts(std::uint16_t tag, const std::vector<std::uint16_t>& values) {
  add(tag, short_type, {values.begin(), values.end()});
}

void tiff_directory::add_long(std::uint16_t tag, std::uint32_t value) { add(tag, long_type, {value}); }

void tiff_directory::add_longs(std::uint16_t tag, const std::vector<std::uint32_t>& values) {
  add(tag, long_type, {values.begin(), values.end()});
}

void tiff_directory::add_offsets(std::uint16_t tag, const std::vector<std::uint64_t>& values) {
  add(tag, long8, values);
}

void tiff_directory::add_doubles(std::uint16_t tag, const std::vector<double>& values) {
  std::vector<std::uint64_t> bits;
  bits.reserve(values.size());
  // The bit pattern is kept, not the number converted, so put_le writes the double's own eight
  // bytes.
  for (double v : values) bits.push_back(std::bit_cast<std::uint64_t>(v));
  add(tag, double_type, std::move(bits));
}

void tiff_directory::add_ascii(std::uint16_t tag, const std::string& text) {
  std::vector<std::uint64_t> bytes(text.begin(), text.end());
  for (auto& b : bytes) b &= 0xff;
  bytes.push_back(0);  // the count holds the terminating NUL
  add(tag, ascii, std::move(bytes));
}

std::size_t tiff_directory::bytes(bool big) const {
  const std::size_t inline_room = big ? 8 : 4;
  std::size_t n = big ? 8 + 20 * entries_.size() + 8 : 2 + 12 * entries_.size() + 4;
  for (const auto& e : entries_) {
    const std::size_t v = e.value_bytes(big);
    // Values that just fill the entry's field stay inside it. Longer ones are rounded up to even,
    // as write pads them: a classic 5-byte text adds 6.
    if (v > inline_room) n += v + (v & 1);
  }
  return n;
}

void tiff_directory::write(std::vector<unsigned char>& out, std::uint64_t at, std::uint64_t next, bool big) const {
  const std::size_t inline_room = big ? 8 : 4;
  const std::size_t offset_bytes = big ? 8 : 4;
  // `at` is the file offset where this directory will begin, whatever `out` already holds. The
  // fixed part has an even length, so value offsets are even only if `at` is.
  std::uint64_t values_at = at + (big ? 8 + 20 * entries_.size() + 8 : 2 + 12 * entries_.size() + 4);
  std::vector<unsigned char> values;
  auto put_values = [big](std::vector<unsigned char>& to, const entry& e) {
    const std::uint16_t t = e.type == long8 && !big ? long_type : e.type;
    for (std::uint64_t v : e.values) put_le(to, v, type_bytes(t));
  };
  put_le(out, entries_.size(), big ? 8 : 2);
  for (const auto& e : entries_) {
    put_le(out, e.tag, 2);
    put_le(out, e.type == long8 && !big ? long_type : e.type, 2);
    put_le(out, e.count, big ? 8 : 4);
    const std::size_t v = e.value_bytes(big);
    if (v <= inline_room) {
      const std::size_t before = out.size();
      put_values(out, e);
      // Short values sit at the start of the field; the zeros keep every entry the same length.
      out.resize(before + inline_room, 0);
    } else {
      // The offset must be taken before this entry's values are appended, while values.size()
      // still marks their start.
      put_le(out, values_at + values.size(), offset_bytes);
      put_values(values, e);
      if (values.size() & 1) values.push_back(0);  // values begin on a word boundary
    }
  }
  put_le(out, next, offset_bytes);
  out.insert(out.end(), values.begin(), values.end());
}

// Writes 16 bytes when big, else 8; `first` is the file offset of the first directory.
void tiff_directory::write_header(std::vector<unsigned char>& out, std::uint64_t first, bool big) {
  out.push_back('I');
  out.push_back('I');
  if (big) {
    put_le(out, 43, 2);
    put_le(out, 8, 2);  // the size of an offset
    put_le(out, 0, 2);
    put_le(out, first, 8);
  } else {
    put_le(out, 42, 2);
    put_le(out, first, 4);
  }
}
