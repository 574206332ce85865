// One fuzz run: the input's last byte picks the command line and whether the
// output can be mended in place; the rest is the scene. The outcome must be
// sound (see check_outcome); anything else aborts, so that libFuzzer and the
// replay both report it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "convert/run.h"
#include "tests/invariants.h"

inline int fuzz_convert(const std::uint8_t* data, std::size_t size) {
  static const std::vector<std::vector<std::string>> command_lines = {
      {},                               // defaults
      {"-2"},                           // a band
      {"-3", "5", "2", "40", "10"},     // a window
      {"0", "1", "0", "2"},             // two lines
      {"0", "0", "0", "0"},             // empty line window
      {"-1", "3", "1", "3", "9"},       // zero-width column window
      {"-1", "-5", "-3", "-2", "-1"},   // negative window
      {"2"},                            // a band without its minus
  };
  const std::uint8_t pick = size > 0 ? data[size - 1] : 0;
  if (size > 0) --size;
  std::vector<std::string> args = command_lines[pick % command_lines.size()];
  const bool seekable = (pick & 0x80) == 0;
  args.insert(args.begin(), "bandpeel");
  args.push_back("fuzz-input");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::string out, err;
  output_stream out_stream(&out, seekable);
  output_stream err_stream(&err, false);
  input_stream in(data, size);
  const int status = run(static_cast<int>(args.size()), argv.data(), out_stream, err_stream, &in);
  const std::string problem = check_outcome(status, out, err);
  if (!problem.empty()) {
    std::fprintf(stderr, "unsound outcome: %s\n", problem.c_str());
    std::abort();
  }
  return 0;
}
