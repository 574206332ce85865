// tools/: the scene generator and the layer check. May use the program's folders; none of them uses tools/.
//
// Builds SPOT distribution files byte by byte, for tests, the fuzzer's seeds,
// the sample scene and the benchmark.
//
// A scene is a list of records written back to back. Each add_* call appends
// one well-formed record; the set_* and truncate_to calls then damage the
// bytes, so a test holds exactly the input it needs.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace scene_bytes {

inline void put_u32_be(std::vector<unsigned char>& out, std::size_t at, std::uint32_t v) {
  out[at] = static_cast<unsigned char>(v >> 24);
  out[at + 1] = static_cast<unsigned char>(v >> 16);
  out[at + 2] = static_cast<unsigned char>(v >> 8);
  out[at + 3] = static_cast<unsigned char>(v);
}

inline void put_u16_be(std::vector<unsigned char>& out, std::size_t at, std::uint16_t v) {
  out[at] = static_cast<unsigned char>(v >> 8);
  out[at + 1] = static_cast<unsigned char>(v);
}

// Writes `text` right-aligned in a field of `width` characters at `at`.
inline void put_ascii(std::vector<unsigned char>& out, std::size_t at, std::size_t width, const std::string& text) {
  const std::size_t pad = width > text.size() ? width - text.size() : 0;
  for (std::size_t i = 0; i < width; ++i) out[at + i] = i < pad ? ' ' : static_cast<unsigned char>(text[i - pad]);
}

// A record of `length` bytes (at least 12) with the given code bytes and a
// zeroed body.
inline std::vector<unsigned char> record(std::uint32_t sequence, const unsigned char (&codes)[4], std::size_t length) {
  std::vector<unsigned char> r(length < 12 ? 12 : length, 0);
  put_u32_be(r, 0, sequence);
  for (int i = 0; i < 4; ++i) r[4 + static_cast<std::size_t>(i)] = codes[i];
  put_u32_be(r, 8, static_cast<std::uint32_t>(length));
  return r;
}

// A header record, marked as colour or not. Longer than 68 bytes, its tail
// is zero.
inline std::vector<unsigned char> header_record(std::uint32_t sequence, bool colour, std::size_t length = 68) {
  auto r = record(sequence, {0x3F, 0xC0, 0x12, 0x12}, length);
  if (colour) {
    r[52] = 'X';
    r[61] = 'S';
  }
  return r;
}

// The image file's descriptor: a 360-byte header record that also carries
// the right-aligned ASCII fields by which other readers of the format find
// the image (file number, image records, record length, bits per pixel,
// bands, lines, pixels, prefix and suffix bytes of each image record).
// `length` is the record's own length; by default 360. In a product it is
// that of the imagery records.
inline std::vector<unsigned char> descriptor_record(std::uint32_t sequence, bool colour, int bands, int lines, int pixels,
                                                    std::size_t length = 360) {
  auto r = header_record(sequence, colour, length);
  put_ascii(r, 44, 4, "2");
  put_ascii(r, 180, 6, std::to_string(bands * lines));
  put_ascii(r, 186, 6, std::to_string(length == 360 ? static_cast<std::size_t>(pixels) + 120 : length));
  put_ascii(r, 216, 4, "8");
  put_ascii(r, 232, 4, std::to_string(bands));
  put_ascii(r, 236, 8, std::to_string(lines));
  put_ascii(r, 248, 8, std::to_string(pixels));
  put_ascii(r, 276, 4, "20");
  put_ascii(r, 288, 4, "88");
  return r;
}

// A line record holding `pixels`. Its line ender says `ender` pixels, by
// default the true count.
inline std::vector<unsigned char> line_record(std::uint32_t sequence, std::int32_t line, std::int16_t band,
                                              const unsigned char* pixels, std::size_t count,
                                              std::optional<std::int32_t> ender = std::nullopt) {
  auto r = record(sequence, {0xED, 0xED, 0x12, 0x12}, count + 120);
  put_u32_be(r, 12, static_cast<std::uint32_t>(line));
  put_u16_be(r, 16, 1);
  put_u16_be(r, 18, static_cast<std::uint16_t>(band));
  for (std::size_t i = 0; i < count; ++i) r[32 + i] = pixels[i];
  put_u32_be(r, count + 56, static_cast<std::uint32_t>(ender.value_or(static_cast<std::int32_t>(count))));
  return r;
}

// The length of a real product's imagery records for lines of `pixels`:
// 5400, 8640 or 10980 bytes, and for wider lines as long as they need.
inline std::size_t product_record_length(int pixels) {
  // wider than any real product's lines: as long as the line needs
  return pixels <= 5300 ? 5400 : pixels <= 8450 ? 8640 : pixels <= 10860 ? 10980 : static_cast<std::size_t>(pixels) + 120;
}

// "N0451230": an angle as a hemisphere letter, three digits of degrees, two
// of minutes and two of seconds (rounded).
inline std::string dms(double degrees, bool latitude) {
  const char hemisphere = latitude ? (degrees < 0 ? 'S' : 'N') : (degrees < 0 ? 'W' : 'E');
  long seconds = std::lround(std::fabs(degrees) * 3600);
  char text[48];
  std::snprintf(text, sizeof text, "%c%03ld%02ld%02ld", hemisphere, seconds / 3600, seconds / 60 % 60, seconds % 60);
  return text;
}

// A product's leader file: a file descriptor record and a scene header
// record, 3960 bytes each, whose fields are text at fixed offsets. set()
// writes a field of the scene header record, left-aligned and blank-padded;
// set_number() right-aligned.
class leader_file {
 public:
  std::vector<unsigned char> descriptor = record(1, {0x3F, 0xC0, 0x12, 0x12}, 3960);
  std::vector<unsigned char> scene_header = record(2, {0x12, 0x12, 0x12, 0x12}, 3960);

  leader_file() {
    for (std::size_t i = 12; i < scene_header.size(); ++i) scene_header[i] = ' ';
  }
  leader_file& set(std::size_t offset, std::size_t size, const std::string& text) {
    for (std::size_t i = 0; i < size; ++i)
      scene_header.at(offset + i) = i < text.size() ? static_cast<unsigned char>(text[i]) : ' ';
    return *this;
  }
  leader_file& set_number(std::size_t offset, std::size_t size, const std::string& text) {
    put_ascii(scene_header, offset, size, text);
    return *this;
  }
  std::string str() const {
    std::string s(descriptor.begin(), descriptor.end());
    return s.append(scene_header.begin(), scene_header.end());
  }
};

// The facts a generated product's leader holds.
struct product_facts {
  int bands = 3, lines = 3000, pixels = 3000;
  int satellite = 2;
  std::string instrument;  // default: HRV1, or HRVIR1 on SPOT 4
  std::string mode;        // default: PAN for one band, XS for three, XI for four
  std::string level = "1B";
  std::string acquired = "19940612102345";
  double lat = 43.604167, lon = 1.443611;  // the scene's centre
  double orientation = 12.0;               // degrees from north
  double incidence = 8.5;                  // degrees; negative: left
  double sun_azimuth = 150.5, sun_elevation = 60.25;
  int grid_k = 48, grid_j = 263;
  double pixel_size = 0;  // metres; default 10 for one band, else 20
  // Lines and pixels even on the ground, as a real scene's are (see
  // product_place); else even in longitude and latitude.
  bool even_ground = false;
  std::string scene_id;   // default: from the satellite, instrument and date
};

// Where the pixel at (line, pixel), counted from 1, lies: the centre pixel
// at the scene's centre, lines and pixels `pixel_size` metres apart, the
// scene turned `orientation` degrees clockwise from north. Latitude and
// longitude, in degrees. The metres are taken as degrees at the centre's
// scale, so that the scene is even in longitude and latitude; or, with
// `even_ground`, as distances along the Earth's sphere from the centre, so
// that it is even on the ground (and bends in longitude and latitude, by
// some 130 m across 60 km at 45 degrees).
inline std::pair<double, double> product_place(const product_facts& f, double line, double pixel) {
  const double size = f.pixel_size > 0 ? f.pixel_size : f.bands == 1 ? 10 : 20;
  const double x = (pixel - (f.pixels + 1) / 2) * size;   // east, before turning
  const double y = -(line - (f.lines + 1) / 2) * size;    // north
  const double turn = f.orientation * M_PI / 180;
  const double east = x * std::cos(turn) + y * std::sin(turn);
  const double north = -x * std::sin(turn) + y * std::cos(turn);
  const double metres_a_degree = 111320.0;
  if (f.even_ground) {
    // the point so far from the centre, in that direction, on the sphere
    constexpr double radius = 6371008.8, to_radians = M_PI / 180;
    const double d = std::hypot(east, north) / radius, bearing = std::atan2(east, north);
    const double lat1 = f.lat * to_radians;
    const double lat2 = std::asin(std::sin(lat1) * std::cos(d) + std::cos(lat1) * std::sin(d) * std::cos(bearing));
    const double dlon = std::atan2(std::sin(bearing) * std::sin(d) * std::cos(lat1),
                                   std::cos(d) - std::sin(lat1) * std::sin(lat2));
    return {lat2 / to_radians, f.lon + dlon / to_radians};
  }
  return {f.lat + north / metres_a_degree, f.lon + east / (metres_a_degree * std::cos(f.lat * M_PI / 180))};
}

inline leader_file product_leader(const product_facts& f) {
  leader_file l;
  const std::string instrument = !f.instrument.empty() ? f.instrument : f.satellite == 4 ? "HRVIR1" : "HRV1";
  const std::string mode = !f.mode.empty() ? f.mode : f.bands == 1 ? "PAN" : f.bands == 4 ? "XI" : "XS";
  const double size = f.pixel_size > 0 ? f.pixel_size : f.bands == 1 ? 10 : 20;
  const std::string id = !f.scene_id.empty() ? f.scene_id
                                              : "S" + std::to_string(f.satellite) + (instrument.back() == '2' ? "H2" : "H1") +
                                                    f.acquired.substr(2, 12);
  // a leader's decimal fields, as the generator writes them: "12.50"
  auto two_decimals = [](double v) {
    char s[32];
    std::snprintf(s, sizeof s, "%.2f", v);
    return std::string(s);
  };
  // a grid of 0 is none: the fields left blank
  if (f.grid_k > 0) l.set_number(20, 3, std::to_string(f.grid_k));
  if (f.grid_j > 0) l.set_number(23, 3, std::to_string(f.grid_j));
  l.set(36, 16, id);
  const int centre_line = (f.lines + 1) / 2, centre_pixel = (f.pixels + 1) / 2;
  auto place = [&](std::size_t at, int line, int pixel) {
    auto [lat, lon] = product_place(f, line, pixel);
    // as a leader writes it: within -180 to 180, across the 180th meridian too
    if (lon > 180) lon -= 360;
    if (lon < -180) lon += 360;
    l.set(at, 16, dms(lat, true)).set(at + 16, 16, dms(lon, false));
    l.set_number(at + 32, 16, std::to_string(line)).set_number(at + 48, 16, std::to_string(pixel));
  };
  place(84, centre_line, centre_pixel);
  place(148, 1, 1);
  place(212, 1, f.pixels);
  place(276, f.lines, 1);
  place(340, f.lines, f.pixels);
  l.set_number(436, 16, two_decimals(f.orientation));
  l.set_number(452, 16, (f.incidence < 0 ? "L" : "R") + two_decimals(std::fabs(f.incidence)));
  l.set_number(468, 16, two_decimals(f.sun_azimuth)).set_number(484, 16, two_decimals(f.sun_elevation));
  l.set(580, 32, f.acquired + "000");
  l.set(612, 16, "SPOT " + std::to_string(f.satellite));
  l.set(628, 16, instrument).set(644, 16, mode);
  l.set_number(996, 16, std::to_string(f.pixels)).set_number(1012, 16, std::to_string(f.lines));
  l.set_number(1044, 16, std::to_string(f.bands));
  l.set(1316, 16, f.level);
  l.set_number(1380, 16, two_decimals(size)).set_number(1396, 16, two_decimals(size));
  for (int b = 0; b < f.bands && b < 4; ++b) {
    l.set_number(1764 + 8 * static_cast<std::size_t>(b), 8, two_decimals(0.8 + 0.1 * b));
    l.set_number(2276 + 8 * static_cast<std::size_t>(b), 8, two_decimals(0.5 * b));
  }
  return l;
}

}  // namespace scene_bytes

class scene {
 public:
  std::vector<unsigned char> bytes;

  scene& add(const std::vector<unsigned char>& record) {
    starts_.push_back(bytes.size());
    bytes.insert(bytes.end(), record.begin(), record.end());
    return *this;
  }
  scene& add_header(bool colour, std::size_t length = 68) {
    return add(scene_bytes::header_record(next(), colour, length));
  }
  scene& add_line(std::int32_t line, std::int16_t band, const std::vector<unsigned char>& pixels,
                  std::optional<std::int32_t> ender = std::nullopt) {
    return add(scene_bytes::line_record(next(), line, band, pixels.data(), pixels.size(), ender));
  }
  // A line of `count` pixels whose values tell line, band and column apart.
  scene& add_line(std::int32_t line, std::int16_t band, std::size_t count) {
    return add_line(line, band, pattern(line, band, count));
  }
  // A record of another kind, skipped by its length.
  scene& add_other(std::size_t length, unsigned char code_1 = 0x12, unsigned char code_2 = 0x34) {
    return add(scene_bytes::record(next(), {code_1, code_2, 0x12, 0x12}, length));
  }

  // The pixels add_line(line, band, count) writes.
  static std::vector<unsigned char> pattern(std::int32_t line, std::int16_t band, std::size_t count) {
    std::vector<unsigned char> p(count);
    for (std::size_t i = 0; i < count; ++i)
      p[i] = static_cast<unsigned char>(static_cast<std::size_t>(line) * 7 + static_cast<std::size_t>(band) * 50 + i);
    return p;
  }

  // Offset where record i begins, and the number of records.
  std::size_t start(std::size_t i) const { return starts_.at(i); }
  std::size_t records() const { return starts_.size(); }
  // True when `size` bytes end exactly after a whole record.
  bool is_boundary(std::size_t size) const {
    if (size == 0 || size == bytes.size()) return true;
    for (std::size_t s : starts_)
      if (s == size) return true;
    return false;
  }

  void set_u32_be(std::size_t at, std::uint32_t v) { scene_bytes::put_u32_be(bytes, at, v); }
  void set_byte(std::size_t at, unsigned char v) { bytes.at(at) = v; }
  void truncate_to(std::size_t size) { bytes.resize(size); }
  std::string str() const { return {bytes.begin(), bytes.end()}; }

 private:
  std::uint32_t next() { return static_cast<std::uint32_t>(starts_.size() + 1); }
  std::vector<std::size_t> starts_;
};
