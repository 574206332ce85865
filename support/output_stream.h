// Buffered byte sink for the image and for messages.
//
// Small pieces (the header, zero padding) are copied into a buffer; rows can
// instead be queued by reference and go out with one writev() per batch, so
// pixels travel from the input buffer to the file without a copy of ours.
// Whoever queues references keeps the bytes in place until the next flush
// (the input stream flushes this sink before it moves its buffer). A sink
// can also collect into a string, which lets tests and the fuzzer run a
// whole conversion in-process. On the image's sink every failure to write
// ends the run with the fatal error "write error: " and the system's
// description of the failure; on a message sink (best
// effort) a failure drops the message and changes nothing else.
#pragma once

#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <string>

class output_stream {
 public:
  // What a failed write does.
  enum class on_failure { fatal, drop };

  // Writes to fd (owned by the caller), through a buffer of buffer_bytes;
  // 0 writes each piece at once.
  output_stream(int fd, std::size_t buffer_bytes, on_failure failure = on_failure::fatal);
  // Appends to *text. `seekable` says whether rewrite() may be used, as it
  // may on a regular file. Past `limit` bytes it fails as a full disk does.
  output_stream(std::string* text, bool seekable, std::size_t limit = SIZE_MAX);
  ~output_stream();
  output_stream(const output_stream&) = delete;
  output_stream& operator=(const output_stream&) = delete;

  // Copies n bytes out.
  void write(const void* data, std::size_t n);
  void write(const std::string& s) { write(s.data(), s.size()); }
  void write_zeros(std::size_t n);
  // Queues n bytes by reference; they must stay in place until flush().
  void write_ref(const void* data, std::size_t n);

  // Room for n bytes (at most max_reserve) to be filled in place, so that
  // bytes made here need no copy of their own; commit(n) then queues them.
  static constexpr std::size_t max_reserve = 64 * 1024;
  unsigned char* reserve(std::size_t n);
  void commit(std::size_t n);

  // Hands everything queued to the file or string.
  void flush();

  // Writes n bytes at once, after everything queued, and returns the offset
  // in the file where they begin, as the file itself reports it afterwards:
  // another writer sharing the file's offset (standard error sent to the
  // same file) moves it, so no count of our own can tell. Only meaningful
  // where can_rewrite().
  std::uint64_t write_placed(const void* data, std::size_t n);

  // Ends the run with "write error: Bad file descriptor" when the
  // descriptor is not open at all, so that a run does not read its input to
  // write into nothing.
  void require_open() const;

  // True when the bytes go to a terminal.
  bool is_terminal() const { return terminal_; }

  // True when earlier bytes can be overwritten in place: a regular file not
  // opened for appending (where a positioned write would append instead).
  bool can_rewrite() const { return seekable_; }

  // Overwrites bytes already written, at `offset` from the file's start.
  void rewrite(std::uint64_t offset, const void* data, std::size_t n);

  // Writes n bytes at `offset` from the file's start, past its end too, as
  // a file format that seeks (TIFF) writes; then leaves the file's own
  // offset after the furthest byte so written, so that whatever follows
  // (a message on standard error sent to the same file) comes after them.
  // Only where can_rewrite().
  void write_at(std::uint64_t offset, const void* data, std::size_t n);

  // Bytes the file (or string) has taken so far, in order; what a failed
  // write left queued is not counted.
  std::uint64_t accepted() const { return accepted_; }

  // True once a write has failed: bytes queued before it may be lost, so
  // only accepted() tells what reached the file.
  bool failed() const { return failed_; }

 private:
  // The most pieces one writev() takes (the system's IOV_MAX).
  static constexpr std::size_t max_pieces = 1024;

  void queue(const void* data, std::size_t n);
  void append(const void* data, std::size_t n);
  void put(iovec* pieces, std::size_t count);
  bool wait_writable() const;
  [[noreturn]] void fail(int error) const;

  int fd_ = -1;
  std::string* text_ = nullptr;
  std::size_t limit_ = SIZE_MAX;  // of *text_
  unsigned char* buf_ = nullptr;  // copied bytes
  std::size_t capacity_ = 0;
  std::size_t used_ = 0;
  iovec* pieces_ = nullptr;  // what is queued, in order
  std::size_t count_ = 0;
  std::uint64_t queued_ = 0;  // bytes queued, not yet handed on
  bool seekable_ = false;
  bool closed_ = false;  // the descriptor was not open
  bool terminal_ = false;
  std::uint64_t accepted_ = 0;
  bool failed_ = false;
  on_failure failure_ = on_failure::fatal;
};
