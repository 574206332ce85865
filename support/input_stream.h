// Forward-only byte source for the converter.
//
// The converter reads a record prefix, a few fields and a block of pixels per
// record, and passes over everything else. This stream serves those reads from
// one large window so that each costs a pointer comparison, not a system call:
//   - a regular file is mapped a window at a time (no copy into user space,
//     and pages of skipped stretches are never touched);
//   - a pipe, FIFO or terminal is read into a buffer, and a forward skip reads
//     and discards;
//   - an in-memory block (tests, fuzzing) is served as it stands.
// Memory stays at one window whatever the input size.
#pragma once

#include <cstddef>
#include <cstdint>

class input_stream {
 public:
  // Largest block that peek() makes readable at one place. A line record
  // is at most 12120 bytes, so this leaves plenty of room.
  static constexpr std::size_t max_peek = 64 * 1024;

  // Reads fd from its current position on. The fd stays owned by the caller.
  explicit input_stream(int fd);
  // Serves [data, data + size); the bytes must outlive the stream.
  input_stream(const unsigned char* data, std::size_t size);
  ~input_stream();
  input_stream(const input_stream&) = delete;
  input_stream& operator=(const input_stream&) = delete;

  // Makes up to n bytes (n <= max_peek) readable at the returned pointer and
  // sets `available` to how many are there: n, or fewer only at the end of the
  // input or after a read error. The pointer stays valid until a call asks for
  // more bytes than this peek made available; consume() and skip() within
  // those bytes never move them.
  const unsigned char* peek(std::size_t n, std::size_t& available) {
    if (static_cast<std::size_t>(end_ - pos_) < n) refill(n);
    const auto have = static_cast<std::size_t>(end_ - pos_);
    available = n < have ? n : have;
    return pos_;
  }

  // Moves past n bytes that the last peek made available.
  void consume(std::size_t n) { pos_ += n; }

  // Passes over n bytes. False when the input ends or fails before all n are
  // passed; the stream then stands at the end.
  bool skip(std::uint64_t n) {
    if (static_cast<std::uint64_t>(end_ - pos_) >= n) {
      pos_ += n;
      return true;
    }
    return skip_slow(n);
  }

  // True when no byte is left to read (end of input or a read error).
  bool at_end() {
    std::size_t available = 0;
    peek(1, available);
    return available == 0;
  }

  // True once a read from the underlying file has failed (not merely ended).
  bool failed() const { return failed_; }

 private:
  enum class source { memory, mapped, buffered };

  void refill(std::size_t n);
  bool skip_slow(std::uint64_t n);
  void map_window(std::size_t n);
  void fill_buffer(std::size_t n);
  void unmap();

  source kind_;
  int fd_ = -1;
  const unsigned char* pos_ = nullptr;  // next unread byte
  const unsigned char* end_ = nullptr;  // one past the last readable byte
  bool failed_ = false;
  bool eof_ = false;  // buffered: read() has returned 0

  // mapped: the window [map_, map_ + map_len_) holds the file bytes from
  // map_offset_ on; next_offset_ is where reading resumes once the window is
  // dropped by a long skip (pos_ == end_ then).
  unsigned char* map_ = nullptr;
  std::size_t map_len_ = 0;
  std::uint64_t map_offset_ = 0;
  std::uint64_t next_offset_ = 0;
  std::uint64_t file_end_ = 0;

  // buffered: one fixed buffer, allocated once.
  unsigned char* buf_ = nullptr;
};
