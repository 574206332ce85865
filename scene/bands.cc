#include "scene/bands.h"

#include <array>

namespace {

// XS: three bands at 20 m; XI (SPOT 4) adds the short-wave infrared.
const std::array<spectral_band, 4> multispectral = {{
    {"XS1 green", "green", 0.545, 0.09},
    {"XS2 red", "red", 0.645, 0.07},
    {"XS3 near infrared", "nir", 0.84, 0.10},
    {"SWIR short-wave infrared", "swir16", 1.665, 0.17},
}};
// Panchromatic at 10 m: SPOT 1-3's P mode, and SPOT 4's monospectral M
// mode, which is XS2's red.
const spectral_band panchromatic = {"PAN", "pan", 0.62, 0.22};
const spectral_band monospectral = {"PAN", "pan", 0.645, 0.07};

}  // namespace

std::optional<spectral_band> band_of(const std::optional<std::string>& mode, int band) {
  if (!mode) return std::nullopt;
  if (*mode == "XS" || *mode == "XI" || *mode == "X") {
    const int most = *mode == "XI" ? 4 : 3;
    if (band < 1 || band > most) return std::nullopt;
    return multispectral[static_cast<std::size_t>(band - 1)];
  }
  if (band != 1) return std::nullopt;
  if (*mode == "PAN" || *mode == "P") return panchromatic;
  if (*mode == "M") return monospectral;
  return std::nullopt;
}

std::string band_name(const std::optional<std::string>& mode, int band) {
  if (const auto b = band_of(mode, band)) return b->name;
  return "band " + std::to_string(band);
}
