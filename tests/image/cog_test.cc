// --tiff as a Cloud Optimized GeoTIFF, read back by GDAL's Python bindings:
// valid by GDAL's own checker with no warning, every pixel of the full
// resolution equal to the PGM/PPM of the same run, and each overview equal
// to --shrink=2^k of the same window, on images several tiles wide and tall
// with partial tiles at the edges; the bands' names and the scene's facts;
// --north-up against gdalwarp, in a mosaic, without a leader; memory that
// does not grow with the scene.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "image/tiff_encoder.h"
#include "tests/harness.h"

namespace {

using json = nlohmann::json;
const std::string bin = bandpeel_binary();
const std::string python = "/usr/bin/python3";

bool have_gdal_python() {
  static const bool have =
      shell(python + " -c 'import osgeo_utils.samples.validate_cloud_optimized_geotiff' 2>/dev/null") == 0 &&
      shell("command -v gdalwarp >/dev/null && command -v gdalbuildvrt >/dev/null") == 0;
  return have;
}

// A scene of noise in bands 1 to `bands`: a fifth of the pixels 0 (no
// data), a collar of 0 down the first 37 columns, and line 20 lost.
scene noisy_scene(int lines, int bands, int pixels) {
  std::mt19937 random(static_cast<unsigned>(lines * 7 + pixels));
  scene s;
  s.add_header(bands > 1);
  for (int y = 1; y <= lines; ++y) {
    if (y == 20) continue;
    for (int b = 1; b <= bands; ++b) {
      std::vector<unsigned char> row(static_cast<std::size_t>(pixels));
      for (int x = 0; x < pixels; ++x)
        row[static_cast<std::size_t>(x)] =
            x < 37 || random() % 5 == 0 ? 0 : static_cast<unsigned char>(1 + (x + y) % 200 + random() % 40);
      s.add_line(y, static_cast<std::int16_t>(b), row);
    }
  }
  return s;
}

json cog_check(const std::string& tif, const std::vector<std::string>& levels) {
  const std::string got = gdal_cog_check(tif, levels);
  if (got.compare(0, 8, "failed: ") == 0) return {{"failed", got}};
  return json::parse(got);
}

struct cog_case {
  const char* name;
  int lines, bands, pixels;
  std::vector<std::string> args;
  std::vector<std::vector<int>> levels;  // each level's width and height
  bool overviews_are_shrinks = true;     // not after a --shrink of its own
  std::size_t cut_at = 0;                // the scene cut short at this byte
  std::vector<std::string> tiff_only = {};  // options of the TIFF's run alone
};

class Cog : public testing::TestWithParam<cog_case> {};

TEST_P(Cog, ValidWithEveryLevelsPixels) {
  if (!have_gdal_python()) GTEST_SKIP() << "GDAL's Python bindings (python3-gdal) not installed";
  const auto& c = GetParam();
  scene s = noisy_scene(c.lines, c.bands, c.pixels);
  if (c.cut_at != 0) s.truncate_to(c.cut_at);
  std::vector<std::string> tiff_args = c.args;
  tiff_args.insert(tiff_args.begin(), "--tiff");
  tiff_args.insert(tiff_args.end(), c.tiff_only.begin(), c.tiff_only.end());
  const outcome o = convert(s, tiff_args);
  ASSERT_EQ(o.status, c.cut_at != 0 ? 1 : 0) << o.err;
  const std::string tif = temp_path(std::string(c.name) + ".tif");
  write_file(tif, o.out);
  std::vector<std::string> images;
  for (std::size_t k = 0; k < c.levels.size() && (k == 0 || c.overviews_are_shrinks); ++k) {
    std::vector<std::string> args = c.args;
    if (k > 0) args.insert(args.begin(), "--shrink=" + std::to_string(1 << k));
    images.push_back(temp_path(std::string(c.name) + std::to_string(k) + ".pnm"));
    write_file(images.back(), convert(s, args).out);
  }
  const json got = cog_check(tif, images);
  ASSERT_FALSE(got.contains("failed")) << got.dump();
  EXPECT_EQ(got.at("errors"), json::array()) << c.name;
  EXPECT_EQ(got.at("warnings"), json::array()) << c.name;
  EXPECT_EQ(got.at("levels"), json(c.levels)) << c.name;
  EXPECT_EQ(got.at("block"), json({512, 512})) << c.name;
  EXPECT_EQ(got.at("equal"), json(std::vector<bool>(images.size(), true))) << c.name;
}

const cog_case cog_cases[] = {
    {"GreyTilesWithPartialEdges", 1300, 3, 1100, {"-2"}, {{1100, 1300}, {550, 650}, {275, 325}}},
    {"ColourTilesWithPartialEdges", 1300, 3, 1100, {"--rgb"}, {{1100, 1300}, {550, 650}, {275, 325}}},
    {"Window", 1300, 3, 1100, {"-1", "100", "37", "1000", "1250"}, {{900, 1214}, {450, 607}, {225, 304}}},
    {"ExactTiles", 1024, 1, 1024, {"-1"}, {{1024, 1024}, {512, 512}}},
    {"NarrowAndTall", 2049, 1, 513, {"-1"}, {{513, 2049}, {257, 1025}, {129, 513}, {65, 257}}},
    {"Shrunk", 1300, 3, 1100, {"--shrink=2", "-3"}, {{550, 650}, {275, 325}}, false},
    {"SmallerThanATile", 30, 3, 40, {"--rgb"}, {{40, 30}}},
    // cut in the last bytes of line 639's record (line 20 is lost): the
    // rows before the damage
    {"Damaged", 1300, 1, 1100, {"-1"}, {{1100, 639}, {550, 320}, {275, 160}}, true, 700 * 1112},
    // Zstandard's tiles, as GDAL reads them
    {"ZstdColour", 1300, 3, 1100, {"--rgb"}, {{1100, 1300}, {550, 650}, {275, 325}}, true, 0, {"--compress=zstd"}},
    {"ZstdWindowDamaged", 1300, 1, 1100, {"-1", "100", "37", "1000", "0"}, {{900, 603}, {450, 302}}, true,
     700 * 1112, {"--compress=zstd"}},
};

INSTANTIATE_TEST_SUITE_P(Images, Cog, testing::ValuesIn(cog_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A file of 4 GiB or more takes BigTIFF's 64-bit offsets: the same layout,
// as valid.
// Each directory of a little-endian TIFF, classic or BigTIFF: its tags,
// each with its first value as text (an ASCII tag's whole text).
std::vector<std::map<int, std::string>> tiff_directories(const std::string& f) {
  auto u = [&](std::uint64_t at, int bytes) {
    std::uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(f.at(at + static_cast<std::uint64_t>(i)));
    return v;
  };
  const bool big = u(2, 2) == 43;
  std::vector<std::map<int, std::string>> dirs;
  for (std::uint64_t at = big ? u(8, 8) : u(4, 4); at != 0 && dirs.size() < 64;) {
    const std::uint64_t n = big ? u(at, 8) : u(at, 2);
    std::map<int, std::string>& tags = dirs.emplace_back();
    for (std::uint64_t e = 0; e < n; ++e) {
      const std::uint64_t entry = at + (big ? 8 + 20 * e : 2 + 12 * e);
      const auto tag = static_cast<int>(u(entry, 2)), type = static_cast<int>(u(entry + 2, 2));
      const std::uint64_t count = big ? u(entry + 4, 8) : u(entry + 4, 4);
      const std::uint64_t value_at = entry + (big ? 12 : 8);
      if (type == 2) {
        const std::uint64_t text_at = count <= (big ? 8u : 4u) ? value_at : (big ? u(value_at, 8) : u(value_at, 4));
        tags[tag] = f.substr(text_at, count).c_str();
      } else {
        tags[tag] = std::to_string(type == 3 ? u(value_at, 2) : u(value_at, 4));
      }
    }
    at = big ? u(at + 8 + 20 * n, 8) : u(at + 2 + 12 * n, 4);
  }
  return dirs;
}

// A scene of random pixels from 1 to 255, which a predictor only makes
// larger, or of ramps (scene::pattern), which it makes much smaller.
scene random_or_ramps(bool random_pixels) {
  std::mt19937 random(5);
  scene s;
  s.add_header(false);
  for (int y = 1; y <= 600; ++y) {
    std::vector<unsigned char> row = scene::pattern(y, 1, 700);
    if (random_pixels)
      for (auto& p : row) p = static_cast<unsigned char>(1 + random() % 255);
    s.add_line(y, 1, row);
  }
  return s;
}

// Every level declares 0 as no data, the overviews too; the predictor is
// taken only where it makes the tiles smaller.
TEST(Cog, EveryLevelsTags) {
  for (const bool random_pixels : {true, false}) {
    const outcome o = convert(random_or_ramps(random_pixels), {"--tiff"});
    ASSERT_EQ(o.status, 0) << o.err;
    const auto dirs = tiff_directories(o.out);
    ASSERT_EQ(dirs.size(), 2u);  // the full resolution and one overview
    for (const auto& tags : dirs) {
      ASSERT_TRUE(tags.count(42113)) << "a level without GDAL's no-data tag";
      EXPECT_EQ(tags.at(42113), "0");
      const std::string predictor = tags.count(317) ? tags.at(317) : "1";
      EXPECT_EQ(predictor, random_pixels ? "1" : "2") << (random_pixels ? "random pixels" : "ramps");
    }
  }
}

// Every level says how its tiles are compressed: deflate (8) unless
// --compress=zstd asks for Zstandard (50000), and --compress=deflate is
// the default's very bytes.
TEST(Cog, CompressionTag) {
  const scene s = random_or_ramps(false);
  const std::string plain = convert(s, {"--tiff"}).out;
  EXPECT_EQ(convert(s, {"--tiff", "--compress=deflate"}).out, plain);
  for (const char* codec : {"--compress=deflate", "--compress=zstd"}) {
    const outcome o = convert(s, {"--tiff", codec});
    ASSERT_EQ(o.status, 0) << o.err;
    const auto dirs = tiff_directories(o.out);
    ASSERT_EQ(dirs.size(), 2u);
    for (const auto& tags : dirs) EXPECT_EQ(tags.at(259), std::string(codec) == "--compress=zstd" ? "50000" : "8");
  }
}

// The switch to BigTIFF counts the whole file, its directories as well as
// its tiles: at a threshold just below the classic file's size, BigTIFF.
TEST(Cog, BigTiffCountsTheDirectories) {
  const scene s = random_or_ramps(false);
  const outcome classic = convert(s, {"--tiff"});
  ASSERT_EQ(classic.status, 0) << classic.err;
  ASSERT_EQ(classic.out[2], 42);
  const std::uint64_t size = classic.out.size();
  for (const auto& [from, big] : {std::pair<std::uint64_t, bool>{size - 1, true}, {size + 1, false}}) {
    set_bigtiff_from(from);
    const outcome o = convert(s, {"--tiff"});
    set_bigtiff_from(default_bigtiff_from);
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out[2], big ? 43 : 42) << "threshold " << from << " of a " << size << "-byte classic file";
  }
}

TEST(Cog, BigTiffForm) {
  if (!have_gdal_python()) GTEST_SKIP() << "GDAL's Python bindings (python3-gdal) not installed";
  const scene s = noisy_scene(600, 3, 700);
  set_bigtiff_from(0);
  const outcome o = convert(s, {"--tiff", "--rgb"});
  set_bigtiff_from(default_bigtiff_from);
  ASSERT_EQ(o.status, 0) << o.err;
  const std::string tif = temp_path("big.tif"), ppm = temp_path("big.ppm");
  write_file(tif, o.out);
  write_file(ppm, convert(s, {"--rgb"}).out);
  const json got = cog_check(tif, {ppm});
  EXPECT_EQ(got.at("bigtiff"), true) << got.dump();
  EXPECT_EQ(got.at("errors"), json::array());
  EXPECT_EQ(got.at("levels"), json({{700, 600}, {350, 300}}));
  EXPECT_EQ(got.at("equal"), json({true}));
}

}  // namespace

namespace {

json gdalinfo(const std::string& image) {
  const std::string out = temp_path("gdalinfo.json");
  if (shell("gdalinfo -json " + image + " > " + out) != 0) return {};
  return json::parse(read_file(out));
}

struct described_case {
  const char* name;
  std::string product;             // generator options
  std::vector<std::string> args;   // before the input
  std::vector<std::string> names;  // each band's description
  std::vector<int> bands;          // the scene's band behind each
  std::vector<std::string> colours;
};

class Described : public testing::TestWithParam<described_case> {};

// gdalinfo shows each band's name and colour, 0 as no data, and the
// leader's facts as --info=json gives them.
TEST_P(Described, BandsAndFacts) {
  if (!have_gdal_python()) GTEST_SKIP() << "GDAL's Python bindings (python3-gdal) not installed";
  const auto& c = GetParam();
  const std::string imagery = generated_product(c.product), tif = temp_path(std::string(c.name) + ".tif");
  std::string command = bin + " --tiff -q";
  for (const auto& a : c.args) command += " " + a;
  ASSERT_EQ(shell(command + " " + imagery + " > " + tif), 0);
  const json info = gdalinfo(tif);
  ASSERT_EQ(info.at("bands").size(), c.names.size());
  const json leader = json::parse(run_args({"--info=json", imagery}).out).at("leader");
  for (std::size_t i = 0; i < c.names.size(); ++i) {
    const json& b = info.at("bands")[i];
    EXPECT_EQ(b.at("description"), c.names[i]) << c.name;
    EXPECT_EQ(b.at("colorInterpretation"), c.colours[i]) << c.name;
    EXPECT_EQ(b.at("noDataValue"), 0) << c.name;
    const json& m = b.at("metadata").at("");
    EXPECT_EQ(m.at("BAND"), std::to_string(c.bands[i]));
    const auto band = static_cast<std::size_t>(c.bands[i] - 1);
    EXPECT_DOUBLE_EQ(std::stod(m.at("CALIBRATION_GAIN").get<std::string>()), leader.at("gains")[band].get<double>());
    EXPECT_DOUBLE_EQ(std::stod(m.at("CALIBRATION_OFFSET").get<std::string>()), leader.at("offsets")[band].get<double>());
  }
  const json& m = info.at("metadata").at("");
  EXPECT_EQ(m.at("SCENE_ID"), leader.at("scene_id"));
  EXPECT_EQ(m.at("SATELLITE"), "SPOT " + std::to_string(leader.at("satellite").get<int>()));
  EXPECT_EQ(m.at("INSTRUMENT"), leader.at("instrument"));
  EXPECT_EQ(m.at("SPECTRAL_MODE"), leader.at("mode"));
  EXPECT_EQ(m.at("PROCESSING_LEVEL"), leader.at("level"));
  EXPECT_EQ(m.at("ACQUISITION_TIME"), leader.at("acquired"));
  std::string tiff_time = leader.at("acquired").get<std::string>().substr(0, 19);
  tiff_time[4] = tiff_time[7] = ':';
  tiff_time[10] = ' ';
  EXPECT_EQ(m.at("TIFFTAG_DATETIME"), tiff_time);
  EXPECT_DOUBLE_EQ(std::stod(m.at("SUN_AZIMUTH").get<std::string>()), leader.at("sun").at("azimuth").get<double>());
  EXPECT_DOUBLE_EQ(std::stod(m.at("SUN_ELEVATION").get<std::string>()), leader.at("sun").at("elevation").get<double>());
  EXPECT_DOUBLE_EQ(std::stod(m.at("INCIDENCE_ANGLE").get<std::string>()), leader.at("incidence").get<double>());
  EXPECT_EQ(m.at("GRID_K"), std::to_string(leader.at("grid").at("k").get<int>()));
  EXPECT_EQ(m.at("PLACEMENT_ERROR_M"), std::to_string(leader.at("placement_error_m").get<int>()));
}

// Leader text with XML's own characters, character references and what
// looks like markup reads back through GDAL as --info=json gives it: GDAL
// unescapes the values of its metadata tag twice.
TEST(Described, HostileTextReadsBackAsItIs) {
  const char* ids[] = {"A&B<C>\"D", "&#x1;x", "&amp;&lt;&#65;", "]]><!--x-->", "'single' &", "<Item>", "a%20b\\n"};
  for (const char* id : ids) {
    std::string quoted = "'";
    for (const char* p = id; *p != '\0'; ++p) quoted += *p == '\'' ? std::string("'\\''") : std::string(1, *p);
    const std::string imagery = generated_product("--lines 20 --pixels 30 --scene-id " + quoted + "'");
    const std::string tif = temp_path("hostile.tif");
    ASSERT_EQ(shell(bin + " --tiff -q -2 " + imagery + " > " + tif), 0);
    const json leader = json::parse(run_args({"--info=json", imagery}).out).at("leader");
    ASSERT_EQ(leader.at("scene_id"), id);
    const json info = gdalinfo(tif);
    if (info.is_null()) GTEST_SKIP() << "gdalinfo (gdal-bin) not installed";
    const json& m = info.at("metadata").at("");
    EXPECT_EQ(m.at("SCENE_ID"), leader.at("scene_id")) << id;
  }
}

const described_case described_cases[] = {
    {"Xs", "--lines 40 --pixels 50", {"-2"}, {"XS2 red"}, {2}, {"Gray"}},
    {"XsComposite",
     "--lines 40 --pixels 50",
     {"--rgb"},
     {"XS3 near infrared", "XS2 red", "XS1 green"},
     {3, 2, 1},
     {"Red", "Green", "Blue"}},
    {"XiSwir", "--bands 4 --satellite 4 --lines 40 --pixels 50", {"-4"}, {"SWIR short-wave infrared"}, {4}, {"Gray"}},
    {"Pan", "--bands 1 --lines 40 --pixels 50", {"-1"}, {"PAN"}, {1}, {"Gray"}},
    {"NorthUp", "--lines 40 --pixels 50", {"--north-up", "-3"}, {"XS3 near infrared"}, {3}, {"Gray"}},
};

INSTANTIATE_TEST_SUITE_P(Products, Described, testing::ValuesIn(described_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Without a leader: the band's number for a name, and no facts.
TEST(Described, WithoutALeader) {
  if (!have_gdal_python()) GTEST_SKIP() << "GDAL's Python bindings (python3-gdal) not installed";
  const std::string in = temp_path("plain.dat"), tif = temp_path("plain.tif");
  write_file(in, banded_scene(20, 3, 30).str());
  ASSERT_EQ(shell(bin + " --tiff -q -2 " + in + " > " + tif), 0);
  const json info = gdalinfo(tif);
  EXPECT_EQ(info.at("bands")[0].at("description"), "band 2");
  EXPECT_FALSE(info.at("metadata").at("").contains("TIFFTAG_DATETIME"));
  EXPECT_FALSE(info.at("metadata").at("").contains("SATELLITE"));
}

json north_up_check(const std::string& ours, const std::string& turned, const std::string& method) {
  const std::string out = temp_path("north_up.json");
  std::string err;
  if (shell(python + " " SOURCE_DIR "/tests/north_up_check.py " + ours + " " + turned + " " + method + " > " + out,
            &err) != 0)
    return {{"failed", err}};
  return json::parse(read_file(out));
}

struct north_up_case {
  const char* name;
  std::string product;  // generator options
  std::vector<std::string> args;
};

class NorthUp : public testing::TestWithParam<north_up_case> {};

// The north-up grid's pixels against gdalwarp's resampling of the turned
// TIFF of the same window onto the same grid: nearest on at least 99 % of
// the pixels, none off by more than one pixel's position. GDAL's bilinear
// widens its kernel where the grid's pixels are larger than the scene's
// along an axis (here by a few percent), so bilinear is only close: within
// 1 on most pixels, a mean difference under 1. Each is a valid COG.
TEST_P(NorthUp, AgreesWithGdalwarp) {
  if (!have_gdal_python()) GTEST_SKIP() << "GDAL's Python bindings (python3-gdal) not installed";
  const auto& c = GetParam();
  const std::string imagery = generated_product(c.product);
  std::string args;
  for (const auto& a : c.args) args += " " + a;
  const std::string turned = temp_path("turned.tif"), ours = temp_path("north.tif");
  ASSERT_EQ(shell(bin + " --tiff -q" + args + " " + imagery + " > " + turned), 0);
  for (const char* method : {"near", "bilinear"}) {
    const std::string option = std::string(" --north-up") + (method == std::string("near") ? "" : "=bilinear");
    std::string err;
    ASSERT_EQ(shell(bin + " --tiff -q" + option + args + " " + imagery + " > " + ours, &err), 0) << err;
    const json got = north_up_check(ours, turned, method);
    ASSERT_FALSE(got.contains("failed")) << got.dump();
    EXPECT_TRUE(got.at("same_shape").get<bool>()) << c.name;
    const auto& t = got.at("geotransform");
    EXPECT_TRUE(t[1].get<double>() > 0 && t[2] == 0 && t[4] == 0 && t[5].get<double>() < 0) << c.name;
    if (method == std::string("near")) {
      EXPECT_GE(got.at("equal").get<double>(), 0.99) << c.name << " " << got.dump();
      EXPECT_EQ(got.at("within_one_position").get<double>(), 1.0) << c.name << " " << got.dump();
    } else {
      EXPECT_GE(got.at("within_one_value").get<double>(), 0.85) << c.name << " bilinear " << got.dump();
      EXPECT_LT(got.at("mean_difference").get<double>(), 1.0) << c.name << " bilinear " << got.dump();
    }
    const json check = cog_check(ours, {});
    EXPECT_EQ(check.at("errors"), json::array()) << c.name;
    EXPECT_EQ(check.at("warnings"), json::array()) << c.name;
  }
}

const north_up_case north_up_cases[] = {
    {"TurnedEast", "--lines 300 --pixels 400", {"-2"}},
    {"TurnedWestSouth", "--lines 300 --pixels 400 --centre -33.9,-70.6 --orientation -35", {"-1"}},
    // the first line is the southern one: every line is held
    {"UpsideDown", "--lines 300 --pixels 400 --centre 45.5,-73.6 --orientation 170", {"-3"}},
    {"CompositeWindowShrunk", "--lines 600 --pixels 700 --orientation 25", {"--rgb", "--shrink=2", "30", "40", "650", "580"}},
    {"ManyTiles", "--bands 1 --lines 1400 --pixels 1300", {"-1"}},
};

INSTANTIATE_TEST_SUITE_P(Products, NorthUp, testing::ValuesIn(north_up_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Two neighbouring scenes, north up, make one mosaic in gdalbuildvrt, each
// scene's pixels in place; turned, gdalbuildvrt leaves them out.
TEST(NorthUp, MosaicOfNeighbours) {
  if (!have_gdal_python()) GTEST_SKIP() << "GDAL's Python bindings (python3-gdal) not installed";
  // 300 pixels of 20 m are 0.083 degrees of longitude at 43.6 north
  const std::string west = generated_product("--bands 1 --lines 300 --pixels 300 --centre 43.6,1.40");
  const std::string east = generated_product("--bands 1 --lines 300 --pixels 300 --centre 43.6,1.48");
  const std::string w = temp_path("west.tif"), e = temp_path("east.tif"), vrt = temp_path("mosaic.vrt");
  ASSERT_EQ(shell(bin + " --tiff -q --north-up " + west + " > " + w), 0);
  ASSERT_EQ(shell(bin + " --tiff -q --north-up " + east + " > " + e), 0);
  std::string err;
  ASSERT_EQ(shell("gdalbuildvrt -q " + vrt + " " + w + " " + e, &err), 0) << err;
  EXPECT_EQ(err, "");
  const std::string out = temp_path("mosaic.txt");
  // The mosaic holds both files, spans both, and its pixel at each scene's
  // centre is that scene's there (its grid is the average of the two, so
  // within a pixel's position) and not 0.
  ASSERT_EQ(shell(python + " -c '\n"
                           "from osgeo import gdal\n"
                           "def near(path, lon, lat, r):\n"
                           "    ds = gdal.Open(path); t = ds.GetGeoTransform()\n"
                           "    x = int((lon - t[0]) / t[1]); y = int((lat - t[3]) / t[5])\n"
                           "    a = ds.GetRasterBand(1).ReadAsArray(x - r, y - r, 2 * r + 1, 2 * r + 1)\n"
                           "    return set(int(v) for v in a.flatten())\n"
                           "def bounds(path):\n"
                           "    ds = gdal.Open(path); t = ds.GetGeoTransform()\n"
                           "    return t[0], t[0] + ds.RasterXSize * t[1]\n"
                           "m = gdal.Open(\"" + vrt + "\")\n"
                           "ok = [len(m.GetFileList()) - 1 == 2]\n"
                           "for path, lon in ((\"" + w + "\", 1.40), (\"" + e + "\", 1.48)):\n"
                           "    here = near(\"" + vrt + "\", lon, 43.6, 0).pop()\n"
                           "    ok.append(here != 0 and here in near(path, lon, 43.6, 1))\n"
                           "ok.append(abs(bounds(\"" + vrt + "\")[0] - bounds(\"" + w + "\")[0]) < 1e-3)\n"
                           "ok.append(abs(bounds(\"" + vrt + "\")[1] - bounds(\"" + e + "\")[1]) < 1e-3)\n"
                           "print(*ok)\n"
                           "' > " + out),
            0);
  EXPECT_EQ(read_file(out), "True True True True True\n");
  // the turned TIFFs are refused, as the reason for --north-up
  const std::string turned_w = temp_path("west_turned.tif"), turned_e = temp_path("east_turned.tif");
  ASSERT_EQ(shell(bin + " --tiff -q " + west + " > " + turned_w), 0);
  ASSERT_EQ(shell(bin + " --tiff -q " + east + " > " + turned_e), 0);
  shell("gdalbuildvrt -q " + vrt + " " + turned_w + " " + turned_e, &err);
  EXPECT_NE(err.find("rotated"), std::string::npos) << err;
}

// --north-up places the image by the leader: without one, a usage error
// that says so; with one that gives no placement, an error that says why.
TEST(NorthUp, NeedsALeaderThatPlaces) {
  const std::string in = temp_path("alone.dat");
  write_file(in, banded_scene(20, 3, 30).str());
  outcome o = run_args({"--north-up", "-2", in});
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("Usage"), std::string::npos) << o.err;
  EXPECT_EQ(last_line(o.err),
            "bandpeel: --north-up places the image by the scene's leader, and none is beside it: give it as "
            "--leader=FILE\n");
  o = run_args({"--north-up=cubic", "-2", in});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(last_line(o.err), "bandpeel: --north-up takes nearest or bilinear, as in --north-up=bilinear\n");
  o = run_args({"--north-up", "--info", in});
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("Usage"), std::string::npos) << o.err;

  const std::string imagery = generated_product("--lines 20 --pixels 30");
  const std::string leader = imagery.substr(0, imagery.rfind('/')) + "/LEAD_01.DAT";
  write_file(leader, "");
  o = run_args({"--north-up", "-2", imagery});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, "");
  EXPECT_NE(o.err.find("bandpeel: --north-up needs the scene's place on the map: leader " + leader + ": "),
            std::string::npos)
      << o.err;
}

// Memory does not grow with the scene: a 6000 x 24000 scene takes at most
// twice the peak memory of a 6000 x 6000 one, for --tiff, for
// --tiff --north-up and for --tiff --crs=utm.
TEST(NorthUp, MemoryBoundedByTheTurnNotTheScene) {
  if (shell("test -x /usr/bin/time") != 0) GTEST_SKIP() << "/usr/bin/time not installed";
  const std::string small = generated_product("--bands 1 --lines 6000 --pixels 6000 --pattern ramp");
  const std::string large = generated_product("--bands 1 --lines 24000 --pixels 6000 --pattern ramp");
  auto peak_kb = [](const std::string& args, const std::string& imagery) {
    const std::string out = temp_path("peak.txt");
    shell("/usr/bin/time -f %M -o " + out + " " + bin + " -q " + args + " " + imagery + " > " + temp_path("peak.tif"));
    return std::stol(read_file(out));
  };
  for (const std::string args : {"--tiff", "--tiff --north-up", "--tiff --crs=utm"}) {
    const long a = peak_kb(args, small), b = peak_kb(args, large);
    EXPECT_LE(b, 2 * a) << args << ": " << a << " KB for 6000 lines, " << b << " KB for 24000";
  }
  shell("rm -rf " + small.substr(0, small.rfind('/')) + " " + large.substr(0, large.rfind('/')));
}

}  // namespace

namespace {

// rioxarray reprojects the north-up TIFF (to UTM zone 31), where it refuses
// the turned one ("IndexVariable objects must be 1-dimensional").
TEST(NorthUp, ReprojectsInRioxarray) {
  if (shell(python + " -c 'import rioxarray' 2>/dev/null") != 0) GTEST_SKIP() << "python3-rioxarray not installed";
  const std::string imagery = generated_product("--lines 200 --pixels 300");
  const std::string north = temp_path("rio_north.tif"), turned = temp_path("rio_turned.tif");
  ASSERT_EQ(shell(bin + " --tiff -q --north-up -2 " + imagery + " > " + north), 0);
  ASSERT_EQ(shell(bin + " --tiff -q -2 " + imagery + " > " + turned), 0);
  const std::string out = temp_path("rio.txt");
  const std::string script =
      "import warnings, rioxarray\n"
      "warnings.simplefilter(\"ignore\")\n"
      "def reprojected(path):\n"
      "    try:\n"
      "        u = rioxarray.open_rasterio(path).rio.reproject(\"EPSG:32631\")\n"
      "        return str(u.rio.crs) + \" \" + str(bool((u > 0).any()))\n"
      "    except Exception as e:\n"
      "        return type(e).__name__\n"
      "print(reprojected(\"" + north + "\"), \"|\", reprojected(\"" + turned + "\"))\n";
  const std::string program = temp_path("rio.py");
  write_file(program, script);
  ASSERT_EQ(shell(python + " " + program + " > " + out), 0);
  EXPECT_EQ(read_file(out), "EPSG:32631 True | ValueError\n");
}

// The tiles wait in $TMPDIR: where no file can be made there, the run
// ends with an error that says where, and writes nothing.
TEST(Cog, TemporaryFolderThatTakesNoFile) {
  const std::string in = temp_path("tmpdir.dat"), tif = temp_path("tmpdir.tif");
  write_file(in, banded_scene(20, 3, 30).str());
  std::string err;
  EXPECT_EQ(shell("TMPDIR=/nonexistent/folder " + bin + " --tiff -q -2 " + in + " > " + tif, &err), 1);
  EXPECT_NE(err.find("bandpeel: temporary file in /nonexistent/folder: cannot make one: No such file or directory\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(read_file(tif), "");
}

// A leader's corners are untrusted: a sliver half a degree wide and two
// seconds tall places 30 x 20 pixels on a grid of thousands of columns,
// which is refused rather than made.
TEST(NorthUp, ImplausiblePlacementRefused) {
  const std::string imagery = generated_product("--lines 20 --pixels 30");
  const std::string leader = imagery.substr(0, imagery.rfind('/')) + "/LEAD_01.DAT";
  std::string bytes = read_file(leader);
  const std::size_t r2 = (static_cast<std::size_t>(static_cast<unsigned char>(bytes[8])) << 24) |
                         (static_cast<std::size_t>(static_cast<unsigned char>(bytes[9])) << 16) |
                         (static_cast<std::size_t>(static_cast<unsigned char>(bytes[10])) << 8) |
                         static_cast<unsigned char>(bytes[11]);
  auto put = [&](std::size_t offset, std::string text) {
    text.resize(16, ' ');
    bytes.replace(r2 + offset, 16, text);
  };
  put(84, "N0430000"), put(100, "E0011500");  // the centre
  put(148, "N0430001"), put(164, "E0010000"), put(212, "N0430001"), put(228, "E0013000");
  put(276, "N0425959"), put(292, "E0010000"), put(340, "N0425959"), put(356, "E0013000");
  write_file(leader, bytes);
  const std::string tif = temp_path("sliver.tif");
  std::string err;
  EXPECT_EQ(shell(bin + " --tiff -q --north-up -2 " + imagery + " > " + tif, &err), 1);
  EXPECT_NE(err.find("bandpeel: --north-up: the leader's placement makes a grid of "), std::string::npos) << err;
  EXPECT_NE(err.find(" pixels for an image of 30 x 20: not a scene's\n"), std::string::npos) << err;
  EXPECT_EQ(read_file(tif), "");
  // without --north-up, the scene is placed as the leader says
  EXPECT_EQ(shell(bin + " --tiff -q -2 " + imagery + " > " + tif), 0);
}

// A TIFF to the last line ends as one whose rows were counted first: a
// line that lacks a band leaves nothing written, and only the reason said.
TEST(Cog, LineLackingABandLeavesNothing) {
  scene s;
  s.add_header(true);
  for (int line = 1; line <= 50; ++line)
    for (std::int16_t band = 1; band <= 3; ++band)
      if (line != 30 || band != 3) s.add_line(line, band, 40);
  const std::string in = temp_path("lacking.dat"), tif = temp_path("lacking.tif");
  write_file(in, s.str());
  std::string err;
  EXPECT_EQ(shell(bin + " --tiff --rgb " + in + " > " + tif, &err), 1);
  EXPECT_EQ(err, "bandpeel: line 30 of " + in + " lacks band 3 (bands seen: 1, 2, 3)\n");
  EXPECT_EQ(read_file(tif), "");
  // with a window, the rows before it are a whole TIFF, as ever
  EXPECT_EQ(shell(bin + " --tiff -q --rgb 0 1 0 45 " + in + " > " + tif), 1);
  EXPECT_NE(read_file(tif), "");
}

}  // namespace

namespace {

struct crs_case {
  const char* name;
  std::string product;  // generator options
  std::vector<std::string> args;
  std::string crs;       // --crs
  std::string expected;  // the reference it comes to
  double pixel;          // the grid's pixel side
};

class ProjectedGrid : public testing::TestWithParam<crs_case> {};

// A grid in a projected reference against gdalwarp's resampling of the
// turned TIFF onto the same grid (-t_srs the reference, -tr and -te from
// ours, -et 0): nearest equal on at least 99 % of the pixels, and off by
// more than one pixel's position on at most one in 10,000 (on the edge of
// the footprint, where a pixel's centre falls within a millionth of a
// pixel of the scene's edge); bilinear as close as --north-up's. The grid
// is aligned: its edges on multiples of its pixel side, as gdalwarp -tap
// puts them, and of gdalwarp -tap's size within a pixel. Each is a valid
// COG in the reference asked for.
TEST_P(ProjectedGrid, AgreesWithGdalwarp) {
  if (!have_gdal_python()) GTEST_SKIP() << "GDAL's Python bindings (python3-gdal) not installed";
  const auto& c = GetParam();
  const std::string imagery = generated_product(c.product);
  std::string args;
  for (const auto& a : c.args) args += " " + a;
  const std::string turned = temp_path("crs_turned.tif"), ours = temp_path("crs.tif");
  ASSERT_EQ(shell(bin + " --tiff -q" + args + " " + imagery + " > " + turned), 0);
  for (const char* method : {"near", "bilinear"}) {
    const std::string option = " --crs=" + c.crs + (method == std::string("near") ? "" : " --resampling=bilinear");
    std::string err;
    ASSERT_EQ(shell(bin + " --tiff -q" + option + args + " " + imagery + " > " + ours, &err), 0) << err;
    const json got = north_up_check(ours, turned, std::string(method) + " " + c.expected);
    ASSERT_FALSE(got.contains("failed")) << got.dump();
    EXPECT_TRUE(got.at("same_shape").get<bool>()) << c.name;
    const auto& t = got.at("geotransform");
    EXPECT_EQ(t[1].get<double>(), c.pixel) << c.name;
    EXPECT_EQ(t[5].get<double>(), -c.pixel) << c.name;
    EXPECT_EQ(std::fmod(t[0].get<double>(), c.pixel), 0) << c.name << " " << t.dump();
    EXPECT_EQ(std::fmod(t[3].get<double>(), c.pixel), 0) << c.name << " " << t.dump();
    if (method == std::string("near")) {
      EXPECT_GE(got.at("equal").get<double>(), 0.99) << c.name << " " << got.dump();
      EXPECT_GE(got.at("within_one_position").get<double>(), 0.9999) << c.name << " " << got.dump();
    } else {
      EXPECT_GE(got.at("within_one_value").get<double>(), 0.85) << c.name << " bilinear " << got.dump();
      EXPECT_LT(got.at("mean_difference").get<double>(), 1.0) << c.name << " bilinear " << got.dump();
    }
    const json check = cog_check(ours, {});
    EXPECT_EQ(check.at("errors"), json::array()) << c.name;
  }
  // gdalwarp -tap's grid: the same within a pixel on each side
  const std::string tap = temp_path("crs_tap.tif"), out = temp_path("crs_tap.txt");
  ASSERT_EQ(shell("gdalwarp -q -overwrite -et 0 -ovr NONE -r near -tap -tr " + std::to_string(c.pixel) + " " +
                  std::to_string(c.pixel) + " -t_srs " + c.expected + " " + turned + " " + tap),
            0);
  ASSERT_EQ(shell(python + " -c '\n"
                           "from osgeo import gdal, osr\n"
                           "a, b = gdal.Open(\"" + ours + "\"), gdal.Open(\"" + tap + "\")\n"
                           "s = osr.SpatialReference(wkt=a.GetProjection())\n"
                           "ta, tb = a.GetGeoTransform(), b.GetGeoTransform()\n"
                           "print(s.GetAuthorityName(None) + \":\" + s.GetAuthorityCode(None),\n"
                           "      abs(ta[0] - tb[0]) <= ta[1], abs(ta[3] - tb[3]) <= ta[1],\n"
                           "      abs(a.RasterXSize - b.RasterXSize) <= 2, abs(a.RasterYSize - b.RasterYSize) <= 2)' > " +
                  out),
            0);
  EXPECT_EQ(read_file(out), c.expected + " True True True True\n") << c.name;
}

const crs_case crs_cases[] = {
    {"Utm31North", "--lines 300 --pixels 400", {"-2"}, "utm", "EPSG:32631", 20},
    {"SouthernHemisphere", "--lines 300 --pixels 400 --centre -33.9,18.4 --orientation -20", {"-1"}, "utm",
     "EPSG:32734", 20},
    // 0.03 degrees west of zone 32, and put in zone 32 too
    {"NearAZoneEdge", "--lines 300 --pixels 400 --centre 45.0,5.97", {"-3"}, "utm", "EPSG:32631", 20},
    {"InTheNeighbouringZone", "--lines 300 --pixels 400 --centre 45.0,5.97", {"-3"}, "EPSG:32632", "EPSG:32632", 20},
    {"Across180", "--lines 300 --pixels 400 --centre 0.01,179.99", {"-1"}, "utm", "EPSG:32660", 20},
    // the first line is the southern one
    {"SouthFirst", "--lines 300 --pixels 400 --centre -45.5,170.6 --orientation 170", {"-2"}, "utm", "EPSG:32759", 20},
    {"PanTenMetres", "--bands 1 --lines 500 --pixels 600 --centre 48.85,2.35", {"-1"}, "utm", "EPSG:32631", 10},
    {"CompositeWindowShrunk", "--lines 600 --pixels 700 --orientation 25",
     {"--rgb", "--shrink=2", "30", "40", "650", "580"}, "EPSG:32631", "EPSG:32631", 40},
    {"Lambert93", "--lines 300 --pixels 400", {"-2"}, "EPSG:2154", "EPSG:2154", 20},
};

INSTANTIATE_TEST_SUITE_P(Products, ProjectedGrid, testing::ValuesIn(crs_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Two scenes of one place on different dates, each on its own placement,
// land on one pixel grid: their origins differ by whole pixels, and where
// they overlap, pixel (x, y) of one is the same ground as of the other.
TEST(ProjectedGrid, TwoDatesShareOnePixelGrid) {
  if (!have_gdal_python()) GTEST_SKIP() << "GDAL's Python bindings (python3-gdal) not installed";
  const std::string a = generated_product("--lines 300 --pixels 300 --centre 43.6,1.44 --date 19940612102345");
  const std::string b = generated_product(
      "--lines 300 --pixels 300 --centre 43.6013,1.4431 --orientation 9 --date 19970823103011 --satellite 3");
  const std::string ta = temp_path("date_a.tif"), tb = temp_path("date_b.tif"), out = temp_path("dates.txt");
  ASSERT_EQ(shell(bin + " --tiff -q -2 --crs=utm " + a + " > " + ta), 0);
  ASSERT_EQ(shell(bin + " --tiff -q -2 --crs=utm " + b + " > " + tb), 0);
  ASSERT_EQ(shell(python + " -c '\n"
                           "from osgeo import gdal\n"
                           "ga, gb = gdal.Open(\"" + ta + "\").GetGeoTransform(), gdal.Open(\"" + tb +
                  "\").GetGeoTransform()\n"
                  "dx, dy = (ga[0] - gb[0]) / 20, (ga[3] - gb[3]) / 20\n"
                  "print(ga[0] != gb[0] or ga[3] != gb[3], dx == round(dx), dy == round(dy))' > " + out),
            0);
  EXPECT_EQ(read_file(out), "True True True\n");
}

// A scene even on the ground, as a real one is, bends in longitude and
// latitude (by some 180 m across 60 km at 60 degrees north) and lies flat
// in UTM: its placement is fitted there, and its corners land where its
// leader puts them, within a pixel, where the longitude and latitude
// placement (238 m off at the leader's points) would put them 12 pixels off. A generated scene, even in
// longitude and latitude, keeps that placement.
TEST(ProjectedGrid, AnEvenSceneIsFittedInTheReference) {
  if (!have_gdal_python()) GTEST_SKIP() << "GDAL's Python bindings (python3-gdal) not installed";
  const std::string options = "--bands 1 --lines 3000 --pixels 3000 --pixel-size 20 --centre 60,10";
  const std::string even = generated_product(options + " --even-ground"), plain = generated_product(options);
  const std::string te = temp_path("even.tif"), tp = temp_path("plain.tif"), out = temp_path("even.txt");
  ASSERT_EQ(shell(bin + " --tiff -q --crs=utm " + even + " > " + te), 0);
  ASSERT_EQ(shell(bin + " --tiff -q --crs=utm " + plain + " > " + tp), 0);
  const std::string leader = even.substr(0, even.rfind('/')) + "/LEAD_01.DAT";
  const std::string info = temp_path("even.json");
  ASSERT_EQ(shell(bin + " --info=json " + even + " > " + info), 0);
  ASSERT_EQ(shell(python + " -c '\n"
                           "import json\n"
                           "from osgeo import gdal, osr\n"
                           "def meta(path):\n"
                           "    m = gdal.Open(path).GetMetadata()\n"
                           "    return m[\"GRID_PLACEMENT\"], float(m[\"GRID_PLACEMENT_ERROR\"].split()[0])\n"
                           "how, error = meta(\"" + te + "\")\n"
                           "print(how, error < 20, meta(\"" + tp + "\")[0])\n"
                           "ds = gdal.Open(\"" + te + "\"); t = ds.GetGeoTransform(); a = ds.GetRasterBand(1).ReadAsArray()\n"
                           "wgs, utm = osr.SpatialReference(), osr.SpatialReference()\n"
                           "wgs.ImportFromEPSG(4326); utm.ImportFromEPSG(32632)\n"
                           "wgs.SetAxisMappingStrategy(osr.OAMS_TRADITIONAL_GIS_ORDER)\n"
                           "utm.SetAxisMappingStrategy(osr.OAMS_TRADITIONAL_GIS_ORDER)\n"
                           "to = osr.CoordinateTransformation(wgs, utm)\n"
                           "lead = json.load(open(\"" + info + "\"))[\"leader\"]\n"
                           "cx, cy, _ = to.TransformPoint(lead[\"centre\"][\"lon\"], lead[\"centre\"][\"lat\"])\n"
                           "ok = []\n"
                           "for c in lead[\"corners\"].values():\n"
                           "    x, y, _ = to.TransformPoint(c[\"lon\"], c[\"lat\"])\n"
                           "    # a pixel in from the corner is in the image; 1.5 pixels out, none is\n"
                           "    ux, uy = (x - cx), (y - cy); n = (ux * ux + uy * uy) ** 0.5\n"
                           "    def at(d):\n"
                           "        r, k = int((y + d * uy / n * 20 - t[3]) / t[5]), int((x + d * ux / n * 20 - t[0]) / t[1])\n"
                           "        return a[r, k] if 0 <= r < a.shape[0] and 0 <= k < a.shape[1] else 0\n"
                           "    ok.append(bool(at(-1) != 0 and at(1.5) == 0))\n"
                           "print(ok)' > " + out),
            0);
  EXPECT_EQ(read_file(out),
            "affine, fitted in the grid's reference True longitude and latitude, projected\n[True, True, True, True]\n");
}

// --crs=EPSG:4326 is --north-up, byte for byte; a PGM or PNG is the
// TIFF's picture, of its size, without its place.
TEST(ProjectedGrid, NamesAndFormats) {
  const std::string imagery = generated_product("--lines 120 --pixels 150");
  const std::string a = temp_path("n1.tif"), b = temp_path("n2.tif"), pgm = temp_path("u.pgm"), tif = temp_path("u.tif");
  ASSERT_EQ(shell(bin + " --tiff -q --north-up -2 " + imagery + " > " + a), 0);
  ASSERT_EQ(shell(bin + " --tiff -q --crs=EPSG:4326 -2 " + imagery + " > " + b), 0);
  EXPECT_EQ(read_file(a), read_file(b));
  ASSERT_EQ(shell(bin + " --tiff -q --crs=utm -2 " + imagery + " > " + tif), 0);
  ASSERT_EQ(shell(bin + " -q --crs=utm -2 " + imagery + " > " + pgm), 0);
  const std::string picture = read_file(pgm);
  if (have_gdal_python()) {
    // the TIFF's full resolution as GDAL reads it, as a PGM
    const std::string from_tiff = temp_path("u_gdal.pgm");
    ASSERT_EQ(shell("gdal_translate -q -of PNM " + tif + " " + from_tiff), 0);
    const std::string expected = read_file(from_tiff);
    auto pixels = [](const std::string& p) { return p.substr(p.find("255\n") + 4); };
    auto size = [](const std::string& p) { return p.substr(3, p.find('\n', 3) - 3); };
    EXPECT_EQ(size(picture), size(expected));
    EXPECT_EQ(pixels(picture), pixels(expected));
  }
  // --resolution: a coarser grid, still aligned
  ASSERT_EQ(shell(bin + " -q --crs=utm --resolution=30 -2 " + imagery + " > " + pgm), 0);
  const std::string coarse = read_file(pgm);
  EXPECT_EQ(coarse.substr(0, 3), "P5\n");
  EXPECT_LT(coarse.size(), picture.size());
}

// What cannot be placed on the grid asked for: a clear message and status
// 1, nothing written.
TEST(ProjectedGrid, RefusedBeforeAnythingIsWritten) {
  const std::string imagery = generated_product("--lines 40 --pixels 50");
  struct refused {
    std::vector<std::string> args;
    std::string message;  // the start of the last line
  };
  const refused cases[] = {
      {{"--crs=EPSG:99999"}, "bandpeel: --crs=EPSG:99999: PROJ knows no such reference"},
      {{"--crs=nowhere"}, "bandpeel: --crs=nowhere: PROJ knows no such reference"},
      {{"--crs=EPSG:4978"}, "bandpeel: --crs=EPSG:4978: not a projected or geographic reference"},
      {{"--crs=EPSG:32601"}, "bandpeel: give a reference whose area holds the scene"},
      {{"--crs=EPSG:32731"}, "bandpeel: give a reference whose area holds the scene"},
      {{"--tiff", "--crs=ESRI:102013"}, "bandpeel: give the reference as EPSG:NNNN"},
      {{"--crs=utm", "--resolution=0.5"}, "bandpeel: give a larger --resolution"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-2", imagery});
    const outcome o = run_args(args);
    EXPECT_EQ(o.status, 1) << c.args[0];
    EXPECT_EQ(o.out, "") << c.args[0];
    EXPECT_EQ(last_line(o.err).rfind(c.message, 0), 0u) << c.args[0] << ": " << o.err;
  }
  // the far zone's message says where the scene is and what the zone holds
  const outcome far = run_args({"--crs=EPSG:32601", "-2", imagery});
  EXPECT_NE(far.err.find("bandpeel: --crs=EPSG:32601: the scene at 43.60, 1.44 lies far outside the area of WGS 84 / "
                         "UTM zone 1N (longitude -180.00 to -174.00, latitude 0.00 to 84.00)"),
            std::string::npos)
      << far.err;
  // a leader that does not place the scene
  const std::string leader = imagery.substr(0, imagery.rfind('/')) + "/LEAD_01.DAT";
  write_file(leader, "");
  const outcome o = run_args({"--crs=utm", "-2", imagery});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, "");
  EXPECT_NE(o.err.find("bandpeel: --crs=utm needs the scene's place on the map: leader " + leader + ": "),
            std::string::npos)
      << o.err;
}

}  // namespace
