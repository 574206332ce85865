/*
 * Gathers output as a list of iovec pieces, some in its own buffer and some in the caller's
 * memory, and sends them in order with writev. write() copies, write_ref() records an address, and
 * reserve() with commit() lets the caller fill the buffer directly; on a descriptor these lead to
 * queue(), and flush() passes the list to put(). A string target skips the queue and takes bytes
 * at once. Positioned writes flush first, so that queued bytes land before them.
 */
#include "support/output_stream.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "support/fatal_error.h"

output_stream::output_stream(int fd, std::size_t buffer_bytes, on_failure failure)
    : fd_(fd), capacity_(buffer_bytes), pieces_(new iovec[max_pieces]), failure_(failure) {
  if (capacity_ != 0) buf_ = new unsigned char[capacity_];
  struct stat st {};
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 && errno == EBADF) closed_ = true;
  terminal_ = isatty(fd) == 1;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && flags >= 0 && (flags & O_APPEND) == 0)
    seekable_ = lseek(fd, 0, SEEK_CUR) >= 0;
}

output_stream::output_stream(std::string* text, bool seekable, std::size_t limit)
    : text_(text), limit_(limit), seekable_(seekable) {}

// Appends to the string what fits under its limit; past it, the write fails
// as on a full disk.
void output_stream::append(const void* data, std::size_t n) {
  // A string already past the limit gives room 0 instead of wrapping round. With limit 10, size 8
  // and n 5, two bytes go in before the failure.
  const std::size_t room = limit_ > text_->size() ? limit_ - text_->size() : 0;
  text_->append(static_cast<const char*>(data), n < room ? n : room);
  accepted_ += n < room ? n : room;
  if (n > room) {
    failed_ = true;
    fail(ENOSPC);
  }
}

// Does not flush: pieces still queued are dropped, so the owner must flush before this.
output_stream::~output_stream() {
  delete[] buf_;
  delete[] pieces_;
}

void output_stream::write(const void* data, std::size_t n) {
  if (n == 0) return;
  if (text_ != nullptr) {
    append(data, n);
    return;
  }
  // used_ never exceeds capacity_, so the subtraction cannot wrap. Flushing before an oversized
  // piece goes out directly keeps the bytes in order.
  if (n > capacity_ - used_ || count_ == max_pieces) flush();
  if (n > capacity_) {
    iovec piece{const_cast<void*>(data), n};
    put(&piece, 1);
    return;
  }
  std::memcpy(buf_ + used_, data, n);
  queue(buf_ + used_, n);
  used_ += n;
}

void output_stream::write_ref(const void* data, std::size_t n) {
  if (n == 0) return;
  if (text_ != nullptr) {
    write(data, n);
    return;
  }
  if (count_ == max_pieces) flush();
  queue(data, n);
}

unsigned char* output_stream::reserve(std::size_t n) {
  if (text_ != nullptr) {
    const std::size_t at = text_->size();
    // Compared in two steps because at + n could overflow.
    if (n > limit_ || at > limit_ - n) {
      failed_ = true;
      fail(ENOSPC);
    }
    text_->resize(at + n);
    accepted_ += n;
    return reinterpret_cast<unsigned char*>(text_->data()) + at;
  }
  // Also frees a slot in the list, which commit() fills without checking. Nothing else may be
  // written between the two calls, as it would use the same bytes.
  if (n > capacity_ - used_ || count_ == max_pieces) flush();
  return buf_ + used_;
}

void output_stream::commit(std::size_t n) {
  if (text_ != nullptr || n == 0) return;  // a string holds the bytes already
  queue(buf_ + used_, n);
  used_ += n;
}

void output_stream::write_zeros(std::size_t n) {
  // Static, so queued references outlive the call; 10000 zeros become pieces of 4096, 4096 and
  // 1808.
  static constexpr unsigned char zeros[4096] = {};
  while (n > 0) {
    const std::size_t step = std::min(n, sizeof zeros);
    write_ref(zeros, step);
    n -= step;
  }
}

void output_stream::queue(const void* data, std::size_t n) {
  iovec* last = count_ > 0 ? &pieces_[count_ - 1] : nullptr;
  if (last != nullptr && static_cast<const char*>(last->iov_base) + last->iov_len == data) {
    last->iov_len += n;  // continues the piece before it
  } else {
    pieces_[count_++] = iovec{const_cast<void*>(data), n};
  }
  queued_ += n;
}

void output_stream::flush() {
  // Emptied before put(), which may not return, so a failed batch is never sent twice.
  const std::size_t count = count_;
  count_ = 0;
  used_ = 0;
  queued_ = 0;
  put(pieces_, count);
}

void output_stream::put(iovec* pieces, std::size_t count) {
  while (count > 0) {
    const ssize_t done = ::writev(fd_, pieces, static_cast<int>(count));
    if (done < 0 && (errno == EINTR || (errno == EAGAIN && wait_writable()))) continue;
    if (done <= 0) {
      if (failure_ == on_failure::drop) return;
      failed_ = true;
      fail(done < 0 ? errno : EIO);
    }
    accepted_ += static_cast<std::uint64_t>(done);
    // Drop what went out; a partial write leaves part of a piece.
    auto left = static_cast<std::size_t>(done);
    // With pieces of 10 and 20 bytes and 15 written, the first is dropped and the second resumes 5
    // bytes in with 15 left.
    while (count > 0 && left >= pieces->iov_len) {
      left -= pieces->iov_len;
      ++pieces;
      --count;
    }
    if (count > 0) {
      pieces->iov_base = static_cast<char*>(pieces->iov_base) + left;
      pieces->iov_len -= left;
    }
  }
}

std::uint64_t output_stream::write_placed(const void* data, std::size_t n) {
  if (text_ != nullptr) {
    const std::uint64_t at = text_->size();
    write(data, n);
    return at;
  }
  write(data, n);
  flush();
  const off_t end = lseek(fd_, 0, SEEK_CUR);
  // Also catches lseek's -1. Otherwise an end of 150 after 50 bytes means they began at 100.
  if (end < static_cast<off_t>(n)) {
    seekable_ = false;  // the file cannot say where the bytes went
    return 0;
  }
  return static_cast<std::uint64_t>(end) - n;
}

// A descriptor set non-blocking by whoever shares it (a pipe or socket
// handed down by a parent) says "try again" when it is full: wait until it
// takes bytes again, as a blocking one would have.
bool output_stream::wait_writable() const {
  pollfd p{fd_, POLLOUT, 0};
  // An interrupted wait counts as success, since the caller's loop simply tries the write again.
  return poll(&p, 1, -1) >= 0 || errno == EINTR;
}

void output_stream::require_open() const {
  if (closed_) fail(EBADF);
}

void output_stream::fail(int error) const { pm_error(std::string("write error: ") + std::strerror(error)); }

void output_stream::write_at(std::uint64_t offset, const void* data, std::size_t n) {
  flush();
  if (text_ != nullptr) {
    if (offset > limit_ || n > limit_ - offset) {
      failed_ = true;
      fail(ENOSPC);
    }
    // Growing the string fills any gap before offset with zero bytes.
    if (text_->size() < offset + n) text_->resize(offset + n);
    text_->replace(offset, n, static_cast<const char*>(data), n);
    return;
  }
  rewrite(offset, data, n);
  const off_t end = static_cast<off_t>(offset + n);
  // pwrite leaves the file's offset alone, so it is moved here, and only forward: from 100,
  // writing 50 bytes at 200 moves it to 250, while writing 50 at 10 leaves it.
  if (lseek(fd_, 0, SEEK_CUR) < end) lseek(fd_, end, SEEK_SET);
}

void output_stream::rewrite(std::uint64_t offset, const void* data, std::size_t n) {
  flush();
  if (text_ != nullptr) {
    text_->replace(offset, n, static_cast<const char*>(data), n);
    return;
  }
  const auto* p = static_cast<const unsigned char*>(data);
  while (n > 0) {
    const ssize_t done = pwrite(fd_, p, n, static_cast<off_t>(offset));
    if (done < 0 && (errno == EINTR || (errno == EAGAIN && wait_writable()))) continue;
    if (done <= 0) {
      failed_ = true;
      fail(done < 0 ? errno : EIO);
    }
    p += done;
    offset += static_cast<std::uint64_t>(done);
    n -= static_cast<std::size_t>(done);
  }
}
