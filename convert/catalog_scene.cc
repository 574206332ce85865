#include "convert/catalog_scene.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>

#include <nlohmann/json.hpp>

#include "convert/conversion.h"
#include "image/resample_stage.h"
#include "records/record_walk.h"
#include "scene/bands.h"
#include "scene/leader.h"
#include "scene/placement.h"
#include "scene/reflectance.h"
#include "support/sha256.h"

using json = nlohmann::ordered_json;

namespace {

struct fd_owner {
  int fd;
  ~fd_owner() {
    if (fd >= 0) close(fd);
  }
};

// Reads `fd` from where it stands to its end, handing each block to
// `take`; false after a read error.
template <typename F>
bool read_rest(int fd, F&& take) {
  unsigned char block[1 << 16];
  for (;;) {
    const ssize_t n = read(fd, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n == 0;
    take(block, static_cast<std::size_t>(n));
  }
}

// The SHA-256 of a whole file, as a multihash; empty when it cannot be read.
std::string file_checksum(const std::string& path) {
  fd_owner f{open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  sha256 h;
  if (f.fd < 0 || !read_rest(f.fd, [&h](const unsigned char* p, std::size_t n) { h.add(p, n); })) return "";
  return multihash_hex(h.digest());
}

// Writes a COG of `bands` (one, or three as red, green, blue) of the scene
// to `path`, under a temporary name renamed into place: north-up on the
// --north-up grid where `north_up`, else on the scene's own grid. False
// when it cannot be made. A damaged scene's COG holds its rows before the
// damage, as --tiff writes it (`partial` then says so); none where no row
// came. `grid` gets where its pixels lie, where the scene is placed.
bool write_cog(const planned_item& item, const std::vector<int>& bands, const std::string& path, bool north_up,
               pixel_units units, const catalog_settings& settings, std::string& why, bool& partial,
               std::optional<item_parts::cog_grid>& grid) {
  partial = false;
  grid.reset();
  conversion_state s;
  s.lastline = 0;
  s.tiff = true;
  s.quiet = true;
  if (north_up) {
    s.north_up = resampling::nearest;
    if (!settings.crs.empty()) s.crs = settings.crs.c_str();
    s.resolution = settings.resolution;
  }
  s.units = units;
  if (bands.size() == 3) {
    s.rgb = true;
    s.rgb_bands = {bands[0], bands[1], bands[2]};
  } else {
    s.band = bands[0];
  }
  if (!item.scene.leader.empty()) s.leader = item.scene.leader.c_str();
  int problem = 0;
  fd_owner in{open_scene(item.scene.imagery.c_str(), problem)};
  if (in.fd < 0) {
    why = std::strerror(problem);
    return false;
  }
  const std::string temporary = path + ".part" + std::to_string(getpid());
  fd_owner out_fd{open(temporary.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)};
  if (out_fd.fd < 0) {
    why = std::strerror(errno);
    return false;
  }
  bool ok = true;
  {
    output_stream out(out_fd.fd, 256 * 1024);
    std::string discarded;
    output_stream nowhere(&discarded, false);
    input_stream input(in.fd);
    conversion c(s, item.scene.imagery.c_str(), out, nowhere);
    try {
      c.run(input);
      out.flush();
    } catch (const damage_error& e) {
      why = e.what();
      ok = false;
      if (c.source != nullptr && c.source->rows_written() > 0) {
        c.source->abandon();  // a valid image of the rows before the damage
        ok = partial = !out.failed();
      }
    } catch (const fatal_error& e) {
      why = e.what();
      ok = false;
    }
    const auto& d = c.described();
    if (ok && d && d->tiff.place && c.source != nullptr) {
      // model transformation m: longitude m0 i + m1 j + m3, latitude m4 i + m5 j + m7
      const image_size size = c.source->size();
      if (north_up) {
        const image_size placed{size.width, d->rows, size.channels};
        const resampled_grid g = d->grid_for ? d->grid_for(placed) : north_up_grid_of(placed, *d->tiff.place);
        const auto& m = g.place;
        grid = item_parts::cog_grid{g.size.width, g.size.height, {m[0], m[1], m[3], m[4], m[5], m[7]},
                                    true, d->tiff.epsg, d->tiff.projected};
      } else {
        const auto& m = *d->tiff.place;
        grid = item_parts::cog_grid{size.width, c.source->rows_written(), {m[0], m[1], m[3], m[4], m[5], m[7]}, false};
      }
    }
  }
  if (ok && rename(temporary.c_str(), path.c_str()) != 0) {
    why = std::strerror(errno);
    ok = false;
  }
  if (!ok) unlink(temporary.c_str());
  return ok;
}

// "bandpeel: PATH: damaged: MESSAGE (record N, at byte M); its Item is
// marked damaged", the same whether the scene was read now or before.

// Where the quick look of a scene of `lines` x `pixels`, shrunk `shrink`
// times, lies on the map, as the page takes it (see page_entry): where the
// leader's placement puts the image's top left, top right and bottom left
// corners, and the whole scene's size in quick-look pixels (a damaged
// scene's quick look holds only its first rows). Empty where the leader
// places nothing.
std::string look_on_map(const leader& lead, std::int64_t lines, std::int64_t pixels, int shrink) {
  if (!lead.error.empty() || lines <= 0 || pixels <= 0 || shrink <= 0) return "";
  const auto place = fit_placement(lead.facts);
  if (!place) return "";
  // to so many decimals (divided, not multiplied, so that the number is
  // written short)
  auto to = [](double v, double per_unit) { return std::round(v * per_unit) / per_unit; };
  auto corner = [&](double x, double y) {
    return json::array({to(place->lon[0] + place->lon[1] * x + place->lon[2] * y, 1e5),
                        to(place->lat[0] + place->lat[1] * x + place->lat[2] * y, 1e5)});
  };
  const auto w = static_cast<double>(pixels), h = static_cast<double>(lines);
  return json::array({corner(0, 0), corner(w, 0), corner(0, h), to(w / shrink, 100), to(h / shrink, 100)}).dump();
}

}  // namespace

int thumbnail_shrink(std::int64_t lines, std::int64_t pixels) {
  const std::int64_t side = std::max(lines, pixels);
  if (side <= 512) return 1;
  return static_cast<int>(std::min<std::int64_t>((side + 511) / 512, 64));
}

item_outcome make_catalog_item(const planned_item& item, const catalog_settings& settings,
                               std::atomic<std::uint64_t>* bytes_read) {
  item_outcome outcome;
  const std::string& path = item.scene.imagery;
  int problem = 0;
  fd_owner f{open_scene(path.c_str(), problem)};
  const auto before = stat_file(path);
  if (f.fd < 0 || !before) {
    outcome.trouble = true;
    outcome.report = "bandpeel: " + path + ": cannot be opened: " + std::strerror(problem != 0 ? problem : errno) + "\n";
    return outcome;
  }

  // every byte of the file passes through the checksum once, as it is read
  sha256 hash;
  std::uint64_t hashed = 0;
  auto tap = [&](const unsigned char* p, std::size_t n) {
    hash.add(p, n);
    hashed += n;
    if (bytes_read != nullptr) bytes_read->fetch_add(n, std::memory_order_relaxed);
  };
  input_stream input(f.fd);
  input.set_tap(tap);

  leader lead;
  if (!item.scene.leader.empty()) lead = read_leader(item.scene.leader);
  const std::optional<std::string> mode = lead.error.empty() ? lead.facts.mode : std::nullopt;

  // the quick look: bands 3, 2, 1 of a multispectral scene, band 1 of a
  // panchromatic one, to at most 512 pixels a side
  const char* format = input.decompress();
  const auto declared = declared_scene_size(input);
  conversion_state look;
  look.lastline = 0;
  look.png = true;
  look.stretch = true;
  look.quiet = true;
  std::int64_t lines = declared ? declared->lines : 0, pixels = declared ? declared->pixels : 0;
  if (lines <= 0 && lead.error.empty() && lead.facts.lines) lines = *lead.facts.lines;
  if (pixels <= 0 && lead.error.empty() && lead.facts.pixels) pixels = *lead.facts.pixels;
  look.shrink = lines > 0 && pixels > 0 ? thumbnail_shrink(lines, pixels) : 8;
  look.rgb = !is_panchromatic(mode) && (mode || (declared && declared->bands >= 3));

  scene_summary summary(false);
  scene_summary::ending end;
  end.starts_as_scene = starts_as_scene(input);
  std::string png;
  std::string discarded;
  {
    output_stream png_out(&png, true);  // mended in place: a damaged scene's rows before the damage
    output_stream nowhere(&discarded, false);
    conversion c(look, path.c_str(), png_out, nowhere);
    c.alongside = &summary;
    try {
      if (format != nullptr && std::strcmp(format, "zip") == 0) throw fatal_error("a zip archive, which is not read");
      c.run(input);
      png_out.flush();
    } catch (const damage_error& e) {
      end.damage = e;
      try {
        if (c.source) c.source->abandon();
        png_out.flush();
      } catch (const fatal_error&) {
        png.clear();
      }
      if (c.source == nullptr || c.source->rows_written() == 0) png.clear();
    } catch (const fatal_error& e) {
      png.clear();
      outcome.report += "bandpeel: " + path + ": no quick look: " + e.what() + "\n";
    }
  }
  // the rest of the file, which the walk did not need (and what follows a
  // compressed stream), into the checksum
  input.skip(std::numeric_limits<std::uint64_t>::max() / 2);
  read_rest(f.fd, tap);
  note_input_end(input, end);
  summary.close(end);

  const auto after = stat_file(path);
  if (!after || after->size != before->size || after->modified != before->modified || hashed != before->size) {
    outcome.trouble = true;
    outcome.report += "bandpeel: " + path + ": changed while it was read; catalogue it again\n";
    return outcome;
  }

  item_parts parts;
  const scene_report report{path, summary, end, item.scene.leader.empty() ? nullptr : &lead};
  json stac = report.stac_object();
  parts.stac = &stac;
  parts.imagery = *before;
  parts.imagery.checksum = multihash_hex(hash.digest());
  if (!item.scene.leader.empty()) {
    if (auto l = stat_file(item.scene.leader)) {
      l->checksum = file_checksum(item.scene.leader);
      if (!l->checksum.empty()) parts.leader = *l;
    }
  }
  parts.compression = input.compression();
  parts.mode = mode;
  for (const auto& b : summary.band_counts()) parts.bands.push_back(b.band);
  parts.thumbnail = !png.empty();
  if (end.damage) {
    parts.state = "damaged";
    const std::string message = summary.damage_message(end);
    parts.damage = item_parts::damage_place{message, end.damage->record, end.damage->offset};
    outcome.trouble = true;
    outcome.report += damaged_report(path, message, end.damage->record, end.damage->offset);
  } else if (!summary.intact(end)) {
    parts.state = "incomplete";
    parts.reasons = summary.incomplete_reasons();
    if (parts.reasons.empty()) parts.reasons.push_back("no line records");
    std::string why;
    for (const auto& r : parts.reasons) why += (why.empty() ? "" : "; ") + r;
    outcome.report += "bandpeel: " + path + ": incomplete: " + why + "\n";
  } else {
    parts.state = "intact";
  }
  if (!lead.error.empty() && !item.scene.leader.empty())
    outcome.report += "bandpeel: " + path + ": leader " + lead.file + ": " + lead.error + "\n";
  if (item.scene.leader.empty())
    outcome.report += "bandpeel: " + path + ": " + no_leader_message + ": its Item has no place or time\n";

  if (lead.error.empty() && !item.scene.leader.empty()) {
    parts.gains = lead.facts.gains;
    parts.offsets = lead.facts.offsets;
    if (lead.facts.pixel_along_line && lead.facts.pixel_along_column)
      parts.resolution = std::min(*lead.facts.pixel_along_line, *lead.facts.pixel_along_column);
  }
  // a damaged scene's COGs hold its rows before the damage, where any came
  if (settings.cog != cog_kind::none && !parts.bands.empty() && (!end.damage || parts.thumbnail)) {
    std::error_code ec;
    std::filesystem::create_directories(item.dir, ec);
    // north-up where the leader places the scene; else on its own grid, unplaced
    const bool north_up = settings.cog == cog_kind::north_up && !item.scene.leader.empty() && lead.error.empty() &&
                          fit_placement(lead.facts).has_value();
    // In the units asked for where the scene gives them (its every term
    // known); else in digital numbers, which the report says.
    if (settings.units != pixel_units::dn) {
      std::string why;
      const bool reflectance = settings.units == pixel_units::reflectance;
      if (!lead.error.empty() || item.scene.leader.empty()) {
        why = item.scene.leader.empty() ? "no leader beside the imagery" : "leader: " + lead.error;
      } else if (reflectance) {
        if (const auto t = reflectance_of(lead.facts, parts.bands, {}, why)) {
          parts.cog_units = settings.units;
          for (const auto& b : t->bands) parts.solar_illumination.push_back(b.esun);
        }
      } else if (radiance_of(lead.facts, parts.bands, {}, why)) {
        parts.cog_units = settings.units;
      }
      if (parts.cog_units == pixel_units::dn)
        outcome.report += "bandpeel: " + path + ": COGs in digital numbers: no " +
                          (reflectance ? "reflectance" : "radiance") + ": " + why + "\n";
    }
    // the COG of `bands` as asset `key`; false, and the run's trouble, where
    // it cannot be made (`what` names it in the report)
    auto cog = [&](const std::vector<int>& bands, const std::string& key, const std::string& what) {
      std::string why;
      bool partial = false;
      std::optional<item_parts::cog_grid> grid;
      if (!write_cog(item, bands, (std::filesystem::path(item.dir) / (key + ".tif")).string(), north_up,
                     parts.cog_units, settings, why, partial, grid)) {
        outcome.trouble = true;
        outcome.whole = false;
        outcome.report += "bandpeel: " + path + ": no " + what + ": " + why + "\n";
        return false;
      }
      parts.cogs_partial = parts.cogs_partial || partial;
      if (grid) parts.cog_grids[key] = *grid;
      ++outcome.files;
      return true;
    };
    if (look.rgb && parts.bands.size() >= 3 && cog({3, 2, 1}, "visual", "colour COG")) parts.visual_bands = {3, 2, 1};
    for (const int b : parts.bands)
      if (cog({b}, cog_key(mode, b), "COG of band " + std::to_string(b))) parts.cog_bands.push_back(b);
  }
  outcome.made = made_item{item_text(item, parts, settings), png, png.empty() ? "" : look_on_map(lead, lines, pixels, look.shrink)};
  return outcome;
}
