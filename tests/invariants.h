// What every run must leave behind, whatever its input: an image whose body
// matches its header, or a failure that says why.
#pragma once

#include <png.h>
#include <zlib.h>

#include <cstddef>
#include <cstdint>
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

// A PNG read back by the PNG library's reader; not ok when it is not a
// whole, valid PNG.
struct decoded {
  bool ok = false;
  int width = 0, height = 0, channels = 0;
  std::string pixels;
};

inline decoded read_png(const std::string& file) {
  decoded d;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_memory(&image, file.data(), file.size()) == 0) return d;
  d.channels = (image.format & PNG_FORMAT_FLAG_COLOR) != 0 ? 3 : 1;
  image.format = d.channels == 3 ? PNG_FORMAT_RGB : PNG_FORMAT_GRAY;
  d.width = static_cast<int>(image.width);
  d.height = static_cast<int>(image.height);
  d.pixels.resize(PNG_IMAGE_SIZE(image));
  d.ok = png_image_finish_read(&image, nullptr, d.pixels.data(), 0, nullptr) != 0;
  png_image_free(&image);
  return d;
}

// Empty when `out` is a whole TIFF as --tiff writes it (little-endian,
// classic or BigTIFF): its first directory's tiles all lie in the file and
// each inflates to a whole tile; else what is wrong with it. *height, when
// given, is set to the image's height.
inline std::string check_tiff(const std::string& out, long long* height_out = nullptr) {
  const bool big = out.compare(0, 4, std::string("II+\0", 4)) == 0;
  auto number = [&](std::uint64_t at, int bytes, std::uint64_t& value) {
    if (at + static_cast<std::uint64_t>(bytes) > out.size()) return false;
    value = 0;
    for (int i = bytes - 1; i >= 0; --i) value = value * 256 + static_cast<unsigned char>(out[at + static_cast<std::uint64_t>(i)]);
    return true;
  };
  std::uint64_t ifd = 0, entries = 0;
  if (!number(big ? 8 : 4, big ? 8 : 4, ifd) || !number(ifd, big ? 8 : 2, entries)) return "no TIFF directory";
  std::uint64_t width = 0, height = 0, channels = 1, tile = 0;
  std::vector<std::uint64_t> offsets, counts;
  for (std::uint64_t e = 0; e < entries; ++e) {
    const std::uint64_t at = ifd + (big ? 8 + 20 * e : 2 + 12 * e);
    std::uint64_t tag = 0, type = 0, count = 0;
    if (!number(at, 2, tag) || !number(at + 2, 2, type) || !number(at + 4, big ? 8 : 4, count))
      return "TIFF directory cut short";
    const int size = type == 3 ? 2 : type == 4 ? 4 : type == 16 ? 8 : 1;
    const std::uint64_t field = at + (big ? 12 : 8);
    std::uint64_t values = field;
    if (count * static_cast<std::uint64_t>(size) > (big ? 8u : 4u) && !number(field, big ? 8 : 4, values))
      return "TIFF field cut short";
    auto value = [&](std::uint64_t i) {
      std::uint64_t v = 0;
      if (!number(values + i * static_cast<std::uint64_t>(size), size, v)) v = ~std::uint64_t{0};
      return v;
    };
    if (tag == 256) width = value(0);
    if (tag == 257) height = value(0);
    if (tag == 277) channels = value(0);
    if (tag == 322) tile = value(0);
    for (std::uint64_t i = 0; (tag == 324 || tag == 325) && i < count && i < (1u << 20); ++i)
      (tag == 324 ? offsets : counts).push_back(value(i));
  }
  if (height_out != nullptr) *height_out = static_cast<long long>(height);
  if (width == 0 || height == 0) return "empty image";
  if (tile != 512) return "TIFF not in tiles of 512";
  const std::uint64_t tiles = (width + 511) / 512 * ((height + 511) / 512);
  if (offsets.size() != tiles || counts.size() != tiles) return "TIFF of " + std::to_string(offsets.size()) + " tiles";
  std::vector<unsigned char> pixels(512 * 512 * channels);
  for (std::uint64_t t = 0; t < tiles; ++t) {
    if (offsets[t] > out.size() || counts[t] > out.size() - offsets[t]) return "TIFF tile past the file's end";
    uLongf n = static_cast<uLongf>(pixels.size());
    if (uncompress(pixels.data(), &n, reinterpret_cast<const Bytef*>(out.data() + offsets[t]), static_cast<uLong>(counts[t])) !=
            Z_OK ||
        n != pixels.size())
      return "TIFF tile " + std::to_string(t) + " does not inflate to a whole tile";
  }
  return "";
}

// Empty when `out` is a whole image: a binary PGM ("P5", width, height,
// 255) whose body holds exactly width x height bytes, a binary PPM ("P6")
// with three bytes a pixel, a PNG read whole, or a TIFF (check_tiff); else
// what is wrong with it. *height, when given, is set to the height the image declares.
inline std::string check_image(const std::string& out, long long* height_out = nullptr) {
  if (out.compare(0, 2, "II") == 0) return check_tiff(out, height_out);
  if (out.compare(0, 4, "\x89PNG") == 0) {
    // the height, from IHDR: signature (8), length (4), "IHDR" (4), width (4)
    if (height_out != nullptr && out.size() >= 24) {
      long long h = 0;
      for (std::size_t i = 20; i < 24; ++i) h = h * 256 + static_cast<unsigned char>(out[i]);
      *height_out = h;
    }
    return check_png(out);
  }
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
  if (height_out != nullptr) *height_out = height;
  while (at < out.size() && out[at] == ' ') ++at;  // a mended height is padded
  if (out.compare(at, 5, "\n255\n") != 0) return "bad header end";
  at += 5;
  if (width <= 0 || height <= 0) return "empty image";
  if (static_cast<long long>(out.size() - at) != width * height * (colour ? 3 : 1))
    return "body of " + std::to_string(out.size() - at) + " bytes for " + std::to_string(width) + "x" +
           std::to_string(height);
  return "";
}

// Empty when the outcome is sound, else what is wrong with it. Sound is:
//   status 0: standard output is a whole image (check_image);
//   status 1: standard error ends in one "bandpeel: " line.
inline std::string check_outcome(int status, const std::string& out, const std::string& err) {
  if (status == 1) {
    const std::size_t start = err.size() > 1 ? err.rfind('\n', err.size() - 2) + 1 : 0;
    if (err.empty() || err.back() != '\n' || err.compare(start, 10, "bandpeel: ") != 0)
      return "failure without a message: [" + err + "]";
    return "";
  }
  if (status != 0) return "exit status " + std::to_string(status);
  const std::string problem = check_image(out);
  return problem == "empty image" ? "empty image reported as success" : problem;
}
