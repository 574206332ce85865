// Scenes as archives hold them: lines lost from a scene stay lost in their
// place, as zero rows, in every image mode; the new modes take whole
// scenes; Lastline 0 from a pipe to a pipe by the lines a scene declares.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/harness.h"
#include "tests/invariants.h"

namespace {

using bytes = std::vector<unsigned char>;

// Lines `numbers` of bands 1 to `bands`, 4 pixels each, in scene::pattern.
scene lines(const std::vector<int>& numbers, int bands = 1) {
  scene s;
  s.add_header(bands > 1);
  for (int line : numbers)
    for (int band = 1; band <= bands; ++band) s.add_line(line, static_cast<std::int16_t>(band), 4);
  return s;
}

// The rows of band `band` for `numbers`, 0 for a zero row.
std::string rows_of(const std::vector<int>& numbers, int band = 1) {
  std::string r;
  for (int line : numbers) {
    const bytes p = line == 0 ? bytes(4, 0) : scene::pattern(line, static_cast<std::int16_t>(band), 4);
    r.append(p.begin(), p.end());
  }
  return r;
}

// Bands 3, 2, 1 of `numbers` interleaved, 0 for a zero row.
std::string composite_rows(const std::vector<int>& numbers) {
  std::string r;
  for (int line : numbers)
    for (std::size_t x = 0; x < 4; ++x)
      for (int band : {3, 2, 1})
        r += line == 0 ? '\0' : static_cast<char>(scene::pattern(line, static_cast<std::int16_t>(band), 4)[x]);
  return r;
}

const std::string one_lost = "bandpeel: 1 line missing from the scene was written as a zero row: ";

struct lost_case {
  const char* name;
  scene input;
  std::vector<std::string> args;
  std::string image;
  std::string note;  // after the report line
};

const lost_case lost_cases[] = {
    {"OneLine", lines({1, 2, 4}), {"0", "1", "0", "4"}, pgm(4, 4, {}) + rows_of({1, 2, 0, 4}), one_lost + "3\n"},
    {"ARun", lines({1, 5}), {"0", "1", "0", "5"}, pgm(4, 5, {}) + rows_of({1, 0, 0, 0, 5}),
     "bandpeel: 3 lines missing from the scene were written as zero rows: 2-4\n"},
    {"RunsAndOne", lines({2, 4, 5, 9}), {"0", "1", "0", "9"}, pgm(4, 9, {}) + rows_of({0, 2, 0, 4, 5, 0, 0, 0, 9}),
     "bandpeel: 5 lines missing from the scene were written as zero rows: 1, 3, 6-8\n"},
    // before the first row: from the window's first line on
    {"AtTheStartOfTheWindow", lines({3, 4, 5}), {"0", "2", "0", "4"}, pgm(4, 3, {}) + rows_of({0, 3, 4}), one_lost + "2\n"},
    // lines below the window are no rows, and lose none
    {"WindowAfterTheLoss", lines({1, 3, 4, 5}), {"0", "4", "0", "5"}, pgm(4, 2, {}) + rows_of({4, 5}), ""},
    // once a row comes out of order, the image follows the records
    {"NoFillAfterARepeat", lines({1, 1, 4}), {"0", "1", "0", "4"}, pgm(4, 3, {}) + rows_of({1, 1, 4}), ""},
    {"NoFillAfterGoingBack", lines({1, 3, 2, 6}), {"0", "1", "0", "6"},
     "P5\n4 5\n255\n" + rows_of({1, 0, 3, 2, 6}), one_lost + "2\n"},
    // the window's last lines, lost while later lines come: zero rows at its end
    {"LastLineOfTheWindow", lines({1, 2, 3, 5}), {"0", "1", "0", "4"}, pgm(4, 4, {}) + rows_of({1, 2, 3, 0}),
     one_lost + "4\n"},
    {"LastLinesOfTheWindow", lines({1, 2, 7}), {"0", "1", "0", "4"}, pgm(4, 4, {}) + rows_of({1, 2, 0, 0}),
     "bandpeel: 2 lines missing from the scene were written as zero rows: 3-4\n"},
    {"CompositeLastLine", lines({1, 2, 4}, 3), {"--rgb", "0", "1", "0", "3"},
     "P6\n4 3\n255\n" + composite_rows({1, 2, 0}), one_lost + "3\n"},
    // to the last line: counted with the lost lines
    {"ToTheLastLine", lines({1, 2, 5}), {"0", "1", "0", "0"}, pgm(4, 5, {}) + rows_of({1, 2, 0, 0, 5}),
     "bandpeel: 2 lines missing from the scene were written as zero rows: 3-4\n"},
    {"Composite", lines({1, 3}, 3), {"--rgb", "0", "1", "0", "3"},
     "P6\n4 3\n255\n" + composite_rows({1, 0, 3}), one_lost + "2\n"},
    {"CompositeToTheLastLine", lines({2, 3, 6}, 3), {"--rgb"},
     "P6\n4 6\n255\n" + composite_rows({0, 2, 3, 0, 0, 6}),
     "bandpeel: 3 lines missing from the scene were written as zero rows: 1, 4-5\n"},
    // more than ten runs: ten, then "..."
    {"ManyRuns", lines({2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24}), {"0", "1", "0", "24"},
     pgm(4, 24, {}) + rows_of({0, 2, 0, 4, 0, 6, 0, 8, 0, 10, 0, 12, 0, 14, 0, 16, 0, 18, 0, 20, 0, 22, 0, 24}),
     "bandpeel: 12 lines missing from the scene were written as zero rows: 1, 3, 5, 7, 9, 11, 13, 15, 17, 19, ...\n"},
    // a jump longer than any scene is a bad line number, not a loss
    {"JumpTooLong", lines({1, 20000}), {"0", "1", "0", "0"}, pgm(4, 2, {}) + rows_of({1, 20000}), ""},
    {"Quiet", lines({1, 3}), {"-q", "0", "1", "0", "3"}, pgm(4, 3, {}) + rows_of({1, 0, 3}), ""},
};

class LostLines : public testing::TestWithParam<lost_case> {};

TEST_P(LostLines, StayInTheirPlace) {
  const auto& c = GetParam();
  for (feed how : {feed::memory, feed::file, feed::pipe}) {
    const outcome o = convert(c.input, c.args, how, /*seekable_out=*/true);
    EXPECT_EQ(o.status, 0) << o.err;
    // to the last line from a pipe, the height is mended, not counted: the
    // header's padding differs
    long long height = 0, want_height = 0;
    EXPECT_EQ(check_image(o.out, &height), "");
    check_image(c.image, &want_height);
    EXPECT_EQ(height, want_height);
    EXPECT_TRUE(pnm_body(o.out) == pnm_body(c.image)) << o.out.size() << " bytes, wanted " << c.image.size();
    const std::size_t report_end = c.args[0] == "-q" ? 0 : o.err.find('\n') + 1;
    EXPECT_EQ(o.err.substr(report_end), c.note);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, LostLines, testing::ValuesIn(lost_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// The window's last line lost, in every mode: the image has every line of
// the window, to a file and to a pipe; a window of which no row came is no
// image.
TEST(LostLines, AtTheWindowsEndInEveryMode) {
  const scene s = lines({1, 2, 3, 5, 6}, 3);
  const struct {
    std::vector<std::string> args;
    long long height;
  } modes[] = {{{"-2"}, 4}, {{"--rgb"}, 4}, {{"--png", "-2"}, 4}, {{"--shrink=2", "-3"}, 2},
               {{"--stretch", "-1"}, 4}, {{"--rgb", "--png", "--shrink=3"}, 2}};
  for (const auto& m : modes) {
    for (bool seekable : {true, false}) {
      std::vector<std::string> args = m.args;
      for (const char* w : {"0", "1", "0", "4"}) args.push_back(w);
      const outcome o = convert(s, args, feed::file, seekable);
      EXPECT_EQ(o.status, 0) << m.args[0] << o.err;
      long long height = 0;
      EXPECT_EQ(check_image(o.out, &height), "") << m.args[0];
      EXPECT_EQ(height, m.height) << m.args[0];
      EXPECT_EQ(last_line(o.err), one_lost + "4\n") << m.args[0];
    }
  }
  const outcome none = convert(lines({1, 2, 9}), {"0", "4", "0", "6"});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.out, "");
}

// The shrink averages zero rows like any other; PNG holds them too.
TEST(LostLines, ShrunkAndPng) {
  const scene s = lines({1, 3, 4});
  const outcome shrunk = convert(s, {"--shrink=2", "0", "1", "0", "4"});
  EXPECT_EQ(shrunk.status, 0) << shrunk.err;
  const outcome whole = convert(s, {"0", "1", "0", "4"});
  // block means of the 4 x 4 image, halves up: the lost line's zero row is
  // no data, and does not darken its blocks
  const std::string body = pnm_body(whole.out);
  std::string want;
  for (int by = 0; by < 2; ++by)
    for (int bx = 0; bx < 2; ++bx) {
      int sum = 0, count = 0;
      for (int y = 2 * by; y < 2 * by + 2; ++y)
        for (int x = 2 * bx; x < 2 * bx + 2; ++x) {
          const int v = static_cast<unsigned char>(body[static_cast<std::size_t>(y * 4 + x)]);
          sum += v;
          count += v != 0 ? 1 : 0;
        }
      want += static_cast<char>(count == 0 ? 0 : (2 * sum + count) / (2 * count));
    }
  EXPECT_EQ(shrunk.out, "P5\n2 2\n255\n" + want);
  const decoded d = read_png(convert(s, {"--png", "0", "1", "0", "4"}).out);
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.pixels, body);
}

// A line that has some of its bands and lacks one stays an error; a line
// none of the composite's bands has is a zero row.
TEST(LostLines, CompositeLineWithSomeBands) {
  scene s = lines({1}, 3);
  s.add_line(2, 1, 4);
  s.add_line(3, 1, 4).add_line(3, 2, 4).add_line(3, 3, 4);
  const outcome o = convert(s, {"--rgb", "0", "1", "0", "3"}, feed::file, false);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(fatal_line(o.err), "bandpeel: line 2 of " + o.name + " lacks band 3 (bands seen: 1, 2, 3)\n");
}

// Without a window, the new modes take every line of the scene; the plain
// PGM keeps lines 1 to 3000 and says so.
TEST(WholeScenes, NewModesTakeEveryLine) {
  scene s;
  s.add_header(true);
  for (int line = 1; line <= 3004; ++line)
    for (int band = 1; band <= 3; ++band) s.add_line(line, static_cast<std::int16_t>(band), 2);
  const struct {
    std::vector<std::string> args;
    int height;
  } cases[] = {{{"--rgb"}, 3004}, {{"--png", "-2"}, 3004}, {{"--shrink=2", "-1"}, 1502}, {{"--rgb", "--png"}, 3004}};
  for (const auto& c : cases) {
    for (bool seekable : {true, false}) {
      const outcome o = convert(s, c.args, feed::file, seekable);
      EXPECT_EQ(o.status, 0) << c.args[0] << o.err;
      long long height = 0;
      EXPECT_EQ(check_image(o.out, &height), "") << c.args[0];
      EXPECT_EQ(height, c.height) << c.args[0];
      EXPECT_EQ(o.err.find("not converted"), std::string::npos) << c.args[0];
    }
  }
  const outcome plain = convert(s, {"-2"});
  long long height = 0;
  EXPECT_EQ(check_image(plain.out, &height), "");
  EXPECT_EQ(height, 3000);
  EXPECT_EQ(last_line(plain.err), "bandpeel: lines after 3000 not converted: give the window 0 1 0 0 for every line\n");
  // lines 2999 and 3000 lost: the default window still ends at line 3000
  scene lost;
  lost.add_header(false);
  for (int line = 1; line <= 3005; ++line)
    if (line != 2999 && line != 3000) lost.add_line(line, 1, 2);
  for (bool seekable : {true, false}) {
    const outcome o = convert(lost, {}, feed::file, seekable);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(check_image(o.out, &height), "");
    EXPECT_EQ(height, 3000);
    EXPECT_EQ(o.out.substr(o.out.size() - 4), std::string(4, '\0'));
    EXPECT_NE(o.err.find("bandpeel: 2 lines missing from the scene were written as zero rows: 2999-3000\n"),
              std::string::npos) << o.err;
  }
}

// A line given twice inside a window of fixed height pushes the window's
// last row out: the image keeps the window's height, and the row it had no
// room for is an error, never silence; to the last line every row is kept.
TEST(WholeScenes, RowsPushedPastTheWindow) {
  const scene s = lines({1, 2, 2, 3, 4, 5});
  for (feed how : {feed::memory, feed::file, feed::pipe}) {
    for (bool seekable : {true, false}) {
      const outcome o = convert(s, {"0", "1", "0", "4"}, how, seekable);
      EXPECT_EQ(o.status, 1) << o.err;
      EXPECT_EQ(o.out, pgm(4, 4, {}) + rows_of({1, 2, 2, 3}));
      EXPECT_EQ(last_line(o.err), "bandpeel: lines 1 to 4 of " + o.name +
                                      " hold 1 row more than the window's 4 lines (a line comes more than once, or "
                                      "out of order); it was not written: give a later Lastline, or 0 for the last "
                                      "line, to keep every row\n");
    }
  }
  const outcome whole = convert(s, {"0", "1", "0", "0"});
  EXPECT_EQ(whole.status, 0) << whole.err;
  EXPECT_EQ(whole.out, pgm(4, 6, {}) + rows_of({1, 2, 2, 3, 4, 5}));
}

// Lastline 0 from a pipe to a pipe: the height is the lines the scene's
// first record declares; without a declaration it cannot be known.
TEST(WholeScenes, PipeToPipeByTheDeclaredLines) {
  auto declared = [](int declared_lines, int present) {
    scene s;
    s.add(scene_bytes::descriptor_record(1, false, 1, declared_lines, 3));
    for (int line = 1; line <= present; ++line) s.add_line(line, 1, 3);
    return s;
  };
  const std::string in = temp_path("in.spot"), out = temp_path("out");
  auto through_pipes = [&](const scene& s, const std::string& args, outcome& o) {
    write_file(in, s.str());
    o.status = shell("bash -c 'set -o pipefail; cat \"" + in + "\" | " + bandpeel_binary() + " " + args +
                         " - | cat > \"" + out + "\"'",
                     &o.err);
    o.out = read_file(out);
  };
  outcome o;
  through_pipes(declared(5, 5), "0 1 0 0", o);
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out.substr(0, 11), "P5\n3 5\n255\n");
  EXPECT_EQ(o.out.size(), 11u + 15u);
  through_pipes(declared(5, 5), "--rgb=1,1,1", o);  // the new modes take the whole scene
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out.substr(0, 11), "P6\n3 5\n255\n");
  through_pipes(declared(5, 5), "0 3 0 0", o);
  EXPECT_EQ(o.out.substr(0, 11), "P5\n3 3\n255\n");
  // shorter than declared: a short image on a pipe
  through_pipes(declared(6, 5), "0 1 0 0", o);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(fatal_line(o.err), "bandpeel: image incomplete: 5 of 6 rows found\n");
  // no declaration: the old rule
  scene plain;
  for (int line = 1; line <= 5; ++line) plain.add_line(line, 1, 3);
  through_pipes(plain, "0 1 0 0", o);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "bandpeel: Lastline 0 needs a regular file as input or output\n"
                   "bandpeel: write the image to a file, or give the last line instead of 0\n");
  EXPECT_EQ(o.out, "");
}

// More rows than declared, from a pipe to a pipe: the image keeps the
// declared height, and the rows it had no room for are an error, never
// silence.
TEST(WholeScenes, PipeToPipePastTheDeclaredLines) {
  const struct {
    const char* name;
    std::vector<int> lines;  // in file order
    std::string message;
  } cases[] = {
      {"line 5 twice", {1, 2, 3, 4, 5, 5, 6, 7, 8, 9, 10},
       "bandpeel: the scene holds 1 row more than the 10 lines its first record declares; it was not written: write "
       "the image to a file to keep every row\n"},
      {"lines past the declaration", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
       "bandpeel: the scene holds 2 rows more than the 10 lines its first record declares; they were not written: "
       "write the image to a file to keep every row\n"},
      {"a lost line past it", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12},
       "bandpeel: the scene holds 2 rows more than the 10 lines its first record declares; they were not written: "
       "write the image to a file to keep every row\n"},
      {"as declared", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, ""},
  };
  for (const auto& c : cases) {
    scene s;
    s.add(scene_bytes::descriptor_record(1, false, 1, 10, 3));
    for (int line : c.lines) s.add_line(line, 1, 3);
    const outcome o = convert(s, {"-1", "0", "1", "0", "0"}, feed::pipe, /*seekable_out=*/false);
    EXPECT_EQ(o.status, c.message.empty() ? 0 : 1) << c.name;
    EXPECT_EQ(o.out.substr(0, 12), "P5\n3 10\n255\n") << c.name;
    EXPECT_EQ(o.out.size(), 12u + 30u) << c.name;  // a valid image of its 10 rows
    EXPECT_EQ(o.err, "3 pixels wide\n" + c.message) << c.name;
    // to a file, every row is kept
    const outcome file = convert(s, {"-1", "0", "1", "0", "0"}, feed::pipe, /*seekable_out=*/true);
    EXPECT_EQ(file.status, 0) << c.name;
  }
}

}  // namespace
