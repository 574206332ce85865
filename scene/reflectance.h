// Top-of-atmosphere reflectance of a SPOT band, from its leader's terms:
//
//   rho = pi L d^2 / (ESUN cos(theta)),  L = DN / A + B
//
// with A and B the band's calibration gain and offset (W m-2 sr-1 um-1),
// theta the sun's zenith angle (90 degrees minus the leader's elevation),
// d the Earth-Sun distance in astronomical units on the acquisition date,
// and ESUN the camera's band irradiance (W m-2 um-1), by satellite,
// instrument and band. Every term comes from the leader (the gains may be
// the user's own): where one is unknown, there is no reflectance, and the
// reason names what is missing; nothing is guessed.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "scene/leader.h"

// ESUN of band `band` (from 1) of a scene in `mode` taken by `instrument`
// ("HRV1", "HRV2", "HRVIR1", "HRVIR2") of SPOT `satellite`, W m-2 um-1;
// none where the camera or the band is not one of the table's.
std::optional<double> solar_irradiance(std::optional<int> satellite, const std::optional<std::string>& instrument,
                                       const std::optional<std::string>& mode, int band);

// The Earth-Sun distance, astronomical units, on day `day_of_year` (1 on
// the first of January): 1 - 0.01673 cos(0.9856 degrees (J - 4)).
double earth_sun_distance(int day_of_year);

// The day of the year of an ISO 8601 date ("1994-06-12T10:23:45Z"), none
// where it is not one.
std::optional<int> day_of_year(const std::string& iso_date);

// One band's terms: rho = factor (DN / gain + offset).
struct band_reflectance {
  int band = 0;
  double gain = 0, offset = 0, esun = 0;
  bool own_gain = false;  // the user's, not the leader's
  double factor = 0;      // pi d^2 / (ESUN cos(theta)); 1 for radiance
  double of(double dn) const { return factor * (dn / gain + offset); }
};

struct reflectance_terms {
  double sun_elevation = 0;  // degrees
  double distance = 0;       // astronomical units
  std::vector<band_reflectance> bands;
};

// The terms of bands `bands` of the scene `facts` describes, each band's
// gain from `own_gains` (band 1's first) where given, else the leader's.
// None where a term is unknown; `why` then names it: "the leader names no
// instrument", "band 3 has no calibration gain in the leader", "the sun is
// below the horizon (elevation -2.5 degrees)".
std::optional<reflectance_terms> reflectance_of(const leader_facts& facts, const std::vector<int>& bands,
                                                const std::vector<double>& own_gains, std::string& why);

// Each band's calibration alone (L = DN / gain + offset, factor 1): the
// gains from `own_gains` where given, else the leader's; none, and `why`
// naming the band and the term, where one is unknown.
std::optional<std::vector<band_reflectance>> radiance_of(const leader_facts& facts, const std::vector<int>& bands,
                                                         const std::vector<double>& own_gains, std::string& why);

// Every band the leader's mode has (1 to 3, or 4, or 1).
std::vector<int> bands_of_mode(const std::optional<std::string>& mode);
