// The built program as a user runs it: pipes, redirections, exit statuses.
#include <gtest/gtest.h>

#include <string>

#include "tests/harness.h"

namespace {

const std::string bin = bandpeel_binary();

struct files {
  std::string input = temp_path("scene.spot");
  std::string out = temp_path("out.pgm");
  files() { write_file(input, banded_scene(5, 3, 20).str()); }
  std::string rows(int band) const {
    std::string r;
    for (int line = 1; line <= 5; ++line) {
      const auto p = scene::pattern(line, static_cast<std::int16_t>(band), 20);
      r.append(p.begin(), p.end());
    }
    return r;
  }
};

TEST(Cli, HelpVersionAndUsage) {
  files f;
  std::string err;
  EXPECT_EQ(shell(bin + " --help > " + f.out, &err), 0);
  EXPECT_EQ(read_file(f.out), "Usage: bandpeel [-1|2|3] [Firstcol Firstline Lastcol Lastline] input_file\n");
  EXPECT_EQ(err, "");
  EXPECT_EQ(shell(bin + " --version > " + f.out), 0);
  EXPECT_EQ(read_file(f.out), "bandpeel " BANDPEEL_VERSION "\n");
  EXPECT_EQ(shell(bin + " 1 2 > " + f.out + " '" + f.input + "'", &err), 1);
  EXPECT_EQ(err, "Usage: bandpeel [-1|2|3] [Firstcol Firstline Lastcol Lastline] input_file\n");
  EXPECT_EQ(read_file(f.out), "");
}

TEST(Cli, OpenFailure) {
  std::string err;
  EXPECT_EQ(shell(bin + " /nonexistent/scene > /dev/null", &err), 1);
  EXPECT_EQ(err, "fopen: No such file or directory\n");
}

// Standard input, as a pipe and as a redirected file, gives the same image
// as the file named on the command line.
TEST(Cli, StandardInput) {
  files f;
  const std::string want = "P5\n20 5\n255\n" + f.rows(2);
  const std::string commands[] = {
      bin + " -2 0 1 0 5 '" + f.input + "'",
      "cat '" + f.input + "' | " + bin + " -2 0 1 0 5 -",
      bin + " -2 0 1 0 5 - < '" + f.input + "'",
      bin + " -2 0 1 0 5 -- - < '" + f.input + "'",
  };
  for (const auto& command : commands) {
    std::string err;
    EXPECT_EQ(shell(command + " > " + f.out, &err), 0) << command;
    EXPECT_EQ(read_file(f.out), want) << command;
    EXPECT_EQ(err, "Color image, 20 pixels wide\n") << command;
  }
}

// Five rows of a 3000-line window: mended in a regular file (also one that
// already holds bytes before the image), an error where it cannot be.
TEST(Cli, ShortImageByOutputKind) {
  files f;
  std::string err;
  EXPECT_EQ(shell(bin + " '" + f.input + "' > " + f.out, &err), 0);
  EXPECT_EQ(read_file(f.out), "P5\n20 5   \n255\n" + f.rows(1));
  EXPECT_EQ(err, "Color image, 20 pixels wide\n");

  EXPECT_EQ(shell("{ printf abc; " + bin + " '" + f.input + "'; } > " + f.out), 0);
  EXPECT_EQ(read_file(f.out), "abcP5\n20 5   \n255\n" + f.rows(1));

  EXPECT_EQ(shell("bash -c 'set -o pipefail; " + bin + " \"" + f.input + "\" | cat > " + f.out + "'", &err), 1);
  EXPECT_EQ(read_file(f.out), "P5\n20 3000\n255\n" + f.rows(1));
  EXPECT_EQ(err, "Color image, 20 pixels wide\nbandpeel: image incomplete: 5 of 3000 rows found\n");

  // a file opened for appending cannot be mended in place
  write_file(f.out, "");
  EXPECT_EQ(shell(bin + " '" + f.input + "' >> " + f.out, &err), 1);
  EXPECT_EQ(last_line(err), "bandpeel: image incomplete: 5 of 3000 rows found\n");
}

TEST(Cli, WriteErrors) {
  files f;
  std::string err;
  EXPECT_EQ(shell(bin + " 0 1 0 5 '" + f.input + "' > /dev/full", &err), 1);
  EXPECT_EQ(last_line(err), "bandpeel: write error\n");
  EXPECT_EQ(shell(bin + " --help > /dev/full", &err), 1);
  EXPECT_EQ(err, "bandpeel: write error\n");
  // a closed pipe, with SIGPIPE ignored, is a write error too; the image is
  // larger than a pipe holds, so the write cannot finish before the reader
  // has gone
  scene big;
  for (int line = 1; line <= 100; ++line) big.add_line(line, 1, 12000);
  const std::string big_input = temp_path("big.spot");
  write_file(big_input, big.str());
  EXPECT_EQ(shell("bash -c 'trap \"\" PIPE; set -o pipefail; " + bin + " 0 1 0 100 \"" + big_input + "\" | true'", &err), 1);
  EXPECT_EQ(last_line(err), "bandpeel: write error\n");
}

}  // namespace
