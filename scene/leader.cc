/*
 * Finds the leader file that belongs to an imagery file, reads the scene facts from its second
 * record, and renders them as text, JSON or key and value items. read_leader() checks the first
 * record's codes, steps over it, and hands the start of the second to facts_of(), which decodes
 * fields at fixed offsets into optionals. A leader with an error set carries no facts, while one
 * with only a problem was cut short and keeps those that could be read. The renderers therefore
 * test the error first and then each fact by itself. Placement and reflectance are not stored:
 * each renderer that shows them works them out from the facts.
 */
#include "scene/leader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <span>

#include <nlohmann/json.hpp>

#include "scene/placement.h"
#include "scene/reflectance.h"
#include "scene/text_fields.h"
#include "support/input_stream.h"
#include "support/pm.h"

namespace {

// The suffixes compressors give: "scene.dat.gz".
constexpr const char* compression_suffixes[] = {".gz", ".bz2", ".xz", ".zst"};

// The scene header record's fields lie in its first bytes.
constexpr std::size_t scene_header_bytes = 2400;

// stat() follows symbolic links, so a link to a regular file counts, while a directory or a pipe
// does not.
bool exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Matches a whole name against a pattern in which '#' stands for one digit. Only the name is
// lowered, so the pattern itself must be in lower case. The equal lengths checked first keep both
// indexes in range.
bool name_is(const std::string& name, const char* lower) {
  if (name.size() != std::strlen(lower)) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char want = lower[i];
    if (want == '#') {
      if (!std::isdigit(static_cast<unsigned char>(name[i]))) return false;
    } else if (std::tolower(static_cast<unsigned char>(name[i])) != want) {
      return false;
    }
  }
  return true;
}

// "1994-06-12T10:23:45Z" from "19940612102345...", where every part is in
// range.
std::optional<std::string> iso_time(const std::optional<std::string>& text) {
  // The length must be checked before the loop below, which indexes the first 14 characters.
  if (!text || text->size() < 14) return std::nullopt;
  const std::string& s = *text;
  for (std::size_t i = 0; i < 14; ++i)
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return std::nullopt;
  // what follows the seconds is a fraction of a second
  for (std::size_t i = 14; i < s.size(); ++i)
    if (!std::isdigit(static_cast<unsigned char>(s[i])) && s[i] != '.') return std::nullopt;
  // The pieces are two or four characters already known to be digits, so std::stoi can neither
  // throw nor overflow.
  auto n = [&](std::size_t at, std::size_t size) { return std::stoi(s.substr(at, size)); };
  const int year = n(0, 4), month = n(4, 2), day = n(6, 2), hour = n(8, 2), minute = n(10, 2), second = n(12, 2);
  static const int days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (year < 1980 || month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  // The month was checked just above, which keeps the index into days within the table. February
  // has 29 there, so the leap year test is made apart: 19940229 is refused and 19960229 accepted.
  if (day > days[month - 1] || (month == 2 && day == 29 && !leap)) return std::nullopt;
  char iso[64];
  std::snprintf(iso, sizeof iso, "%04d-%02d-%02dT%02d:%02d:%02dZ", year, month, day, hour, minute, second);
  return std::string(iso);
}

// "SPOT 2", "SPOT2": the satellite's number.
std::optional<int> satellite_of(const std::optional<std::string>& text) {
  // A text shorter than four characters compares unequal, so substr(4) below is reached only when
  // there are four to pass over.
  if (!text || text->compare(0, 4, "SPOT") != 0) return std::nullopt;
  std::string rest = text->substr(4);
  if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
  // One space at most was taken off, so "SPOT 2" and "SPOT2" give 2, while "SPOT  2" with two
  // spaces, "SPOT 12" and "SPOT 5" give nothing.
  if (rest.size() != 1 || rest[0] < '1' || rest[0] > '4') return std::nullopt;
  return rest[0] - '0';
}

// The match is exact, case included; a text outside the list counts as unknown rather than being
// passed on.
std::optional<std::string> one_of(const std::optional<std::string>& text, std::initializer_list<const char*> values) {
  if (!text) return std::nullopt;
  for (const char* v : values)
    if (*text == v) return text;
  return std::nullopt;
}

// The incidence angle, signed: a leading L (left) is negative, R positive,
// as a sign would say.
std::optional<double> incidence_of(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string s = *text;
  double sign = 1;
  // On an empty string s[0] is the terminating null, so the test is valid and simply fails.
  if (s[0] == 'L' || s[0] == 'R') {
    sign = s[0] == 'L' ? -1 : 1;
    s.erase(0, 1);
    while (!s.empty() && s[0] == ' ') s.erase(0, 1);
    // The letter already gives the sign: "L 12.5" becomes -12.5, but "L-12.5" would carry two
    // signs and is refused.
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) return std::nullopt;
  }
  const auto value = decimal_text(s, -90, 90);
  if (!value) return std::nullopt;
  return sign * *value;
}

// Decodes the record, whose offsets count from its first byte, prefix included. Each fact stands
// alone: one that cannot be read stays empty and does not stop the others. The span may be shorter
// than the full header, which leaves the later facts unknown.
leader_facts facts_of(std::span<const unsigned char> r) {
  leader_facts f;
  constexpr std::int64_t most = 99999999;
  f.grid_k = integer_field(r, 20, 3, 1, 999);
  f.grid_j = integer_field(r, 23, 3, 1, 999);
  f.scene_id = text_field(r, 36, 16);
  f.lines = integer_field(r, 1012, 16, 1, most);
  f.pixels = integer_field(r, 996, 16, 1, most);
  f.bands = integer_field(r, 1044, 16, 1, 99);
  // A place takes 64 bytes: latitude, longitude, line and pixel, 16 bytes each. The centre fills
  // bytes 84 to 147 and the four corners follow it directly, at 148, 212, 276 and 340.
  auto place = [&](std::size_t at) {
    scene_place p;
    p.lat = dms_field(r, at, 16, true);
    p.lon = dms_field(r, at + 16, 16, false);
    p.line = integer_field(r, at + 32, 16, 1, most);
    p.pixel = integer_field(r, at + 48, 16, 1, most);
    return p;
  };
  f.centre = place(84);
  // This needs f.lines and f.pixels, so both must be decoded before the loop. The corners come in
  // the order north-west, north-east, south-west, south-east.
  for (std::size_t c = 0; c < 4; ++c) {
    f.corners[c] = place(148 + 64 * c);
    // a blank line or pixel: the corner is the scene's first or last
    const bool south = c >= 2, east = c % 2 == 1;
    // Typed as an optional so that both arms of the conditionals below have the same type.
    const std::optional<std::int64_t> first = 1;
    // Only a blank field takes the default; one that holds text but no valid number stays unknown.
    // In a scene of 3000 lines, blank line fields give 1 for corners 0 and 1 and 3000 for corners
    // 2 and 3. Where the scene's own size is unknown, the southern or eastern value stays unknown
    // too.
    if (!f.corners[c].line && !text_field(r, 148 + 64 * c + 32, 16)) f.corners[c].line = south ? f.lines : first;
    if (!f.corners[c].pixel && !text_field(r, 148 + 64 * c + 48, 16)) f.corners[c].pixel = east ? f.pixels : first;
  }
  f.orientation = decimal_field(r, 436, 16, -360, 360);
  f.incidence = incidence_of(text_field(r, 452, 16));
  f.sun_azimuth = decimal_field(r, 468, 16, 0, 360);
  f.sun_elevation = decimal_field(r, 484, 16, -90, 90);
  f.acquired = iso_time(text_field(r, 580, 32));
  f.satellite = satellite_of(text_field(r, 612, 16));
  f.instrument = one_of(text_field(r, 628, 16), {"HRV1", "HRV2", "HRVIR1", "HRVIR2"});
  f.mode = text_field(r, 644, 16);
  f.level = text_field(r, 1316, 16);
  f.pixel_along_line = decimal_field(r, 1380, 16, 0.001, 100000);
  f.pixel_along_column = decimal_field(r, 1396, 16, 0.001, 100000);
  // With the band count unknown or above 4, both lists stay empty, which leader_json() shows as
  // null.
  if (f.bands && *f.bands <= 4) {
    for (std::size_t b = 0; b < static_cast<std::size_t>(*f.bands); ++b) {
      // An unreadable value is still pushed, as an empty one, so that index b keeps meaning band b
      // + 1, as band_items() expects. The last offset field of four bands ends at byte 2308,
      // inside the bytes that are read.
      f.gains.push_back(decimal_field(r, 1764 + 8 * b, 8, 0.000001, 1000000));
      f.offsets.push_back(decimal_field(r, 2276 + 8 * b, 8, -1000000, 1000000));
    }
  }
  return f;
}

// Reads a record prefix; false at the end of the input.
bool prefix(input_stream& in, std::int32_t& length, unsigned char codes[4]) {
  // The prefix is 12 bytes: the sequence number, which is dropped, four code bytes and the length.
  // On false, length and codes may be unset or stale, so callers must test the result before using
  // them.
  std::int32_t sequence = 0;
  if (pm_readbiglong(in, &sequence) == -1) return false;
  std::size_t available = 0;
  const unsigned char* p = in.peek(4, available);
  if (available < 4) return false;
  std::memcpy(codes, p, 4);
  in.consume(4);
  return pm_readbiglong(in, &length) != -1;
}

// Negative decimals leave the value unrounded; with 6, 48.1234567 becomes 48.123457. For an
// optional double this overload is chosen over the template below, being an equal match that is
// not a template.
nlohmann::ordered_json or_null(const std::optional<double>& v, int decimals = -1) {
  if (!v) return nullptr;
  if (decimals < 0) return *v;
  return std::round(*v * std::pow(10.0, decimals)) / std::pow(10.0, decimals);
}

template <typename T>
nlohmann::ordered_json or_null(const std::optional<T>& v) {
  if (!v) return nullptr;
  return *v;
}

}  // namespace

// Takes off one suffix at most, and only in lower case: "a.dat.gz.xz" becomes "a.dat.gz". A name
// that is nothing but a suffix is kept, so the result is empty only for an empty name.
std::string without_compression_suffix(std::string name) {
  for (const char* suffix : compression_suffixes) {
    const std::size_t n = std::strlen(suffix);
    if (name.size() > n && name.compare(name.size() - n, n, suffix) == 0) return name.erase(name.size() - n);
  }
  return name;
}

// "IMAG_01.DAT.gz" passes, since the suffix goes first and the rest is compared without regard to
// case.
bool is_imagery_name(const std::string& name) { return name_is(without_compression_suffix(name), "imag_##.dat"); }

// Gives an empty string when the name is not an imagery name or no candidate exists. The imagery's
// own compression suffix plays no part: each suffix is tried in turn with all three spellings, so
// a plain leader in any of them comes before a compressed one. "Imag_01.dat" looks for
// "Lead_01.dat", then "LEAD_01.DAT", then "lead_01.dat".
std::string leader_beside(const std::string& imagery) {
  const auto slash = imagery.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : imagery.substr(0, slash + 1);
  const std::string name = without_compression_suffix(slash == std::string::npos ? imagery : imagery.substr(slash + 1));
  if (!name_is(name, "imag_##.dat")) return "";
  // the imagery's own case, letter by letter, then all upper, then all lower
  std::string same = name;
  const char* lead = "lead";
  for (int i = 0; i < 4; ++i)
    same[static_cast<std::size_t>(i)] = std::isupper(static_cast<unsigned char>(name[static_cast<std::size_t>(i)]))
                                            ? static_cast<char>(std::toupper(lead[i]))
                                            : lead[i];
  std::string upper = "LEAD" + name.substr(4), lower = "lead" + name.substr(4);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // as it is first, then compressed
  for (const char* suffix : {"", ".gz", ".bz2", ".xz", ".zst"})
    for (const std::string& candidate : {same, upper, lower})
      if (exists(folder + candidate + suffix)) return folder + candidate + suffix;
  return "";
}

// Reports failure in the result instead of throwing for the cases tested here. The descriptor is
// opened here and has to be closed on every way out, which is why each early return after the open
// closes it first.
leader read_leader(const std::string& path) {
  leader l;
  l.file = path;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    l.error = std::string("cannot be opened: ") + std::strerror(errno);
    return l;
  }
  struct stat st {};
  // Asks about the open descriptor, not the path, so the file checked is the one that is read.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    l.error = "not a leader file (not a regular file)";
    return l;
  }
  input_stream in(fd);
  // Must come before the first read, so that the prefixes and offsets below are those of the
  // unpacked data.
  in.decompress();  // a compressed leader is read as it is
  std::int32_t length = 0;
  unsigned char codes[4];
  // The length is tested here because length - 12 is cast to unsigned below: a smaller one would
  // wrap round to an enormous skip.
  if (!prefix(in, length, codes) || codes[0] != 0x3F || codes[1] != 0xC0 || length < 12) {
    close(fd);
    l.error = "not a leader file (no file descriptor record)";
    return l;
  }
  const bool first_whole = in.skip(static_cast<std::uint64_t>(length - 12));
  // Taken before the second prefix is read, so that a count of bytes held, measured from here,
  // includes those 12 bytes.
  const std::uint64_t second_at = in.offset();
  // The order of the tests matters: the prefix is read only if the first record could be passed
  // over whole. The codes of this record are not checked, only its length.
  if (!first_whole || !prefix(in, length, codes) || length < 12) {
    close(fd);
    l.error = "not a leader file (record 2 missing)";
    return l;
  }
  // the scene header record, as far as the file holds it (a record cut
  // short leaves the fields past its end unknown)
  std::vector<unsigned char> record(std::min<std::size_t>(static_cast<std::size_t>(length), scene_header_bytes));
  // The prefix is already consumed, so the first 12 bytes of the buffer stay zero. They are kept
  // so that the field offsets can count from the record's start.
  std::size_t have = 12;
  // A peek may give fewer bytes than asked for, so the loop goes on until the buffer is full or
  // nothing more comes.
  while (have < record.size()) {
    std::size_t available = 0;
    const unsigned char* p = in.peek(std::min(record.size() - have, input_stream::max_peek), available);
    if (available == 0) break;
    std::memcpy(record.data() + have, p, available);
    in.consume(available);
    have += available;
  }
  // the rest of the record, past its fields, must be there too
  std::size_t held = have;
  // A buffer filled to its end says nothing about the rest of a longer record, so that is skipped
  // to find out. If the skip fails, the offset reached gives the number of bytes held.
  if (have == record.size())
    held = in.skip(static_cast<std::uint64_t>(length) - have) ? static_cast<std::size_t>(length)
                                                               : static_cast<std::size_t>(in.offset() - second_at);
  close(fd);
  // This is a problem and not an error: the facts that were read are still decoded below.
  if (held < static_cast<std::size_t>(length))
    l.problem = "cut short in record 2 (" + std::to_string(held) + " of " + std::to_string(length) + " bytes)";
  // Drops the zeros that were never overwritten, so that fields beyond the data lie outside the
  // span instead of being read as zero bytes.
  record.resize(have);
  l.facts = facts_of(record);
  return l;
}

// Writes one "key: value" line for each known fact and leaves unknown ones out, except where one
// half of a pair or one band of a list is missing: there "unknown" holds its place. A leader with
// an error gives a single line.
std::string leader_text(const leader& l) {
  const std::string name = l.file.substr(l.file.rfind('/') == std::string::npos ? 0 : l.file.rfind('/') + 1);
  if (!l.error.empty()) return "leader: " + name + ": " + l.error + "\n";
  const leader_facts& f = l.facts;
  std::string s = "leader: " + name + (l.problem.empty() ? "" : ": " + l.problem) + "\n";
  auto line = [&](const char* key, const std::string& value) { s += std::string(key) + ": " + value + "\n"; };
  if (f.scene_id) line("scene id", *f.scene_id);
  if (f.satellite) line("satellite", "SPOT " + std::to_string(*f.satellite));
  if (f.instrument) line("instrument", *f.instrument);
  if (f.mode) line("mode", *f.mode);
  if (f.level) line("level", *f.level);
  if (f.acquired) line("acquired", *f.acquired);
  if (f.grid_k || f.grid_j)
    line("grid", "K " + (f.grid_k ? std::to_string(*f.grid_k) : std::string("unknown")) + ", J " +
                     (f.grid_j ? std::to_string(*f.grid_j) : std::string("unknown")));
  auto place = [&](const std::string& key, const scene_place& p) {
    // Half a coordinate places nothing, so a point is written only when both are known.
    if (p.lat && p.lon) line(key.c_str(), fixed(*p.lat, 6) + ", " + fixed(*p.lon, 6));
  };
  place("centre", f.centre);
  for (std::size_t c = 0; c < 4; ++c) place(std::string("corner ") + corner_names[c], f.corners[c]);
  std::string unplaced;
  // The fit either gives a placement or leaves its reason in unplaced, so exactly one of the two
  // lines is written.
  if (const auto pl = fit_placement(f, &unplaced)) {
    line("placement error", std::to_string(std::lround(pl->error_m)) + " m");
  } else {
    line("placement", "none: " + unplaced);
  }
  if (f.orientation) line("orientation", short_decimal(*f.orientation));
  if (f.incidence) line("incidence", short_decimal(*f.incidence));
  if (f.sun_azimuth && f.sun_elevation)
    line("sun", "azimuth " + short_decimal(*f.sun_azimuth) + ", elevation " + short_decimal(*f.sun_elevation));
  if (f.pixel_along_line && f.pixel_along_column)
    line("pixel size", short_decimal(*f.pixel_along_line) + " m along a line, " + short_decimal(*f.pixel_along_column) +
                           " m along a column");
  if (f.lines && f.pixels && f.bands)
    line("leader size", std::to_string(*f.lines) + " lines of " + std::to_string(*f.pixels) + " pixels, " +
                            std::to_string(*f.bands) + (*f.bands == 1 ? " band" : " bands"));
  // Unknown bands are named so that positions still match band numbers, as in "1.2, unknown, 0.9".
  // A list with nothing known is left out altogether.
  auto values = [&](const char* key, const std::vector<std::optional<double>>& v) {
    bool any = false;
    std::string text;
    for (std::size_t i = 0; i < v.size(); ++i) {
      text += (i == 0 ? "" : ", ") + (v[i] ? short_decimal(*v[i]) : std::string("unknown"));
      any = any || v[i].has_value();
    }
    if (any) line(key, text);
  };
  values("gains", f.gains);
  values("offsets", f.offsets);
  // whether the scene gives top-of-atmosphere reflectance, and from what
  std::string why;
  // When there is no result, why holds the reason that the other branch prints.
  if (const auto r = reflectance_of(f, bands_of_mode(f.mode), {}, why)) {
    std::string esun;
    for (const auto& b : r->bands) esun += (esun.empty() ? "" : ", ") + short_decimal(b.esun);
    line("reflectance", "from the leader's gains; solar irradiance " + esun + " W m-2 um-1, Earth-Sun distance " +
                            fixed(r->distance, 4) + " AU");
  } else {
    line("reflectance", "none: " + why);
  }
  return s;
}

namespace {

// Whether the scene gives reflectance: its terms, or why not.
nlohmann::ordered_json reflectance_json(const leader_facts& f) {
  using json = nlohmann::ordered_json;
  std::string why;
  const auto r = reflectance_of(f, bands_of_mode(f.mode), {}, why);
  // The two answers have different keys, so a reader should look at "possible" first.
  if (!r) return {{"possible", false}, {"why", why}};
  json esun = json::array();
  for (const auto& b : r->bands) esun.push_back(b.esun);
  return {{"possible", true}, {"solar_illumination", esun}, {"earth_sun_distance", std::round(r->distance * 1e6) / 1e6}};
}

}  // namespace

// Apart from the short object for an error, the top-level keys are the same for every leader, with
// null for what is unknown. Readers can thus tell an unknown fact from a misspelt key.
nlohmann::ordered_json leader_json(const leader& l) {
  using json = nlohmann::ordered_json;
  if (!l.error.empty()) return {{"file", l.file}, {"error", l.error}};
  const leader_facts& f = l.facts;
  std::string unplaced;
  const auto placed = fit_placement(f, &unplaced);
  auto place = [](const scene_place& p) {
    return json{{"lat", or_null(p.lat, 6)}, {"lon", or_null(p.lon, 6)}, {"line", or_null(p.line)},
                {"pixel", or_null(p.pixel)}};
  };
  json corners = json::object();
  for (std::size_t c = 0; c < 4; ++c) corners[corner_names[c]] = place(f.corners[c]);
  auto values = [](const std::vector<std::optional<double>>& v) {
    // An empty list means the band count was unknown or too large and becomes null; a list with
    // unknown entries stays an array with nulls in their places.
    if (v.empty()) return json(nullptr);
    json a = json::array();
    for (const auto& x : v) a.push_back(or_null(x));
    return a;
  };
  return {{"file", l.file},
          {"problem", l.problem.empty() ? json(nullptr) : json(l.problem)},
          {"scene_id", or_null(f.scene_id)},
          {"satellite", or_null(f.satellite)},
          {"instrument", or_null(f.instrument)},
          {"mode", or_null(f.mode)},
          {"level", or_null(f.level)},
          {"acquired", or_null(f.acquired)},
          {"grid", f.grid_k || f.grid_j ? json{{"k", or_null(f.grid_k)}, {"j", or_null(f.grid_j)}} : json(nullptr)},
          {"centre", place(f.centre)},
          {"corners", corners},
          {"placement_error_m", placed ? json(std::lround(placed->error_m)) : json(nullptr)},
          {"unplaced", placed ? json(nullptr) : json(unplaced)},
          {"orientation", or_null(f.orientation)},
          {"incidence", or_null(f.incidence)},
          {"sun", {{"azimuth", or_null(f.sun_azimuth)}, {"elevation", or_null(f.sun_elevation)}}},
          {"pixel_size", {{"along_line", or_null(f.pixel_along_line)}, {"along_column", or_null(f.pixel_along_column)}}},
          {"lines", or_null(f.lines)},
          {"pixels", or_null(f.pixels)},
          {"bands", or_null(f.bands)},
          {"gains", values(f.gains)},
          {"offsets", values(f.offsets)},
          {"reflectance", reflectance_json(f)}};
}

// Unlike the JSON, this has no entry for an unknown fact, so callers must not count on any key
// being there. The values are all text.
std::vector<std::pair<std::string, std::string>> leader_items(const leader_facts& f) {
  std::vector<std::pair<std::string, std::string>> items;
  auto item = [&](const char* key, const std::string& value) { items.emplace_back(key, value); };
  auto number = [&](const char* key, const std::optional<double>& v) {
    if (v) item(key, short_decimal(*v));
  };
  if (f.scene_id) item("SCENE_ID", *f.scene_id);
  if (f.satellite) item("SATELLITE", "SPOT " + std::to_string(*f.satellite));
  if (f.instrument) item("INSTRUMENT", *f.instrument);
  if (f.mode) item("SPECTRAL_MODE", *f.mode);
  if (f.level) item("PROCESSING_LEVEL", *f.level);
  if (f.acquired) item("ACQUISITION_TIME", *f.acquired);
  if (f.grid_k) item("GRID_K", std::to_string(*f.grid_k));
  if (f.grid_j) item("GRID_J", std::to_string(*f.grid_j));
  number("ORIENTATION", f.orientation);
  number("INCIDENCE_ANGLE", f.incidence);
  number("SUN_AZIMUTH", f.sun_azimuth);
  number("SUN_ELEVATION", f.sun_elevation);
  // Without a second argument the reason for a failed fit is not asked for; the item is just left
  // out.
  if (const auto pl = fit_placement(f)) item("PLACEMENT_ERROR_M", std::to_string(std::lround(pl->error_m)));
  return items;
}

std::vector<std::pair<std::string, std::string>> band_items(const leader_facts& f, int band) {
  std::vector<std::pair<std::string, std::string>> items;
  const auto i = static_cast<std::size_t>(band - 1);
  // Testing band first matters: band 0 would make i wrap round to a huge index. The size test
  // covers bands past the end and leaders with no gains at all. Gain and offset are tested apart,
  // so one can appear without the other.
  if (band >= 1 && i < f.gains.size() && f.gains[i]) items.emplace_back("CALIBRATION_GAIN", short_decimal(*f.gains[i]));
  if (band >= 1 && i < f.offsets.size() && f.offsets[i])
    items.emplace_back("CALIBRATION_OFFSET", short_decimal(*f.offsets[i]));
  return items;
}
