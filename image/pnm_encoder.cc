#include "image/pnm_encoder.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "image/interleave.h"

void pnm_encoder::write_header() {
  char header[48];
  const int n = std::snprintf(header, sizeof header, "%s\n%d %d\n255\n", size_.channels == 3 ? "P6" : "P5", size_.width,
                              size_.height);
  header_at_ = out_.write_placed(header, static_cast<std::size_t>(n));
  body_from_ = out_.accepted();
}

void pnm_encoder::put(const image_row& row) {
  if (rows_ == size_.height) return;  // the header promises no more
  if (rows_ == 0) write_header();
  ++rows_;
  const auto width = static_cast<std::size_t>(size_.width);
  if (size_.channels == 1) {
    const std::size_t stored = std::min(row.stored, width);
    if (row.stays_until_flush) {
      out_.write_ref(row.channel[0], stored);
    } else {
      out_.write(row.channel[0], stored);
    }
    out_.write_zeros(width - stored);
    return;
  }
  // In batches that stay in the first-level cache on their way out.
  constexpr std::size_t batch = 4096;
  const auto [red, green, blue] = row.channel;
  for (std::size_t done = 0; done < width; done += batch) {
    const std::size_t n = std::min(batch, width - done);
    unsigned char* out = out_.reserve(3 * n);
    interleave_rgb(red + done, green + done, blue + done, n, out);
    out_.commit(3 * n);
  }
}

void pnm_encoder::mend_height(std::int32_t rows) {
  const std::string declared = std::to_string(size_.height);
  std::string field = std::to_string(rows);
  field.resize(declared.size(), ' ');
  out_.rewrite(header_at_ + 3 + std::to_string(size_.width).size() + 1, field.data(), field.size());
}

void pnm_encoder::finish() {
  if (rows_ < size_.height) {
    require_mendable(out_, rows_, size_.height);
    mend_height(rows_);
  }
  out_.flush();
}

std::int32_t pnm_encoder::rows_reached() const {
  const std::uint64_t row_bytes = static_cast<std::uint64_t>(size_.width) * static_cast<std::uint64_t>(size_.channels);
  const std::uint64_t body = out_.accepted() > body_from_ ? out_.accepted() - body_from_ : 0;
  return static_cast<std::int32_t>(std::min<std::uint64_t>(body / row_bytes, static_cast<std::uint64_t>(rows_)));
}

void pnm_encoder::abandon() noexcept {
  try {
    out_.flush();  // the rows written before the failure go out, as at a normal end
  } catch (const fatal_error&) {
  }
  // no header yet (it goes out with the first row), or none that landed
  if (body_from_ == 0 || !out_.can_rewrite()) return;
  // rows queued before a failed write may never have reached the file
  const std::int32_t rows = out_.failed() ? rows_reached() : rows_;
  if (rows == 0 || rows == size_.height) return;
  try {
    mend_height(rows);
  } catch (const fatal_error&) {
    // the output failed; the status already tells
  }
}
