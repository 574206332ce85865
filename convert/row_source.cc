/*
 * Works out the image size from the settings and the line width, has the encoder chain made for
 * it, and cuts lines to the column window. set_up must run first, since the window methods read
 * the columns and width it stores.
 */
#include "convert/row_source.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

#include "convert/record_layout.h"
#include "support/fatal_error.h"

row_source::row_source(const conversion_state& settings, output_stream& report, chain_maker make_chain,
                       std::int32_t rows_expected)
    : settings_(settings), report_(report), make_chain_(std::move(make_chain)), rows_expected_(rows_expected) {}

void row_source::set_up(std::int32_t pixel_count) {
  firstcol_ = settings_.firstcol;
  // The end column is exclusive: with 3000 pixels, firstcol 100 and lastcol 5000, the window ends
  // at 3000 and is 2900 wide.
  lastcol_ = settings_.lastcol == 0 || settings_.lastcol > pixel_count ? pixel_count : settings_.lastcol;
  if (first_window_line(settings_) > last_window_line(settings_)) pm_error("empty line window");
  if (firstcol_ < 0 || firstcol_ >= lastcol_ || lastcol_ > max_line_pixels) pm_error("column window outside the line");
  size_.width = lastcol_ - firstcol_;
  size_.channels = settings_.rgb ? 3 : 1;
  if (settings_.lastline != 0) {
    size_.height = settings_.lastline - first_window_line(settings_) + 1;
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
  // For columns 100 to 300, a line of 250 pixels gives 150 and one of 80 gives 0; the test keeps
  // the unsigned subtraction from wrapping.
  return pixels.size() > first ? std::min(last, pixels.size()) - first : 0;
}

// A full window is returned as a view into pixels, uncopied; a short one is built in row, which
// must hold size_.width bytes, and padded with zeros on the right.
const unsigned char* row_source::window_of(std::span<const unsigned char> pixels, unsigned char* row) const {
  const auto first = static_cast<std::size_t>(firstcol_);
  const std::size_t have = pixels_in_window(pixels);
  const auto width = static_cast<std::size_t>(size_.width);
  if (have == width) return pixels.data() + first;
  if (have != 0) std::memcpy(row, pixels.data() + first, have);
  std::memset(row + have, 0, width - have);
  return row;
}
