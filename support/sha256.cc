/*
 * Wraps nettle's incremental SHA-256 and spells digests as hex.
 */
#include "support/sha256.h"

#include <nettle/sha2.h>

// Defined here so that the header needs no nettle; the destructor is defaulted below, where this
// type is complete.
struct sha256::state {
  sha256_ctx ctx;
};

sha256::sha256() : state_(std::make_unique<state>()) { sha256_init(&state_->ctx); }
sha256::~sha256() = default;

void sha256::add(const void* data, std::size_t n) {
  sha256_update(&state_->ctx, n, static_cast<const std::uint8_t*>(data));
}

std::array<std::uint8_t, 32> sha256::digest() {
  std::array<std::uint8_t, 32> d{};
  sha256_digest(&state_->ctx, d.size(), d.data());
  return d;
}

std::string hex(const std::array<std::uint8_t, 32>& digest) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (const std::uint8_t b : digest) {
    // High four bits first, so 0xa5 becomes "a5".
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

std::string multihash_hex(const std::array<std::uint8_t, 32>& digest) { return "1220" + hex(digest); }
