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
// when full, and at the end. Memory: a tile row of every level.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

class tile_pyramid {
 public:
  static constexpr std::size_t tile = 512;

  // A level's rows: `count` rows of width x channels bytes, at `rows`.
  using tile_row_sink =
      std::function<void(int level, const unsigned char* rows, std::size_t count, std::size_t width)>;

  // Levels 0 to levels - 1 of an image `width` pixels wide.
  tile_pyramid(std::size_t width, int channels, int levels, tile_row_sink sink);

  // Room for level 0's next row, to be filled and then committed.
  unsigned char* next_row() { return levels_[0].held.data() + levels_[0].held_rows * row_bytes(0); }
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
    std::vector<unsigned char> held;  // the tile row being filled
    std::size_t held_rows = 0;
    std::uint64_t rows = 0;           // rows made so far
    // the row being made (not level 0): each block's sum and count, and
    // whether a row of the level below is in them
    std::vector<std::uint64_t> sum, count;
    bool started = false;
  };

  std::size_t row_bytes(int k) const { return levels_[static_cast<std::size_t>(k)].width * channels_; }
  void row_made(int k);
  void add_level0_row(const unsigned char* row);
  void add_sums(int k, const std::uint64_t* sum, const std::uint64_t* count);
  void make_row(int k);
  void hand_on(int k);

  int channels_;
  std::vector<level> levels_;
  tile_row_sink sink_;
};
