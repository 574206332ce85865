/*
 * Turns fixed-position text in a record into strings, integers, decimals and angles, and numbers
 * back into text. The field readers go through text_field(), which checks the bounds and the bytes
 * and trims the blanks, then check the syntax of what is left before working out a value. A
 * failure at any step comes back as an empty optional, so callers see one kind of "unknown".
 */
#include "scene/text_fields.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

// An empty range is false, so a sign or a decimal point with no digits after it is refused by the
// callers.
bool digits(const std::string& s, std::size_t from, std::size_t to) {
  if (from >= to || to > s.size()) return false;
  for (std::size_t i = from; i < to; ++i)
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
  return true;
}

// Reads [sign] digits [. digits] from the whole of `s`. The syntax is
// checked here; the value is the C library's, correctly rounded (the
// program keeps the "C" locale).
std::optional<double> read_decimal(const std::string& s) {
  std::size_t at = 0;
  if (at < s.size() && (s[at] == '+' || s[at] == '-')) ++at;
  std::size_t whole = 0, fraction = 0;
  for (; at < s.size() && std::isdigit(static_cast<unsigned char>(s[at])); ++at) ++whole;
  if (at < s.size() && s[at] == '.')
    for (++at; at < s.size() && std::isdigit(static_cast<unsigned char>(s[at])); ++at) ++fraction;
  // The whole text must have been used, which keeps out forms strtod would take, such as "1e5",
  // "inf" or "0x10". "12." and ".5" pass, since one digit on either side is enough.
  if (at != s.size() || whole + fraction == 0 || whole > 15) return std::nullopt;
  return std::strtod(s.c_str(), nullptr);
}

}  // namespace

std::optional<std::string> text_field(std::span<const unsigned char> record, std::size_t offset, std::size_t size) {
  // Written as a subtraction, because offset + size could wrap around and pass the test.
  if (offset > record.size() || size > record.size() - offset) return std::nullopt;
  std::string s;
  for (std::size_t i = 0; i < size; ++i) {
    const unsigned char c = record[offset + i];
    if (c != 0 && (c < 0x20 || c > 0x7e)) return std::nullopt;
    s += c == 0 ? ' ' : static_cast<char>(c);  // zero bytes, where nothing was written, read as blanks
  }
  // A blank field is empty here, so a returned string has at least one character and callers may
  // read s[0]. Blanks inside the text stay.
  const auto first = s.find_first_not_of(' ');
  if (first == std::string::npos) return std::nullopt;
  return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

std::optional<std::int64_t> integer_field(std::span<const unsigned char> record, std::size_t offset, std::size_t size,
                                          std::int64_t low, std::int64_t high) {
  const auto text = text_field(record, offset, size);
  if (!text) return std::nullopt;
  const std::string& s = *text;
  const std::size_t from = s[0] == '+' || s[0] == '-' ? 1 : 0;
  // At most 15 digits, leading zeros included, so the sum below cannot overflow 64 bits.
  if (!digits(s, from, s.size()) || s.size() - from > 15) return std::nullopt;
  std::int64_t value = 0;
  for (std::size_t i = from; i < s.size(); ++i) value = value * 10 + (s[i] - '0');
  if (s[0] == '-') value = -value;
  if (value < low || value > high) return std::nullopt;
  return value;
}

// Does no trimming: blanks around the number make it unknown.
std::optional<double> decimal_text(const std::string& text, double low, double high) {
  const auto value = read_decimal(text);
  if (!value || *value < low || *value > high) return std::nullopt;
  return value;
}

std::optional<double> decimal_field(std::span<const unsigned char> record, std::size_t offset, std::size_t size,
                                    double low, double high) {
  const auto text = text_field(record, offset, size);
  if (!text) return std::nullopt;
  return decimal_text(*text, low, high);
}

// "N0451230" gives 45 + 12 / 60 + 30 / 3600, about 45.2083, and the same with S is negative.
std::optional<double> dms_field(std::span<const unsigned char> record, std::size_t offset, std::size_t size,
                                bool latitude) {
  const auto text = text_field(record, offset, size);
  if (!text || text->size() < 8) return std::nullopt;
  const std::string& s = *text;
  const char hemisphere = s[0];
  double sign = 0;
  if (latitude && (hemisphere == 'N' || hemisphere == 'S')) sign = hemisphere == 'S' ? -1 : 1;
  if (!latitude && (hemisphere == 'E' || hemisphere == 'W')) sign = hemisphere == 'W' ? -1 : 1;
  // sign is still 0 when the letter does not belong to the kind of angle asked for, such as E for
  // a latitude.
  if (sign == 0 || !digits(s, 1, 8)) return std::nullopt;
  const int degrees = (s[1] - '0') * 100 + (s[2] - '0') * 10 + (s[3] - '0');
  const int minutes = (s[4] - '0') * 10 + (s[5] - '0');
  double seconds = (s[6] - '0') * 10 + (s[7] - '0');
  if (s.size() > 8) {
    // The point needs at least one digit after it, and the length limit allows up to 11.
    if (s[8] != '.' || !digits(s, 9, s.size()) || s.size() > 20) return std::nullopt;
    double scale = 0.1;
    for (std::size_t i = 9; i < s.size(); ++i, scale /= 10) seconds += (s[i] - '0') * scale;
  }
  if (minutes >= 60 || seconds >= 60) return std::nullopt;
  const double value = degrees + minutes / 60.0 + seconds / 3600.0;
  // Tested before the sign is applied, so one limit serves both hemispheres; exactly 90 or 180 is
  // accepted.
  if (value > (latitude ? 90.0 : 180.0)) return std::nullopt;
  return sign * value;
}

std::string fixed(double v, int decimals) {
  char s[64];
  std::snprintf(s, sizeof s, "%.*f", decimals, v);
  return s;
}

// With six places there is always a point, which stops the stripping of zeros: 20 goes from
// "20.000000" to "20." to "20", not to "2".
std::string short_decimal(double v) {
  std::string s = fixed(v, 6);
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  return s;
}
