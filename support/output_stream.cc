#include "support/output_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "support/pm.h"

output_stream::output_stream(int fd, std::size_t buffer_bytes) : fd_(fd), capacity_(buffer_bytes) {
  if (capacity_ != 0) buf_ = new unsigned char[capacity_];
  struct stat st {};
  const int flags = fcntl(fd, F_GETFL);
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && flags >= 0 && (flags & O_APPEND) == 0) {
    const off_t here = lseek(fd, 0, SEEK_CUR);
    if (here >= 0) {
      start_ = static_cast<std::uint64_t>(here);
      seekable_ = true;
    }
  }
}

output_stream::output_stream(std::string* text, bool seekable) : text_(text), seekable_(seekable) {}

output_stream::~output_stream() { delete[] buf_; }

void output_stream::write_zeros(std::size_t n) {
  static constexpr unsigned char zeros[4096] = {};
  while (n > 0) {
    const std::size_t step = std::min(n, sizeof zeros);
    write(zeros, step);
    n -= step;
  }
}

void output_stream::write_slow(const void* data, std::size_t n) {
  flush();
  if (n < capacity_) {
    std::memcpy(buf_, data, n);
    used_ = n;
  } else {
    put(static_cast<const unsigned char*>(data), n);
  }
}

void output_stream::flush() {
  const std::size_t n = used_;
  used_ = 0;
  put(buf_, n);
}

void output_stream::put(const unsigned char* data, std::size_t n) {
  if (text_ != nullptr) {
    text_->append(reinterpret_cast<const char*>(data), n);
    written_ += n;
    return;
  }
  while (n > 0) {
    const ssize_t done = ::write(fd_, data, n);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) pm_error("write error");
    data += done;
    n -= static_cast<std::size_t>(done);
    written_ += static_cast<std::uint64_t>(done);
  }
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
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) pm_error("write error");
    p += done;
    offset += static_cast<std::uint64_t>(done);
    n -= static_cast<std::size_t>(done);
  }
}
