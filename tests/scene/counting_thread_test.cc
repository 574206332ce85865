// A stretch's values counted on a second processor: the counts are the
// ones counted here, however the pieces lie in the file, and a file cut
// short under the thread is an error, not a histogram short of values.
#include "scene/counting_thread.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "support/fatal_error.h"
#include "support/second_processor.h"
#include "tests/harness.h"

namespace {

struct piece {
  std::size_t channel;
  std::uint64_t at;
  std::size_t n;
};

struct layout_case {
  const char* name;
  std::vector<piece> (*pieces)(std::uint64_t file_bytes);
};

// `count` pieces of n bytes, `stride` apart from `first`, the channels in turn.
std::vector<piece> strided(std::uint64_t first, std::uint64_t stride, std::size_t n, std::size_t count) {
  std::vector<piece> p;
  for (std::size_t k = 0; k < count; ++k) p.push_back({k % 3, first + k * stride, n});
  return p;
}

const layout_case layouts[] = {
    // a composite's lines, record after record
    {"RecordsOfThreeBands", [](std::uint64_t) { return strided(100, 5400, 3000, 1500); }},
    {"BackToBack", [](std::uint64_t) { return strided(0, 3000, 3000, 2000); }},
    // one band of three: gaps wider than a read takes in
    {"OneBandOfThree", [](std::uint64_t) { return strided(32, 3 * 12120, 12000, 150); }},
    // a window of a few columns: many pieces, each batch full of them
    {"FewColumns", [](std::uint64_t) { return strided(7, 61, 3, 60000); }},
    {"Backwards", [](std::uint64_t bytes) {
       std::vector<piece> p;
       for (std::uint64_t at = bytes - 4000; at > 4000; at -= 3997) p.push_back({(at / 3997) % 3, at, 2500});
       return p;
     }},
    {"Overlapping", [](std::uint64_t) { return strided(0, 700, 2000, 4000); }},
    {"WholeFileAtOnce", [](std::uint64_t bytes) { return std::vector<piece>{{1, 0, static_cast<std::size_t>(bytes)}}; }},
};

class CountingThread : public testing::TestWithParam<layout_case> {
 protected:
  static void SetUpTestSuite() {
    std::mt19937 random(7);
    std::string bytes(8 * 1024 * 1024, '\0');
    for (char& b : bytes) b = static_cast<char>(random() % 7 == 0 ? 0 : random() & 0xff);
    path_ = new std::string(temp_path("counted"));
    write_file(*path_, bytes);
    bytes_ = new std::string(std::move(bytes));
  }
  static void TearDownTestSuite() {
    delete path_;
    delete bytes_;
  }
  static std::string* path_;
  static std::string* bytes_;
};
std::string* CountingThread::path_ = nullptr;
std::string* CountingThread::bytes_ = nullptr;

TEST_P(CountingThread, SameAsCountedHere) {
  const std::vector<piece> pieces = GetParam().pieces(bytes_->size());
  const int fd = open(path_->c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  std::array<value_counter, 3> expected, here;
  std::size_t taken = 0;
  std::array<histogram, 3> aside{};
  {
    counting_thread thread(fd);
    for (const piece& p : pieces) {
      const auto* values = reinterpret_cast<const unsigned char*>(bytes_->data()) + p.at;
      expected[p.channel].add(values, p.n);
      // the caller counts what the thread does not take
      if (thread.add(p.channel, p.at, p.n))
        ++taken;
      else
        here[p.channel].add(values, p.n);
    }
    aside = thread.counts();
    EXPECT_EQ(thread.counts(), aside) << "asked again";
  }
  close(fd);
  EXPECT_GT(taken, 0u) << "the thread took no piece";
  for (std::size_t c = 0; c < 3; ++c) {
    histogram sum = here[c].total();
    for (std::size_t v = 0; v < 256; ++v) sum[v] += aside[c][v];
    EXPECT_EQ(sum, expected[c].total()) << "channel " << c;
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, CountingThread, testing::ValuesIn(layouts),
                         [](const auto& info) { return std::string(info.param.name); });

// Bytes the file no longer holds when the thread comes to them.
TEST(CountingThreadCut, ShortFileIsAnError) {
  const std::string path = temp_path("cut");
  write_file(path, std::string(10000, '\x05'));
  const int fd = open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  {
    counting_thread thread(fd);
    ASSERT_TRUE(thread.add(0, 0, 5000));
    thread.add(1, 9000, 2000);  // past the end
    try {
      thread.counts();
      ADD_FAILURE() << "no error";
    } catch (const fatal_error& e) {
      EXPECT_STREQ(e.what(), "EOF / read error reading a record");
    }
  }
  close(fd);
}

// Runs the calling thread on one processor while it lives: the converter
// then counts every value itself.
class one_processor {
 public:
  one_processor() {
    CPU_ZERO(&was_);
    sched_getaffinity(0, sizeof was_, &was_);
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    sched_setaffinity(0, sizeof one, &one);
  }
  ~one_processor() { sched_setaffinity(0, sizeof was_, &was_); }
  one_processor(const one_processor&) = delete;
  one_processor& operator=(const one_processor&) = delete;

 private:
  cpu_set_t was_;
};

// Standard error with the input's name (a fresh file each run) as "{in}".
std::string unnamed(const outcome& o) {
  std::string err = o.err;
  for (std::size_t at; !o.name.empty() && (at = err.find(o.name)) != std::string::npos;) err.replace(at, o.name.size(), "{in}");
  return err;
}

// Stretched images of a scene large enough for many batches, counted on
// one processor and on two: the same bytes, messages and status.
TEST(CountingThreadImages, SameOnOneProcessorOrTwo) {
  if (!second_processor::available()) GTEST_SKIP() << "one processor";
  scene whole = banded_scene(400, 3, 1500);
  scene cut = whole;
  cut.truncate_to(cut.str().size() * 3 / 4 + 17);
  const std::vector<std::vector<std::string>> modes = {
      {"--rgb", "--stretch", "--shrink=4"},
      {"--rgb", "--stretch"},
      {"--stretch=2,98", "-2", "--png"},
      {"--rgb", "--stretch", "--shrink=2", "--tiff"},
      {"--rgb", "--stretch", "0", "100", "0", "300"},
  };
  for (const scene* s : {&whole, &cut}) {
    for (const auto& args : modes) {
      outcome alone;
      {
        one_processor one;
        alone = convert(*s, args);
      }
      const outcome two = convert(*s, args);
      const std::string what = args[0] + " " + args[1] + (s == &cut ? ", cut" : "");
      EXPECT_EQ(two.status, alone.status) << what;
      EXPECT_EQ(two.out, alone.out) << what;
      EXPECT_EQ(unnamed(two), unnamed(alone)) << what;
    }
  }
}

}  // namespace
