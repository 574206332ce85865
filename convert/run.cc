#include "convert/run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>


#include "convert/arguments.h"
#include "convert/catalog_run.h"
#include "convert/conversion.h"
#include "convert/conversion_state.h"
#include "scene/scene_report.h"
#include "support/fatal_error.h"
#include "support/pm.h"

void say(output_stream& err, const std::string& text) {
  try {
    err.write(text);
    err.flush();
  } catch (const fatal_error&) {
  }
}

namespace {

// Closes the input file, if this run opened one, when the run ends.
struct fd_closer {
  int fd = -1;
  ~fd_closer() {
    if (fd > STDERR_FILENO) close(fd);
  }
};

bool regular_file(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Opens the input named on the command line; "-" is standard input.
// Returns -1 after reporting a failure. `args` is the command line as
// given, for the hint when the input file was put first.
int open_input(const char* path, output_stream& err, const std::vector<std::string>& args) {
  int problem = 0;
  const int fd = open_scene(path, problem);
  if (fd >= 0) return fd;
  say(err, std::string("fopen: ") + std::strerror(problem) + "\n");
  say(err, std::string("bandpeel: cannot open ") + path + "\n");
  if (problem != ENOENT || !band_like(path)) return -1;
  // "bandpeel scene.dat -2": the file first, so "-2" was taken for it
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--") break;
    if (args[i][0] == '-' || !regular_file(args[i])) continue;
    std::string line = "bandpeel";
    for (std::size_t j = 0; j < args.size(); ++j)
      if (j != i) line += " " + args[j];
    say(err, "bandpeel: the input file comes last: " + line + " " + args[i] + "\n");
    return -1;
  }
  // "bandpeel -2" with the file forgotten takes "-2" for the file
  say(err, "bandpeel: no input file was given; give - to read standard input\n");
  return -1;
}


// --info over the scenes named by `paths` (one or more): their summaries,
// with their leaders, as text blocks, JSON (one object, or one a line), or
// a STAC Item (a FeatureCollection for many). Returns the status: 0 only
// when every scene is whole. `given`, when not null, is read for the first
// path instead of opening it.
int describe(const conversion_state& settings, const std::vector<const char*>& paths, output_stream& out,
             output_stream& err, input_stream* given) {
  const bool many = paths.size() > 1;
  const bool progress = many && err.is_terminal();
  int status = 0;
  stac_collection items;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const char* path = paths[i];
    if (progress) say(err, "\rscenes: " + std::to_string(i + 1) + " of " + std::to_string(paths.size()));
    fd_closer closer;
    std::optional<input_stream> opened;
    input_stream* input = i == 0 ? given : nullptr;
    if (input == nullptr) {
      int error = 0;
      closer.fd = open_scene(path, error);
      if (closer.fd < 0) {
        const std::string problem = std::strerror(error);
        status = 1;
        if (!many) {
          say(err, "fopen: " + problem + "\n");
          say(err, std::string("bandpeel: cannot open ") + path + "\n");
          return 1;
        }
        // in its place, and the run goes on
        if (settings.mode == output_mode::info) {
          out.write(std::string(i == 0 ? "" : "\n") + "file: " + path + "\nstate: cannot be opened: " + problem + "\n");
        } else if (settings.mode == output_mode::info_json) {
          out.write(unopened_json(path, problem) + "\n");
        } else {
          say(err, std::string("bandpeel: ") + path + ": cannot be opened: " + problem + "\n");
        }
        continue;
      }
      input = &opened.emplace(closer.fd);
    }
    const described_scene scene(*input, leader_for(settings, path), settings.stats);
    const scene_report report = scene.report(path);
    if (!scene.summary.intact(scene.end)) status = 1;
    switch (settings.mode) {
      case output_mode::info:
        if (i > 0) out.write("\n");  // a blank line between scenes
        out.write(report.as_text());
        break;
      case output_mode::info_json:
        out.write(report.as_json(many) + "\n");
        break;
      default:
        if (many) {
          items.add(report);
        } else {
          out.write(report.as_stac_item() + "\n");
        }
        break;
    }
    out.flush();
  }
  if (settings.mode == output_mode::info_stac && many)
    out.write(items.text() + "\n");
  out.flush();
  if (progress) say(err, "\r\033[K");
  return status;
}

// -o FILE: runs `body` with its output going to FILE. A regular file (or a
// new one) is written beside it, as FILE.partPID, and renamed into place
// once the run has written what standard output would have taken: the file
// is whole or not there. A run that writes nothing (a scene that cannot be
// opened, a write that fails) leaves FILE as it was. Anything else that
// can be written (a device, a pipe) is written as it is. Returns the run's
// status.
int convert(conversion_state& settings, const char* path, const std::string& read_as, int argc, char** argv,
            const std::vector<std::string>& as_given, output_stream& out, output_stream& err, input_stream* input);

template <typename Body>
int run_into_file(const std::string& file, output_stream& err, Body body) {
  const auto cannot = [&](const std::string& what) {
    say(err, "bandpeel: " + file + ": " + what + ": " + std::strerror(errno) + "\n");
    return 1;
  };
  struct stat st {};
  const bool exists = stat(file.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) {
    errno = EISDIR;
    return cannot("cannot be written");
  }
  if (exists && !S_ISREG(st.st_mode)) {
    fd_closer closer{open(file.c_str(), O_WRONLY | O_CLOEXEC)};
    if (closer.fd < 0) return cannot("cannot be written");
    output_stream out(closer.fd, 256 * 1024);
    return body(out);
  }
  const std::string temporary = file + ".part" + std::to_string(getpid());
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return cannot("cannot be written");
  if (exists) fchmod(fd, st.st_mode & 07777);  // as the file it takes the place of
  int status = 1;
  bool whole = false;
  {
    output_stream out(fd, 256 * 1024);
    status = body(out);
    try {
      out.flush();
      whole = out.accepted() > 0 && !out.failed();
    } catch (const fatal_error& e) {
      say(err, std::string("bandpeel: ") + e.what() + "\n");
      status = 1;
    }
  }
  if (close(fd) != 0 && whole) {
    whole = false;
    status = cannot("cannot be written");
  }
  if (whole && rename(temporary.c_str(), file.c_str()) != 0) {
    whole = false;
    status = cannot("cannot be put in place");
  }
  if (!whole) {
    unlink(temporary.c_str());
    say(err, "bandpeel: nothing written to " + file + ": it is as it was\n");
  }
  return status;
}

}  // namespace

int run(int argc, char** argv, output_stream& out, output_stream& err, input_stream* input) {
  conversion_state settings;
  const std::vector<std::string> as_given(argv + 1, argv + argc);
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
  std::string read_as;  // notes on window numbers read loosely
  try {
    if (bad_option) throw *bad_option;
    path = parse_arguments(settings, argc, argv, &read_as);
    if (settings.output != nullptr && settings.mode == output_mode::catalog)
      throw usage_error("-o names one file; --catalog writes into its folder, OUT");
    if (settings.north_up != resampling::none && settings.mode != output_mode::catalog &&
        leader_for(settings, path).empty())
    {
      const std::string message =
          (settings.crs != nullptr ? "--crs=" + std::string(settings.crs) : std::string("--north-up")) +
          " places the image by the scene's leader, and none is beside it: give it as --leader=FILE";
      throw usage_error(message.c_str());
    }
  } catch (const usage_error& e) {
    say(err, usage_text);
    if (*e.what() != '\0') say(err, std::string("bandpeel: ") + e.what() + "\n");
    return 1;
  }

  if (settings.mode == output_mode::catalog) return run_catalog(settings, std::vector<std::string>(argv + 1, argv + argc), err);
  if (settings.output != nullptr && std::strcmp(settings.output, "-") != 0)
    return run_into_file(settings.output, err,
                         [&](output_stream& file) { return convert(settings, path, read_as, argc, argv, as_given, file, err, input); });
  return convert(settings, path, read_as, argc, argv, as_given, out, err, input);
}

namespace {

// The run once its command line is read: the scene's image, or its
// description, into `out`.
int convert(conversion_state& settings, const char* path, const std::string& read_as, int argc, char** argv,
            const std::vector<std::string>& as_given, output_stream& out, output_stream& err, input_stream* input) {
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
  if (!settings.quiet) say(err, read_as);
  if (input == nullptr) {
    closer.fd = open_input(path, err, as_given);
    if (closer.fd < 0) return 1;
    input = &opened.emplace(closer.fd);
  }
  std::string discarded;
  output_stream nowhere(&discarded, false);
  conversion c(settings, path, out, settings.quiet ? nowhere : err);
  try {
    c.run(*input);
    if (!settings.quiet) say(err, c.all_notes());
    // the image is whole as it promised, but the scene held more
    if (const std::string left_out = c.rows_left_out_message(); !left_out.empty()) {
      say(err, "bandpeel: " + left_out + "\n");
      return 1;
    }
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
    c.note_failure(*input, e);
    if (!settings.quiet) say(err, c.all_notes());
    say(err, std::string("bandpeel: ") + e.what() + "\n");
    say(err, c.what_to_do(e));
    return 1;
  }
}

}  // namespace
