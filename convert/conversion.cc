#include "convert/conversion.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bitset>
#include <cerrno>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "convert/target_grid.h"
#include "image/band_source.h"
#include "image/composite_source.h"
#include "image/row_count.h"
#include "records/record_layout.h"
#include "records/record_walk.h"
#include "scene/bands.h"
#include "scene/leader.h"
#include "scene/placement.h"
#include "scene/reflectance.h"
#include "scene/text_fields.h"
#include "scene/window_histogram.h"
#include "support/pm.h"

int open_scene(const char* path, int& problem) {
  problem = 0;
  if (std::strcmp(path, "-") == 0) return STDIN_FILENO;
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    problem = errno;
    return -1;
  }
  struct stat st {};
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    close(fd);
    problem = EISDIR;
    return -1;
  }
  return fd;
}

bool starts_as_scene(input_stream& input) {
  std::size_t available = 0;
  const unsigned char* head = input.peek(record_prefix_bytes, available);
  if (available == 0) return !input.failed();  // empty, or a compressed stream that gives nothing
  if (available < 6) return false;
  return (head[4] == header_code_1 && head[5] == header_code_2) || (head[4] == line_code_1 && head[5] == line_code_2);
}

described_scene::described_scene(input_stream& input, const std::string& leader_path, bool stats)
    : summary(stats) {
  input.decompress();
  end.starts_as_scene = starts_as_scene(input);
  try {
    scan_records(input, summary);
  } catch (const damage_error& e) {
    end.damage = e;
    // count the bytes after the damage too: the summary gives the input's size
    input.skip(std::numeric_limits<std::uint64_t>::max() / 2);
  }
  note_input_end(input, end);
  summary.close(end);
  if (!leader_path.empty()) lead = read_leader(leader_path);
}

void note_input_end(input_stream& input, scene_summary::ending& end) {
  end.bytes = input.offset();
  if (input.compression() != nullptr) {
    end.compression = input.compression();
    end.unpacked = end.bytes;
    end.bytes = input.compressed_bytes();
    end.complaint = input.complaint();
  }
}

std::string leader_for(const conversion_state& settings, const char* path) {
  return settings.leader != nullptr ? settings.leader : leader_beside(path);
}

namespace {

// The first bytes of the input's first record where it is a header record,
// read without taking any; empty otherwise.
std::span<const unsigned char> first_header(input_stream& input) {
  std::size_t available = 0;
  const unsigned char* head = input.peek(header_info::head_bytes, available);
  if (available < record_prefix_bytes || head[4] != header_code_1 || head[5] != header_code_2) return {};
  return {head, std::min<std::size_t>(available, decode_u32_be(head + 8))};
}

}  // namespace

std::optional<scene_summary::declared_size> declared_scene_size(input_stream& input) {
  const auto head = first_header(input);
  if (head.empty()) return std::nullopt;
  return scene_summary::read_declared(head);
}

namespace {
std::size_t held_bytes_bound = default_max_held_bytes;
}  // namespace

std::size_t max_held_bytes() { return held_bytes_bound; }
void set_max_held_bytes(std::size_t bytes) { held_bytes_bound = bytes; }

std::optional<std::int64_t> declared_rows(input_stream& input, std::int32_t first_line) {
  const auto declared = declared_scene_size(input);
  if (!declared || declared->lines < first_line) return std::nullopt;
  return declared->lines - first_line + 1;
}

std::optional<std::uint64_t> declared_image_bytes(input_stream& input, const conversion_state& settings) {
  const auto declared = declared_scene_size(input);
  if (!declared) return std::nullopt;
  const std::int64_t first = first_window_line(settings);
  const std::int64_t last = settings.lastline == 0 ? declared->lines : std::min<std::int64_t>(settings.lastline, declared->lines);
  const std::int64_t columns = std::min<std::int64_t>(settings.lastcol == 0 ? declared->pixels : settings.lastcol,
                                                      declared->pixels) - std::max(0, settings.firstcol);
  if (last < first || columns <= 0) return 0;
  const std::int64_t s = settings.shrink;
  return static_cast<std::uint64_t>((last - first + 1 + s - 1) / s) * static_cast<std::uint64_t>((columns + s - 1) / s) *
         (settings.rgb ? 3U : 1U);
}

namespace {

// "1, 2, 3": the bands seen, at most ten, then ", ...".
std::string bands_text(const std::bitset<65536>& bands_seen) {
  std::string seen;
  int listed = 0;
  for (std::size_t i = 0; i < bands_seen.size(); ++i) {
    if (!bands_seen[i]) continue;
    if (listed == 10) {
      seen += ", ...";
      break;
    }
    seen += (listed++ == 0 ? "" : ", ") + std::to_string(static_cast<int>(i) - 32768);
  }
  return listed == 0 ? "no band seen" : "bands seen: " + seen;
}

// How messages name the input: as given, or "standard input" for "-".
std::string input_name(const char* path) { return std::strcmp(path, "-") == 0 ? "standard input" : path; }

// Two consumers of one walk; it goes on while either wants it to.
class both final : public record_consumer {
 public:
  both(record_consumer* a, record_consumer* b) : a_(a), b_(b) {}
  void header_record(const header_info& header) override {
    if (a_ != nullptr) a_->header_record(header);
    if (b_ != nullptr) b_->header_record(header);
  }
  bool handle_line_record(const line_record& line) override {
    const bool a = a_ != nullptr && a_->handle_line_record(line);
    const bool b = b_ != nullptr && b_->handle_line_record(line);
    return a || b;
  }
  void other_record(std::int32_t length) override {
    if (a_ != nullptr) a_->other_record(length);
    if (b_ != nullptr) b_->other_record(length);
  }

 private:
  record_consumer* a_;
  record_consumer* b_;
};

// The image's consumer and one fed alongside it: a failure of the image's
// (a band it lacks, an image too large to hold) ends only the image; the
// walk goes on for the other, and the failure is thrown after it.
class image_and_alongside final : public record_consumer {
 public:
  image_and_alongside(record_consumer& image, record_consumer& other) : image_(&image), other_(other) {}
  void header_record(const header_info& header) override {
    guarded([&] { image_->header_record(header); });
    other_.header_record(header);
  }
  bool handle_line_record(const line_record& line) override {
    bool more = false;
    guarded([&] { more = image_->handle_line_record(line); });
    if (!more) image_ = nullptr;  // the image has all it wants
    return other_.handle_line_record(line) || image_ != nullptr;
  }
  void other_record(std::int32_t length) override {
    guarded([&] { image_->other_record(length); });
    other_.other_record(length);
  }
  // Throws the image's failure, if it had one.
  void rethrow() const {
    if (failure_) std::rethrow_exception(failure_);
  }

 private:
  template <typename F>
  void guarded(F f) {
    if (image_ == nullptr) return;
    try {
      f();
    } catch (const fatal_error&) {
      failure_ = std::current_exception();
      image_ = nullptr;
    }
  }
  record_consumer* image_;
  record_consumer& other_;
  std::exception_ptr failure_;
};

}  // namespace

namespace {

std::string units_option(pixel_units u) {
  return u == pixel_units::reflectance ? "--units=reflectance" : "--units=radiance";
}

// The 16-bit samples of a TIFF in physical units: each band's value for
// each digital number (0 and 255, no data and saturated, are 0), over its
// scale: radiance in hundredths of W m-2 sr-1 um-1, reflectance in ten
// thousandths; and what they stand for, in the metadata.
void describe_units(described_image& d, const leader_facts& f, const std::vector<int>& bands,
                    const conversion_state& s) {
  const bool reflectance = s.units == pixel_units::reflectance;
  const double scale = reflectance ? 0.0001 : 0.01;
  std::vector<band_reflectance> terms;
  std::string why;
  if (reflectance) {
    const auto t = reflectance_of(f, bands, s.gains, why);
    if (!t) throw request_error("--units=reflectance: no reflectance: " + why);
    terms = t->bands;
    d.tiff.metadata.emplace_back("EARTH_SUN_DISTANCE_AU", fixed(t->distance, 6));
  } else {
    auto t = radiance_of(f, bands, s.gains, why);
    if (!t) throw request_error("--units=radiance: no radiance: " + why);
    terms = std::move(*t);
  }
  sample_tables tables{};
  std::string gains;
  for (std::size_t c = 0; c < terms.size() && c < 3; ++c) {
    const band_reflectance& t = terms[c];
    for (int dn = 1; dn < 255; ++dn)
      tables[c][static_cast<std::size_t>(dn)] =
          static_cast<std::uint16_t>(std::clamp(std::lround(t.of(dn) / scale), 1L, 65535L));
    d.tiff.scale_offset.emplace_back(scale, 0.0);
    gains += (gains.empty() ? "" : ", ") + short_decimal(t.gain);
    auto& items = d.tiff.band_metadata[c];
    items.emplace_back("CALIBRATION_GAIN_USED", short_decimal(t.gain));
    if (reflectance) items.emplace_back("SOLAR_IRRADIANCE", short_decimal(t.esun));
  }
  d.tiff.wide = tables;
  d.tiff.unit = reflectance ? "" : "W m-2 sr-1 um-1";
  d.tiff.metadata.emplace_back("UNITS", reflectance ? "top-of-atmosphere reflectance" : "radiance, W m-2 sr-1 um-1");
  d.tiff.metadata.emplace_back("CALIBRATION_GAINS",
                               (s.gains.empty() ? "the leader's: " : "given (--gains): ") + gains);
}

}  // namespace

std::string conversion::saturated_note() const {
  std::string s;
  if (settings.units == pixel_units::dn) return s;
  const std::vector<int> bands = settings.rgb ? std::vector<int>(settings.rgb_bands.begin(), settings.rgb_bands.end())
                                              : std::vector<int>{settings.band};
  for (std::size_t c = 0; c < bands.size() && c < 3; ++c)
    if (saturated_[c] > 0)
      s += "bandpeel: " + std::to_string(saturated_[c]) + " saturated pixels (255) of band " +
           std::to_string(bands[c]) + " masked as no data\n";
  return s;
}

// What the TIFF says besides its pixels: where they lie (the placement the
// leader's points give, shifted to the window and scaled by the shrink),
// the bands' names and the scene's facts. Without a placement, a note; a
// north-up image needs one.
void conversion::describe_image(std::int32_t window_rows) {
  const bool north_up = settings.north_up != resampling::none;
  described_image& d = described_.emplace();
  d.rows = window_rows < 0 ? 0 : (window_rows + settings.shrink - 1) / settings.shrink;
  d.max_north_up_bytes = max_held_bytes();
  d.dropped = &held_dropped_;
  const std::string leader_path = leader_for(settings, path);
  leader l;
  if (!leader_path.empty()) l = read_leader(leader_path);
  const std::optional<std::string> mode = l.error.empty() ? l.facts.mode : std::nullopt;
  const std::vector<int> bands = settings.rgb ? std::vector<int>(settings.rgb_bands.begin(), settings.rgb_bands.end())
                                              : std::vector<int>{settings.band};
  for (const int band : bands) {
    d.tiff.band_names.push_back(band_name(mode, band));
    d.tiff.band_metadata.push_back(l.error.empty() ? band_items(l.facts, band) : tiff_description::items{});
    d.tiff.band_metadata.back().insert(d.tiff.band_metadata.back().begin(), {"BAND", std::to_string(band)});
  }
  std::string unplaced;  // why the image is not placed
  if (leader_path.empty()) {
    unplaced = no_leader_message;
  } else if (!l.error.empty()) {
    unplaced = "leader " + l.file + ": " + l.error;
  } else {
    d.tiff.metadata = leader_items(l.facts);
    if (l.facts.acquired && l.facts.acquired->size() >= 19) {
      // TIFF's own form: "YYYY:MM:DD HH:MM:SS"
      std::string t = l.facts.acquired->substr(0, 19);
      t[4] = t[7] = ':';
      t[10] = ' ';
      d.tiff.datetime = t;
    }
    std::string why;
    if (const std::optional<placement> pl = fit_placement(l.facts, &why)) {
      // output pixel corner (i, j) is the scene's raster point
      // x = Firstcol + shrink i, y = Firstline - 1 + shrink j
      const double s = settings.shrink, x0 = settings.firstcol, y0 = first_window_line(settings) - 1;
      d.tiff.place = window_place(pl->lon, pl->lat, x0, y0, s);
      if (north_up && map_grid_asked(settings.crs, settings.resolution))
        aim_at_map(d, l.facts, *pl, x0, y0, s, settings.crs, settings.resolution, settings.tiff);
    } else {
      unplaced = "leader " + l.file + " gives no placement (" + why + ")";
    }
  }
  if (settings.units != pixel_units::dn) {
    if (leader_path.empty() || !l.error.empty())
      throw request_error(units_option(settings.units) + " needs the scene's leader: " +
                          (leader_path.empty() ? std::string(no_leader_message) : "leader " + l.file + ": " + l.error));
    describe_units(d, l.facts, bands, settings);
    d.saturated = &saturated_;
  }
  if (unplaced.empty()) return;
  if (north_up)
    throw request_error((settings.crs != nullptr ? "--crs=" + std::string(settings.crs) : std::string("--north-up")) +
                        " needs the scene's place on the map: " + unplaced);
  if (settings.tiff) notes += "bandpeel: " + unplaced + ": the TIFF is not placed on the map\n";
}

// "no line of band 2 in lines 1 to 3000 of scene.dat (bands seen: 1, 3)":
// what was asked for, and what the scene holds.
std::string conversion::no_row_message() const {
  std::string s = settings.rgb ? "no line of bands " + std::to_string(settings.rgb_bands[0]) + ", " +
                                     std::to_string(settings.rgb_bands[1]) + ", " +
                                     std::to_string(settings.rgb_bands[2])
                               : "no line of band " + std::to_string(settings.band);
  s += " in lines " + std::to_string(first_window_line(settings)) + " to " +
       (settings.lastline == 0 ? std::string("the end") : std::to_string(settings.lastline));
  return s + " of " + input_name(path) + " (" + bands_text(source->bands_seen()) + ")";
}

// Converts `input` into the image on `out`.
void conversion::run(input_stream& input) {
  // a compressed stream is read as it is; an archive of files is not
  if (const char* format = input.decompress(); format != nullptr && std::strcmp(format, "zip") == 0)
    pm_error("input is compressed (zip); decompress it first, e.g. unzip -p FILE | bandpeel -2 -");
  starts_as_scene_ = starts_as_scene(input);
  if (const auto head = first_header(input); !head.empty()) declared_bytes_ = scene_summary::read_declared_bytes(head);
  // A stretch reads the scene once where the image it makes is small (as
  // the first record declares the scene: at most max_held_bytes) or the
  // input is a pipe: the window's values are counted as the rows go by,
  // and the image is held in memory until they are all counted (see
  // hold_stage.h). A larger image from a regular file takes two passes.
  // A browse image to the last line (shrunk by 4 or more) is held too,
  // rather than have its rows counted first.
  const bool small = max_held_bytes() > 0 && [&] {
    const auto bytes = declared_image_bytes(input, settings);
    return bytes ? *bytes <= max_held_bytes() : settings.shrink >= 4;
  }();
  // A north-up image needs the window's height before its first row: from
  // a regular file, its rows are counted first.
  const bool north_up = settings.north_up != resampling::none;
  const bool one_pass = settings.stretch && (!input.can_rewind() || (small && !north_up));
  const bool browse =
      count_first && settings.lastline == 0 && input.can_rewind() && settings.shrink >= 4 && small && !north_up;
  const bool hold = one_pass || browse;
  // A first pass, where the input can be read twice: the rows of an
  // image to the last line, counted so that the header can say its
  // height, and the histograms a two-pass stretch needs before the first
  // row. A held image's height is the rows it holds.
  // A TIFF is written whole at its end, so it needs no height first; it
  // ends as one whose rows were counted first would (see below).
  const bool tiff_uncounted = count_first && settings.tiff && !north_up && settings.lastline == 0 && input.can_rewind() && !hold;
  const bool count_rows =
      ((count_first && !settings.tiff) || north_up) && settings.lastline == 0 && input.can_rewind() && !hold;
  std::int32_t rows_expected = -1;
  if (count_rows || (settings.stretch && !one_pass)) {
    row_count count(settings);
    window_histogram values(settings);
    both first_pass(count_rows ? &count : nullptr, settings.stretch ? &values : nullptr);
    counting_aside aside(input, settings.stretch ? &values : nullptr);
    bool damaged = false;
    try {
      // a count alone reads the records' first bytes, not their pixels
      scan_records(input, first_pass, first_window_line(settings), wanted_band(), !settings.stretch);
      if (count_rows) count.finish();
    } catch (const band_lacking& e) {
      lacking(e, count.bands_seen());
    } catch (const damage_error&) {
      // Where the image can be mended, or only the stretch was counted,
      // the conversion runs on to the damage and leaves the rows before
      // it; elsewhere nothing is written.
      if (count_rows && !out.can_rewrite()) throw;
      damaged = true;
    }
    if (!input.rewind()) pm_error("seek error");
    if (count_rows) rows_expected = damaged ? -1 : count.rows();
    stretch_ = stretch_of(values);
  } else if (settings.lastline == 0 && !out.can_rewrite() && !hold && !(settings.tiff && !north_up)) {
    // To the last line from a pipe to a pipe: the lines the scene
    // declares are the height.
    const auto rows = declared_rows(input, first_window_line(settings));
    if (!rows)
      pm_error("Lastline 0 needs a regular file as input or output",
               "write the image to a file, or give the last line instead of 0");
    declared_lines = *rows + first_window_line(settings) - 1;
    rows_expected =
        static_cast<std::int32_t>(std::min<std::int64_t>(*rows, std::numeric_limits<std::int32_t>::max()));
  }
  // rows are queued by reference into the input's buffer until the run ends
  input.set_drain(&out);
  struct drain_ends {
    input_stream& input;
    ~drain_ends() { input.set_drain(nullptr); }
  } drain_ends{input};
  if (settings.tiff || north_up) {
    // the window's rows, which a north-up grid spans: from a pipe, the
    // lines the scene declares
    std::int32_t window_rows = settings.lastline != 0 ? settings.lastline - first_window_line(settings) + 1
                                                       : rows_expected;
    if (north_up && window_rows < 0) {
      const auto declared = declared_rows(input, first_window_line(settings));
      if (!declared)
        throw request_error("--north-up needs the window's last line: the scene declares no size",
                            "give the last line instead of 0");
      window_rows =
          static_cast<std::int32_t>(std::min<std::int64_t>(*declared, std::numeric_limits<std::int32_t>::max()));
    }
    describe_image(window_rows);
  }
  held_image held;
  if (one_pass) {
    held_values_ = std::make_unique<window_histogram>(settings);
    held.tables = [this] { return stretch_of(*held_values_); };
  }
  counting_aside held_aside(input, held_values_.get());
  if (hold) {
    held.height_known = settings.lastline != 0;
    held.mendable = out.can_rewrite() || settings.tiff;  // a TIFF is written whole at its end
    held.max_bytes = max_held_bytes();
    held.dropped = &held_dropped_;
    held.advice = input.can_rewind() ? "give a smaller window or a larger --shrink"
                                     : "read the scene from a regular file, which --stretch reads twice, or give a "
                                       "smaller window or a larger --shrink";
  }
  auto make_chain = [this, &held, hold](const image_size& size) {
    return make_output_chain(settings, out, size, settings.stretch && !hold ? &stretch_ : nullptr,
                             described_ ? &*described_ : nullptr, encoder, hold ? &held : nullptr);
  };
  // A held image or a TIFF to the last line says its report line where one
  // whose rows were counted first would: at the end, unless nothing is
  // written.
  const bool report_later = (hold || tiff_uncounted) && settings.lastline == 0;
  struct later {
    conversion& c;
    bool on;
    ~later() {
      if (!on || c.held_dropped_ || c.held_report_.empty()) return;
      try {
        c.report.write(c.held_report_);
        c.report.flush();
      } catch (...) {
      }
    }
  } say_later{*this, report_later};
  output_stream& source_report = report_later ? held_report_stream_ : report;
  if (settings.rgb) {
    source = std::make_unique<composite_source>(settings, source_report, make_chain, rows_expected);
  } else {
    source = std::make_unique<band_source>(settings, source_report, make_chain, rows_expected);
  }
  try {
    // the held stretch's values are counted in the same walk
    both with_values(source.get(), held_values_.get());
    record_consumer& consumer = held_values_ ? static_cast<record_consumer&>(with_values) : *source;
    if (alongside != nullptr) {
      image_and_alongside walk(consumer, *alongside);
      scan_records(input, walk);
      walk.rethrow();
    } else {
      scan_records(input, consumer, first_window_line(settings), wanted_band());
    }
    source->end_of_input();
  } catch (const band_lacking& e) {
    // a held image or a TIFF to the last line ends as one whose rows were
    // counted first: a line lacking a band leaves nothing written, and so
    // does damage where the output cannot be mended
    held_dropped_ = (hold || tiff_uncounted) && settings.lastline == 0;
    lacking(e, source->bands_seen());
  } catch (const damage_error&) {
    held_dropped_ = hold && settings.lastline == 0 && !out.can_rewrite() && !settings.tiff;
    throw;
  }
  if (source->ended_above_window() && !settings.window_given)
    notes += "bandpeel: lines after " + std::to_string(settings.lastline) +
             " not converted: give the window 0 1 0 0 for every line\n";
  if (!source->set_up()) pm_error("no line records in input");
  if (source->rows_written() == 0) throw request_error(no_row_message());
  source->finish();
}

stretch_tables conversion::stretch_of(const window_histogram& values) const {
  const auto h = values.channels();
  stretch_tables tables;
  for (std::size_t c = 0; c < 3; ++c) tables[c] = stretch_table(h[c], settings.stretch_low, settings.stretch_high);
  return tables;
}

std::string conversion::rows_left_out_message() const {
  if (!source || source->rows_left_out() == 0) return "";
  const std::int64_t n = source->rows_left_out();
  const std::string rows = std::to_string(n) + (n == 1 ? " row" : " rows");
  const std::string were = n == 1 ? "it was" : "they were";
  if (declared_lines)
    return "the scene holds " + rows + " more than the " + std::to_string(*declared_lines) +
           " lines its first record declares; " + were + " not written: write the image to a file to keep every row";
  // a window of fixed height, into which a line given twice (or out of
  // order) pushed more rows than its lines
  const std::int64_t first = first_window_line(settings), last = settings.lastline;
  return "lines " + std::to_string(first) + " to " + std::to_string(last) + " of " + input_name(path) + " hold " + rows +
         " more than the window's " + std::to_string(last - first + 1) +
         " lines (a line comes more than once, or out of order); " + were +
         " not written: give a later Lastline, or 0 for the last line, to keep every row";
}

// "line 12 of scene.dat lacks band 3 (bands seen: 1, 2)"
void conversion::lacking(const band_lacking& e, const std::bitset<65536>& bands_seen) const {
  throw request_error("line " + std::to_string(e.line) + " of " + input_name(path) + " lacks band " +
                      std::to_string(e.band) + " (" + bands_text(bands_seen) + ")");
}

void conversion::note_failure(input_stream& input, const fatal_error& e) {
  complaint = input.complaint();
  const auto* damage = dynamic_cast<const damage_error*>(&e);
  // ended inside a record: at the input's end, whose size then tells how
  // much is missing (a stream that stopped at a fault is no cut file)
  if (damage == nullptr || !complaint.empty() || !declared_bytes_ || !ended_inside_a_record(*damage)) return;
  input.skip(std::numeric_limits<std::uint64_t>::max() / 2);
  if (!input.failed()) input_bytes_ = input.offset();
}

// The lines that follow a fatal error's message: the numbers behind it,
// where a damaged record is, and what a message means for the band asked
// for.
std::string conversion::what_to_do(const fatal_error& e) const {
  const std::int32_t rows = source && !held_dropped_ ? source->rows_written() : 0;
  std::string lines;
  if (!e.advice.empty()) lines += "bandpeel: " + e.advice + "\n";
  if (const auto* damage = dynamic_cast<const damage_error*>(&e)) {
    lines += "bandpeel: in record " + std::to_string(damage->record) + " of " + input_name(path) +
             ", which starts at byte " + std::to_string(damage->offset) + "\n";
    if (!complaint.empty()) lines += "bandpeel: " + complaint + "\n";
    if (input_bytes_ && declared_bytes_ && *input_bytes_ < *declared_bytes_)
      lines += "bandpeel: " + cut_short_message(*input_bytes_, *declared_bytes_) + "\n";
    if (rows > 0) lines += "bandpeel: " + std::to_string(rows) + " rows were written before it\n";
    // the first record did not read: nothing says this is a SPOT file at all
    if (damage->record == 1 && !(source && source->set_up()) && !starts_as_scene_)
      lines += std::string("bandpeel: ") + not_a_scene_message + "\n";
  }
  if (!settings.rgb && settings.band < 1 && std::strncmp(e.what(), "no line of band ", 16) == 0) {
    const std::string n = std::to_string(settings.band < 0 ? -static_cast<std::int64_t>(settings.band) : 2);
    lines += "bandpeel: a band is written with a minus sign: -" + n + " selects band " + n + "\n";
  }
  return lines;
}
