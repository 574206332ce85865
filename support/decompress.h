// Compressed input, read as it comes: gzip (zlib), bzip2 (libbz2), xz
// (liblzma) and zstd (libzstd), each recognised by its first bytes. A
// decoder turns compressed bytes into the bytes they stand for, in pieces,
// in constant memory; members or frames written one after another are read
// as one stream, as the compressors' own readers do.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class decoder {
 public:
  virtual ~decoder() = default;

  // The format whose magic bytes begin `head` (`size` bytes): "gzip",
  // "bzip2", "xz", "zstd", "zip"; nullptr for none.
  static const char* format_of(const unsigned char* head, std::size_t size);

  // A decoder for `format` ("gzip", "bzip2", "xz" or "zstd").
  static std::unique_ptr<decoder> make(const char* format);

  // What one step did.
  struct step {
    std::size_t taken = 0;  // compressed bytes used
    std::size_t made = 0;   // bytes decoded into the output
    bool ended = false;     // a whole member or frame ended with this step
  };

  // Decodes from in[0, in_size) into out[0, out_size). An error (corrupt
  // data) is kept in error() and ends the stream.
  virtual step decode(const unsigned char* in, std::size_t in_size, unsigned char* out, std::size_t out_size) = 0;

  // Starts afresh, for the next member or frame or for reading again.
  virtual void restart() = 0;

  // The library's complaint, as "gzip: invalid block type"; empty while
  // the data is sound.
  const std::string& error() const { return error_; }
  void fail(const std::string& complaint) { error_ = complaint; }
  void clear_error() { error_.clear(); }

 protected:
  std::string error_;
};
