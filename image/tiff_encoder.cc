#include "image/tiff_encoder.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "image/interleave.h"
#include "image/tiff_directory.h"
#include "image/tile_pyramid.h"
#include "image/tile_worker.h"
#include "support/spill_file.h"

namespace {

constexpr std::size_t tile = tile_pyramid::tile;

// Baseline tags, and the GeoTIFF and GDAL ones.
enum : std::uint16_t {
  new_subfile_type = 254,
  image_width = 256,
  image_length = 257,
  bits_per_sample = 258,
  compression = 259,
  photometric = 262,
  samples_per_pixel = 277,
  planar_configuration = 284,
  software = 305,
  date_time = 306,
  predictor_tag = 317,
  tile_width = 322,
  tile_length = 323,
  tile_offsets = 324,
  tile_byte_counts = 325,
  sample_format = 339,
  model_pixel_scale = 33550,
  model_tiepoint = 33922,
  model_transformation = 34264,
  geo_key_directory = 34735,
  gdal_metadata = 42112,
  gdal_nodata = 42113,
};

// The keys: version 1.1.0, three keys: the model (projected or
// geographic), pixel is area, and the reference's EPSG code.
std::vector<std::uint16_t> geo_keys(const tiff_description& d) {
  const auto code = static_cast<std::uint16_t>(d.epsg);
  if (d.projected) return {1, 1, 0, 3, 1024, 0, 1, 1, 1025, 0, 1, 1, 3072, 0, 1, code};
  return {1, 1, 0, 3, 1024, 0, 1, 2, 1025, 0, 1, 1, 2048, 0, 1, code};
}

// GDAL's note, after the header, of how the file is laid out, which lets
// its readers fetch a tile in one request: the directories before the
// data, tiles row by row, each between its size and its last 4 bytes.
std::string layout_note(std::size_t header_bytes) {
  std::string body =
      "LAYOUT=IFDS_BEFORE_DATA\nBLOCK_ORDER=ROW_MAJOR\nBLOCK_LEADER=SIZE_AS_UINT4\n"
      "BLOCK_TRAILER=LAST_4_BYTES_REPEATED\nKNOWN_INCOMPATIBLE_EDITION=NO\n";
  char head[64];
  const auto head_bytes = static_cast<std::size_t>(
      std::snprintf(head, sizeof head, "GDAL_STRUCTURAL_METADATA_SIZE=%06zu bytes\n", body.size()));
  // a blank more where the directory that follows would begin on an odd byte
  if ((header_bytes + head_bytes + body.size()) % 2 != 0) body += ' ';
  std::snprintf(head, sizeof head, "GDAL_STRUCTURAL_METADATA_SIZE=%06zu bytes\n", body.size());
  const std::string note = head + body;
  return note;
}

std::string xml_escaped(const std::string& text) {
  std::string s;
  for (const char ch : text) {
    const auto u = static_cast<unsigned char>(ch);
    if (ch == '&') {
      s += "&amp;";
    } else if (ch == '<') {
      s += "&lt;";
    } else if (ch == '>') {
      s += "&gt;";
    } else if (ch == '"') {
      s += "&quot;";
    } else if (u < 0x20 || u == 0x7f) {
      // as a character reference, which only an escaped value (see
      // gdal_value) may hold: XML 1.0 has no control characters
      char ref[8];
      std::snprintf(ref, sizeof ref, "&#x%X;", u);
      s += ref;
    } else {
      s += ch;
    }
  }
  return s;
}

// An item's value as GDAL's metadata tag holds it: GDAL escapes a value
// before it puts it in the XML, and unescapes what it reads from the XML
// once more, so the value is escaped twice; it then reads back as it was,
// whatever characters it holds.
std::string gdal_value(const std::string& value) { return xml_escaped(xml_escaped(value)); }

// GDAL's metadata tag: the image's items, then each band's description and
// items.
std::string gdal_metadata_xml(const tiff_description& d, int channels) {
  std::string xml;
  for (const auto& [name, value] : d.metadata)
    xml += "  <Item name=\"" + xml_escaped(name) + "\">" + gdal_value(value) + "</Item>\n";
  for (int c = 0; c < channels; ++c) {
    const auto i = static_cast<std::size_t>(c);
    const std::string sample = " sample=\"" + std::to_string(c) + "\"";
    if (i < d.band_names.size() && !d.band_names[i].empty())
      xml += "  <Item name=\"DESCRIPTION\"" + sample + " role=\"description\">" + gdal_value(d.band_names[i]) +
             "</Item>\n";
    if (i < d.band_metadata.size())
      for (const auto& [name, value] : d.band_metadata[i])
        xml += "  <Item name=\"" + xml_escaped(name) + "\"" + sample + ">" + gdal_value(value) + "</Item>\n";
    // what a 16-bit sample stands for: GDAL's scale, offset and unit
    if (d.wide && i < d.scale_offset.size()) {
      char number[64];
      std::snprintf(number, sizeof number, "%.17g", d.scale_offset[i].first);
      xml += "  <Item name=\"SCALE\"" + sample + " role=\"scale\">" + number + "</Item>\n";
      std::snprintf(number, sizeof number, "%.17g", d.scale_offset[i].second);
      xml += "  <Item name=\"OFFSET\"" + sample + " role=\"offset\">" + number + "</Item>\n";
      if (!d.unit.empty())
        xml += "  <Item name=\"UNITTYPE\"" + sample + " role=\"unittype\">" + gdal_value(d.unit) + "</Item>\n";
    }
  }
  return xml.empty() ? xml : "<GDALMetadata>\n" + xml + "</GDALMetadata>\n";
}

std::atomic<std::uint64_t> bigtiff_from{default_bigtiff_from};

}  // namespace

void set_bigtiff_from(std::uint64_t bytes) { bigtiff_from = bytes; }

tiff_encoder::tiff_encoder(output_stream& out, image_size size, tiff_description description, const bool* dropped)
    : out_(out), size_(size), description_(std::move(description)), dropped_(dropped) {}

tiff_encoder::~tiff_encoder() = default;

void tiff_encoder::start() {
  // the levels of the image promised; fewer are written where it ends
  // early (no row of a level past them is ever handed on)
  const int levels = tile_pyramid::levels_for(static_cast<std::uint64_t>(size_.width),
                                              static_cast<std::uint64_t>(std::max(size_.height, 1)));
  levels_used_ = levels;
  tiles_.resize(static_cast<std::size_t>(levels));
  worker_ = std::make_unique<tile_worker>(size_.channels, tiles_, predictor_,
                                         description_.wide ? &*description_.wide : nullptr, description_.codec);
  pyramid_ = std::make_unique<tile_pyramid>(
      static_cast<std::size_t>(size_.width), size_.channels, levels,
      [this](tile_pyramid::tile_rows rows) {
        // a level past those the image needs is never written
        if (rows.level < levels_used_) worker_->submit(std::move(rows));
      },
      [this](std::size_t bytes) { return worker_->room(bytes); });
}

void tiff_encoder::put(const image_row& row) {
  if (written_ || static_cast<std::int64_t>(rows_) == size_.height) return;  // the image promises no more
  if (!pyramid_) start();
  pack_row(row, size_, pyramid_->next_row());
  pyramid_->commit_row();
  ++rows_;
}

// The whole file, front to back, once the last row is in.
void tiff_encoder::write_file() {
  written_ = true;
  levels_used_ = std::min(levels_used_, tile_pyramid::levels_for(static_cast<std::uint64_t>(size_.width), rows_));
  pyramid_->finish();
  worker_->finish();
  const auto channels = static_cast<std::uint16_t>(size_.channels);
  const auto levels = static_cast<std::size_t>(levels_used_);

  // Every directory, with the tiles' offsets at 0 for a start: their
  // sizes do not depend on them.
  std::vector<tiff_directory> dirs(levels);
  const std::string metadata = gdal_metadata_xml(description_, size_.channels);
  for (std::size_t k = 0; k < levels; ++k) {
    tiff_directory& d = dirs[k];
    const auto w = static_cast<std::uint32_t>(pyramid_->width(static_cast<int>(k)));
    const auto h = static_cast<std::uint32_t>(pyramid_->rows(static_cast<int>(k)));
    const std::size_t count = ((w + tile - 1) / tile) * ((h + tile - 1) / tile);
    if (tiles_[k].sizes.size() != count) pm_error("TIFF output failed");
    if (k > 0) d.add_long(new_subfile_type, 1);  // an overview
    d.add_long(image_width, w);
    d.add_long(image_length, h);
    d.add_shorts(bits_per_sample, std::vector<std::uint16_t>(channels, description_.wide ? 16 : 8));
    d.add_short(compression, description_.codec == tile_codec::zstd ? 50000 : 8);  // Zstandard, or deflate
    d.add_short(photometric, channels == 3 ? 2 : 1);  // RGB, or 0 is black
    d.add_short(samples_per_pixel, channels);
    d.add_short(planar_configuration, 1);  // the channels interleaved
    if (*predictor_) d.add_short(predictor_tag, 2);  // horizontal differencing
    d.add_long(tile_width, tile);
    d.add_long(tile_length, tile);
    d.add_offsets(tile_offsets, std::vector<std::uint64_t>(count, 0));
    d.add_longs(tile_byte_counts, tiles_[k].sizes);
    d.add_shorts(sample_format, std::vector<std::uint16_t>(channels, 1));  // unsigned
    d.add_ascii(gdal_nodata, "0");  // 0 is no data: lost lines, a scene's black collar
    if (k > 0) continue;
    d.add_ascii(software, "bandpeel");
    if (!description_.datetime.empty()) d.add_ascii(date_time, description_.datetime);
    if (!metadata.empty()) d.add_ascii(gdal_metadata, metadata);
    if (const auto& a = description_.place) {
      if ((*a)[1] == 0 && (*a)[4] == 0 && (*a)[0] > 0 && (*a)[5] < 0) {
        // north up: the plain form every reader takes
        d.add_doubles(model_pixel_scale, {(*a)[0], -(*a)[5], 0});
        d.add_doubles(model_tiepoint, {0, 0, 0, (*a)[3], (*a)[7], 0});
      } else {
        d.add_doubles(model_transformation, std::vector<double>(a->begin(), a->end()));
      }
      d.add_shorts(geo_key_directory, geo_keys(description_));
    }
  }

  // Classic TIFF where every offset fits in 32 bits, else BigTIFF.
  std::uint64_t tile_bytes = 0;
  for (std::size_t k = 0; k < levels; ++k) tile_bytes += tiles_[k].file->size();
  auto front_bytes = [&](bool big) {
    std::uint64_t n = tiff_directory::header_bytes(big) + layout_note(tiff_directory::header_bytes(big)).size();
    for (const auto& d : dirs) n += d.bytes(big);
    return n;
  };
  const bool big = front_bytes(false) + tile_bytes >= bigtiff_from;
  const std::uint64_t front = front_bytes(big);

  // The tiles from the smallest overview to the full resolution, each
  // after its 4 bytes of size.
  std::vector<std::vector<std::uint64_t>> offsets(levels);
  std::uint64_t at = front;
  for (std::size_t k = levels; k-- > 0;)
    for (const std::uint32_t n : tiles_[k].sizes) {
      offsets[k].push_back(at + 4);
      at += 4 + std::uint64_t{n} + 4;
    }
  for (std::size_t k = 0; k < levels; ++k) dirs[k].add_offsets(tile_offsets, offsets[k]);

  std::vector<unsigned char> head;
  const std::size_t header = tiff_directory::header_bytes(big);
  const std::string note = layout_note(header);
  std::uint64_t dir_at = header + note.size();
  tiff_directory::write_header(head, dir_at, big);
  head.insert(head.end(), note.begin(), note.end());
  for (std::size_t k = 0; k < levels; ++k) {
    const std::uint64_t next = k + 1 < levels ? dir_at + dirs[k].bytes(big) : 0;
    dirs[k].write(head, dir_at, next, big);
    dir_at = next;
  }
  out_.write(head.data(), head.size());
  for (std::size_t k = levels; k-- > 0;) tiles_[k].file->copy_to(out_);
}

void tiff_encoder::finish() {
  if (pyramid_ && !written_) write_file();
  out_.flush();
}

void tiff_encoder::abandon() noexcept {
  try {
    if (pyramid_ && !written_ && !out_.failed() && (dropped_ == nullptr || !*dropped_)) write_file();
    out_.flush();
  } catch (const fatal_error&) {
    // the output failed; the status already tells
  }
}
