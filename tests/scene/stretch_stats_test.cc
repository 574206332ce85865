// Pictures with contrast: --stretch maps each channel between two
// percentiles of the window's values, 0 staying "no data"; --info --stats
// gives each band's statistics. The expected values are computed here from
// the pixels themselves, independently of the program's histograms.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "convert/arguments.h"
#include "convert/conversion.h"
#include "tests/harness.h"
#include "tests/invariants.h"

namespace {

using bytes = std::vector<unsigned char>;

// One band of `rows` rows given as their pixels, lines 1 on.
scene band_of(const std::vector<bytes>& rows) {
  scene s;
  for (std::size_t r = 0; r < rows.size(); ++r) s.add_line(static_cast<std::int32_t>(r + 1), 1, rows[r]);
  return s;
}

// The nearest-rank percentile of the values that are not 0: the value at
// position ceil(p / 100 x N) (1 at least) of the sorted values.
int nearest_rank(std::vector<int> values, double p) {
  std::sort(values.begin(), values.end());
  const auto rank = std::max<std::size_t>(1, static_cast<std::size_t>(std::ceil(p / 100 * static_cast<double>(values.size()))));
  return values[rank - 1];
}

// The stretch that the percentiles of `pixels` define, from the definition.
std::function<unsigned char(unsigned char)> stretch_of(const bytes& pixels, double low, double high) {
  std::vector<int> counted;
  for (unsigned char v : pixels)
    if (v != 0) counted.push_back(v);
  if (counted.empty()) return [](unsigned char v) { return v; };
  const int lo = nearest_rank(counted, low), hi = nearest_rank(counted, high);
  const bool constant = *std::min_element(counted.begin(), counted.end()) == *std::max_element(counted.begin(), counted.end());
  return [=](unsigned char v) -> unsigned char {
    if (v == 0) return 0;
    if (constant || (lo == hi && v == lo)) return 128;
    if (v <= lo) return 1;
    if (v >= hi) return 255;
    return static_cast<unsigned char>(std::floor(1 + (v - lo) * 254.0 / (hi - lo) + 0.5));
  };
}

// What the stretch makes of each pixel.
bytes stretched(const bytes& pixels, double low, double high) {
  const auto map = stretch_of(pixels, low, high);
  bytes out;
  for (unsigned char v : pixels) out.push_back(map(v));
  return out;
}

struct stretch_case {
  const char* name;
  std::vector<bytes> rows;
  double low, high;
};

std::vector<bytes> ramp_rows() {
  std::vector<bytes> rows;
  for (int r = 0; r < 10; ++r) {
    bytes row;
    for (int x = 0; x < 20; ++x) row.push_back(static_cast<unsigned char>(20 + r * 20 + x));
    rows.push_back(row);
  }
  return rows;
}

const stretch_case stretch_cases[] = {
    {"Uniform", ramp_rows(), 2, 98},
    {"UniformWholeRange", ramp_rows(), 0, 100},
    {"NarrowPercentiles", ramp_rows(), 40, 60},
    {"TwoValues", {bytes{50, 50, 50, 200}, bytes{200, 50, 200, 50}}, 2, 98},
    {"Constant", {bytes{77, 77, 77}, bytes{77, 77, 77}}, 2, 98},
    {"AllZero", {bytes{0, 0, 0}, bytes{0, 0, 0}}, 2, 98},
    {"WithZeros", {bytes{0, 0, 10, 20, 30}, bytes{40, 50, 0, 60, 250}}, 10, 90},
    {"Clipped", {bytes{1, 2, 3, 100, 101, 102, 103, 104, 254, 255}}, 25, 75},
};

class Stretch : public testing::TestWithParam<stretch_case> {};

TEST_P(Stretch, MapsAsDefined) {
  const auto& c = GetParam();
  const scene s = band_of(c.rows);
  bytes all;
  for (const bytes& r : c.rows) all.insert(all.end(), r.begin(), r.end());
  const std::string option = "--stretch=" + std::to_string(c.low) + "," + std::to_string(c.high);
  const std::string window = std::to_string(c.rows.size());
  const outcome o = convert(s, {option, "-1", "0", "1", "0", window});
  ASSERT_EQ(o.status, 0) << o.err;
  const bytes want = stretched(all, c.low, c.high);
  EXPECT_EQ(pnm_body(o.out), std::string(want.begin(), want.end()));
  // the default is 2,98
  if (c.low == 2 && c.high == 98) {
    EXPECT_EQ(convert(s, {"--stretch", "-1", "0", "1", "0", window}).out, o.out);
  }
}

INSTANTIATE_TEST_SUITE_P(Bands, Stretch, testing::ValuesIn(stretch_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// The percentiles are the window's (columns and lines), each channel its
// own, before any shrink; the stretch maps the output pixels, in every
// format.
TEST(StretchModes, CompositeShrunkPng) {
  const scene s = banded_scene(12, 3, 30);
  const std::vector<std::string> window = {"4", "2", "25", "11"};
  auto with = [&](std::vector<std::string> options) {
    options.insert(options.end(), window.begin(), window.end());
    return options;
  };
  const outcome plain = convert(s, with({"--rgb"}));
  const std::string body = pnm_body(plain.out);
  // each channel stretched on its own
  std::string want(body.size(), '\0');
  std::function<unsigned char(unsigned char)> maps[3];
  for (std::size_t c = 0; c < 3; ++c) {
    bytes channel;
    for (std::size_t i = c; i < body.size(); i += 3) channel.push_back(static_cast<unsigned char>(body[i]));
    maps[c] = stretch_of(channel, 2, 98);
    for (std::size_t i = 0; i < channel.size(); ++i) want[i * 3 + c] = static_cast<char>(maps[c](channel[i]));
  }
  const outcome stretched_rgb = convert(s, with({"--rgb", "--stretch"}));
  ASSERT_EQ(stretched_rgb.status, 0) << stretched_rgb.err;
  EXPECT_EQ(pnm_body(stretched_rgb.out), want);
  // shrunk, then stretched: the block means of the window, mapped by the
  // window's percentiles
  const outcome shrunk = convert(s, with({"--rgb", "--stretch", "--shrink=2"}));
  ASSERT_EQ(shrunk.status, 0);
  const int w = 21, h = 10;
  std::string means;
  for (int by = 0; by < h; by += 2)
    for (int bx = 0; bx < w; bx += 2)
      for (int c = 0; c < 3; ++c) {
        int sum = 0, n = 0;
        for (int y = by; y < std::min(h, by + 2); ++y)
          for (int x = bx; x < std::min(w, bx + 2); ++x, ++n) sum += static_cast<unsigned char>(body[static_cast<std::size_t>((y * w + x) * 3 + c)]);
        means += static_cast<char>(maps[c](static_cast<unsigned char>((2 * sum + n) / (2 * n))));
      }
  EXPECT_EQ(pnm_body(shrunk.out), means);
  const decoded png = read_png(convert(s, with({"--rgb", "--stretch", "--shrink=2", "--png"})).out);
  ASSERT_TRUE(png.ok);
  EXPECT_EQ(png.pixels, means);
}

TEST(StretchModes, GoodPercentiles) {
  const scene s = banded_scene(3, 1, 8);
  for (const char* bad : {"--stretch=98,2", "--stretch=5,5", "--stretch=-1,50", "--stretch=2,101", "--stretch=a,b",
                          "--stretch=2", "--stretch=", "--stretch=2,98,99"}) {
    const outcome o = convert(s, {bad, "-1"});
    EXPECT_EQ(o.status, 1) << bad;
    EXPECT_EQ(o.err, std::string(usage_text) +
                         "bandpeel: --stretch takes two percentiles from 0 to 100, the lower first, as in --stretch=2,98\n")
        << bad;
  }
  EXPECT_EQ(convert(s, {"--stretch=0.5,99.5", "-1", "0", "1", "0", "3"}).status, 0);
  const outcome stats_alone = convert(s, {"--stats", "-1"});
  EXPECT_EQ(stats_alone.err, std::string(usage_text) + "bandpeel: --stats goes with --info, as in --info --stats\n");
  EXPECT_EQ(convert(s, {"--info", "--stretch"}).status, 1);
}

// A stretch whose image is small reads the scene once, holding the image
// until the window's values are all counted: the same bytes and messages
// as two passes over a regular file, and from a pipe, which two passes
// cannot read.
struct one_pass_case {
  const char* name;
  std::function<scene()> make;
  std::vector<std::string> args;
  bool seekable_out = true;
};

scene with_lines(const std::vector<std::int32_t>& numbers, int bands, std::size_t pixels, bool declared = false) {
  scene s;
  if (declared) s.add(scene_bytes::descriptor_record(1, bands > 1, bands, numbers.back(), static_cast<int>(pixels)));
  for (std::int32_t n : numbers)
    for (int b = 1; b <= bands; ++b) {
      bytes row(pixels);
      for (std::size_t x = 0; x < pixels; ++x) row[x] = static_cast<unsigned char>((n * 7 + b * 31 + x * 3) % 251 + (x % 9 == 0 ? 0 : 1));
      s.add_line(n, static_cast<std::int16_t>(b), row);
    }
  return s;
}

std::vector<std::int32_t> numbers(std::int32_t from, std::int32_t to, std::vector<std::int32_t> lost = {}) {
  std::vector<std::int32_t> n;
  for (std::int32_t i = from; i <= to; ++i)
    if (std::find(lost.begin(), lost.end(), i) == lost.end()) n.push_back(i);
  return n;
}

const one_pass_case one_pass_cases[] = {
    {"GreyToTheLastLine", [] { return with_lines(numbers(1, 40), 3, 30); }, {"--stretch", "-2", "0", "1", "0", "0"}},
    {"GreyToTheLastLineOntoAPipe", [] { return with_lines(numbers(1, 40), 1, 30); },
     {"--stretch", "-1", "0", "1", "0", "0"}, false},
    {"CompositeShrunk", [] { return with_lines(numbers(1, 50), 3, 41); }, {"--rgb", "--stretch", "--shrink=4", "0", "1", "0", "0"}},
    {"CompositeWindowShrunk", [] { return with_lines(numbers(1, 50), 3, 41); },
     {"--rgb=1,3,2", "--stretch=5,95", "--shrink=3", "3", "5", "20", "30"}},
    {"LostLines", [] { return with_lines(numbers(1, 30, {4, 5, 17}), 1, 20); }, {"--stretch", "--shrink=2", "-1", "0", "1", "0", "0"}},
    {"LostLinesInAWindow", [] { return with_lines(numbers(1, 30, {1, 2, 29}), 2, 20); }, {"--stretch", "-2", "0", "1", "0", "30"}},
    {"WindowPastTheEnd", [] { return with_lines(numbers(1, 20), 1, 16); }, {"--stretch", "-1", "0", "1", "0", "40"}},
    {"Declared", [] { return with_lines(numbers(1, 25), 3, 12, true); }, {"--rgb", "--stretch", "0", "1", "0", "0"}},
    {"Png", [] { return with_lines(numbers(1, 33), 3, 17); }, {"--rgb", "--stretch", "--png", "--shrink=2", "0", "1", "0", "0"}},
    // a browse image to the last line is held too, rather than counted first
    {"BrowseToTheLastLine", [] { return with_lines(numbers(1, 50, {7}), 3, 41); },
     {"--rgb", "--shrink=4", "--png", "0", "1", "0", "0"}},
    {"BrowseOntoAPipe", [] { return with_lines(numbers(1, 50), 2, 41); }, {"--shrink=5", "-2", "0", "1", "0", "0"}, false},
    {"CompositeLacksABand", [] {
       scene s = with_lines(numbers(1, 20), 3, 16);
       s.add_line(21, 1, bytes(16, 9)).add_line(21, 2, bytes(16, 9));
       return s;
     }, {"--rgb", "--shrink=4", "--stretch", "0", "1", "0", "0"}},
    {"DamagedInAWindow", [] {
       scene s = with_lines(numbers(1, 30), 1, 20);
       s.truncate_to(s.str().size() * 2 / 3);
       return s;
     }, {"--stretch", "-1", "0", "1", "0", "30"}},
};

// The messages with the input's name as "{in}".
std::string unnamed(std::string err, const std::string& name) {
  for (std::size_t at; !name.empty() && (at = err.find(name)) != std::string::npos;) err.replace(at, name.size(), "{in}");
  return err;
}

class OnePassStretch : public testing::TestWithParam<one_pass_case> {
 protected:
  void TearDown() override { set_max_held_bytes(default_max_held_bytes); }
};

TEST_P(OnePassStretch, SameAsTwoPasses) {
  const one_pass_case& c = GetParam();
  const scene s = c.make();
  set_max_held_bytes(0);
  const outcome two = convert(s, c.args, feed::file, c.seekable_out);
  set_max_held_bytes(default_max_held_bytes);
  // without a stretch, a pipe is read as before (see LostLines, WholeScenes)
  const bool stretch =
      std::any_of(c.args.begin(), c.args.end(), [](const std::string& a) { return a.rfind("--stretch", 0) == 0; });
  for (feed how : stretch ? std::vector<feed>{feed::file, feed::pipe} : std::vector<feed>{feed::file}) {
    const outcome one = convert(s, c.args, how, c.seekable_out);
    EXPECT_EQ(one.status, two.status) << (how == feed::pipe ? "pipe" : "file");
    EXPECT_EQ(one.out, two.out) << (how == feed::pipe ? "pipe" : "file");
    EXPECT_EQ(unnamed(one.err, one.name), unnamed(two.err, two.name)) << (how == feed::pipe ? "pipe" : "file");
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, OnePassStretch, testing::ValuesIn(one_pass_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A damaged scene to the last line: two passes cannot count its rows;
// they mend the header at the end where the output allows, and write
// nothing onto a pipe. The held image does the same, in one read.
TEST(OnePassStretchDamage, ToTheLastLine) {
  scene s = with_lines(numbers(1, 30), 1, 20);
  s.truncate_to(s.str().size() / 2 + 5);
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--stretch", "-1", "0", "1", "0", "0"},
                                              std::vector<std::string>{"--shrink=4", "-1", "0", "1", "0", "0"}}) {
    for (bool seekable_out : {true, false}) {
      set_max_held_bytes(0);
      const outcome two = convert(s, args, feed::file, seekable_out);
      set_max_held_bytes(default_max_held_bytes);
      const outcome one = convert(s, args, feed::file, seekable_out);
      EXPECT_EQ(one.status, 1);
      EXPECT_EQ(one.out, two.out) << args[0] << seekable_out;
      EXPECT_EQ(unnamed(one.err, one.name), unnamed(two.err, two.name)) << args[0] << seekable_out;
      EXPECT_EQ(one.out.empty(), !seekable_out);
    }
  }
}

// The image a stretch holds is bounded: past it, from a pipe, a clear
// error and nothing written; from a regular file, two passes, whatever the
// size.
TEST(OnePassStretchDamage, HeldImageIsBounded) {
  const scene s = with_lines(numbers(1, 40), 1, 30);
  const std::vector<std::string> args = {"--stretch", "-1", "0", "1", "0", "0"};
  const outcome whole = convert(s, args);
  set_max_held_bytes(600);  // 20 rows of 30
  const outcome piped = convert(s, args, feed::pipe);
  const outcome file = convert(s, args);
  set_max_held_bytes(default_max_held_bytes);
  EXPECT_EQ(piped.status, 1);
  EXPECT_EQ(piped.out, "");
  EXPECT_EQ(fatal_line(piped.err), "bandpeel: the image --stretch holds in memory passes 0 MiB\n");
  EXPECT_NE(piped.err.find("read the scene from a regular file"), std::string::npos) << piped.err;
  EXPECT_EQ(file.status, 0);
  EXPECT_EQ(file.out, whole.out);
}

// --stats counts the pixels the line ender gives, never the padding of the
// record after them.
TEST(Stats, OnlyThePixelsTheEnderGives) {
  scene s;
  s.add_line(1, 1, bytes{10, 20, 30, 200, 200}, 3).add_line(2, 1, bytes{40, 50, 60, 200, 200}, 3);
  const auto j = nlohmann::json::parse(convert(s, {"--info=json", "--stats"}).out);
  const auto& stats = j.at("bands")[0].at("stats");
  EXPECT_EQ(stats.at("max"), 60);
  EXPECT_EQ(stats.at("mean"), 35.0);
  EXPECT_EQ(stats.at("histogram")[200], 0);
}

// --stats: each band's statistics over all its pixels, computed here from
// the pixels.
TEST(Stats, TextAndJson) {
  scene s;
  const bytes band1_rows[] = {bytes{10, 20, 30, 0}, bytes{40, 50, 0, 0}};
  s.add_line(1, 1, band1_rows[0]).add_line(1, 2, bytes{7, 7, 7, 7});
  s.add_line(2, 1, band1_rows[1]).add_line(2, 2, bytes{0, 0, 0, 0});
  const outcome text = convert(s, {"--info", "--stats"});
  EXPECT_EQ(text.status, 0) << text.err;
  // band 1: values 10..50 (mean 30, population stddev sqrt(200)), 3 zeros
  EXPECT_NE(text.out.find("\nband 1 stats: min 10, max 50, mean 30.00, stddev 14.14, zeros 3, saturated 0, p2 10, p50 30, p98 50\n"
                          "band 2 stats: min 7, max 7, mean 7.00, stddev 0.00, zeros 4, saturated 0, p2 7, p50 7, p98 7\n"),
            std::string::npos)
      << text.out;
  const auto j = nlohmann::json::parse(convert(s, {"--info=json", "--stats"}).out);
  const auto& stats = j.at("bands")[0].at("stats");
  EXPECT_EQ(stats.at("min"), 10);
  EXPECT_EQ(stats.at("mean"), 30.0);
  EXPECT_EQ(stats.at("zeros"), 3);
  EXPECT_EQ(stats.at("p50"), 30);
  std::vector<std::uint64_t> histogram(256, 0);
  for (const bytes& r : band1_rows)
    for (unsigned char v : r) ++histogram[v];
  EXPECT_EQ(stats.at("histogram"), nlohmann::json(histogram));
  // without --stats, nothing of the pixels
  EXPECT_EQ(convert(s, {"--info"}).out.find("stats"), std::string::npos);
  EXPECT_FALSE(nlohmann::json::parse(convert(s, {"--info=json"}).out).at("bands")[0].contains("stats"));
  // a band with no value but 0
  scene dark;
  dark.add_line(1, 3, bytes{0, 0});
  EXPECT_NE(convert(dark, {"--info", "--stats"}).out.find("\nband 3 stats: no value but 0, zeros 2\n"), std::string::npos);
  // saturated pixels, at 255, counted
  scene bright;
  bright.add_line(1, 1, bytes{255, 10, 255, 0}).add_line(2, 1, bytes{255, 20, 30, 40});
  EXPECT_NE(convert(bright, {"--info", "--stats"}).out.find(", zeros 1, saturated 3, "), std::string::npos);
  EXPECT_EQ(nlohmann::json::parse(convert(bright, {"--info=json", "--stats"}).out).at("bands")[0].at("stats").at(
                "saturated"),
            3);
}

}  // namespace
