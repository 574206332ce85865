#include "image/tiff_encoder.h"

#include <tiffio.h>

#include <algorithm>
#include <optional>

#include "image/interleave.h"

namespace {

// The GeoTIFF tags, which the TIFF library does not know by itself.
constexpr ttag_t model_transformation_tag = 34264;
constexpr ttag_t geo_key_directory_tag = 34735;
// GDAL's no-data tag: the value, as text, that GIS tools show as
// transparent.
constexpr ttag_t gdal_nodata_tag = 42113;

const TIFFFieldInfo nodata_field[] = {
    {gdal_nodata_tag, -1, -1, TIFF_ASCII, FIELD_CUSTOM, 1, 0, const_cast<char*>("GDALNoDataValue")},
};

const TIFFFieldInfo geotiff_fields[] = {
    {model_transformation_tag, -1, -1, TIFF_DOUBLE, FIELD_CUSTOM, 1, 1, const_cast<char*>("ModelTransformationTag")},
    {geo_key_directory_tag, -1, -1, TIFF_SHORT, FIELD_CUSTOM, 1, 1, const_cast<char*>("GeoKeyDirectoryTag")},
};

// The keys: version 1.1.0, three keys: a geographic model, pixel is area,
// WGS 84 (EPSG 4326).
const std::uint16_t geo_keys[] = {1, 1, 0, 3, 1024, 0, 1, 2, 1025, 0, 1, 1, 2048, 0, 1, 4326};

// A write that failed inside the library, to be thrown once it returns.
thread_local std::optional<fatal_error> failed_write;

}  // namespace

tiff_encoder::tiff_encoder(output_stream& out, image_size size, std::optional<transformation> place)
    : out_(out), size_(size), place_(place) {}

tiff_encoder::~tiff_encoder() {
  if (tif_ != nullptr) TIFFCleanup(tif_);
}

long tiff_encoder::on_write(void* self_ptr, void* data, long n) {
  auto* self = static_cast<tiff_encoder*>(self_ptr);
  try {
    self->out_.write_at(self->base_ + self->at_, data, static_cast<std::size_t>(n));
  } catch (const fatal_error& e) {
    failed_write = e;  // no exception may cross the library's frames
    return -1;
  }
  self->at_ += static_cast<std::uint64_t>(n);
  self->end_ = std::max(self->end_, self->at_);
  return n;
}

std::uint64_t tiff_encoder::on_seek(void* self_ptr, std::uint64_t offset, int whence) {
  auto* self = static_cast<tiff_encoder*>(self_ptr);
  if (whence == SEEK_SET) self->at_ = offset;
  if (whence == SEEK_CUR) self->at_ += offset;
  if (whence == SEEK_END) self->at_ = self->end_ + offset;
  return self->at_;
}

std::uint64_t tiff_encoder::on_size(void* self_ptr) { return static_cast<tiff_encoder*>(self_ptr)->end_; }

void tiff_encoder::start() {
  // the library's messages would go to standard error on their own: its
  // failures are reported here instead
  TIFFSetErrorHandler(nullptr);
  TIFFSetWarningHandler(nullptr);
  base_ = out_.write_placed(nullptr, 0);
  tif_ = TIFFClientOpen("image", "w", this, reinterpret_cast<TIFFReadWriteProc>(on_read),
                        reinterpret_cast<TIFFReadWriteProc>(on_write), reinterpret_cast<TIFFSeekProc>(on_seek),
                        on_close, reinterpret_cast<TIFFSizeProc>(on_size), nullptr, nullptr);
  if (tif_ == nullptr) pm_error("TIFF output failed");
  const auto channels = static_cast<std::uint16_t>(size_.channels);
  // A strip of about 64 KiB: small enough to stay in the caches, large
  // enough that the deflate stream of each is worth it.
  const auto row_bytes = static_cast<std::uint32_t>(size_.width) * channels;
  rows_per_strip_ = std::max<std::uint32_t>(1, 65536 / std::max<std::uint32_t>(1, row_bytes));
  strip_.resize(static_cast<std::size_t>(rows_per_strip_) * row_bytes);
  TIFFSetField(tif_, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(size_.width));
  // one strip to begin with; the length is set to the rows written at the
  // end
  TIFFSetField(tif_, TIFFTAG_IMAGELENGTH, rows_per_strip_);
  TIFFSetField(tif_, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif_, TIFFTAG_SAMPLESPERPIXEL, channels);
  TIFFSetField(tif_, TIFFTAG_PHOTOMETRIC, channels == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
  TIFFSetField(tif_, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif_, TIFFTAG_ROWSPERSTRIP, rows_per_strip_);
  TIFFSetField(tif_, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
  TIFFSetField(tif_, TIFFTAG_ZIPQUALITY, 1);  // speed first, as for PNG
  TIFFSetField(tif_, TIFFTAG_SOFTWARE, "bandpeel");
  // 0 is no data (lost lines, the black collar of a scene): transparent in
  // QGIS and GDAL, so that neighbouring scenes show through
  TIFFMergeFieldInfo(tif_, nodata_field, 1);
  TIFFSetField(tif_, gdal_nodata_tag, "0");
  if (place_) {
    TIFFMergeFieldInfo(tif_, geotiff_fields, 2);
    TIFFSetField(tif_, model_transformation_tag, 16, place_->data());
    TIFFSetField(tif_, geo_key_directory_tag, static_cast<std::uint32_t>(sizeof geo_keys / sizeof geo_keys[0]), geo_keys);
  }
}

void tiff_encoder::put(const image_row& row) {
  if (static_cast<std::int64_t>(rows_) == size_.height) return;  // the image promises no more
  if (tif_ == nullptr) start();
  const std::size_t row_bytes = static_cast<std::size_t>(size_.width) * static_cast<std::size_t>(size_.channels);
  pack_row(row, size_, strip_.data() + strip_rows_ * row_bytes);  // straight into the strip
  ++rows_;
  if (++strip_rows_ == rows_per_strip_) write_strip();
}

// Compresses the rows of the strip at hand into the image, which grows by
// the strip.
void tiff_encoder::write_strip() {
  if (strip_rows_ == 0) return;
  const std::uint32_t strip = (rows_ - 1) / rows_per_strip_;
  const auto bytes = static_cast<tmsize_t>(strip_rows_) * size_.width * size_.channels;
  strip_rows_ = 0;
  failed_write.reset();
  if (TIFFWriteEncodedStrip(tif_, strip, strip_.data(), bytes) < 0) {
    if (failed_write) throw *failed_write;
    pm_error("TIFF output failed");
  }
}

void tiff_encoder::close() {
  closed_ = true;
  write_strip();
  TIFFSetField(tif_, TIFFTAG_IMAGELENGTH, rows_);
  failed_write.reset();
  const int ok = TIFFFlush(tif_);
  TIFFCleanup(tif_);
  tif_ = nullptr;
  if (!ok) {
    if (failed_write) throw *failed_write;
    pm_error("TIFF output failed");
  }
}

void tiff_encoder::finish() {
  if (tif_ != nullptr) close();
  out_.flush();
}

void tiff_encoder::abandon() noexcept {
  try {
    if (tif_ != nullptr && !closed_ && !out_.failed()) close();
  } catch (const fatal_error&) {
    // the output failed; the status already tells
  }
}
