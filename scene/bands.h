// The bands of SPOT 1-4's spectral modes: what each band of a scene is,
// from its number and the leader's mode.
#pragma once

#include <optional>
#include <string>

struct spectral_band {
  std::string name;         // "XS1 green", "PAN"
  std::string common_name;  // the catalogues' name: "green", "nir", "swir16", "pan"
  double centre_um = 0;     // the centre wavelength, micrometres
  double width_um = 0;      // the width of the band, micrometres
};

// Band `band` (from 1) of a scene in `mode` ("XS", "XI", "PAN", "P", "M");
// empty when the mode is unknown or has no such band.
// A spectral mode of one band: panchromatic, or SPOT 4's monospectral.
inline bool is_panchromatic(const std::optional<std::string>& mode) {
  return mode && (*mode == "PAN" || *mode == "P" || *mode == "M");
}

std::optional<spectral_band> band_of(const std::optional<std::string>& mode, int band);

// Its name, or "band N" when it has none.
std::string band_name(const std::optional<std::string>& mode, int band);
