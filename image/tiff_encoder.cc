#include "image/tiff_encoder.h"

#include <libdeflate.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <cstdio>
#include <cstring>

#include "image/interleave.h"
#include "image/tiff_directory.h"
#include "image/tile_pyramid.h"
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

// The keys: version 1.1.0, three keys: a geographic model, pixel is area,
// WGS 84 (EPSG 4326).
const std::vector<std::uint16_t> geo_keys = {1, 1, 0, 3, 1024, 0, 1, 2, 1025, 0, 1, 1, 2048, 0, 1, 4326};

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
      s += ' ';  // no control characters in XML 1.0
    } else {
      s += ch;
    }
  }
  return s;
}

// GDAL's metadata tag: the image's items, then each band's description and
// items.
std::string gdal_metadata_xml(const tiff_description& d, int channels) {
  std::string xml;
  for (const auto& [name, value] : d.metadata)
    xml += "  <Item name=\"" + xml_escaped(name) + "\">" + xml_escaped(value) + "</Item>\n";
  for (int c = 0; c < channels; ++c) {
    const auto i = static_cast<std::size_t>(c);
    const std::string sample = " sample=\"" + std::to_string(c) + "\"";
    if (i < d.band_names.size() && !d.band_names[i].empty())
      xml += "  <Item name=\"DESCRIPTION\"" + sample + " role=\"description\">" + xml_escaped(d.band_names[i]) +
             "</Item>\n";
    if (i < d.band_metadata.size())
      for (const auto& [name, value] : d.band_metadata[i])
        xml += "  <Item name=\"" + xml_escaped(name) + "\"" + sample + ">" + xml_escaped(value) + "</Item>\n";
  }
  return xml.empty() ? xml : "<GDALMetadata>\n" + xml + "</GDALMetadata>\n";
}

std::atomic<std::uint64_t> bigtiff_from{default_bigtiff_from};

}  // namespace

void set_bigtiff_from(std::uint64_t bytes) { bigtiff_from = bytes; }

// Deflate (zlib's stream, as TIFF's compression 8 has it), one tile at a
// time, with TIFF's horizontal predictor when asked.
class tile_compressor {
 public:
  explicit tile_compressor(int channels)
      : channels_(static_cast<std::size_t>(channels)), z_(libdeflate_alloc_compressor(level())) {
    if (z_ == nullptr) pm_error("out of memory");
  }
  ~tile_compressor() { libdeflate_free_compressor(z_); }
  tile_compressor(const tile_compressor&) = delete;
  tile_compressor& operator=(const tile_compressor&) = delete;

  int channels() const { return static_cast<int>(channels_); }

  // Compresses the tile at `pixels` into `out`, which only grows; returns
  // the compressed bytes.
  std::size_t compress(const unsigned char* pixels, std::size_t bytes, bool predictor, byte_block& out) {
    if (predictor) {
      differences_.reserve(bytes);
      difference(pixels, differences_.data.get());
      pixels = differences_.data.get();
    }
    const std::size_t bound = libdeflate_zlib_compress_bound(z_, bytes);
    out.reserve(bound);
    const std::size_t n = libdeflate_zlib_compress(z_, pixels, bytes, out.data.get(), bound);
    if (n == 0) pm_error("TIFF output failed");
    return n;
  }

  // Each sample less the one of its channel to its left, row by row.
  void difference(const unsigned char* __restrict in, unsigned char* __restrict out) const {
    const std::size_t row = tile * channels_;
    for (std::size_t y = 0; y < tile; ++y) {
      const unsigned char* p = in + y * row;
      unsigned char* d = out + y * row;
      for (std::size_t i = 0; i < channels_; ++i) d[i] = p[i];
      for (std::size_t i = channels_; i < row; ++i) d[i] = static_cast<unsigned char>(p[i] - p[i - channels_]);
    }
  }

 private:
  // libdeflate's level 5: files a few percent larger than GDAL's (zlib's
  // level 6); libdeflate's level 6 is about their size, and takes a third
  // longer on a resampled scene.
  static int level() { return 5; }
  std::size_t channels_;
  libdeflate_compressor* z_;
  byte_block differences_;
};


// Compresses the tiles of the tile rows handed to it on a thread of its
// own, and on the caller's thread too while the caller would otherwise wait
// for room: tile by tile, in any order, while each level's file gets them in
// order (each between its size and its last 4 bytes). At most two tile rows
// wait. A failure on either thread is thrown on the next call here.
class tile_worker {
 public:
  tile_worker(int channels, std::vector<tiff_encoder::level_tiles>& tiles, std::optional<bool>& predictor)
      : channels_(channels), tiles_(tiles), predictor_(predictor), thread_([this] { run(); }) {}
  ~tile_worker() { stop(); }
  tile_worker(const tile_worker&) = delete;
  tile_worker& operator=(const tile_worker&) = delete;

  // Room for a tile row of `bytes`: one the worker is done with, where
  // there is one of that size.
  block_ptr room(std::size_t bytes) {
    {
      std::lock_guard lock(mutex_);
      for (auto& [size, block] : spare_rows_)
        if (size == bytes && block) return std::move(block);
    }
    return owned_block(bytes);
  }

  void submit(tile_pyramid::tile_rows rows) {
    std::unique_lock lock(mutex_);
    // while two tile rows wait, a tile of theirs is compressed here
    while (rows_.size() >= waiting_rows && !failure_) {
      if (!work_on_one(lock, callers_)) changed_.wait(lock);
    }
    if (failure_) std::rethrow_exception(failure_);
    job j;
    j.across = (rows.width + tile - 1) / tile;
    j.rows = std::move(rows);
    j.made.resize(j.across);
    j.plain.resize(j.across);
    j.made_bytes.resize(j.across);
    j.plain_bytes.resize(j.across);
    rows_.push_back(std::move(j));
    changed_.notify_all();
  }

  // Waits until every tile is in its level's file, helping.
  void finish() {
    {
      std::unique_lock lock(mutex_);
      while (!rows_.empty() && !failure_) {
        if (!work_on_one(lock, callers_)) changed_.wait(lock);
      }
    }
    stop();
    if (failure_) std::rethrow_exception(failure_);
  }

 private:
  // A thread's own means: its compressor and the tile it cuts.
  struct hands {
    explicit hands(int channels) : compressor(channels) {}
    tile_compressor compressor;
    byte_block pixels;
  };
  struct job {
    tile_pyramid::tile_rows rows;
    std::size_t across = 0, claimed = 0, done = 0;
    std::vector<byte_block> made;   // each tile compressed, as the file takes it
    std::vector<byte_block> plain;  // the first tile row: each tile without the predictor too
    std::vector<std::size_t> made_bytes, plain_bytes;
  };

  void stop() {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      stopping_ = true;
      changed_.notify_all();
    }
    thread_.join();
  }

  void run() {
    hands mine(channels_);
    std::unique_lock lock(mutex_);
    while (!stopping_) {
      if (failure_ || !work_on_one(lock, mine)) changed_.wait(lock);
    }
  }

  // Compresses one tile that nobody has taken, with the lock released
  // meanwhile; false when there is none to take. Until the predictor is
  // decided on the first tile row, only its tiles are taken.
  bool work_on_one(std::unique_lock<std::mutex>& lock, hands& h) {
    job* j = nullptr;
    for (auto& candidate : rows_) {
      if (candidate.claimed < candidate.across) {
        j = &candidate;
        break;
      }
      if (!predictor_) break;
    }
    if (j == nullptr || (!predictor_ && j != &rows_.front())) return false;
    const std::size_t t = j->claimed++;
    const bool both = !predictor_;
    const bool predictor = both || *predictor_;
    lock.unlock();
    try {
      compress_tile(*j, t, both, predictor, h);
    } catch (...) {
      lock.lock();
      failure_ = std::current_exception();
      changed_.notify_all();
      return true;
    }
    lock.lock();
    ++j->done;
    append_done();
    changed_.notify_all();
    return true;
  }

  // Cuts tile t of a tile row (0 past the image's edges) and compresses it.
  void compress_tile(job& j, std::size_t t, bool both, bool predictor, hands& h) {
    const auto channels = static_cast<std::size_t>(channels_);
    const std::size_t tile_row_bytes = tile * channels, row_bytes = j.rows.width * channels;
    const std::size_t bytes = tile * tile_row_bytes;
    h.pixels.reserve(bytes);
    unsigned char* pixels = h.pixels.data.get();
    const std::size_t x0 = t * tile, n = std::min(tile, j.rows.width - x0) * channels;
    if (n < tile_row_bytes || j.rows.count < tile) std::memset(pixels, 0, bytes);
    for (std::size_t y = 0; y < j.rows.count; ++y)
      std::memcpy(pixels + y * tile_row_bytes, j.rows.rows.get() + y * row_bytes + x0 * channels, n);
    std::size_t made = 0, plain = 0;
    byte_block made_block = take_block(), plain_block;
    made = h.compressor.compress(pixels, bytes, predictor, made_block);
    if (both) {
      plain_block = take_block();
      plain = h.compressor.compress(pixels, bytes, false, plain_block);
    }
    // each tile's own places: no other thread touches them
    j.made[t] = std::move(made_block);
    j.made_bytes[t] = made;
    j.plain[t] = std::move(plain_block);
    j.plain_bytes[t] = plain;
  }

  byte_block take_block() {
    std::lock_guard lock(blocks_mutex_);
    if (spare_blocks_.empty()) return {};
    byte_block b = std::move(spare_blocks_.back());
    spare_blocks_.pop_back();
    return b;
  }

  // Appends the tile rows that are whole, from the first, to their
  // levels' files (under the lock: the files take them in order).
  void append_done() {
    while (!rows_.empty() && rows_.front().done == rows_.front().across) {
      job& j = rows_.front();
      if (!predictor_) {
        // The predictor where it makes the first tile row smaller, for the
        // whole file.
        std::size_t with = 0, without = 0;
        for (std::size_t t = 0; t < j.across; ++t) {
          with += j.made_bytes[t];
          without += j.plain_bytes[t];
        }
        predictor_ = with < without;
        if (!*predictor_) {
          j.made.swap(j.plain);
          j.made_bytes.swap(j.plain_bytes);
        }
      }
      tiff_encoder::level_tiles& lt = tiles_[static_cast<std::size_t>(j.rows.level)];
      if (!lt.file) lt.file = std::make_unique<spill_file>();
      for (std::size_t t = 0; t < j.across; ++t) {
        const unsigned char* data = j.made[t].data.get();
        const auto n = static_cast<std::uint32_t>(j.made_bytes[t]);
        const unsigned char size_bytes[4] = {static_cast<unsigned char>(n), static_cast<unsigned char>(n >> 8),
                                             static_cast<unsigned char>(n >> 16), static_cast<unsigned char>(n >> 24)};
        lt.file->append(size_bytes, 4);
        lt.file->append(data, n);
        lt.file->append(data + n - 4, 4);  // a deflate stream is longer than 4 bytes
        lt.sizes.push_back(n);
      }
      {
        std::lock_guard lock(blocks_mutex_);
        for (auto& b : j.made)
          if (b.data) spare_blocks_.push_back(std::move(b));
        for (auto& b : j.plain)
          if (b.data) spare_blocks_.push_back(std::move(b));
      }
      const std::size_t bytes = j.rows.width * tile * static_cast<std::size_t>(channels_);
      auto free = std::find_if(spare_rows_.begin(), spare_rows_.end(), [](const auto& r) { return !r.second; });
      if (free == spare_rows_.end()) free = spare_rows_.emplace(spare_rows_.end());
      *free = {bytes, std::move(j.rows.rows)};
      rows_.pop_front();
    }
  }

  static constexpr std::size_t waiting_rows = 2;
  int channels_;
  std::vector<tiff_encoder::level_tiles>& tiles_;
  std::optional<bool>& predictor_;
  hands callers_{channels_};  // the means of the thread that hands rows in
  std::mutex mutex_;          // the tile rows, the files, the spare rows
  std::condition_variable changed_;
  std::deque<job> rows_;
  std::vector<std::pair<std::size_t, block_ptr>> spare_rows_;  // by size, for the rows that follow
  std::mutex blocks_mutex_;  // a tile row's compressed tiles, and the spare ones
  std::vector<byte_block> spare_blocks_;
  std::exception_ptr failure_;
  bool stopping_ = false;
  std::thread thread_;  // last: it starts once the rest is made
};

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
  worker_ = std::make_unique<tile_worker>(size_.channels, tiles_, predictor_);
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
    d.add_shorts(bits_per_sample, std::vector<std::uint16_t>(channels, 8));
    d.add_short(compression, 8);  // deflate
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
      d.add_shorts(geo_key_directory, geo_keys);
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
