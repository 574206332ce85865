/*
 * Reads the command line in two passes over the same argv. take_options goes first: it moves the
 * options into the settings and closes the gaps, so that parse_arguments finds the band, the
 * window and the input files by their count and position alone. The second pass also relies on
 * settings the first has made, such as the output mode, and returns the name of the first input. A
 * mistake in either pass is thrown as a usage_error with a text for the user. The small readers
 * above them check one kind of value each and mostly return false, leaving the message to the
 * caller.
 */
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "convert/arguments.h"

// Reads as far as the digits go and keeps to the range of 32 bits: "12abc" gives 12, "abc" gives 0
// and "99999999999" gives 2147483647.
std::int32_t leading_integer(const char* text) {
  constexpr std::int64_t top = std::numeric_limits<std::int32_t>::max();
  constexpr std::int64_t bottom = std::numeric_limits<std::int32_t>::min();
  // isspace and isdigit are undefined for negative values, which a plain char may have, so the
  // text is read as unsigned bytes.
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  while (std::isspace(*p)) ++p;
  bool negative = false;
  // The increment steps over either sign; only '-' sets `negative`.
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  std::int64_t value = 0;  // held within [0, top + 1], so it never overflows
  // The cap is one above the largest value because the lowest number, -2147483648, has that
  // magnitude. Even ten times the cap fits easily in 64 bits.
  for (; std::isdigit(*p); ++p) value = std::min(value * 10 + (*p - '0'), top + 1);
  if (negative) return static_cast<std::int32_t>(std::max(-value, bottom));
  return static_cast<std::int32_t>(std::min(value, top));
}

namespace {

// True when `text` is a decimal integer and nothing else: blanks, one
// optional sign, digits.
bool plain_integer(const char* text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  while (std::isspace(*p)) ++p;
  if (*p == '+' || *p == '-') ++p;
  // At least one digit is needed, so "" and "-" fail; " -3" passes, and "12.5" fails at its point.
  if (!std::isdigit(*p)) return false;
  while (std::isdigit(*p)) ++p;
  return *p == '\0';
}

// Reads "LOW,HIGH": two decimal numbers, 0 <= LOW < HIGH <= 100.
bool percentiles_from(const char* text, double& low, double& high) {
  // Moves `p` past the number, so that the caller can look at what follows it.
  auto number = [](const char*& p, double& value) {
    const char* start = p;
    while (std::isdigit(static_cast<unsigned char>(*p))) ++p;
    if (*p == '.') {
      ++p;
      while (std::isdigit(static_cast<unsigned char>(*p))) ++p;
    }
    // Refuses an empty number and a lone point; "5." and ".5" both pass.
    if (p == start || (p == start + 1 && *start == '.')) return false;
    value = std::strtod(std::string(start, p).c_str(), nullptr);
    return true;
  };
  const char* p = text;
  // The tests run from left to right and stop at the first failure. When the comma is missing, `p`
  // may have stepped past the end of the text, but nothing reads it after that.
  if (!number(p, low) || *p++ != ',' || !number(p, high) || *p != '\0') return false;
  return low >= 0 && low < high && high <= 100;
}

// True when `text` holds a digit somewhere.
bool has_digit(const char* text) { return std::strpbrk(text, "0123456789") != nullptr; }

// An argument in a number's place that holds no digit at all is no
// number: an option this program does not have ("-b"), or a word. For a
// word, `place` names the number it stands for, or is null in the band's
// place, where it is an argument astray before the input file `input`.
void check_number(const char* text, const char* place, const char* input = nullptr) {
  // One digit anywhere is enough here: "12abc" passes and is later read as 12, with a note. What
  // is left is sorted into options, words and the empty string, which is shown as a pair of
  // quotes.
  if (has_digit(text)) return;
  if (text[0] == '-' && text[1] != '\0') throw usage_error(unknown_option(text).c_str());
  if (place == nullptr)
    throw usage_error((std::string("stray argument ") + text + " before the input file " + input).c_str());
  throw usage_error((std::string(place) + " " + (*text == '\0' ? "\"\"" : text) + " is not a number").c_str());
}

// The band argument names band N as "-N".
std::int32_t band_from(const char* text) {
  const std::int32_t n = leading_integer(text);
  // The sign is turned round, so "-2" gives band 2 and "3" gives -3. The lowest 32-bit number has
  // no positive counterpart, so it becomes the largest instead of overflowing.
  return n == std::numeric_limits<std::int32_t>::min() ? std::numeric_limits<std::int32_t>::max() : -n;
}

// Reads "R,G,B": three band numbers from 1 to 32767, nothing else.
bool rgb_bands_from(const char* text, std::array<std::int32_t, 3>& bands) {
  for (std::size_t i = 0; i < bands.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(*text))) return false;
    std::int32_t value = 0;
    for (; std::isdigit(static_cast<unsigned char>(*text)); ++text) {
      value = value * 10 + (*text - '0');
      // Testing after each digit keeps the value below 327680, so a long run of digits cannot
      // overflow.
      if (value > 32767) return false;
    }
    if (value < 1) return false;
    bands[i] = value;
    // The first two numbers must be followed by a comma and the third by the end, so "3,2" and
    // "3,2,1," both fail.
    if (*text != (i + 1 < bands.size() ? ',' : '\0')) return false;
    // The step is taken on a comma only, so `text` never moves past its terminator.
    if (*text == ',') ++text;
  }
  return true;
}

// A URL as --data-href takes it: a scheme ("https:", "file:") or a path
// from the server's root ("/shelf"), and no blank, control character,
// quote or angle bracket.
bool url_like(const char* text) {
  if (*text == '\0') return false;
  for (const char* p = text; *p != '\0'; ++p) {
    const auto u = static_cast<unsigned char>(*p);
    // The loop ends before the terminator, which matters because strchr would also find '\0' in
    // the list. Bytes above 0x7f pass.
    if (u <= 0x20 || u == 0x7f || std::strchr("\"<>\\`{}|^", *p) != nullptr) return false;
  }
  const char* colon = std::strchr(text, ':');
  // Without a leading slash, the text has to start with a letter and hold a colon somewhere after
  // it.
  return text[0] == '/' || (colon != nullptr && colon != text && std::isalpha(static_cast<unsigned char>(text[0])));
}

// An SPDX licence identifier or expression's characters: letters, digits,
// '.', '-', '+', and blanks and parentheses between the words.
bool licence_like(const char* text) {
  // An empty text would pass the loop below without a single test, so it is refused first.
  if (*text == '\0') return false;
  for (const char* p = text; *p != '\0'; ++p)
    if (!std::isalnum(static_cast<unsigned char>(*p)) && std::strchr(".-+ ()", *p) == nullptr) return false;
  return true;
}

// A number above 0, whole or decimal, as in 20 or 0.0002: into `value`.
bool positive_number(const char* text, double& value) {
  // strtod would also take signs, exponents, hexadecimal, "inf" and "nan"; letting through digits
  // and points alone keeps them out.
  if (*text == '\0' || std::strspn(text, "0123456789.") != std::strlen(text)) return false;
  char* end = nullptr;
  value = std::strtod(text, &end);
  // Two points, as in "1.2.3", stop strtod early, and a lone "." is not converted, so in both
  // cases `end` is not at the terminator. `value` is overwritten even when the answer is false.
  return *end == '\0' && std::isfinite(value) && value > 0 && value < 1e9;
}

// One to four gains above 0, with commas between: into `gains`.
bool gains_from(const char* text, std::vector<double>& gains) {
  gains.clear();
  std::string rest = text;
  while (true) {
    const std::size_t comma = rest.find(',');
    // Without a comma, substr gets npos as its length and takes the whole rest. An empty piece, as
    // in "0.8,,0.9" or after a last comma, is refused by positive_number.
    const std::string one = rest.substr(0, comma);
    double value = 0;
    if (!positive_number(one.c_str(), value)) return false;
    gains.push_back(value);
    if (comma == std::string::npos) break;
    rest = rest.substr(comma + 1);
  }
  return gains.size() <= 4;
}

// Where `arg` is the option `name` (such as "--units"): true, with `value`
// the one of `words` after its "="; any other word, or none, is a usage
// error that says `usage`. False for another option.
template <class T>
bool choice(const char* arg, const char* name, T& value, std::initializer_list<std::pair<const char*, T>> words,
            const char* usage) {
  const std::size_t n = std::strlen(name);
  // This compares the start of the argument only, so "--unitsx" counts as "--units" and ends in
  // the usage error. An option whose name begins with another's would have to be tested before it.
  if (std::strncmp(arg, name, n) != 0) return false;
  if (arg[n] == '=')
    for (const auto& [word, meaning] : words)
      if (std::strcmp(arg + n + 1, word) == 0) {
        value = meaning;
        return true;
      }
  throw usage_error(usage);
}

// The options, as a mistyped one is compared with them.
constexpr const char* known_options[] = {"--info", "--leader", "--rgb",   "--png",     "--tiff",  "--north-up",
                                         "--shrink", "--quiet", "--stretch", "--stats", "--catalog", "--title",
                                         "--license", "--cog",  "--jobs",  "--help",    "--version", "--data-href", "--output",
                                         "--crs",    "--resolution", "--resampling", "--units", "--gains", "--compress"};

// Edit distance between two short names, letters compared without case.
std::size_t distance(const std::string& a, const std::string& b) {
  // One row of the usual table is kept: after round i, row[j] is the number of edits from the
  // first i letters of `a` to the first j of `b`. Between "tif" and "tiff" the result is 1.
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      // The old value is saved before it is overwritten, as the next column needs it as its
      // diagonal.
      const std::size_t above = row[j];
      const bool same = std::tolower(static_cast<unsigned char>(a[i - 1])) ==
                        std::tolower(static_cast<unsigned char>(b[j - 1]));
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

}  // namespace

bool band_like(const char* arg) {
  // True for "-2" and "-12"; false for "-", "2" and "-b".
  return arg[0] == '-' && arg[1] != '\0' && std::strspn(arg + 1, "0123456789") == std::strlen(arg + 1);
}

std::string nearest_option(const char* arg) {
  std::string name = arg;
  name = name.substr(0, name.find('='));
  while (name.size() > 0 && name[0] == '-') name.erase(0, 1);
  // A single letter is too close to too many names to guess from.
  if (name.size() < 2) return "";
  std::string lower;
  for (const char c : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // what other programs call a colour composite
  for (const char* colour : {"color", "colour", "colors", "colours", "composite"})
    if (lower == colour) return "--rgb";
  const char* best = nullptr;
  // The limit is exclusive, and so is each later best: of two options equally far off, the first
  // in the list is kept.
  std::size_t best_distance = 3;  // at most two letters off
  for (const char* option : known_options) {
    const std::size_t d = distance(name, option + 2);
    // Short names allow fewer slips: for "rgb", three letters, 3d <= 4 leaves one edit, while two
    // edits need a name of at least five letters.
    if (d < best_distance && d * 3 <= std::strlen(option + 2) + 1) {
      best = option;
      best_distance = d;
    }
  }
  return best == nullptr ? "" : best;
}

std::string unknown_option(const char* arg) {
  // For "--tif" the text is "unknown option --tif; did you mean --tiff?". With no option near
  // enough, the question is left out.
  const std::string nearest = nearest_option(arg);
  return std::string("unknown option ") + arg + (nearest.empty() ? "" : "; did you mean " + nearest + "?");
}

void take_options(conversion_state& settings, int* argc, char** argv) {
  int kept = 1;
  int i = 1;
  // Held back until the loop is over, because --resampling may stand before or after the option it
  // applies to.
  resampling method = resampling::none;  // --resampling's
  bool compress_given = false;            // --compress
  // A bare "--" ends the options. Whatever follows is kept as it is, even when it looks like one.
  for (; i < *argc && std::strcmp(argv[i], "--") != 0; ++i) {
    const char* arg = argv[i];
    // In this chain the accepted spellings of an option come before the test of its prefix, which
    // catches other values and throws. In the opposite order the prefix would swallow the valid
    // forms.
    if (std::strcmp(arg, "--info") == 0) {
      settings.mode = output_mode::info;
    } else if (std::strcmp(arg, "--info=json") == 0) {
      settings.mode = output_mode::info_json;
    } else if (std::strcmp(arg, "--info=stac") == 0) {
      settings.mode = output_mode::info_stac;
    } else if (std::strncmp(arg, "--info=", 7) == 0) {
      throw usage_error("--info takes no value but json or stac, as in --info=json");
    } else if (std::strncmp(arg, "--leader=", 9) == 0 && arg[9] != '\0') {
      settings.leader = arg + 9;
    } else if (std::strcmp(arg, "--leader") == 0 || std::strcmp(arg, "--leader=") == 0) {
      throw usage_error("--leader takes the leader file's name, as in --leader=LEAD_01.DAT");
    } else if (std::strcmp(arg, "--rgb") == 0) {
      settings.rgb = true;
    } else if (std::strncmp(arg, "--rgb=", 6) == 0) {
      settings.rgb = true;
      if (!rgb_bands_from(arg + 6, settings.rgb_bands))
        throw usage_error("--rgb takes three band numbers, as in --rgb=3,2,1");
    } else if (std::strcmp(arg, "--png") == 0) {
      settings.png = true;
    } else if (std::strcmp(arg, "--tiff") == 0) {
      settings.tiff = true;
    } else if (std::strcmp(arg, "--north-up") == 0 || std::strcmp(arg, "--north-up=nearest") == 0) {
      settings.north_up = resampling::nearest;
    } else if (std::strcmp(arg, "--north-up=bilinear") == 0) {
      settings.north_up = resampling::bilinear;
    } else if (std::strncmp(arg, "--north-up=", 11) == 0) {
      throw usage_error("--north-up takes nearest or bilinear, as in --north-up=bilinear");
    } else if (std::strncmp(arg, "--crs=", 6) == 0 && arg[6] != '\0') {
      // No copy is made: the settings point into argv, whose strings have to live as long as they
      // do. A null pointer means that the option was not given.
      settings.crs = arg + 6;
    } else if (std::strncmp(arg, "--crs", 5) == 0) {
      throw usage_error("--crs takes the grid's reference, as in --crs=EPSG:32631 or --crs=utm");
    } else if (std::strncmp(arg, "--resolution=", 13) == 0 && positive_number(arg + 13, settings.resolution)) {
    } else if (std::strncmp(arg, "--resolution", 12) == 0) {
      // Reached when positive_number has refused the value. The accepted case is the empty branch
      // above, whose condition has already stored the number.
      throw usage_error("--resolution takes the grid's pixel side in its reference's units (metres), as in --resolution=20");
    } else if (choice(arg, "--units", settings.units,
                      {{"dn", pixel_units::dn}, {"radiance", pixel_units::radiance},
                       {"reflectance", pixel_units::reflectance}},
                      "--units takes dn, radiance or reflectance, as in --units=reflectance")) {
    } else if (choice(arg, "--compress", settings.codec, {{"deflate", tile_codec::deflate}, {"zstd", tile_codec::zstd}},
                      "--compress takes deflate or zstd, as in --compress=zstd")) {
      // settings.codec alone cannot show whether the user asked for the default, so this flag lets
      // --compress without --tiff be refused whatever codec was named.
      compress_given = true;
    } else if (std::strncmp(arg, "--gains=", 8) == 0 && gains_from(arg + 8, settings.gains)) {
    } else if (std::strncmp(arg, "--gains", 7) == 0) {
      throw usage_error("--gains takes each band's calibration gain, band 1's first, as in --gains=0.86,0.79,0.92");
    } else if (choice(arg, "--resampling", method,
                      {{"nearest", resampling::nearest}, {"bilinear", resampling::bilinear}},
                      "--resampling takes nearest or bilinear, as in --resampling=bilinear")) {
    } else if (std::strcmp(arg, "--shrink") == 0) {
      throw usage_error("--shrink takes a number from 2 to 64, as in --shrink=10");
    } else if (std::strcmp(arg, "--quiet") == 0 || std::strcmp(arg, "-q") == 0) {
      settings.quiet = true;
    } else if (std::strcmp(arg, "--stretch") == 0) {
      settings.stretch = true;
    } else if (std::strncmp(arg, "--stretch=", 10) == 0) {
      settings.stretch = true;
      if (!percentiles_from(arg + 10, settings.stretch_low, settings.stretch_high))
        throw usage_error("--stretch takes two percentiles from 0 to 100, the lower first, as in --stretch=2,98");
    } else if (std::strcmp(arg, "--stats") == 0) {
      settings.stats = true;
    } else if (std::strncmp(arg, "--catalog=", 10) == 0 && arg[10] != '\0') {
      // There is one mode, so of --info and --catalog the last one given decides.
      settings.mode = output_mode::catalog;
      settings.catalog = arg + 10;
    } else if (std::strcmp(arg, "--catalog") == 0 || std::strcmp(arg, "--catalog=") == 0) {
      throw usage_error("--catalog takes the catalogue's folder, as in --catalog=catalogue");
    } else if (std::strncmp(arg, "--title=", 8) == 0) {
      // An empty title is accepted and is not null, so it still counts as given when
      // parse_arguments looks for catalogue options.
      settings.title = arg + 8;
    } else if (std::strncmp(arg, "--license=", 10) == 0 && licence_like(arg + 10)) {
      settings.license = arg + 10;
    } else if (std::strncmp(arg, "--license", 9) == 0) {
      throw usage_error("--license takes an SPDX licence identifier, as in --license=CC-BY-4.0");
    } else if (std::strncmp(arg, "--data-href=", 12) == 0 && url_like(arg + 12)) {
      settings.data_href = arg + 12;
    } else if (std::strncmp(arg, "--data-href", 11) == 0) {
      throw usage_error("--data-href takes the URL where the path given is served, as in --data-href=https://example.org/shelf");
    } else if (std::strcmp(arg, "--cog") == 0 || std::strcmp(arg, "--cog=north-up") == 0) {
      settings.cog = cog_kind::north_up;
    } else if (std::strcmp(arg, "--cog=turned") == 0) {
      settings.cog = cog_kind::turned;
    } else if (std::strncmp(arg, "--cog=", 6) == 0) {
      throw usage_error("--cog takes north-up or turned, as in --cog=turned");
    } else if (std::strcmp(arg, "-j") == 0 || std::strncmp(arg, "-j", 2) == 0 || std::strncmp(arg, "--jobs=", 7) == 0) {
      const char* n = arg[1] == 'j' ? arg + 2 : arg + 7;
      // Only a bare "-j" takes the next argument as its number; "-j4" and "--jobs=4" carry their
      // own. Stepping `i` keeps that argument from being read again as a band or a file.
      if (*n == '\0' && arg[1] == 'j' && i + 1 < *argc) n = argv[++i];
      // The length is tested before atoi, which has no defined result for a number out of range.
      // "0" and "000" fail the last test.
      if (*n == '\0' || std::strspn(n, "0123456789") != std::strlen(n) || std::strlen(n) > 3 || std::atoi(n) < 1)
        throw usage_error("-j takes how many scenes to read side by side, from 1 to 999, as in -j 4");
      settings.jobs = std::atoi(n);
    } else if (std::strncmp(arg, "-o", 2) == 0 || std::strcmp(arg, "--output") == 0 ||
               std::strncmp(arg, "--output=", 9) == 0) {
      // -o FILE, -oFILE, --output FILE, --output=FILE
      const char* file = arg[1] == 'o' ? arg + 2 : arg[8] == '=' ? arg + 9 : "";
      if (*file == '\0' && arg[1] != '-' && arg[2] == '\0' && i + 1 < *argc) file = argv[++i];
      else if (*file == '\0' && arg[8] == '\0' && i + 1 < *argc) file = argv[++i];
      if (*file == '\0') throw usage_error("-o takes the output file's name, as in -o band2.pgm");
      settings.output = file;
    } else if (std::strncmp(arg, "--shrink=", 9) == 0) {
      const char* n = arg + 9;
      const bool digits = *n != '\0' && std::strspn(n, "0123456789") == std::strlen(n) && std::strlen(n) <= 2;
      // Two digits at most reach atoi; anything else becomes 0, which the range test below refuses
      // with the same message.
      settings.shrink = digits ? std::atoi(n) : 0;
      if (settings.shrink < 2 || settings.shrink > 64)
        throw usage_error("--shrink takes a number from 2 to 64, as in --shrink=10");
    } else if (std::strncmp(arg, "--", 2) == 0 && std::strcmp(arg, "--help") != 0 && std::strcmp(arg, "--version") != 0) {
      // --help and --version are pgm_init's; anything else is no option
      throw usage_error(unknown_option(arg).c_str());
    } else {
      // `kept` never runs ahead of `i`, so this overwrites slots that were already read. Arguments
      // with one dash, such as "-2" or "-b", stay for parse_arguments to judge.
      argv[kept++] = argv[i];
    }
  }
  // `i` still stands on the "--", so that is kept along with all that follows it.
  for (; i < *argc; ++i) argv[kept++] = argv[i];
  // The shortened list ends in a null pointer, as main's argv does.
  argv[kept] = nullptr;
  *argc = kept;
  // --north-up is --crs=EPSG:4326; --crs resamples as --resampling says
  if (settings.crs != nullptr) {
    if (settings.north_up != resampling::none)
      throw usage_error("--north-up is --crs=EPSG:4326: give one of them, and --resampling=bilinear for its method");
    // From here on north_up is set whenever --crs was given, so later tests of north_up cover both
    // options. Nearest is the method when none was named.
    settings.north_up = method != resampling::none ? method : resampling::nearest;
  } else if (method != resampling::none) {
    if (settings.north_up == resampling::none)
      throw usage_error("--resampling goes with --crs or --north-up, as in --crs=utm --resampling=bilinear");
    // With --north-up the method named by --resampling wins, even over the one in
    // --north-up=bilinear.
    settings.north_up = method;
  }
  if (settings.resolution > 0 && settings.north_up == resampling::none && settings.cog == cog_kind::none)
    throw usage_error("--resolution goes with --crs or --north-up, as in --crs=utm --resolution=30");
  // This has to follow the test of --crs against --north-up above: set any earlier, the default
  // would look like a --crs from the user and --north-up with --resolution would be refused.
  if (settings.resolution > 0 && settings.crs == nullptr) settings.crs = "EPSG:4326";
  if (compress_given && !settings.tiff)
    throw usage_error("--compress is how a TIFF's tiles are compressed: give --tiff, as in --tiff --compress=zstd");
  if (!settings.gains.empty() && settings.units == pixel_units::dn)
    throw usage_error("--gains goes with --units=radiance or --units=reflectance");
  if (settings.units != pixel_units::dn && settings.mode == output_mode::catalog) {
    if (settings.cog == cog_kind::none)
      throw usage_error("--units goes with --catalog as the COGs' units, as in --cog --units=reflectance");
    if (!settings.gains.empty())
      throw usage_error("--gains are one camera's: with --catalog each scene's leader gives its own");
  } else if (settings.units != pixel_units::dn) {
    if (!settings.tiff)
      throw usage_error("--units=radiance and --units=reflectance write a TIFF of 16 bits a sample: give --tiff");
    if (settings.stretch) throw usage_error("--stretch changes digital numbers: not with --units");
  }
}

const char* parse_arguments(conversion_state& settings, int argc, char** argv, std::string* notes) {
  // Index of the next argument to read, after the program's name. The cases below move it past the
  // numbers, so that it ends on the input file.
  int next = 1;
  // The summary takes whole scenes, one or more: no band, no window; the
  // composite names its bands in its option.
  if (settings.tiff && settings.png) throw usage_error("--tiff and --png are two formats: give one of them");
  if (settings.stats && settings.mode == output_mode::image) throw usage_error("--stats goes with --info, as in --info --stats");
  // For each of these settings null, none or 0 means not given. The result is used once the
  // catalogue mode has returned, where any of them is an error.
  const bool catalog_option =
      settings.title != nullptr || settings.license != nullptr || settings.cog != cog_kind::none || settings.jobs != 0 ||
      settings.data_href != nullptr;
  if (settings.mode == output_mode::catalog) {
    if (argc < 2) throw usage_error("--catalog takes the products to catalogue: folders or imagery files");
    if (settings.data_href != nullptr && argc > 2)
      throw usage_error("--data-href stands for the one path given: give one folder or file with it");
    // --crs and --resampling choose the north-up COGs' grid
    if (settings.crs != nullptr && settings.cog != cog_kind::north_up)
      throw usage_error("--crs goes with --catalog as the COGs' grid, as in --cog --crs=utm");
    // A north_up that came from --crs is let through, as it then describes the COGs' grid; one
    // from a plain --north-up is an image option and refused.
    if (settings.rgb || settings.png || settings.tiff || settings.shrink != 1 || settings.stretch ||
        (settings.north_up != resampling::none && settings.crs == nullptr) || settings.stats || settings.leader != nullptr)
      throw usage_error("--catalog takes no image options, no --stats and no --leader: each leader is found beside its imagery");
    // Several products may be given. This is the first, and the others follow it in argv.
    return argv[next];
  }
  if (catalog_option) throw usage_error("--title, --license, --cog, --data-href and -j go with --catalog=OUT");
  if (settings.mode != output_mode::image) {
    if (argc < 2 || settings.rgb || settings.png || settings.tiff || settings.shrink != 1 || settings.stretch ||
        settings.north_up != resampling::none)
      throw usage_error();
    // a band or a window given with it, by habit: never scenes' names
    for (int i = 1; i < argc; ++i) {
      // One leading dash is skipped, so both "3" and "-3" are refused. A file whose name is all
      // digits can still be given with a folder, as in "./123".
      const char* a = argv[i][0] == '-' ? argv[i] + 1 : argv[i];
      if (*a != '\0' && std::strspn(a, "0123456789") == std::strlen(a)) throw usage_error();
    }
    if (argc > 2 && settings.leader != nullptr)
      throw usage_error("--leader names the leader of one scene; give one input file with it");
    return argv[next];
  }
  if (settings.rgb && (argc == 3 || argc == 7)) {
    if (argv[1][0] == '-' && has_digit(argv[1])) throw usage_error("--rgb takes its bands as --rgb=R,G,B");
    // With --rgb the bands are in the option, so a lone argument before the file has no meaning.
    // Only the count of 3 gets this message; with a band and a window the general usage error
    // follows.
    if (argc == 3) throw usage_error((std::string("stray argument ") + argv[1] + " before the input file " + argv[2]).c_str());
  }
  if (settings.rgb && argc != 2 && argc != 6) throw usage_error();
  // Five arguments or more hold a window: four numbers and the file, with or without a band in
  // front.
  settings.window_given = argc >= 6;
  // The new modes take whole scenes: without a window, every line.
  if (!settings.window_given &&
      (settings.rgb || settings.png || settings.tiff || settings.shrink > 1 || settings.north_up != resampling::none))
    settings.lastline = 0;
  // "scene.dat -2": the file first, which opening "-2" explains; its name
  // in a number's place is no stray argument then
  const bool file_first = band_like(argv[argc - 1]);
  // The count, which includes the program's name, decides the form: 2 is a file, 3 a band and a
  // file, 6 a window and a file, 7 a band, a window and a file.
  switch (argc) {
    case 2:
      break;
    case 3:
      if (!file_first) check_number(argv[next], nullptr, argv[next + 1]);
      settings.band = band_from(argv[next++]);
      break;
    case 7:
      if (!file_first) check_number(argv[next], "the band");
      settings.band = band_from(argv[next++]);
      // After the band, the rest is read just as in the form without one.
      [[fallthrough]];
    case 6: {
      std::int32_t* fields[] = {&settings.firstcol, &settings.firstline, &settings.lastcol, &settings.lastline};
      const char* names[] = {"Firstcol", "Firstline", "Lastcol", "Lastline"};
      for (int i = 0; i < 4; ++i) {
        const char* text = argv[next++];
        if (!file_first) check_number(text, names[i]);
        *fields[i] = leading_integer(text);
        // A number with something after it is used all the same, and the note says how: "12abc" is
        // reported as read as 12. With a null `notes` it is used without a word.
        if (notes != nullptr && !plain_integer(text))
          *notes += std::string("bandpeel: ") + names[i] + " " + text + " was read as " + std::to_string(*fields[i]) + "\n";
      }
      break;
    }
    default:
      // another program's option ("-b 2" for a band) is named
      for (int i = 1; i + 1 < argc; ++i)
        if (argv[i][0] == '-' && argv[i][1] != '\0' && !band_like(argv[i])) throw usage_error(unknown_option(argv[i]).c_str());
      // No option was found to blame among the arguments before the last, which is left out of
      // that search because it stands in the file's place.
      throw usage_error();
  }
  // In each form that gets here `next` has reached the last argument, the input file.
  return argv[next];
}
