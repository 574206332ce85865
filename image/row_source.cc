/*
 * Fixes the image's columns, size and chain from the first line record, and makes up what the
 * input lacks: zeros past the end of a short record, zero rows for lost lines. Everything else
 * here relies on the window and width that set_up resolves, so it must run first. fill shares the
 * row and left-out counts with put, which keeps the two together within the promised height, and
 * it gathers the runs that lost_note turns into text.
 */
#include "image/row_source.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

#include "records/record_layout.h"
#include "support/fatal_error.h"

row_source::row_source(const scene_window& window, output_stream& report, chain_maker make_chain,
                       std::int32_t rows_expected)
    : window_(window), report_(report), make_chain_(std::move(make_chain)), rows_expected_(rows_expected) {}

void row_source::set_up(std::int32_t pixel_count) {
  firstcol_ = window_.firstcol;
  lastcol_ = last_window_column(window_, pixel_count);
  // Both checks come before the chain is made: a throw leaves chain_ null, so abandon() has
  // nothing to end.
  if (first_window_line(window_) > last_window_line(window_)) throw request_error("empty line window");
  // Columns are half-open, [firstcol_, lastcol_). The upper bound also keeps a row within the
  // array of zeros that fill hands on.
  if (firstcol_ < 0 || firstcol_ >= lastcol_ || lastcol_ > max_line_pixels)
    throw request_error("column window outside the line",
                        "the line has " + std::to_string(pixel_count) + " pixels; columns " +
                            std::to_string(firstcol_) + " to " +
                            (window_.lastcol == 0 ? std::string("the end") : std::to_string(window_.lastcol)) +
                            " were asked");
  size_.width = lastcol_ - firstcol_;
  size_.channels = window_.rgb ? 3 : 1;
  if (window_.lastline != 0) {
    size_.height = window_.lastline - first_window_line(window_) + 1;
  } else if (rows_expected_ >= 0) {
    size_.height = rows_expected_;
  } else {
    // Not known yet: the header leaves room for any height, and is mended
    // to the rows written at the end.
    size_.height = std::numeric_limits<std::int32_t>::max();
  }
  chain_ = make_chain_(size_);

  std::string report = colour_ ? "Color image, " : "";
  report += std::to_string(pixel_count) + " pixels wide\n";
  report_.write(report);
  report_.flush();
}

std::size_t row_source::pixels_in_window(std::span<const unsigned char> pixels) const {
  const auto first = static_cast<std::size_t>(firstcol_);
  const auto last = static_cast<std::size_t>(lastcol_);
  // Columns 100 to 200 of a 150-pixel record give 50. The test keeps the unsigned subtraction from
  // wrapping when the record ends before the window.
  return pixels.size() > first ? std::min(last, pixels.size()) - first : 0;
}

const unsigned char* row_source::window_of(std::span<const unsigned char> pixels, unsigned char* row) const {
  const auto first = static_cast<std::size_t>(firstcol_);
  const std::size_t have = pixels_in_window(pixels);
  const auto width = static_cast<std::size_t>(size_.width);
  if (have == width) return pixels.data() + first;
  if (have != 0) std::memcpy(row, pixels.data() + first, have);
  std::memset(row + have, 0, width - have);
  return row;
}

void row_source::fill(std::int64_t from, std::int64_t count) {
  static const unsigned char zeros[max_line_pixels] = {};
  image_row zero;
  for (int c = 0; c < size_.channels; ++c) zero.channel[static_cast<std::size_t>(c)] = zeros;
  zero.stored = size_.channels == 1 ? 0 : static_cast<std::size_t>(size_.width);
  // With height 100, 98 rows written and 5 lines lost, 2 zero rows go out and 3 are left out.
  const std::int64_t room = size_.height - rows_;
  const std::int64_t n = count < room ? count : room;
  left_out_ += count - n;
  for (std::int64_t i = 0; i < n; ++i) {
    ++rows_;
    chain_->put(zero);
  }
  // With no room left, going on would record an empty run ending before it starts.
  if (n == 0) return;
  lost_ += static_cast<std::uint64_t>(n);
  // Up to max_listed + 1 runs are kept: the extra one only tells lost_note to end its list with
  // dots.
  if (lost_runs_.size() <= max_listed) lost_runs_.emplace_back(from, from + n - 1);
}

std::string row_source::lost_note() const {
  if (lost_ == 0) return "";
  std::string list;
  for (std::size_t i = 0; i < lost_runs_.size(); ++i) {
    if (i == max_listed) {
      list += ", ...";
      break;
    }
    const auto [from, to] = lost_runs_[i];
    if (i > 0) list += ", ";
    list += std::to_string(from);
    if (to != from) list.append(1, '-').append(std::to_string(to));
  }
  return lost_ == 1 ? "bandpeel: 1 line missing from the scene was written as a zero row: " + list + "\n"
                    : "bandpeel: " + std::to_string(lost_) + " lines missing from the scene were written as zero rows: " +
                          list + "\n";
}
