#include "support/input_stream.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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
      seekable_ = true;
      origin_ = file_pos_ = static_cast<std::uint64_t>(here);
      // Tell the kernel to read ahead generously; a hint, so its result
      // does not matter.
      posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    }
  }
}

input_stream::input_stream(const unsigned char* data, std::size_t size)
    : file_pos_(size), data_(data), pos_(data), end_(data + size) {}

input_stream::~input_stream() { delete[] buf_; }

bool input_stream::rewind() {
  if (fd_ < 0) {
    pos_ = data_;
    return true;
  }
  if (drain_ != nullptr) drain_->flush();
  pos_ = end_ = buf_;
  file_pos_ = origin_;
  eof_ = false;
  failed_ = !seekable_ || lseek(fd_, static_cast<off_t>(origin_), SEEK_SET) < 0;
  return !failed_;
}

void input_stream::refill(std::size_t n) {
  if (fd_ < 0) return;
  if (drain_ != nullptr) drain_->flush();
  auto have = static_cast<std::size_t>(end_ - pos_);
  if (pos_ != buf_) std::memmove(buf_, pos_, have);
  pos_ = buf_;
  end_ = buf_ + have;
  while (have < n && !eof_ && !failed_) {
    const std::size_t room = buffer_bytes - have;
    const ssize_t got = read(fd_, buf_ + have, room < read_bytes ? room : read_bytes);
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
    } else if (errno != EINTR) {
      failed_ = true;
    }
  }
}

bool input_stream::skip_slow(std::uint64_t n) {
  n -= static_cast<std::uint64_t>(end_ - pos_);
  if (fd_ < 0) {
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
