// --shrink (block means) and --png (the same pixels in a PNG), in-process;
// the PNGs are read back with the PNG library's own reader.
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <functional>
#include <string>
#include <vector>

#include "convert/arguments.h"
#include "tests/harness.h"
#include "tests/invariants.h"

namespace {

using bytes = std::vector<unsigned char>;

// A scene of `lines` lines of `pixels` pixels in bands 1 to 3, where pixel
// (x, y) of band b is value(x, y, b).
scene scene_of(int lines, int pixels, const std::function<int(int, int, int)>& value) {
  scene s;
  s.add_header(true);
  for (int y = 1; y <= lines; ++y)
    for (int b = 1; b <= 3; ++b) {
      bytes row(static_cast<std::size_t>(pixels));
      for (int x = 0; x < pixels; ++x) row[static_cast<std::size_t>(x)] = static_cast<unsigned char>(value(x, y, b));
      s.add_line(y, static_cast<std::int16_t>(b), row);
    }
  return s;
}

// The shrunk band, computed directly: each block's mean of its pixels that
// are not 0 (0 is no data), halves up; 0 for a block of none.
std::string shrunk(int lines, int pixels, int n, int band, const std::function<int(int, int, int)>& value) {
  std::string out;
  for (int by = 0; by * n < lines; ++by)
    for (int bx = 0; bx * n < pixels; ++bx) {
      int sum = 0, count = 0;
      for (int y = by * n; y < std::min(lines, (by + 1) * n); ++y)
        for (int x = bx * n; x < std::min(pixels, (bx + 1) * n); ++x) {
          sum += value(x, y + 1, band);
          count += value(x, y + 1, band) != 0 ? 1 : 0;
        }
      out += static_cast<char>(count == 0 ? 0 : (2 * sum + count) / (2 * count));
    }
  return out;
}

struct shrink_case {
  const char* name;
  int lines, pixels, n;
  std::function<int(int, int, int)> value;
};

const shrink_case shrink_cases[] = {
    // 2 x 2 blocks of 0, 1, 1, 1: a mean of 0.75 rounds to 1; 0, 0, 1, 1: 0.5 rounds up
    {"ZerosAreNoData", 4, 4, 2, [](int x, int y, int b) { return (x + y + b) % 2 == 0 && x < 2 ? 0 : (x + y) % 3 == 0; }},
    // 2 x 2 blocks of 1, 2, 2, 1: 1.5 rounds up; of 0, 1, 0, 2 likewise
    {"HalvesRoundUp", 4, 4, 2, [](int x, int y, int b) { return x < 2 ? (x + y + b) % 2 + 1 : (x + y) % 2 * (x + 1) % 3; }},
    // a lost line and a black collar do not darken the blocks they touch
    {"CollarAndLostLine", 9, 12, 4, [](int x, int y, int b) { return x < 3 || y == 5 ? 0 : 100 + b * 20 + x % 3; }},
    {"EdgeBlocksHoldFewerPixels", 7, 11, 3, [](int x, int y, int b) { return (x * 37 + y * 11 + b * 5) % 256; }},
    {"WholeBlocks", 8, 8, 4, [](int x, int y, int b) { return 255 - (x * y + b) % 256; }},
    {"LargestFactor", 70, 130, 64, [](int x, int y, int b) { return (x ^ y) * b % 256; }},
    {"AllWhite", 5, 5, 2, [](int, int, int) { return 255; }},
};

class Shrink : public testing::TestWithParam<shrink_case> {};

TEST_P(Shrink, BlockMeansInEachFormat) {
  const auto& c = GetParam();
  const scene s = scene_of(c.lines, c.pixels, c.value);
  const std::string factor = "--shrink=" + std::to_string(c.n);
  const std::string window[] = {"0", "1", "0", std::to_string(c.lines)};
  const int w = (c.pixels + c.n - 1) / c.n, h = (c.lines + c.n - 1) / c.n;
  const std::string band2 = shrunk(c.lines, c.pixels, c.n, 2, c.value);

  const outcome grey = convert(s, {"-2", factor, window[0], window[1], window[2], window[3]});
  EXPECT_EQ(grey.status, 0) << grey.err;
  EXPECT_EQ(grey.out, "P5\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n" + band2);

  std::string rgb;
  const std::string r = shrunk(c.lines, c.pixels, c.n, 3, c.value), g = band2,
                    b = shrunk(c.lines, c.pixels, c.n, 1, c.value);
  for (std::size_t i = 0; i < r.size(); ++i) rgb += std::string{r[i], g[i], b[i]};
  const outcome colour = convert(s, {"--rgb", factor, window[0], window[1], window[2], window[3]});
  EXPECT_EQ(colour.status, 0) << colour.err;
  EXPECT_EQ(colour.out, "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n" + rgb);

  for (const bool composite : {false, true}) {
    const outcome png = convert(s, {composite ? "--rgb" : "-2", "--png", factor, window[0], window[1], window[2], window[3]});
    EXPECT_EQ(png.status, 0) << png.err;
    const decoded d = read_png(png.out);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.width, w);
    EXPECT_EQ(d.height, h);
    EXPECT_EQ(d.pixels, composite ? rgb : band2);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Shrink, testing::ValuesIn(shrink_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// The PNG holds exactly the pixels of the PGM or PPM of the same run.
TEST(Png, SamePixelsAsPnm) {
  const scene s = banded_scene(9, 3, 40);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-2", "0", "1", "0", "9"}, {"-1", "5", "2", "33", "8"}, {"--rgb", "0", "1", "0", "9"},
        {"--rgb", "7", "3", "0", "0"}}) {
    std::vector<std::string> png_args = args;
    png_args.insert(png_args.begin(), "--png");
    const outcome pnm = convert(s, args), png = convert(s, png_args);
    EXPECT_EQ(png.status, 0) << png.err;
    EXPECT_EQ(png.err, pnm.err);
    const decoded d = read_png(png.out);
    ASSERT_TRUE(d.ok) << args[0];
    EXPECT_TRUE(d.pixels == pnm_body(pnm.out)) << args[0] << " " << args[1];
  }
}

// A short image: mended in place on a regular file (height and checksum),
// the error elsewhere; a damaged scene keeps its rows; no row, no output.
TEST(Png, ShortDamagedAndEmpty) {
  const scene s = banded_scene(5, 3, 20);
  const outcome file = convert(s, {"--png", "-2"}, feed::file, /*seekable_out=*/true);
  EXPECT_EQ(file.status, 0) << file.err;
  decoded d = read_png(file.out);
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.height, 5);
  EXPECT_TRUE(d.pixels == pnm_body(convert(s, {"-2", "0", "1", "0", "5"}).out));
  // the header's checksum covers the mended height
  const std::string ihdr = file.out.substr(12, 17);
  const auto crc = static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(ihdr.data()), 17));
  const std::string stored = file.out.substr(29, 4);
  EXPECT_EQ(stored, std::string({static_cast<char>(crc >> 24), static_cast<char>(crc >> 16), static_cast<char>(crc >> 8),
                                 static_cast<char>(crc)}));

  const outcome piped = convert(s, {"--png", "-2", "0", "1", "0", "3000"}, feed::file, /*seekable_out=*/false);
  EXPECT_EQ(piped.status, 1);
  EXPECT_EQ(fatal_line(piped.err), "bandpeel: image incomplete: 5 of 3000 rows found\n");

  const outcome shrunk_short =
      convert(s, {"--png", "--shrink=2", "-2", "0", "1", "0", "3000"}, feed::file, /*seekable_out=*/false);
  EXPECT_EQ(fatal_line(shrunk_short.err), "bandpeel: image incomplete: 3 of 1500 rows found\n");

  scene cut = s;
  cut.truncate_to(s.start(10) + 40);  // inside line 4, band 1
  const outcome damaged = convert(cut, {"--png", "--rgb", "0", "1", "0", "5"}, feed::file, /*seekable_out=*/true);
  EXPECT_EQ(damaged.status, 1);
  EXPECT_EQ(fatal_line(damaged.err), "bandpeel: EOF / read error reading a record\n");
  d = read_png(damaged.out);
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.height, 3);
  EXPECT_TRUE(d.pixels == pnm_body(convert(s, {"--rgb", "0", "1", "0", "3"}).out));

  const outcome none = convert(s, {"--png", "-7"});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.out, "");

  // to the last line, counted first: the exact height, on a pipe too
  const outcome to_end = convert(s, {"--png", "--shrink=2", "-3", "0", "2", "0", "0"}, feed::file, false);
  EXPECT_EQ(to_end.status, 0) << to_end.err;
  d = read_png(to_end.out);
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.height, 2);
  EXPECT_EQ(d.width, 10);
}

// The PNG's height where it is not the window's: to the last line from a
// pipe (not counted first: IHDR mended at the end), and a short image ended
// by a line above the window.
TEST(Png, HeightMendedInIhdr) {
  // lines 1 to 3, then line 20000 (too far on to be lines lost) ends a
  // window of lines 1 to 12
  scene above;
  for (int line : {1, 2, 3, 20000, 4}) above.add_line(line, 1, 20);
  const struct {
    const char* name;
    scene input;
    std::vector<std::string> args;
    feed how;
    int height;
  } cases[] = {
      {"to the last line from a pipe", banded_scene(5, 3, 20), {"--png", "-2", "0", "1", "0", "0"}, feed::pipe, 5},
      {"composite to the last line from a pipe", banded_scene(5, 3, 20), {"--png", "--rgb", "0", "2", "0", "0"},
       feed::pipe, 4},
      {"shrunk to the last line from a pipe", banded_scene(5, 3, 20), {"--png", "--shrink=2", "0", "1", "0", "0"},
       feed::pipe, 3},
      {"ended by a line above the window", above, {"--png", "0", "1", "0", "12"}, feed::file, 3},
  };
  for (const auto& c : cases) {
    const outcome o = convert(c.input, c.args, c.how, /*seekable_out=*/true);
    EXPECT_EQ(o.status, 0) << c.name << ": " << o.err;
    const decoded d = read_png(o.out);
    ASSERT_TRUE(d.ok) << c.name;
    EXPECT_EQ(d.height, c.height) << c.name;
    std::vector<std::string> pnm_args = c.args;
    pnm_args.erase(pnm_args.begin());
    EXPECT_TRUE(d.pixels == pnm_body(convert(c.input, pnm_args, c.how, true).out)) << c.name;
  }
}

// Damage after whole lines: the shrunk image holds them, the part-filled
// block as its last row (the mean of the lines it has).
TEST(Shrink, DamageKeepsThePartFilledBlock) {
  const scene whole = banded_scene(5, 1, 4);
  scene cut = whole;
  cut.truncate_to(whole.start(5) - 3);  // inside line 4's tail: lines 1 to 4 are out
  for (const char* format : {"--shrink=3", "--png"}) {
    const outcome o = convert(cut, {format, "--shrink=3", "0", "1", "0", "5"}, feed::file, /*seekable_out=*/true);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(fatal_line(o.err), "bandpeel: EOF / read error reading a record\n");
    // what lines 1 to 4 alone give, shrunk
    const outcome four = convert(whole, {"--shrink=3", "0", "1", "0", "4"});
    if (std::string(format) == "--png") {
      const decoded d = read_png(o.out);
      ASSERT_TRUE(d.ok);
      EXPECT_EQ(d.height, 2);
      EXPECT_TRUE(d.pixels == pnm_body(four.out));
    } else {
      EXPECT_EQ(o.out, "P5\n2 2\n255\n" + pnm_body(four.out));
    }
  }
}

TEST(ShrinkArguments, BadFactors) {
  const scene s = banded_scene(2, 1, 8);
  for (const char* bad : {"--shrink=1", "--shrink=65", "--shrink=0", "--shrink=", "--shrink=x", "--shrink=2.5", "--shrink",
                          "--shrink=-3", "--shrink=999"}) {
    const outcome o = convert(s, {bad});
    EXPECT_EQ(o.status, 1) << bad;
    EXPECT_EQ(o.err, std::string(usage_text) + "bandpeel: --shrink takes a number from 2 to 64, as in --shrink=10\n")
        << bad;
  }
  EXPECT_EQ(convert(s, {"--shrink=64", "0", "1", "0", "2"}).status, 0);
  EXPECT_EQ(convert(s, {"--info", "--png"}).status, 1);
}

}  // namespace
