/*
 * Builds test input, runs the converter on it and captures what it writes. convert and run_args
 * call run inside the test process, collecting output, messages and status in an outcome, while
 * shell starts a real process and takes its standard error through a file. The helpers that need
 * files take their paths from temp_path, which puts them all in one folder per process.
 */
#include "tests/harness.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "convert/run.h"

namespace {

// Made on first use and removed at exit. Kept in a plain array: the exit
// handler runs after static strings are gone.
char folder_path[64];

std::string temp_folder() {
  if (folder_path[0] == '\0') {
    std::strcpy(folder_path, "/tmp/bandpeel-test-XXXXXX");
    if (mkdtemp(folder_path) == nullptr) throw std::runtime_error("mkdtemp failed");
    // The lambda captures nothing, since atexit takes a plain function pointer, so it reads the
    // global array.
    std::atexit([] { std::system((std::string("rm -rf ") + folder_path).c_str()); });
  }
  return folder_path;
}

}  // namespace

scene banded_scene(int lines, int bands, std::size_t pixels) {
  scene s;
  s.add_header(true);
  for (int line = 1; line <= lines; ++line)
    for (int band = 1; band <= bands; ++band) s.add_line(line, static_cast<std::int16_t>(band), pixels);
  return s;
}

scene small_scene() {
  scene s;
  s.add_header(true, 80).add_other(40);
  for (int line = 1; line <= 3; ++line) s.add_line(line, 1, 10).add_line(line, 2, 10);
  return s;
}

std::string temp_path(const std::string& name) {
  // The counter keeps two uses of one name apart: "scene" gives 1-scene, then 2-scene. Only the
  // name is made here, not the file.
  static int counter = 0;
  return temp_folder() + "/" + std::to_string(++counter) + "-" + name;
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary);
  f << bytes;
  if (!f) throw std::runtime_error("cannot write " + path);
}

std::string read_file(const std::string& path) {
  // A file that cannot be opened reads as an empty string, not as an error.
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

outcome convert(const std::string& input, std::vector<std::string> args, feed how, bool seekable_out) {
  outcome result;
  output_stream out(&result.out, seekable_out);
  output_stream err(&result.err, false);
  switch (how) {
    case feed::memory: {
      input_stream in(reinterpret_cast<const unsigned char*>(input.data()), input.size());
      args.push_back("memory");
      result.name = "memory";
      command_line line(args);
      result.status = run(line.argc(), line.argv.data(), out, err, &in);
      break;
    }
    case feed::file: {
      const std::string path = temp_path("scene");
      write_file(path, input);
      args.push_back(path);
      result.name = path;
      command_line line(args);
      // No stream is passed here, unlike in the other two cases: run gets the input only as the
      // path in its arguments.
      result.status = run(line.argc(), line.argv.data(), out, err);
      std::remove(path.c_str());
      break;
    }
    case feed::pipe: {
      // Large inputs are written by a child process, so the pipe never fills.
      int fds[2];
      if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
      const pid_t writer = fork();
      if (writer == 0) {
        close(fds[0]);
        std::size_t done = 0;
        while (done < input.size()) {
          const ssize_t n = write(fds[1], input.data() + done, input.size() - done);
          // _exit skips the exit handlers the child inherits; a plain exit could delete the
          // temporary folder the parent still uses.
          if (n <= 0) _exit(1);
          // write may take only part of what is left, so the next round goes on from the bytes
          // done.
          done += static_cast<std::size_t>(n);
        }
        _exit(0);
      }
      // The reader sees the end of input only once every write end is closed, the parent's own
      // copy included.
      close(fds[1]);
      {
        input_stream in(fds[0]);
        args.push_back("-");
        result.name = "standard input";
        command_line line(args);
        result.status = run(line.argc(), line.argv.data(), out, err, &in);
      }
      // Closed before the wait: if run stops early, a writer blocked on a full pipe then fails and
      // ends, where waiting first would hang both.
      close(fds[0]);
      int ignored = 0;
      waitpid(writer, &ignored, 0);
      break;
    }
  }
  return result;
}

outcome run_args(std::vector<std::string> args) {
  outcome result;
  output_stream out(&result.out, true);
  output_stream err(&result.err, false);
  command_line line(std::move(args));
  result.status = run(line.argc(), line.argv.data(), out, err);
  return result;
}

std::string pgm(int width, int height, const std::vector<std::vector<unsigned char>>& rows) {
  std::string s = "P5\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
  for (const auto& r : rows) s.append(r.begin(), r.end());
  return s;
}

std::vector<unsigned char> cut(const std::vector<unsigned char>& v, std::size_t from, std::size_t to) {
  // The range is half open and needs from <= to <= v.size(): cut(v, 2, 5) gives v[2], v[3] and
  // v[4], and equal bounds give an empty row.
  return {v.begin() + static_cast<std::ptrdiff_t>(from), v.begin() + static_cast<std::ptrdiff_t>(to)};
}

int shell(const std::string& command, std::string* err) {
  const std::string err_path = temp_path("stderr");
  // The redirection is joined to the end of the text, so in a pipeline or && list it covers the
  // last command only.
  const int raw = std::system((command + " 2>" + err_path).c_str());
  if (err != nullptr) *err = read_file(err_path);
  std::remove(err_path.c_str());
  // -1 stands for a shell that did not exit normally, and cannot be mistaken for an exit status,
  // which is 0 to 255.
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

std::string bandpeel_binary() { return "'" BANDPEEL_BINARY "'"; }

std::string generated_product(const std::string& options) {
  const std::string dir = temp_path("product");
  // The options go in unquoted so the shell splits them into arguments; a value with special
  // characters must come already quoted.
  if (shell("'" MAKE_SCENE "' --product " + dir + " " + options + " >/dev/null") != 0)
    throw std::runtime_error("make_scene --product failed: " + options);
  return dir + "/IMAG_01.DAT";
}

std::string gdal_cog_check(const std::string& tif, const std::vector<std::string>& levels) {
  std::string command = "/usr/bin/python3 " SOURCE_DIR "/tests/cog_check.py " + tif;
  for (const auto& l : levels) command += " " + l;
  const std::string out = temp_path("cog_check.json");
  std::string err;
  // Standard output goes to its own file, so error text never mixes with the JSON; callers tell
  // failure by the "failed: " prefix.
  if (shell(command + " > " + out, &err) != 0) return "failed: " + err;
  return read_file(out);
}
