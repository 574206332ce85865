// What the image's row sources share: the consumers of the record walk
// that turn line records into rows (one band, or the colour composite).
//
// On the first line record of the run, whatever its band, a source sets the
// image up: it resolves the column window and the image's size, writes the
// report line and has the chain of stages and the encoder made for that
// size, without knowing which they are. It then hands every row of the
// window to that chain, never more than the image promises, and keeps the
// image's progress: the rows written, the bands seen, how the walk ended.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "image/line_order.h"
#include "image/row_sink.h"
#include "records/record_walk.h"
#include "records/scene_window.h"
#include "support/output_stream.h"

class row_source : public record_consumer {
 public:
  // Makes the chain that takes the rows of an image of the given size.
  using chain_maker = std::function<std::unique_ptr<row_sink>(const image_size&)>;

  // `report` takes the report line; `rows_expected` is the height of an
  // image to the last line (Lastline 0) when the rows were counted first,
  // else -1, and the height is mended at the end.
  row_source(const scene_window& window, output_stream& report, chain_maker make_chain,
             std::int32_t rows_expected);

  void header_record(const header_info& header) override { colour_ = header.colour; }
  void other_record(std::int32_t) override {}

  // After the walk has ended normally: what the source checks of the input
  // as a whole. Throws fatal_error.
  virtual void end_of_input() {}

  // After that: ends the image (the caller has checked that a row came).
  void finish() { chain_->finish(); }
  // After a fatal error: leaves what was written a valid image. Never throws.
  void abandon() noexcept {
    if (chain_) chain_->abandon();
  }

  // A line record came, and the image was set up.
  bool set_up() const { return chain_ != nullptr; }
  // The image's size as the set-up fixed it (its height the largest a
  // header can say where it was not known).
  const image_size& size() const { return size_; }
  // Rows handed to the image so far.
  std::int32_t rows_written() const { return rows_; }
  // Rows of the window that came after the image had all the rows it
  // promised, and were not written (lost lines among them).
  std::int64_t rows_left_out() const { return left_out_; }
  // The walk ended at a line record above the line window.
  bool ended_above_window() const { return ended_above_window_; }
  // The band numbers the line records carried, offset by 32768.
  const std::bitset<65536>& bands_seen() const { return bands_seen_; }
  // The note on lines lost from the scene and written as zero rows ("bandpeel:
  // 2 lines missing from the scene were written as zero rows: 100, 2051");
  // empty when none was.
  std::string lost_note() const;

 protected:
  // Before a source's own work on each line record: notes its band, and
  // sets the image up on the first. Throws fatal_error for a column or line
  // window that cannot hold a pixel.
  void note_line(const line_record& line) {
    bands_seen_.set(static_cast<std::size_t>(line.band + 32768));
    if (!chain_) set_up(line.pixel_count);
  }
  // True for a line above the window, which ends the walk; the window's
  // last lines, where they were lost, are written as zero rows first.
  bool above_window(const line_record& line) {
    if (line.number <= last_window_line(window_)) return false;
    if (!ended_above_window_) {
      const std::int32_t last = last_window_line(window_);
      if (const std::int64_t lost = order_.lost_at_end(last, line.number); lost > 0) fill(last - lost + 1, lost);
    }
    ended_above_window_ = true;
    return true;
  }

  // How many bytes of the column window a record's `pixels` hold; the rest
  // of the window is zero.
  std::size_t pixels_in_window(std::span<const unsigned char> pixels) const;
  // The column window of a record's pixels: in place when the pixels cover
  // it, else copied into `row` (`width` bytes) with zeros past their end.
  const unsigned char* window_of(std::span<const unsigned char> pixels, unsigned char* row) const;

  // Hands on the row of line `line`, after zero rows for the lines lost
  // just before it (see line_order.h); none past the height the image
  // promises: those are counted as left out.
  void put(const image_row& row, std::int32_t line) {
    if (const std::int64_t lost = order_.lost_before(line); lost > 0) fill(line - lost, lost);
    if (rows_ == size_.height) {
      ++left_out_;
      return;
    }
    ++rows_;
    chain_->put(row);
  }

  const scene_window& window_;
  std::int32_t firstcol_ = 0;  // the column window, resolved by the set-up
  std::int32_t lastcol_ = 0;
  image_size size_;            // the image's, fixed by the set-up

 private:
  void set_up(std::int32_t pixel_count);
  // Writes zero rows for `count` lines lost from line `from` on, as many as
  // the image has room for; the rest are left out.
  void fill(std::int64_t from, std::int64_t count);

  output_stream& report_;
  chain_maker make_chain_;
  std::int32_t rows_expected_;
  std::unique_ptr<row_sink> chain_;
  bool colour_ = false;  // the most recent header record marked a colour scene
  std::int32_t rows_ = 0;
  std::int64_t left_out_ = 0;
  bool ended_above_window_ = false;
  std::bitset<65536> bands_seen_;
  line_order order_{first_window_line(window_)};
  static constexpr std::size_t max_listed = 10;
  std::uint64_t lost_ = 0;  // lines written as zero rows
  // The first runs of them, [from, to], for the note: at most one more
  // than it lists.
  std::vector<std::pair<std::int64_t, std::int64_t>> lost_runs_;
};
