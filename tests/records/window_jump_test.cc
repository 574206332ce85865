// A window further down a scene is reached by a jump where the file can be
// looked into and its line records have one length; the image is the same
// as the walk's through every record, whatever the scene holds before it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "records/record_walk.h"
#include "support/batch_read.h"
#include "tests/harness.h"

namespace {

constexpr std::size_t pixels = 1000;  // 1120-byte records: 117 of them fill a read

// Lines `from` to `to`, bands 1 to `bands` of each, with `change` called
// before each line to add or leave out records.
scene regular(int to, int bands, const std::function<bool(scene&, int line)>& change = {}) {
  scene s;
  s.add_header(bands > 1);
  for (int line = 1; line <= to; ++line) {
    if (change && !change(s, line)) continue;
    for (int band = 1; band <= bands; ++band) s.add_line(line, static_cast<std::int16_t>(band), pixels);
  }
  return s;
}

// The first line record a walk from `from_line` hands on after the
// scene's first line (which it always hands on: it sets an image up): the
// line it goes on at.
struct first_line final : record_consumer {
  std::int32_t first = 0;
  std::int32_t line = 0;
  std::int32_t band = 0;
  void header_record(const header_info&) override {}
  bool handle_line_record(const line_record& r) override {
    if (first == 0) first = r.number;
    if (r.number == first) return true;
    line = r.number;
    band = r.band;
    return false;
  }
  void other_record(std::int32_t) override {}
};

// Line 1 whose line ender says `ender` pixels, in a record as long as the
// others.
bool first_line_says(scene& s, int line, std::int32_t ender) {
  if (line != 1) return true;
  s.add_line(1, 1, scene::pattern(1, 1, pixels), ender);
  return false;
}

struct jump_case {
  const char* name;
  scene input;
  std::int32_t from;
  std::int32_t lands_on;  // the first line handed on: `from` after a jump
};

const jump_case jump_cases[] = {
    {"OneBand", regular(400, 1), 300, 300},
    // the image is set up from the scene's first line record, as a walk sets it up
    {"FirstLineWider", regular(400, 1, [](scene& s, int line) { return first_line_says(s, line, pixels + 100); }), 300,
     300},
    {"FirstLineEnderZero", regular(400, 1, [](scene& s, int line) { return first_line_says(s, line, 0); }), 300, 300},
    {"ThreeBands", regular(300, 3), 250, 250},
    {"NearAtHandIsWalked", regular(400, 1), 50, 2},
    {"PastTheEnd", regular(400, 1), 500, 2},
    {"LineLostBefore", regular(400, 1, [](scene&, int line) { return line != 100; }), 300, 2},
    {"LineRepeatedBefore",
     regular(400, 1,
             [](scene& s, int line) {
               if (line == 100) s.add_line(99, 1, pixels);
               return true;
             }),
     300, 2},
    {"FirstLineOfTheWindowLost", regular(400, 1, [](scene&, int line) { return line != 300; }), 300, 2},
    {"LineBeforeTheWindowLost", regular(400, 1, [](scene&, int line) { return line != 299; }), 300, 2},
    {"IrregularLengths",
     regular(400, 1,
             [](scene& s, int line) {
               if (line != 100) return true;
               s.add_line(100, 1, pixels + 8);
               return false;
             }),
     300, 2},
    {"OtherRecordBetween",
     regular(400, 1,
             [](scene& s, int line) {
               if (line == 100) s.add_other(1120);
               return true;
             }),
     300, 2},
    // what the jump lands on must be the window's first line in the first
    // line's band, after the line before it: line 250's band 1 stored among
    // line 249's records, and line 250 in the place of line 249
    {"WindowLinesBandEarlier", regular(300, 3, [](scene& s, int line) {
       if (line == 249) s.add_line(249, 1, pixels).add_line(250, 1, pixels).add_line(249, 3, pixels);
       if (line == 250) s.add_line(250, 2, pixels).add_line(250, 3, pixels);
       return line != 249 && line != 250;
     }),
     250, 2},
    {"WindowLineTwiceInPlaceOfTheOneBefore", regular(300, 3, [](scene& s, int line) {
       if (line != 249) return true;
       for (int band = 1; band <= 3; ++band) s.add_line(250, static_cast<std::int16_t>(band), pixels);
       return false;
     }),
     250, 2},
    {"BandMissingFromALine", regular(300, 3, [](scene& s, int line) {
       if (line != 10) return true;
       s.add_line(10, 1, pixels).add_line(10, 2, pixels);
       return false;
     }),
     250, 2},
};

// Standard error with the input's name as "{in}": the two runs name it
// differently, and nothing else may differ.
std::string named(const outcome& o) {
  std::string err = o.err;
  for (std::size_t at; (at = err.find(o.name)) != std::string::npos;) err.replace(at, o.name.size(), "{in}");
  return err;
}

// The same PGM or PPM: the header's numbers and the pixels (a height
// counted first and one mended at the end are padded differently).
bool same_image(const std::string& a, const std::string& b) {
  return pnm_header_of(a) == pnm_header_of(b) && pnm_body(a) == pnm_body(b);
}

// For each command line of `modes`: from a file (which may be looked into)
// the same status, image and messages as through a pipe (walked record by
// record).
void expect_as_walked(const scene& input, const std::vector<std::vector<std::string>>& modes) {
  for (const auto& args : modes) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const outcome from_file = convert(input, args, feed::file);
    const outcome walked = convert(input, args, feed::pipe);
    EXPECT_EQ(from_file.status, walked.status);
    EXPECT_TRUE(same_image(from_file.out, walked.out));
    EXPECT_EQ(named(from_file), named(walked));
  }
}

class Jump : public ::testing::TestWithParam<jump_case> {};

TEST_P(Jump, LandsOnTheWindowOrWalks) {
  const jump_case& c = GetParam();
  const auto& b = c.input.bytes;
  input_stream in(b.data(), b.size());
  first_line seen;
  scan_records(in, seen, c.from);
  EXPECT_EQ(seen.line, c.lands_on);
  EXPECT_EQ(seen.band, 1);
}

INSTANTIATE_TEST_SUITE_P(Scenes, Jump, ::testing::ValuesIn(jump_cases), [](const auto& info) { return info.param.name; });

// The same image as the walk through every record (a pipe cannot jump), for
// every mode that takes a window, on each scene.
TEST_P(Jump, ImageAsTheWalkMakesIt) {
  const jump_case& c = GetParam();
  const std::string first = std::to_string(c.from);
  const std::vector<std::vector<std::string>> modes = {
      {"0", first, "0", std::to_string(c.from + 20)},
      {"-2", "10", first, "900", "0"},
      {"--rgb=1,1,1", "0", first, "0", "0"},
      {"--shrink=3", "0", first, "0", "0"},
  };
  expect_as_walked(c.input, modes);
}

// Where a damaged record lies, the message says the same record and byte
// after a jump.
TEST(JumpDamage, RecordAndOffsetAsWalked) {
  scene s = regular(400, 1);
  const std::size_t cut = s.start(350) + 500;  // inside line 350's record
  const std::string whole(s.bytes.begin(), s.bytes.end());
  const std::string input = whole.substr(0, cut);
  const outcome jumped = convert(input, {"0", "300", "0", "400"}, feed::file);
  const outcome walked = convert(input, {"0", "300", "0", "400"}, feed::pipe);
  EXPECT_EQ(jumped.status, 1);
  EXPECT_NE(jumped.err.find("in record 351 of"), std::string::npos) << jumped.err;
  EXPECT_NE(jumped.err.find("which starts at byte " + std::to_string(s.start(350))), std::string::npos) << jumped.err;
  EXPECT_EQ(named(jumped), named(walked));
  EXPECT_TRUE(same_image(jumped.out, walked.out));
}

}  // namespace

// ---------------------------------------------------------------------------
// One band read alone: from a regular file, a band whose records lie one
// stride apart with enough of other bands' records between is read record by
// record, the others passed over; the image and the messages are the walk's
// (a pipe is walked), whatever the scene holds.

// Three bands of 9000 pixels: 18 KiB of others between two of a band's,
// read alone however the file is read; of 3000 (6 KiB between, as an XS
// product's 5400-byte records hold 10.8 KB), read alone where the reads go
// to the kernel in batches (see batch_read.h), else walked.
constexpr std::size_t wide = 9000, narrow = 3000;

scene banded_scene(std::size_t pixels, int to, const std::function<bool(scene&, int line)>& change = {}) {
  scene s;
  s.add_header(true);
  for (int line = 1; line <= to; ++line) {
    if (change && !change(s, line)) continue;
    for (int band = 1; band <= 3; ++band)
      s.add_line(line, static_cast<std::int16_t>(band), scene::pattern(line, band, pixels));
  }
  return s;
}

struct band_case {
  std::string name;
  scene input;
};

// The cases, on scenes of `pixels` a line.
std::vector<band_case> band_cases_of(std::size_t pixels, const std::string& suffix) {
  const std::size_t w = pixels;
  auto of = [w](int to, const std::function<bool(scene&, int line)>& change = {}) { return banded_scene(w, to, change); };
  std::vector<band_case> cases = {
    {"Regular", of(60)},
    {"LineLost", of(60, [](scene&, int line) { return line != 25; })},
    {"LineRepeated", of(60, [w](scene& s, int line) {
       if (line == 30) s.add_line(29, 2, scene::pattern(99, 2, w));
       return true;
     })},
    // every record of line 30 twice: two rows of line 30, as walked
    {"WholeLineRepeated", of(60, [w](scene& s, int line) {
       if (line == 31)
         for (int band = 1; band <= 3; ++band)
           s.add_line(30, static_cast<std::int16_t>(band), scene::pattern(30, band, w));
       return true;
     })},
    {"LinesOutOfOrder", of(60, [w](scene& s, int line) {
       if (line != 30) return true;
       for (int l : {31, 30})
         for (int band = 1; band <= 3; ++band) s.add_line(l, static_cast<std::int16_t>(band), scene::pattern(l, band, w));
       return false;
     })},
    {"RecordOfAnotherLength", of(60, [w](scene& s, int line) {
       if (line != 33) return true;
       for (int band = 1; band <= 3; ++band)
         s.add_line(33, static_cast<std::int16_t>(band), scene::pattern(33, band, band == 2 ? w + 40 : w));
       return false;
     })},
    {"BandMissingFromALine", of(60, [w](scene& s, int line) {
       if (line != 40) return true;
       s.add_line(40, 1, scene::pattern(40, 1, w)).add_line(40, 3, scene::pattern(40, 3, w));
       return false;
     })},
    {"OtherRecordBetween", of(60, [](scene& s, int line) {
       if (line == 20) s.add_other(500);
       return true;
     })},
    {"CutInsideTheWindow", [&] {
       scene s = of(60);
       s.truncate_to(s.start(3 * 44 + 1) + w / 2);  // inside line 44's band 2
       return s;
     }()},
    {"CutInAnotherBand", [&] {
       scene s = of(60);
       s.truncate_to(s.start(3 * 44 + 2) + 700);  // inside line 44's band 3
       return s;
     }()},
    {"CutInTheLastLine", [&] {
       scene s = of(60);
       s.truncate_to(s.bytes.size() - 100);
       return s;
     }()},
    // more of the band's records than one batch of reads holds
    {"ManyLines", of(400)},
  };
  for (auto& c : cases) c.name += suffix;
  return cases;
}

std::vector<band_case> band_cases() {
  std::vector<band_case> all = band_cases_of(wide, "");
  for (auto& c : band_cases_of(narrow, "Narrow")) all.push_back(std::move(c));
  return all;
}

class BandAlone : public ::testing::TestWithParam<band_case> {};

TEST_P(BandAlone, ImageAndMessagesAsTheWalk) {
  const band_case& c = GetParam();
  const std::vector<std::vector<std::string>> modes = {
      {"-2", "0", "1", "0", "0"},
      {"-2", "100", "5", "8000", "50"},
      {"-1", "0", "1", "0", "0"},
      {"-3", "0", "10", "0", "45"},
      {"-2", "0", "30", "0", "50"},  // a jump, then the band alone
      {"--shrink=4", "-2", "0", "1", "0", "0"},
      {"--stretch", "-2", "0", "1", "0", "0"},
      {"--png", "-2", "0", "1", "0", "60"},
  };
  expect_as_walked(c.input, modes);
}

INSTANTIATE_TEST_SUITE_P(Scenes, BandAlone, ::testing::ValuesIn(band_cases()),
                         [](const auto& info) { return info.param.name; });

// The other bands' records between two of the band's are not read: damage
// among them goes unseen, as it does among the records a jump passes over
// (the walk through a pipe sees it). This is how the tests know the band
// was read alone.
TEST(BandAloneDamage, OtherBandsRecordsAreNotRead) {
  // narrow lines are read alone only in batches, where the system gives an
  // io_uring (and the build uses one)
  const std::string probe = temp_path("probe");
  write_file(probe, "x");
  const int fd = open(probe.c_str(), O_RDONLY);
  const bool batched = batch_read(fd).batched();
  close(fd);
  for (const std::size_t pixels : batched ? std::vector<std::size_t>{wide, narrow} : std::vector<std::size_t>{wide}) {
    scene s = banded_scene(pixels, 60);
    s.set_u32_be(s.start(3 * 30) + 8, 5);  // line 30's band 3 (the header is first): a length no record has
    const std::vector<std::string> args = {"-2", "0", "1", "0", "0"};
    const outcome alone = convert(s, args, feed::file);
    const outcome walked = convert(s, args, feed::pipe);
    EXPECT_EQ(alone.status, 0) << pixels << alone.err;
    EXPECT_TRUE(same_image(alone.out, convert(banded_scene(pixels, 60), args, feed::pipe).out)) << pixels;
    EXPECT_EQ(walked.status, 1) << pixels;
    // band 3 itself is read record by record up to it, and the damage found
    EXPECT_EQ(convert(s, {"-3", "0", "1", "0", "0"}, feed::file).status, 1) << pixels;
  }
}

// ---------------------------------------------------------------------------
// A count alone: where the consumer wants no pixels (the rows counted before
// an image's header), a regular file's records are read by their first
// bytes alone; the walk hands on the same records, in the same order, and
// fails on the same damage at the same record as a walk through every record
// of the scene in memory.

namespace {

struct handed {
  std::int32_t number, band, length;
  bool operator==(const handed&) const = default;
};

struct walked_records {
  std::vector<handed> records;
  std::string damage;     // the damage_error's message, record and offset
  std::size_t blind = 0;  // records handed on without their pixels
};

struct recorder final : record_consumer {
  walked_records& to;
  explicit recorder(walked_records& to) : to(to) {}
  void header_record(const header_info&) override {}
  bool handle_line_record(const line_record& line) override {
    to.records.push_back({line.number, line.band, line.length});
    if (line.pixels.empty()) ++to.blind;
    return true;
  }
  void other_record(std::int32_t) override {}
};

walked_records walk_of(input_stream& in, std::optional<std::int32_t> band, bool lines_only) {
  walked_records w;
  recorder r(w);
  try {
    scan_records(in, r, 0, band, lines_only);
  } catch (const damage_error& e) {
    w.damage = std::string(e.what()) + " in record " + std::to_string(e.record) + " at " + std::to_string(e.offset);
  }
  return w;
}

bool reads_batched() {
  const std::string probe = temp_path("probe");
  write_file(probe, "x");
  const int fd = open(probe.c_str(), O_RDONLY);
  const bool batched = batch_read(fd).batched();
  close(fd);
  return batched;
}

}  // namespace

class CountAlone : public ::testing::TestWithParam<band_case> {};

TEST_P(CountAlone, SameRecordsAsTheWalk) {
  const band_case& c = GetParam();
  const std::string path = temp_path("count-alone");
  write_file(path, c.input.str());
  auto from_file = [&](std::optional<std::int32_t> band, bool lines_only) {
    const int fd = open(path.c_str(), O_RDONLY);
    input_stream file(fd);
    walked_records w = walk_of(file, band, lines_only);
    close(fd);
    return w;
  };
  const bool wide_lines = c.name.find("Narrow") == std::string::npos;
  const bool regular = c.name == "Regular" || c.name == "ManyLines" || c.name == "RegularNarrow" ||
                       c.name == "ManyLinesNarrow";
  // every band: as the walk through every record in memory
  const auto& b = c.input.bytes;
  input_stream memory(b.data(), b.size());
  const walked_records all = walk_of(memory, std::nullopt, false);
  const walked_records counted = from_file(std::nullopt, true);
  EXPECT_EQ(counted.records, all.records);
  EXPECT_EQ(counted.damage, all.damage);
  // a record of wide lines costs more to copy than a read (batched) does
  if (regular && wide_lines && reads_batched()) {
    EXPECT_GT(counted.blind, all.records.size() / 2);
  }
  // one band: its records as where they are read whole, the band alone
  // (the walk at the file's end may hand on a few of the others' more)
  auto of_band_2 = [](std::vector<handed> r) {
    std::erase_if(r, [](const handed& h) { return h.band != 2; });
    return r;
  };
  const walked_records band = from_file(2, false);
  const walked_records band_counted = from_file(2, true);
  EXPECT_EQ(of_band_2(band_counted.records), of_band_2(band.records));
  EXPECT_EQ(band_counted.damage, band.damage);
  if (regular && (wide_lines || reads_batched())) {
    EXPECT_GT(band_counted.blind, band.records.size() / 2);
  }
}

INSTANTIATE_TEST_SUITE_P(Scenes, CountAlone, ::testing::ValuesIn(band_cases()),
                         [](const auto& info) { return info.param.name; });

// The rows a composite's header declares, counted by the records' first
// bytes, are those a walk through every record (of the scene in memory)
// counts: the same image, messages and status, to a pipe and to a file.
TEST_P(CountAlone, CompositeAsFromMemory) {
  const band_case& c = GetParam();
  for (const bool seekable : {false, true}) {
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--rgb", "0", "1", "0", "0"}, {"--rgb", "0", "30", "0", "0"}, {"--rgb", "--png", "0", "1", "0", "0"}}) {
      SCOPED_TRACE(::testing::PrintToString(args) + (seekable ? " to a file" : " to a pipe"));
      const outcome from_file = convert(c.input, args, feed::file, seekable);
      const outcome from_memory = convert(c.input, args, feed::memory, seekable);
      EXPECT_EQ(from_file.status, from_memory.status);
      EXPECT_EQ(from_file.out, from_memory.out);
      EXPECT_EQ(named(from_file), named(from_memory));
    }
  }
}
