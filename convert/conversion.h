// One image made of one scene, from the first pass over the input to the
// messages that follow it: what the command line runs, and what a caller
// in the same process runs with an encoder of its own at the chain's end.
#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "convert/conversion_state.h"
#include "image/line_assembly.h"
#include "image/output_chain.h"
#include "image/row_source.h"
#include "scene/leader.h"
#include "scene/scene_report.h"
#include "scene/scene_summary.h"
#include "scene/window_histogram.h"
#include "support/fatal_error.h"
#include "support/input_stream.h"
#include "support/output_stream.h"

// Opens a scene named on the command line; "-" is standard input. Returns
// -1 with the system's reason in `problem` (a directory is no scene).
int open_scene(const char* path, int& problem);

// One scene read whole for its summary, with its leader where it has one.
struct described_scene {
  // Reads `input` to its end (a damaged record ends the summary, not the
  // run); `leader_path`, when not empty, names the leader; `stats` adds the
  // bands' statistics.
  described_scene(input_stream& input, const std::string& leader_path, bool stats);
  scene_summary summary;
  scene_summary::ending end;
  std::optional<leader> lead;
  // The scene's report, the scene named `name`.
  scene_report report(const std::string& name) const { return {name, summary, end, lead ? &*lead : nullptr}; }
};

// Fills the sizes of `end` from `input`, read to its end: the bytes read,
// and for a compressed input its format, the bytes it stood for, its own
// size and why it stopped short.
void note_input_end(input_stream& input, scene_summary::ending& end);

// True when the input's first bytes, read without taking any, are a SPOT
// record's prefix (its codes a header's or a line's), or there are none.
bool starts_as_scene(input_stream& input);

// The leader a run reads for the scene named `path`: the one the settings
// name, else the one beside it; empty for none.
std::string leader_for(const conversion_state& settings, const char* path);

// The bytes of the image the settings ask of the scene on `input`, after
// the shrink, as the input's first record declares the scene, read without
// taking any byte; empty when it declares nothing.
std::optional<std::uint64_t> declared_image_bytes(input_stream& input, const conversion_state& settings);

// The scene's size as the input's first record declares it, read without
// taking any byte; empty when it declares none.
std::optional<scene_summary::declared_size> declared_scene_size(input_stream& input);

// The largest image --stretch holds in memory to read a scene once: 64 MiB.
// Tests lower it (0: a regular file always takes two passes) to compare
// the two ways.
inline constexpr std::size_t default_max_held_bytes = std::size_t{64} << 20;
std::size_t max_held_bytes();
void set_max_held_bytes(std::size_t bytes);

// The rows of an image from line `first_line` to the last line, as the
// lines per band that the input's first record declares them, read without
// taking any byte (so from a pipe too); empty when it declares none, or
// fewer lines than that.
std::optional<std::int64_t> declared_rows(input_stream& input, std::int32_t first_line);

// One conversion: what the settings asked, and the row source that makes
// the image once it runs; `notes` are said after the image.
struct conversion {
  // `out` takes the image, `report` the report line (standard error, or
  // nowhere when quiet). `encoder`, when given, ends the chain instead of
  // the encoder the settings name; `out` then only says whether the image
  // can be mended in place.
  conversion(const conversion_state& settings, const char* path, output_stream& out, output_stream& report,
             encoder_maker encoder = {})
      : settings(settings), path(path), out(out), report(report), encoder(std::move(encoder)) {}

  const conversion_state& settings;
  const char* path;  // the input, as named
  output_stream& out;
  output_stream& report;
  encoder_maker encoder;
  // An image to the last line from a file is counted first, so that its
  // height is known before the first row; an encoder that grows with its
  // rows need not wait for that.
  bool count_first = true;
  std::unique_ptr<row_source> source;
  std::string notes;
  std::string complaint;  // of a compressed input that stopped short
  // Where the image's height is the lines the scene's first record
  // declares (to the last line, from a pipe to a pipe): how many.
  std::optional<std::int64_t> declared_lines;
  // Fed every record of the walk that makes the image, to the input's end
  // or its damage, whatever becomes of the image (the catalogue's summary
  // is counted in the same read); the image's own failure is thrown once
  // the walk is over. The input is then read once, so it must not rewind.
  record_consumer* alongside = nullptr;

  // After a run that returned: the error for rows the scene holds past the
  // lines it declares, which the image had no room for; empty when none.
  std::string rows_left_out_message() const;

  // Converts `input` into the image. Throws fatal_error: damage_error for
  // a damaged record, request_error for a band or window the scene cannot
  // give.
  void run(input_stream& input);

  // The notes that follow the image: the run's, then lines lost from the
  // scene; none where the image is not written, as where a first pass
  // stopped the run before the image.
  std::string all_notes() const {
    if (held_dropped_) return "";
    return notes + saturated_note() + (source ? source->lost_note() : "");
  }

  // A TIFF's or north-up image's facts (its placement among them), once
  // the run has set the image up.
  const std::optional<described_image>& described() const { return described_; }

  // After a fatal error: what the input says of it (a compressed stream's
  // complaint; where the input ended inside a record, its size), for
  // what_to_do.
  void note_failure(input_stream& input, const fatal_error& e);

  // The lines that follow a fatal error's message: the numbers behind it,
  // where a damaged record is, and what a message means for the band asked
  // for.
  std::string what_to_do(const fatal_error& e) const;

 private:
  void describe_image(std::int32_t window_rows);
  // Each channel's stretch, from the window's values.
  stretch_tables stretch_of(const window_histogram& values) const;
  // The one band the image takes, where it takes one.
  std::optional<std::int32_t> wanted_band() const {
    return settings.rgb ? std::nullopt : std::optional<std::int32_t>(settings.band);
  }
  std::string no_row_message() const;
  // In physical units: how many saturated pixels of each band were masked.
  std::string saturated_note() const;
  [[noreturn]] void lacking(const band_lacking& e, const std::bitset<65536>& bands_seen) const;

  stretch_tables stretch_{};  // each channel's, with a two-pass --stretch
  // The window's values, counted as the rows go by, with a one-pass --stretch.
  std::unique_ptr<window_histogram> held_values_;
  bool held_dropped_ = false;  // a held image, or a TIFF, that is not to be written
  std::string held_report_;    // its report line, said at the end
  output_stream held_report_stream_{&held_report_, false};
  std::optional<described_image> described_;  // a TIFF's facts, a north-up image's place
  std::array<std::uint64_t, 3> saturated_{};    // each channel's saturated pixels, masked
  bool starts_as_scene_ = true;                  // the input's first bytes are a SPOT record's
  std::optional<std::uint64_t> declared_bytes_;  // the file's size as its first record declares it
  std::optional<std::uint64_t> input_bytes_;     // its size, where it ended inside a record
};
