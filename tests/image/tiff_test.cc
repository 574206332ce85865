// --tiff, read back by GDAL: the same pixels as the PGM/PPM of the same
// run, and, with a leader, placed on the map in WGS 84 so that the scene's
// corner pixels land within the placement error of the leader's corners.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/harness.h"

namespace {

const std::string bin = bandpeel_binary();

bool have_gdal() { return shell("command -v gdalinfo >/dev/null && command -v gdal_translate >/dev/null") == 0; }

// Errors and warnings of GDAL's checker for a Cloud Optimized GeoTIFF
// (with its Python bindings; none without them).
std::string cog_problems(const std::string& tif) {
  if (shell("/usr/bin/python3 -c 'import osgeo_utils' 2>/dev/null") != 0) return "";
  const auto got = nlohmann::json::parse(gdal_cog_check(tif), nullptr, false);
  if (got.is_discarded()) return "unreadable";
  return got.at("errors").empty() && got.at("warnings").empty() ? "" : got.dump();
}

// The pixels of an image GDAL reads, as a binary PNM body.
std::string pixels_by_gdal(const std::string& image) {
  const std::string pnm = temp_path("gdal.pnm");
  if (shell("gdal_translate -q -of PNM " + image + " " + pnm) != 0) return "gdal could not read it";
  return pnm_body(read_file(pnm));
}

struct geo {
  double t[6] = {};  // GDAL's geotransform
  bool epsg4326 = false;
  int width = 0, height = 0, bands = 0;
  int bands_without_data_at_zero = -1;  // bands whose no-data value is not 0
};

geo gdal_info(const std::string& image) {
  geo g;
  const std::string out = temp_path("gdalinfo.json");
  if (shell("gdalinfo -json " + image + " > " + out) != 0) return g;
  const auto j = nlohmann::json::parse(read_file(out));
  if (j.contains("geoTransform"))
    for (int i = 0; i < 6; ++i) g.t[i] = j.at("geoTransform")[static_cast<std::size_t>(i)].get<double>();
  g.epsg4326 = j.contains("coordinateSystem") && j.at("coordinateSystem").at("wkt").get<std::string>().find("ID[\"EPSG\",4326]") !=
                                                   std::string::npos;
  g.width = j.at("size")[0];
  g.height = j.at("size")[1];
  g.bands = static_cast<int>(j.at("bands").size());
  g.bands_without_data_at_zero = 0;
  for (const auto& b : j.at("bands"))
    if (!b.contains("noDataValue") || b.at("noDataValue").get<double>() != 0) ++g.bands_without_data_at_zero;
  return g;
}

double metres_between(double lat1, double lon1, double lat2, double lon2) {
  const double r = 6371008.8, k = M_PI / 180;
  const double a = std::pow(std::sin((lat2 - lat1) * k / 2), 2) +
                   std::cos(lat1 * k) * std::cos(lat2 * k) * std::pow(std::sin((lon2 - lon1) * k / 2), 2);
  return 2 * r * std::asin(std::sqrt(a));
}

struct placed_case {
  const char* name;
  std::string product;  // generator options
  std::vector<std::string> args;  // before --tiff's input
  int firstcol, firstline, shrink;
};

class PlacedTiff : public testing::TestWithParam<placed_case> {};

TEST_P(PlacedTiff, PixelsAndPlace) {
  if (!have_gdal()) GTEST_SKIP() << "GDAL not installed";
  const auto& c = GetParam();
  const std::string imagery = generated_product(c.product);
  std::string args;
  for (const auto& a : c.args) args += " " + a;
  const std::string tif = temp_path("scene.tif"), pnm = temp_path("scene.pnm");
  std::string err;
  ASSERT_EQ(shell(bin + " --tiff" + args + " " + imagery + " > " + tif, &err), 0) << err;
  EXPECT_EQ(err.find("not placed"), std::string::npos) << err;
  ASSERT_EQ(shell(bin + args + " " + imagery + " > " + pnm + " 2>/dev/null"), 0);
  EXPECT_TRUE(pixels_by_gdal(tif) == pnm_body(read_file(pnm))) << c.name;
  EXPECT_EQ(cog_problems(tif), "") << c.name;

  const geo g = gdal_info(tif);
  EXPECT_TRUE(g.epsg4326) << c.name;
  EXPECT_EQ(g.bands_without_data_at_zero, 0) << c.name;
  const auto leader = nlohmann::json::parse(run_args({"--info=json", imagery}).out).at("leader");
  const double error = leader.at("placement_error_m").get<double>() + 1;  // rounded to metres
  for (const char* corner : {"nw", "ne", "sw", "se"}) {
    const auto& k = leader.at("corners").at(corner);
    // the corner pixel's centre, in the output's pixel coordinates
    const double x = (k.at("pixel").get<double>() - 0.5 - c.firstcol) / c.shrink;
    const double y = (k.at("line").get<double>() - 0.5 - (c.firstline - 1)) / c.shrink;
    const double lon = g.t[0] + x * g.t[1] + y * g.t[2], lat = g.t[3] + x * g.t[4] + y * g.t[5];
    EXPECT_LE(metres_between(lat, lon, k.at("lat"), k.at("lon")), error) << c.name << " " << corner;
  }
}

const placed_case placed_cases[] = {
    {"NorthEast", "--lines 60 --pixels 80", {"-2"}, 0, 1, 1},
    {"TurnedSouthWest", "--lines 60 --pixels 80 --centre -33.9,-70.6 --orientation -35", {"-1"}, 0, 1, 1},
    {"NorthWestUpsideDown", "--lines 60 --pixels 80 --centre 45.5,-73.6 --orientation 170", {"-3"}, 0, 1, 1},
    {"SouthEast", "--lines 50 --pixels 50 --bands 1 --centre -22.9,43.2 --orientation 8", {"-1"}, 0, 1, 1},
    {"Window", "--lines 60 --pixels 80", {"-2", "10", "5", "70", "40"}, 10, 5, 1},
    {"Shrunk", "--lines 60 --pixels 80", {"--shrink=4", "-1"}, 0, 1, 4},
    {"Composite", "--lines 60 --pixels 80 --orientation 25", {"--rgb"}, 0, 1, 1},
    {"CompositeWindowShrunk", "--lines 60 --pixels 80", {"--rgb", "--shrink=3", "6", "4", "0", "0"}, 6, 4, 3},
};

INSTANTIATE_TEST_SUITE_P(Products, PlacedTiff, testing::ValuesIn(placed_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A TIFF is written front to back once its last row is in: onto a pipe,
// the same bytes, status and messages as into a file, in every mode, a
// damaged scene's too; never with --png.
TEST(Tiff, OntoAPipeAsIntoAFileAndNotWithPng) {
  const std::string imagery = generated_product("--lines 40 --pixels 50");
  const std::string cut = temp_path("cut.dat");
  write_file(cut, read_file(imagery).substr(0, 30000));
  const std::string file = temp_path("file.tif"), piped = temp_path("piped.tif");
  for (const std::string& args :
       {"--tiff -2 " + imagery, "--tiff --rgb --stretch " + imagery, "--tiff --rgb --shrink=4 " + imagery,
        "--tiff --north-up=bilinear -1 " + imagery, "--tiff -2 0 1 0 0 " + imagery, "--tiff --rgb " + cut,
        "--tiff --rgb --stretch " + cut}) {
    std::string to_file, to_pipe;
    const int a = shell(bin + " " + args + " > " + file, &to_file);
    const int b = shell("bash -c 'set -o pipefail; " + bin + " " + args + " | cat > " + piped + "'", &to_pipe);
    EXPECT_EQ(a, b) << args;
    EXPECT_EQ(to_file, to_pipe) << args;
    EXPECT_EQ(read_file(file), read_file(piped)) << args;
    EXPECT_EQ(read_file(file).substr(0, 4), std::string("II*\0", 4)) << args;
  }
  std::string err;
  EXPECT_EQ(shell(bin + " --tiff --png " + imagery + " > /dev/null", &err), 1);
  EXPECT_EQ(fatal_line(err), "bandpeel: --tiff and --png are two formats: give one of them\n");
}

// Without a leader: a plain TIFF, and a line that says so; a damaged scene
// leaves a whole TIFF of the rows before the damage.
TEST(Tiff, WithoutALeaderAndDamaged) {
  if (!have_gdal()) GTEST_SKIP() << "GDAL not installed";
  const scene s = banded_scene(20, 3, 30);
  const std::string in = temp_path("scene.dat"), tif = temp_path("plain.tif");
  write_file(in, s.str());
  std::string err;
  EXPECT_EQ(shell(bin + " --tiff --rgb " + in + " > " + tif, &err), 0);
  EXPECT_EQ(err, "Color image, 30 pixels wide\nbandpeel: no leader beside the scene: the TIFF is not placed on the map\n");
  geo g = gdal_info(tif);
  EXPECT_EQ(g.width, 30);
  EXPECT_EQ(g.height, 20);
  EXPECT_EQ(g.bands, 3);
  EXPECT_FALSE(g.epsg4326);
  EXPECT_EQ(g.bands_without_data_at_zero, 0);  // 0, no data, shows as transparent
  EXPECT_TRUE(pixels_by_gdal(tif) == pnm_body(convert(s, {"--rgb"}).out));
  EXPECT_EQ(cog_problems(tif), "");

  scene cut = s;
  cut.truncate_to(s.start(30) + 40);  // inside line 10, band 3: lines 1 to 9 are whole
  write_file(in, cut.str());
  EXPECT_EQ(shell(bin + " --tiff -2 " + in + " > " + tif, &err), 1);
  EXPECT_NE(err.find("\nbandpeel: EOF / read error reading a record\n"), std::string::npos) << err;
  g = gdal_info(tif);
  EXPECT_EQ(g.height, 10);  // band 2 of line 10 came before the damage
  EXPECT_TRUE(pixels_by_gdal(tif) == pnm_body(convert(s, {"-2", "0", "1", "0", "10"}).out));
  EXPECT_EQ(cog_problems(tif), "");
}

// Two tiles wide: every pixel as the PGM/PPM of the same run (a tile
// written at another tile's index shows only here).
TEST(Tiff, TwoTilesWide) {
  if (!have_gdal()) GTEST_SKIP() << "GDAL not installed";
  const scene s = banded_scene(400, 3, 1000);
  const std::string in = temp_path("tall.dat"), tif = temp_path("tall.tif");
  write_file(in, s.str());
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-2", "0", "1", "0", "0"}, {"--rgb", "3", "2", "997", "399"}}) {
    std::string command = bin + " --tiff -q";
    for (const auto& a : args) command += " " + a;
    ASSERT_EQ(shell(command + " " + in + " > " + tif), 0) << command;
    EXPECT_TRUE(pixels_by_gdal(tif) == pnm_body(convert(s, args).out)) << command;
    EXPECT_EQ(cog_problems(tif), "") << command;
  }
}

}  // namespace

namespace {

// The generator's products of lines wider than any real product's (records
// as long as the line needs) are whole scenes, as the wide benchmark's are.
TEST(Tiff, WideProductFromTheGenerator) {
  const std::string imagery = generated_product("--bands 3 --lines 6 --pixels 11880 --pattern ramp");
  const outcome info = run_args({"--info", imagery});
  EXPECT_EQ(info.status, 0) << info.err;
  EXPECT_NE(info.out.find("state: intact"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("pixels per line: 11880"), std::string::npos) << info.out;
}

}  // namespace
