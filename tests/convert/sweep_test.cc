// Damaged input, swept byte by byte: every run ends with a sound image or a
// message, never a crash, a hang or a broken image passed off as success.
#include <gtest/gtest.h>

#include <climits>
#include <iostream>
#include <string>
#include <vector>

#include "tests/harness.h"
#include "tests/invariants.h"

namespace {

const std::vector<std::vector<std::string>> command_lines = {
    {}, {"-2"}, {"-2", "0", "1", "0", "3"}, {"-1", "4", "2", "8", "2"}, {"0", "0", "0", "0"}, {"-1", "-5", "-3", "-2", "-1"},
};

// Runs one damaged input with every command line; returns the runs made.
int sweep(const scene& s, const std::string& what) {
  for (const auto& args : command_lines) {
    for (bool seekable : {true, false}) {
      const outcome o = convert(s, args, feed::memory, seekable);
      EXPECT_EQ(check_outcome(o.status, o.out, o.err), "") << what;
    }
  }
  return static_cast<int>(command_lines.size()) * 2;
}

TEST(Sweep, EveryPrefix) {
  const scene whole = small_scene();
  int runs = 0;
  for (std::size_t size = 0; size <= whole.bytes.size(); ++size) {
    scene s = whole;
    s.truncate_to(size);
    runs += sweep(s, "prefix of " + std::to_string(size));
  }
  std::cout << "prefix sweep: " << runs << " runs\n";
}

// Every byte of every record prefix and line header, set to values that
// matter for signed and unsigned readings.
TEST(Sweep, EveryPrefixAndLineHeaderByte) {
  const scene whole = small_scene();
  int runs = 0;
  for (std::size_t r = 0; r < whole.records(); ++r) {
    const bool line = whole.bytes[whole.start(r) + 4] == 0xED;
    const std::size_t span = line ? 32 : 12;
    for (std::size_t i = 0; i < span; ++i) {
      const std::size_t at = whole.start(r) + i;
      const unsigned char original = whole.bytes[at];
      for (unsigned value : {0x00u, 0x01u, 0x7Fu, 0x80u, 0xFFu, original ^ 0x01u, original ^ 0x80u}) {
        scene s = whole;
        s.set_byte(at, static_cast<unsigned char>(value));
        runs += sweep(s, "byte " + std::to_string(at) + " = " + std::to_string(value));
      }
    }
  }
  std::cout << "byte sweep: " << runs << " runs\n";
}

TEST(Sweep, RecordLengths) {
  const scene whole = small_scene();
  const std::int64_t lengths[] = {0, 11, 12, 67, 68, 119, 120, 12120, 12121, -1, INT32_MIN, INT32_MAX};
  int runs = 0;
  for (std::size_t r = 0; r < whole.records(); ++r) {
    for (std::int64_t length : lengths) {
      scene s = whole;
      s.set_u32_be(s.start(r) + 8, static_cast<std::uint32_t>(length));
      runs += sweep(s, "record " + std::to_string(r) + " length " + std::to_string(length));
    }
  }
  std::cout << "length sweep: " << runs << " runs\n";
}

}  // namespace
