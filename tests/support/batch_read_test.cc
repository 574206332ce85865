// Pieces of a file read at their places in batches: each piece whole where
// the file holds it, the count stopping at the first it does not, as many
// as asked whatever the batch's depth, and the same through a stream that
// started partway into its file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/batch_read.h"
#include "support/input_stream.h"
#include "tests/harness.h"

namespace {

// A file of `bytes` bytes, byte k holding k's low bits mixed.
std::string numbered(std::size_t bytes) {
  std::string s(bytes, '\0');
  for (std::size_t k = 0; k < bytes; ++k) s[k] = static_cast<char>((k * 131 + k / 251) & 0xff);
  return s;
}

struct piece_case {
  const char* name;
  std::size_t file_bytes;
  std::uint64_t first, stride;
  std::size_t length, count;
  std::size_t want;  // pieces read whole
};

const piece_case piece_cases[] = {
    {"AllWhole", 200000, 100, 3000, 1000, 60, 60},
    {"MoreThanABatch", 2000000, 7, 1500, 700, 1000, 1000},
    {"LastPieceCutShort", 10000, 0, 1000, 1200, 10, 9},  // the 10th would end at 10200
    {"EndsInsideAPiece", 10030, 50, 1000, 1000, 20, 9},  // the 10th would end at 10050
    // a large batch is halved between two processors: the file ends in
    // the second half
    {"CutInTheSecondHalf", 30500, 0, 1000, 1000, 40, 30},
    {"PastTheEnd", 5000, 6000, 10, 10, 5, 0},
    {"NothingAsked", 5000, 0, 10, 10, 0, 0},
};

class BatchRead : public testing::TestWithParam<piece_case> {};

TEST_P(BatchRead, PiecesWholeUpToTheFirstTheFileLacks) {
  const piece_case& c = GetParam();
  const std::string path = temp_path(std::string("batch-") + c.name);
  const std::string bytes = numbered(c.file_bytes);
  write_file(path, bytes);
  const int fd = open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  std::vector<unsigned char> to(c.length * std::max<std::size_t>(c.count, 1), 0xee);
  batch_read reads(fd);
  const std::size_t got = reads.read(c.first, c.stride, c.length, c.count, to.data());
  EXPECT_EQ(got, c.want) << c.name;
  for (std::size_t k = 0; k < got; ++k)
    ASSERT_EQ(std::string(reinterpret_cast<const char*>(to.data() + k * c.length), c.length),
              bytes.substr(c.first + k * c.stride, c.length))
        << c.name << " piece " << k;

  // the same through a stream that starts 13 bytes into the file: offsets
  // count from where it started
  ASSERT_EQ(lseek(fd, 13, SEEK_SET), 13);
  input_stream in(fd);
  if (c.first >= 13) {
    std::vector<unsigned char> again(to.size(), 0);
    EXPECT_EQ(in.read_strided(c.first - 13, c.stride, c.length, c.count, again.data()), got) << c.name;
    EXPECT_TRUE(std::equal(again.begin(), again.begin() + static_cast<std::ptrdiff_t>(got * c.length), to.begin()));
  }
  close(fd);
}

INSTANTIATE_TEST_SUITE_P(Files, BatchRead, testing::ValuesIn(piece_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// One reader, batch after batch, large and small, as a walk asks for them.
TEST(BatchRead, BatchAfterBatch) {
  const std::string path = temp_path("batches");
  const std::string bytes = numbered(3000000);
  write_file(path, bytes);
  const int fd = open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  batch_read reads(fd);
  std::vector<unsigned char> to(64 * 5400);
  std::uint64_t at = 0;
  for (int k = 0; k < 200; ++k) {
    const std::size_t count = k % 3 == 0 ? 3 : 24 + k % 40;
    const std::size_t length = k % 2 == 0 ? 5400 : 20;
    ASSERT_EQ(reads.read(at, 5400, length, count, to.data()), count) << k;
    for (std::size_t j = 0; j < count; ++j)
      ASSERT_EQ(std::memcmp(to.data() + j * length, bytes.data() + at + j * 5400, length), 0) << k << " piece " << j;
    at = (at + count * 5400) % 2000000;
  }
  close(fd);
}

// A stream of a block in memory reads its pieces the same way.
TEST(BatchRead, BlockInMemory) {
  const std::string bytes = numbered(50000);
  input_stream in(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  std::vector<unsigned char> to(40 * 500);
  EXPECT_EQ(in.read_strided(100, 1200, 500, 40, to.data()), 40u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(to.data()) + 39 * 500, 500), bytes.substr(100 + 39 * 1200, 500));
  EXPECT_EQ(in.read_strided(49000, 600, 500, 5, to.data()), 1u);  // the second would end at 50100
}

}  // namespace
