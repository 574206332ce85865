#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "support/pm.h"
#include "tests/print_case.h"

namespace {

struct long_case {
  const char* name;
  std::string bytes;
  std::int32_t want;
};

// Byte order, the top-bit shift (undefined on an int, caught under UBSan)
// and all-ones, which is a value and not the error result.
const long_case long_cases[] = {
    {"ByteOrder", std::string("\x01\x02\x03\x04", 4), 0x01020304},
    {"TopBitSet", std::string("\x80\x00\x00\x00", 4), INT32_MIN},
    {"AllOnes", std::string("\xff\xff\xff\xff", 4), -1},
    {"Largest", std::string("\x7f\xff\xff\xff", 4), INT32_MAX},
};

class ReadBigLong : public testing::TestWithParam<long_case> {};

TEST_P(ReadBigLong, DecodesAndMovesOn) {
  const std::string bytes = GetParam().bytes + "\x05";
  input_stream in(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  std::int32_t value = 0;
  ASSERT_EQ(pm_readbiglong(in, &value), 0);
  EXPECT_EQ(value, GetParam().want);
  std::int16_t next = 0;
  EXPECT_EQ(pm_readbigshort(in, &next), -1);  // one byte left: not enough
}

INSTANTIATE_TEST_SUITE_P(Values, ReadBigLong, testing::ValuesIn(long_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ReadBigShort, SignedBigEndian) {
  const std::string bytes("\x80\x00\xff\xff\x01\x02", 6);
  input_stream in(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  std::int16_t a = 0, b = 0, c = 0;
  ASSERT_EQ(pm_readbigshort(in, &a), 0);
  ASSERT_EQ(pm_readbigshort(in, &b), 0);
  ASSERT_EQ(pm_readbigshort(in, &c), 0);
  EXPECT_EQ(a, -32768);
  EXPECT_EQ(b, -1);
  EXPECT_EQ(c, 0x0102);
}

// A short read must fail, never decode bytes past the end.
TEST(ReadBigLong, ShortInputFails) {
  for (std::size_t size = 0; size < 4; ++size) {
    const std::string bytes("\x01\x02\x03", size);
    input_stream in(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    std::int32_t value = 7;
    EXPECT_EQ(pm_readbiglong(in, &value), -1) << size;
  }
}

TEST(PmError, ThrowsTheMessage) {
  try {
    pm_error("seek error");
    FAIL();
  } catch (const fatal_error& e) {
    EXPECT_STREQ(e.what(), "seek error");
  }
}

}  // namespace
