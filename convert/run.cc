#include "convert/run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "convert/conversion_state.h"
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
  return -1;
}

}  // namespace

int run(int argc, char** argv, output_stream& out, output_stream& err, input_stream* input) {
  try {
    switch (pgm_init(&argc, argv)) {
      case pgm_init_result::show_help:
        out.write(usage_text);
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

  conversion_state state;
  const char* path = nullptr;
  try {
    path = parse_arguments(state, argc, argv);
  } catch (const usage_error&) {
    say(err, usage_text);
    return 1;
  }

  fd_closer closer;
  std::optional<input_stream> opened;
  try {
    out.require_open();
  } catch (const fatal_error& e) {
    say(err, std::string("bandpeel: ") + e.what() + "\n");
    return 1;
  }
  if (input == nullptr) {
    closer.fd = open_input(path, err);
    if (closer.fd < 0) return 1;
    input = &opened.emplace(closer.fd);
  }
  input->set_drain(&out);  // rows are queued by reference into its buffer
  state.infile = input;
  state.out = &out;
  state.err = &err;

  try {
    scan_records(state);
    finish_image(state);
    return 0;
  } catch (const fatal_error& e) {
    // What was written before the failure still goes out, as it would from
    // a stream flushed at exit; the status tells it is not an image.
    try {
      out.flush();
    } catch (const fatal_error&) {
    }
    say(err, std::string("bandpeel: ") + e.what() + "\n");
    return 1;
  }
}
