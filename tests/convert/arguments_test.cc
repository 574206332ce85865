/*
 * Table-driven checks of how the command line becomes settings, from single integers up to whole
 * runs. Each case table feeds a test that builds a fresh argument vector, calls the parser or the
 * set-up step directly, and compares what comes back. Command lines that must be refused are also
 * run whole, so the exit status and both output streams are checked along with the exception. The
 * last tests cover help, version and input that cannot be opened.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "convert/arguments.h"
#include "support/pm.h"
#include "tests/harness.h"

namespace {

struct integer_case {
  const char* text;
  std::int32_t want;
};

// Leading-integer rules: trailing junk ignored, no digits is 0, saturation
// instead of overflow (undefined behaviour under UBSan).
const integer_case integer_cases[] = {
    {"100x", 100},          {"x100", 0},           {"+7", 7},
    {"-3", -3},             {"  \t12", 12},        {"", 0},
    {"-", 0},               {"+-1", 0},            {"0012", 12},
    {"2147483647", INT_MAX}, {"2147483648", INT_MAX}, {"99999999999999999999999", INT_MAX},
    {"-2147483648", INT_MIN}, {"-2147483649", INT_MIN}, {"-99999999999999999999999", INT_MIN},
};

// The text is printed in quotes so that a failing empty or blank case can still be recognised.
TEST(LeadingInteger, Table) {
  for (const auto& c : integer_cases) EXPECT_EQ(leading_integer(c.text), c.want) << '"' << c.text << '"';
}

struct parse_case {
  const char* name;
  std::vector<std::string> args;  // after the program name
  bool usage;
  // In command-line order, column before line: "1 2 3 4 f" gives firstcol 1, firstline 2, lastcol
  // 3, lastline 4. Not compared when usage is true.
  std::int32_t band, firstcol, firstline, lastcol, lastline;
  const char* path;
};

// The band is stored with its sign flipped: "-2" becomes 2 and "2" becomes -2. Negating INT_MIN
// would overflow, so "-2147483648" must give INT_MAX, while "99999999999" saturates first and
// gives -INT_MAX. One, two, five or six arguments can be accepted; without a window lastline is
// 3000, and without a band it is 1.
const parse_case parse_cases[] = {
    {"NoArguments", {}, true, 0, 0, 0, 0, 0, nullptr},
    {"FileOnly", {"f"}, false, 1, 0, 0, 0, 3000, "f"},
    {"BandWithMinus", {"-2", "f"}, false, 2, 0, 0, 0, 3000, "f"},
    {"BandWithoutMinusIsNegated", {"2", "f"}, false, -2, 0, 0, 0, 3000, "f"},
    {"FileNameInBandPlaceIsStray", {"scene", "f"}, true, 0, 0, 0, 0, 0, nullptr},
    {"OptionInBandPlace", {"-x", "f"}, true, 0, 0, 0, 0, 0, nullptr},
    {"NoDigitInAWindowPlace", {"0", "1", "-o", "9", "f"}, true, 0, 0, 0, 0, 0, nullptr},
    {"FileFirstIsLeftToTheOpen", {"scene", "-2"}, false, 0, 0, 0, 0, 3000, "-2"},
    {"BandNegationSaturates", {"-2147483648", "f"}, false, INT_MAX, 0, 0, 0, 3000, "f"},
    {"HugeBandSaturates", {"-99999999999", "f"}, false, INT_MAX, 0, 0, 0, 3000, "f"},
    {"HugePositiveBand", {"99999999999", "f"}, false, -INT_MAX, 0, 0, 0, 3000, "f"},
    {"ThreeArguments", {"1", "2", "f"}, true, 0, 0, 0, 0, 0, nullptr},
    {"FourArguments", {"1", "2", "3", "f"}, true, 0, 0, 0, 0, 0, nullptr},
    {"WindowAlternatesColumnsAndLines", {"1", "2", "3", "4", "f"}, false, 1, 1, 2, 3, 4, "f"},
    {"BandAndWindow", {"-3", "10", "20", "30", "40", "f"}, false, 3, 10, 20, 30, 40, "f"},
    {"SevenArguments", {"-3", "1", "2", "3", "4", "5", "f"}, true, 0, 0, 0, 0, 0, nullptr},
    {"EightArguments", {"-3", "1", "2", "3", "4", "5", "6", "f"}, true, 0, 0, 0, 0, 0, nullptr},
};

class ParseArguments : public testing::TestWithParam<parse_case> {};

TEST_P(ParseArguments, SettingsOrUsage) {
  const auto& c = GetParam();
  command_line line(c.args);
  conversion_state state;
  if (c.usage) {
    EXPECT_THROW(parse_arguments(state, line.argc(), line.argv.data()), usage_error);
    // The same command line, run whole: the usage text on standard error,
    // and what is wrong with it where that is more than the count.
    const outcome o = run_args(c.args);
    EXPECT_EQ(o.status, 1);
    // Only the start is compared, because a line about the wrong argument may follow. If err is
    // shorter, substr returns what there is and the comparison fails without throwing.
    EXPECT_EQ(o.err.substr(0, std::string(usage_text).size()), usage_text);
    EXPECT_EQ(o.out, "");
    return;
  }
  // This call fills state, so it has to come before the checks below. STREQ compares the
  // characters, not the pointers.
  EXPECT_STREQ(parse_arguments(state, line.argc(), line.argv.data()), c.path);
  EXPECT_EQ(state.band, c.band);
  EXPECT_EQ(state.firstcol, c.firstcol);
  EXPECT_EQ(state.firstline, c.firstline);
  EXPECT_EQ(state.lastcol, c.lastcol);
  EXPECT_EQ(state.lastline, c.lastline);
}

// GoogleTest needs these names to be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Forms, ParseArguments, testing::ValuesIn(parse_cases),
                         [](const auto& info) { return std::string(info.param.name); });

struct init_case {
  const char* name;
  std::vector<std::string> args;  // after the program name
  pgm_init_result want;
  // Compared only when want is convert.
  std::vector<std::string> left;  // after the program name, when converting
};

const init_case init_cases[] = {
    {"Help", {"--help"}, pgm_init_result::show_help, {}},
    {"HelpAmongOthers", {"-2", "--help", "f"}, pgm_init_result::show_help, {}},
    {"Version", {"--version"}, pgm_init_result::show_version, {}},
    {"FirstOfTheTwoWins", {"--version", "--help"}, pgm_init_result::show_version, {}},
    {"NothingForSetUp", {"-2", "f"}, pgm_init_result::convert, {"-2", "f"}},
    {"DoubleDashRemoved", {"-2", "--", "f"}, pgm_init_result::convert, {"-2", "f"}},
    {"NoOptionAfterDoubleDash", {"--", "--help"}, pgm_init_result::convert, {"--help"}},
    {"OnlyTheFirstDoubleDash", {"a", "--", "--", "--version"}, pgm_init_result::convert, {"a", "--", "--version"}},
    {"LoneDashIsAnArgument", {"-"}, pgm_init_result::convert, {"-"}},
};

class PgmInit : public testing::TestWithParam<init_case> {};

TEST_P(PgmInit, TakesItsOwnArguments) {
  const auto& c = GetParam();
  command_line line(c.args);
  // A copy, since pgm_init lowers it through the pointer: for "-2 -- f" it goes from 4 to 3.
  int argc = line.argc();
  ASSERT_EQ(pgm_init(&argc, line.argv.data()), c.want);
  if (c.want != pgm_init_result::convert) return;
  std::vector<std::string> left;
  for (int i = 1; i < argc; ++i) left.emplace_back(line.argv[static_cast<std::size_t>(i)]);
  EXPECT_EQ(left, c.left);
  // The closing null must move down with the arguments. After "--" is dropped from "-2 -- f",
  // argv[3], which held "f", has to be null.
  EXPECT_EQ(line.argv[static_cast<std::size_t>(argc)], nullptr);
}

INSTANTIATE_TEST_SUITE_P(Arguments, PgmInit, testing::ValuesIn(init_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Run, HelpAndVersionOnStandardOutput) {
  const outcome help = run_args({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out, help_text);
  EXPECT_EQ(help.out.substr(0, std::string(usage_text).size()), usage_text);
  EXPECT_EQ(help.err, "");
  const outcome version = run_args({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "bandpeel " BANDPEEL_VERSION "\n");
}

struct open_case {
  const char* name;
  std::string path;
  // {in} stands for the path, which with_name fills in before the comparison.
  const char* err;
};

// On Linux fopen can open a directory for reading and only the reads fail, so the directory case
// requires that to be reported as a failed open too.
TEST(Run, OpenFailureNamesTheSystemError) {
  const open_case cases[] = {
      {"Missing", temp_path("missing"), "fopen: No such file or directory\nbandpeel: cannot open {in}\n"},
      {"Directory", "/tmp", "fopen: Is a directory\nbandpeel: cannot open {in}\n"},
  };
  for (const auto& c : cases) {
    const outcome o = run_args({c.path});
    EXPECT_EQ(o.status, 1) << c.name;
    EXPECT_EQ(o.err, with_name(c.err, c.path)) << c.name;
    EXPECT_EQ(o.out, "") << c.name;
  }
}

}  // namespace
