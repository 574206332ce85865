// The scene summary (--info): what a scene holds and whether it is whole,
// gathered by one walk over its records without touching the pixels.
//
// A consumer of the record walk. It counts records by kind, the line
// records' lengths and pixel counts, and for each band number its lines:
// how many, the lowest and highest, and whether their numbers go up.
// Memory stays bounded whatever the input: at most one entry for each of
// the 65536 band numbers.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "convert/record_walk.h"
#include "support/output_stream.h"

class scene_summary final : public record_consumer {
 public:
  void header_record(bool colour) override;
  bool handle_line_record(const line_record& line) override;
  void other_record(std::int32_t length) override;

  // How the walk ended: intact at the end of the input, or at a damaged
  // record.
  struct ending {
    std::uint64_t bytes = 0;  // input bytes read
    std::optional<damage_error> damage;
  };

  // Called once the walk has ended: a line record the walk handed on and
  // then found damaged in its last bytes is not counted.
  void close(const ending& end);

  // True when the scene is whole: it ended at a record boundary and held at
  // least one line record.
  bool intact(const ending& end) const { return !end.damage && lines_ > 0; }

  // Writes the summary as "key: value" lines, or as one JSON object.
  void write_text(output_stream& out, const std::string& file, const ending& end) const;
  void write_json(output_stream& out, const std::string& file, const ending& end) const;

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

  // The last line record handed on, counted once the walk goes past it.
  std::optional<line_record> pending_;
  std::uint64_t handed_ = 0;  // records handed on so far
  std::uint64_t headers_ = 0, lines_ = 0, others_ = 0;
  bool colour_ = false;
  range pixels_, lengths_;
  std::map<std::int32_t, band_lines> bands_;
};
