/*
 * Collects bytes in a 256 KiB buffer and moves them to a nameless temporary file each time it
 * fills. held_ counts what is in the buffer and size_ all that was appended, so the two are equal
 * until the first drain. copy_to() reads the file back through the same buffer, which is why it
 * must be drained first.
 */
#include "support/spill_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/fatal_error.h"

namespace {

constexpr std::size_t spill_buffer_bytes = std::size_t{256} << 10;

std::string temporary_folder() {
  const char* dir = std::getenv("TMPDIR");
  return dir != nullptr && *dir != '\0' ? dir : "/tmp";
}

[[noreturn]] void failed(const std::string& what, int error) {
  pm_error("temporary file in " + temporary_folder() + ": " + what + ": " + std::strerror(error),
           "set TMPDIR to a folder with room for the image");
}

}  // namespace

spill_file::spill_file() {
  const std::string dir = temporary_folder();
#ifdef O_TMPFILE
  fd_ = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
#endif
  if (fd_ < 0) {
    // a file system without unnamed files: a named one, unlinked at once
    std::string name = dir + "/bandpeel-XXXXXX";
    fd_ = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd_ < 0) failed("cannot make one", errno);
    ::unlink(name.c_str());
  }
}

spill_file::~spill_file() {
  if (fd_ >= 0) ::close(fd_);
}

void spill_file::drain() {
  std::size_t done = 0;
  while (done < held_) {
    const ssize_t n = ::write(fd_, buffer_.get() + done, held_ - done);
    if (n < 0 && errno == EINTR) continue;
    // A write that takes nothing sets no errno, so it is reported as a full disk.
    if (n <= 0) failed("write error", n < 0 ? errno : ENOSPC);
    done += static_cast<std::size_t>(n);
  }
  held_ = 0;
}

void spill_file::append(const void* data, std::size_t n) {
  if (!buffer_) buffer_.reset(new unsigned char[spill_buffer_bytes]);
  const auto* bytes = static_cast<const unsigned char*>(data);
  size_ += n;
  while (n > 0) {
    const std::size_t room = std::min(n, spill_buffer_bytes - held_);
    std::memcpy(buffer_.get() + held_, bytes, room);
    held_ += room;
    bytes += room;
    n -= room;
    // Draining as soon as it is full leaves room above zero on each pass, so the loop always
    // advances.
    if (held_ == spill_buffer_bytes) drain();
  }
}

void spill_file::copy_to(output_stream& out) {
  if (!buffer_) return;  // nothing was appended
  if (held_ == size_) {
    // all of it still in the buffer
    out.write(buffer_.get(), held_);
    return;
  }
  drain();
  std::uint64_t at = 0;
  while (at < size_) {
    // the buffer, drained, carries the bytes back
    const ssize_t n = ::pread(fd_, buffer_.get(), spill_buffer_bytes, static_cast<off_t>(at));
    // pread does not move the file's offset, so appends made after a copy still go to the end.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) failed("read error", n < 0 ? errno : EIO);
    out.write(buffer_.get(), static_cast<std::size_t>(n));
    at += static_cast<std::uint64_t>(n);
  }
}
