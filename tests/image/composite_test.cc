// The colour composite (--rgb): bands to channels, windows, the line
// assembly rules, and the interleaving itself.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "convert/arguments.h"
#include "image/interleave.h"
#include "tests/harness.h"

namespace {

using bytes = std::vector<unsigned char>;

// Pixels [from, to) of line `line`, band `band`, as add_line(line, band, 10)
// wrote them.
bytes px(int line, int band, std::size_t from = 0, std::size_t to = 10) {
  return cut(scene::pattern(line, static_cast<std::int16_t>(band), 10), from, to);
}

// A binary PPM of rows given as (red, green, blue) rows.
std::string ppm(int width, int height, const std::vector<std::array<bytes, 3>>& rows) {
  std::string s = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
  for (const auto& row : rows)
    for (std::size_t i = 0; i < row[0].size(); ++i)
      for (const auto& channel : row) s += static_cast<char>(channel[i]);
  return s;
}

// Line `line` with bands r, g, b as its channels, columns [from, to).
std::array<bytes, 3> rgb(int line, int r, int g, int b, std::size_t from = 0, std::size_t to = 10) {
  return {px(line, r, from, to), px(line, g, from, to), px(line, b, from, to)};
}

scene four_lines() { return banded_scene(4, 3, 10); }

// Lines 1 to 3 with the bands of each line stored in `order`.
scene stored(const std::vector<int>& order, int lines = 3) {
  scene s;
  s.add_header(true);
  for (int line = 1; line <= lines; ++line)
    for (int band : order) s.add_line(line, static_cast<std::int16_t>(band), 10);
  return s;
}

struct rgb_case {
  const char* name;
  std::function<scene()> input;
  std::vector<std::string> args;
  bool seekable_out;
  std::string out;
  std::string err;  // after the report line
  int status;
};

const rgb_case rgb_cases[] = {
    {"Default321", four_lines, {"--rgb", "0", "1", "0", "4"}, true,
     ppm(10, 4, {rgb(1, 3, 2, 1), rgb(2, 3, 2, 1), rgb(3, 3, 2, 1), rgb(4, 3, 2, 1)}), "", 0},
    {"OtherOrder", four_lines, {"0", "2", "0", "3", "--rgb=1,3,2"}, true, ppm(10, 2, {rgb(2, 1, 3, 2), rgb(3, 1, 3, 2)}),
     "", 0},
    {"BandNamedTwice", four_lines, {"--rgb=2,2,1", "0", "1", "0", "2"}, true, ppm(10, 2, {rgb(1, 2, 2, 1), rgb(2, 2, 2, 1)}),
     "", 0},
    {"Window", four_lines, {"--rgb", "2", "2", "7", "3"}, true, ppm(5, 2, {rgb(2, 3, 2, 1, 2, 7), rgb(3, 3, 2, 1, 2, 7)}),
     "", 0},
    {"BandsStored231", [] { return stored({2, 3, 1}); }, {"--rgb", "0", "1", "0", "3"}, true,
     ppm(10, 3, {rgb(1, 3, 2, 1), rgb(2, 3, 2, 1), rgb(3, 3, 2, 1)}), "", 0},
    // a band not named may come first and sets the image up
    {"FirstRecordOfABandNotNamed", [] { return stored({4, 1, 2, 3}, 2); }, {"--rgb", "0", "1", "0", "2"}, true,
     ppm(10, 2, {rgb(1, 3, 2, 1), rgb(2, 3, 2, 1)}), "", 0},
    {"MissingBandOnOneLine",
     [] {
       scene s;
       s.add_line(1, 1, 10).add_line(1, 2, 10).add_line(1, 3, 10).add_line(2, 2, 10).add_line(2, 3, 10).add_line(3, 1, 10);
       return s;
     },
     {"--rgb", "0", "1", "0", "3"}, false, ppm(10, 3, {rgb(1, 3, 2, 1)}), "bandpeel: line 2 of {in} lacks band 1 (bands seen: 1, 2, 3)\n", 1},
    {"MissingBandAtTheEnd",
     [] {
       scene s;
       s.add_line(1, 3, 10).add_line(1, 2, 10);
       return s;
     },
     {"--rgb", "0", "1", "0", "3"}, false, "", "bandpeel: line 1 of {in} lacks band 1 (bands seen: 2, 3)\n", 1},
    {"NotInterleavedByLine", [] { return stored({1}, 3).add_line(1, 2, 10).add_line(1, 3, 10); },
     {"--rgb", "0", "1", "0", "3"}, false, "", "bandpeel: line 1 of {in} lacks band 3 (bands seen: 1)\n", 1},
    {"ShortSceneOnAFile", four_lines, {"--rgb", "0", "2", "0", "9"}, true,
     "P6\n10 3\n255\n" + ppm(0, 0, {rgb(2, 3, 2, 1), rgb(3, 3, 2, 1), rgb(4, 3, 2, 1)}).substr(11), "", 0},
    {"ShortSceneOnAPipe", four_lines, {"--rgb", "0", "2", "0", "9"}, false,
     ppm(10, 8, {rgb(2, 3, 2, 1), rgb(3, 3, 2, 1), rgb(4, 3, 2, 1)}), "bandpeel: image incomplete: 3 of 8 rows found\n", 1},
    {"ToTheLastLine", four_lines, {"--rgb", "0", "3", "0", "0"}, false, ppm(10, 2, {rgb(3, 3, 2, 1), rgb(4, 3, 2, 1)}), "",
     0},
    {"NoLineInTheWindow", four_lines, {"--rgb", "0", "7", "0", "9"}, true, "",
     "bandpeel: no line of bands 3, 2, 1 in lines 7 to 9 of {in} (bands seen: 1, 2, 3)\n", 1},
    // a band the scene does not have is missing from its first line
    {"BandTheSceneLacks", four_lines, {"--rgb=3,2,7", "0", "1", "0", "4"}, true, "", "bandpeel: line 1 of {in} lacks band 7 (bands seen: 1, 2, 3)\n", 1},
    // a line above the window ends the run, once the line at hand is whole
    {"LineAboveTheWindow", four_lines, {"--rgb", "0", "1", "0", "2"}, true, ppm(10, 2, {rgb(1, 3, 2, 1), rgb(2, 3, 2, 1)}),
     "", 0},
    // a line repeated whole gives two rows, as with one band
    {"LineRepeated", [] { return stored({1, 2, 3}, 1).add_line(1, 1, 10).add_line(1, 2, 10).add_line(1, 3, 10); },
     {"--rgb", "0", "1", "0", "2"}, true, "P6\n10 2\n255\n" + ppm(0, 0, {rgb(1, 3, 2, 1), rgb(1, 3, 2, 1)}).substr(11), "",
     0},
    // a line repeated whole never makes more rows than the header says; the
    // row pushed out is an error
    {"LineRepeatedPastTheWindow",
     [] {
       scene s;
       s.add_header(true);
       for (int line : {1, 2, 2, 3})
         for (int band = 1; band <= 3; ++band) s.add_line(line, static_cast<std::int16_t>(band), 10);
       return s;
     },
     {"--rgb", "0", "1", "0", "3"}, false, ppm(10, 3, {rgb(1, 3, 2, 1), rgb(2, 3, 2, 1), rgb(2, 3, 2, 1)}),
     "bandpeel: lines 1 to 3 of {in} hold 1 row more than the window's 3 lines (a line comes more than once, or out "
     "of order); it was not written: give a later Lastline, or 0 for the last line, to keep every row\n",
     1},
};

class Composite : public testing::TestWithParam<rgb_case> {};

TEST_P(Composite, ChannelsAndRules) {
  const auto& c = GetParam();
  for (feed how : {feed::memory, feed::file}) {
    const outcome o = convert(c.input(), c.args, how, c.seekable_out);
    EXPECT_EQ(o.status, c.status) << o.err;
    EXPECT_TRUE(o.out == c.out) << o.out.size() << " bytes, wanted " << c.out.size();
    const std::size_t report_end = o.err.find('\n') + 1;
    EXPECT_EQ(o.err.substr(report_end), with_name(c.err, o.name)) << o.err;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Composite, testing::ValuesIn(rgb_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// To the last line, where the lines are counted first: a last line that
// lacks a band is found by the count, before any row or report goes out.
TEST(CompositeToTheLastLine, LackingBandFoundBeforeAnyRow) {
  scene s = four_lines();
  s.add_line(5, 3, 10);
  for (feed how : {feed::memory, feed::file}) {
    const outcome o = convert(s, {"--rgb", "0", "1", "0", "0"}, how, /*seekable_out=*/true);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, "bandpeel: line 5 of " + o.name + " lacks band 2 (bands seen: 1, 2, 3)\n");
    EXPECT_EQ(o.out, "");
  }
}

// A damaged scene keeps its rows, as a single band does.
TEST(CompositeDamage, KeepsTheRowsWritten) {
  scene s = four_lines();
  s.truncate_to(s.start(8) + 40);  // inside line 3, band 2
  const outcome o = convert(s, {"--rgb", "0", "1", "0", "4"}, feed::file, /*seekable_out=*/true);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "Color image, 10 pixels wide\nbandpeel: EOF / read error reading a record\nbandpeel: in record 9 of " +
                       o.name + ", which starts at byte 978\n"
                   "bandpeel: 2 rows were written before it\n");
  EXPECT_TRUE(o.out == "P6\n10 2\n255\n" + ppm(0, 0, {rgb(1, 3, 2, 1), rgb(2, 3, 2, 1)}).substr(11));
}

// Columns a record does not reach are zero in its channel, never what an
// earlier line left there.
TEST(CompositeRows, NoStaleBytes) {
  scene s;
  s.add_line(1, 1, 10).add_line(1, 2, 10).add_line(1, 3, 10);
  s.add_line(2, 1, 4).add_line(2, 2, 10).add_line(2, 3, 6);
  const outcome o = convert(s, {"--rgb", "0", "1", "0", "2"});
  auto padded = [](bytes b) {
    b.resize(10, 0);
    return b;
  };
  const std::array<bytes, 3> line2 = {padded(cut(scene::pattern(2, 3, 6), 0, 6)), px(2, 2),
                                      padded(cut(scene::pattern(2, 1, 4), 0, 4))};
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_TRUE(o.out == ppm(10, 2, {rgb(1, 3, 2, 1), line2}));
}

struct usage_case {
  const char* name;
  std::vector<std::string> args;
  const char* detail;  // the line after the usage line, if any
};

const usage_case usage_cases[] = {
    {"PositionalBand", {"--rgb", "-2"}, "bandpeel: --rgb takes its bands as --rgb=R,G,B\n"},
    {"PositionalBandAndWindow", {"-2", "0", "1", "0", "3", "--rgb"}, "bandpeel: --rgb takes its bands as --rgb=R,G,B\n"},
    {"WithInfo", {"--rgb", "--info"}, nullptr},
    {"TwoBands", {"--rgb=3,2"}, "bandpeel: --rgb takes three band numbers, as in --rgb=3,2,1\n"},
    {"FourBands", {"--rgb=3,2,1,4"}, "bandpeel: --rgb takes three band numbers, as in --rgb=3,2,1\n"},
    {"BandZero", {"--rgb=0,2,1"}, "bandpeel: --rgb takes three band numbers, as in --rgb=3,2,1\n"},
    {"BandTooLarge", {"--rgb=32768,2,1"}, "bandpeel: --rgb takes three band numbers, as in --rgb=3,2,1\n"},
    {"NotNumbers", {"--rgb=red,green,blue"}, "bandpeel: --rgb takes three band numbers, as in --rgb=3,2,1\n"},
    {"Empty", {"--rgb="}, "bandpeel: --rgb takes three band numbers, as in --rgb=3,2,1\n"},
};

class CompositeUsage : public testing::TestWithParam<usage_case> {};

TEST_P(CompositeUsage, IsTheUsageError) {
  const auto& c = GetParam();
  const outcome o = convert(four_lines(), c.args);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, std::string(usage_text) + (c.detail != nullptr ? c.detail : ""));
}

INSTANTIATE_TEST_SUITE_P(Cases, CompositeUsage, testing::ValuesIn(usage_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// The processor's shuffles and the byte loop give the same triples, for
// every length around the 16-pixel step and with a row used twice.
TEST(Interleave, FastAndScalarAgree) {
  std::mt19937 random(7);
  bytes r(4200), g(4200), b(4200);
  for (auto* row : {&r, &g, &b})
    for (auto& v : *row) v = static_cast<unsigned char>(random());
  for (std::size_t n : {0u, 1u, 15u, 16u, 17u, 31u, 32u, 33u, 47u, 48u, 100u, 4096u, 4200u}) {
    for (int twice = 0; twice < 2; ++twice) {
      const unsigned char* green = twice != 0 ? r.data() : g.data();
      bytes fast(3 * n + 1, 0xAA), slow(3 * n + 1, 0xAA);
      interleave_rgb(r.data(), green, b.data(), n, fast.data());
      interleave_rgb_scalar(r.data(), green, b.data(), n, slow.data());
      EXPECT_EQ(fast, slow) << n;
      if (n > 0) {
        EXPECT_EQ(slow[3 * n - 1], b[n - 1]);
      }
      EXPECT_EQ(fast[3 * n], 0xAA) << "wrote past the end at " << n;
    }
  }
}

}  // namespace
