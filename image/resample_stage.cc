#include "image/resample_stage.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "image/interleave.h"
#include "support/fatal_error.h"

resampled_grid north_up_grid_of(const image_size& size, const std::array<double, 16>& a) {
  const double w = size.width, h = size.height;
  double lon_min = std::numeric_limits<double>::max(), lon_max = -lon_min, lat_min = lon_min, lat_max = -lon_min;
  for (const double i : {0.0, w})
    for (const double j : {0.0, h}) {
      const double lon = a[0] * i + a[1] * j + a[3], lat = a[4] * i + a[5] * j + a[7];
      lon_min = std::min(lon_min, lon);
      lon_max = std::max(lon_max, lon);
      lat_min = std::min(lat_min, lat);
      lat_max = std::max(lat_max, lat);
    }
  // An input pixel's two sides on the ground, in degrees of latitude (a
  // degree of longitude is cos(latitude) of one there); the output pixel
  // is as large as the smaller along both axes.
  const double k = std::max(0.01, std::cos((lat_min + lat_max) / 2 * M_PI / 180));
  const double along_row = std::hypot(a[0] * k, a[4]), along_column = std::hypot(a[1] * k, a[5]);
  const double side = std::min(along_row, along_column);
  const double dlat = side, dlon = side / k;
  auto cells = [](double span, double step) {
    const double n = std::ceil(span / step - 1e-9);
    return static_cast<std::int32_t>(std::clamp(n, 1.0, double{std::numeric_limits<std::int32_t>::max()}));
  };
  resampled_grid g;
  g.size = {cells(lon_max - lon_min, dlon), cells(lat_max - lat_min, dlat), size.channels};
  g.place = {dlon, 0, 0, lon_min, 0, -dlat, 0, lat_max, 0, 0, 0, 0, 0, 0, 0, 1};
  if (!(side > 0) || !std::isfinite(side) || !grid_fits(g.size, size))
    throw request_error("--north-up: the leader's placement makes a grid of " + std::to_string(g.size.width) + " x " +
                            std::to_string(g.size.height) + " pixels for an image of " + std::to_string(size.width) +
                            " x " + std::to_string(size.height) + ": not a scene's",
                        "the leader's corners are not the scene's; give the TIFF without --north-up");
  g.from = affine_mapping(a, g.place);
  return g;
}

bool grid_fits(const image_size& grid, const image_size& image) {
  const double w = image.width, h = image.height, side = 16 * std::max(w, h) + 256;
  return static_cast<double>(grid.width) * grid.height <= 16.0 * std::max(w * h, 1.0) + 65536 && grid.width <= side &&
         grid.height <= side;
}

grid_mapping affine_mapping(const std::array<double, 16>& a, const std::array<double, 16>& g) {
  // input (i, j) from (x, y) on the map: the inverse of the placement's 2 x 2 part
  const double det = a[0] * a[5] - a[1] * a[4];
  if (det == 0 || !std::isfinite(det)) pm_error("the scene's placement has no inverse");
  const double li = a[5] / det, la = -a[1] / det, ji = -a[4] / det, ja = a[0] / det;
  const double dlon = g[0], dlat = -g[5];
  const double lon0 = g[3] + dlon / 2 - a[3], lat0 = g[7] - dlat / 2 - a[7];
  grid_mapping m;
  m.i0 = li * lon0 + la * lat0;
  m.j0 = ji * lon0 + ja * lat0;
  m.di_dx = li * dlon;
  m.di_dy = -la * dlat;
  m.dj_dx = ji * dlon;
  m.dj_dy = -ja * dlat;
  return m;
}

resample_stage::resample_stage(std::unique_ptr<row_sink> next, image_size size, resampled_grid grid,
                               resampling method, std::size_t max_bytes)
    : next_(std::move(next)), in_(size), grid_(std::move(grid)), method_(method), max_bytes_(max_bytes) {
  for (int c = 0; c < size.channels; ++c) out_[static_cast<std::size_t>(c)].resize(static_cast<std::size_t>(grid_.size.width));
  // the first input row each output row, or a later one, reads
  keep_.resize(static_cast<std::size_t>(grid_.size.height) + 1, std::numeric_limits<std::int64_t>::max());
  for (std::int32_t y = grid_.size.height - 1; y >= 0; --y)
    keep_[static_cast<std::size_t>(y)] = std::min(keep_[static_cast<std::size_t>(y) + 1], rows_needed(y).first);
}

const std::vector<resample_stage::segment>& resample_stage::segments_of(std::int32_t y) const {
  std::vector<segment>& out = segments_;
  if (segments_row_ == y) return out;
  segments_row_ = y;
  out.clear();
  const grid_mapping& m = grid_.from;
  const std::int32_t w = grid_.size.width;
  if (!m.lattice()) {
    out.push_back({0, w, m.i0 + y * m.di_dy, m.di_dx, m.j0 + y * m.dj_dy, m.dj_dx});
    return out;
  }
  // the lattice rows about y, and the knots of row y between them
  const auto& ys = m.ys;
  std::size_t k = static_cast<std::size_t>(std::upper_bound(ys.begin(), ys.end(), y) - ys.begin());
  k = k == 0 ? 0 : k - 1;
  if (k + 1 >= ys.size()) k = ys.size() >= 2 ? ys.size() - 2 : 0;
  const std::size_t k1 = std::min(k + 1, ys.size() - 1);
  const double t = k1 == k ? 0 : static_cast<double>(y - ys[k]) / (ys[k1] - ys[k]);
  const std::size_t n = m.xs.size();
  auto at = [&](const std::vector<double>& v, std::size_t col) { return v[k * n + col] * (1 - t) + v[k1 * n + col] * t; };
  if (n == 1) {
    out.push_back({0, w, at(m.i, 0), 0, at(m.j, 0), 0});
    return out;
  }
  double i_a = at(m.i, 0), j_a = at(m.j, 0);
  for (std::size_t col = 0; col + 1 < n; ++col) {
    const double i_b = at(m.i, col + 1), j_b = at(m.j, col + 1);
    const double span = m.xs[col + 1] - m.xs[col];
    const double di = (i_b - i_a) / span, dj = (j_b - j_a) / span;
    const std::int32_t begin = m.xs[col], end = col + 2 == n ? w : m.xs[col + 1];
    out.push_back({begin, end, i_a - begin * di, di, j_a - begin * dj, dj});
    i_a = i_b;
    j_a = j_b;
  }
  return out;
}

// Rows that output row y reads: those under its pixels' centres, and one
// more on each side for the bilinear's neighbours; within the image.
std::pair<std::int64_t, std::int64_t> resample_stage::rows_needed(std::int32_t y) const {
  if (needed_row_ == y) return needed_;
  double low = std::numeric_limits<double>::max(), high = -low;
  for (const segment& s : segments_of(y)) {
    const double a = s.j0 + s.begin * s.dj, b = s.j0 + (s.end - 1) * s.dj;
    low = std::min({low, a, b});
    high = std::max({high, a, b});
  }
  low = std::clamp(low, -2.0, static_cast<double>(in_.height) + 1);
  high = std::clamp(high, -2.0, static_cast<double>(in_.height) + 1);
  needed_row_ = y;
  needed_ = {std::max<std::int64_t>(static_cast<std::int64_t>(std::floor(low)) - 1, 0),
             std::min<std::int64_t>(static_cast<std::int64_t>(std::floor(high)) + 1, in_.height - 1)};
  return needed_;
}

// The first input row an output row still to send reads.
std::int64_t resample_stage::keep_from() const { return keep_[static_cast<std::size_t>(sent_)]; }

void resample_stage::put(const image_row& row) {
  if (received_ == in_.height) return;
  const std::size_t bytes = static_cast<std::size_t>(in_.width) * static_cast<std::size_t>(in_.channels);
  // a row no output row needs is not kept
  if (received_ >= keep_from()) {
    if (lines_.empty()) first_line_ = received_;
    std::vector<unsigned char> line;
    if (!spare_.empty()) {
      line = std::move(spare_.back());
      spare_.pop_back();
    }
    line.resize(bytes);
    pack_row(row, in_, line.data());
    lines_.push_back(std::move(line));
    if (lines_.size() * bytes > max_bytes_)
      throw request_error("the input lines that one row of the --north-up image crosses pass " +
                              std::to_string(max_bytes_ >> 20) + " MiB",
                          "give a smaller window or a larger --shrink");
  }
  ++received_;
  send_ready(false);
}

// Sends every output row whose input rows are all in (all: every row
// left, the rows that never came being 0), and lets go of the input rows
// no later one needs.
void resample_stage::send_ready(bool all) {
  while (sent_ < grid_.size.height) {
    const auto [first, last] = rows_needed(sent_);
    if (!all && last >= received_ && first <= last) break;
    send_row(sent_++);
    const std::int64_t keep = keep_from();
    while (!lines_.empty() && first_line_ < keep) {
      spare_.push_back(std::move(lines_.front()));
      lines_.pop_front();
      ++first_line_;
    }
  }
}

void resample_stage::send_row(std::int32_t y) {
  const std::int32_t w = grid_.size.width;
  const auto channels = static_cast<std::size_t>(in_.channels);
  const auto needed = rows_needed(y);
  const std::int64_t first = needed.first, last = needed.second;
  rows_at_.assign(static_cast<std::size_t>(std::max<std::int64_t>(0, last - first + 1)), nullptr);
  for (std::int64_t r = first; r <= last; ++r)
    if (r >= first_line_ && r < first_line_ + static_cast<std::int64_t>(lines_.size()))
      rows_at_[static_cast<std::size_t>(r - first)] = lines_[static_cast<std::size_t>(r - first_line_)].data();
  for (const segment& s : segments_of(y)) send_segment(s, first, last);
  image_row out;
  out.stored = static_cast<std::size_t>(w);
  for (std::size_t c = 0; c < channels; ++c) out.channel[c] = out_[c].data();
  next_->put(out);
}

// The pixels of segment `s` whose centres fall in the image: one run
// along it (i and j are linear in x), worked out, then made exact by the
// same test each pixel would take.
std::pair<std::int32_t, std::int32_t> resample_stage::inside_run(const segment& s) const {
  const double wi = in_.width, hi = in_.height;
  auto inside = [&](std::int32_t x) {
    const double i = s.i0 + x * s.di, j = s.j0 + x * s.dj;
    return i >= 0 && i < wi && j >= 0 && j < hi;
  };
  // a segment whose ends are inside is inside
  if (inside(s.begin) && inside(s.end - 1)) return {s.begin, s.end};
  double from = s.begin, to = s.end;
  auto clip = [&](double start, double step, double limit) {
    // start + x step in [0, limit)
    if (step == 0) {
      if (!(start >= 0 && start < limit)) to = from;
      return;
    }
    double a = (0 - start) / step, b = (limit - start) / step;
    if (a > b) std::swap(a, b);
    from = std::max(from, std::floor(a) - 1);
    to = std::min(to, std::ceil(b) + 1);
  };
  clip(s.i0, s.di, wi);
  clip(s.j0, s.dj, hi);
  auto first_x = static_cast<std::int32_t>(std::clamp(from, static_cast<double>(s.begin), static_cast<double>(s.end)));
  auto end_x = static_cast<std::int32_t>(std::clamp(to, static_cast<double>(s.begin), static_cast<double>(s.end)));
  if (end_x < first_x) end_x = first_x;
  while (first_x < end_x && !inside(first_x)) ++first_x;
  while (end_x > first_x && !inside(end_x - 1)) --end_x;
  return {first_x, end_x};
}

// Output pixels [s.begin, s.end) of the row whose input rows from `first`
// to `last` are in rows_at_.
void resample_stage::send_segment(const segment& s, std::int64_t first, std::int64_t last) {
  const auto channels = static_cast<std::size_t>(in_.channels);
  auto pixel_row = [&](std::int64_t r) -> const unsigned char* {
    return r < first || r > last ? nullptr : rows_at_[static_cast<std::size_t>(r - first)];
  };
  const double row_i = s.i0, row_j = s.j0, di_dx = s.di, dj_dx = s.dj;
  const auto [first_x, end_x] = inside_run(s);
  for (std::size_t c = 0; c < channels; ++c) {
    std::fill(out_[c].begin() + s.begin, out_[c].begin() + first_x, 0);
    std::fill(out_[c].begin() + end_x, out_[c].begin() + s.end, 0);
  }
  if (method_ == resampling::nearest) {
    // the rows and the output in locals, which the stores cannot alias
    const unsigned char* const* rows = rows_at_.data() - first;
    if (channels == 1) {
      unsigned char* out = out_[0].data();
      for (std::int32_t x = first_x; x < end_x; ++x) {
        const double i = row_i + x * di_dx, j = row_j + x * dj_dx;
        const unsigned char* row = rows[static_cast<std::int64_t>(j)];
        out[x] = row != nullptr ? row[static_cast<std::size_t>(i)] : 0;
      }
    } else {
      for (std::int32_t x = first_x; x < end_x; ++x) {
        const double i = row_i + x * di_dx, j = row_j + x * dj_dx;
        const unsigned char* row = rows[static_cast<std::int64_t>(j)];
        const std::size_t col = static_cast<std::size_t>(i) * channels, xs = static_cast<std::size_t>(x);
        for (std::size_t c = 0; c < channels; ++c) out_[c][xs] = row != nullptr ? row[col + c] : 0;
      }
    }
  } else {
    for (std::int32_t x = first_x; x < end_x; ++x) {
      const double i = row_i + x * di_dx, j = row_j + x * dj_dx;
      const auto xs = static_cast<std::size_t>(x);
      // the four pixels whose centres surround (i, j), those that are not
      // 0 weighted by nearness
      const double u = i - 0.5, v = j - 0.5;
      const double cu = std::floor(u), cv = std::floor(v);
      const double fu = u - cu, fv = v - cv;
      const auto c0 = static_cast<std::int64_t>(cu), r0 = static_cast<std::int64_t>(cv);
      for (std::size_t c = 0; c < channels; ++c) {
        double sum = 0, weight = 0;
        for (int dr = 0; dr < 2; ++dr) {
          const unsigned char* row = pixel_row(r0 + dr);
          if (row == nullptr) continue;
          const double wr = dr == 0 ? 1 - fv : fv;
          for (int dc = 0; dc < 2; ++dc) {
            const std::int64_t col = c0 + dc;
            if (col < 0 || col >= in_.width) continue;
            const unsigned char value = row[static_cast<std::size_t>(col) * channels + c];
            if (value == 0) continue;
            const double wt = wr * (dc == 0 ? 1 - fu : fu);
            sum += wt * value;
            weight += wt;
          }
        }
        out_[c][xs] = weight > 0 ? static_cast<unsigned char>(std::clamp(std::lround(sum / weight), 1L, 255L)) : 0;
      }
    }
  }
}

void resample_stage::finish() {
  send_ready(true);
  next_->finish();
}

void resample_stage::abandon() noexcept {
  try {
    send_ready(true);  // the rows that came, placed; the rest no data
  } catch (const fatal_error&) {
    // the output failed; what the next link keeps is all there is
  }
  next_->abandon();
}
