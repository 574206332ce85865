// A compressed stream decoded by its own library, independently of the
// converter's decoders: every byte the library produces before it stops,
// whether it stops at the end or at a fault. And bytes compressed, for
// inputs that tests and the fuzzer spoil. Members or frames written one
// after another are one stream, as the converter reads them; bytes after a
// member that begin none of the same kind end it.
#pragma once

#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <cstddef>
#include <cstring>
#include <string>

namespace library_decode {

// "gzip", "bzip2", "xz", "zstd" by the first bytes; empty for none of them.
inline std::string format_of(const std::string& s) {
  if (s.compare(0, 2, "\x1f\x8b") == 0) return "gzip";
  if (s.compare(0, 3, "BZh") == 0) return "bzip2";
  if (s.size() >= 6 && std::memcmp(s.data(), "\xfd" "7zXZ\0", 6) == 0) return "xz";
  if (s.compare(0, 4, "\x28\xb5\x2f\xfd") == 0) return "zstd";
  return "";
}

// One member from `in` at `at`: appends what it decodes to `out`, moves
// `at` past what it took; false when it stopped at a fault or the input
// ended inside it.
inline bool gzip_member(const std::string& in, std::size_t& at, std::string& out) {
  z_stream zs{};
  inflateInit2(&zs, 15 + 16);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data() + at));
  zs.avail_in = static_cast<uInt>(in.size() - at);
  int status = Z_OK;
  while (status == Z_OK) {
    unsigned char chunk[65536];
    zs.next_out = chunk;
    zs.avail_out = sizeof chunk;
    status = inflate(&zs, Z_NO_FLUSH);
    out.append(reinterpret_cast<char*>(chunk), sizeof chunk - zs.avail_out);
    if (status == Z_BUF_ERROR || (status == Z_OK && zs.avail_in == 0 && zs.avail_out != 0)) break;
  }
  at = in.size() - zs.avail_in;
  inflateEnd(&zs);
  return status == Z_STREAM_END;
}

inline bool bzip2_member(const std::string& in, std::size_t& at, std::string& out) {
  bz_stream bz{};
  BZ2_bzDecompressInit(&bz, 0, 0);
  bz.next_in = const_cast<char*>(in.data() + at);
  bz.avail_in = static_cast<unsigned>(in.size() - at);
  int status = BZ_OK;
  while (status == BZ_OK) {
    char chunk[65536];
    bz.next_out = chunk;
    bz.avail_out = sizeof chunk;
    status = BZ2_bzDecompress(&bz);
    out.append(chunk, sizeof chunk - bz.avail_out);
    if (status == BZ_OK && bz.avail_in == 0 && bz.avail_out != 0) break;
  }
  at = in.size() - bz.avail_in;
  BZ2_bzDecompressEnd(&bz);
  return status == BZ_STREAM_END;
}

inline bool xz_member(const std::string& in, std::size_t& at, std::string& out) {
  lzma_stream xz = LZMA_STREAM_INIT;
  if (lzma_stream_decoder(&xz, UINT64_MAX, 0) != LZMA_OK) return false;
  xz.next_in = reinterpret_cast<const uint8_t*>(in.data() + at);
  xz.avail_in = in.size() - at;
  lzma_ret status = LZMA_OK;
  while (status == LZMA_OK) {
    uint8_t chunk[65536];
    xz.next_out = chunk;
    xz.avail_out = sizeof chunk;
    status = lzma_code(&xz, LZMA_FINISH);
    out.append(reinterpret_cast<char*>(chunk), sizeof chunk - xz.avail_out);
  }
  at = in.size() - xz.avail_in;
  lzma_end(&xz);
  return status == LZMA_STREAM_END;
}

// zstd reports a fault without saying what the same call had flushed, so
// the input goes in a byte at a time, with room for a whole block each
// time: a call then decodes one block at most, and fails alone.
inline bool zstd_member(const std::string& in, std::size_t& at, std::string& out) {
  ZSTD_DStream* ds = ZSTD_createDStream();
  ZSTD_initDStream(ds);
  bool ended = false;
  std::string chunk(ZSTD_DStreamOutSize() * 2, '\0');
  while (at < in.size()) {
    ZSTD_inBuffer input{in.data() + at, 1, 0};
    std::size_t status = 0;
    do {  // all that one byte lets out
      ZSTD_outBuffer output{chunk.data(), chunk.size(), 0};
      status = ZSTD_decompressStream(ds, &output, &input);
      if (ZSTD_isError(status)) break;
      out.append(chunk.data(), output.pos);
      if (output.pos < output.size) break;
    } while (true);
    at += input.pos;
    if (ZSTD_isError(status)) break;
    if (status == 0) {
      ended = true;
      break;
    }
  }
  ZSTD_freeDStream(ds);
  return ended;
}

// Everything the library decodes of `in` before its end or its first fault.
inline std::string decode(const std::string& in) {
  const std::string format = format_of(in);
  std::string out;
  std::size_t at = 0;
  for (;;) {
    bool whole = false;
    if (format == "gzip") whole = gzip_member(in, at, out);
    if (format == "bzip2") whole = bzip2_member(in, at, out);
    if (format == "xz") whole = xz_member(in, at, out);
    if (format == "zstd") whole = zstd_member(in, at, out);
    if (!whole || format_of(in.substr(at, 8)) != format) return out;
  }
}

// `in` compressed in `format` as one member, at each compressor's usual
// level ("gzip" 6, "bzip2" with blocks of 100 kB, so that a scene spans
// several, "xz" 6, "zstd" 3).
inline std::string encode(const std::string& format, const std::string& in) {
  std::string out;
  if (format == "gzip") {
    z_stream zs{};
    out.resize(compressBound(static_cast<uLong>(in.size())) + 64);
    if (deflateInit2(&zs, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return "";
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    zs.avail_in = static_cast<uInt>(in.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
  } else if (format == "bzip2") {
    out.resize(in.size() + in.size() / 100 + 1024);
    auto size = static_cast<unsigned>(out.size());
    if (BZ2_bzBuffToBuffCompress(out.data(), &size, const_cast<char*>(in.data()), static_cast<unsigned>(in.size()), 1, 0,
                                 0) != BZ_OK)
      return "";
    out.resize(size);
  } else if (format == "xz") {
    out.resize(lzma_stream_buffer_bound(in.size()));
    std::size_t size = 0;
    if (lzma_easy_buffer_encode(6, LZMA_CHECK_CRC64, nullptr, reinterpret_cast<const uint8_t*>(in.data()), in.size(),
                                reinterpret_cast<uint8_t*>(out.data()), &size, out.size()) != LZMA_OK)
      return "";
    out.resize(size);
  } else if (format == "zstd") {
    out.resize(ZSTD_compressBound(in.size()));
    const std::size_t size = ZSTD_compress(out.data(), out.size(), in.data(), in.size(), 3);
    if (ZSTD_isError(size)) return "";
    out.resize(size);
  }
  return out;
}

}  // namespace library_decode
