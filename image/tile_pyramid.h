// The levels of a tiled image and its overviews, made in one pass: level 0
// is the image itself, and each level above is half the one below (a
// part-filled block at the right or bottom edge makes a pixel too). A
// pixel of level k is the mean of the pixels of its 2^k x 2^k block of
// level 0 that are not 0 (0 is no data), rounded to nearest with halves
// up, and 0 where the block has none: each level carries, for the row it
// is making, every block's sum and count of such pixels, and hands them up
// when the row is made. So level k is what the shrink by 2^k makes of
// level 0, exactly.
//
// Each level gathers its rows into a tile row (512 rows) and hands it on
// whole when full, and at the end, taking room for the next from whoever
// receives them (which gives back the rooms it is done with). Memory: a
// tile row of every level, and those the receiver holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "image/block_mean.h"
#include "support/huge_block.h"

class tile_pyramid {
 public:
  static constexpr std::size_t tile = 512;

  // A level's tile row: `count` rows of width x channels bytes.
  struct tile_rows {
    int level = 0;
    block_ptr rows;
    std::size_t count = 0, width = 0;
  };
  using tile_row_sink = std::function<void(tile_rows)>;
  // Room for a tile row of `bytes`.
  using room_maker = std::function<block_ptr(std::size_t bytes)>;

  // Levels 0 to levels - 1 of an image `width` pixels wide.
  tile_pyramid(std::size_t width, int channels, int levels, tile_row_sink sink, room_maker room);

  // Room for level 0's next row, to be filled and then committed.
  unsigned char* next_row() { return levels_[0].held.get() + levels_[0].held_rows * row_bytes(0); }
  void commit_row();

  // After the last row: makes the rows of the part-filled blocks, and
  // hands on every level's last tile row, from level 0 up.
  void finish();

  std::size_t width(int level) const { return levels_[static_cast<std::size_t>(level)].width; }
  std::uint64_t rows(int level) const { return levels_[static_cast<std::size_t>(level)].rows; }

  // The levels an image of width x height needs so that its smallest fits
  // in one tile.
  static int levels_for(std::uint64_t width, std::uint64_t height);

 private:
  struct level {
    std::size_t width = 0;
    block_ptr held;  // the tile row being filled
    std::size_t held_rows = 0;
    std::uint64_t rows = 0;                 // rows made so far
    // level 2 and up: the row being made, each block's sum and count, and
    // whether a row of the level below is in them
    std::vector<std::uint64_t> sum, count;
    bool started = false;
  };

  std::size_t row_bytes(int k) const {
    return levels_[static_cast<std::size_t>(k)].width * static_cast<std::size_t>(channels_);
  }
  void make_level1_row(const unsigned char* a, const unsigned char* b);
  void row_made(int k);
  void next_child(int k);
  void make_row(int k);
  void hand_on(int k);
  const unsigned char* zeros(std::size_t n);

  int channels_;
  std::vector<level> levels_;
  // level 1's last row: each 2 x 2 block's sum and count (they fit)
  std::vector<std::uint16_t> sum1_;
  std::vector<std::uint8_t> count1_;
  const unsigned char* even_row_ = nullptr;  // a row of level 0 waiting for the next
  std::vector<unsigned char> zeros_;
  tile_row_sink sink_;
  room_maker room_;
  block_mean mean_of_{4096};  // exact by reciprocals up to 64 x 64 blocks, then by division
};
