// What a scene is: the sizes its first record declares and why a scene is
// incomplete; the leader beside it (found by name, read field by field,
// every field untrusted); the STAC Item; many scenes in one call.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "scene/bands.h"
#include "tests/harness.h"
#include "tests/library_decode.h"

namespace {

using json = nlohmann::json;
using scene_bytes::leader_file;
using scene_bytes::product_facts;

// A scene whose first record declares `bands` bands of `lines` lines of
// `pixels` pixels, followed by the line records `build` adds.
scene declared(int bands, int lines, int pixels, const std::function<void(scene&)>& build) {
  scene s;
  s.add(scene_bytes::descriptor_record(1, bands > 1, bands, lines, pixels));
  build(s);
  return s;
}

// Lines `numbers` of bands 1 to `bands`, band by band, 10 pixels each.
std::function<void(scene&)> lines_of(int bands, std::vector<int> numbers) {
  return [=](scene& s) {
    for (int line : numbers)
      for (int band = 1; band <= bands; ++band) s.add_line(line, static_cast<std::int16_t>(band), 10);
  };
}

// The "state: " line of a text summary.
std::string state_line(const std::string& summary) {
  const auto at = summary.find("\nstate: ");
  return at == std::string::npos ? "" : summary.substr(at + 1, summary.find('\n', at + 1) - at);
}

struct declared_case {
  const char* name;
  std::function<scene()> input;
  const char* declared;  // the "declared:" line, or "" for none
  const char* state;
};

const declared_case declared_cases[] = {
    {"Whole", [] { return declared(3, 4, 10, lines_of(3, {1, 2, 3, 4})); }, "declared: 4 lines of 10 pixels, 3 bands\n",
     "state: intact\n"},
    {"OneBandSingular", [] { return declared(1, 1, 1, [](scene& s) { s.add_line(1, 1, 1); }); },
     "declared: 1 line of 1 pixel, 1 band\n", "state: intact\n"},
    {"LostLine", [] { return declared(3, 4, 10, lines_of(3, {1, 2, 4})); }, "declared: 4 lines of 10 pixels, 3 bands\n",
     "state: incomplete: 1 line missing\n"},
    // missing from at least one band: each band lacks another line
    {"LostInDifferentBands",
     [] {
       return declared(2, 4, 10, [](scene& s) {
         for (int line : {1, 3, 4}) s.add_line(line, 1, 10);
         for (int line : {1, 2, 4}) s.add_line(line, 2, 10);
       });
     },
     "declared: 4 lines of 10 pixels, 2 bands\n", "state: incomplete: 2 lines missing\n"},
    {"LostRun", [] { return declared(1, 9, 10, lines_of(1, {1, 2, 6, 7, 8, 9})); }, "declared: 9 lines of 10 pixels, 1 band\n",
     "state: incomplete: 3 lines missing\n"},
    {"Repeated", [] { return declared(2, 3, 10, lines_of(2, {1, 2, 2, 3})); }, "declared: 3 lines of 10 pixels, 2 bands\n",
     "state: incomplete: 1 line repeated\n"},
    {"OutOfOrder", [] { return declared(1, 3, 10, lines_of(1, {1, 3, 2})); }, "declared: 3 lines of 10 pixels, 1 band\n",
     "state: incomplete: lines out of order\n"},
    {"Short", [] { return declared(3, 6, 10, lines_of(3, {1, 2, 3, 4})); }, "declared: 6 lines of 10 pixels, 3 bands\n",
     "state: incomplete: 2 lines short of the 6 declared\n"},
    {"ShortByOne", [] { return declared(1, 5, 10, lines_of(1, {1, 2, 3, 4})); }, "declared: 5 lines of 10 pixels, 1 band\n",
     "state: incomplete: 1 line short of the 5 declared\n"},
    {"Beyond", [] { return declared(3, 3, 10, lines_of(3, {1, 2, 3, 4})); }, "declared: 3 lines of 10 pixels, 3 bands\n",
     "state: incomplete: 1 line beyond the 3 declared\n"},
    {"BandsLacking", [] { return declared(3, 2, 10, lines_of(2, {1, 2})); }, "declared: 2 lines of 10 pixels, 3 bands\n",
     "state: incomplete: 2 of the 3 declared bands\n"},
    // every reason at once, in the summary's order; band 1 lacks 3 and 5
    // to 8, band 2 is out of order, band 3 absent
    {"EveryReason",
     [] {
       return declared(3, 8, 10, [](scene& s) {
         for (int line : {1, 2, 2, 4, 9}) s.add_line(line, 1, 10);
         for (int line : {1, 3, 2, 5}) s.add_line(line, 2, 10);
       });
     },
     "declared: 8 lines of 10 pixels, 3 bands\n",
     "state: incomplete: 5 lines missing, 1 line repeated, lines out of order, 3 lines short of the 8 declared, "
     "1 line beyond the 8 declared, 2 of the 3 declared bands\n"},
    // sizes not declared as positive integers: nothing is compared with them
    {"GarbledDeclaration",
     [] {
       scene s = declared(3, 9, 10, lines_of(3, {1, 2}));
       s.set_byte(240, 'x');  // inside the lines field
       return s;
     },
     "", "state: intact\n"},
    {"ZeroBands",
     [] {
       scene s = declared(3, 9, 10, lines_of(3, {1, 2}));
       scene_bytes::put_ascii(s.bytes, 232, 4, "0");
       return s;
     },
     "", "state: intact\n"},
    {"ZeroLines",
     [] {
       scene s = declared(3, 9, 10, lines_of(3, {1, 2}));
       scene_bytes::put_ascii(s.bytes, 236, 8, "0");
       return s;
     },
     "", "state: intact\n"},
    // bands 0 and below are no declared band, even when the count matches
    {"BandsZeroAndBelow",
     [] {
       return declared(3, 2, 10, [](scene& s) {
         for (int line : {1, 2})
           for (std::int16_t band : {std::int16_t{0}, std::int16_t{-1}, std::int16_t{1}}) s.add_line(line, band, 10);
       });
     },
     "declared: 2 lines of 10 pixels, 3 bands\n", "state: incomplete: 1 of the 3 declared bands\n"},
    {"NoDescriptor",
     [] {
       scene s;
       s.add_header(true);
       lines_of(3, {1, 2})(s);
       return s;
     },
     "", "state: intact\n"},
    // a damaged scene stays damaged, whatever else it lacks
    {"DamagedWins",
     [] {
       scene s = declared(1, 9, 10, lines_of(1, {1, 3}));
       s.truncate_to(s.bytes.size() - 70);
       return s;
     },
     "declared: 9 lines of 10 pixels, 1 band\n",
     "state: damaged at byte 490 (record 3): cut short: 550 of 1,530 bytes: copy it again\n"},
};

class Declared : public testing::TestWithParam<declared_case> {};

TEST_P(Declared, SizesAndTheState) {
  const auto& c = GetParam();
  const scene s = c.input();
  const outcome text = convert(s, {"--info"}, feed::memory);
  EXPECT_EQ(text.status, std::string(c.state) == "state: intact\n" ? 0 : 1);
  EXPECT_EQ(state_line(text.out), c.state) << text.out;
  const auto at = text.out.find("\ndeclared: ");
  EXPECT_EQ(at == std::string::npos ? "" : text.out.substr(at + 1, text.out.find('\n', at + 1) - at), c.declared);
  if (*c.declared != '\0') {
    // after the record length
    EXPECT_NE(text.out.find("\nrecord length: "), std::string::npos);
    EXPECT_LT(text.out.find("\nrecord length: "), at);
  }

  const outcome j = convert(s, {"--info=json"}, feed::memory);
  EXPECT_EQ(j.status, text.status);
  const json d = json::parse(j.out);
  EXPECT_EQ(d.at("declared").is_null(), *c.declared == '\0');
  const json& state = d.at("state");
  EXPECT_EQ(state.at("intact"), text.status == 0);
  if (std::string(c.state).rfind("state: incomplete: ", 0) == 0) {
    EXPECT_EQ(state.at("incomplete"), true);
    std::string joined;
    for (const auto& r : state.at("reasons")) joined += (joined.empty() ? "" : ", ") + r.get<std::string>();
    EXPECT_EQ("state: incomplete: " + joined + "\n", c.state);
  } else {
    EXPECT_EQ(state.at("incomplete"), false);
    EXPECT_TRUE(state.at("reasons").empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Declared, testing::ValuesIn(declared_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The leader.

// The small product the leader cases start from: 4 lines of 10 pixels in
// 3 bands, the generator's facts otherwise.
product_facts small() {
  product_facts f;
  f.bands = 3;
  f.lines = 4;
  f.pixels = 10;
  return f;
}

// A product folder: the imagery (`bands` bands of `lines` lines of `pixels`
// pixels, its first record declaring so) named `imagery`, and `leader`
// written as `leader_name` (none when empty). Returns the imagery's path.
std::string write_product(const std::string& leader, const product_facts& f = small(),
                          const std::string& imagery = "IMAG_01.DAT", const std::string& leader_name = "LEAD_01.DAT") {
  const std::string dir = temp_path("product");
  shell("mkdir -p '" + dir + "'");
  std::vector<int> numbers;
  for (int line = 1; line <= f.lines; ++line) numbers.push_back(line);
  write_file(dir + "/" + imagery, declared(f.bands, f.lines, f.pixels, lines_of(f.bands, numbers)).str());
  if (!leader_name.empty()) write_file(dir + "/" + leader_name, leader);
  return dir + "/" + imagery;
}

json item_of(const std::string& imagery);
std::string text_of(const std::string& imagery);

json leader_of(const std::string& imagery) {
  const outcome o = run_args({"--info=json", imagery});
  return json::parse(o.out).at("leader");
}

TEST(Leader, EveryFactKnown) {
  const std::string imagery = write_product(scene_bytes::product_leader(small()).str(), small());
  const json l = leader_of(imagery);
  const json want = {{"scene_id", "S2H1940612102345"},
                     {"satellite", 2},
                     {"instrument", "HRV1"},
                     {"mode", "XS"},
                     {"level", "1B"},
                     {"acquired", "1994-06-12T10:23:45Z"},
                     {"grid", {{"k", 48}, {"j", 263}}},
                     {"orientation", 12.0},
                     {"incidence", 8.5},
                     {"sun", {{"azimuth", 150.5}, {"elevation", 60.25}}},
                     {"pixel_size", {{"along_line", 20.0}, {"along_column", 20.0}}},
                     {"lines", 4},
                     {"pixels", 10},
                     {"bands", 3},
                     {"gains", {0.8, 0.9, 1.0}},
                     {"offsets", {0.0, 0.5, 1.0}},
                     {"disagrees", json::array()}};
  for (const auto& [key, value] : want.items()) EXPECT_EQ(l.at(key), value) << key;
  EXPECT_EQ(l.at("file"), imagery.substr(0, imagery.rfind('/')) + "/LEAD_01.DAT");
  EXPECT_NEAR(l.at("centre").at("lat").get<double>(), 43.604167, 1.0 / 3600);
  EXPECT_NEAR(l.at("centre").at("lon").get<double>(), 1.443611, 1.0 / 3600);
  EXPECT_EQ(l.at("centre").at("line"), 2);
  EXPECT_EQ(l.at("centre").at("pixel"), 5);
  const struct {
    const char* name;
    int line, pixel;
  } corners[] = {{"nw", 1, 1}, {"ne", 1, 10}, {"sw", 4, 1}, {"se", 4, 10}};
  for (const auto& c : corners) {
    const json& corner = l.at("corners").at(c.name);
    const auto [lat, lon] = scene_bytes::product_place(small(), c.line, c.pixel);
    EXPECT_NEAR(corner.at("lat").get<double>(), lat, 1.0 / 3600) << c.name;
    EXPECT_NEAR(corner.at("lon").get<double>(), lon, 1.0 / 3600) << c.name;
    EXPECT_EQ(corner.at("line"), c.line) << c.name;
    EXPECT_EQ(corner.at("pixel"), c.pixel) << c.name;
  }

  // as text: a line for each fact, after the bands and before the state
  const outcome text = run_args({"--info", imagery});
  EXPECT_EQ(text.status, 0);
  const std::string facts =
      "leader: LEAD_01.DAT\nscene id: S2H1940612102345\nsatellite: SPOT 2\ninstrument: HRV1\nmode: XS\nlevel: 1B\n"
      "acquired: 1994-06-12T10:23:45Z\ngrid: K 48, J 263\ncentre: 43.604167, 1.443611\n";
  EXPECT_NE(text.out.find("band 3: 4 lines, 1 to 4\n" + facts), std::string::npos) << text.out;
  for (const char* line : {"\norientation: 12\n", "\nincidence: 8.5\n", "\nsun: azimuth 150.5, elevation 60.25\n",
                           "\npixel size: 20 m along a line, 20 m along a column\n",
                           "\nleader size: 4 lines of 10 pixels, 3 bands\n", "\ngains: 0.8, 0.9, 1\n",
                           "\noffsets: 0, 0.5, 1\n",
                           "\nreflectance: from the leader's gains; solar irradiance 1865, 1620, 1085 W m-2 um-1, "
                           "Earth-Sun distance 1.0154 AU\nstate: intact\n"})
    EXPECT_NE(text.out.find(line), std::string::npos) << line;
}

struct field_case {
  const char* name;
  std::function<void(leader_file&)> spoil;
  const char* pointer;  // in the leader's JSON
  json want;
};

const field_case field_cases[] = {
    // blank
    {"BlankSceneId", [](leader_file& l) { l.set(36, 16, ""); }, "/scene_id", nullptr},
    {"BlankGrid", [](leader_file& l) { l.set(20, 6, ""); }, "/grid", nullptr},
    {"BlankGridK", [](leader_file& l) { l.set(20, 3, ""); }, "/grid/k", nullptr},
    {"GarbledGridJ", [](leader_file& l) { l.set(23, 3, "2x3"); }, "/grid/j", nullptr},
    {"BlankCentreLatitude", [](leader_file& l) { l.set(84, 16, ""); }, "/centre/lat", nullptr},
    {"BlankDate", [](leader_file& l) { l.set(580, 32, ""); }, "/acquired", nullptr},
    {"BlankSatellite", [](leader_file& l) { l.set(612, 16, ""); }, "/satellite", nullptr},
    {"BlankSunAzimuth", [](leader_file& l) { l.set(468, 16, ""); }, "/sun/azimuth", nullptr},
    {"BlankLevel", [](leader_file& l) { l.set(1316, 16, ""); }, "/level", nullptr},
    {"BlankLines", [](leader_file& l) { l.set(1012, 16, ""); }, "/lines", nullptr},
    {"BlankGainOfBand2", [](leader_file& l) { l.set(1772, 8, ""); }, "/gains", json{0.8, nullptr, 1.0}},
    {"BlankEveryGain", [](leader_file& l) { l.set(1764, 24, ""); }, "/gains", json{nullptr, nullptr, nullptr}},
    // a corner's blank line or pixel is the scene's first or last
    {"BlankCornerLine", [](leader_file& l) { l.set(340 + 32, 16, ""); }, "/corners/se/line", 4},
    {"BlankCornerPixel", [](leader_file& l) { l.set(212 + 48, 16, ""); }, "/corners/ne/pixel", 10},
    // a blank line is the first or last by north and south, whatever the side
    {"BlankNorthEastLine", [](leader_file& l) { l.set(212 + 32, 16, ""); }, "/corners/ne/line", 1},
    {"BlankSouthWestLine", [](leader_file& l) { l.set(276 + 32, 16, ""); }, "/corners/sw/line", 4},
    {"BlankSouthWestPixel", [](leader_file& l) { l.set(276 + 48, 16, ""); }, "/corners/sw/pixel", 1},
    // garbled
    {"GarbledSceneId", [](leader_file& l) { l.set(36, 16, "S2H\xff\xfe"); }, "/scene_id", nullptr},
    {"GarbledLines", [](leader_file& l) { l.set_number(1012, 16, "30O0"); }, "/lines", nullptr},
    {"GarbledLatitude", [](leader_file& l) { l.set(84, 16, "N04S1230"); }, "/centre/lat", nullptr},
    {"LatitudeLetterForALongitude", [](leader_file& l) { l.set(100, 16, "N0012345"); }, "/centre/lon", nullptr},
    {"GarbledOrientation", [](leader_file& l) { l.set_number(436, 16, "12.3.4"); }, "/orientation", nullptr},
    {"GarbledCornerLine", [](leader_file& l) { l.set_number(148 + 32, 16, "one"); }, "/corners/nw/line", nullptr},
    {"GarbledInstrument", [](leader_file& l) { l.set(628, 16, "HRV3"); }, "/instrument", nullptr},
    {"ControlByteInMode", [](leader_file& l) { l.set(644, 16, "X\tS"); }, "/mode", nullptr},
    // out of range
    {"LatitudeBeyond90", [](leader_file& l) { l.set(84, 16, "N0950000"); }, "/centre/lat", nullptr},
    {"LongitudeBeyond180", [](leader_file& l) { l.set(100, 16, "E1810000"); }, "/centre/lon", nullptr},
    {"Minute60", [](leader_file& l) { l.set(84, 16, "N0456000"); }, "/centre/lat", nullptr},
    {"Month13", [](leader_file& l) { l.set(580, 32, "19941312102345000"); }, "/acquired", nullptr},
    {"June31", [](leader_file& l) { l.set(580, 32, "19940631102345000"); }, "/acquired", nullptr},
    {"February29NotLeap", [](leader_file& l) { l.set(580, 32, "19930229102345"); }, "/acquired", nullptr},
    {"February29Leap", [](leader_file& l) { l.set(580, 32, "19960229000000"); }, "/acquired", "1996-02-29T00:00:00Z"},
    {"Hour24", [](leader_file& l) { l.set(580, 32, "19940612242345"); }, "/acquired", nullptr},
    {"Satellite5", [](leader_file& l) { l.set(612, 16, "SPOT 5"); }, "/satellite", nullptr},
    {"SatelliteWithoutBlank", [](leader_file& l) { l.set(612, 16, "SPOT4"); }, "/satellite", 4},
    {"SunElevation95", [](leader_file& l) { l.set_number(484, 16, "95.0"); }, "/sun/elevation", nullptr},
    {"Incidence95", [](leader_file& l) { l.set_number(452, 16, "L95.0"); }, "/incidence", nullptr},
    {"IncidenceLeft", [](leader_file& l) { l.set_number(452, 16, "L12.5"); }, "/incidence", -12.5},
    {"IncidenceSigned", [](leader_file& l) { l.set_number(452, 16, "-3.25"); }, "/incidence", -3.25},
    {"ZeroLines", [](leader_file& l) { l.set_number(1012, 16, "0"); }, "/lines", nullptr},
    {"NegativePixelSize", [](leader_file& l) { l.set_number(1380, 16, "-20"); }, "/pixel_size/along_line", nullptr},
    {"FiveBandsNoGains", [](leader_file& l) { l.set_number(1044, 16, "5"); }, "/gains", nullptr},
};

class LeaderField : public testing::TestWithParam<field_case> {};

// A field blank, garbled or out of range is unknown, and nothing else
// changes: the status is the scene's, and the other facts stay known.
TEST_P(LeaderField, IsUnknownAlone) {
  const auto& c = GetParam();
  leader_file l = scene_bytes::product_leader(small());
  c.spoil(l);
  const std::string imagery = write_product(l.str(), small());
  const outcome o = run_args({"--info=json", imagery});
  EXPECT_EQ(o.status, 0) << o.err;
  const json leader = json::parse(o.out).at("leader");
  EXPECT_EQ(leader.at(json::json_pointer(c.pointer)), c.want) << leader.dump();
  EXPECT_EQ(leader.at("mode"), std::string(c.name) == "ControlByteInMode" ? json(nullptr) : json("XS"));
  const outcome text = run_args({"--info", imagery});
  EXPECT_EQ(text.status, 0);
  EXPECT_NE(text.out.find("\nleader: LEAD_01.DAT\n"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Cases, LeaderField, testing::ValuesIn(field_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// The centre and the corners in each hemisphere, with the orientation
// turning the corners around the centre.
TEST(Leader, PlacesInEveryHemisphere) {
  const struct {
    double lat, lon, orientation;
  } places[] = {{43.604167, 1.443611, 12}, {-33.925, 18.4241, -8}, {40.7128, -74.006, 170}, {-22.9068, -43.1729, 45}};
  for (const auto& p : places) {
    product_facts f = small();
    f.lat = p.lat;
    f.lon = p.lon;
    f.orientation = p.orientation;
    const json l = leader_of(write_product(scene_bytes::product_leader(f).str(), f));
    EXPECT_NEAR(l.at("centre").at("lat").get<double>(), p.lat, 1.0 / 3600) << p.lat;
    EXPECT_NEAR(l.at("centre").at("lon").get<double>(), p.lon, 1.0 / 3600) << p.lon;
    const auto [lat, lon] = scene_bytes::product_place(f, 4, 10);
    EXPECT_NEAR(l.at("corners").at("se").at("lat").get<double>(), lat, 1.0 / 3600) << p.lat;
    EXPECT_NEAR(l.at("corners").at("se").at("lon").get<double>(), lon, 1.0 / 3600) << p.lon;
    EXPECT_EQ(l.at("orientation"), p.orientation);
  }
}

// A leader that is cut short keeps what it holds; one that is no leader is
// said to be none; neither changes the status.
TEST(Leader, CutShortOrNotALeader) {
  const std::string whole = scene_bytes::product_leader(small()).str();
  json l = leader_of(write_product(whole.substr(0, 3960 + 500), small()));
  EXPECT_FALSE(l.contains("error"));
  EXPECT_EQ(l.at("scene_id"), "S2H1940612102345");
  EXPECT_EQ(l.at("corners").at("se").at("line"), 4);
  EXPECT_EQ(l.at("acquired"), nullptr);  // at byte 580, past the cut
  EXPECT_EQ(l.at("lines"), nullptr);

  const struct {
    std::string bytes;
    std::string error;
  } cases[] = {
      {"", "not a leader file (no file descriptor record)"},
      {"Scene list\nscene 1: Toulouse\n", "not a leader file (no file descriptor record)"},
      {whole.substr(0, 3960), "not a leader file (record 2 missing)"},
      {whole.substr(0, 3960 + 5), "not a leader file (record 2 missing)"},
      {whole.substr(3960), "not a leader file (no file descriptor record)"},
  };
  for (const auto& c : cases) {
    const std::string imagery = write_product(c.bytes, small());
    const outcome o = run_args({"--info=json", imagery});
    EXPECT_EQ(o.status, 0);
    const json leader = json::parse(o.out).at("leader");
    EXPECT_EQ(leader.at("error"), c.error);
    EXPECT_EQ(leader.at("file"), imagery.substr(0, imagery.rfind('/')) + "/LEAD_01.DAT");
    const outcome text = run_args({"--info", imagery});
    EXPECT_EQ(text.status, 0);
    EXPECT_NE(text.out.find("\nleader: LEAD_01.DAT: " + c.error + "\nstate: intact\n"), std::string::npos) << text.out;
  }
  // a leader named on the command line that does not open
  const outcome missing = convert(declared(1, 1, 1, [](scene& s) { s.add_line(1, 1, 1); }), {"--info", "--leader=/nonexistent"});
  EXPECT_EQ(missing.status, 0);
  EXPECT_NE(missing.out.find("\nleader: nonexistent: cannot be opened: No such file or directory\n"), std::string::npos);
}

TEST(Leader, DisagreesWithTheImagery) {
  product_facts f = small();
  f.lines = 5;
  f.pixels = 12;
  f.bands = 4;
  const std::string imagery = write_product(scene_bytes::product_leader(f).str(), small());
  const outcome text = run_args({"--info", imagery});
  EXPECT_EQ(text.status, 0);
  for (const char* line : {"\nleader: declares 5 lines; band 1 holds 4, band 2 holds 4, band 3 holds 4\n",
                           "\nleader: declares 12 pixels a line; the lines hold 10\n",
                           "\nleader: declares 4 bands; the imagery holds 3\n"})
    EXPECT_NE(text.out.find(line), std::string::npos) << line << text.out;
  EXPECT_EQ(leader_of(imagery).at("disagrees"),
            json({"declares 5 lines; band 1 holds 4, band 2 holds 4, band 3 holds 4",
                  "declares 12 pixels a line; the lines hold 10", "declares 4 bands; the imagery holds 3"}));
}

// The lines' widths against the leader's: the narrowest or the widest
// differing is enough.
TEST(Leader, PixelsOfOneLineDiffer) {
  for (const auto& [widths, held] : {std::pair{std::vector<std::size_t>{10, 10, 10, 8}, "8 to 10"},
                                     std::pair{std::vector<std::size_t>{10, 12, 10, 10}, "10 to 12"}}) {
    const std::string imagery = write_product(scene_bytes::product_leader(small()).str());
    scene s;
    s.add(scene_bytes::descriptor_record(1, true, 1, 4, 10));
    for (int line = 1; line <= 4; ++line) s.add_line(line, 1, widths[static_cast<std::size_t>(line - 1)]);
    write_file(imagery, s.str());
    EXPECT_NE(text_of(imagery).find(std::string("\nleader: declares 10 pixels a line; the lines hold ") + held + "\n"),
              std::string::npos)
        << text_of(imagery);
  }
}

// view:incidence_angle is the angle's size, whichever side it looks to.
TEST(Stac, IncidenceWithoutItsSide) {
  for (const char* field : {"L12.5", "R12.5", "-12.5"}) {
    leader_file l = scene_bytes::product_leader(small());
    l.set_number(452, 16, field);
    EXPECT_EQ(item_of(write_product(l.str())).at("properties").at("view:incidence_angle"), 12.5) << field;
  }
}

// Found beside imag_NN.dat in any case, as lead_NN.dat in the imagery's
// own case, or all upper or all lower case; named with --leader otherwise.
TEST(Leader, FoundByName) {
  const std::string leader = scene_bytes::product_leader(small()).str();
  const struct {
    const char* imagery;
    const char* leader;
    bool found;
  } cases[] = {
      {"IMAG_01.DAT", "LEAD_01.DAT", true}, {"imag_01.dat", "lead_01.dat", true}, {"Imag_01.Dat", "Lead_01.Dat", true},
      {"imag_07.dat", "LEAD_07.DAT", true}, {"IMAG_01.DAT", "lead_01.dat", true}, {"iMaG_12.dAt", "lEaD_12.dAt", true},
      {"IMAG_01.DAT", "LEAD_02.DAT", false}, {"IMAG_01.DAT", "Lead_01.dat", false}, {"scene.dat", "LEAD_01.DAT", false},
      {"imag_1.dat", "lead_1.dat", false},
      // beside compressed imagery, a leader as it is or compressed
      {"imag_01.dat.gz", "lead_01.dat", true}, {"IMAG_01.DAT.xz", "LEAD_01.DAT.gz", true},
      {"IMAG_01.DAT.zst", "LEAD_01.DAT", true}, {"IMAG_01.DAT.gz.old", "LEAD_01.DAT", false},
  };
  for (const auto& c : cases) {
    const std::string imagery = write_product(leader, small(), c.imagery, c.leader);
    const json l = leader_of(imagery);
    if (c.found) {
      EXPECT_EQ(l.at("file"), imagery.substr(0, imagery.rfind('/') + 1) + c.leader) << c.imagery;
    } else {
      EXPECT_EQ(l, nullptr) << c.imagery << " " << c.leader;
      // a leader that is not there is said to be none
      const std::string text = run_args({"--info", imagery}).out;
      EXPECT_NE(text.find("\nleader: none: no leader beside the scene\n"), std::string::npos) << text;
    }
  }
  // standard input has no name: the leader is named
  const std::string path = temp_path("lead.dat");
  write_file(path, leader);
  const outcome piped = convert(declared(3, 4, 10, lines_of(3, {1, 2, 3, 4})), {"--info=json", "--leader=" + path}, feed::pipe);
  EXPECT_EQ(json::parse(piped.out).at("leader").at("satellite"), 2);
  EXPECT_EQ(run_args({"--info", "--leader=" + path, path, path}).status, 1);  // one scene only
}

// ---------------------------------------------------------------------------
// The STAC Item.

// Twice the signed area of a ring of [lon, lat] points: positive when it
// turns counter-clockwise.
double signed_area(const json& ring) {
  double twice = 0;
  for (std::size_t i = 0; i + 1 < ring.size(); ++i)
    twice += ring[i][0].get<double>() * ring[i + 1][1].get<double>() - ring[i + 1][0].get<double>() * ring[i][1].get<double>();
  return twice;
}

// Every "prefix:" property has its extension's schema listed, and no other
// is listed.
void expect_extensions_match(const json& item) {
  const std::map<std::string, std::string> schemas = {
      {"processing", "https://stac-extensions.github.io/processing/v1.2.0/schema.json"},
      {"view", "https://stac-extensions.github.io/view/v1.0.0/schema.json"},
      {"grid", "https://stac-extensions.github.io/grid/v1.1.0/schema.json"},
      {"proj", "https://stac-extensions.github.io/projection/v2.0.0/schema.json"}};
  std::set<std::string> used;
  for (const auto& [key, value] : item.at("properties").items())
    if (key.find(':') != std::string::npos) used.insert(schemas.at(key.substr(0, key.find(':'))));
  const std::set<std::string> listed = item.at("stac_extensions").get<std::set<std::string>>();
  EXPECT_EQ(listed, used);
}

TEST(Stac, ItemOfAProduct) {
  for (const double orientation : {0.0, 12.0, -40.0, 100.0, 190.0}) {
    product_facts f = small();
    f.orientation = orientation;
    f.lat = orientation > 50 ? -20.5 : 43.6;
    f.lon = orientation < 0 ? -70.25 : 1.44;
    const std::string imagery = write_product(scene_bytes::product_leader(f).str(), f);
    const outcome o = run_args({"--info=stac", imagery});
    EXPECT_EQ(o.status, 0) << o.err;
    const json item = json::parse(o.out);
    EXPECT_EQ(item.at("type"), "Feature");
    EXPECT_EQ(item.at("stac_version"), "1.1.0");
    EXPECT_EQ(item.at("id"), "S2H1940612102345");
    const json& ring = item.at("geometry").at("coordinates").at(0);
    EXPECT_EQ(item.at("geometry").at("type"), "Polygon");
    ASSERT_EQ(ring.size(), 5u);
    EXPECT_EQ(ring.front(), ring.back());  // closed
    EXPECT_GT(signed_area(ring), 0) << "orientation " << orientation;
    // NW, SW, SE, NE: the corners as the leader gives them, longitude first
    const json corners = leader_of(imagery).at("corners");
    const char* order[] = {"nw", "sw", "se", "ne"};
    for (std::size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(ring[i][0], corners.at(order[i]).at("lon")) << order[i];
      EXPECT_EQ(ring[i][1], corners.at(order[i]).at("lat")) << order[i];
    }
    const json& bbox = item.at("bbox");
    ASSERT_EQ(bbox.size(), 4u);
    double west = 180, south = 90, east = -180, north = -90;
    for (const auto& p : ring) {
      west = std::min(west, p[0].get<double>());
      east = std::max(east, p[0].get<double>());
      south = std::min(south, p[1].get<double>());
      north = std::max(north, p[1].get<double>());
    }
    EXPECT_EQ(bbox, json({west, south, east, north}));
    const json& p = item.at("properties");
    EXPECT_EQ(p.at("datetime"), "1994-06-12T10:23:45Z");
    EXPECT_EQ(p.at("platform"), "spot-2");
    EXPECT_EQ(p.at("constellation"), "spot");
    EXPECT_EQ(p.at("instruments"), json({"hrv"}));
    EXPECT_EQ(p.at("processing:level"), "L1B");
    EXPECT_EQ(p.at("view:incidence_angle"), 8.5);
    EXPECT_EQ(p.at("view:sun_azimuth"), 150.5);
    EXPECT_EQ(p.at("view:sun_elevation"), 60.25);
    EXPECT_EQ(p.at("grid:code"), "SPOTGRS-048_263");
    EXPECT_EQ(p.at("proj:shape"), json({4, 10}));
    EXPECT_EQ(p.at("gsd"), 20.0);
    expect_extensions_match(item);
    EXPECT_EQ(item.at("links"), json::array());
    EXPECT_EQ(item.at("assets").at("data"), json({{"href", "IMAG_01.DAT"}, {"roles", {"data"}}}));
    EXPECT_EQ(item.at("assets").at("metadata"), json({{"href", "LEAD_01.DAT"}, {"roles", {"metadata"}}}));
  }
}

// Unknown facts are left out, never invented.
TEST(Stac, WhatIsNotKnownIsLeftOut) {
  // no leader: no footprint, the file's name for the id, the size declared
  const outcome bare = convert(declared(3, 4, 10, lines_of(3, {1, 2, 3, 4})), {"--info=stac"}, feed::memory);
  const json item = json::parse(bare.out);
  EXPECT_EQ(item.at("id"), "memory");
  EXPECT_EQ(item.at("geometry"), nullptr);
  EXPECT_FALSE(item.contains("bbox"));
  // no date: the years SPOT 1 to 4 served
  EXPECT_EQ(item.at("properties"), json({{"datetime", nullptr},
                                         {"start_datetime", "1986-01-01T00:00:00Z"},
                                         {"end_datetime", "2013-12-31T23:59:59Z"},
                                         {"proj:shape", {4, 10}}}));
  expect_extensions_match(item);
  EXPECT_FALSE(item.at("assets").contains("metadata"));
  EXPECT_EQ(json::parse(run_args({"--info=stac", write_product("", small(), "scene.dat", "")}).out).at("id"), "scene");

  // a leader with one corner unknown, a level, instrument and grid it
  // cannot map, SPOT 4
  leader_file l = scene_bytes::product_leader(small());
  l.set(276, 16, "").set(1316, 16, "3Z").set(612, 16, "SPOT 4").set(628, 16, "HRVIR2").set(20, 3, "").set(580, 32, "");
  const json partial = json::parse(run_args({"--info=stac", write_product(l.str(), small())}).out);
  EXPECT_EQ(partial.at("geometry"), nullptr);
  EXPECT_FALSE(partial.contains("bbox"));
  const json& p = partial.at("properties");
  EXPECT_EQ(p.at("datetime"), nullptr);
  EXPECT_FALSE(p.contains("processing:level"));
  EXPECT_FALSE(p.contains("grid:code"));
  EXPECT_EQ(p.at("platform"), "spot-4");
  EXPECT_EQ(p.at("instruments"), json({"hrvir"}));
  expect_extensions_match(partial);
}

// ---------------------------------------------------------------------------
// Many scenes in one call.

TEST(ManyScenes, EachInItsPlace) {
  const std::string a = write_product(scene_bytes::product_leader(small()).str(), small());
  const std::string b = write_product("", small(), "imag_02.dat", "");
  const std::string missing = temp_path("none.dat");
  const outcome whole = run_args({"--info", a, b});
  EXPECT_EQ(whole.status, 0);
  EXPECT_EQ(whole.out, run_args({"--info", a}).out + "\n" + run_args({"--info", b}).out);

  const outcome text = run_args({"--info", a, missing, b});
  EXPECT_EQ(text.status, 1);
  EXPECT_EQ(text.out, run_args({"--info", a}).out + "\nfile: " + missing +
                          "\nstate: cannot be opened: No such file or directory\n\n" + run_args({"--info", b}).out);
  EXPECT_EQ(text.err, "");

  // JSON Lines: one compact object a scene, in argument order
  const outcome lines = run_args({"--info=json", a, missing, b});
  EXPECT_EQ(lines.status, 1);
  std::vector<json> objects;
  for (std::size_t at = 0; at < lines.out.size();) {
    const std::size_t end = lines.out.find('\n', at);
    objects.push_back(json::parse(lines.out.substr(at, end - at)));
    at = end + 1;
  }
  ASSERT_EQ(objects.size(), 3u);
  EXPECT_EQ(objects[0], json::parse(run_args({"--info=json", a}).out));
  EXPECT_EQ(objects[1].at("file"), missing);
  EXPECT_EQ(objects[1].at("state").at("intact"), false);
  EXPECT_EQ(objects[1].at("state").at("error"), "cannot be opened: No such file or directory");
  EXPECT_EQ(objects[2].at("file"), b);

  // STAC: one FeatureCollection; the scene that cannot be opened is said
  // on standard error
  const outcome stac = run_args({"--info=stac", a, missing, b});
  EXPECT_EQ(stac.status, 1);
  const json collection = json::parse(stac.out);
  EXPECT_EQ(collection.at("type"), "FeatureCollection");
  ASSERT_EQ(collection.at("features").size(), 2u);
  EXPECT_EQ(collection.at("features")[0], json::parse(run_args({"--info=stac", a}).out));
  EXPECT_EQ(collection.at("features")[1].at("id"), "imag_02");
  EXPECT_EQ(stac.err, "bandpeel: " + missing + ": cannot be opened: No such file or directory\n");

  // an incomplete scene among whole ones makes the status 1
  const std::string lost = temp_path("lost.dat");
  write_file(lost, declared(1, 3, 10, lines_of(1, {1, 3})).str());
  EXPECT_EQ(run_args({"--info", a, lost}).status, 1);
}

// ---------------------------------------------------------------------------
// Products as they lie on a shelf, and footprints anywhere on the globe.

// The STAC Item of `imagery`, and its summary as text.
json item_of(const std::string& imagery) { return json::parse(run_args({"--info=stac", imagery}).out); }
std::string text_of(const std::string& imagery) { return run_args({"--info", imagery}).out; }

// Every ring of a Polygon or MultiPolygon.
std::vector<json> rings_of(const json& geometry) {
  std::vector<json> rings;
  if (geometry.at("type") == "Polygon") rings.push_back(geometry.at("coordinates")[0]);
  if (geometry.at("type") == "MultiPolygon")
    for (const json& polygon : geometry.at("coordinates")) rings.push_back(polygon[0]);
  return rings;
}

TEST(Shelf, GzippedProductKeepsItsLeader) {
  const product_facts f = small();
  const std::string plain = write_product(scene_bytes::product_leader(f).str());
  const std::string dir = plain.substr(0, plain.rfind('/') + 1);
  const std::string imagery = read_file(plain), leader = read_file(dir + "LEAD_01.DAT");
  for (const auto& [imagery_name, leader_name, compress_leader] :
       {std::tuple{"IMAG_01.DAT.gz", "LEAD_01.DAT", false}, std::tuple{"IMAG_01.DAT.gz", "LEAD_01.DAT.gz", true},
        std::tuple{"imag_01.dat.zst", "lead_01.dat.xz", true}}) {
    const std::string folder = temp_path("shelf");
    shell("mkdir -p '" + folder + "'");
    const std::string path = folder + "/" + imagery_name;
    const std::string format = std::string(imagery_name).find(".zst") != std::string::npos ? "zstd" : "gzip";
    write_file(path, library_decode::encode(format, imagery));
    write_file(folder + "/" + leader_name,
               compress_leader ? library_decode::encode(std::string(leader_name).find(".xz") != std::string::npos ? "xz" : "gzip", leader)
                               : leader);
    EXPECT_NE(text_of(path).find("\nsatellite: SPOT 2\n"), std::string::npos) << imagery_name << " " << leader_name;
    const json item = item_of(path);
    EXPECT_EQ(item.at("id"), "S2H1940612102345");
    EXPECT_EQ(item.at("properties").at("datetime"), "1994-06-12T10:23:45Z");
    // placed on the map, without a word
    const std::string tif = temp_path("placed.tif");
    std::string err;
    EXPECT_EQ(shell(bandpeel_binary() + " --tiff -1 '" + path + "' > '" + tif + "'", &err), 0);
    EXPECT_EQ(err.find("not placed"), std::string::npos) << err;
  }
  // no scene id: the name without its compression and its extension
  leader_file blank_id = scene_bytes::product_leader(f);
  blank_id.set(36, 16, "");
  const std::string folder = temp_path("shelf");
  shell("mkdir -p '" + folder + "'");
  write_file(folder + "/IMAG_01.DAT.bz2", library_decode::encode("bzip2", imagery));
  write_file(folder + "/LEAD_01.DAT", blank_id.str());
  EXPECT_EQ(item_of(folder + "/IMAG_01.DAT.bz2").at("id"), "IMAG_01");
}

// Standard input has no name: neither the id nor the data asset's href is
// "-"; an unknown date is the interval the satellite served in.
TEST(Stac, ValidWithoutANameOrADate) {
  const outcome piped = convert(declared(3, 4, 10, lines_of(3, {1, 2, 3, 4})), {"--info=stac"}, feed::pipe);
  const json item = json::parse(piped.out);
  EXPECT_EQ(item.at("id"), "scene");
  EXPECT_EQ(item.at("assets").at("data").at("href"), "scene");
  const struct {
    int satellite;
    const char *start, *end;
  } years[] = {{1, "1986", "2003"}, {2, "1990", "2009"}, {3, "1993", "1996"}, {4, "1998", "2013"}};
  for (const auto& y : years) {
    product_facts f = small();
    f.satellite = y.satellite;
    leader_file l = scene_bytes::product_leader(f);
    l.set(580, 32, "");
    const json p = item_of(write_product(l.str(), f)).at("properties");
    EXPECT_EQ(p.at("datetime"), nullptr);
    EXPECT_EQ(p.at("start_datetime"), std::string(y.start) + "-01-01T00:00:00Z");
    EXPECT_EQ(p.at("end_datetime"), std::string(y.end) + "-12-31T23:59:59Z");
  }
}

// A leader cut inside its scene header record keeps the fields it holds,
// and says so.
TEST(Leader, CutInsideRecordTwo) {
  const std::string whole = scene_bytes::product_leader(small()).str();
  for (const std::size_t held : {std::size_t{1000}, std::size_t{3000}}) {
    const std::string imagery = write_product(whole.substr(0, 3960 + held));
    const std::string text = text_of(imagery);
    EXPECT_NE(text.find("\nleader: LEAD_01.DAT: cut short in record 2 (" + std::to_string(held) + " of 3960 bytes)\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\nscene id: S2H1940612102345\n"), std::string::npos) << text;
    const json l = leader_of(imagery);
    EXPECT_EQ(l.at("problem"), "cut short in record 2 (" + std::to_string(held) + " of 3960 bytes)");
    EXPECT_EQ(l.at("acquired") == nullptr, held < 612) << held;
    EXPECT_EQ(l.at("gains") == nullptr || l.at("gains")[0] == nullptr, held < 1772) << held;
  }
  EXPECT_EQ(leader_of(write_product(whole)).at("problem"), nullptr);
}

// A scene header record shorter than its fields: those past its end are
// unknown, never read from the record after it.
TEST(Leader, ShortRecordTwoEndsItsFields) {
  leader_file l = scene_bytes::product_leader(small());
  const std::string full(l.scene_header.begin(), l.scene_header.end());
  std::string text = l.str().substr(0, 3960);
  std::string record_two = full.substr(0, 1000);
  scene_bytes::put_u32_be(l.scene_header, 8, 1000);
  record_two.replace(8, 4, std::string(l.scene_header.begin() + 8, l.scene_header.begin() + 12));
  // the next record: the same bytes again, where a reader that ran on would
  // find every field
  text += record_two + full;
  const json got = leader_of(write_product(text));
  EXPECT_EQ(got.at("acquired"), "1994-06-12T10:23:45Z");  // at 580, inside the record
  EXPECT_EQ(got.at("pixels"), nullptr);                    // at 996, past its end
  EXPECT_EQ(got.at("level"), nullptr);
  EXPECT_EQ(got.at("gains"), nullptr);
  EXPECT_EQ(got.at("problem"), nullptr);
}

TEST(Leader, GainsOfFourBands) {
  product_facts f = small();
  f.bands = 4;
  f.satellite = 4;
  const json l = leader_of(write_product(scene_bytes::product_leader(f).str(), f));
  EXPECT_EQ(l.at("gains"), json({0.8, 0.9, 1.0, 1.1}));
  EXPECT_EQ(l.at("offsets"), json({0.0, 0.5, 1.0, 1.5}));
}

// A scene near Fiji whose east corners lie past the 180th meridian.
TEST(Footprint, AcrossTheMeridian) {
  product_facts big;
  big.lines = big.pixels = 3000;
  big.lat = -17.7;
  big.lon = 179.9;
  const std::string imagery = write_product(scene_bytes::product_leader(big).str());
  const std::string leader = read_file(imagery.substr(0, imagery.rfind('/') + 1) + "LEAD_01.DAT");
  EXPECT_EQ(leader.find("E180"), std::string::npos);  // written within -180 to 180
  const json item = item_of(imagery);
  EXPECT_EQ(item.at("geometry").at("type"), "MultiPolygon");
  const json bbox = item.at("bbox");
  EXPECT_GT(bbox[0].get<double>(), bbox[2].get<double>()) << bbox;
  EXPECT_GT(bbox[0].get<double>(), 179);
  EXPECT_LT(bbox[2].get<double>(), -179);
  for (const json& ring : rings_of(item.at("geometry"))) {
    EXPECT_GT(signed_area(ring), 0) << ring;
    for (const json& p : ring) EXPECT_LE(std::fabs(p[0].get<double>()), 180) << ring;
  }
  const json l = leader_of(imagery);
  ASSERT_NE(l.at("placement_error_m"), nullptr);
  EXPECT_LT(l.at("placement_error_m").get<double>(), 100);
}

// Corners that make no simple quadrilateral around the centre are no
// footprint and no placement, and a line says why; a ring is always
// counter-clockwise, with no -0.
TEST(Footprint, CornersThatMakeNone) {
  const struct {
    const char* name;
    std::function<void(leader_file&)> spoil;
    const char* problem;  // empty: a footprint
  } cases[] = {
      {"bow tie", [](leader_file& l) { l.set(212, 32, std::string(l.scene_header.begin() + 340, l.scene_header.begin() + 372));
                                        l.set(340, 32, scene_bytes::dms(43.604167, true) + "        " + scene_bytes::dms(1.445, false)); },
       "the corners do not make a simple quadrilateral"},
      {"centre outside", [](leader_file& l) { l.set(84, 16, scene_bytes::dms(44.5, true)); },
       "the centre does not lie inside the corners"},
      {"north-east at the equator", [](leader_file& l) { l.set(212, 16, "S0000000"); }, ""},
  };
  for (const auto& c : cases) {
    leader_file l = scene_bytes::product_leader(small());
    c.spoil(l);
    const std::string imagery = write_product(l.str());
    const json item = item_of(imagery);
    const std::string text = text_of(imagery);
    if (*c.problem != '\0') {
      EXPECT_EQ(item.at("geometry"), nullptr) << c.name;
      EXPECT_FALSE(item.contains("bbox")) << c.name;
      EXPECT_NE(text.find(std::string("\nplacement: none: ") + c.problem + "\n"), std::string::npos) << c.name << "\n" << text;
      EXPECT_EQ(leader_of(imagery).at("unplaced"), c.problem);
    } else if (item.at("geometry") != nullptr) {
      EXPECT_GT(signed_area(rings_of(item.at("geometry"))[0]), 0) << c.name;
    }
  }
  // a corner on the prime meridian from the west is 0, not -0
  leader_file l = scene_bytes::product_leader(small());
  l.set(148 + 16, 16, "W0000000");
  l.set(276 + 16, 16, "W0000000");
  const std::string out = run_args({"--info=stac", write_product(l.str())}).out;
  EXPECT_EQ(out.find("-0.0"), std::string::npos) << out;
  EXPECT_EQ(out.find("-0,"), std::string::npos) << out;
}

// Four of the five points at least: with three the fit is exact and its
// error checks nothing.
TEST(Placement, NeedsFourPoints) {
  leader_file three = scene_bytes::product_leader(small());
  three.set(84, 16, "").set(148, 16, "");  // the centre's and the north-west's latitudes
  const std::string imagery = write_product(three.str());
  EXPECT_NE(text_of(imagery).find("\nplacement: none: the leader gives 3 of the 5 points; 4 are needed\n"),
            std::string::npos)
      << text_of(imagery);
  EXPECT_EQ(leader_of(imagery).at("placement_error_m"), nullptr);
  const std::string tif = temp_path("three.tif");
  std::string err;
  EXPECT_EQ(shell(bandpeel_binary() + " --tiff -1 '" + imagery + "' > '" + tif + "'", &err), 0);
  EXPECT_NE(err.find("gives no placement (the leader gives 3 of the 5 points; 4 are needed)"), std::string::npos) << err;
  leader_file four = scene_bytes::product_leader(small());
  four.set(84, 16, "");
  EXPECT_NE(leader_of(write_product(four.str())).at("placement_error_m"), nullptr);
}

// The placement error, against a distance worked out here: four corners of
// a parallelogram and a centre moved by `delta` degrees of longitude from
// their middle leave the centre 4/5 of it off the fit, at latitude 60.
TEST(Placement, ErrorIsTheDistanceOnTheGround) {
  product_facts f;
  f.lines = f.pixels = 3001;
  f.lat = 60;
  f.lon = 10;
  f.orientation = 0;
  const double delta = 0.05;
  leader_file l = scene_bytes::product_leader(f);
  l.set(100, 16, scene_bytes::dms(f.lon + delta, false));
  const double metres = 0.8 * delta * M_PI / 180 * 6371008.8 * std::cos(60 * M_PI / 180);
  const json got = leader_of(write_product(l.str()));
  EXPECT_NEAR(got.at("placement_error_m").get<double>(), metres, metres * 0.02);
}

}  // namespace

namespace {

// SPOT 4's M mode is the monospectral band (XS2's red, 0.61-0.68 um), not
// SPOT 1-3's panchromatic (0.51-0.73 um).
TEST(Bands, MonospectralIsNotPanchromatic) {
  const auto m = band_of(std::string("M"), 1);
  ASSERT_TRUE(m.has_value());
  EXPECT_DOUBLE_EQ(m->centre_um, 0.645);
  EXPECT_DOUBLE_EQ(m->width_um, 0.07);
  for (const char* pan : {"P", "PAN"}) {
    const auto p = band_of(std::string(pan), 1);
    ASSERT_TRUE(p.has_value());
    EXPECT_DOUBLE_EQ(p->centre_um, 0.62) << pan;
    EXPECT_DOUBLE_EQ(p->width_um, 0.22) << pan;
  }
}

}  // namespace
