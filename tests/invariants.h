// What every run must leave behind, whatever its input: an image whose body
// matches its header, or a failure that says why.
#pragma once

#include <png.h>

#include <cstddef>
#include <string>
#include <vector>

// Empty when `out` is a whole PNG that the PNG library reads back, else
// what is wrong with it.
inline std::string check_png(const std::string& out) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_memory(&image, out.data(), out.size()) == 0) return "unreadable PNG header";
  if (image.width == 0 || image.height == 0) return "empty PNG reported as success";
  std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(image));
  const bool read = png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) != 0;
  const std::string message = image.message;
  png_image_free(&image);
  return read ? "" : "broken PNG: " + message;
}

// Empty when the outcome is sound, else what is wrong with it. Sound is:
//   status 0: standard output is a binary PGM ("P5", width, height, 255)
//             whose body holds exactly width x height bytes, or a binary
//             PPM ("P6") with three bytes a pixel, or a PNG read whole;
//   status 1: standard error ends in one "bandpeel: " line.
inline std::string check_outcome(int status, const std::string& out, const std::string& err) {
  if (status == 1) {
    const std::size_t start = err.size() > 1 ? err.rfind('\n', err.size() - 2) + 1 : 0;
    if (err.empty() || err.back() != '\n' || err.compare(start, 10, "bandpeel: ") != 0)
      return "failure without a message: [" + err + "]";
    return "";
  }
  if (status != 0) return "exit status " + std::to_string(status);
  if (out.compare(0, 4, "\x89PNG") == 0) return check_png(out);
  std::size_t at = 0;
  auto number = [&](long long& value) {
    const std::size_t from = at;
    value = 0;
    while (at < out.size() && out[at] >= '0' && out[at] <= '9' && value < (1LL << 40)) value = value * 10 + (out[at++] - '0');
    return at > from;
  };
  long long width = 0, height = 0;
  const bool colour = out.compare(0, 3, "P6\n") == 0;
  if (out.compare(0, 3, "P5\n") != 0 && !colour) return "no PGM or PPM header";
  at = 3;
  if (!number(width) || at >= out.size() || out[at++] != ' ' || !number(height)) return "bad size in header";
  while (at < out.size() && out[at] == ' ') ++at;  // a mended height is padded
  if (out.compare(at, 5, "\n255\n") != 0) return "bad header end";
  at += 5;
  if (width <= 0 || height <= 0) return "empty image reported as success";
  if (static_cast<long long>(out.size() - at) != width * height * (colour ? 3 : 1))
    return "body of " + std::to_string(out.size() - at) + " bytes for " + std::to_string(width) + "x" +
           std::to_string(height);
  return "";
}
