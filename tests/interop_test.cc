// Agreement with independent readers: GDAL reads the same scenes by its own
// code, and ImageMagick and Python's PIL read our images. Each test skips
// where its tool is not installed.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/harness.h"

namespace {

const std::string bin = bandpeel_binary();
const std::string gen = "'" MAKE_SCENE "'";

bool have(const std::string& command) { return shell("command -v " + command + " > /dev/null") == 0; }

// Random well-formed scenes, bands and windows (fixed seeds): bandpeel and
// gdal_translate must give the same pixels, byte for byte. GDAL counts lines
// from 0 and takes a size; bandpeel counts them from 1 and takes both ends.
TEST(Gdal, SamePixelsAsGdalTranslate) {
  if (!have("gdal_translate")) GTEST_SKIP() << "gdal_translate not installed";
  std::mt19937 random(20261215);
  auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
  for (int seed = 1; seed <= 25; ++seed) {
    const int bands = pick(1, 4), lines = pick(1, 80), pixels = pick(1, seed == 1 ? 12000 : 700);
    const int band = pick(1, bands);
    const int x = pick(0, pixels - 1), y = pick(0, lines - 1);
    const int w = pick(1, pixels - x), h = pick(1, lines - y);
    const std::string scene_file = temp_path("gdal.spot"), ours = temp_path("ours.pgm"),
                      theirs = temp_path("theirs.pgm");
    ASSERT_EQ(shell(gen + " --pattern noise --seed " + std::to_string(seed) + " --bands " + std::to_string(bands) +
                    " --lines " + std::to_string(lines) + " --pixels " + std::to_string(pixels) + " " + scene_file),
              0);
    const std::string what = "seed " + std::to_string(seed) + ": band " + std::to_string(band) + " of " +
                             std::to_string(bands) + ", " + std::to_string(lines) + "x" + std::to_string(pixels) +
                             ", window " + std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(w) +
                             "x" + std::to_string(h);
    ASSERT_EQ(shell("gdal_translate -q -of PNM -b " + std::to_string(band) + " -srcwin " + std::to_string(x) + " " +
                    std::to_string(y) + " " + std::to_string(w) + " " + std::to_string(h) + " " + scene_file + " " +
                    theirs),
              0)
        << what;
    ASSERT_EQ(shell(bin + " -" + std::to_string(band) + " " + std::to_string(x) + " " + std::to_string(y + 1) + " " +
                    std::to_string(x + w) + " " + std::to_string(y + h) + " " + scene_file + " > " + ours),
              0)
        << what;
    const std::string want = pnm_body(read_file(theirs));
    ASSERT_EQ(want.size(), static_cast<std::size_t>(w) * static_cast<std::size_t>(h)) << what;
    EXPECT_TRUE(pnm_body(read_file(ours)) == want) << what;
  }
}

// Five lines of a 3000-line window in a regular file: the mended header
// ("20 5   ") must still read as a 20 x 5 image.
struct image_files {
  std::string whole = temp_path("whole.pgm"), mended = temp_path("mended.pgm");
  image_files() {
    const std::string input = temp_path("readers.spot");
    write_file(input, banded_scene(5, 1, 20).str());
    EXPECT_EQ(shell(bin + " 0 1 0 5 " + input + " > " + whole), 0);
    EXPECT_EQ(shell(bin + " " + input + " > " + mended), 0);
    EXPECT_EQ(read_file(mended).substr(0, 15), "P5\n20 5   \n255\n");
  }
  // Pixel (x, y) as add_line wrote it.
  static int pixel(int x, int y) { return scene::pattern(y + 1, 1, 20)[static_cast<std::size_t>(x)]; }
};

TEST(Readers, ImageMagickIdentify) {
  if (!have("identify")) GTEST_SKIP() << "ImageMagick not installed";
  image_files f;
  for (const auto& file : {f.whole, f.mended}) {
    const std::string out = temp_path("identify.txt");
    ASSERT_EQ(shell("identify -format '%w %h %[pixel:p{3,2}]' " + file + " > " + out), 0);
    const std::string grey = std::to_string(f.pixel(3, 2));
    EXPECT_EQ(read_file(out), "20 5 gray(" + grey + ")") << file;
  }
}

TEST(Readers, PythonImagingLibrary) {
  if (shell("/usr/bin/python3 -c 'import PIL' 2>/dev/null") != 0) GTEST_SKIP() << "python3-pil not installed";
  image_files f;
  for (const auto& file : {f.whole, f.mended}) {
    const std::string out = temp_path("pil.txt");
    ASSERT_EQ(shell("/usr/bin/python3 -c 'from PIL import Image; im = Image.open(\"" + file +
                    "\"); print(im.mode, im.size, im.getpixel((0, 0)), im.getpixel((19, 4)))' > " + out),
              0);
    EXPECT_EQ(read_file(out), "L (20, 5) " + std::to_string(f.pixel(0, 0)) + " " + std::to_string(f.pixel(19, 4)) +
                                  "\n")
        << file;
  }
}

// A scene cut short, converted to a file, leaves an image of its intact
// rows that other readers open; the status still says it failed.
TEST(Readers, TruncatedSceneLeavesAValidImage) {
  if (shell("/usr/bin/python3 -c 'import PIL' 2>/dev/null") != 0) GTEST_SKIP() << "python3-pil not installed";
  scene s = banded_scene(40, 3, 50);
  s.truncate_to(s.start(3 * 25 + 2) + 70);  // inside line 26, band 2
  const std::string input = temp_path("cut.spot"), image = temp_path("cut.pgm"), out = temp_path("pil.txt");
  write_file(input, s.str());
  EXPECT_EQ(shell(bin + " -2 '" + input + "' > " + image), 1);
  ASSERT_EQ(shell("/usr/bin/python3 -c 'from PIL import Image; im = Image.open(\"" + image +
                  "\"); im.load(); print(im.mode, im.size, im.getpixel((7, 24)))' > " + out),
            0);
  EXPECT_EQ(read_file(out), "L (50, 25) " + std::to_string(scene::pattern(25, 2, 50)[7]) + "\n");
}

// The JSON summary escapes a file name whatever bytes it holds: a quote, a
// backslash and a byte that is not UTF-8 (which becomes U+FFFD).
TEST(Readers, JsonSummaryParsesBack) {
  if (!have("python3")) GTEST_SKIP() << "python3 not installed";
  const std::string input = temp_path("a\"b\\c\xff.spot"), out = temp_path("info.json"), check = temp_path("check.txt");
  write_file(input, banded_scene(3, 2, 10).str());
  std::string quoted;  // for the shell, in single quotes
  for (char c : input) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  EXPECT_EQ(shell(bin + " --info=json '" + quoted + "' > " + out), 0);
  const std::string script =
      "import json, os, sys\n"
      "d = json.load(open(sys.argv[1]))\n"
      "want = os.fsencode(sys.argv[2]).decode('utf-8', 'replace')\n"
      "print(d['file'] == want, d['bytes'], d['records'], d['colour'], d['pixels_per_line'], d['record_length'])\n"
      "print(d['bands'])\n"
      "print(d['state'])\n";
  write_file(check + ".py", script);
  ASSERT_EQ(shell("/usr/bin/python3 " + check + ".py " + out + " '" + quoted + "' > " + check), 0);
  EXPECT_EQ(read_file(check),
            "True 848 {'total': 7, 'header': 1, 'line': 6, 'other': 0} True [10, 10] [130, 130]\n"
            "[{'band': 1, 'lines': 3, 'first': 1, 'last': 3, 'missing': 0, 'repeated': 0, 'in_order': True}, "
            "{'band': 2, 'lines': 3, 'first': 1, 'last': 3, 'missing': 0, 'repeated': 0, 'in_order': True}]\n"
            "{'intact': True, 'incomplete': False, 'reasons': []}\n");
}

// The composite equals GDAL's own composite of the same scene, byte for
// byte, and PIL opens it as an RGB image of the right size.
TEST(Composite, SameAsGdalAndOpensInPil) {
  if (!have("gdal_translate")) GTEST_SKIP() << "gdal_translate not installed";
  const std::string scene_file = temp_path("rgb.spot"), ours = temp_path("ours.ppm"), theirs = temp_path("theirs.ppm");
  ASSERT_EQ(shell(gen + " --pattern noise --seed 11 --lines 37 --pixels 301 " + scene_file), 0);
  ASSERT_EQ(shell("gdal_translate -q -of PNM -b 3 -b 2 -b 1 " + scene_file + " " + theirs), 0);
  ASSERT_EQ(shell(bin + " --rgb 0 1 0 0 " + scene_file + " > " + ours), 0);
  const std::string want = pnm_body(read_file(theirs));
  ASSERT_EQ(want.size(), 3u * 37u * 301u);
  EXPECT_TRUE(pnm_body(read_file(ours)) == want);
  if (shell("/usr/bin/python3 -c 'import PIL' 2>/dev/null") != 0) return;
  const std::string out = temp_path("pil.txt");
  ASSERT_EQ(shell("/usr/bin/python3 -c 'from PIL import Image; im = Image.open(\"" + ours +
                  "\"); print(im.mode, im.size)' > " + out),
            0);
  EXPECT_EQ(read_file(out), "RGB (301, 37)\n");
}

// The composite's pixels are the three single-band conversions interleaved,
// on the sample scene and on a scene of each benchmark size.
TEST(Composite, ThreeSingleBandsInterleaved) {
  const std::string sizes[] = {"", "--lines 3000 --pixels 3000 --pattern ramp",
                               "--lines 3000 --pixels 11880 --pattern ramp"};
  for (const auto& size : sizes) {
    const std::string scene_file = temp_path("scene.spot"), composite = temp_path("rgb.ppm");
    ASSERT_EQ(shell(gen + " " + size + " " + scene_file), 0);
    ASSERT_EQ(shell(bin + " --rgb 0 1 0 0 " + scene_file + " > " + composite), 0) << size;
    std::string band[3];
    for (int b = 1; b <= 3; ++b) {
      const std::string file = temp_path("band.pgm");
      ASSERT_EQ(shell(bin + " -" + std::to_string(b) + " 0 1 0 0 " + scene_file + " > " + file), 0);
      band[b - 1] = pnm_body(read_file(file));
      std::remove(file.c_str());
    }
    const std::string got = pnm_body(read_file(composite));
    ASSERT_EQ(got.size(), 3 * band[0].size()) << size;
    std::string want(got.size(), '\0');
    for (std::size_t i = 0; i < band[0].size(); ++i) {
      want[3 * i] = band[2][i];
      want[3 * i + 1] = band[1][i];
      want[3 * i + 2] = band[0][i];
    }
    EXPECT_TRUE(got == want) << "scene " << (size.empty() ? "sample" : size);
    std::remove(scene_file.c_str());
    std::remove(composite.c_str());
  }
}

// PIL reads our PNGs as the same pixels as the PGM or PPM of the same run:
// one band and a composite, with a window, a shrink, a short image mended in
// a file and a damaged scene's intact rows.
TEST(Png, PilReadsTheSamePixels) {
  if (shell("/usr/bin/python3 -c 'import PIL' 2>/dev/null") != 0) GTEST_SKIP() << "python3-pil not installed";
  const std::string scene_file = temp_path("png.spot"), cut_file = temp_path("cut.spot");
  ASSERT_EQ(shell(gen + " --pattern noise --seed 5 --lines 41 --pixels 77 " + scene_file), 0);
  const std::string whole = read_file(scene_file);
  write_file(cut_file, whole.substr(0, whole.size() - 5000));  // the last lines cut off
  const std::string cases[][2] = {
      {"-2 0 1 0 41", scene_file},        {"-1 5 3 60 30", scene_file},     {"--rgb 0 1 0 41", scene_file},
      {"--rgb --shrink=4 3 2 0 0", scene_file}, {"-3", scene_file},         {"--rgb", cut_file},
  };
  for (const auto& c : cases) {
    const std::string png = temp_path("out.png"), pnm = temp_path("out.pnm"), out = temp_path("same.txt");
    const int png_status = shell(bin + " --png " + c[0] + " " + c[1] + " > " + png);
    const int pnm_status = shell(bin + " " + c[0] + " " + c[1] + " > " + pnm);
    EXPECT_EQ(png_status, pnm_status) << c[0];
    ASSERT_EQ(shell("/usr/bin/python3 -c 'from PIL import Image; a = Image.open(\"" + png + "\"); b = Image.open(\"" +
                    pnm + "\"); print(a.mode == b.mode and a.size == b.size and a.tobytes() == b.tobytes(), a.size)' > " +
                    out),
              0)
        << c[0];
    EXPECT_EQ(read_file(out).substr(0, 4), "True") << c[0] << ": " << read_file(out);
  }
}

// The pictures in the README are the demo's, pixel for pixel: the
// composite, and the browse image at the top.
TEST(Readme, PicturesAreTheDemos) {
  if (shell("/usr/bin/python3 -c 'import PIL' 2>/dev/null") != 0) GTEST_SKIP() << "python3-pil not installed";
  const std::string scene_file = temp_path("sample.spot");
  ASSERT_EQ(shell(gen + " --pattern land " + scene_file), 0);
  const std::string pictures[][3] = {
      {"sample-rgb.png", "--rgb 0 1 0 0", "RGB (480, 360) True\n"},
      {"sample-browse.png", "--rgb --shrink=2 --png 0 1 0 0", "RGB (240, 180) True\n"},
      {"sample-browse-stretched.png", "--rgb --shrink=2 --stretch --png", "RGB (240, 180) True\n"},
  };
  for (const auto& [picture, args, want] : pictures) {
    const std::string demo = temp_path("demo"), out = temp_path("same.txt");
    ASSERT_EQ(shell(bin + " " + args + " " + scene_file + " > " + demo), 0);
    ASSERT_EQ(shell("/usr/bin/python3 -c 'from PIL import Image; a = Image.open(\"" SOURCE_DIR "/doc/" + picture +
                    "\").convert(\"RGB\"); b = Image.open(\"" + demo +
                    "\"); print(a.mode, a.size, a.tobytes() == b.tobytes())' > " + out),
              0);
    EXPECT_EQ(read_file(out), want) << picture;
  }
}

// GDAL's own statistics of a generated scene with no zero pixel agree with
// --info --stats on min, max, mean and standard deviation.
TEST(Gdal, StatisticsAgree) {
  if (!have("gdalinfo")) GTEST_SKIP() << "gdalinfo not installed";
  const std::string scene_file = temp_path("stats.spot"), json_file = temp_path("stats.json");
  ASSERT_EQ(shell(gen + " --bands 3 --lines 90 --pixels 130 " + scene_file), 0);
  ASSERT_EQ(shell(bin + " --info=json --stats " + scene_file + " > " + json_file), 0);
  const auto summary = nlohmann::json::parse(read_file(json_file));
  for (int band = 1; band <= 3; ++band) {
    const std::string pgm_file = temp_path("band.pgm"), info = temp_path("gdalinfo.txt");
    ASSERT_EQ(shell(bin + " -" + std::to_string(band) + " " + scene_file + " > " + pgm_file + " 2>/dev/null"), 0);
    ASSERT_EQ(shell("gdalinfo -stats " + pgm_file + " > " + info), 0);
    const std::string text = read_file(info);
    double min = 0, max = 0, mean = 0, stddev = 0;
    const auto at = text.find("Minimum=");
    ASSERT_NE(at, std::string::npos) << text;
    ASSERT_EQ(std::sscanf(text.c_str() + at, "Minimum=%lf, Maximum=%lf, Mean=%lf, StdDev=%lf", &min, &max, &mean, &stddev), 4);
    const auto& stats = summary.at("bands")[static_cast<std::size_t>(band - 1)].at("stats");
    EXPECT_EQ(stats.at("zeros"), 0) << band;
    EXPECT_EQ(stats.at("min").get<double>(), min) << band;
    EXPECT_EQ(stats.at("max").get<double>(), max) << band;
    EXPECT_NEAR(stats.at("mean").get<double>(), mean, 0.005) << band;
    EXPECT_NEAR(stats.at("stddev").get<double>(), stddev, 0.005) << band;
  }
}

}  // namespace
