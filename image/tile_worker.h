// A TIFF's tiles, compressed as their rows come (see tiff_encoder.h): the
// tile rows a tile_pyramid hands on are cut into tiles of 512 x 512 (0 past
// the image's edges), compressed with deflate, TIFF's horizontal predictor
// where it makes the first tile row smaller, and appended to a temporary
// file per level, each tile between its size and a copy of its last 4
// bytes, until the file is written.
#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "image/output_format.h"
#include "image/tile_pyramid.h"
#include "support/fatal_error.h"
#include "support/huge_block.h"
#include "support/second_processor.h"
#include "support/spill_file.h"

struct libdeflate_compressor;
struct ZSTD_CCtx_s;

// Bytes that are not cleared when made: a page is touched only when used.
struct byte_block {
  block_ptr data;
  std::size_t capacity = 0;
  void reserve(std::size_t n) {
    if (n > capacity) {
      data = owned_block(n);
      capacity = n;
    }
  }
  // Room for bytes of which only the first few may be written (a
  // compressed tile, in room for the worst case): in pages the system
  // maps as they are written, not huge ones, each cleared whole when first
  // touched.
  void reserve_sparse(std::size_t n) {
    if (n > capacity) {
      data.reset(static_cast<unsigned char*>(std::malloc(n)));
      if (!data) pm_error("out of memory");
      capacity = n;
    }
  }
};

// A level's tiles, compressed, in a file of their own.
struct level_tiles {
  std::unique_ptr<spill_file> file;
  std::vector<std::uint32_t> sizes;  // each tile's compressed bytes, in order
};

// Each channel's 16-bit sample for each 8-bit value (see
// tiff_description::wide).
using sample_tables = std::array<std::array<std::uint16_t, 256>, 3>;

// Deflate (zlib's stream, as TIFF's compression 8 has it) or Zstandard, one
// tile at a time, with TIFF's horizontal predictor when asked; each 8-bit
// sample made 16 bits (little-endian) through `wide` first, where given.
class tile_compressor {
 public:
  explicit tile_compressor(int channels, const sample_tables* wide = nullptr, tile_codec codec = tile_codec::deflate);
  ~tile_compressor();
  tile_compressor(const tile_compressor&) = delete;
  tile_compressor& operator=(const tile_compressor&) = delete;

  int channels() const { return static_cast<int>(channels_); }

  // Compresses the tile at `pixels` into `out`, which only grows; returns
  // the compressed bytes.
  std::size_t compress(const unsigned char* pixels, std::size_t bytes, bool predictor, byte_block& out);

 private:
  void difference(const unsigned char* __restrict in, unsigned char* __restrict out) const;
  void widen(const unsigned char* __restrict in, std::uint16_t* __restrict out, bool predictor) const;

  std::size_t channels_;
  const sample_tables* wide_;
  std::vector<std::uint16_t> samples_;
  libdeflate_compressor* z_ = nullptr;
  ZSTD_CCtx_s* zstd_ = nullptr;
  byte_block differences_;
};

// Compresses the tiles of the tile rows handed to it on a thread of its
// own, and on the caller's thread too while the caller would otherwise wait
// for room: tile by tile, in any order, while each level's file gets them in
// order. At most two tile rows wait. A failure on either thread is thrown
// on the next call here.
class tile_worker {
 public:
  // Writes each level's tiles to tiles[level], and the choice of the
  // predictor, made on the first tile row, to `predictor`.
  tile_worker(int channels, std::vector<level_tiles>& tiles, std::optional<bool>& predictor,
              const sample_tables* wide = nullptr, tile_codec codec = tile_codec::deflate);
  ~tile_worker();
  tile_worker(const tile_worker&) = delete;
  tile_worker& operator=(const tile_worker&) = delete;

  // Room for a tile row of `bytes`: one the worker is done with, where
  // there is one of that size.
  block_ptr room(std::size_t bytes);

  void submit(tile_pyramid::tile_rows rows);

  // Waits until every tile is in its level's file, helping.
  void finish();

 private:
  // A thread's own means: its compressor and the tile it cuts.
  struct hands {
    hands(int channels, const sample_tables* wide, tile_codec codec) : compressor(channels, wide, codec) {}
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

  void stop();
  void run();
  bool work_on_one(std::unique_lock<std::mutex>& lock, hands& h);
  void compress_tile(job& j, std::size_t t, bool both, bool predictor, hands& h);
  byte_block take_block();
  void append_done();

  static constexpr std::size_t waiting_rows = 2;
  int channels_;
  std::vector<level_tiles>& tiles_;
  std::optional<bool>& predictor_;
  const sample_tables* wide_;
  tile_codec codec_;
  hands callers_{channels_, wide_, codec_};  // the means of the thread that hands rows in
  std::mutex mutex_;          // the tile rows, the files, the spare rows
  std::condition_variable changed_;
  std::deque<job> rows_;
  std::vector<std::pair<std::size_t, block_ptr>> spare_rows_;  // by size, for the rows that follow
  std::mutex blocks_mutex_;  // a tile row's compressed tiles, and the spare ones
  std::vector<byte_block> spare_blocks_;
  std::exception_ptr failure_;
  bool stopping_ = false;
  second_processor::user on_second_;  // the batch reads' and counts' helpers stand aside
  std::thread thread_;  // last: it starts once the rest is made
};
