// Runs the converter in-process on bytes built by a test, and the installed
// binary through a shell for what only a real process shows (pipes, exit
// statuses, /dev/full).
#pragma once

#include <cctype>
#include <sstream>
#include <string>
#include <vector>

#include "tests/print_case.h"
#include "tools/scene.h"

// How the input reaches the converter: from memory, a regular file (mapped)
// or a pipe (read into a buffer).
enum class feed { memory, file, pipe };

struct outcome {
  int status = -1;
  std::string out;   // standard output
  std::string err;   // standard error
  std::string name;  // how messages name the input: "memory", the file's path, "standard input"
};

// Converts `input` with the arguments `args` (the input path is appended).
// `seekable_out` says whether the output may be rewritten in place, as a
// regular file may.
outcome convert(const std::string& input, std::vector<std::string> args, feed how = feed::file,
                bool seekable_out = true);
inline outcome convert(const scene& s, std::vector<std::string> args, feed how = feed::file,
                       bool seekable_out = true) {
  return convert(s.str(), std::move(args), how, seekable_out);
}


// `expected` with every "{in}" replaced by `name`: how messages name the
// input of the run.
inline std::string with_name(std::string expected, const std::string& name) {
  for (std::size_t at; (at = expected.find("{in}")) != std::string::npos;) expected.replace(at, 4, name);
  return expected;
}

// The last line of a text, with its line end: the error after the report.
inline std::string last_line(const std::string& text) {
  const auto end = text.size() > 1 ? text.rfind('\n', text.size() - 2) : std::string::npos;
  return end == std::string::npos ? text : text.substr(end + 1);
}

// The fatal error's message on standard error: the first line that starts
// with "bandpeel: " (lines telling where and what to do may follow it).
inline std::string fatal_line(const std::string& err) {
  for (std::size_t at = 0; at < err.size();) {
    const std::size_t end = err.find('\n', at);
    const std::string line = err.substr(at, end == std::string::npos ? std::string::npos : end - at + 1);
    if (line.compare(0, 10, "bandpeel: ") == 0 && line.find("not converted: give the window") == std::string::npos)
      return line;
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return "";
}

// A colour scene: lines 1 to `lines`, each in bands 1 to `bands`, band by
// band, of `pixels` pixels in scene::pattern.
scene banded_scene(int lines, int bands, std::size_t pixels);

// The scene the truncation and damage sweeps start from: a header record,
// a record of another kind, then lines 1 to 3 in bands 1 and 2, 10 pixels
// each (records 2 to 7).
scene small_scene();

// A command line as main receives it: the program's name, then `rest`, and
// a pointer vector that ends in a null pointer.
struct command_line {
  std::vector<std::string> args;
  std::vector<char*> argv;
  explicit command_line(std::vector<std::string> rest) : args(std::move(rest)) {
    args.insert(args.begin(), "bandpeel");
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
  }
  command_line(const command_line&) = delete;
  int argc() const { return static_cast<int>(args.size()); }
};

// Runs bandpeel with the arguments `args` as given, with no input prepared.
outcome run_args(std::vector<std::string> args);

// The pixels of a binary PGM or PPM: what follows its header's four fields
// (empty for no image).
inline std::string pnm_body(const std::string& image) {
  std::size_t at = 0;
  for (int field = 0; field < 4; ++field) {
    while (at < image.size() && std::isspace(static_cast<unsigned char>(image[at]))) ++at;
    while (at < image.size() && !std::isspace(static_cast<unsigned char>(image[at]))) ++at;
  }
  return at < image.size() ? image.substr(at + 1) : "";
}

// The first three fields of a binary PGM or PPM header.
struct pnm_header {
  std::string magic;  // "P5" or "P6"
  long long width = 0;
  long long height = 0;
  bool operator==(const pnm_header&) const = default;
};
inline pnm_header pnm_header_of(const std::string& image) {
  std::istringstream in(image);
  pnm_header h;
  in >> h.magic >> h.width >> h.height;
  return h;
}

// The PGM the converter should write: header, then `rows` back to back.
std::string pgm(int width, int height, const std::vector<std::vector<unsigned char>>& rows);

// Bytes [from, to) of a vector, as a row.
std::vector<unsigned char> cut(const std::vector<unsigned char>& v, std::size_t from, std::size_t to);

// A fresh path in a temporary folder, removed at exit.
std::string temp_path(const std::string& name);
void write_file(const std::string& path, const std::string& bytes);
std::string read_file(const std::string& path);

// Runs `command` with /bin/sh; returns its exit status, standard error in *err.
int shell(const std::string& command, std::string* err = nullptr);

// Path of the built bandpeel binary, quoted for the shell.
std::string bandpeel_binary();

// A product folder from the scene generator (`options` as make_scene takes
// them after --product DIR): the path of its imagery, IMAG_01.DAT, with
// LEAD_01.DAT beside it.
std::string generated_product(const std::string& options);

// GDAL's reading of the TIFF at `tif` as tests/cog_check.py prints it (one
// JSON object: GDAL's verdict on it as a Cloud Optimized GeoTIFF, its
// levels, and whether each level equals the PGM/PPM in `levels`), or
// "failed: " and why.
std::string gdal_cog_check(const std::string& tif, const std::vector<std::string>& levels = {});
