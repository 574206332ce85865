// The in-process reader behind the Python module: the image packed into
// memory is the command line's image, also where the block must grow past
// what it first made room for, and a failure keeps the rows before it.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "convert/scene_reader.h"
#include "tests/harness.h"

namespace {

struct read_case {
  const char* name;
  scene input;
  conversion_state settings;
  std::vector<std::string> args;  // the same request on the command line
};

conversion_state request(std::int32_t band, std::int32_t firstline, std::int32_t lastline, std::int32_t shrink = 1,
                         bool rgb = false) {
  conversion_state s;
  s.band = band;
  s.firstline = firstline;
  s.lastline = lastline;
  s.window_given = true;
  s.shrink = shrink;
  s.rgb = rgb;
  return s;
}

// Lines 1 to `lines` of bands 1 to `bands`, `pixels` each, after a header
// that declares `declared` lines (none when 0).
scene lines_of(int lines, int bands, std::size_t pixels, int declared = 0) {
  scene s;
  if (declared > 0) {
    s.add(scene_bytes::descriptor_record(1, bands > 1, bands, declared, static_cast<int>(pixels)));
  } else {
    s.add_header(bands > 1);
  }
  for (int line = 1; line <= lines; ++line)
    for (int band = 1; band <= bands; ++band) s.add_line(line, static_cast<std::int16_t>(band), pixels);
  return s;
}

const read_case read_cases[] = {
    {"Window", lines_of(40, 3, 30), request(2, 5, 20), {"-2", "0", "5", "0", "20"}},
    {"ToTheEnd", lines_of(40, 3, 30), request(3, 1, 0), {"-3", "0", "1", "0", "0"}},
    {"Composite", lines_of(40, 3, 30), request(1, 3, 0, 1, true), {"--rgb", "0", "3", "0", "0"}},
    {"Shrunk", lines_of(41, 3, 30), request(1, 1, 0, 4, true), {"--rgb", "--shrink=4", "0", "1", "0", "0"}},
    {"PastTheEnd", lines_of(40, 1, 30), request(1, 30, 100), {"-1", "0", "30", "0", "100"}},
    // more lines than the header declares: the block grows past its first size
    {"MoreThanDeclared", lines_of(300, 1, 7, 5), request(1, 1, 0), {"-1", "0", "1", "0", "0"}},
    // more rows than any first block holds
    {"Long", lines_of(17000, 1, 3), request(1, 1, 0), {"-1", "0", "1", "0", "0"}},
};

// The scene on a descriptor, as the Python module hands it over.
struct scene_file {
  std::string path = temp_path("memory-reader");
  int fd = -1;
  explicit scene_file(const std::string& bytes) {
    write_file(path, bytes);
    fd = open(path.c_str(), O_RDONLY);
  }
  ~scene_file() {
    close(fd);
    std::remove(path.c_str());
  }
};

std::string pixels_of(const memory_image& image) {
  const auto bytes = static_cast<std::size_t>(image.rows()) * static_cast<std::size_t>(image.width()) *
                     static_cast<std::size_t>(image.channels());
  return {reinterpret_cast<const char*>(image.pixels()), bytes};
}

class MemoryReader : public ::testing::TestWithParam<read_case> {};

TEST_P(MemoryReader, TheCommandLinesImage) {
  const read_case& c = GetParam();
  const outcome expected = convert(c.input, c.args, feed::file);
  ASSERT_EQ(expected.status, 0) << expected.err;
  const scene_file file(c.input.str());
  memory_image image;
  const read_outcome done = read_image(file.fd, "scene", c.settings, image);
  EXPECT_EQ(done.failure, "") << done.message;
  const pnm_header header = pnm_header_of(expected.out);
  EXPECT_EQ(header.magic, image.channels() == 3 ? "P6" : "P5");
  EXPECT_EQ(header.width, image.width());
  EXPECT_EQ(header.height, image.rows());
  EXPECT_TRUE(pnm_body(expected.out) == pixels_of(image));
}

INSTANTIATE_TEST_SUITE_P(Requests, MemoryReader, ::testing::ValuesIn(read_cases),
                         [](const auto& info) { return info.param.name; });

TEST(MemoryReaderFailures, KindAndRowsBeforeIt) {
  scene s = lines_of(20, 2, 10);
  const std::string cut = s.str().substr(0, s.start(21) + 40);  // in the pixels of line 11, band 1
  const scene_file file(cut);
  memory_image image;
  const read_outcome damaged = read_image(file.fd, "scene", request(1, 1, 0), image);
  EXPECT_EQ(damaged.failure, "damage");
  // with the lines the command line prints after it
  EXPECT_EQ(damaged.message, "EOF / read error reading a record\nin record 22 of scene, which starts at byte " +
                                 std::to_string(s.start(21)) + "\n10 rows were written before it");
  EXPECT_EQ(damaged.rows, 10);
  EXPECT_EQ(damaged.record, 22u);
  EXPECT_EQ(damaged.offset, s.start(21));
  ASSERT_EQ(image.rows(), 10);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(image.pixels()) + 90, 10),
            std::string(reinterpret_cast<const char*>(scene::pattern(10, 1, 10).data()), 10));

  const scene_file whole(s.str());
  memory_image none;
  const read_outcome lacking = read_image(whole.fd, "scene", request(3, 1, 0), none);
  EXPECT_EQ(lacking.failure, "request");
  EXPECT_EQ(lacking.message, "no line of band 3 in lines 1 to the end of scene (bands seen: 1, 2)");
}

}  // namespace
