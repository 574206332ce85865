#include "support/decompress.h"

#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>
#define ZSTD_STATIC_LINKING_ONLY  // the frame's units, one call each
#include <zstd.h>
#include <zstd_errors.h>

#include <cstring>

namespace {

class gzip_decoder final : public decoder {
 public:
  gzip_decoder() {
    if (inflateInit2(&zs_, 15 + 16) != Z_OK) fail("gzip: out of memory");  // 16: a gzip wrapper
  }
  ~gzip_decoder() override { inflateEnd(&zs_); }
  step decode(const unsigned char* in, std::size_t in_size, unsigned char* out, std::size_t out_size) override {
    zs_.next_in = const_cast<unsigned char*>(in);
    zs_.avail_in = static_cast<uInt>(in_size);
    zs_.next_out = out;
    zs_.avail_out = static_cast<uInt>(out_size);
    const int status = inflate(&zs_, Z_NO_FLUSH);
    step s{in_size - zs_.avail_in, out_size - zs_.avail_out, status == Z_STREAM_END};
    if (status == Z_DATA_ERROR || status == Z_NEED_DICT || status == Z_MEM_ERROR || status == Z_STREAM_ERROR)
      fail(std::string("gzip: ") + (zs_.msg != nullptr ? zs_.msg : "invalid compressed data"));
    return s;
  }
  void restart() override { inflateReset(&zs_); }

 private:
  z_stream zs_{};
};

class bzip2_decoder final : public decoder {
 public:
  bzip2_decoder() { start(); }
  ~bzip2_decoder() override { BZ2_bzDecompressEnd(&bz_); }
  step decode(const unsigned char* in, std::size_t in_size, unsigned char* out, std::size_t out_size) override {
    bz_.next_in = reinterpret_cast<char*>(const_cast<unsigned char*>(in));
    bz_.avail_in = static_cast<unsigned>(in_size);
    bz_.next_out = reinterpret_cast<char*>(out);
    bz_.avail_out = static_cast<unsigned>(out_size);
    const int status = BZ2_bzDecompress(&bz_);
    step s{in_size - bz_.avail_in, out_size - bz_.avail_out, status == BZ_STREAM_END};
    if (status == BZ_DATA_ERROR || status == BZ_DATA_ERROR_MAGIC) fail("bzip2: data integrity error in the compressed data");
    if (status == BZ_MEM_ERROR) fail("bzip2: out of memory");
    if (status == BZ_PARAM_ERROR) fail("bzip2: invalid compressed data");
    return s;
  }
  void restart() override {
    BZ2_bzDecompressEnd(&bz_);
    start();
  }

 private:
  void start() {
    bz_ = bz_stream{};
    if (BZ2_bzDecompressInit(&bz_, 0, 0) != BZ_OK) fail("bzip2: out of memory");
  }
  bz_stream bz_{};
};

class xz_decoder final : public decoder {
 public:
  xz_decoder() { start(); }
  ~xz_decoder() override { lzma_end(&xz_); }
  step decode(const unsigned char* in, std::size_t in_size, unsigned char* out, std::size_t out_size) override {
    xz_.next_in = in;
    xz_.avail_in = in_size;
    xz_.next_out = out;
    xz_.avail_out = out_size;
    const lzma_ret status = lzma_code(&xz_, LZMA_RUN);
    step s{in_size - xz_.avail_in, out_size - xz_.avail_out, status == LZMA_STREAM_END};
    if (status == LZMA_DATA_ERROR) fail("xz: compressed data is corrupt");
    if (status == LZMA_FORMAT_ERROR) fail("xz: file format not recognized");
    if (status == LZMA_OPTIONS_ERROR) fail("xz: unsupported options");
    if (status == LZMA_MEM_ERROR) fail("xz: out of memory");
    return s;
  }
  void restart() override {
    lzma_end(&xz_);
    start();
  }

 private:
  void start() {
    xz_ = LZMA_STREAM_INIT;
    if (lzma_stream_decoder(&xz_, UINT64_MAX, 0) != LZMA_OK) fail("xz: out of memory");
  }
  lzma_stream xz_ = LZMA_STREAM_INIT;
};

// zstd reports an error without saying how many bytes the same call had
// already flushed, so each call is given one unit of the frame at most (its
// header, a block's header, a block, the checksum), as the library asks for
// them, and a call that filled the output only flushes. A corrupt block
// then fails in a call of its own, after every block before it has come out.
class zstd_decoder final : public decoder {
 public:
  zstd_decoder() : ds_(ZSTD_createDStream()) {
    if (ds_ == nullptr) fail("zstd: out of memory");
    restart();
  }
  ~zstd_decoder() override { ZSTD_freeDStream(ds_); }
  step decode(const unsigned char* in, std::size_t in_size, unsigned char* out, std::size_t out_size) override {
    if (ds_ == nullptr) return {};
    if (flushing_) {
      const step s = call(in, 0, out, out_size);
      if (s.made > 0 || s.ended || !error_.empty()) return s;
    }
    if (skip_left_ > 0) return skip(in_size);
    std::size_t give = 0;
    if (frame_start_ && in_size >= 4 && skippable(in)) {
      // a skippable frame (as pzstd writes before each frame): its
      // header says how long it is, and it is passed over whole
      if (in_size < 8) return {};
      skip_left_ = 8 + (std::size_t{in[4]} | std::size_t{in[5]} << 8 | std::size_t{in[6]} << 16 |
                        std::size_t{in[7]} << 24);
      return skip(in_size);
    }
    if (frame_start_) {
      // the frame header alone, once enough of it is here to tell its size
      const std::size_t size = ZSTD_frameHeaderSize(in, in_size);
      if (ZSTD_isError(size)) {
        if (ZSTD_getErrorCode(size) != ZSTD_error_srcSize_wrong) give = in_size;  // let the library say what is wrong
      } else if (size <= in_size) {
        give = size;
      }
    } else {
      const std::size_t unit = ZSTD_nextSrcSizeToDecompress(ds_);
      if (unit <= in_size) {
        give = unit;
      } else if (ZSTD_nextInputType(ds_) == ZSTDnit_skippableFrame) {
        give = in_size;  // passed over, in pieces of any size
      }
    }
    if (give == 0) return {};  // a unit is not all here yet: more input first
    const step s = call(in, give, out, out_size);
    if (s.taken == give) frame_start_ = false;
    return s;
  }
  void restart() override {
    if (ds_ != nullptr) ZSTD_initDStream(ds_);
    frame_start_ = true;
    flushing_ = false;
    skip_left_ = 0;
  }

  // The magic number of a skippable frame, 0x184D2A50 to 0x184D2A5F, little-endian.
  static bool skippable(const unsigned char* in) {
    return (in[0] & 0xF0) == 0x50 && in[1] == 0x2A && in[2] == 0x4D && in[3] == 0x18;
  }

 private:
  // Passes over what is here of a skippable frame; it ends as a frame does.
  step skip(std::size_t in_size) {
    const std::size_t taken = in_size < skip_left_ ? in_size : skip_left_;
    skip_left_ -= taken;
    frame_start_ = false;
    return {taken, 0, skip_left_ == 0};
  }

  step call(const unsigned char* in, std::size_t in_size, unsigned char* out, std::size_t out_size) {
    ZSTD_inBuffer input{in, in_size, 0};
    ZSTD_outBuffer output{out, out_size, 0};
    const std::size_t status = ZSTD_decompressStream(ds_, &output, &input);
    if (ZSTD_isError(status)) {
      fail(std::string("zstd: ") + ZSTD_getErrorName(status));
      return {input.pos, output.pos, false};
    }
    flushing_ = status != 0 && output.pos == out_size;
    return {input.pos, output.pos, status == 0};
  }

  ZSTD_DStream* ds_;
  bool frame_start_ = true;  // the next bytes begin a frame
  bool flushing_ = false;    // the last call filled the output: flush first
  std::size_t skip_left_ = 0;  // bytes of a skippable frame still to pass over
};

}  // namespace

const char* decoder::format_of(const unsigned char* head, std::size_t size) {
  struct magic {
    const char* bytes;
    std::size_t size;
    const char* format;
  };
  static const magic magics[] = {
      {"\x1f\x8b", 2, "gzip"}, {"BZh", 3, "bzip2"}, {"\xfd" "7zXZ\0", 6, "xz"}, {"\x28\xb5\x2f\xfd", 4, "zstd"},
      {"PK\x03\x04", 4, "zip"},
  };
  for (const magic& m : magics)
    if (size >= m.size && std::memcmp(head, m.bytes, m.size) == 0) return m.format;
  // a zstd stream may begin with a skippable frame
  if (size >= 4 && zstd_decoder::skippable(head)) return "zstd";
  return nullptr;
}

std::unique_ptr<decoder> decoder::make(const char* format) {
  if (std::strcmp(format, "gzip") == 0) return std::make_unique<gzip_decoder>();
  if (std::strcmp(format, "bzip2") == 0) return std::make_unique<bzip2_decoder>();
  if (std::strcmp(format, "xz") == 0) return std::make_unique<xz_decoder>();
  if (std::strcmp(format, "zstd") == 0) return std::make_unique<zstd_decoder>();
  return nullptr;
}
