// One fuzz run: the input's last byte picks the command line and whether the
// output can be mended in place; the rest is the scene. The outcome must be
// sound (see check_outcome), and the scene summary must agree with what a
// conversion of the whole scene finds; anything else aborts, so that
// libFuzzer and the replay both report it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <zlib.h>

#include "convert/run.h"
#include "tests/invariants.h"
#include "tests/library_decode.h"

namespace fuzz_detail {

struct result {
  int status = -1;
  std::string out, err;
};

inline result run_on(const std::uint8_t* data, std::size_t size, std::vector<std::string> args, bool seekable) {
  args.insert(args.begin(), "bandpeel");
  args.push_back("fuzz-input");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  result r;
  // a full disk past 16 MiB: zero rows for lost lines can be many
  output_stream out_stream(&r.out, seekable, 16 << 20);
  output_stream err_stream(&r.err, false);
  input_stream in(data, size);
  r.status = run(static_cast<int>(args.size()), argv.data(), out_stream, err_stream, &in);
  return r;
}

[[noreturn]] inline void unsound(const std::string& problem) {
  std::fprintf(stderr, "unsound outcome: %s\n", problem.c_str());
  std::abort();
}

// The rows a conversion of band 1 to the last line holds, from the
// summary's line for band 1 ("band 1: N lines, F to L..."): line L's row is
// the last, after zero rows for every line lost before it. False where
// that cannot be told from the summary: no band 1, lines below 1, repeated
// or out of order, or more lines lost than are filled.
inline bool band_one_rows(const std::string& summary, long long& rows) {
  const auto at = summary.find("\nband 1: ");
  long long lines = 0, first = 0, last = 0;
  if (at == std::string::npos ||
      std::sscanf(summary.c_str() + at, "\nband 1: %lld lines, %lld to %lld", &lines, &first, &last) != 3)
    return false;
  const std::string line = summary.substr(at + 1, summary.find('\n', at + 1) - at);
  if (first < 1 || line.find("repeated") != std::string::npos || line.find("out of order") != std::string::npos ||
      last - lines > 12000)
    return false;
  rows = last;
  return true;
}

// The height in a PGM header ("P5\nW H\n255\n").
inline long long pgm_height(const std::string& image) {
  long long width = 0, height = -1;
  std::sscanf(image.c_str(), "P5\n%lld %lld", &width, &height);
  return height;
}

// What a failed run leaves in a file that can be rewritten: a whole image
// of the rows written before the failure (shrunk, when asked: a part-filled
// block is a row too).
inline void left_after_failure(const result& r, const std::vector<std::string>& args) {
  long long height = 0;
  if (r.err.find("bandpeel: write error: ") != std::string::npos) {
    // Bytes were lost: a PNG or a TIFF cannot be ended after them and is
    // left as it is; a PGM/PPM header claims no more rows than reached the
    // output (a part of the next row may follow them).
    if (r.out.compare(0, 4, "\x89PNG") == 0 || r.out.compare(0, 2, "II") == 0) return;
    long long width = 0, rows = 0;
    const bool colour = r.out.compare(0, 3, "P6\n") == 0;
    const auto end = r.out.find("\n255\n");
    if (std::sscanf(r.out.c_str() + 3, "%lld %lld", &width, &rows) != 2 || end == std::string::npos) return;
    const auto header = static_cast<long long>(end + 5);
    if (width * rows * (colour ? 3 : 1) > static_cast<long long>(r.out.size()) - header)
      unsound("after a write error the header claims " + std::to_string(rows) + " rows the output does not hold");
    return;
  }
  const std::string problem = check_image(r.out, &height);
  if (!problem.empty()) unsound("left after a failure: " + problem + "; " + r.err);
  long long rows = 0;
  const auto at = r.err.find(" rows were written before it\n");
  if (at == std::string::npos) return;
  const auto from = r.err.rfind("bandpeel: ", at);
  if (from == std::string::npos || std::sscanf(r.err.c_str() + from, "bandpeel: %lld rows", &rows) != 1) return;
  long long factor = 1;
  for (const auto& a : args)
    if (a.compare(0, 9, "--shrink=") == 0) factor = std::atoll(a.c_str() + 9);
  if (height != (rows + factor - 1) / factor)
    unsound("left after a failure: " + std::to_string(height) + " rows for " + std::to_string(rows) + " written");
}

// `data` as a gzip stream (one member), cut to `keep` bytes of it when
// `keep` is smaller.
inline std::vector<std::uint8_t> gzipped(const std::uint8_t* data, std::size_t size, std::size_t keep) {
  z_stream zs{};
  std::vector<std::uint8_t> out(compressBound(static_cast<uLong>(size)) + 64);
  if (deflateInit2(&zs, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
  zs.next_in = const_cast<std::uint8_t*>(data);
  zs.avail_in = static_cast<uInt>(size);
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  if (keep < out.size()) out.resize(keep);
  return out;
}

// The pixels of an image, PGM/PPM or PNG: what a reader of each takes.
inline std::string image_pixels(const std::string& image) {
  if (image.compare(0, 4, "\x89PNG") == 0) return read_png(image).pixels;
  const auto end = image.find("\n255\n");
  return end == std::string::npos ? "" : image.substr(end + 5);
}

// A scene compressed in one of the four formats, with a few of its bytes
// spoilt where the input says: the rows the conversion writes are those
// of every byte the library decodes before the fault.
inline void spoilt_stream(const std::uint8_t* data, std::size_t size, std::uint8_t pick,
                          const std::vector<std::string>& args, bool seekable) {
  static const char* const formats[] = {"gzip", "bzip2", "xz", "zstd"};
  const std::string scene(reinterpret_cast<const char*>(data), size);
  std::string packed = library_decode::encode(formats[pick & 3], scene);
  if (packed.size() < 24) return;
  const std::size_t at = 12 + (size > 4 ? (data[1] * 256u + data[3]) % (packed.size() - 12) : 0);
  for (std::size_t i = at; i < at + 4 && i < packed.size(); ++i) packed[i] = static_cast<char>(packed[i] ^ (0x5a + i));
  const std::string decoded = library_decode::decode(packed);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(packed.data());
  const result spoilt = run_on(bytes, packed.size(), args, seekable);
  const result plain = run_on(reinterpret_cast<const std::uint8_t*>(decoded.data()), decoded.size(), args, seekable);
  if (image_pixels(spoilt.out) != image_pixels(plain.out))
    unsound(std::string(formats[pick & 3]) + ": " + std::to_string(image_pixels(spoilt.out).size()) +
            " bytes of pixels from the spoilt stream, " + std::to_string(image_pixels(plain.out).size()) + " from the " +
            std::to_string(decoded.size()) + " bytes the library decodes: " + spoilt.err + " / " + plain.err);
}

}  // namespace fuzz_detail

inline int fuzz_convert(const std::uint8_t* data, std::size_t size) {
  using namespace fuzz_detail;
  static const std::vector<std::vector<std::string>> command_lines = {
      {},                               // defaults
      {"-2"},                           // a band
      {"-3", "5", "2", "40", "10"},     // a window
      {"0", "1", "0", "2"},             // two lines
      {"0", "0", "0", "-1"},            // empty line window
      {"-1", "3", "1", "3", "9"},       // zero-width column window
      {"-1", "-5", "-3", "-2", "-1"},   // negative window
      {"2"},                            // a band without its minus
      {"-2", "3", "2", "0", "0"},       // to the last line
      {"--rgb", "0", "1", "0", "5"},    // the default composite
      {"--rgb=B", "2", "1", "30", "0"}, // a composite of bands taken from the input
      {"--png", "-2", "1", "1", "0", "9"},            // a PNG
      {"--shrink=3", "--rgb", "0", "1", "0", "0"},    // a shrunk composite
      {"--png", "--shrink=2", "-1", "0", "2", "0", "7"},  // a shrunk PNG
      {"--stretch=5,95", "--rgb", "--shrink=2"},          // a stretched composite of the whole scene
      {"--stretch", "--shrink=4", "-1", "0", "1", "0", "0"},  // a browse image held in memory, read once
      {"--tiff", "-2", "0", "1", "0", "0"},               // a tiled TIFF with its overviews
      {"--tiff", "--rgb=B", "--shrink=2"},                // a shrunk colour TIFF of bands from the input
      {"--info=json"},                  // the summary as JSON
  };
  const std::uint8_t pick = size > 0 ? data[size - 1] : 0;
  if (size > 0) --size;
  const bool seekable = (pick & 0x80) == 0;
  // One input in four goes in gzipped, a few of them cut short: the scene
  // decompressed as it is read must behave as the scene itself.
  std::vector<std::uint8_t> packed;
  if ((pick & 0x60) == 0x60) {
    const std::size_t keep = (pick & 0x10) != 0 && size > 0 ? size / 2 + 18 : static_cast<std::size_t>(-1);
    packed = gzipped(data, size, keep);
    data = packed.data();
    size = packed.size();
  }
  std::vector<std::string> args = command_lines[pick % command_lines.size()];
  for (auto& a : args) {
    if (a != "--rgb=B") continue;
    // three bands from 1 to 4, from the input's first bytes
    auto band = [&](std::size_t i) { return std::to_string(size > i ? data[i] % 4 + 1 : 1); };
    a = "--rgb=" + band(0) + "," + band(1) + "," + band(2);
  }
  // One input in eight also goes in compressed and spoilt, onto an output
  // that can be mended (onto a pipe, an image to the last line may be
  // refused before its first row, where the scene itself is not).
  if ((pick & 0x60) == 0x40 && seekable && pick % command_lines.size() != command_lines.size() - 1)
    spoilt_stream(data, size, static_cast<std::uint8_t>(pick >> 2), args, seekable);
  const result r = run_on(data, size, args, seekable);
  if (pick % command_lines.size() == command_lines.size() - 1) {
    if (r.status > 1 || !r.err.empty() || r.out.find("\"state\"") == std::string::npos) unsound("summary: " + r.err);
  } else {
    const std::string problem = check_outcome(r.status, r.out, r.err);
    if (!problem.empty()) unsound(problem);
    if (r.status == 1 && seekable && !r.out.empty()) left_after_failure(r, args);
  }

  // The summary and a conversion of band 1 to the last line agree: a scene
  // the summary calls intact converts (unless refused as below), and
  // with a row for each of band 1's lines from line 1 on, lost ones as zero
  // rows.
  const result info = run_on(data, size, {"--info"}, true);
  const result all = run_on(data, size, {"-1", "0", "1", "0", "0"}, seekable);
  if (info.status > 1 || !info.err.empty()) unsound("summary failed: " + info.err);
  const bool intact = info.out.find("\nstate: intact\n") != std::string::npos;
  if (intact != (info.status == 0)) unsound("summary status " + std::to_string(info.status));
  // what a conversion may refuse in a whole scene: a window, a band it
  // lacks, a first record that reads as a compressed file's magic, or an
  // image larger than the fuzzer's output takes
  const bool refused = all.err.find("column window outside the line") != std::string::npos ||
                       all.err.find("no line of band 1 ") != std::string::npos ||
                       all.err.find("input is compressed") != std::string::npos ||
                       all.err.find("write error: No space left on device") != std::string::npos;
  if (intact && all.status != 0 && !refused) unsound("intact scene failed to convert: " + all.err);
  // an incomplete scene (lines lost, repeated, out of order) may convert;
  // a damaged one never does
  const bool damaged = info.out.find("\nstate: damaged at byte ") != std::string::npos;
  if (damaged && all.status == 0) unsound("damaged scene converted: " + info.out);
  long long rows = 0;
  if (all.status == 0 && band_one_rows(info.out, rows) && pgm_height(all.out) != rows)
    unsound("summary gives " + std::to_string(rows) + " rows of band 1, the conversion " +
            std::to_string(pgm_height(all.out)));
  return 0;
}
