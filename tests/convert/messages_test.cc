// What each message says, exactly, on the path where it arises (a named
// file, a pipe, a terminal), and that nothing reaches standard output when
// the message comes before the image.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/harness.h"

namespace {

// Runs the built program as a child process on small synthetic scenes and compares its exit status
// and its whole standard error with the expected text. Most checks are rows of one table: a
// parameterised test builds the row's input, hands it to run_program by file name or through a
// pipe, and fills the run's own input name into the expected message. The remaining tests cover a
// missing or misplaced input file, the help text and output to a pseudo-terminal; the first of
// these goes through a shell, because the working directory matters there. Scenes come from
// three_bands and its variants, so the byte offsets and record numbers in the messages follow from
// that layout.
enum class path { named, piped };

// One finished run. The status is the program's exit code, or -1 when it did not exit by itself,
// for example when a signal ended it. On a terminal run, out holds what was read back from the
// pseudo-terminal instead of a file.
struct run_result {
  int status = -1;
  std::string out, err;
  std::string name;  // how messages name the input
};

// Runs the program with `args`; the input is `input` written to a file that
// is named last (named) or fed on standard input with "-" (piped). Standard
// output is a regular file, or a pseudo-terminal when `terminal`.
run_result run_program(std::vector<std::string> args, const std::string& input, path how, bool terminal = false) {
  const std::string in = temp_path("in"), out = temp_path("out"), err = temp_path("err");
  write_file(in, input);
  // The input goes after the caller's arguments, so the rows of the table leave it out and a row
  // with no arguments still passes one.
  if (how == path::named) args.push_back(in);
  if (how == path::piped) args.push_back("-");
  int pty = -1;
  std::string pty_name;
  if (terminal) {
    // O_NOCTTY keeps the terminal from becoming the controlling terminal of the test process. The
    // other side cannot be opened before grantpt and unlockpt have succeeded. The name is copied
    // into a string because ptsname returns a buffer that a later call may overwrite.
    pty = posix_openpt(O_RDWR | O_NOCTTY);
    if (pty < 0 || grantpt(pty) != 0 || unlockpt(pty) != 0) throw std::runtime_error("no pseudo-terminal");
    pty_name = ptsname(pty);
  }
  // The pipe is made for a named input too; nothing is written to it then, and the child finds its
  // standard input at end of file.
  int feed[2];
  if (pipe(feed) != 0) throw std::runtime_error("pipe failed");
  const pid_t child = fork();
  if (child == 0) {
    dup2(feed[0], STDIN_FILENO);
    close(feed[0]);
    // The child must drop its copy of the write end. While it stayed open, a program reading
    // standard input to the end would wait for itself and never see end of file.
    close(feed[1]);
    // The terminal or file is opened in the child, after the fork, so the parent never holds the
    // program's output side open itself.
    const int o = open(terminal ? pty_name.c_str() : out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY, 0600);
    const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(o, STDOUT_FILENO);
    dup2(e, STDERR_FILENO);
    // The object has to live until execv, which reads the argument array out of it.
    command_line line(args);
    execv(BANDPEEL_BINARY, line.argv.data());
    // Reached only when execv fails. _exit skips the exit handlers and stdio buffers copied from
    // the test process, and 127 is a status that no row of the table expects.
    _exit(127);
  }
  // With the parent's read end closed, the child is the only reader. Otherwise a write larger than
  // the pipe's capacity could block for good once the program had stopped reading.
  close(feed[0]);
  if (how == path::piped) {
    for (std::size_t done = 0; done < input.size();) {
      // A pipe may take fewer bytes than offered, so the loop goes on from what was accepted.
      const ssize_t n = write(feed[1], input.data() + done, input.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
  }
  // This close is what gives the child end of file, so it has to come before waitpid; in the other
  // order both processes could wait for each other.
  close(feed[1]);
  run_result r;
  r.name = how == path::named ? in : "standard input";
  int status = 0;
  waitpid(child, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (terminal) {
    char buf[4096];
    // Without O_NONBLOCK the read could wait for output that never comes. The loop ends at the
    // first read that gives no bytes, whether that is an error or end of file. Reading starts only
    // after the child has ended, so what a terminal run prints has to fit in the terminal's own
    // buffer.
    fcntl(pty, F_SETFL, O_NONBLOCK);
    for (ssize_t n; (n = read(pty, buf, sizeof buf)) > 0;) r.out.append(buf, static_cast<std::size_t>(n));
    close(pty);
  } else {
    r.out = read_file(out);
  }
  r.err = read_file(err);
  return r;
}

// Six lines of bands 1 to 3, 20 pixels each, stored line by line after one header record. Line
// records are 140 bytes apart: record 4 starts at byte 348 and record 8 at 348 + 4 * 140 = 908.
// Changing the sizes here moves the offsets, the widths and the band lists in the expected
// messages.
scene three_bands() { return banded_scene(6, 3, 20); }

// Lines 1 and 2 of bands 1 to 12.
scene twelve_bands() { return banded_scene(2, 12, 4); }

// A scene cut inside its 8th record (line 3, band 1): the rows of band 2
// for lines 1 and 2 are out by then.
std::string cut_scene() {
  scene s = three_bands();
  s.truncate_to(s.start(7) + 50);
  return s.str();
}

// Gives a file signature followed by a body that is no valid stream. For gzip the first 'x' (0x78)
// lands in the flags byte and sets reserved bits, hence "unknown header flags set". A signature
// with a zero byte in it must come as a string of explicit length, as the xz row does, or it would
// be cut short there.
std::string starting_with(const std::string& magic) { return magic + std::string(200, 'x'); }

// One row of the table. The input is a function, so a scene is built when its test runs and not
// while the table is initialised. err is the complete standard error, with {in} where the input's
// name belongs. With image set, standard output is not checked at all.
struct message_case {
  const char* name;
  std::function<std::string()> input;
  std::vector<std::string> args;
  path how;
  std::string err;
  int status;
  bool image;  // whether anything may reach standard output
};

// What the program prints first about three_bands unless it is told to be quiet or stops earlier.
// It must stay above the table, whose rows copy it during initialisation in order of declaration.
const std::string report = "Color image, 20 pixels wide\n";

const message_case message_cases[] = {
    // where the damage is, and how much of the image came before it
    {"DamageNamedFile", cut_scene, {"-2", "0", "1", "0", "6"}, path::named,
     report + "bandpeel: EOF / read error reading a record\nbandpeel: in record 8 of {in}, which starts at byte 908\n"
              "bandpeel: 2 rows were written before it\n",
     1, true},
    {"DamagePiped", cut_scene, {"-2", "0", "1", "0", "6"}, path::piped,
     report + "bandpeel: EOF / read error reading a record\nbandpeel: in record 8 of {in}, which starts at byte 908\n"
              "bandpeel: 2 rows were written before it\n",
     1, true},
    {"DamageBeforeAnyRow", cut_scene, {"-3", "0", "4", "0", "6"}, path::named,
     report + "bandpeel: EOF / read error reading a record\nbandpeel: in record 8 of {in}, which starts at byte 908\n", 1,
     false},
    {"BadLength",
     [] {
       scene s = three_bands();
       s.set_u32_be(s.start(3) + 8, 7);
       return s.str();
     },
     {"-1", "0", "1", "0", "6"}, path::named,
     report + "bandpeel: invalid record length\nbandpeel: in record 4 of {in}, which starts at byte 348\n"
              "bandpeel: 1 rows were written before it\n",
     1, true},
    // the band
    {"BandWithoutMinus", [] { return three_bands().str(); }, {"2"}, path::named,
     report + "bandpeel: no line of band -2 in lines 1 to 3000 of {in} (bands seen: 1, 2, 3)\n"
              "bandpeel: a band is written with a minus sign: -2 selects band 2\n",
     1, false},
    // band 0 is no band at all; the hint names band 2 as its example
    {"BandZero", [] { return three_bands().str(); }, {"-0"}, path::named,
     report + "bandpeel: no line of band 0 in lines 1 to 3000 of {in} (bands seen: 1, 2, 3)\n"
              "bandpeel: a band is written with a minus sign: -2 selects band 2\n",
     1, false},
    {"BandTheSceneLacks", [] { return three_bands().str(); }, {"-4", "0", "2", "0", "0"}, path::named,
     report + "bandpeel: no line of band 4 in lines 2 to the end of {in} (bands seen: 1, 2, 3)\n", 1, false},
    {"ManyBandsSeen", [] { return twelve_bands().str(); }, {"-13", "0", "1", "0", "2"}, path::piped,
     "Color image, 4 pixels wide\nbandpeel: no line of band 13 in lines 1 to 2 of {in} (bands seen: 1, 2, 3, 4, 5, 6, 7, 8, 9, "
     "10, ...)\n",
     1, false},
    {"ColumnsPastTheLine", [] { return three_bands().str(); }, {"-1", "5000", "1", "0", "3"}, path::named,
     "bandpeel: column window outside the line\nbandpeel: the line has 20 pixels; columns 5000 to the end were asked\n",
     1, false},
    {"ColumnsBackwards", [] { return three_bands().str(); }, {"-1", "10", "1", "5", "3"}, path::piped,
     "bandpeel: column window outside the line\nbandpeel: the line has 20 pixels; columns 10 to 5 were asked\n",
     1, false},
    {"LacksBand",
     [] {
       scene s;
       s.add_line(1, 1, 20).add_line(1, 2, 20).add_line(1, 3, 20).add_line(2, 1, 20).add_line(2, 3, 20);
       return s.str();
     },
     {"--rgb", "0", "1", "0", "2"}, path::named,
     "20 pixels wide\nbandpeel: line 2 of {in} lacks band 2 (bands seen: 1, 2, 3)\n", 1, true},
    {"UnknownOption", [] { return three_bands().str(); }, {"--band=2"}, path::named,
     "Usage: bandpeel [-1|2|3] [Firstcol Firstline Lastcol Lastline] input_file\nbandpeel: unknown option --band=2\n", 1,
     false},
    // a mistyped option is named with the nearest known one
    {"NearestOption", [] { return three_bands().str(); }, {"--tif"}, path::named,
     "Usage: bandpeel [-1|2|3] [Firstcol Firstline Lastcol Lastline] input_file\n"
     "bandpeel: unknown option --tif; did you mean --tiff?\n", 1, false},
    {"NearestOptionAnyCase", [] { return three_bands().str(); }, {"--RGB"}, path::named,
     "Usage: bandpeel [-1|2|3] [Firstcol Firstline Lastcol Lastline] input_file\n"
     "bandpeel: unknown option --RGB; did you mean --rgb?\n", 1, false},
    {"NearestOptionWithValue", [] { return three_bands().str(); }, {"--cataloge=out"}, path::named,
     "Usage: bandpeel [-1|2|3] [Firstcol Firstline Lastcol Lastline] input_file\n"
     "bandpeel: unknown option --cataloge=out; did you mean --catalog?\n", 1, false},
    {"ColourIsRgb", [] { return three_bands().str(); }, {"--colour"}, path::named,
     "Usage: bandpeel [-1|2|3] [Firstcol Firstline Lastcol Lastline] input_file\n"
     "bandpeel: unknown option --colour; did you mean --rgb?\n", 1, false},
    // an argument in a number's place without a digit is no number
    {"OptionsOfOtherPrograms", [] { return three_bands().str(); }, {"-b", "2", "-o", "x.tif"}, path::named,
     "Usage: bandpeel [-1|2|3] [Firstcol Firstline Lastcol Lastline] input_file\n"
     "bandpeel: unknown option -b\n", 1, false},
    {"OptionInTheBandsPlace", [] { return three_bands().str(); }, {"-x"}, path::named,
     "Usage: bandpeel [-1|2|3] [Firstcol Firstline Lastcol Lastline] input_file\n"
     "bandpeel: unknown option -x\n", 1, false},
    {"WordInAWindowPlace", [] { return three_bands().str(); }, {"0", "1", "0", "x.tif"}, path::named,
     "Usage: bandpeel [-1|2|3] [Firstcol Firstline Lastcol Lastline] input_file\n"
     "bandpeel: Lastline x.tif is not a number\n", 1, false},
    {"StrayArgument", [] { return three_bands().str(); }, {"extra"}, path::named,
     "Usage: bandpeel [-1|2|3] [Firstcol Firstline Lastcol Lastline] input_file\n"
     "bandpeel: stray argument extra before the input file {in}\n", 1, false},
    {"StrayArgumentWithRgb", [] { return three_bands().str(); }, {"--rgb", "extra"}, path::named,
     "Usage: bandpeel [-1|2|3] [Firstcol Firstline Lastcol Lastline] input_file\n"
     "bandpeel: stray argument extra before the input file {in}\n", 1, false},
    {"RgbWithABand", [] { return three_bands().str(); }, {"--rgb", "-2"}, path::named,
     "Usage: bandpeel [-1|2|3] [Firstcol Firstline Lastcol Lastline] input_file\n"
     "bandpeel: --rgb takes its bands as --rgb=R,G,B\n",
     1, false},
    // read as the command line reads numbers, and said so
    {"NumbersReadLoosely", [] { return three_bands().str(); }, {"-2", "1e3", "1", "0", "2,000"}, path::named,
     "bandpeel: Firstcol 1e3 was read as 1\nbandpeel: Lastline 2,000 was read as 2\n" + report, 0, true},
    {"Quiet", cut_scene, {"-q", "-2", "0", "1", "0", "6"}, path::named,
     "bandpeel: EOF / read error reading a record\nbandpeel: in record 8 of {in}, which starts at byte 908\n"
     "bandpeel: 2 rows were written before it\n",
     1, true},
    {"QuietNotes", [] { return three_bands().str(); }, {"--quiet", "-2", "1x", "1", "0", "0"}, path::named, "", 0, true},
    {"CompositeBands", [] { return three_bands().str(); }, {"--rgb", "0", "7", "0", "9"}, path::named,
     report + "bandpeel: no line of bands 3, 2, 1 in lines 7 to 9 of {in} (bands seen: 1, 2, 3)\n", 1, false},
    // not a scene: compressed streams are read, and these are no streams
    {"Gzip", [] { return starting_with("\x1f\x8b\x08"); }, {"-2"}, path::named,
     "bandpeel: EOF / read error reading a record\nbandpeel: in record 1 of {in}, which starts at byte 0\n"
     "bandpeel: gzip: unknown header flags set\n"
     "bandpeel: the input does not start with a SPOT record; is it a SPOT image file?\n",
     1, false},
    {"GzipPiped", [] { return starting_with("\x1f\x8b\x08"); }, {"-2"}, path::piped,
     "bandpeel: EOF / read error reading a record\nbandpeel: in record 1 of {in}, which starts at byte 0\n"
     "bandpeel: gzip: unknown header flags set\n"
     "bandpeel: the input does not start with a SPOT record; is it a SPOT image file?\n",
     1, false},
    {"Bzip2", [] { return starting_with("BZh9"); }, {}, path::named,
     "bandpeel: EOF / read error reading a record\nbandpeel: in record 1 of {in}, which starts at byte 0\n"
     "bandpeel: bzip2: data integrity error in the compressed data\n"
     "bandpeel: the input does not start with a SPOT record; is it a SPOT image file?\n",
     1, false},
    {"Xz", [] { return starting_with(std::string("\xfd" "7zXZ\0", 6)); }, {}, path::piped,
     "bandpeel: EOF / read error reading a record\nbandpeel: in record 1 of {in}, which starts at byte 0\n"
     "bandpeel: xz: compressed data is corrupt\n"
     "bandpeel: the input does not start with a SPOT record; is it a SPOT image file?\n",
     1, false},
    {"Zip", [] { return starting_with("PK\x03\x04"); }, {"0", "1", "0", "0"}, path::named,
     "bandpeel: input is compressed (zip); decompress it first, e.g. unzip -p FILE | bandpeel -2 -\n", 1, false},
    {"TextFile", [] { return std::string("Scene list\nscene 1: Toulouse\n"); }, {"-2"}, path::named,
     "bandpeel: EOF / read error reading a record\nbandpeel: in record 1 of {in}, which starts at byte 0\n"
     "bandpeel: the input does not start with a SPOT record; is it a SPOT image file?\n",
     1, false},
    {"ShortFile", [] { return std::string("SPOT"); }, {"-2"}, path::piped,
     "bandpeel: EOF / read error reading a record\nbandpeel: in record 1 of {in}, which starts at byte 0\n"
     "bandpeel: the input does not start with a SPOT record; is it a SPOT image file?\n",
     1, false},
};

class Messages : public testing::TestWithParam<message_case> {};

TEST_P(Messages, SayWhatHappenedWhereAndWhatToDo) {
  const auto& c = GetParam();
  const run_result r = run_program(c.args, c.input(), c.how);
  EXPECT_EQ(r.status, c.status);
  // The comparison is exact, so an extra, missing or reordered line on standard error fails the
  // case.
  EXPECT_EQ(r.err, with_name(c.err, r.name));
  if (!c.image) {
    EXPECT_EQ(r.out, "");
  }
}

// The row's name becomes part of the test's name, so it has to be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, Messages, testing::ValuesIn(message_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A forgotten input file: the band is taken for the file's name.
TEST(MessagesWithoutInput, BandTakenForTheFile) {
  std::string err;
  // The only argument is taken as the input file, so -2 is looked up as a name in /tmp and must
  // not exist there. Because it reads as a band, a hint about the missing file follows; -2x below
  // does not, and gets none.
  EXPECT_EQ(shell("cd /tmp && " + bandpeel_binary() + " -2 < /dev/null > /dev/null", &err), 1);
  EXPECT_EQ(err, "fopen: No such file or directory\nbandpeel: cannot open -2\n"
                 "bandpeel: no input file was given; give - to read standard input\n");
  EXPECT_EQ(shell("cd /tmp && " + bandpeel_binary() + " -2x > /dev/null", &err), 1);
  EXPECT_EQ(err, "fopen: No such file or directory\nbandpeel: cannot open -2x\n");
  // the file first: the band was taken for the file
  const std::string folder = temp_path("first");
  // An assertion that stops the test, since the commands below need this folder and the scene in
  // it.
  ASSERT_EQ(shell("mkdir " + folder), 0);
  write_file(folder + "/scene.dat", three_bands().str());
  EXPECT_EQ(shell("cd " + folder + " && " + bandpeel_binary() + " scene.dat -2 > out.pgm", &err), 1);
  EXPECT_EQ(err, "fopen: No such file or directory\nbandpeel: cannot open -2\n"
                 "bandpeel: the input file comes last: bandpeel -2 scene.dat\n");
  EXPECT_EQ(shell("cd " + folder + " && " + bandpeel_binary() + " scene.dat 0 1 0 5 -3 > out.pgm", &err), 1);
  EXPECT_EQ(fatal_line(err), "bandpeel: cannot open -3\n");
  // The suggested command moves only the file to the end; the window and the band keep the order
  // in which they were typed.
  EXPECT_NE(err.find("bandpeel: the input file comes last: bandpeel 0 1 0 5 -3 scene.dat\n"), std::string::npos);
  // after "--", a name that starts with "--" is a file's
  EXPECT_EQ(shell("cd " + folder + " && " + bandpeel_binary() + " -- --band=2 > out.pgm", &err), 1);
  // The same word without "--" before it is refused as an unknown option in the table; here it
  // gets as far as being opened.
  EXPECT_EQ(err, "fopen: No such file or directory\nbandpeel: cannot open --band=2\n");
}

// -h is help only alone; help describes every argument and option.
TEST(MessagesWithoutInput, ShortHelp) {
  const run_result help = run_program({"-h"}, "", path::named);  // the input file name is one more argument
  EXPECT_EQ(help.status, 1);  // two arguments: -h is then a band
  const std::string out = temp_path("help");
  EXPECT_EQ(shell(bandpeel_binary() + " -h > " + out), 0);
  const std::string text = read_file(out);
  // 74 is the length of the usage line with its line feed, so the two must change together. The
  // table's rows for refused arguments expect the same line.
  EXPECT_EQ(text.substr(0, 74), "Usage: bandpeel [-1|2|3] [Firstcol Firstline Lastcol Lastline] input_file\n");
  for (const char* word : {"-4", "Firstcol", "Lastline 0", "standard input", "--info", "--rgb", "--version", "Example"})
    EXPECT_NE(text.find(word), std::string::npos) << word;
}

// No image onto a terminal; text still goes there. Skipped where no
// pseudo-terminal can be opened (a build root without /dev/pts).
TEST(MessagesOnATerminal, NoImageButText) {
  // Goes through the same three calls as run_program, which would throw where this test can still
  // skip.
  const int probe = posix_openpt(O_RDWR | O_NOCTTY);
  if (probe < 0 || grantpt(probe) != 0 || unlockpt(probe) != 0) {
    if (probe >= 0) close(probe);
    GTEST_SKIP() << "no pseudo-terminal";
  }
  close(probe);
  const std::string input = three_bands().str();
  const run_result image = run_program({"-2"}, input, path::named, /*terminal=*/true);
  EXPECT_EQ(image.status, 1);
  // The refusal stands alone, without the report on the scene.
  EXPECT_EQ(image.err, "bandpeel: standard output is a terminal; redirect it to a file or a pipe\n");
  EXPECT_EQ(image.out, "");
  const run_result info = run_program({"--info"}, input, path::named, /*terminal=*/true);
  EXPECT_EQ(info.status, 0);
  // Searched for, not compared whole: a terminal may change line ends on the way, for instance by
  // adding carriage returns.
  EXPECT_NE(info.out.find("state: intact"), std::string::npos);
  const run_result version = run_program({"--version"}, "", path::named, /*terminal=*/true);
  EXPECT_NE(version.out.find("bandpeel " BANDPEEL_VERSION), std::string::npos);
}

}  // namespace
