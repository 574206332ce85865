// The leader file beside the imagery (LEAD_01.DAT beside IMAG_01.DAT): the
// facts of a scene that the imagery does not hold: where it lies, when it
// was taken, by which satellite and instrument, at which processing level.
//
// A leader is a sequence of records found by the lengths in their
// prefixes; its first record is a file descriptor and its second the scene
// header record, whose fields are blank-padded text at fixed offsets. Every
// field is untrusted: one that is blank, garbled or out of range is
// unknown. A leader never changes a conversion or a run's status.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

struct scene_place {
  std::optional<double> lat, lon;            // decimal degrees, south and west negative
  std::optional<std::int64_t> line, pixel;  // counted from 1
};

struct leader_facts {
  std::optional<std::string> scene_id;
  std::optional<int> satellite;  // SPOT 1 to 4
  std::optional<std::string> instrument, mode, level;
  std::optional<std::string> acquired;  // ISO 8601, UTC
  std::optional<std::int64_t> grid_k, grid_j;
  scene_place centre;
  std::array<scene_place, 4> corners;  // north-west, north-east, south-west, south-east
  std::optional<double> orientation, incidence, sun_azimuth, sun_elevation;
  std::optional<double> pixel_along_line, pixel_along_column;  // metres
  std::optional<std::int64_t> lines, pixels, bands;
  std::vector<std::optional<double>> gains, offsets;  // one per band
};

inline constexpr std::array<const char*, 4> corner_names = {"nw", "ne", "sw", "se"};

struct leader {
  std::string file;   // as found beside the imagery, or as given
  std::string error;  // why it could not be read; empty when it was
  // What is wrong with a leader that was read all the same ("cut short in
  // record 2 (1500 of 3960 bytes)"): its facts are those it holds.
  std::string problem;
  leader_facts facts;
};

// True for an imagery file's name as products name it: imag_NN.dat in any
// case, compressed or not ("IMAG_01.DAT", "imag_02.dat.gz").
bool is_imagery_name(const std::string& name);

// The leader beside `imagery`, where its name is imag_NN.dat in any case,
// compressed or not (imag_01.dat.gz): lead_NN.dat in the same folder, in
// the same case as the imagery's name, or all upper or all lower case, as
// it is or compressed (lead_01.dat.gz). Empty when there is none.
std::string leader_beside(const std::string& imagery);

// `name` without the suffix a compressor gives it (".gz", ".bz2", ".xz",
// ".zst"): "IMAG_01.DAT" of "IMAG_01.DAT.gz".
std::string without_compression_suffix(std::string name);

// Reads the leader at `path`, compressed or not. Never throws; what went
// wrong is `error`, or `problem` where the facts it holds were read.
leader read_leader(const std::string& path);

// The leader as summary lines ("satellite: SPOT 2\n", ...): one for each
// known fact.
std::string leader_text(const leader& l);

// The leader as the summary's "leader" member.
nlohmann::ordered_json leader_json(const leader& l);

// The leader's facts as named items of text, as a file's metadata holds
// them: ("SATELLITE", "SPOT 2"), ("ACQUISITION_TIME", "1996-05-12T10:31:25Z"),
// ...; one for each known fact of the scene (not the bands': see
// band_items).
std::vector<std::pair<std::string, std::string>> leader_items(const leader_facts& f);

// The facts of band `band` (from 1): its calibration gain and offset,
// where known.
std::vector<std::pair<std::string, std::string>> band_items(const leader_facts& f, int band);
