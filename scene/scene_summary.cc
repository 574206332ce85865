/*
 * Builds an account of a scene from the records handed on by the walk, then words it as text or
 * JSON. Each line record waits in pending_ until the next record arrives or close() is called, and
 * only then does count() add it to the totals and to its band's entry in bands_. The band entries
 * gather skipped and repeated line numbers as the records come, and incomplete_reasons() later
 * merges them across bands and sets them against the size the first record declared. The reports
 * read this state without changing it, so close() has to come first, or the last line record is
 * left out.
 */
#include "scene/scene_summary.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include <nlohmann/json.hpp>

#include "scene/text_fields.h"
#include "support/pm.h"

// A new record shows that the line record before it was whole, so that one is counted before
// anything else changes. Each header overwrites colour_, so the last one decides it.
void scene_summary::header_record(const header_info& header) {
  count_pending();
  ++handed_;
  ++headers_;
  colour_ = header.colour;
  // handed_ counts records of every kind, so a header that comes after some other record is not
  // read as a descriptor, and the declared size then stays empty.
  if (handed_ == 1) {  // the file's first record, its descriptor
    declared_ = read_declared(header.head);
    declared_bytes_ = read_declared_bytes(header.head);
  }
}

// Adds the first record's own length, a big-endian number at byte 8, to the records that follow
// it. With 3 bands of 3000 lines, 9000 records of 5400 bytes and a first record of 5400, that is
// 5400 + 48600000 = 48605400.
std::optional<std::uint64_t> scene_summary::read_declared_bytes(std::span<const unsigned char> head) {
  const auto declared = read_declared(head);
  const auto records = integer_field(head, 180, 6, 1, 999999);
  const auto length = integer_field(head, 186, 6, 1, 999999);
  // The record count must equal bands times lines; a descriptor that contradicts itself gives no
  // size, and so no "cut short" message can rest on it.
  if (!declared || !records || !length || head.size() < 12 || *records != declared->bands * declared->lines)
    return std::nullopt;
  return decode_u32_be(head.data() + 8) + static_cast<std::uint64_t>(*records) * static_cast<std::uint64_t>(*length);
}

namespace {

// 48605400 as "48,605,400".
std::string grouped(std::uint64_t n) {
  std::string digits = std::to_string(n), s;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in wherever the digits still to come are a multiple of three: for the 8 digits
    // of 48605400, before index 2 (6 left) and index 5 (3 left).
    if (i > 0 && (digits.size() - i) % 3 == 0) s += ',';
    s += digits[i];
  }
  return s;
}

}  // namespace

std::string cut_short_message(std::uint64_t bytes, std::uint64_t declared) {
  return "cut short: " + grouped(bytes) + " of " + grouped(declared) + " bytes: copy it again";
}

std::string scene_summary::damage_message(const ending& end) const {
  if (!end.damage) return "";
  const damage_error& d = *end.damage;
  // Asked only when the walk failed on record 1 with nothing handed on; an input whose first bytes
  // do look like a record keeps the more exact messages below.
  if (d.record == 1 && handed_ == 0 && !end.starts_as_scene) return not_a_scene_message;
  // The declared size is that of the plain file, so a compressed input is measured by its unpacked
  // bytes.
  const std::uint64_t size = end.compression != nullptr ? end.unpacked : end.bytes;
  // A complaint means the unpacking itself stopped short, so the size reached says nothing about
  // the file inside, and the walk's own message is given instead.
  if (ended_inside_a_record(d) && end.complaint.empty() && declared_bytes_ && size < *declared_bytes_)
    return cut_short_message(size, *declared_bytes_);
  return d.what();
}

// All three numbers or nothing: one unreadable field empties the whole result, so users of
// declared_ need not check its members one by one.
std::optional<scene_summary::declared_size> scene_summary::read_declared(std::span<const unsigned char> head) {
  const auto bands = integer_field(head, 232, 4, 1, 9999);
  const auto lines = integer_field(head, 236, 8, 1, 99999999);
  const auto pixels = integer_field(head, 248, 8, 1, 99999999);
  if (!bands || !lines || !pixels) return std::nullopt;
  return declared_size{*lines, *pixels, *bands};
}

bool scene_summary::handle_line_record(const line_record& line) {
  // Must come before pending_pixels_ is refilled: count() reads the pixels of the previous line
  // from that same buffer.
  count_pending();
  ++handed_;
  if (stats_) {
    // the pixels are seen during this call only: kept until the record is
    // known whole
    const std::size_t n = line.pixel_count < 0 ? 0 : std::min(line.pixels.size(), static_cast<std::size_t>(line.pixel_count));
    pending_pixels_.assign(line.pixels.data(), line.pixels.data() + n);
  }
  pending_ = line;
  pending_->pixels = {};  // the view into the input is valid during the call only
  return true;
}

void scene_summary::other_record(std::int32_t) {
  count_pending();
  ++handed_;
  ++others_;
}

void scene_summary::close(const ending& end) {
  // Records are numbered from 1, so damage in record handed_ is in the one handed on last. With 5
  // handed on, damage in record 5 drops the pending line, while damage in record 6 leaves it whole
  // and counted. Where the last record was not a line, pending_ is already empty.
  if (end.damage && end.damage->record == handed_) pending_.reset();
  count_pending();
}

// Safe to call with nothing pending; the reset keeps a line from being counted twice.
void scene_summary::count_pending() {
  if (pending_) count(*pending_);
  pending_.reset();
}

// Updates the totals and the line's band, comparing its number with that band's previous one only,
// so bands may be interleaved freely. Numbers 1, 2, 5, 5, 6 give the gap [3, 4], the repeat [5,
// 5], 5 lines and 1 repeated; missing() is then 6 - (5 - 1) = 2.
void scene_summary::count(const line_record& line) {
  // Taken before lines_ goes up: the first line sets both ends of the ranges, whose initial zeros
  // would otherwise pass for a minimum.
  const bool first = lines_ == 0;
  ++lines_;
  pixels_.add(line.pixel_count, first);
  lengths_.add(line.length, first);
  auto [at, is_new] = bands_.try_emplace(line.band);
  band_lines& b = at->second;
  if (is_new) {
    b.first = b.last = line.number;
  } else {
    if (line.number == b.previous) {
      ++b.repeated;
      if (b.in_order) keep(b.repeats, line.number, line.number);
    }
    // Never set back to true. From the first descent on, a skipped number may still turn up later,
    // so no more gaps or repeats are kept for this band.
    if (line.number < b.previous) b.in_order = false;
    // The sum is made in 64 bits, as previous may be the largest 32-bit number. Once the test
    // holds, previous + 1 fits in 32 bits.
    if (b.in_order && line.number > b.previous + 1LL) keep(b.gaps, b.previous + 1, line.number - 1);
    if (line.number < b.first) b.first = line.number;
    if (line.number > b.last) b.last = line.number;
  }
  b.previous = line.number;
  ++b.lines;
  if (stats_) {
    // stats_bands_ never goes down, so a band gets its counter at its first line or not at all,
    // and no band's statistics cover just part of its lines.
    if (!b.values && stats_bands_ < max_stats_bands) {
      b.values = std::make_unique<value_counter>();
      ++stats_bands_;
    }
    if (b.values) b.values->add(pending_pixels_.data(), pending_pixels_.size());
  }
}

// Relies on ranges arriving in rising order, which holds because count() calls it only while a
// band's numbers have not gone down; comparing with the last range is then enough. Repeats of 5
// and then 6 become the single range [5, 6].
void scene_summary::keep(std::vector<std::pair<std::int32_t, std::int32_t>>& ranges, std::int32_t from,
                         std::int32_t to) {
  if (!ranges.empty() && ranges.back().second >= from - 1LL) {
    ranges.back().second = std::max(ranges.back().second, to);
    return;
  }
  // The limit is shared by the gaps and repeats of all bands. Widening a range above costs
  // nothing, so it goes on even when the limit is reached.
  if (kept_ == max_kept) {
    overflow_ = true;
    return;
  }
  ++kept_;
  ranges.emplace_back(from, to);
}

namespace {

// How many numbers the ranges of every list cover, counting each once.
std::uint64_t covered(std::vector<std::pair<std::int32_t, std::int32_t>> all) {
  std::sort(all.begin(), all.end());
  std::uint64_t n = 0;
  std::int64_t end = std::numeric_limits<std::int64_t>::min();  // one past the last number counted
  for (const auto& [from, to] : all) {
    const std::int64_t start = std::max<std::int64_t>(from, end);
    if (to + 1LL > start) n += static_cast<std::uint64_t>(to + 1LL - start);
    end = std::max<std::int64_t>(end, to + 1LL);
  }
  return n;
}

// "1 line", "3 lines".
std::string lines_text(std::uint64_t n) { return std::to_string(n) + (n == 1 ? " line" : " lines"); }

std::string plural(std::int64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

// Merges the bands' ranges so that a line lost from several bands counts once, then compares the
// bands with the declared size. A scene without line records also gives an empty list, so callers
// must test lines_ themselves before calling it whole.
std::vector<std::string> scene_summary::incomplete_reasons() const {
  std::vector<std::string> reasons;
  if (lines_ == 0) return reasons;
  std::vector<std::pair<std::int32_t, std::int32_t>> gaps, repeats;
  std::uint64_t most_missing = 0, most_repeated = 0;
  bool out_of_order = false;
  for (const auto& [band, b] : bands_) {
    repeats.insert(repeats.end(), b.repeats.begin(), b.repeats.end());
    // The kept repeats leave some out once a band went out of order or the limit was hit, so the
    // band's own count serves as a lower bound.
    if (!b.in_order || overflow_) most_repeated = std::max(most_repeated, b.repeated);
    if (!b.in_order) {
      out_of_order = true;  // its missing lines cannot be told
      continue;
    }
    most_missing = std::max(most_missing, b.missing());
    gaps.insert(gaps.end(), b.gaps.begin(), b.gaps.end());
  }
  // Line numbers missing from at least one band, and repeated in at least
  // one; where not every range could be kept, at least the most of one
  // band.
  const std::uint64_t missing = std::max(covered(gaps), overflow_ ? most_missing : 0);
  const std::uint64_t repeated = std::max(covered(repeats), most_repeated);
  if (missing > 0) reasons.push_back(lines_text(missing) + " missing");
  if (repeated > 0) reasons.push_back(lines_text(repeated) + " repeated");
  if (out_of_order) reasons.push_back("lines out of order");
  if (declared_) {
    // These extremes are always replaced below, since lines_ above 0 means there is at least one
    // band.
    std::int64_t lowest_last = std::numeric_limits<std::int64_t>::max();
    std::int64_t highest_last = std::numeric_limits<std::int64_t>::min();
    std::int64_t declared_present = 0;
    for (const auto& [band, b] : bands_) {
      lowest_last = std::min<std::int64_t>(lowest_last, b.last);
      highest_last = std::max<std::int64_t>(highest_last, b.last);
      if (band >= 1 && band <= declared_->bands) ++declared_present;
    }
    const std::string declared_lines = "the " + std::to_string(declared_->lines) + " declared";
    // The band that ends earliest decides "short" and the one that ends latest decides "beyond",
    // so both can be given. With 3000 declared and bands ending at 2990 and 3002, it is 10 short
    // and 2 beyond.
    if (lowest_last < declared_->lines)
      reasons.push_back(lines_text(static_cast<std::uint64_t>(declared_->lines - lowest_last)) + " short of " +
                        declared_lines);
    if (highest_last > declared_->lines)
      reasons.push_back(lines_text(static_cast<std::uint64_t>(highest_last - declared_->lines)) + " beyond " +
                        declared_lines);
    // Only band numbers from 1 to the declared count are taken as present, so a band numbered 7
    // cannot stand in for a lost band 2 of 3.
    if (declared_present < declared_->bands)
      reasons.push_back(std::to_string(declared_present) + " of the " + std::to_string(declared_->bands) +
                        " declared bands");
  }
  return reasons;
}

// In ascending order of band number, as the map keeps them.
std::vector<scene_summary::band_count> scene_summary::band_counts() const {
  std::vector<band_count> counts;
  for (const auto& [band, b] : bands_) counts.push_back({band, b.lines});
  return counts;
}

namespace {

std::string span_text(std::int32_t min, std::int32_t max) {
  return min == max ? std::to_string(min) : std::to_string(min) + " to " + std::to_string(max);
}

}  // namespace

std::string scene_summary::declared_text() const {
  if (!declared_) return "";
  return plural(declared_->lines, "line", "lines") + " of " + plural(declared_->pixels, "pixel", "pixels") + ", " +
         plural(declared_->bands, "band", "bands");
}

void scene_summary::write_text(output_stream& out, const std::string& file, const ending& end,
                               const std::string& extra) const {
  std::string s = "file: " + file + "\n";
  s += "bytes: " + std::to_string(end.bytes) + "\n";
  if (end.compression != nullptr)
    s += std::string("compressed: ") + end.compression + ", " + std::to_string(end.unpacked) + " bytes unpacked" +
         (end.complaint.empty() ? "" : " (" + end.complaint + ")") + "\n";
  s += "records: " + std::to_string(headers_ + lines_ + others_) + " (" + std::to_string(headers_) + " header, " +
       std::to_string(lines_) + " line, " + std::to_string(others_) + " other)\n";
  s += std::string("colour: ") + (colour_ ? "yes" : "no") + "\n";
  if (lines_ > 0) {
    s += "pixels per line: " + span_text(pixels_.min, pixels_.max) + "\n";
    s += "record length: " + span_text(lengths_.min, lengths_.max) + "\n";
  }
  if (declared_) s += "declared: " + declared_text() + "\n";
  for (const auto& [band, b] : bands_) {
    s += "band " + std::to_string(band) + ": " + std::to_string(b.lines) + " lines, " + std::to_string(b.first) +
         " to " + std::to_string(b.last);
    // An out-of-order band gets no missing count, because missing() is exact only while the
    // numbers never went down.
    if (b.in_order && b.missing() > 0) s += ", " + std::to_string(b.missing()) + " missing";
    if (b.repeated > 0) s += ", " + std::to_string(b.repeated) + " repeated";
    if (!b.in_order) s += ", out of order";
    s += "\n";
  }
  for (const auto& [band, b] : bands_)
    if (b.values) s += "band " + std::to_string(band) + " stats: " + stats_text(b.values->total()) + "\n";
  s += extra;
  // The order of these tests matters: damage hides every other state, and the test for no lines
  // must precede the reasons, which are empty in that case and would lead to "intact".
  if (end.damage) {
    s += "state: damaged at byte " + std::to_string(end.damage->offset) + " (record " +
         std::to_string(end.damage->record) + "): " + damage_message(end) + "\n";
  } else if (lines_ == 0) {
    s += "state: no line records\n";
  } else if (const auto reasons = incomplete_reasons(); !reasons.empty()) {
    s += "state: incomplete: ";
    for (std::size_t i = 0; i < reasons.size(); ++i) s += (i == 0 ? "" : ", ") + reasons[i];
    s += "\n";
  } else {
    s += "state: intact\n";
  }
  out.write(s);
}

nlohmann::ordered_json scene_summary::to_json(const std::string& file, const ending& end,
                                           const nlohmann::ordered_json& extra) const {
  using json = nlohmann::ordered_json;
  json j;
  j["file"] = file;
  j["bytes"] = end.bytes;
  // Set to null first so that the key is present, and in this place, for plain inputs too.
  j["compressed"] = nullptr;
  if (end.compression != nullptr) {
    j["compressed"] = {{"format", end.compression}, {"bytes", end.unpacked}};
    if (!end.complaint.empty()) j["compressed"]["error"] = end.complaint;
  }
  j["records"] = {{"total", headers_ + lines_ + others_}, {"header", headers_}, {"line", lines_}, {"other", others_}};
  j["colour"] = colour_;
  j["pixels_per_line"] = lines_ > 0 ? json::array({pixels_.min, pixels_.max}) : json(nullptr);
  j["record_length"] = lines_ > 0 ? json::array({lengths_.min, lengths_.max}) : json(nullptr);
  j["declared"] = declared_ ? json{{"lines", declared_->lines}, {"pixels", declared_->pixels}, {"bands", declared_->bands}}
                            : json(nullptr);
  j["bands"] = json::array();
  for (const auto& [band, b] : bands_) {
    j["bands"].push_back({{"band", band},
                          {"lines", b.lines},
                          {"first", b.first},
                          {"last", b.last},
                          {"missing", b.in_order ? json(b.missing()) : json(nullptr)},
                          {"repeated", b.repeated},
                          {"in_order", b.in_order}});
    // The key appears only when statistics were asked for; null then marks a band beyond
    // max_stats_bands.
    if (stats_) j["bands"].back()["stats"] = b.values ? stats_json(b.values->total()) : json(nullptr);
  }
  // Comes before the state is set, so an extra member named "state" would be overwritten, while
  // one named like an earlier member replaces that member.
  for (const auto& [key, value] : extra.items()) j[key] = value;
  // A damaged scene is not also called incomplete: lines lost after the damage would only repeat
  // it.
  const std::vector<std::string> reasons = !end.damage ? incomplete_reasons() : std::vector<std::string>{};
  const bool intact = !end.damage && lines_ > 0 && reasons.empty();  // as intact(end) says
  json state = {{"intact", intact}, {"incomplete", !reasons.empty()}, {"reasons", reasons}};
  if (end.damage) {
    state["offset"] = end.damage->offset;
    state["record"] = end.damage->record;
    state["message"] = damage_message(end);
    // The walk's own words are added only where damage_message() replaced them with others.
    if (state["message"] != end.damage->what()) state["detail"] = end.damage->what();
  }
  j["state"] = state;
  return j;
}

namespace {

struct moments {
  std::uint64_t zeros = 0, counted = 0;
  int min = 0, max = 0;
  double mean = 0, stddev = 0;
};

// Of the values that are not 0; stddev over the values themselves (the
// population's), as image tools give it.
moments moments_of(const histogram& h) {
  moments m;
  m.zeros = h[0];
  double sum = 0, squares = 0;
  for (int v = 1; v < 256; ++v) {
    const auto n = h[static_cast<std::size_t>(v)];
    if (n == 0) continue;
    // Values are visited in rising order, so the first one found is the minimum and the last one
    // the maximum.
    if (m.counted == 0) m.min = v;
    m.max = v;
    m.counted += n;
    sum += static_cast<double>(n) * v;
    squares += static_cast<double>(n) * v * v;
  }
  if (m.counted > 0) {
    m.mean = sum / static_cast<double>(m.counted);
    // Rounding can leave the difference just below 0 when the values are all alike; its square
    // root would be NaN, hence the floor at 0.
    m.stddev = std::sqrt(std::max(0.0, squares / static_cast<double>(m.counted) - m.mean * m.mean));
  }
  return m;
}

std::string two_decimals(double v) {
  char s[64];
  std::snprintf(s, sizeof s, "%.2f", v);
  return s;
}

}  // namespace

std::string scene_summary::stats_text(const histogram& h) {
  const moments m = moments_of(h);
  // Leaves before the percentiles below, which are dereferenced without a check.
  if (m.counted == 0) return "no value but 0, zeros " + std::to_string(m.zeros);
  // saturated: at the camera's most, 255, which is no measure of the ground
  return "min " + std::to_string(m.min) + ", max " + std::to_string(m.max) + ", mean " + two_decimals(m.mean) +
         ", stddev " + two_decimals(m.stddev) + ", zeros " + std::to_string(m.zeros) + ", saturated " +
         std::to_string(h[255]) + ", p2 " + std::to_string(*percentile(h, 2)) + ", p50 " +
         std::to_string(*percentile(h, 50)) + ", p98 " + std::to_string(*percentile(h, 98));
}

nlohmann::ordered_json scene_summary::stats_json(const histogram& h) {
  using json = nlohmann::ordered_json;
  const moments m = moments_of(h);
  // Rounds to two places but stays a number: 12.3456 becomes 1235 / 100 = 12.35.
  auto rounded = [](double v) { return std::round(v * 100) / 100; };
  // The conditional evaluates just the chosen side, so with no value but 0 no percentile is
  // dereferenced and null is written.
  const bool any = m.counted > 0;
  return {{"min", any ? json(m.min) : json(nullptr)},
          {"max", any ? json(m.max) : json(nullptr)},
          {"mean", any ? json(rounded(m.mean)) : json(nullptr)},
          {"stddev", any ? json(rounded(m.stddev)) : json(nullptr)},
          {"zeros", m.zeros},
          {"saturated", h[255]},
          {"p2", any ? json(*percentile(h, 2)) : json(nullptr)},
          {"p50", any ? json(*percentile(h, 50)) : json(nullptr)},
          {"p98", any ? json(*percentile(h, 98)) : json(nullptr)},
          {"histogram", h}};
}
