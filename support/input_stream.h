// Forward-only byte source for the converter.
//
// The converter reads a record prefix, a few fields and a block of pixels per
// record, and passes over everything else. This stream serves those reads
// from one buffer, filled by large read() calls, so each field costs a
// pointer comparison rather than a system call. A skip that stays inside the
// buffer is free; a longer one is one lseek() on a regular file, and a read
// that discards on a pipe. An in-memory block (tests, fuzzing) is served as
// it stands. Memory stays at one buffer whatever the input size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class output_stream;
class decoder;
class batch_read;

class input_stream {
 public:
  // Largest block that peek() makes readable at one place. A line record
  // is at most 12120 bytes, so this leaves plenty of room.
  static constexpr std::size_t max_peek = 16 * 1024;

  // Bytes one read() asks for. Reads of 128 KiB keep the buffer in the
  // processor's second-level cache while the records in it are parsed and
  // their rows written; larger reads measured slower, smaller ones cost
  // more system calls. Skips longer than this seek on a regular file.
  static constexpr std::size_t read_bytes = 128 * 1024;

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

  // Names a sink that may hold references into this stream's buffer; it is
  // flushed before the buffer's bytes move.
  void set_drain(output_stream* sink) { drain_ = sink; }

  // True once a read from the underlying file has failed (not merely ended).
  bool failed() const { return failed_; }

  // Asked whenever a read is interrupted by a signal: true stops reading,
  // as a failed read does, and interrupted() then says so. Without it, an
  // interrupted read is tried again.
  void set_interrupt_check(std::function<bool()> check) { interrupt_check_ = std::move(check); }
  bool interrupted() const { return interrupted_; }
  // Hands every byte read from the file to `tap`, in order, as it is read
  // (before any decompression). Called before anything is read; the file
  // is then read as a pipe is, every byte of it once: skips read through,
  // and there is no looking ahead and no second pass.
  void set_tap(std::function<void(const unsigned char*, std::size_t)> tap);

  // Bytes passed so far, counted from where the stream started. After a
  // skip that failed at the end of the input, the input's size.
  std::uint64_t offset() const { return file_pos_ - origin_ - static_cast<std::uint64_t>(end_ - pos_); }

  // True when rewind() can go back to the start: a regular file or a block
  // in memory, not a pipe.
  bool can_rewind() const { return fd_ < 0 || raw_seekable_; }

  // True when read_at() can look anywhere in the input: a regular file or
  // a block in memory, read as it is (not decompressed).
  bool can_look_ahead() const { return !decoder_ && (fd_ < 0 || seekable_); }

  // Reads n bytes at `offset`, counted as offset() counts, into `to`
  // without moving the stream. False where the input cannot be looked
  // into (see can_look_ahead()) or does not hold all n bytes there.
  bool read_at(std::uint64_t offset, unsigned char* to, std::size_t n) const;

  // Reads `count` pieces of `length` bytes, the k-th at `first + k *
  // stride` (counted as offset() counts), into `to + k * length`, without
  // moving the stream; returns how many from the first were read whole.
  // A regular file's pieces go to the kernel in batches (see batch_read.h).
  std::size_t read_strided(std::uint64_t first, std::uint64_t stride, std::size_t length, std::size_t count,
                           unsigned char* to) const;

  // True where read_strided() costs about one system call a batch, not one
  // a piece: a regular file, read as it is, where the system gives an
  // io_uring.
  bool reads_in_batches() const;

  // The offset in the file of n bytes at p that the buffer holds from a
  // read of the file as it is, for pread() on fd(); -1 for bytes of a block
  // in memory or a decompressed stream, of the side block, or not in the
  // buffer.
  std::int64_t file_offset_of(const unsigned char* p, std::size_t n) const;
  int fd() const { return fd_; }

  // True for a regular file read as it is: where reading fewer bytes than
  // all (read_at() of the records wanted) saves copying them from the
  // system, as it does not for a block in memory.
  bool reads_a_file() const { return fd_ >= 0 && can_look_ahead(); }

  // A block of n bytes beside the buffer, for reads by read_at() whose
  // bytes are handed on as the buffer's are: a drain may hold references
  // into it, so it is flushed before the block is handed out again, and the
  // block lives as long as the stream.
  unsigned char* side_block(std::size_t n);

  // Goes back to where the stream started, as if newly made. False (and
  // the stream unusable) when that fails.
  bool rewind();

  // Called before anything is taken: where the input begins with the
  // magic bytes of a compressed stream, reads it decompressed from then on
  // (offsets count the bytes it stands for; a file can still be read
  // twice). Returns the format ("gzip", "bzip2", "xz", "zstd"), "zip" for
  // an archive of files (which is not read), or nullptr. Asked again, it
  // returns the same.
  const char* decompress();
  // The compression being read, or nullptr.
  const char* compression() const { return format_; }
  // The compressed input's own size: a file's, or the bytes read from a
  // pipe.
  std::uint64_t compressed_bytes() const;
  // Why the compressed stream stopped short ("gzip: invalid block type");
  // empty while it is sound.
  std::string complaint() const;

 private:
  void refill(std::size_t n);
  bool skip_slow(std::uint64_t n);
  bool seek_ahead(std::uint64_t n);
  // One read of up to n bytes, as read() answers: of the file, or of what
  // the compressed stream stands for.
  long read_some(unsigned char* p, std::size_t n);
  long decode_some(unsigned char* p, std::size_t n);
  // read() of the file itself, through the tap.
  long read_file(unsigned char* p, std::size_t n);

  batch_read* batches() const;

  output_stream* drain_ = nullptr;
  int fd_ = -1;                 // -1: an in-memory block
  mutable std::unique_ptr<batch_read> batches_;  // made at the first batch
  bool seekable_ = false;       // a regular file: long skips seek
  std::uint64_t file_pos_ = 0;  // file offset just past the buffered bytes
  std::uint64_t origin_ = 0;    // file offset where the stream started
  const unsigned char* data_ = nullptr;  // an in-memory block's start
  unsigned char* buf_ = nullptr;
  const unsigned char* pos_ = nullptr;  // next unread byte
  const unsigned char* end_ = nullptr;  // one past the last readable byte
  bool eof_ = false;
  bool failed_ = false;
  bool interrupted_ = false;
  std::function<bool()> interrupt_check_;
  std::function<void(const unsigned char*, std::size_t)> tap_;

  // Compressed input: the decoder, and the compressed bytes read and not
  // yet decoded (from the file, or the in-memory block itself).
  std::unique_ptr<decoder> decoder_;
  const char* format_ = nullptr;
  bool raw_seekable_ = false;            // the file itself is regular and read as it is
  bool regular_ = false;                 // the file itself is regular (tapped or not)
  std::vector<unsigned char> raw_buf_;
  const unsigned char* raw_ = nullptr;
  std::size_t raw_pos_ = 0, raw_end_ = 0;
  bool raw_eof_ = false;
  bool in_member_ = false;       // a member or frame begun and not ended
  std::uint64_t members_ = 0;    // members or frames ended
  std::uint64_t packed_ = 0;     // compressed bytes read
  std::size_t memory_size_ = 0;  // an in-memory block's size
  std::vector<unsigned char> side_;  // see side_block()
};
