// SHA-256 of a stream of bytes, fed as they are read, and the multihash
// form catalogues name a file's checksum by.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class sha256 {
 public:
  sha256();
  ~sha256();
  sha256(const sha256&) = delete;
  sha256& operator=(const sha256&) = delete;
  void add(const void* data, std::size_t n);
  // The digest of what was added; the hash starts again empty.
  std::array<std::uint8_t, 32> digest();

 private:
  struct state;
  std::unique_ptr<state> state_;
};

// The digest as lower-case hex.
std::string hex(const std::array<std::uint8_t, 32>& digest);
// The digest as a multihash in hex: "1220" (SHA2-256, 32 bytes), then the
// digest, as STAC's file:checksum holds it.
std::string multihash_hex(const std::array<std::uint8_t, 32>& digest);
