// Builds SPOT distribution files byte by byte, for tests, the fuzzer's seeds,
// the sample scene and the benchmark.
//
// A scene is a list of records written back to back. Each add_* call appends
// one well-formed record; the set_* and truncate_to calls then damage the
// bytes, so a test holds exactly the input it needs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace scene_bytes {

inline void put_u32_be(std::vector<unsigned char>& out, std::size_t at, std::uint32_t v) {
  out[at] = static_cast<unsigned char>(v >> 24);
  out[at + 1] = static_cast<unsigned char>(v >> 16);
  out[at + 2] = static_cast<unsigned char>(v >> 8);
  out[at + 3] = static_cast<unsigned char>(v);
}

inline void put_u16_be(std::vector<unsigned char>& out, std::size_t at, std::uint16_t v) {
  out[at] = static_cast<unsigned char>(v >> 8);
  out[at + 1] = static_cast<unsigned char>(v);
}

// Writes `text` right-aligned in a field of `width` characters at `at`.
inline void put_ascii(std::vector<unsigned char>& out, std::size_t at, std::size_t width, const std::string& text) {
  const std::size_t pad = width > text.size() ? width - text.size() : 0;
  for (std::size_t i = 0; i < width; ++i) out[at + i] = i < pad ? ' ' : static_cast<unsigned char>(text[i - pad]);
}

// A record of `length` bytes (at least 12) with the given code bytes and a
// zeroed body.
inline std::vector<unsigned char> record(std::uint32_t sequence, const unsigned char (&codes)[4], std::size_t length) {
  std::vector<unsigned char> r(length < 12 ? 12 : length, 0);
  put_u32_be(r, 0, sequence);
  for (int i = 0; i < 4; ++i) r[4 + static_cast<std::size_t>(i)] = codes[i];
  put_u32_be(r, 8, static_cast<std::uint32_t>(length));
  return r;
}

// A header record, marked as colour or not. Longer than 68 bytes, its tail
// is zero.
inline std::vector<unsigned char> header_record(std::uint32_t sequence, bool colour, std::size_t length = 68) {
  auto r = record(sequence, {0x3F, 0xC0, 0x12, 0x12}, length);
  if (colour) {
    r[52] = 'X';
    r[61] = 'S';
  }
  return r;
}

// The image file's descriptor: a 360-byte header record that also carries
// the right-aligned ASCII fields by which other readers of the format find
// the image (file number, image records, record length, bits per pixel,
// bands, lines, pixels, prefix and suffix bytes of each image record).
inline std::vector<unsigned char> descriptor_record(std::uint32_t sequence, bool colour, int bands, int lines, int pixels) {
  auto r = header_record(sequence, colour, 360);
  put_ascii(r, 44, 4, "2");
  put_ascii(r, 180, 6, std::to_string(bands * lines));
  put_ascii(r, 186, 6, std::to_string(pixels + 120));
  put_ascii(r, 216, 4, "8");
  put_ascii(r, 232, 4, std::to_string(bands));
  put_ascii(r, 236, 8, std::to_string(lines));
  put_ascii(r, 248, 8, std::to_string(pixels));
  put_ascii(r, 276, 4, "20");
  put_ascii(r, 288, 4, "88");
  return r;
}

// A line record holding `pixels`. Its line ender says `ender` pixels, by
// default the true count.
inline std::vector<unsigned char> line_record(std::uint32_t sequence, std::int32_t line, std::int16_t band,
                                              const unsigned char* pixels, std::size_t count,
                                              std::optional<std::int32_t> ender = std::nullopt) {
  auto r = record(sequence, {0xED, 0xED, 0x12, 0x12}, count + 120);
  put_u32_be(r, 12, static_cast<std::uint32_t>(line));
  put_u16_be(r, 16, 1);
  put_u16_be(r, 18, static_cast<std::uint16_t>(band));
  for (std::size_t i = 0; i < count; ++i) r[32 + i] = pixels[i];
  put_u32_be(r, count + 56, static_cast<std::uint32_t>(ender.value_or(static_cast<std::int32_t>(count))));
  return r;
}

}  // namespace scene_bytes

class scene {
 public:
  std::vector<unsigned char> bytes;

  scene& add(const std::vector<unsigned char>& record) {
    starts_.push_back(bytes.size());
    bytes.insert(bytes.end(), record.begin(), record.end());
    return *this;
  }
  scene& add_header(bool colour, std::size_t length = 68) {
    return add(scene_bytes::header_record(next(), colour, length));
  }
  scene& add_line(std::int32_t line, std::int16_t band, const std::vector<unsigned char>& pixels,
                  std::optional<std::int32_t> ender = std::nullopt) {
    return add(scene_bytes::line_record(next(), line, band, pixels.data(), pixels.size(), ender));
  }
  // A line of `count` pixels whose values tell line, band and column apart.
  scene& add_line(std::int32_t line, std::int16_t band, std::size_t count) {
    return add_line(line, band, pattern(line, band, count));
  }
  // A record of another kind, skipped by its length.
  scene& add_other(std::size_t length, unsigned char code_1 = 0x12, unsigned char code_2 = 0x34) {
    return add(scene_bytes::record(next(), {code_1, code_2, 0x12, 0x12}, length));
  }

  // The pixels add_line(line, band, count) writes.
  static std::vector<unsigned char> pattern(std::int32_t line, std::int16_t band, std::size_t count) {
    std::vector<unsigned char> p(count);
    for (std::size_t i = 0; i < count; ++i)
      p[i] = static_cast<unsigned char>(static_cast<std::size_t>(line) * 7 + static_cast<std::size_t>(band) * 50 + i);
    return p;
  }

  // Offset where record i begins, and the number of records.
  std::size_t start(std::size_t i) const { return starts_.at(i); }
  std::size_t records() const { return starts_.size(); }
  // True when `size` bytes end exactly after a whole record.
  bool is_boundary(std::size_t size) const {
    if (size == 0 || size == bytes.size()) return true;
    for (std::size_t s : starts_)
      if (s == size) return true;
    return false;
  }

  void set_u32_be(std::size_t at, std::uint32_t v) { scene_bytes::put_u32_be(bytes, at, v); }
  void set_byte(std::size_t at, unsigned char v) { bytes.at(at) = v; }
  void truncate_to(std::size_t size) { bytes.resize(size); }
  std::string str() const { return {bytes.begin(), bytes.end()}; }

 private:
  std::uint32_t next() { return static_cast<std::uint32_t>(starts_.size() + 1); }
  std::vector<std::size_t> starts_;
};
