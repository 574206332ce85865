#include "image/tile_worker.h"

#include <libdeflate.h>
#include <zstd.h>

#include <algorithm>
#include <bit>
#include <cstring>

#include "support/fatal_error.h"

namespace {

// a tile's side
constexpr std::size_t edge = tile_pyramid::tile;

// libdeflate's level 5: files a few percent larger than GDAL's (zlib's
// level 6); libdeflate's level 6 is about their size, and takes a third
// longer on a resampled scene.
constexpr int deflate_level = 5;

// For 16-bit samples (radiance, reflectance), level 3: on imagery that looks
// like land, files as small as level 5's (level 4's 2 % smaller) in four
// fifths of its time, so that a reflectance TIFF takes 1.1 times a digital
// numbers' (level 5: 1.35 times; level 2, 4 % larger, 0.85 times).
constexpr int deflate_level_wide = 3;

// Zstandard's level 1: on imagery that looks like land, tiles as small as
// deflate's at level 5 (and 8 % smaller than GDAL's deflate) in less than
// half the time; levels 2 to 4 are slower and no smaller, the fast
// (negative) levels two thirds larger.
constexpr int zstd_level = 1;

// Each 8-bit sample made 16 bits through its channel's table, less the
// 16-bit sample of its channel to its left where `predictor`, row by row.
// The channels of a pixel are made together, so that the tile is walked once
// and the compiler keeps each channel's table and left neighbour apart.
template <std::size_t channels>
void widen_rows(const unsigned char* __restrict in, std::uint16_t* __restrict out, const sample_tables& tables,
                bool predictor) {
  constexpr std::size_t row = edge * channels;
  for (std::size_t y = 0; y < edge; ++y) {
    const unsigned char* p = in + y * row;
    std::uint16_t* d = out + y * row;
    if (!predictor) {
      for (std::size_t x = 0; x < row; x += channels)
        for (std::size_t c = 0; c < channels; ++c) d[x + c] = tables[c][p[x + c]];
      continue;
    }
    std::uint16_t left[channels];
    for (std::size_t c = 0; c < channels; ++c) d[c] = left[c] = tables[c][p[c]];
    for (std::size_t x = channels; x < row; x += channels)
      for (std::size_t c = 0; c < channels; ++c) {
        const std::uint16_t here = tables[c][p[x + c]];
        d[x + c] = static_cast<std::uint16_t>(here - left[c]);
        left[c] = here;
      }
  }
}

}  // namespace

tile_compressor::tile_compressor(int channels, const sample_tables* wide, tile_codec codec)
    : channels_(static_cast<std::size_t>(channels)), wide_(wide) {
  if (codec == tile_codec::zstd) {
    zstd_ = ZSTD_createCCtx();
    if (zstd_ == nullptr || ZSTD_isError(ZSTD_CCtx_setParameter(zstd_, ZSTD_c_compressionLevel, zstd_level)))
      pm_error("out of memory");
  } else {
    z_ = libdeflate_alloc_compressor(wide != nullptr ? deflate_level_wide : deflate_level);
    if (z_ == nullptr) pm_error("out of memory");
  }
}

tile_compressor::~tile_compressor() {
  libdeflate_free_compressor(z_);
  ZSTD_freeCCtx(zstd_);
}

std::size_t tile_compressor::compress(const unsigned char* pixels, std::size_t bytes, bool predictor, byte_block& out) {
  if (wide_ != nullptr) {
    // 16 bits a sample, through each channel's table, then differenced
    samples_.resize(bytes);
    widen(pixels, samples_.data(), predictor);
    if constexpr (std::endian::native != std::endian::little)
      for (auto& v : samples_) v = static_cast<std::uint16_t>((v >> 8) | (v << 8));
    pixels = reinterpret_cast<const unsigned char*>(samples_.data());
    bytes *= 2;
  } else if (predictor) {
    differences_.reserve(bytes);
    difference(pixels, differences_.data.get());
    pixels = differences_.data.get();
  }
  if (zstd_ != nullptr) {
    const std::size_t bound = ZSTD_compressBound(bytes);
    out.reserve_sparse(bound);
    const std::size_t n = ZSTD_compress2(zstd_, out.data.get(), bound, pixels, bytes);
    if (ZSTD_isError(n)) pm_error("TIFF output failed");
    return n;
  }
  const std::size_t bound = libdeflate_zlib_compress_bound(z_, bytes);
  out.reserve_sparse(bound);
  const std::size_t n = libdeflate_zlib_compress(z_, pixels, bytes, out.data.get(), bound);
  if (n == 0) pm_error("TIFF output failed");
  return n;
}

// Each sample less the one of its channel to its left, row by row.
void tile_compressor::difference(const unsigned char* __restrict in, unsigned char* __restrict out) const {
  const std::size_t row = edge * channels_;
  for (std::size_t y = 0; y < edge; ++y) {
    const unsigned char* p = in + y * row;
    unsigned char* d = out + y * row;
    for (std::size_t i = 0; i < channels_; ++i) d[i] = p[i];
    for (std::size_t i = channels_; i < row; ++i) d[i] = static_cast<unsigned char>(p[i] - p[i - channels_]);
  }
}

void tile_compressor::widen(const unsigned char* __restrict in, std::uint16_t* __restrict out, bool predictor) const {
  // an image is one band or a composite of three
  if (channels_ == 1) return widen_rows<1>(in, out, *wide_, predictor);
  widen_rows<3>(in, out, *wide_, predictor);
}

tile_worker::tile_worker(int channels, std::vector<level_tiles>& tiles, std::optional<bool>& predictor,
                         const sample_tables* wide, tile_codec codec)
    : channels_(channels), tiles_(tiles), predictor_(predictor), wide_(wide), codec_(codec),
      thread_([this] { run(); }) {}

tile_worker::~tile_worker() { stop(); }

block_ptr tile_worker::room(std::size_t bytes) {
  {
    std::lock_guard lock(mutex_);
    for (auto& [size, block] : spare_rows_)
      if (size == bytes && block) return std::move(block);
  }
  return owned_block(bytes);
}

void tile_worker::submit(tile_pyramid::tile_rows rows) {
  std::unique_lock lock(mutex_);
  // while two tile rows wait, a tile of theirs is compressed here
  while (rows_.size() >= waiting_rows && !failure_) {
    if (!work_on_one(lock, callers_)) changed_.wait(lock);
  }
  if (failure_) std::rethrow_exception(failure_);
  job j;
  j.across = (rows.width + edge - 1) / edge;
  j.rows = std::move(rows);
  j.made.resize(j.across);
  j.plain.resize(j.across);
  j.made_bytes.resize(j.across);
  j.plain_bytes.resize(j.across);
  rows_.push_back(std::move(j));
  changed_.notify_all();
}

void tile_worker::finish() {
  {
    std::unique_lock lock(mutex_);
    while (!rows_.empty() && !failure_) {
      if (!work_on_one(lock, callers_)) changed_.wait(lock);
    }
  }
  stop();
  if (failure_) std::rethrow_exception(failure_);
}

void tile_worker::stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
    changed_.notify_all();
  }
  thread_.join();
}

void tile_worker::run() {
  std::optional<hands> mine;
  try {
    mine.emplace(channels_, wide_, codec_);
  } catch (...) {
    // no compressor here: the caller's thread compresses every tile
  }
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (failure_ || !mine || !work_on_one(lock, *mine)) changed_.wait(lock);
  }
}

// Compresses one tile that nobody has taken, with the lock released
// meanwhile; false when there is none to take. Until the predictor is
// decided on the first tile row, only its tiles are taken.
bool tile_worker::work_on_one(std::unique_lock<std::mutex>& lock, hands& h) {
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
  try {
    append_done();
  } catch (...) {
    // a file that cannot be made or written: the caller's thread throws it
    failure_ = std::current_exception();
  }
  changed_.notify_all();
  return true;
}

// Cuts tile t of a tile row (0 past the image's edges) and compresses it.
void tile_worker::compress_tile(job& j, std::size_t t, bool both, bool predictor, hands& h) {
  const auto channels = static_cast<std::size_t>(channels_);
  const std::size_t tile_row_bytes = edge * channels, row_bytes = j.rows.width * channels;
  const std::size_t bytes = edge * tile_row_bytes;
  h.pixels.reserve(bytes);
  unsigned char* pixels = h.pixels.data.get();
  const std::size_t x0 = t * edge, n = std::min(edge, j.rows.width - x0) * channels;
  if (n < tile_row_bytes || j.rows.count < edge) std::memset(pixels, 0, bytes);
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

byte_block tile_worker::take_block() {
  std::lock_guard lock(blocks_mutex_);
  if (spare_blocks_.empty()) return {};
  byte_block b = std::move(spare_blocks_.back());
  spare_blocks_.pop_back();
  return b;
}

// Appends the tile rows that are whole, from the first, to their
// levels' files (under the lock: the files take them in order).
void tile_worker::append_done() {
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
    level_tiles& lt = tiles_[static_cast<std::size_t>(j.rows.level)];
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
    const std::size_t bytes = j.rows.width * edge * static_cast<std::size_t>(channels_);
    auto free = std::find_if(spare_rows_.begin(), spare_rows_.end(), [](const auto& r) { return !r.second; });
    if (free == spare_rows_.end()) free = spare_rows_.emplace(spare_rows_.end());
    *free = {bytes, std::move(j.rows.rows)};
    rows_.pop_front();
  }
}
