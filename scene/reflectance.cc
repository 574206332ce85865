/*
 * Turns the facts of a SPOT leader into the numbers that make radiance or reflectance of a pixel
 * value. reflectance_of first checks the terms the whole scene shares (camera, date, sun), then,
 * band by band, takes gain and offset from radiance_of and adds the solar irradiance and the
 * factor. A failure comes back as an empty optional with the reason in `why`; on success `why` is
 * left as it was.
 */
#include "scene/reflectance.h"

#include <cmath>
#include <cstdlib>

#include "scene/bands.h"
#include "scene/text_fields.h"

namespace {

// ESUN, W m-2 um-1, of XS1, XS2, XS3, SWIR and the one-band mode (P on
// SPOT 1-3, M on SPOT 4, which takes B2's), after the 6S (Neckel-Labs)
// solar spectrum as SPOT's later products give it. SPOT 1 HRV1 and HRV2
// and SPOT 4 HRVIR1 agree within 1.1 % with the 6S code's and Orfeo
// Toolbox's spectral responses integrated here; the others rest on the one
// published table. 0: the camera has no such band.
struct camera {
  int satellite;
  const char* instrument;
  double esun[5];
};
constexpr camera cameras[] = {
    {1, "HRV1", {1855, 1615, 1090, 0, 1680}},   {1, "HRV2", {1845, 1575, 1040, 0, 1690}},
    {2, "HRV1", {1865, 1620, 1085, 0, 1705}},   {2, "HRV2", {1865, 1615, 1090, 0, 1670}},
    {3, "HRV1", {1854, 1580, 1065, 0, 1668}},   {3, "HRV2", {1855, 1597, 1067, 0, 1667}},
    {4, "HRVIR1", {1843, 1568, 1052, 233, 1568}}, {4, "HRVIR2", {1851, 1586, 1054, 240, 1586}},
};

}  // namespace

std::optional<double> solar_irradiance(std::optional<int> satellite, const std::optional<std::string>& instrument,
                                       const std::optional<std::string>& mode, int band) {
  if (!satellite || !instrument || !mode) return std::nullopt;
  for (const camera& c : cameras) {
    if (c.satellite != *satellite || *instrument != c.instrument) continue;
    // Stays -1 when the mode has no such band. The one-band mode is tested first because its band
    // 1 has a column of its own: on SPOT 1 HRV1 it gives 1680, not the 1855 of XS1.
    int column = -1;
    if (is_panchromatic(mode)) {
      if (band == 1) column = 4;
    } else if (band_of(mode, band)) {
      column = band - 1;
    }
    // The column is tested before it serves as an index. A 0 from the table, such as band 4 of an
    // HRV, must not get out: reflectance_of divides by this value.
    if (column < 0 || c.esun[column] == 0) return std::nullopt;
    return c.esun[column];
  }
  return std::nullopt;
}

double earth_sun_distance(int day_of_year) {
  return 1 - 0.01673 * std::cos(0.9856 * (day_of_year - 4) * M_PI / 180);
}

std::optional<int> day_of_year(const std::string& iso) {
  if (iso.size() < 10 || iso[4] != '-' || iso[7] != '-') return std::nullopt;
  // atoi would accept a sign or stop at a letter without complaint, so digits are checked first.
  // Whatever follows the tenth character is ignored.
  for (const std::size_t k : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u})
    if (iso[k] < '0' || iso[k] > '9') return std::nullopt;
  const int year = std::atoi(iso.substr(0, 4).c_str()), month = std::atoi(iso.substr(5, 2).c_str()),
            day = std::atoi(iso.substr(8, 2).c_str());
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  const int days[] = {31, leap ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month is tested first, which keeps days[month - 1] within the array.
  if (month < 1 || month > 12 || day < 1 || day > days[month - 1]) return std::nullopt;
  // For 1994-06-12: 12 + 31 + 28 + 31 + 30 + 31 = 163.
  int n = day;
  for (int m = 1; m < month; ++m) n += days[m - 1];
  return n;
}

std::vector<int> bands_of_mode(const std::optional<std::string>& mode) {
  std::vector<int> bands;
  for (int b = 1; b <= 4; ++b)
    if (band_of(mode, b)) bands.push_back(b);
  return bands;
}

std::optional<reflectance_terms> reflectance_of(const leader_facts& f, const std::vector<int>& bands,
                                                const std::vector<double>& own_gains, std::string& why) {
  if (!f.satellite) {
    why = "the leader names no satellite";
    return std::nullopt;
  }
  if (!f.instrument) {
    why = "the leader names no instrument";
    return std::nullopt;
  }
  if (!f.mode) {
    why = "the leader names no spectral mode";
    return std::nullopt;
  }
  // Checked apart from the bands, so that an empty solar_irradiance further down can only mean a
  // band the camera or the mode lacks.
  bool known_camera = false;
  for (const camera& c : cameras) known_camera = known_camera || (c.satellite == *f.satellite && *f.instrument == c.instrument);
  if (!known_camera) {
    why = "no solar irradiance is known for SPOT " + std::to_string(*f.satellite) + " " + *f.instrument;
    return std::nullopt;
  }
  if (!f.acquired) {
    why = "the leader gives no acquisition date";
    return std::nullopt;
  }
  const std::optional<int> day = day_of_year(*f.acquired);
  if (!day) {
    why = "the leader's acquisition date " + *f.acquired + " is no date";
    return std::nullopt;
  }
  if (!f.sun_elevation) {
    why = "the leader gives no sun elevation";
    return std::nullopt;
  }
  // Written as a negation so that NaN is refused too. An elevation of 0 must stop here, as its
  // sine is a divisor below.
  if (!(*f.sun_elevation > 0) || *f.sun_elevation > 90) {
    why = *f.sun_elevation <= 0 ? "the sun is below the horizon (elevation " + fixed(*f.sun_elevation, 2) + " degrees)"
                                : "the leader's sun elevation " + fixed(*f.sun_elevation, 2) + " is no elevation";
    return std::nullopt;
  }
  reflectance_terms t;
  t.sun_elevation = *f.sun_elevation;
  t.distance = earth_sun_distance(*day);
  const double cos_zenith = std::sin(t.sun_elevation * M_PI / 180);
  for (const int b : bands) {
    const std::optional<double> esun = solar_irradiance(f.satellite, f.instrument, f.mode, b);
    if (!esun) {
      why = "band " + std::to_string(b) + " is no band of SPOT " + std::to_string(*f.satellite) + " " + *f.instrument +
            " in mode " + *f.mode;
      return std::nullopt;
    }
    const auto calibrated = radiance_of(f, {b}, own_gains, why);
    if (!calibrated) return std::nullopt;
    band_reflectance r = calibrated->front();
    r.esun = *esun;
    // Replaces the 1 set by radiance_of. With an irradiance of 1855, a distance of 1 and the sun
    // at 30 degrees: pi / (1855 * 0.5), about 0.00339.
    r.factor = M_PI * t.distance * t.distance / (r.esun * cos_zenith);
    t.bands.push_back(r);
  }
  return t;
}

std::optional<std::vector<band_reflectance>> radiance_of(const leader_facts& f, const std::vector<int>& bands,
                                                         const std::vector<double>& own_gains, std::string& why) {
  std::vector<band_reflectance> out;
  for (const int b : bands) {
    // For b = 0 this wraps to a huge index, hence the b >= 1 beside each use.
    const auto at = static_cast<std::size_t>(b - 1);
    band_reflectance r;
    r.band = b;
    r.factor = 1;
    // The user's list may be shorter than the bands: with two gains given, band 3 falls back to
    // the leader's.
    if (b >= 1 && at < own_gains.size()) {
      r.gain = own_gains[at];
      r.own_gain = true;
    } else if (b >= 1 && at < f.gains.size() && f.gains[at]) {
      r.gain = *f.gains[at];
    } else {
      why = "band " + std::to_string(b) + " has no calibration gain in the leader";
      return std::nullopt;
    }
    // The gain divides the pixel value, so 0, a negative number, NaN or infinity is refused,
    // whoever gave it.
    if (!(r.gain > 0) || !std::isfinite(r.gain)) {
      why = "band " + std::to_string(b) + "'s calibration gain " + fixed(r.gain, 6) + " is not above 0";
      return std::nullopt;
    }
    // The offset is the leader's even when the gain is the user's; a missing one fails rather than
    // counting as 0.
    if (b >= 1 && at < f.offsets.size() && f.offsets[at]) {
      r.offset = *f.offsets[at];
    } else {
      why = "band " + std::to_string(b) + " has no calibration offset in the leader";
      return std::nullopt;
    }
    out.push_back(r);
  }
  return out;
}
