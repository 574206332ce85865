// scene/: what a scene is (summary, statistics, leader, place on the map, report). Uses records/, support/.
//
// The scene summary (--info): what a scene holds and whether it is whole,
// gathered by one walk over its records without touching the pixels.
//
// A consumer of the record walk. It counts records by kind, the line
// records' lengths and pixel counts, and for each band number its lines:
// how many, the lowest and highest, and whether their numbers go up; and
// it reads the image's size as the file's first record declares it. A
// scene is intact when nothing is damaged, every band holds each of its
// lines once and in order, and the declared bands are all there, ending at
// the declared line; otherwise it is damaged or incomplete, with reasons.
// Memory stays bounded whatever the input: at most one entry for each of
// the 65536 band numbers, and at most max_kept lost or repeated line
// ranges kept to count them across bands.
#pragma once

#include <cstdint>
#include <array>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "scene/histogram.h"

#include "records/record_walk.h"
#include "support/output_stream.h"

// What an input that does not start with a SPOT record is told.
inline constexpr const char not_a_scene_message[] =
    "the input does not start with a SPOT record; is it a SPOT image file?";
// What a scene without a leader beside it is told.
inline constexpr const char no_leader_message[] = "no leader beside the scene";
// "cut short: 34,025,014 of 48,605,400 bytes: copy it again"
std::string cut_short_message(std::uint64_t bytes, std::uint64_t declared);

class scene_summary final : public record_consumer {
 public:
  // With `stats`, it also counts each band's pixel values (--stats), for
  // at most max_stats_bands bands.
  explicit scene_summary(bool stats = false) : stats_(stats) {}
  static constexpr std::size_t max_stats_bands = 256;

  void header_record(const header_info& header) override;
  bool handle_line_record(const line_record& line) override;
  void other_record(std::int32_t length) override;

  // How the walk ended: intact at the end of the input, or at a damaged
  // record.
  struct ending {
    std::uint64_t bytes = 0;  // the input's size
    std::optional<damage_error> damage;
    // A compressed input: its format, the bytes it stands for (bytes is
    // then its compressed size), and why it stopped short, if it did.
    const char* compression = nullptr;
    std::uint64_t unpacked = 0;
    std::string complaint;
    // The input's first bytes are a header or line record's prefix (or it
    // had none to look at): a SPOT file, however damaged.
    bool starts_as_scene = true;
  };

  // Called once the walk has ended: a line record the walk handed on and
  // then found damaged in its last bytes is not counted.
  void close(const ending& end);

  // What a damaged scene's damage means, the same words wherever a scene
  // is described: an input that does not start with a SPOT record is
  // asked whether it is one; a file shorter than its first record declares
  // (and that ended inside a record) is cut short, by so many bytes; any
  // other damage is the walk's own message.
  std::string damage_message(const ending& end) const;

  // The file's size as its first record declares it (the record's length,
  // then its record count times their length, where the count is the bands
  // times the lines); empty where it declares none.
  std::optional<std::uint64_t> declared_bytes() const { return declared_bytes_; }
  // The same, from the first record's first bytes (prefix included).
  static std::optional<std::uint64_t> read_declared_bytes(std::span<const unsigned char> head);

  // The image's size as the file's first record declares it, where it
  // declares all three as positive integers.
  struct declared_size {
    std::int64_t lines = 0, pixels = 0, bands = 0;
  };
  const std::optional<declared_size>& declared() const { return declared_; }
  // The size a descriptor record declares, from its first bytes (prefix
  // included): bands, lines per band and pixels per line as right-aligned
  // decimal text at 232, 236 and 248.
  static std::optional<declared_size> read_declared(std::span<const unsigned char> head);

  // Why a scene that is not damaged is not whole ("1 line missing", ...),
  // in the order the summary gives them; empty for a whole scene.
  std::vector<std::string> incomplete_reasons() const;

  // True when the scene is whole: it ended at a record boundary, held at
  // least one line record, and is not incomplete.
  bool intact(const ending& end) const { return !end.damage && lines_ > 0 && incomplete_reasons().empty(); }

  // The summary as "key: value" lines, or as one JSON object. `extra`
  // (lines, or members of the object) goes before the state.
  void write_text(output_stream& out, const std::string& file, const ending& end,
                  const std::string& extra = "") const;
  nlohmann::ordered_json to_json(const std::string& file, const ending& end,
                                 const nlohmann::ordered_json& extra) const;
  // "3000 lines of 3000 pixels, 3 bands"; empty when nothing is declared.
  std::string declared_text() const;

  // What the line records hold, for comparing with what a leader declares.
  struct band_count {
    std::int32_t band;
    std::uint64_t lines;
  };
  std::vector<band_count> band_counts() const;
  bool has_lines() const { return lines_ > 0; }
  std::int32_t min_pixels() const { return pixels_.min; }
  std::int32_t max_pixels() const { return pixels_.max; }

 private:
  struct range {
    std::int32_t min = 0, max = 0;
    void add(std::int32_t v, bool first) {
      if (first || v < min) min = v;
      if (first || v > max) max = v;
    }
  };
  struct band_lines {
    std::uint64_t lines = 0;
    std::int32_t first = 0, last = 0;  // lowest and highest line number
    std::int32_t previous = 0;         // line number of the band's last record
    std::uint64_t repeated = 0;        // records with the previous record's number
    bool in_order = true;              // numbers never went down
    // The band's pixel values, with --stats.
    std::unique_ptr<value_counter> values;
    // While the numbers never went down: the runs of line numbers skipped
    // and the numbers repeated, as [from, to] ranges.
    std::vector<std::pair<std::int32_t, std::int32_t>> gaps, repeats;
    // Lines between the lowest and highest that no record carries; exact
    // while the numbers never went down.
    std::uint64_t missing() const {
      const auto span = static_cast<std::uint64_t>(static_cast<std::int64_t>(last) - first + 1);
      const std::uint64_t distinct = lines - repeated;
      return span > distinct ? span - distinct : 0;
    }
  };

  void count(const line_record& line);
  void count_pending();
  // Keeps [from, to] in `ranges`, joined to the last range where they
  // touch, while fewer than max_kept are kept in all.
  void keep(std::vector<std::pair<std::int32_t, std::int32_t>>& ranges, std::int32_t from, std::int32_t to);

  // "band 1 stats: min 12, ..." and its JSON form, from a band's values.
  static std::string stats_text(const histogram& h);
  static nlohmann::ordered_json stats_json(const histogram& h);

  bool stats_ = false;
  std::vector<unsigned char> pending_pixels_;  // of the pending record, with --stats
  std::size_t stats_bands_ = 0;
  static constexpr std::size_t max_kept = 65536;
  std::size_t kept_ = 0;
  bool overflow_ = false;  // more ranges than max_kept: counts across bands are lower bounds
  std::optional<declared_size> declared_;
  std::optional<std::uint64_t> declared_bytes_;

  // The last line record handed on, counted once the walk goes past it.
  std::optional<line_record> pending_;
  std::uint64_t handed_ = 0;  // records handed on so far
  std::uint64_t headers_ = 0, lines_ = 0, others_ = 0;
  bool colour_ = false;
  range pixels_, lengths_;
  std::map<std::int32_t, band_lines> bands_;
};
