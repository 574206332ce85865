#include "convert/run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bitset>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "convert/arguments.h"
#include "convert/band_source.h"
#include "convert/composite_source.h"
#include "convert/conversion_state.h"
#include "convert/output_chain.h"
#include "convert/record_walk.h"
#include "convert/row_count.h"
#include "convert/leader.h"
#include "convert/scene_report.h"
#include "convert/scene_summary.h"
#include "support/pm.h"

namespace {

// Closes the input file, if this run opened one, when the run ends.
struct fd_closer {
  int fd = -1;
  ~fd_closer() {
    if (fd > STDERR_FILENO) close(fd);
  }
};

// Writes a message on the error stream. A failure to do so cannot be
// reported anywhere, so it is dropped; the exit status still tells.
void say(output_stream& err, const std::string& text) {
  try {
    err.write(text);
    err.flush();
  } catch (const fatal_error&) {
  }
}

// Opens the input named on the command line; "-" is standard input.
// Returns -1 after reporting a failure.
int open_input(const char* path, output_stream& err) {
  if (std::strcmp(path, "-") == 0) return STDIN_FILENO;
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  int problem = fd < 0 ? errno : 0;
  struct stat st {};
  if (fd >= 0 && fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    close(fd);
    problem = EISDIR;
  }
  if (problem == 0) return fd;
  say(err, std::string("fopen: ") + std::strerror(problem) + "\n");
  // "bandpeel -2" with the file forgotten takes "-2" for the file
  const bool band_like = path[0] == '-' && path[1] != '\0' && std::strspn(path + 1, "0123456789") == std::strlen(path + 1);
  if (problem == ENOENT && band_like) say(err, "bandpeel: no input file was given; give - to read standard input\n");
  return -1;
}

// The program that decompresses an input starting with a compressed file's
// magic bytes, or nullptr. Looks at the first bytes without taking them, so
// it works on a pipe.
const char* compressed_by(input_stream& input, const char** tool) {
  struct magic {
    const char* bytes;
    std::size_t size;
    const char* format;
    const char* tool;
  };
  static const magic magics[] = {
      {"\x1f\x8b", 2, "gzip", "zcat"},
      {"BZh", 3, "bzip2", "bzcat"},
      {"\xfd" "7zXZ\0", 6, "xz", "xzcat"},
      {"\x28\xb5\x2f\xfd", 4, "zstd", "zstdcat"},
      {"PK\x03\x04", 4, "zip", "unzip -p"},
  };
  std::size_t available = 0;
  const unsigned char* head = input.peek(6, available);
  for (const magic& m : magics) {
    if (available >= m.size && std::memcmp(head, m.bytes, m.size) == 0) {
      *tool = m.tool;
      return m.format;
    }
  }
  return nullptr;
}

// The summary of one scene read whole from `input`.
struct summarised {
  scene_summary summary;
  scene_summary::ending end;
};

void summarise(input_stream& input, summarised& s) {
  try {
    scan_records(input, s.summary);
  } catch (const damage_error& e) {
    s.end.damage = e;
    // count the bytes after the damage too: the summary gives the input's size
    input.skip(std::numeric_limits<std::uint64_t>::max() / 2);
  }
  s.end.bytes = input.offset();
  s.summary.close(s.end);
}

// Opens `path` for the summary; -1 with the system's reason in *problem.
int open_for_summary(const char* path, std::string* problem) {
  if (std::strcmp(path, "-") == 0) return STDIN_FILENO;
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  struct stat st {};
  int error = fd < 0 ? errno : 0;
  if (fd >= 0 && fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    close(fd);
    error = EISDIR;
  }
  if (error == 0) return fd;
  *problem = std::strerror(error);
  return -1;
}

// --info over the scenes named by `paths` (one or more): their summaries,
// with their leaders, as text blocks, JSON (one object, or one a line), or
// a STAC Item (a FeatureCollection for many). Returns the status: 0 only
// when every scene is whole. `given`, when not null, is read for the first
// path instead of opening it.
int describe(const conversion_state& settings, const std::vector<const char*>& paths, output_stream& out,
             output_stream& err, input_stream* given) {
  using json = nlohmann::ordered_json;
  const bool many = paths.size() > 1;
  const bool progress = many && err.is_terminal();
  int status = 0;
  std::vector<json> items;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const char* path = paths[i];
    if (progress) say(err, "\rscenes: " + std::to_string(i + 1) + " of " + std::to_string(paths.size()));
    fd_closer closer;
    std::optional<input_stream> opened;
    input_stream* input = i == 0 ? given : nullptr;
    if (input == nullptr) {
      std::string problem;
      closer.fd = open_for_summary(path, &problem);
      if (closer.fd < 0) {
        status = 1;
        if (!many) {
          say(err, "fopen: " + problem + "\n");
          return 1;
        }
        // in its place, and the run goes on
        if (settings.mode == output_mode::info) {
          out.write(std::string(i == 0 ? "" : "\n") + "file: " + path + "\nstate: cannot be opened: " + problem + "\n");
        } else if (settings.mode == output_mode::info_json) {
          const json j = {{"file", path},
                          {"state", {{"intact", false}, {"incomplete", false}, {"reasons", json::array()},
                                     {"error", "cannot be opened: " + problem}}}};
          out.write(j.dump(-1, ' ', false, json::error_handler_t::replace) + "\n");
        } else {
          say(err, std::string("bandpeel: ") + path + ": cannot be opened: " + problem + "\n");
        }
        continue;
      }
      input = &opened.emplace(closer.fd);
    }
    summarised s;
    summarise(*input, s);
    std::optional<leader> lead;
    const std::string leader_path = settings.leader != nullptr ? settings.leader : leader_beside(path);
    if (!leader_path.empty()) lead = read_leader(leader_path);
    const scene_report report{path, s.summary, s.end, lead ? &*lead : nullptr};
    if (!s.summary.intact(s.end)) status = 1;
    switch (settings.mode) {
      case output_mode::info:
        out.write((i == 0 ? "" : "\n") + report.as_text());
        break;
      case output_mode::info_json:
        // A file name is bytes, not always UTF-8: what is not UTF-8 comes
        // out as U+FFFD, so that the output is always valid JSON.
        out.write(report.as_json().dump(many ? -1 : 2, ' ', false, json::error_handler_t::replace) + "\n");
        break;
      default:
        if (many) {
          items.push_back(report.as_stac_item());
        } else {
          out.write(report.as_stac_item().dump(2, ' ', false, json::error_handler_t::replace) + "\n");
        }
        break;
    }
    out.flush();
  }
  if (settings.mode == output_mode::info_stac && many)
    out.write(stac_collection(std::move(items)).dump(2, ' ', false, json::error_handler_t::replace) + "\n");
  out.flush();
  if (progress) say(err, "\r\033[K");
  return status;
}

// "no line of band 2 in lines 1 to 3000 (bands seen: 1, 3)": what was asked
// for, and what the scene holds.
std::string no_row_message(const conversion_state& settings, const std::bitset<65536>& bands_seen) {
  std::string s = settings.rgb ? "no line of bands " + std::to_string(settings.rgb_bands[0]) + ", " +
                                     std::to_string(settings.rgb_bands[1]) + ", " +
                                     std::to_string(settings.rgb_bands[2])
                               : "no line of band " + std::to_string(settings.band);
  s += " in lines " + std::to_string(first_window_line(settings)) + " to " +
       (settings.lastline == 0 ? std::string("the end") : std::to_string(settings.lastline));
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
  return s + (listed == 0 ? " (no band seen)" : " (bands seen: " + seen + ")");
}

// One conversion: what the settings asked, and the row source that makes
// the image once it runs; `notes` are said after the image.
struct conversion {
  const conversion_state& settings;
  output_stream& out;
  output_stream& err;
  std::unique_ptr<row_source> source;
  std::string notes;

  // Converts `input` into the image on `out`.
  void run(input_stream& input) {
    const char* tool = nullptr;
    if (const char* format = compressed_by(input, &tool))
      pm_error(std::string("input is compressed (") + format + "); decompress it first, e.g. " + tool +
               " FILE | bandpeel -2 -");
    std::int32_t rows_expected = -1;
    if (settings.lastline == 0) {
      // To the last line: the header must say how many rows follow. Count
      // them first where the input can be read twice; else leave room in
      // the header and mend it at the end.
      if (input.can_rewind()) {
        row_count count(settings);
        scan_records(input, count);
        count.finish();
        if (!input.rewind()) pm_error("seek error");
        rows_expected = count.rows();
      } else if (!out.can_rewrite()) {
        pm_error("Lastline 0 needs a regular file as input or output");
      }
    }
    input.set_drain(&out);  // rows are queued by reference into its buffer
    auto make_chain = [this](const image_size& size) { return make_output_chain(settings, out, size); };
    if (settings.rgb) {
      source = std::make_unique<composite_source>(settings, err, make_chain, rows_expected);
    } else {
      source = std::make_unique<band_source>(settings, err, make_chain, rows_expected);
    }
    scan_records(input, *source);
    source->end_of_input();
    if (source->ended_above_window() && !settings.window_given)
      notes += "bandpeel: lines after " + std::to_string(settings.lastline) +
               " not converted: give the window 0 1 0 0 for every line\n";
    if (!source->set_up()) pm_error("no line records in input");
    if (source->rows_written() == 0) pm_error(no_row_message(settings, source->bands_seen()));
    source->finish();
  }

  // The lines that follow a fatal error's message: where a damaged record
  // is, and what a message means for the band asked for.
  std::string what_to_do(const fatal_error& e) const {
    const std::int32_t rows = source ? source->rows_written() : 0;
    std::string lines;
    if (const auto* damage = dynamic_cast<const damage_error*>(&e)) {
      lines += "bandpeel: in record " + std::to_string(damage->record) + ", which starts at byte " +
               std::to_string(damage->offset) + "\n";
      if (rows > 0) lines += "bandpeel: " + std::to_string(rows) + " rows were written before it\n";
      // the first record did not read: nothing says this is a SPOT file at all
      if (damage->record == 1 && !(source && source->set_up()))
        lines += "bandpeel: the input does not start with a SPOT record; is it a SPOT image file?\n";
    }
    if (!settings.rgb && settings.band < 1 && std::strncmp(e.what(), "no line of band ", 16) == 0) {
      const std::string n = std::to_string(settings.band < 0 ? -static_cast<std::int64_t>(settings.band) : 2);
      lines += "bandpeel: a band is written with a minus sign: -" + n + " selects band " + n + "\n";
    }
    return lines;
  }
};

}  // namespace

int run(int argc, char** argv, output_stream& out, output_stream& err, input_stream* input) {
  conversion_state settings;
  // -h asks for help only alone: elsewhere it may be a file's name
  if (argc == 2 && std::strcmp(argv[1], "-h") == 0) {
    static char help[] = "--help";
    argv[1] = help;
  }
  // The program's own options go first, so that "--" still stands for
  // pgm_init; a bad one is the usage error unless help is asked for.
  std::optional<usage_error> bad_option;
  try {
    take_options(settings, &argc, argv);
  } catch (const usage_error& e) {
    bad_option = e;
  }
  try {
    switch (pgm_init(&argc, argv)) {
      case pgm_init_result::show_help:
        out.write(help_text);
        out.flush();
        return 0;
      case pgm_init_result::show_version:
        out.write("bandpeel " BANDPEEL_VERSION "\n");
        out.flush();
        return 0;
      case pgm_init_result::convert:
        break;
    }
  } catch (const fatal_error& e) {
    say(err, std::string("bandpeel: ") + e.what() + "\n");
    return 1;
  }

  const char* path = nullptr;
  try {
    if (bad_option) throw *bad_option;
    path = parse_arguments(settings, argc, argv);
  } catch (const usage_error& e) {
    say(err, usage_text);
    if (*e.what() != '\0') say(err, std::string("bandpeel: ") + e.what() + "\n");
    return 1;
  }

  fd_closer closer;
  std::optional<input_stream> opened;
  try {
    out.require_open();
    // like a compressor, no image onto a terminal; a summary is text
    if (settings.mode == output_mode::image && out.is_terminal())
      pm_error("standard output is a terminal; redirect it to a file or a pipe");
  } catch (const fatal_error& e) {
    say(err, std::string("bandpeel: ") + e.what() + "\n");
    return 1;
  }
  if (settings.mode != output_mode::image) {
    std::vector<const char*> paths;
    for (int i = 1; i < argc; ++i) paths.push_back(argv[i]);
    try {
      return describe(settings, paths, out, err, input);
    } catch (const fatal_error& e) {
      say(err, std::string("bandpeel: ") + e.what() + "\n");
      return 1;
    }
  }
  if (input == nullptr) {
    closer.fd = open_input(path, err);
    if (closer.fd < 0) return 1;
    input = &opened.emplace(closer.fd);
  }
  conversion c{settings, out, err, nullptr, ""};
  try {
    c.run(*input);
    say(err, c.notes);
    return 0;
  } catch (const fatal_error& e) {
    // What was written before the failure still goes out, as it would from
    // a stream flushed at exit, and an image that promised more rows is
    // left a valid image of those it has, where the output allows; the
    // status tells the run failed. Notes and messages follow the image.
    try {
      out.flush();
    } catch (const fatal_error&) {
    }
    if (c.source) c.source->abandon();
    say(err, c.notes);
    say(err, std::string("bandpeel: ") + e.what() + "\n");
    say(err, c.what_to_do(e));
    return 1;
  }
}
