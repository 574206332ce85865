/*
 * Tallies the records of a scene and each band's line numbers, then writes the result as text or
 * JSON. A line is held in pending_ and counted only when the next record or close() arrives,
 * because damage may turn out to lie in that very line. close() must therefore run before the
 * writers, or the last line is missing from their figures.
 */
#include "convert/scene_summary.h"

#include <nlohmann/json.hpp>

void scene_summary::header_record(bool colour) {
  count_pending();
  ++handed_;
  ++headers_;
  // With several headers, the last one decides.
  colour_ = colour;
}

bool scene_summary::handle_line_record(const line_record& line) {
  count_pending();
  ++handed_;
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
  // handed_ is the number of the last record received. If 500 came and the damage is in record
  // 500, the held line is dropped; damage in record 501 leaves it to be counted.
  if (end.damage && end.damage->record == handed_) pending_.reset();
  count_pending();
}

void scene_summary::count_pending() {
  if (pending_) count(*pending_);
  // Emptied after counting, so that a line is not counted twice; with nothing pending the call
  // does nothing.
  pending_.reset();
}

void scene_summary::count(const line_record& line) {
  // Taken before the increment, since it tells the ranges to start from this line.
  const bool first = lines_ == 0;
  ++lines_;
  pixels_.add(line.pixel_count, first);
  lengths_.add(line.length, first);
  auto [at, is_new] = bands_.try_emplace(line.band);
  band_lines& b = at->second;
  if (is_new) {
    b.first = b.last = line.number;
  } else {
    // Compares with the band's previous line only. Numbers 5, 6, 6, 8, 7 give one repeat, first 5
    // and last 8, and the closing 7 marks the band out of order; a repeat alone does not.
    if (line.number == b.previous) ++b.repeated;
    if (line.number < b.previous) b.in_order = false;
    if (line.number < b.first) b.first = line.number;
    if (line.number > b.last) b.last = line.number;
  }
  // Set only after the comparisons above, which need the old value.
  b.previous = line.number;
  ++b.lines;
}

namespace {

// Equal ends print as one number: "3000", else "2990 to 3000".
std::string span_text(std::int32_t min, std::int32_t max) {
  return min == max ? std::to_string(min) : std::to_string(min) + " to " + std::to_string(max);
}

}  // namespace

void scene_summary::write_text(output_stream& out, const std::string& file, const ending& end) const {
  std::string s = "file: " + file + "\n";
  s += "bytes: " + std::to_string(end.bytes) + "\n";
  // The total is summed from the counted records, not taken from handed_, which still includes a
  // line that close() dropped.
  s += "records: " + std::to_string(headers_ + lines_ + others_) + " (" + std::to_string(headers_) + " header, " +
       std::to_string(lines_) + " line, " + std::to_string(others_) + " other)\n";
  s += std::string("colour: ") + (colour_ ? "yes" : "no") + "\n";
  // Without a line the ranges hold nothing to show.
  if (lines_ > 0) {
    s += "pixels per line: " + span_text(pixels_.min, pixels_.max) + "\n";
    s += "record length: " + span_text(lengths_.min, lengths_.max) + "\n";
  }
  for (const auto& [band, b] : bands_) {
    s += "band " + std::to_string(band) + ": " + std::to_string(b.lines) + " lines, " + std::to_string(b.first) +
         " to " + std::to_string(b.last);
    // A count of missing lines is given only for a band in order; otherwise "out of order" stands
    // in its place.
    if (b.in_order && b.missing() > 0) s += ", " + std::to_string(b.missing()) + " missing";
    if (b.repeated > 0) s += ", " + std::to_string(b.repeated) + " repeated";
    if (!b.in_order) s += ", out of order";
    s += "\n";
  }
  // Damage is reported first, even when no line was counted before it.
  if (end.damage) {
    s += "state: damaged at byte " + std::to_string(end.damage->offset) + " (record " +
         std::to_string(end.damage->record) + "): " + end.damage->what() + "\n";
  } else {
    s += lines_ > 0 ? "state: intact\n" : "state: no line records\n";
  }
  out.write(s);
}

void scene_summary::write_json(output_stream& out, const std::string& file, const ending& end) const {
  using json = nlohmann::ordered_json;
  json j;
  j["file"] = file;
  j["bytes"] = end.bytes;
  j["records"] = {{"total", headers_ + lines_ + others_}, {"header", headers_}, {"line", lines_}, {"other", others_}};
  j["colour"] = colour_;
  // Null says that no line was counted, where the text form leaves the entry out.
  j["pixels_per_line"] = lines_ > 0 ? json::array({pixels_.min, pixels_.max}) : json(nullptr);
  j["record_length"] = lines_ > 0 ? json::array({lengths_.min, lengths_.max}) : json(nullptr);
  j["bands"] = json::array();
  for (const auto& [band, b] : bands_) {
    // For a band out of order "missing" is null, not 0, so that an unknown count is not read as
    // none missing.
    j["bands"].push_back({{"band", band},
                          {"lines", b.lines},
                          {"first", b.first},
                          {"last", b.last},
                          {"missing", b.in_order ? json(b.missing()) : json(nullptr)},
                          {"repeated", b.repeated},
                          {"in_order", b.in_order}});
  }
  json state = {{"intact", intact(end)}};
  // These three keys exist only for a damaged scene, so a reader must test for them.
  if (end.damage) {
    state["offset"] = end.damage->offset;
    state["record"] = end.damage->record;
    state["message"] = end.damage->what();
  }
  j["state"] = state;
  // A file name is bytes, not always UTF-8: what is not UTF-8 comes out as
  // U+FFFD, so that the output is always valid JSON.
  out.write(j.dump(2, ' ', false, json::error_handler_t::replace) + "\n");
}
