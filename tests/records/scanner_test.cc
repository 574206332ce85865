// The record walk: header records, records of other kinds, record lengths
// and truncation at every byte.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "support/input_stream.h"
#include "tests/harness.h"

namespace {

// A window of line 1 alone, so that one line record makes a whole image.
const std::vector<std::string> line_one = {"0", "1", "0", "1"};

struct header_case {
  const char* name;
  std::function<void(scene&)> headers;  // records before the line
  const char* report;
};

const header_case header_cases[] = {
    {"Colour", [](scene& s) { s.add_header(true); }, "Color image, 8 pixels wide\n"},
    {"NotColour", [](scene& s) { s.add_header(false); }, "8 pixels wide\n"},
    {"NoHeader", [](scene&) {}, "8 pixels wide\n"},
    {"LongHeaderRecord", [](scene& s) { s.add_header(true, 400); }, "Color image, 8 pixels wide\n"},
    // the codes in the other order are a record of another kind
    {"HeaderCodesReversed",
     [](scene& s) {
       s.add_header(true);
       s.set_byte(4, 0xC0);
       s.set_byte(5, 0x3F);
     },
     "8 pixels wide\n"},
    // the second mark is the field's tenth byte, not its second
    {"MarksAt52And53Only",
     [](scene& s) {
       s.add_header(false);
       s.set_byte(52, 'X');
       s.set_byte(53, 'S');
     },
     "8 pixels wide\n"},
    {"OnlyTheFirstMark",
     [](scene& s) {
       s.add_header(false);
       s.set_byte(52, 'X');
     },
     "8 pixels wide\n"},
    {"LastHeaderClears",
     [](scene& s) {
       s.add_header(true);
       s.add_header(false);
     },
     "8 pixels wide\n"},
    {"LastHeaderSets",
     [](scene& s) {
       s.add_header(false);
       s.add_other(100);
       s.add_header(true);
     },
     "Color image, 8 pixels wide\n"},
    {"CodeBytes3And4Ignored",
     [](scene& s) {
       s.add_header(true);
       s.set_byte(6, 0);
       s.set_byte(7, 0xFF);
     },
     "Color image, 8 pixels wide\n"},
};

class HeaderRecords : public testing::TestWithParam<header_case> {};

TEST_P(HeaderRecords, SetTheColourReport) {
  scene s;
  GetParam().headers(s);
  s.add_line(1, 1, 8);
  s.add_header(false);  // after the first line record: no visible effect
  const outcome o = convert(s, line_one);
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err, GetParam().report);
  EXPECT_EQ(o.out, pgm(8, 1, {scene::pattern(1, 1, 8)}));
}

INSTANTIATE_TEST_SUITE_P(Kinds, HeaderRecords, testing::ValuesIn(header_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Records of other kinds, half-matching codes among them, are skipped by
// their length wherever they stand; a line record is known by its first two
// code bytes alone.
TEST(OtherRecords, SkippedByLength) {
  scene s;
  s.add_other(12).add_other(13, 0x3F, 0x00).add_header(true).add_other(1000, 0x00, 0xC0);
  s.add_line(1, 1, 8).add_other(77, 0xED, 0x00).add_other(3 * 1024 * 1024, 0x00, 0xED);
  s.add_line(2, 1, 8).add_other(50);
  const std::size_t line_2 = s.start(7);
  s.set_byte(line_2 + 6, 0x00);
  s.set_byte(line_2 + 7, 0x00);
  for (feed how : {feed::memory, feed::file, feed::pipe}) {
    const outcome o = convert(s, {"0", "1", "0", "2"}, how);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, pgm(8, 2, {scene::pattern(1, 1, 8), scene::pattern(2, 1, 8)}));
  }
}

// A skip longer than the input buffer seeks on a file and reads through a
// pipe; either way, one that passes the end of the input is a truncation.
TEST(OtherRecords, LongSkipPastTheEnd) {
  scene s;
  s.add_line(1, 1, 8).add_other(3 * 1024 * 1024);
  s.truncate_to(s.bytes.size() - 1);
  for (feed how : {feed::memory, feed::file, feed::pipe}) {
    const outcome o = convert(s, {"0", "1", "0", "1"}, how);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(fatal_line(o.err), "bandpeel: EOF / read error reading a record\n");
  }
}

// Records longer than one read block are passed over by seeking on a
// regular file: each must land exactly at the next record, an input that
// ends with one is a normal end, and a cut inside the second of two in a row
// is still a truncation.
TEST(OtherRecords, LongSkipsLandOnTheNextRecord) {
  const std::size_t long_record = 4 * input_stream::read_bytes + 5000;
  scene s;
  s.add_line(1, 1, 8).add_other(long_record).add_line(2, 1, 8).add_other(long_record).add_other(2 * long_record);
  s.add_line(3, 1, 8).add_other(long_record);
  const std::string want = pgm(8, 3, {scene::pattern(1, 1, 8), scene::pattern(2, 1, 8), scene::pattern(3, 1, 8)});
  for (feed how : {feed::memory, feed::file, feed::pipe}) {  // the input ends with a long record
    const outcome o = convert(s, {"0", "1", "0", "3"}, how);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, want);
  }
  scene two;
  two.add_line(1, 1, 8).add_other(long_record).add_other(long_record);
  for (feed how : {feed::memory, feed::file, feed::pipe}) {
    const outcome whole = convert(two, {"0", "1", "0", "1"}, how);
    EXPECT_EQ(whole.status, 0) << whole.err;
    for (std::size_t cut : {two.start(2) + 13, two.start(2) + long_record / 2, two.bytes.size() - 1}) {
      scene cut_two = two;
      cut_two.truncate_to(cut);
      const outcome o = convert(cut_two, {"0", "1", "0", "1"}, how);
      EXPECT_EQ(o.status, 1) << cut;
      EXPECT_EQ(fatal_line(o.err), "bandpeel: EOF / read error reading a record\n") << cut;
    }
  }
}

// The first line record placed so that its pixel data ends a few bytes
// before or after the end of the first read block: its gap, line ender and
// tail then lie across the refill.
TEST(ReadBlock, FirstLineAcrossTheBoundary) {
  const std::size_t pixels = 100;
  for (int shift = -40; shift <= 40; ++shift) {
    scene s;
    // the line record starts where this ends; its pixel data 32 bytes later
    s.add_other(static_cast<std::size_t>(static_cast<long>(input_stream::read_bytes) + shift) - 32 - pixels);
    for (int line = 1; line <= 3; ++line) s.add_line(line, 1, pixels);
    s.add_other(input_stream::read_bytes);  // so that the next read fills the whole buffer again
    const std::string want = pgm(100, 3, {scene::pattern(1, 1, 100), scene::pattern(2, 1, 100), scene::pattern(3, 1, 100)});
    for (feed how : {feed::file, feed::pipe}) {
      const outcome o = convert(s, {"0", "1", "0", "3"}, how);
      EXPECT_EQ(o.status, 0) << shift << o.err;
      EXPECT_TRUE(o.out == want) << "pixel data ending " << shift << " bytes from the block's end";
    }
  }
}

const std::set<std::string> truncation_messages = {
    "bandpeel: EOF / read error reading a record\n",
    "bandpeel: EOF / read error reading header\n",
    "bandpeel: EOF / read error reading line header\n",
    "bandpeel: EOF / read error reading line ender\n",
    "bandpeel: no line records in input\n",
};

// Every prefix of a file: success only where a record ends, never a short
// row or a half record passed off as an image.
TEST(Truncation, SuccessOnlyAtRecordBoundaries) {
  const scene whole = small_scene();
  for (feed how : {feed::memory, feed::file, feed::pipe}) {
    for (std::size_t size = 0; size <= whole.bytes.size(); ++size) {
      scene s = whole;
      s.truncate_to(size);
      const outcome o = convert(s, {"-2", "0", "1", "0", "3"}, how);
      if (whole.is_boundary(size) && size > whole.start(3)) {  // a row of band 2 is in
        EXPECT_EQ(o.status, 0) << size << o.err;
        continue;
      }
      EXPECT_EQ(o.status, 1) << size;
      if (whole.is_boundary(size)) continue;  // before any line of band 2
      EXPECT_EQ(truncation_messages.count(fatal_line(o.err)), 1u) << size << ": " << o.err;
    }
  }
}

struct cut_case {
  const char* name;
  std::size_t (*size)(const scene&);
  const char* err;
};

// The message names the field the input ended in.
const cut_case cut_cases[] = {
    {"InsideSequenceNumber", [](const scene& s) { return s.start(1) + 2; }, "EOF / read error reading a record"},
    {"InsideCodeBytes", [](const scene& s) { return s.start(1) + 5; }, "EOF / read error reading a record"},
    {"InsideRecordLength", [](const scene& s) { return s.start(1) + 10; }, "EOF / read error reading a record"},
    {"InsideHeaderInteger", [](const scene&) { return std::size_t{14}; }, "EOF / read error reading header"},
    {"InsideHeaderGap", [](const scene&) { return std::size_t{30}; }, "EOF / read error reading header"},
    {"InsideColourField", [](const scene&) { return std::size_t{60}; }, "EOF / read error reading header"},
    {"InsideHeaderTail", [](const scene&) { return std::size_t{70}; }, "EOF / read error reading a record"},
    {"InsideOtherRecord", [](const scene& s) { return s.start(1) + 20; }, "EOF / read error reading a record"},
    {"InsideLineHeader", [](const scene& s) { return s.start(2) + 25; }, "EOF / read error reading line header"},
    {"InsideFirstPixels", [](const scene& s) { return s.start(2) + 35; }, "EOF / read error reading line ender"},
    {"InsideFirstGap", [](const scene& s) { return s.start(2) + 50; }, "EOF / read error reading line ender"},
    {"InsideFirstLineEnder", [](const scene& s) { return s.start(2) + 68; }, "EOF / read error reading line ender"},
    {"InsideFirstTail", [](const scene& s) { return s.start(2) + 100; }, "EOF / read error reading a record"},
    {"InsideLaterPixels", [](const scene& s) { return s.start(3) + 35; }, "EOF / read error reading a record"},
    {"InsideLaterTail", [](const scene& s) { return s.start(3) + 100; }, "EOF / read error reading a record"},
};

class Truncated : public testing::TestWithParam<cut_case> {};

TEST_P(Truncated, NamesTheField) {
  scene s = small_scene();
  s.truncate_to(GetParam().size(s));
  const outcome o = convert(s, {"0", "1", "0", "3"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(fatal_line(o.err), std::string("bandpeel: ") + GetParam().err + "\n");
}

INSTANTIATE_TEST_SUITE_P(Fields, Truncated, testing::ValuesIn(cut_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// An input that ends right after the first line record's pixel count: the
// report, the row and then the message, exactly.
TEST(Truncation, RightAfterTheFirstLineEnder) {
  scene s;
  s.add_line(1, 1, 8);
  s.truncate_to(s.bytes.size() - 60);
  for (feed how : {feed::memory, feed::file, feed::pipe}) {
    const outcome o = convert(s, {"0", "1", "0", "3"}, how, /*seekable_out=*/false);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, pgm(8, 3, {scene::pattern(1, 1, 8)}));
    EXPECT_EQ(o.err, "8 pixels wide\nbandpeel: EOF / read error reading a record\nbandpeel: in record 1 of " + o.name +
                         ", which starts at byte 0\n"
                     "bandpeel: 1 rows were written before it\n");
  }
}

struct length_case {
  const char* name;
  unsigned char code_1, code_2;
  std::int64_t length;
  const char* err;  // nullptr: accepted
};

// Lengths that would move the walk backwards or past the line buffer.
const length_case length_cases[] = {
    {"OtherZero", 0x12, 0x34, 0, "invalid record length"},
    {"OtherEleven", 0x12, 0x34, 11, "invalid record length"},
    {"OtherTwelve", 0x12, 0x34, 12, nullptr},
    {"OtherNegative", 0x12, 0x34, -1, "invalid record length"},
    {"OtherMostNegative", 0x12, 0x34, INT32_MIN, "invalid record length"},
    {"HeaderEleven", 0x3F, 0xC0, 11, "invalid record length"},
    {"HeaderSixtySeven", 0x3F, 0xC0, 67, "invalid record length"},
    {"HeaderSixtyEight", 0x3F, 0xC0, 68, nullptr},
    {"LineZero", 0xED, 0xED, 0, "invalid record length"},
    {"LineOneNineteen", 0xED, 0xED, 119, "invalid record length"},
    {"LineMostNegative", 0xED, 0xED, INT32_MIN, "invalid record length"},
    {"LineTooLong", 0xED, 0xED, 12121, "line longer than 12000 pixels"},
    {"LineLargest", 0xED, 0xED, INT32_MAX, "line longer than 12000 pixels"},
};

class RecordLength : public testing::TestWithParam<length_case> {};

TEST_P(RecordLength, RejectedBelowItsKindsMinimum) {
  const auto& c = GetParam();
  scene s;
  s.add_line(1, 1, 8);
  // A record of the case's kind, as long as its length says where possible.
  const std::size_t body = c.length >= 12 && c.length <= 20000 ? static_cast<std::size_t>(c.length) : 12;
  s.add_other(body, c.code_1, c.code_2);
  s.set_u32_be(s.start(1) + 8, static_cast<std::uint32_t>(c.length));
  s.add_line(2, 1, 8);
  const outcome o = convert(s, {"0", "1", "0", "2"});
  if (c.err == nullptr) {
    EXPECT_EQ(o.status, 0) << o.err;
  } else {
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, "8 pixels wide\nbandpeel: " + std::string(c.err) +
                         "\nbandpeel: in record 2 of " + o.name + ", which starts at byte 128\nbandpeel: 1 rows were written before it\n");
  }
}

INSTANTIATE_TEST_SUITE_P(Lengths, RecordLength, testing::ValuesIn(length_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// No line record at all (a leader file given by mistake) is not an image.
TEST(Walk, InputWithoutLineRecords) {
  const std::string inputs[] = {"", small_scene().str().substr(0, small_scene().start(2))};
  for (const auto& input : inputs) {
    const outcome o = convert(input, {});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "bandpeel: no line records in input\n");
  }
}

// The same scene through each way of reading gives the same bytes.
TEST(Walk, EveryFeedAgrees) {
  const scene s = banded_scene(400, 3, 3000);
  const outcome want = convert(s, {"-3", "0", "1", "0", "400"}, feed::memory);
  ASSERT_EQ(want.status, 0);
  EXPECT_EQ(want.out.size(), pgm(3000, 400, {}).size() + 3000u * 400u);
  for (feed how : {feed::file, feed::pipe}) EXPECT_EQ(convert(s, {"-3", "0", "1", "0", "400"}, how).out, want.out);
}

}  // namespace
