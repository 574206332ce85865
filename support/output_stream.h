// Buffered byte sink for the image and for messages.
//
// The image goes out through one large buffer, so a scene costs a handful of
// write() calls. A sink can also collect into a string, which lets tests and
// the fuzzer run a whole conversion in-process. Every failure to write ends
// the run with the fatal error "write error".
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

class output_stream {
 public:
  // Writes to fd (owned by the caller). buffer_bytes 0 writes at once.
  output_stream(int fd, std::size_t buffer_bytes);
  // Appends to *text. `seekable` says whether rewrite() may be used, as it
  // may on a regular file.
  output_stream(std::string* text, bool seekable);
  ~output_stream();
  output_stream(const output_stream&) = delete;
  output_stream& operator=(const output_stream&) = delete;

  void write(const void* data, std::size_t n) {
    if (n <= capacity_ - used_) {
      if (n != 0) std::memcpy(buf_ + used_, data, n);
      used_ += n;
      return;
    }
    write_slow(data, n);
  }
  void write(const std::string& s) { write(s.data(), s.size()); }
  void write_zeros(std::size_t n);

  // Hands everything buffered to the file or string.
  void flush();

  // Position of the next byte written, counted from the file's start.
  std::uint64_t position() const { return start_ + written_ + used_; }

  // True when earlier bytes can be overwritten in place: a regular file not
  // opened for appending (where a positioned write would append instead).
  bool can_rewrite() const { return seekable_; }

  // Overwrites bytes already flushed, at `offset` from the file's start.
  void rewrite(std::uint64_t offset, const void* data, std::size_t n);

 private:
  void write_slow(const void* data, std::size_t n);
  void put(const unsigned char* data, std::size_t n);

  int fd_ = -1;
  std::string* text_ = nullptr;
  unsigned char* buf_ = nullptr;
  std::size_t capacity_ = 0;
  std::size_t used_ = 0;
  std::uint64_t start_ = 0;    // file offset where this run's output began
  std::uint64_t written_ = 0;  // bytes handed on so far
  bool seekable_ = false;
};
