// Line records and the image: windows, bands, the header, and what happens
// when the input does not fill the window.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/harness.h"

namespace {

using bytes = std::vector<unsigned char>;

// Three bands of lines 1 to 5, 20 pixels each.
scene five_lines() { return banded_scene(5, 3, 20); }

bytes px(int line, int band, std::size_t from = 0, std::size_t to = 20) {
  return cut(scene::pattern(line, static_cast<std::int16_t>(band), 20), from, to);
}

// Two line records written out byte by byte from the layout, not through
// the scene builder, so that a wrong layout constant shared by the builder
// and the converter cannot hide.
TEST(Golden, TwoLinesFromLiteralBytes) {
  std::string in;
  auto u32 = [&](std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) in += static_cast<char>(v >> shift);
  };
  auto line = [&](std::uint32_t number, const std::string& pixels) {
    u32(7);                          // sequence number
    in += "\xED\xED\x12\x12";        // code bytes
    u32(static_cast<std::uint32_t>(120 + pixels.size()));
    u32(number);                     // line number
    in += std::string("\x00\x01", 2);  // 16-bit field
    in += std::string("\x00\x02", 2);  // band 2
    in += std::string(12, '\x09');   // three 32-bit fields
    in += pixels;
    in += std::string(24, '\x55');   // passed over
    u32(static_cast<std::uint32_t>(pixels.size()));  // line ender
    in += std::string(60, '\x66');   // passed over
  };
  line(1, "ABCD");
  line(2, "EFGH");
  const outcome o = convert(in, {"-2", "1", "1", "3", "2"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "P5\n2 2\n255\nBCFG");
  EXPECT_EQ(o.err, "4 pixels wide\n");
}

struct window_case {
  const char* name;
  std::vector<std::string> args;
  std::string want;
};

const window_case window_cases[] = {
    // lines count from 1: the default window 0 to 3000 holds 3000 lines
    {"DefaultWindowHeaderMended", {},
     "P5\n20 5   \n255\n" + pgm(0, 0, {px(1, 1), px(2, 1), px(3, 1), px(4, 1), px(5, 1)}).substr(11)},
    {"BandTwo", {"-2", "0", "1", "0", "5"}, pgm(20, 5, {px(1, 2), px(2, 2), px(3, 2), px(4, 2), px(5, 2)})},
    {"FirstlineZeroIsOne", {"-3", "0", "0", "0", "2"}, pgm(20, 2, {px(1, 3), px(2, 3)})},
    {"FirstlineOne", {"-3", "0", "1", "0", "2"}, pgm(20, 2, {px(1, 3), px(2, 3)})},
    {"NegativeFirstline", {"-3", "0", "-5", "0", "2"}, pgm(20, 2, {px(1, 3), px(2, 3)})},
    {"BothEndsIncluded", {"-3", "2", "2", "7", "4"}, pgm(5, 3, {px(2, 3, 2, 7), px(3, 3, 2, 7), px(4, 3, 2, 7)})},
    {"FirstcolWithLastcolZero", {"-1", "10", "5", "0", "5"}, pgm(10, 1, {px(5, 1, 10, 20)})},
    {"LastcolAbovePixelCount", {"-1", "0", "3", "50", "3"}, pgm(20, 1, {px(3, 1)})},
    {"LastcolAt12000", {"-1", "0", "3", "12000", "3"}, pgm(20, 1, {px(3, 1)})},
    {"SingleLastColumn", {"-1", "19", "3", "20", "3"}, pgm(1, 1, {px(3, 1, 19, 20)})},
};

class Windows : public testing::TestWithParam<window_case> {};

TEST_P(Windows, SelectLinesAndColumns) {
  const outcome o = convert(five_lines(), GetParam().args);
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, GetParam().want);
  EXPECT_EQ(o.err, "Color image, 20 pixels wide\n");
}

INSTANTIATE_TEST_SUITE_P(Cases, Windows, testing::ValuesIn(window_cases),
                         [](const auto& info) { return std::string(info.param.name); });

struct reject_case {
  const char* name;
  std::function<scene()> input;
  std::vector<std::string> args;
  std::string out;  // what standard output holds
  std::string err;
};

const reject_case reject_cases[] = {
    // nothing reaches standard output for a window that cannot hold a pixel
    {"EmptyLineWindow", five_lines, {"0", "5", "0", "4"}, "", "bandpeel: empty line window\n"},
    {"NegativeLastline", five_lines, {"0", "0", "0", "-1"}, "", "bandpeel: empty line window\n"},
    {"ZeroWidthWindow", five_lines, {"20", "1", "0", "5"}, "", "bandpeel: column window outside the line\n"},
    {"FirstcolEqualsLastcol", five_lines, {"5", "1", "5", "5"}, "", "bandpeel: column window outside the line\n"},
    {"LastcolBeforeFirstcol", five_lines, {"8", "1", "4", "5"}, "", "bandpeel: column window outside the line\n"},
    {"NegativeFirstcol", five_lines, {"-1", "1", "0", "5"}, "", "bandpeel: column window outside the line\n"},
    {"PixelCountBeyondBuffer",
     [] {
       scene s;
       return s.add_line(1, 1, scene::pattern(1, 1, 20), 13000);
     },
     {"0", "1", "0", "1"}, "", "bandpeel: column window outside the line\n"},
    {"NegativePixelCount",
     [] {
       scene s;
       return s.add_line(1, 1, scene::pattern(1, 1, 20), -5);
     },
     {"0", "1", "0", "1"}, "", "bandpeel: column window outside the line\n"},
    // the report is out, and then no row: no header either
    {"BandWithoutMinus", five_lines, {"2", "0", "1", "0", "5"}, "", "bandpeel: no line of band -2 in lines 1 to 5 of {in} (bands seen: 1, 2, 3)\n"},
    {"FirstLineBeyondWindow",
     [] {
       scene s;
       return s.add_line(9, 1, 20).add_line(1, 1, 20);
     },
     {"0", "1", "0", "5"}, "", "bandpeel: no line of band 1 in lines 1 to 5 of {in} (bands seen: 1)\n"},
};

class Rejects : public testing::TestWithParam<reject_case> {};

TEST_P(Rejects, WithOneMessage) {
  const auto& c = GetParam();
  const outcome o = convert(c.input(), c.args);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, c.out);
  // the message, after the report line where the first line record was read
  EXPECT_EQ(fatal_line(o.err), with_name(c.err, o.name));
}

INSTANTIATE_TEST_SUITE_P(Cases, Rejects, testing::ValuesIn(reject_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// The largest line the buffer holds is taken whole.
TEST(Bounds, LineOf12000Pixels) {
  scene s;
  s.add_line(1, 1, 12000);
  const outcome o = convert(s, {"11990", "1", "0", "1"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, pgm(10, 1, {cut(scene::pattern(1, 1, 12000), 11990, 12000)}));
  EXPECT_EQ(o.err, "12000 pixels wide\n");
}

// Columns a record does not hold come out as zero, never as the bytes an
// earlier, longer line left behind.
TEST(Rows, NoStaleBytes) {
  scene s;
  s.add_line(1, 1, scene::pattern(1, 1, 20), 30);  // promises 30 pixels, holds 20
  s.add_line(2, 1, 12);
  s.add_line(3, 1, 2);
  const outcome o = convert(s, {"0", "1", "0", "3"});
  EXPECT_EQ(o.status, 0) << o.err;
  const bytes zeros(30, 0);
  auto padded = [&](bytes b) {
    b.resize(30, 0);
    return b;
  };
  EXPECT_EQ(o.out, pgm(30, 3, {padded(px(1, 1)), padded(cut(scene::pattern(2, 1, 12), 0, 12)),
                               padded(cut(scene::pattern(3, 1, 2), 0, 2))}));
  // a window that starts past a short line's end is all zero
  const outcome tail = convert(s, {"15", "1", "0", "3"});
  EXPECT_EQ(tail.out, pgm(15, 3, {cut(padded(px(1, 1)), 15, 30), bytes(15, 0), bytes(15, 0)}));
}

// A line record of exactly 120 bytes carries no pixel: accepted, and its row
// is all zero.
TEST(Rows, RecordWithoutPixels) {
  scene s;
  s.add_line(1, 1, 8).add_line(2, 1, bytes{}, 8).add_line(3, 1, 8);
  const outcome o = convert(s, {"0", "1", "0", "3"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, pgm(8, 3, {scene::pattern(1, 1, 8), bytes(8, 0), scene::pattern(3, 1, 8)}));
}

// Rows follow the input's order; the header's height caps them, and the
// rows it had no room for fail the run.
TEST(Rows, InputOrderAndCap) {
  // once a line repeats, rows follow the records, up to the header's height
  scene s;
  s.add_line(1, 1, 20).add_line(1, 1, 20).add_line(3, 1, 20).add_line(2, 1, 20).add_line(2, 1, 20);
  const outcome o = convert(s, {"0", "1", "0", "3"});
  EXPECT_EQ(o.status, 1) << o.err;
  EXPECT_EQ(o.out, pgm(20, 3, {px(1, 1), px(1, 1), px(3, 1)}));
  // a first row above the window's first line: the lines before it were
  // lost, and their zero rows count towards the height
  scene late;
  late.add_line(3, 1, 20).add_line(1, 1, 20).add_line(3, 1, 20);
  const outcome l = convert(late, {"0", "1", "0", "3"});
  EXPECT_EQ(l.status, 1) << l.err;
  EXPECT_EQ(l.out, pgm(20, 3, {bytes(20, 0), bytes(20, 0), px(3, 1)}));
}

// A line beyond the window ends the run there: what follows is not read.
TEST(Rows, LineBeyondWindowEndsTheRun) {
  scene s = five_lines();
  s.add_other(100);
  s.truncate_to(s.bytes.size() - 50);
  const outcome o = convert(s, {"-2", "0", "1", "0", "4"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, pgm(20, 4, {px(1, 2), px(2, 2), px(3, 2), px(4, 2)}));
}

// A short image: the height is mended in place where the output allows it,
// and is an error where it does not.
TEST(ShortImage, HeaderMendedOrReported) {
  scene s = five_lines();
  const bytes rows_found[] = {px(2, 1), px(3, 1), px(4, 1), px(5, 1)};
  const std::string body = pgm(0, 0, {rows_found[0], rows_found[1], rows_found[2], rows_found[3]}).substr(11);

  const outcome file = convert(s, {"0", "2", "0", "20"}, feed::file, /*seekable_out=*/true);
  EXPECT_EQ(file.status, 0);
  EXPECT_EQ(file.err, "Color image, 20 pixels wide\n");
  EXPECT_EQ(file.out, "P5\n20 4 \n255\n" + body);

  const outcome piped = convert(s, {"0", "2", "0", "20"}, feed::file, /*seekable_out=*/false);
  EXPECT_EQ(piped.status, 1);
  EXPECT_EQ(piped.err, "Color image, 20 pixels wide\nbandpeel: image incomplete: 4 of 19 rows found\n");
  EXPECT_EQ(piped.out, "P5\n20 19\n255\n" + body);
}

}  // namespace

namespace {

// Lastline 0: every selected line to the end of the scene, with a header
// that says exactly how many rows follow, whatever the output is, provided
// the input or the output is a regular file.
struct to_end_case {
  const char* name;
  feed how;
  bool seekable_out;
  std::vector<std::string> args;
  std::string out;
  std::string err;
  int status;
};

scene seven_lines() { return banded_scene(7, 2, 6); }
bytes row(int line, int band) { return scene::pattern(line, static_cast<std::int16_t>(band), 6); }

const to_end_case to_end_cases[] = {
    // counted first, so a pipe can take the image
    {"FileToPipe", feed::file, false, {"-2", "0", "1", "0", "0"},
     pgm(6, 7, {row(1, 2), row(2, 2), row(3, 2), row(4, 2), row(5, 2), row(6, 2), row(7, 2)}),
     "Color image, 6 pixels wide\n", 0},
    {"FromFirstline", feed::memory, false, {"-1", "2", "5", "4", "0"},
     pgm(2, 3, {cut(row(5, 1), 2, 4), cut(row(6, 1), 2, 4), cut(row(7, 1), 2, 4)}), "Color image, 6 pixels wide\n", 0},
    // the header leaves room for any height and is mended at the end
    {"PipeToFile", feed::pipe, true, {"-2", "0", "1", "0", "0"},
     "P5\n6 7         \n255\n" + pgm(0, 0, {row(1, 2), row(2, 2), row(3, 2), row(4, 2), row(5, 2), row(6, 2), row(7, 2)}).substr(11),
     "Color image, 6 pixels wide\n", 0},
    {"PipeToPipe", feed::pipe, false, {"-2", "0", "1", "0", "0"}, "",
     "bandpeel: Lastline 0 needs a regular file as input or output\n"
     "bandpeel: write the image to a file, or give the last line instead of 0\n", 1},
    {"NoRowInTheWindow", feed::file, false, {"-2", "0", "9", "0", "0"}, "",
     "Color image, 6 pixels wide\nbandpeel: no line of band 2 in lines 9 to the end of {in} (bands seen: 1, 2)\n", 1},
};

class ToTheLastLine : public testing::TestWithParam<to_end_case> {};

TEST_P(ToTheLastLine, ExactHeight) {
  const auto& c = GetParam();
  const outcome o = convert(seven_lines(), c.args, c.how, c.seekable_out);
  EXPECT_EQ(o.status, c.status);
  EXPECT_EQ(o.out, c.out);
  EXPECT_EQ(o.err, with_name(c.err, o.name));
}

INSTANTIATE_TEST_SUITE_P(Cases, ToTheLastLine, testing::ValuesIn(to_end_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// The count finds the damage before anything reaches standard output.
TEST(ToTheLastLine, DamageFoundByTheCount) {
  scene s = seven_lines();
  s.truncate_to(s.bytes.size() - 30);
  for (feed how : {feed::memory, feed::file}) {
    const outcome o = convert(s, {"-2", "0", "1", "0", "0"}, how, /*seekable_out=*/false);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "bandpeel: EOF / read error reading a record\nbandpeel: in record 15 of " + o.name +
                         ", which starts at byte 1706\n");
  }
}

// A damaged scene converted to a regular file leaves a whole image of the
// rows before the damage; the message and the status stay.
TEST(DamagedScene, KeepsTheRowsWritten) {
  scene s = seven_lines();
  s.truncate_to(s.start(9) + 40);  // inside line 5, band 1 (records: header, then 1/1, 1/2, 2/1, ...)
  const std::string rows = pgm(0, 0, {row(1, 2), row(2, 2), row(3, 2), row(4, 2)}).substr(11);
  const outcome file = convert(s, {"-2", "0", "1", "0", "7"}, feed::file, /*seekable_out=*/true);
  EXPECT_EQ(file.status, 1);
  EXPECT_EQ(file.out, "P5\n6 4\n255\n" + rows);
  EXPECT_EQ(file.err, "Color image, 6 pixels wide\nbandpeel: EOF / read error reading a record\nbandpeel: in record 10 of " +
                          file.name + ", which starts at byte 1076\n"
                      "bandpeel: 4 rows were written before it\n");
  // nothing changes where the header cannot be rewritten
  const outcome piped = convert(s, {"-2", "0", "1", "0", "7"}, feed::file, /*seekable_out=*/false);
  EXPECT_EQ(piped.status, 1);
  EXPECT_EQ(piped.out, "P5\n6 7\n255\n" + rows);
  // the default window's header is mended the same way
  const outcome wide = convert(s, {"-2"}, feed::file, /*seekable_out=*/true);
  EXPECT_EQ(wide.out, "P5\n6 4   \n255\n" + rows);
}

// Without a window, lines after 3000 are dropped: the run says so, and says
// how to get them.
TEST(DefaultWindow, SaysWhatItDropped) {
  const std::string note = "bandpeel: lines after 3000 not converted: give the window 0 1 0 0 for every line\n";
  scene lines_3001;
  for (int line = 1; line <= 3001; ++line) lines_3001.add_line(line, 1, 1);
  const outcome dropped = convert(lines_3001, {});
  EXPECT_EQ(dropped.status, 0);
  EXPECT_EQ(dropped.err, "1 pixels wide\n" + note);
  EXPECT_EQ(dropped.out.size(), pgm(1, 3000, {}).size() + 3000u);
  EXPECT_EQ(convert(lines_3001, {"-1"}).err, "1 pixels wide\n" + note);
  // not on a scene of 3000 lines, nor with a window given
  scene lines_3000 = lines_3001;
  lines_3000.truncate_to(lines_3001.start(3000));
  EXPECT_EQ(convert(lines_3000, {}).err, "1 pixels wide\n");
  EXPECT_EQ(convert(lines_3001, {"0", "1", "0", "3000"}).err, "1 pixels wide\n");
  const outcome all = convert(lines_3001, {"0", "1", "0", "0"});
  EXPECT_EQ(all.err, "1 pixels wide\n");
  EXPECT_EQ(all.out.size(), pgm(1, 3001, {}).size() + 3001u);
}

}  // namespace
