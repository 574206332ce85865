// The scene summary (--info): what it reports of whole, odd and damaged
// scenes, and that it agrees with what a conversion does.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <vector>

#include "convert/arguments.h"
#include "tests/harness.h"

namespace {

struct summary_case {
  const char* name;
  std::function<scene()> input;
  std::string want;  // after the "file:" and "bytes:" lines
  int status;
};

scene with(const std::function<void(scene&)>& build) {
  scene s;
  build(s);
  return s;
}

const summary_case summary_cases[] = {
    {"WholeColourScene", [] { return banded_scene(4, 3, 20); },
     "records: 13 (1 header, 12 line, 0 other)\ncolour: yes\npixels per line: 20\nrecord length: 140\n"
     "band 1: 4 lines, 1 to 4\nband 2: 4 lines, 1 to 4\nband 3: 4 lines, 1 to 4\nstate: intact\n",
     0},
    {"MonoScene",
     [] {
       return with([](scene& s) {
         s.add_header(false);
         for (int line = 1; line <= 6; ++line) s.add_line(line, 1, 30);
       });
     },
     "records: 7 (1 header, 6 line, 0 other)\ncolour: no\npixels per line: 30\nrecord length: 150\n"
     "band 1: 6 lines, 1 to 6\nstate: intact\n",
     0},
    // the last header record decides, as for the report line
    {"NoHeaderRecordAndOtherRecords",
     [] { return with([](scene& s) { s.add_other(40).add_line(1, 2, 8).add_other(12).add_line(2, 2, 8).add_other(100); }); },
     "records: 5 (0 header, 2 line, 3 other)\ncolour: no\npixels per line: 8\nrecord length: 128\n"
     "band 2: 2 lines, 1 to 2\nstate: intact\n",
     0},
    {"LastHeaderDecidesColour",
     [] { return with([](scene& s) { s.add_header(false).add_line(1, 1, 8).add_header(true); }); },
     "records: 3 (2 header, 1 line, 0 other)\ncolour: yes\npixels per line: 8\nrecord length: 128\n"
     "band 1: 1 lines, 1 to 1\nstate: intact\n",
     0},
    {"MissingAndRepeatedLines",
     [] {
       return with([](scene& s) {
         for (int line : {2, 3, 3, 7, 9, 9, 9}) s.add_line(line, 1, 4);
         for (int line : {1, 2, 3}) s.add_line(line, 2, 4);
       });
     },
     "records: 10 (0 header, 10 line, 0 other)\ncolour: no\npixels per line: 4\nrecord length: 124\n"
     "band 1: 7 lines, 2 to 9, 4 missing, 3 repeated\nband 2: 3 lines, 1 to 3\n"
     "state: incomplete: 4 lines missing, 2 lines repeated\n",
     1},
    // once a band's numbers go down, "missing" cannot be told exactly
    {"OutOfOrder",
     [] { return with([](scene& s) { for (int line : {5, 6, 6, 2, 8}) s.add_line(line, 3, 4); }); },
     "records: 5 (0 header, 5 line, 0 other)\ncolour: no\npixels per line: 4\nrecord length: 124\n"
     "band 3: 5 lines, 2 to 8, 1 repeated, out of order\nstate: incomplete: 1 line repeated, lines out of order\n",
     1},
    {"MixedLengthsAndBandsInOrder",
     [] {
       return with([](scene& s) {
         s.add_line(1, 4, 100).add_line(1, -1, 6).add_line(2, 4, scene::pattern(2, 4, 50), 120).add_line(1, 300, 12000);
       });
     },
     "records: 4 (0 header, 4 line, 0 other)\ncolour: no\npixels per line: 6 to 12000\nrecord length: 126 to 12120\n"
     "band -1: 1 lines, 1 to 1\nband 4: 2 lines, 1 to 2\nband 300: 1 lines, 1 to 1\nstate: intact\n",
     0},
    {"EmptyInput", [] { return scene(); }, "records: 0 (0 header, 0 line, 0 other)\ncolour: no\nstate: no line records\n", 1},
    {"NoLineRecords", [] { return with([](scene& s) { s.add_header(true).add_other(30); }); },
     "records: 2 (1 header, 0 line, 1 other)\ncolour: yes\nstate: no line records\n", 1},
};

class Summary : public testing::TestWithParam<summary_case> {};

TEST_P(Summary, DescribesTheScene) {
  const scene s = GetParam().input();
  for (feed how : {feed::memory, feed::pipe}) {
    const outcome o = convert(s, {"--info"}, how);
    EXPECT_EQ(o.status, GetParam().status);
    EXPECT_EQ(o.err, "");
    const std::string name = how == feed::memory ? "memory" : "-";
    // no leader beside the scene, which the line before the state says
    std::string want = GetParam().want;
    want.insert(want.rfind("state: "), "leader: none: no leader beside the scene\n");
    EXPECT_EQ(o.out, "file: " + name + "\nbytes: " + std::to_string(s.bytes.size()) + "\n" + want);
  }
}

INSTANTIATE_TEST_SUITE_P(Scenes, Summary, testing::ValuesIn(summary_cases),
                         [](const auto& info) { return std::string(info.param.name); });

struct damage_case {
  const char* name;
  std::function<void(scene&)> spoil;  // on small_scene()
  std::size_t record;                 // 1-based index of the damaged record
  const char* message;
  const char* counted;  // the records line: what came before the damage
  bool colour = true;   // a header record read whole marked the scene colour
};

// small_scene(): header (80 bytes), other (40), then lines 1 to 3 in bands
// 1 and 2, 10 pixels each (records 3 to 8).
const damage_case damage_cases[] = {
    {"CutInsidePrefix", [](scene& s) { s.truncate_to(s.start(4) + 6); }, 5, "EOF / read error reading a record",
     "records: 4 (1 header, 2 line, 1 other)"},
    {"CutInsideHeader", [](scene& s) { s.truncate_to(30); }, 1, "EOF / read error reading header",
     "records: 0 (0 header, 0 line, 0 other)", false},
    // its colour field is read, its tail is not: neither counted nor taken
    {"CutInsideHeaderTail", [](scene& s) { s.truncate_to(75); }, 1, "EOF / read error reading a record",
     "records: 0 (0 header, 0 line, 0 other)", false},
    {"CutInsideOther", [](scene& s) { s.truncate_to(s.start(1) + 20); }, 2, "EOF / read error reading a record",
     "records: 1 (1 header, 0 line, 0 other)"},
    // cut inside a record longer than one read: the size is the file's
    {"CutInsideLongRecord",
     [](scene& s) {
       const std::size_t end = s.bytes.size();
       s.add_other(300 * 1024);
       s.truncate_to(end + 200 * 1024 + 7);
     },
     9, "EOF / read error reading a record", "records: 8 (1 header, 6 line, 1 other)"},
    {"CutInsideFirstLineHeader", [](scene& s) { s.truncate_to(s.start(2) + 20); }, 3,
     "EOF / read error reading line header", "records: 2 (1 header, 0 line, 1 other)"},
    {"CutInsideFirstLineEnder", [](scene& s) { s.truncate_to(s.start(2) + 66); }, 3,
     "EOF / read error reading line ender", "records: 2 (1 header, 0 line, 1 other)"},
    {"CutInsideLaterPixels", [](scene& s) { s.truncate_to(s.start(5) + 35); }, 6, "EOF / read error reading a record",
     "records: 5 (1 header, 3 line, 1 other)"},
    {"CutInsideTail", [](scene& s) { s.truncate_to(s.bytes.size() - 1); }, 8, "EOF / read error reading a record",
     "records: 7 (1 header, 5 line, 1 other)"},
    {"LengthTooShort", [](scene& s) { s.set_u32_be(s.start(3) + 8, 119); }, 4, "invalid record length",
     "records: 3 (1 header, 1 line, 1 other)"},
    {"LineTooLong", [](scene& s) { s.set_u32_be(s.start(6) + 8, 12121); }, 7, "line longer than 12000 pixels",
     "records: 6 (1 header, 4 line, 1 other)"},
};

class SummaryOfDamage : public testing::TestWithParam<damage_case> {};

TEST_P(SummaryOfDamage, NamesTheRecordAndItsOffset) {
  const auto& c = GetParam();
  scene s = small_scene();
  c.spoil(s);
  for (feed how : {feed::memory, feed::file, feed::pipe}) {
    const outcome o = convert(s, {"--info"}, how);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, "");
    const std::string bytes_line = std::string("\nbytes: ") + std::to_string(s.bytes.size()) + "\n";
    const std::string records_line = std::string("\n") + c.counted + "\n";
    EXPECT_NE(o.out.find(bytes_line), std::string::npos) << o.out;
    EXPECT_NE(o.out.find(records_line), std::string::npos) << o.out;
    EXPECT_NE(o.out.find(c.colour ? "\ncolour: yes\n" : "\ncolour: no\n"), std::string::npos) << o.out;
    const std::string state = std::string("state: damaged at byte ") + std::to_string(s.start(c.record - 1)) +
                              " (record " + std::to_string(c.record) + "): " + c.message + "\n";
    EXPECT_EQ(last_line(o.out), state);
    // the conversion stops at the same record with the same message
    const outcome converted = convert(s, {"0", "1", "0", "3"}, how);
    EXPECT_EQ(fatal_line(converted.err), "bandpeel: " + std::string(c.message) + "\n");
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, SummaryOfDamage, testing::ValuesIn(damage_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// The JSON form's per-band counts: "missing" is a number only while the
// band's lines come in order; once they go down it cannot be told.
TEST(SummaryJson, MissingOnlyWhileInOrder) {
  scene s;
  for (int line : {1, 2, 4}) s.add_line(line, 1, 4);   // in order, 1 missing
  for (int line : {1, 2, 3}) s.add_line(line, 2, 4);   // in order, none missing
  for (int line : {5, 6, 2, 8}) s.add_line(line, 3, 4);  // out of order
  const outcome o = convert(s, {"--info=json"});
  ASSERT_EQ(o.status, 1) << o.err;  // lines missing, out of order
  const auto summary = nlohmann::json::parse(o.out);
  const auto& bands = summary.at("bands");
  ASSERT_EQ(bands.size(), 3u);
  const struct {
    int band;
    nlohmann::json missing;
    bool in_order;
  } want[] = {{1, 1, true}, {2, 0, true}, {3, nullptr, false}};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(bands[i].at("band"), want[i].band);
    EXPECT_EQ(bands[i].at("missing"), want[i].missing) << "band " << want[i].band;
    EXPECT_EQ(bands[i].at("in_order"), want[i].in_order) << "band " << want[i].band;
  }
}

// --info takes the whole scene: a band or a window with it is the usage
// error, wherever the option stands before "--".
TEST(SummaryArguments, OnlyTheInputFile) {
  const scene s = banded_scene(2, 1, 8);
  EXPECT_EQ(convert(s, {"--info"}).status, 0);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--info", "-2"}, {"-2", "--info"}, {"--info", "0", "1", "0", "2"}, {"--info=xml"}}) {
    const outcome o = convert(s, args);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err.substr(0, std::string(usage_text).size()), usage_text);
    EXPECT_EQ(o.out, "");
  }
  // after "--" it is a file name
  const outcome named = run_args({"--", "--info"});
  EXPECT_EQ(named.err, "fopen: No such file or directory\nbandpeel: cannot open --info\n");
}

}  // namespace

namespace {

// What a damaged input is told, the same in the summary's text and JSON
// and in the conversion's lines: a file that is no scene is asked whether
// it is one; a scene shorter than its first record declares is cut short,
// by so many bytes; other damage keeps the walk's message.
TEST(DamageMessages, SayWhatHappened) {
  scene declared;
  declared.add(scene_bytes::descriptor_record(1, false, 1, 9, 10));
  for (int line = 1; line <= 9; ++line) declared.add_line(line, 1, 10);
  scene cut = declared;
  cut.truncate_to(cut.bytes.size() - 300);
  scene bad_length = declared;
  bad_length.set_u32_be(bad_length.start(4) + 8, 5);
  const struct {
    const char* name;
    std::string input;
    std::string message;
    std::string converter_line;  // among the lines after the conversion's error
  } cases[] = {
      {"text", "# Network services, Internet style\nftp 21/tcp\n",
       "the input does not start with a SPOT record; is it a SPOT image file?",
       "bandpeel: the input does not start with a SPOT record; is it a SPOT image file?\n"},
      {"six bytes", "abcdef", "the input does not start with a SPOT record; is it a SPOT image file?",
       "bandpeel: the input does not start with a SPOT record; is it a SPOT image file?\n"},
      {"cut", cut.str(), "cut short: 1,230 of 1,530 bytes: copy it again",
       "bandpeel: cut short: 1,230 of 1,530 bytes: copy it again\n"},
      {"cut inside its first record", declared.str().substr(0, 100), "EOF / read error reading a record", ""},
      {"a bad length", bad_length.str(), "invalid record length", ""},
  };
  for (const auto& c : cases) {
    for (feed how : {feed::memory, feed::file, feed::pipe}) {
      const outcome text = convert(c.input, {"--info"}, how);
      EXPECT_EQ(text.status, 1) << c.name;
      const std::string state = last_line(text.out);
      EXPECT_EQ(state.substr(state.find("): ") + 3), c.message + "\n") << c.name;
      const auto j = nlohmann::json::parse(convert(c.input, {"--info=json"}, how).out);
      EXPECT_EQ(j.at("state").at("message"), c.message) << c.name;
      const outcome converted = convert(c.input, {"-1", "0", "1", "0", "9"}, how);
      EXPECT_EQ(converted.status, 1) << c.name;
      if (!c.converter_line.empty()) {
        EXPECT_NE(converted.err.find(c.converter_line), std::string::npos) << c.name << "\n" << converted.err;
      }
      EXPECT_EQ(converted.err.find("is it a SPOT image file?") != std::string::npos,
                c.message.find("is it a SPOT image file?") != std::string::npos)
          << c.name << "\n" << converted.err;
    }
  }
}

}  // namespace
