// The built program as a user runs it: pipes, redirections, exit statuses.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>

#include "tests/harness.h"
#include "tests/invariants.h"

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
  EXPECT_EQ(read_file(f.out).substr(0, 74), "Usage: bandpeel [-1|2|3] [Firstcol Firstline Lastcol Lastline] input_file\n");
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
  EXPECT_EQ(err, "fopen: No such file or directory\nbandpeel: cannot open /nonexistent/scene\n");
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
  EXPECT_EQ(fatal_line(err), "bandpeel: image incomplete: 5 of 3000 rows found\n");
}

TEST(Cli, WriteErrors) {
  files f;
  std::string err;
  EXPECT_EQ(shell(bin + " 0 1 0 5 '" + f.input + "' > /dev/full", &err), 1);
  EXPECT_EQ(fatal_line(err), "bandpeel: write error: No space left on device\n");
  EXPECT_EQ(shell(bin + " --help > /dev/full", &err), 1);
  EXPECT_EQ(err, "bandpeel: write error: No space left on device\n");
  // a closed pipe, with SIGPIPE ignored, is a write error too; the image is
  // larger than a pipe holds, so the write cannot finish before the reader
  // has gone
  scene big;
  for (int line = 1; line <= 100; ++line) big.add_line(line, 1, 12000);
  const std::string big_input = temp_path("big.spot");
  write_file(big_input, big.str());
  EXPECT_EQ(shell("bash -c 'trap \"\" PIPE; set -o pipefail; " + bin + " 0 1 0 100 \"" + big_input + "\" | true'", &err), 1);
  EXPECT_EQ(fatal_line(err), "bandpeel: write error: Broken pipe\n");
}


// ---------------------------------------------------------------------------
// Standard streams in unusual states.

// One line record of one pixel: line 1, band 1, pixel 'A'.
std::string one_pixel_scene() {
  scene s;
  s.add_line(1, 1, std::vector<unsigned char>{'A'});
  const std::string path = temp_path("min1.dat");
  write_file(path, s.str());
  return path;
}

// Standard error on the same file as standard output shares its offset: the
// report line goes first, and the mend must find the header where the file
// put it, not where our own byte count says.
TEST(StandardStreams, OutputAndErrorOnOneFile) {
  const std::string input = one_pixel_scene(), out = temp_path("out");
  EXPECT_EQ(shell("{ " + bin + " '" + input + "' > " + out + " 2>&1; }"), 0);
  EXPECT_EQ(read_file(out), "1 pixels wide\nP5\n1 1   \n255\nA");
}

// Messages are best effort: standard error full or closed never costs the
// image or the status, whether the message is the report line, a note after
// the image or the lines that follow a failure.
TEST(StandardStreams, ErrorThatCannotBeWritten) {
  const std::string input = one_pixel_scene(), out = temp_path("out");
  // line 30001 is beyond the default window (too far on to be lines lost):
  // a note follows the image
  scene noted;
  noted.add_line(1, 1, std::vector<unsigned char>{'A'}).add_line(30001, 1, std::vector<unsigned char>{'B'});
  const std::string noted_input = temp_path("note.dat");
  write_file(noted_input, noted.str());
  scene lost;  // line 2 lost: a note follows the image
  lost.add_line(1, 1, std::vector<unsigned char>{'A'}).add_line(3, 1, std::vector<unsigned char>{'C'});
  const std::string lost_input = temp_path("lost.dat");
  write_file(lost_input, lost.str());
  scene cut;
  cut.add_line(1, 1, std::vector<unsigned char>{'A'}).add_line(2, 1, std::vector<unsigned char>{'B'});
  cut.truncate_to(cut.bytes.size() - 1);
  const std::string cut_input = temp_path("cut.dat");
  write_file(cut_input, cut.str());
  const struct {
    std::string args;
    int status;
    std::string image;
  } cases[] = {
      {"'" + input + "'", 0, "P5\n1 1   \n255\nA"},
      {"'" + noted_input + "'", 0, "P5\n1 1   \n255\nA"},
      {"--png '" + lost_input + "'", 0, std::string("A\0C", 3)},
      {"0 1 0 3 '" + cut_input + "'", 1, "P5\n1 2\n255\nAB"},
      // a failure reported on a full standard error still fails
      {"0 0 0 -1 '" + input + "'", 1, ""},
  };
  for (const auto& c : cases)
    for (const char* redirection : {"2>/dev/full", "2>&-"}) {
      // grouped, so that the harness's own redirection of standard error
      // does not replace this one
      EXPECT_EQ(shell("{ " + bin + " " + c.args + " > " + out + " " + redirection + "; }"), c.status)
          << c.args << redirection;
      const std::string image = read_file(out);
      if (c.args.compare(0, 5, "--png") == 0) {
        const decoded d = read_png(image);
        EXPECT_TRUE(d.ok && d.pixels == c.image) << c.args << redirection;
      } else {
        EXPECT_EQ(image, c.image) << c.args << redirection;
      }
    }
}

// A closed standard input or error must not be taken by the input file:
// the report line would be aimed at the input, or the input read twice.
TEST(StandardStreams, ClosedAtStart) {
  const std::string input = one_pixel_scene(), out = temp_path("out");
  const std::string before = read_file(input);
  EXPECT_EQ(shell("{ " + bin + " '" + input + "' > " + out + " 2>&- <&-; }"), 0);
  EXPECT_EQ(read_file(out), "P5\n1 1   \n255\nA");
  EXPECT_EQ(read_file(input), before);
  // "-" with standard input closed reads nothing
  std::string err;
  EXPECT_EQ(shell(bin + " - > " + out + " <&-", &err), 1);
  EXPECT_EQ(err, "bandpeel: no line records in input\n");
  // a closed standard output fails before the input is read
  for (const std::string& args : {"'" + input + "'", std::string("--help")}) {
    EXPECT_EQ(shell(bin + " " + args + " >&-", &err), 1) << args;
    EXPECT_EQ(err, "bandpeel: write error: Bad file descriptor\n") << args;
  }
  EXPECT_EQ(read_file(input), before);
}

// Runs bandpeel with standard output a pipe that is not read until the
// program blocks on it; then calls `meanwhile`, reads everything and returns
// the outcome. Standard error goes to a file.
outcome run_blocked(const std::vector<std::string>& args, const std::function<void()>& meanwhile) {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  const std::string err_path = temp_path("stderr");
  const pid_t child = fork();
  if (child == 0) {
    dup2(fds[1], STDOUT_FILENO);
    const int err_fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(err_fd, STDERR_FILENO);
    close(fds[0]);
    close(fds[1]);
    command_line line(args);
    execv(BANDPEEL_BINARY, line.argv.data());
    _exit(127);
  }
  close(fds[1]);
  // Blocked: the pipe holds bytes, and no more arrive for a while.
  int last = -1;
  for (int tries = 0, still = 0; tries < 10000 && still < 100; ++tries) {
    int queued = 0;
    ioctl(fds[0], FIONREAD, &queued);
    still = queued > 0 && queued == last ? still + 1 : 0;
    last = queued;
    usleep(1000);
  }
  meanwhile();
  outcome result;
  char buf[65536];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) result.out.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.err = read_file(err_path);
  return result;
}

// A file that grows or shrinks while it is read: a long skip must measure
// the file as it is now, neither failing on a file that grew past the size
// seen at the start nor passing the end of one that shrank.
TEST(ChangingInput, LongSkipMeasuresTheFileNow) {
  scene first40;
  for (int line = 1; line <= 40; ++line) first40.add_line(line, 1, 12000);
  scene tail;  // an "other" record of 1 MiB, then lines 41 to 45
  tail.add_other(1024 * 1024);
  for (int line = 41; line <= 45; ++line) tail.add_line(line, 1, 12000);
  const std::string path = temp_path("changing.spot");

  write_file(path, first40.str());
  const outcome grown = run_blocked({"0", "1", "0", "45", path}, [&] {
    std::ofstream(path, std::ios::binary | std::ios::app) << tail.str();
  });
  EXPECT_EQ(grown.status, 0) << grown.err;
  EXPECT_EQ(grown.out.size(), std::string("P5\n12000 45\n255\n").size() + 45u * 12000u);
  EXPECT_TRUE(grown.out == convert(first40.str() + tail.str(), {"0", "1", "0", "45"}).out);

  write_file(path, first40.str() + tail.str());
  const outcome shrunk = run_blocked({"0", "1", "0", "40", path}, [&] {
    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(first40.bytes.size() + 500000)), 0);
  });
  EXPECT_EQ(shrunk.status, 1);
  EXPECT_EQ(fatal_line(shrunk.err), "bandpeel: EOF / read error reading a record\n");
}

// ---------------------------------------------------------------------------
// Edges of the output and input streams, through the real descriptors.

// Runs `command` (with `input` in place of {in}) and returns standard output
// written to a file, with the status and standard error.
outcome run_to_file(const std::string& input, const std::string& args, const std::string& tail = "") {
  const std::string in = temp_path("in.spot"), out = temp_path("out");
  write_file(in, input);
  outcome o;
  o.status = shell(bin + " " + args + " '" + in + "' > " + out + tail, &o.err);
  o.out = read_file(out);
  return o;
}

// More rows between two refills than one gathered write takes, and zero
// padding wider than the block of zeros it is written from.
TEST(OutputBatches, ManyPiecesAndWidePadding) {
  scene many;
  std::vector<std::vector<unsigned char>> rows;
  for (int line = 1; line <= 3000; ++line) {
    many.add_line(line, 1, 1);
    rows.push_back(scene::pattern(line, 1, 1));
  }
  const outcome o = run_to_file(many.str(), "0 1 0 3000");
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_TRUE(o.out == pgm(1, 3000, rows));

  scene padded;
  std::vector<std::vector<unsigned char>> wide;
  for (int line = 1; line <= 5; ++line) {
    padded.add_line(line, 1, scene::pattern(line, 1, 2), 12000);
    auto row = scene::pattern(line, 1, 2);
    row.resize(12000, 0);
    wide.push_back(row);
  }
  const outcome p = run_to_file(padded.str(), "0 1 0 5");
  EXPECT_EQ(p.status, 0) << p.err;
  EXPECT_TRUE(p.out == pgm(12000, 5, wide));
}

// A short image ended by a line above the window, not by the end of the
// input (a line number too far on to be lines lost): mended on a regular
// file; on /dev/full the rows cannot go out.
TEST(OutputBatches, ShortImageEndedByALineAboveTheWindow) {
  scene s;
  s.add_line(1, 1, 20).add_line(2, 1, 20).add_line(3, 1, 20).add_line(20000, 1, 20).add_line(4, 1, 20);
  const auto row = [](int line) { return scene::pattern(line, 1, 20); };
  const outcome file = run_to_file(s.str(), "0 1 0 12");
  EXPECT_EQ(file.status, 0) << file.err;
  EXPECT_EQ(file.out, "P5\n20 3 \n255\n" + pgm(0, 0, {row(1), row(2), row(3)}).substr(11));
  std::string err;
  const std::string in = temp_path("in.spot");
  write_file(in, s.str());
  EXPECT_EQ(shell(bin + " 0 1 0 12 '" + in + "' > /dev/full", &err), 1);
  EXPECT_EQ(fatal_line(err), "bandpeel: write error: No space left on device\n");
}

// Through a pipe: a whole image arrives exactly; the rows written before a
// fatal error arrive whole, up to the failure, whether the input was cut
// (the error comes with a read) or a record length is bad (it does not).
TEST(Pipes, ExactBytesUpToTheFailure) {
  const scene whole = banded_scene(6, 2, 12000);  // larger than one read block
  const std::string in = temp_path("in.spot"), out = temp_path("out");
  auto through_pipe = [&](const scene& s, outcome& o) {
    write_file(in, s.str());
    o.status = shell("bash -c 'set -o pipefail; " + bin + " -2 0 1 0 6 \"" + in + "\" | cat > " + out + "'", &o.err);
    o.out = read_file(out);
  };
  std::vector<std::vector<unsigned char>> rows;
  for (int line = 1; line <= 6; ++line) rows.push_back(scene::pattern(line, 2, 12000));
  outcome o;
  through_pipe(whole, o);
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_TRUE(o.out == pgm(12000, 6, rows));
  // damage in record r (records: header, then line 1 band 1, line 1 band 2, ...)
  for (std::size_t r : {3u, 4u, 8u, 12u}) {
    const std::size_t lines_before = (r - 1) / 2;  // whole lines of band 2 before record r
    const std::string want = pgm(12000, 6, {rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(lines_before)});
    scene cut = whole;
    cut.truncate_to(whole.start(r) + 200);
    through_pipe(cut, o);
    EXPECT_EQ(o.status, 1) << r;
    EXPECT_EQ(fatal_line(o.err), "bandpeel: EOF / read error reading a record\n") << r;
    EXPECT_TRUE(o.out == want) << "cut in record " << r << ": " << o.out.size() << " bytes";
    scene bad = whole;
    bad.set_u32_be(whole.start(r) + 8, 5);
    through_pipe(bad, o);
    EXPECT_EQ(o.status, 1) << r;
    EXPECT_EQ(fatal_line(o.err), "bandpeel: invalid record length\n") << r;
    EXPECT_TRUE(o.out == want) << "bad length in record " << r << ": " << o.out.size() << " bytes";
  }
}

// An input that ends right after the first line record's pixel count: the
// row, then the message, exactly.
TEST(Pipes, CutRightAfterTheFirstLineEnder) {
  scene s;
  s.add_line(1, 1, 8).add_line(2, 1, 8);
  s.truncate_to(s.start(1) - 60);
  const std::string in = temp_path("in.spot"), out = temp_path("out");
  write_file(in, s.str());
  std::string err;
  EXPECT_EQ(shell("bash -c 'set -o pipefail; " + bin + " 0 1 0 3 \"" + in + "\" | cat > " + out + "'", &err), 1);
  EXPECT_EQ(read_file(out), pgm(8, 3, {scene::pattern(1, 1, 8)}));
  EXPECT_EQ(err, "8 pixels wide\nbandpeel: EOF / read error reading a record\nbandpeel: in record 1 of " + in +
                     ", which starts at byte 0\n"
                 "bandpeel: 1 rows were written before it\n");
}

// A read error where a record would begin (standard input a directory) is
// the error, at once: never a normal end, never a hang.
TEST(Pipes, ReadErrorWhereARecordBegins) {
  std::string err;
  EXPECT_EQ(shell("timeout 10 " + bin + " - < /tmp > /dev/null", &err), 1);
  EXPECT_EQ(fatal_line(err), "bandpeel: EOF / read error reading a record\n");
}

// Standard output a non-blocking socket read slowly, in small pieces: the
// writes come back partial or "try again", and the image still arrives
// whole, on each way the rows go out (by reference, interleaved in place,
// copied, compressed).
class SlowSocket : public testing::TestWithParam<std::vector<std::string>> {};

TEST_P(SlowSocket, TakesPartialWrites) {
  const scene s = banded_scene(50, 3, 3000);
  const std::string in = temp_path("in.spot");
  write_file(in, s.str());
  std::vector<std::string> args = GetParam();
  for (const char* a : {"0", "1", "0", "50"}) args.push_back(a);
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  const int small = 4096;
  setsockopt(pair[1], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  const pid_t child = fork();
  if (child == 0) {
    fcntl(pair[1], F_SETFL, fcntl(pair[1], F_GETFL) | O_NONBLOCK);
    dup2(pair[1], STDOUT_FILENO);
    const int quiet = open("/dev/null", O_WRONLY);
    dup2(quiet, STDERR_FILENO);
    close(pair[0]);
    close(pair[1]);
    std::vector<std::string> with_input = args;
    with_input.push_back(in);
    command_line line(with_input);
    execv(BANDPEEL_BINARY, line.argv.data());
    _exit(127);
  }
  close(pair[1]);
  std::string got;
  char buf[700];
  for (ssize_t n; (n = read(pair[0], buf, sizeof buf)) > 0;) {
    got.append(buf, static_cast<std::size_t>(n));
    if (got.size() % 7 == 0) usleep(100);
  }
  close(pair[0]);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(got == convert(s, args, feed::file, /*seekable_out=*/false).out) << got.size() << " bytes";
}

const char* const socket_case_names[] = {"OneBand", "Composite", "Shrunk", "Png", "ShrunkCompositePng"};

INSTANTIATE_TEST_SUITE_P(Pipes, SlowSocket,
                         testing::Values(std::vector<std::string>{}, std::vector<std::string>{"--rgb"},
                                         std::vector<std::string>{"--shrink=2"}, std::vector<std::string>{"--png"},
                                         std::vector<std::string>{"--rgb", "--shrink=3", "--png"}),
                         [](const auto& info) { return std::string(socket_case_names[info.index]); });

// ---------------------------------------------------------------------------
// The scene summary and Lastline 0, as a user runs them.

// A run that selects no row leaves an existing output file exactly as it
// was (opened without truncating it).
TEST(NoRow, OutputFileUntouched) {
  files f;
  write_file(f.out, "an earlier image");
  std::string err;
  EXPECT_EQ(shell(bin + " -7 '" + f.input + "' 1<> " + f.out, &err), 1);
  EXPECT_EQ(fatal_line(err), "bandpeel: no line of band 7 in lines 1 to 3000 of " + f.input + " (bands seen: 1, 2, 3)\n");
  EXPECT_EQ(read_file(f.out), "an earlier image");
}

TEST(Summary, FromStandardInputAndAnywhereBeforeTheDoubleDash) {
  files f;
  const std::string size = std::to_string(read_file(f.input).size());
  const std::string want = "file: -\nbytes: " + size +
                           "\nrecords: 16 (1 header, 15 line, 0 other)\ncolour: yes\npixels per line: 20\n"
                           "record length: 140\nband 1: 5 lines, 1 to 5\nband 2: 5 lines, 1 to 5\n"
                           "band 3: 5 lines, 1 to 5\nstate: intact\n";
  for (const std::string& command : {"cat '" + f.input + "' | " + bin + " --info -", bin + " -- --info - < '" + f.input + "'",
                                     bin + " - --info < '" + f.input + "'"}) {
    std::string err;
    const int status = shell(command + " > " + f.out, &err);
    if (command.find("-- --info") != std::string::npos) {
      // after "--", --info is an argument like any other: here a band
      EXPECT_EQ(status, 1) << command;
      continue;
    }
    EXPECT_EQ(status, 0) << command << err;
    std::string with_leader = want;  // standard input has no leader beside it
    with_leader.insert(with_leader.rfind("state: "), "leader: none: no leader beside the scene\n");
    EXPECT_EQ(read_file(f.out), with_leader) << command;
    EXPECT_EQ(err, "") << command;
  }
  // status 1 on an empty file, and only then the usual open message
  std::string err;
  EXPECT_EQ(shell(bin + " --info /dev/null > " + f.out, &err), 1);
  EXPECT_EQ(err, "");
  EXPECT_EQ(shell(bin + " --info /nonexistent > " + f.out, &err), 1);
  EXPECT_EQ(err, "fopen: No such file or directory\nbandpeel: cannot open /nonexistent\n");
}

// The whole scene through a pipe, as the README shows it.
TEST(ToTheLastLine, FileThroughAPipe) {
  scene pan;
  for (int line = 1; line <= 3005; ++line) pan.add_line(line, 2, 3);
  const std::string in = temp_path("pan.dat"), out = temp_path("out");
  write_file(in, pan.str());
  std::string err;
  EXPECT_EQ(shell("bash -c 'set -o pipefail; " + bin + " -2 0 1 0 0 \"" + in + "\" | cat > " + out + "'", &err), 0);
  EXPECT_EQ(err, "3 pixels wide\n");
  const std::string image = read_file(out);
  EXPECT_EQ(image.substr(0, 14), "P5\n3 3005\n255\n");
  EXPECT_EQ(image.size(), 14u + 3u * 3005u);
  EXPECT_EQ(shell("{ cat '" + in + "' | " + bin + " -2 0 1 0 0 - | cat > " + out + "; }", &err), 0);
  EXPECT_EQ(err, "bandpeel: Lastline 0 needs a regular file as input or output\n"
                 "bandpeel: write the image to a file, or give the last line instead of 0\n");
  EXPECT_EQ(read_file(out), "");
}

// ---------------------------------------------------------------------------
// What a failed run leaves: in a file, a whole image of the rows that reached
// it; on a pipe, those rows, whole; messages after the image, never in it.

// Runs `command` with bash (for pipefail and ulimit); standard error in
// *err.
int bash(const std::string& command, std::string* err = nullptr) {
  const std::string script = temp_path("command.sh");
  write_file(script, "set -o pipefail\n" + command + "\n");
  return shell("bash '" + script + "'", err);
}

// One line record of one pixel 'A' (line 1, band 1, record length 121), cut
// one byte short of its end: the row is whole, the record is not.
std::string cut_one_pixel_scene() {
  scene s;
  s.add_line(1, 1, std::vector<unsigned char>{'A'});
  s.truncate_to(s.bytes.size() - 1);
  const std::string path = temp_path("cut.dat");
  write_file(path, s.str());
  return path;
}

struct damage_case {
  const char* name;
  std::string options;  // before the window
  std::string window;
  bool pipe;
  std::string image;  // the PGM left behind; empty for a PNG
  int png_height;     // the PNG's height, where the image is one
};

void PrintTo(const damage_case& c, std::ostream* os) { *os << c.name; }

class DamageAfterRows : public testing::TestWithParam<damage_case> {};

// The damage comes after the row went out: every output kind keeps it.
TEST_P(DamageAfterRows, LeaveTheRowsInAWholeImage) {
  const damage_case& c = GetParam();
  const std::string in = cut_one_pixel_scene(), out = temp_path("out");
  std::string err;
  const std::string command = bin + " " + c.options + " " + c.window + " '" + in + "'";
  EXPECT_EQ(bash(c.pipe ? command + " | cat > " + out : command + " > " + out, &err), 1);
  EXPECT_EQ(err, "1 pixels wide\nbandpeel: EOF / read error reading a record\n"
                 "bandpeel: in record 1 of " + in + ", which starts at byte 0\nbandpeel: 1 rows were written before it\n");
  const std::string image = read_file(out);
  if (c.png_height == 0) {
    EXPECT_EQ(image, c.image);
    return;
  }
  // the image data and the end chunk are there, whatever IHDR could say
  EXPECT_EQ(image.substr(image.size() < 12 ? 0 : image.size() - 12), std::string("\0\0\0\0IEND\xae\x42\x60\x82", 12));
  if (c.png_height < 0) return;  // on a pipe, IHDR keeps the window's height
  const decoded d = read_png(image);
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.width, 1);
  EXPECT_EQ(d.height, c.png_height);
  EXPECT_EQ(d.pixels, "A");
}

const damage_case damage_cases[] = {
    {"Pgm", "", "0 1 0 1", false, "P5\n1 1\n255\nA", 0},
    {"Png", "--png", "0 1 0 1", false, "", 1},
    {"Shrunk", "--shrink=2", "0 1 0 1", false, "P5\n1 1\n255\nA", 0},
    {"ShrunkPng", "--shrink=2 --png", "0 1 0 1", false, "", 1},
    {"PngOfAWindowMended", "--png", "0 1 0 3", false, "", 1},
    {"ShrunkWindowMended", "--shrink=2", "0 1 0 5", false, "P5\n1 1\n255\nA", 0},
    {"PgmOnAPipe", "", "0 1 0 3", true, "P5\n1 3\n255\nA", 0},
    {"ShrunkOnAPipe", "--shrink=2", "0 1 0 3", true, "P5\n1 2\n255\nA", 0},
    {"PngOnAPipe", "--png", "0 1 0 1", true, "", 1},
    {"ShortPngOnAPipe", "--png", "0 1 0 3", true, "", -1},
};

INSTANTIATE_TEST_SUITE_P(Kinds, DamageAfterRows, testing::ValuesIn(damage_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Standard error on the same file as the image: the notes (of the default
// window, of lost lines) follow the image, which stays whole (and its mend
// in place).
TEST(FailedRun, NoteFollowsTheImage) {
  scene s;
  s.add_line(1, 1, std::vector<unsigned char>{'A'}).add_line(30001, 1, std::vector<unsigned char>{'B'});
  const std::string in = temp_path("note.dat"), out = temp_path("out");
  write_file(in, s.str());
  const std::string note = "bandpeel: lines after 3000 not converted: give the window 0 1 0 0 for every line\n";
  EXPECT_EQ(shell("{ " + bin + " '" + in + "' > " + out + " 2>&1; }"), 0);
  EXPECT_EQ(read_file(out), "1 pixels wide\nP5\n1 1   \n255\nA" + note);

  scene lost;  // line 2 lost: its zero row is in the image, the note after it
  lost.add_line(1, 1, std::vector<unsigned char>{'A'}).add_line(3, 1, std::vector<unsigned char>{'C'});
  write_file(in, lost.str());
  const std::string lost_note = "bandpeel: 1 line missing from the scene was written as a zero row: 2\n";
  EXPECT_EQ(shell("{ " + bin + " '" + in + "' > " + out + " 2>&1; }"), 0);
  EXPECT_EQ(read_file(out), "1 pixels wide\nP5\n1 3   \n255\n" + std::string("A\0C", 3) + lost_note);
  EXPECT_EQ(shell("{ " + bin + " --png '" + in + "' > " + out + " 2>&1; }"), 0);
  const std::string file = read_file(out);
  ASSERT_GT(file.size(), 14 + lost_note.size());
  EXPECT_EQ(file.substr(0, 14), "1 pixels wide\n");
  EXPECT_EQ(file.substr(file.size() - lost_note.size()), lost_note);
  const decoded d = read_png(file.substr(14, file.size() - 14 - lost_note.size()));
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.height, 3);
  EXPECT_EQ(d.pixels, std::string("A\0C", 3));
}

// A write that fails part way (a file size limit of 1024 bytes): the
// header is mended to the whole rows that reached the file, never to the
// rows queued for it.
TEST(FailedRun, WriteFailureMendsToTheRowsInTheFile) {
  scene s;
  for (int line = 1; line <= 5; ++line) s.add_line(line, 1, std::vector<unsigned char>(1000, static_cast<unsigned char>('A' + line)));
  const std::string in = temp_path("lines.dat"), out = temp_path("out");
  write_file(in, s.str());
  struct {
    const char* options;
    const char* header;
  } cases[] = {{"", "P5\n1000 1\n255\n"}, {"--shrink=2", "P5\n500 2\n255\n"}, {"--rgb=1,1,1", "P6\n1000 9\n255\n"}};
  for (const auto& c : cases) {
    std::string err;
    EXPECT_EQ(bash("(trap '' XFSZ; ulimit -f 1; " + bin + " " + c.options + " 0 1 0 9 '" + in + "' > " + out + ")", &err),
              1)
        << c.options;
    EXPECT_EQ(fatal_line(err), "bandpeel: write error: File too large\n") << c.options;
    const std::string image = read_file(out);
    EXPECT_EQ(image.size(), 1024u) << c.options;
    // a composite row is 3000 bytes: none reached the file, so the header
    // is left as it was
    EXPECT_EQ(image.substr(0, std::string(c.header).size()), c.header) << c.options;
  }
}



// -o FILE gets what standard output redirected to FILE would, in every
// mode; a run that writes nothing leaves FILE as it was, and no part file.
TEST(OutputFile, WhatARedirectionWouldGetOrNothing) {
  files f;
  const std::string to = temp_path("named.out");
  for (const std::string options : {"-2", "--rgb", "--png -3", "--tiff -1", "--info", "--info=json", "--info=stac"}) {
    for (const std::string& form : {"-o '" + to + "'", "-o'" + to + "'", "--output='" + to + "'", "--output '" + to + "'"}) {
      std::remove(to.c_str());
      ASSERT_EQ(shell(bin + " " + options + " '" + f.input + "' > " + f.out + " 2>/dev/null"), 0) << options;
      std::string err;
      EXPECT_EQ(shell(bin + " " + options + " " + form + " '" + f.input + "'", &err), 0) << options << " " << form;
      EXPECT_EQ(read_file(to), read_file(f.out)) << options << " " << form;
    }
  }
  // nothing written: the file as it was, and said so
  write_file(to, "as it was");
  std::string err;
  EXPECT_EQ(shell(bin + " -2 -o '" + to + "' /nonexistent/scene", &err), 1);
  EXPECT_EQ(read_file(to), "as it was");
  EXPECT_NE(err.find("bandpeel: nothing written to " + to + ": it is as it was\n"), std::string::npos) << err;
  EXPECT_EQ(shell("ls '" + to + "'.part* 2>/dev/null"), 2);
  // a folder, and a folder that is not there
  EXPECT_EQ(shell(bin + " -2 -o /tmp '" + f.input + "'", &err), 1);
  EXPECT_EQ(err, "bandpeel: /tmp: cannot be written: Is a directory\n");
  EXPECT_EQ(shell(bin + " -2 -o /nonexistent/x.pgm '" + f.input + "'", &err), 1);
  EXPECT_EQ(err, "bandpeel: /nonexistent/x.pgm: cannot be written: No such file or directory\n");
  // "-" is standard output; -o with no name, or with --catalog, is a usage error
  EXPECT_EQ(shell(bin + " -2 '" + f.input + "' > " + f.out), 0);
  EXPECT_EQ(shell(bin + " -2 -o - '" + f.input + "' > " + to), 0);
  EXPECT_EQ(read_file(to), read_file(f.out));
  EXPECT_EQ(shell(bin + " -2 -o", &err), 1);
  EXPECT_NE(err.find("-o takes the output file's name"), std::string::npos);
  EXPECT_EQ(shell(bin + " --catalog=" + temp_path("cat") + " -o x '" + f.input + "'", &err), 1);
  EXPECT_NE(err.find("-o names one file; --catalog writes into its folder"), std::string::npos);
}

}  // namespace
