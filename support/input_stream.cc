#include "support/input_stream.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "support/batch_read.h"
#include "support/decompress.h"
#include "support/output_stream.h"

namespace {

constexpr std::size_t read_bytes = input_stream::read_bytes;
constexpr std::size_t buffer_bytes = read_bytes + input_stream::max_peek;

}  // namespace

input_stream::input_stream(int fd) : fd_(fd), buf_(new unsigned char[buffer_bytes]) {
  pos_ = end_ = buf_;
  struct stat st {};
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    const off_t here = lseek(fd, 0, SEEK_CUR);
    if (here >= 0) {
      seekable_ = raw_seekable_ = regular_ = true;
      origin_ = file_pos_ = static_cast<std::uint64_t>(here);
      // Tell the kernel to read ahead generously; a hint, so its result
      // does not matter.
      posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    }
  }
}

input_stream::input_stream(const unsigned char* data, std::size_t size)
    : file_pos_(size), data_(data), pos_(data), end_(data + size), memory_size_(size) {}

input_stream::~input_stream() { delete[] buf_; }

bool input_stream::rewind() {
  if (fd_ < 0 && !decoder_) {
    pos_ = data_;
    return true;
  }
  if (drain_ != nullptr) drain_->flush();
  pos_ = end_ = buf_;
  eof_ = false;
  if (decoder_) {
    // the compressed stream read again from its start
    decoder_->restart();
    decoder_->clear_error();
    in_member_ = false;
    members_ = packed_ = 0;
    file_pos_ = 0;
    raw_pos_ = 0;
    if (fd_ < 0) {
      raw_end_ = memory_size_;
      failed_ = false;
      return true;
    }
    raw_end_ = 0;
    raw_eof_ = false;
    failed_ = !raw_seekable_ || lseek(fd_, static_cast<off_t>(origin_), SEEK_SET) < 0;
    return !failed_;
  }
  file_pos_ = origin_;
  failed_ = !seekable_ || lseek(fd_, static_cast<off_t>(origin_), SEEK_SET) < 0;
  return !failed_;
}

bool input_stream::read_at(std::uint64_t offset, unsigned char* to, std::size_t n) const {
  if (!can_look_ahead()) return false;
  if (fd_ < 0) {
    if (offset > memory_size_ || n > memory_size_ - offset) return false;
    std::memcpy(to, data_ + offset, n);
    return true;
  }
  std::size_t done = 0;
  while (done < n) {
    const ssize_t got = pread(fd_, to + done, n - done, static_cast<off_t>(origin_ + offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

batch_read* input_stream::batches() const {
  if (!batches_) batches_ = std::make_unique<batch_read>(fd_);
  return batches_.get();
}

bool input_stream::reads_in_batches() const { return reads_a_file() && batches()->batched(); }

std::size_t input_stream::read_strided(std::uint64_t first, std::uint64_t stride, std::size_t length,
                                       std::size_t count, unsigned char* to) const {
  if (!can_look_ahead()) return 0;
  if (fd_ < 0) {
    std::size_t k = 0;
    while (k < count && read_at(first + k * stride, to + k * length, length)) ++k;
    return k;
  }
  return batches()->read(origin_ + first, stride, length, count, to);
}

std::int64_t input_stream::file_offset_of(const unsigned char* p, std::size_t n) const {
  if (!reads_a_file()) return -1;
  // p may point anywhere: compared as numbers
  const auto at = reinterpret_cast<std::uintptr_t>(p);
  const auto begin = reinterpret_cast<std::uintptr_t>(buf_), end = reinterpret_cast<std::uintptr_t>(end_);
  if (at < begin || at > end || end - at < n) return -1;
  return static_cast<std::int64_t>(file_pos_ - (end - at));
}

unsigned char* input_stream::side_block(std::size_t n) {
  if (drain_ != nullptr) drain_->flush();
  if (side_.size() < n) side_.resize(n);
  return side_.data();
}

const char* input_stream::decompress() {
  if (decoder_) return format_;  // asked again: already read decompressed
  std::size_t available = 0;
  const unsigned char* head = peek(6, available);
  const char* format = decoder::format_of(head, available);
  if (format == nullptr || std::strcmp(format, "zip") == 0) return format;
  decoder_ = decoder::make(format);
  format_ = format;
  seekable_ = false;  // long skips read through what the stream stands for
  if (fd_ < 0) {
    // the block in memory is the compressed stream
    raw_ = data_;
    raw_end_ = memory_size_;
    raw_eof_ = true;
    packed_ = memory_size_;
    buf_ = new unsigned char[buffer_bytes];
  } else {
    // what was read to look at the magic is the stream's start
    raw_buf_.resize(std::max<std::size_t>(read_bytes, static_cast<std::size_t>(end_ - pos_)));
    raw_ = raw_buf_.data();
    raw_end_ = static_cast<std::size_t>(end_ - pos_);
    std::memcpy(raw_buf_.data(), pos_, raw_end_);
    raw_eof_ = eof_;
    packed_ = raw_end_;
  }
  pos_ = end_ = buf_;
  file_pos_ = origin_ = 0;
  eof_ = false;
  return format;
}

std::uint64_t input_stream::compressed_bytes() const {
  struct stat st {};
  if (fd_ >= 0 && regular_ && fstat(fd_, &st) == 0 && static_cast<std::uint64_t>(st.st_size) >= origin_)
    return static_cast<std::uint64_t>(st.st_size);
  return packed_;
}

std::string input_stream::complaint() const { return decoder_ ? decoder_->error() : ""; }

void input_stream::set_tap(std::function<void(const unsigned char*, std::size_t)> tap) {
  tap_ = std::move(tap);
  seekable_ = raw_seekable_ = false;
}

long input_stream::read_file(unsigned char* p, std::size_t n) {
  const ssize_t got = read(fd_, p, n);
  if (got > 0 && tap_) tap_(p, static_cast<std::size_t>(got));
  return static_cast<long>(got);
}

long input_stream::read_some(unsigned char* p, std::size_t n) {
  if (decoder_) return decode_some(p, n);
  return read_file(p, n);
}

// Decodes up to n bytes, reading compressed bytes as needed. A stream cut
// inside a member, or corrupt, fails as a read error does (EIO), with the
// decoder's complaint kept.
long input_stream::decode_some(unsigned char* p, std::size_t n) {
  if (!decoder_->error().empty()) {
    errno = EIO;
    return -1;
  }
  bool stalled = false;  // the decoder took and made nothing: it needs more
  for (;;) {
    // Between members, enough bytes to tell whether another begins.
    const std::size_t wanted = in_member_ || members_ == 0 ? 1 : 6;
    if ((stalled || raw_end_ - raw_pos_ < wanted) && !raw_eof_ && raw_end_ - raw_pos_ < raw_buf_.size()) {
      stalled = false;
      const std::size_t left = raw_end_ - raw_pos_;
      std::memmove(raw_buf_.data(), raw_buf_.data() + raw_pos_, left);
      raw_pos_ = 0;
      raw_end_ = left;
      const long got = read_file(raw_buf_.data() + left, raw_buf_.size() - left);
      if (got < 0) return -1;  // errno tells: try again, interrupted, or failed
      if (got == 0) raw_eof_ = true;
      raw_end_ += static_cast<std::size_t>(got > 0 ? got : 0);
      packed_ += static_cast<std::uint64_t>(got > 0 ? got : 0);
      continue;
    }
    if (raw_pos_ == raw_end_) {  // and nothing more to read
      if (!in_member_) return 0;
      decoder_->fail(std::string(format_) + ": unexpected end of file");
      errno = EIO;
      return -1;
    }
    // After a whole member, only another member of the same kind goes on:
    // what follows otherwise (padding, trailing bytes) is not the scene.
    if (!in_member_ && members_ > 0) {
      const char* next = decoder::format_of(raw_ + raw_pos_, raw_end_ - raw_pos_);
      if (next == nullptr || std::strcmp(next, format_) != 0) {
        raw_pos_ = raw_end_;
        raw_eof_ = true;
        return 0;
      }
    }
    const decoder::step s = decoder_->decode(raw_ + raw_pos_, raw_end_ - raw_pos_, p, n);
    raw_pos_ += s.taken;
    if (s.taken > 0 || s.made > 0) in_member_ = true;
    if (!decoder_->error().empty()) {
      // what the call decoded before the fault is read first; the next
      // call reports the fault
      if (s.made > 0) return static_cast<long>(s.made);
      errno = EIO;
      return -1;
    }
    if (s.ended) {
      in_member_ = false;
      ++members_;
      decoder_->restart();
    }
    if (s.made > 0) return static_cast<long>(s.made);
    if (s.taken == 0 && !s.ended) {
      if (raw_eof_ || raw_end_ - raw_pos_ == raw_buf_.size()) {
        // nothing more will come, or a whole buffer gives nothing
        decoder_->fail(std::string(format_) + ": unexpected end of file");
        errno = EIO;
        return -1;
      }
      stalled = true;
    }
  }
}

void input_stream::refill(std::size_t n) {
  if (fd_ < 0 && !decoder_) return;
  if (drain_ != nullptr) drain_->flush();
  auto have = static_cast<std::size_t>(end_ - pos_);
  if (pos_ != buf_) std::memmove(buf_, pos_, have);
  pos_ = buf_;
  end_ = buf_ + have;
  while (have < n && !eof_ && !failed_) {
    const std::size_t room = buffer_bytes - have;
    const long got = read_some(buf_ + have, room < read_bytes ? room : read_bytes);
    if (got > 0) {
      have += static_cast<std::size_t>(got);
      file_pos_ += static_cast<std::uint64_t>(got);
      end_ = buf_ + have;
    } else if (got == 0) {
      eof_ = true;
    } else if (errno == EAGAIN) {
      // a non-blocking descriptor, set so by whoever shares it: wait for
      // bytes as a blocking one would
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, -1) < 0 && errno != EINTR) failed_ = true;
      if (errno == EINTR && interrupt_check_ && interrupt_check_()) failed_ = interrupted_ = true;
    } else if (errno != EINTR) {
      failed_ = true;
    } else if (interrupt_check_ && interrupt_check_()) {
      failed_ = interrupted_ = true;
    }
  }
}

bool input_stream::skip_slow(std::uint64_t n) {
  n -= static_cast<std::uint64_t>(end_ - pos_);
  if (fd_ < 0 && !decoder_) {
    pos_ = end_;
    return false;
  }
  pos_ = end_ = buf_;
  if (seekable_ && n > read_bytes) return seek_ahead(n);
  while (n > 0) {
    refill(1);
    const auto have = static_cast<std::uint64_t>(end_ - pos_);
    if (have == 0) return false;
    const std::uint64_t step = have < n ? have : n;
    pos_ += step;
    n -= step;
  }
  return true;
}

// A long skip on a regular file: one seek, provided the file reaches that
// far (a seek past the end would succeed and hide the truncation). The size
// is asked afresh each time, since the file may have grown or shrunk while
// it was read.
bool input_stream::seek_ahead(std::uint64_t n) {
  struct stat st {};
  if (fstat(fd_, &st) != 0) {
    failed_ = true;
    return false;
  }
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (file_pos_ > size || size - file_pos_ < n) {
    eof_ = true;
    if (size > file_pos_) file_pos_ = size;  // the stream stands at the end
    return false;
  }
  if (lseek(fd_, static_cast<off_t>(n), SEEK_CUR) < 0) {
    failed_ = true;
    return false;
  }
  file_pos_ += n;
  return true;
}
