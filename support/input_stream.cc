#include "support/input_stream.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// A mapped window of 1 MiB costs a few system calls per MiB of input and
// keeps the pages this process holds far below the 4 MiB memory budget.
constexpr std::size_t window_bytes = 1024 * 1024;
// The pipe buffer: four times the largest block a caller may peek at.
constexpr std::size_t buffer_bytes = 4 * input_stream::max_peek;

std::uint64_t page_size() {
  static const auto size = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
  return size;
}

}  // namespace

input_stream::input_stream(int fd) : kind_(source::buffered), fd_(fd) {
  struct stat st {};
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    const off_t start = lseek(fd, 0, SEEK_CUR);
    if (start >= 0) {
      kind_ = source::mapped;
      next_offset_ = static_cast<std::uint64_t>(start);
      file_end_ = static_cast<std::uint64_t>(st.st_size);
      return;
    }
  }
  buf_ = new unsigned char[buffer_bytes];
  pos_ = end_ = buf_;
}

input_stream::input_stream(const unsigned char* data, std::size_t size)
    : kind_(source::memory), pos_(data), end_(data + size) {}

input_stream::~input_stream() {
  unmap();
  delete[] buf_;
}

void input_stream::refill(std::size_t n) {
  switch (kind_) {
    case source::memory:
      return;
    case source::mapped:
      map_window(n);
      return;
    case source::buffered:
      fill_buffer(n);
      return;
  }
}

bool input_stream::skip_slow(std::uint64_t n) {
  switch (kind_) {
    case source::memory:
      pos_ = end_;
      return false;
    case source::mapped: {
      const std::uint64_t here = map_ != nullptr ? map_offset_ + static_cast<std::uint64_t>(pos_ - map_) : next_offset_;
      const bool inside = n <= file_end_ - std::min(here, file_end_);
      unmap();
      next_offset_ = inside ? here + n : file_end_;
      return inside;
    }
    case source::buffered:
      n -= static_cast<std::uint64_t>(end_ - pos_);
      pos_ = end_ = buf_;
      while (n > 0) {
        if (eof_ || failed_) return false;
        fill_buffer(1);
        const auto have = static_cast<std::uint64_t>(end_ - pos_);
        const auto step = std::min(have, n);
        pos_ += step;
        n -= step;
      }
      return true;
  }
  return false;
}

void input_stream::unmap() {
  if (map_ == nullptr) return;
  next_offset_ = map_offset_ + static_cast<std::uint64_t>(pos_ - map_);
  munmap(map_, map_len_);
  map_ = nullptr;
  pos_ = end_ = nullptr;
}

void input_stream::map_window(std::size_t n) {
  unmap();
  const std::uint64_t here = next_offset_;
  if (here >= file_end_) return;
  const std::uint64_t start = here - here % page_size();
  const std::uint64_t wanted = std::max<std::uint64_t>(window_bytes, here - start + n);
  const auto length = static_cast<std::size_t>(std::min(wanted, file_end_ - start));
  void* p = mmap(nullptr, length, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd_, static_cast<off_t>(start));
  if (p == MAP_FAILED) {
    // Some files cannot be mapped (special file systems); read them instead.
    kind_ = source::buffered;
    buf_ = new unsigned char[buffer_bytes];
    pos_ = end_ = buf_;
    if (lseek(fd_, static_cast<off_t>(here), SEEK_SET) < 0) failed_ = true;
    fill_buffer(n);
    return;
  }
  map_ = static_cast<unsigned char*>(p);
  map_len_ = length;
  map_offset_ = start;
  pos_ = map_ + (here - start);
  end_ = map_ + length;
}

void input_stream::fill_buffer(std::size_t n) {
  auto have = static_cast<std::size_t>(end_ - pos_);
  if (pos_ != buf_) std::memmove(buf_, pos_, have);
  pos_ = buf_;
  end_ = buf_ + have;
  while (have < n && !eof_ && !failed_) {
    const ssize_t got = read(fd_, buf_ + have, buffer_bytes - have);
    if (got > 0) {
      have += static_cast<std::size_t>(got);
      end_ = buf_ + have;
    } else if (got == 0) {
      eof_ = true;
    } else if (errno != EINTR) {
      failed_ = true;
    }
  }
}
