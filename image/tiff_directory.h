// One image file directory of a TIFF, built tag by tag and laid out as
// classic TIFF or as BigTIFF (little-endian both): the entries in the
// order of their tags, then the values too long to stand in an entry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class tiff_directory {
 public:
  void add_shorts(std::uint16_t tag, const std::vector<std::uint16_t>& values);
  void add_short(std::uint16_t tag, std::uint16_t value) { add_shorts(tag, {value}); }
  void add_long(std::uint16_t tag, std::uint32_t value);
  void add_longs(std::uint16_t tag, const std::vector<std::uint32_t>& values);
  // Offsets into the file: LONG in a classic TIFF, LONG8 in a BigTIFF.
  void add_offsets(std::uint16_t tag, const std::vector<std::uint64_t>& values);
  void add_doubles(std::uint16_t tag, const std::vector<double>& values);
  void add_ascii(std::uint16_t tag, const std::string& text);

  // The bytes the directory takes with its values, an even number.
  std::size_t bytes(bool big) const;
  // Appends the directory to `out`; it begins at `at` in the file and the
  // next directory at `next` (0: none).
  void write(std::vector<unsigned char>& out, std::uint64_t at, std::uint64_t next, bool big) const;

  // The header of a file whose first directory is at `first`.
  static void write_header(std::vector<unsigned char>& out, std::uint64_t first, bool big);
  static std::size_t header_bytes(bool big) { return big ? 16 : 8; }

 private:
  struct entry {
    std::uint16_t tag;
    std::uint16_t type;
    std::uint64_t count;
    std::vector<std::uint64_t> values;  // numbers (doubles as their bits), or the text's bytes
    std::size_t value_bytes(bool big) const;
  };
  void add(std::uint16_t tag, std::uint16_t type, std::vector<std::uint64_t> values);

  std::vector<entry> entries_;
};
