/*
 * Holds an advisory fcntl write lock for the object's life; the kernel drops it even when the
 * process dies. The constructor either keeps the descriptor open with the lock on it, or throws.
 * release may be called again, as fd_ is then -1.
 */
#include "catalog/run_lock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "support/fatal_error.h"

catalog_lock::catalog_lock(const std::string& out) {
  std::error_code ec;
  std::filesystem::create_directories(out, ec);
  const std::string path = (std::filesystem::path(out) / ".bandpeel-lock").string();
  fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd_ < 0) throw fatal_error("cannot write " + path + ": " + std::strerror(errno));
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  if (fcntl(fd_, F_SETLK, &lock) == 0) return;
  // Kept now, as the F_GETLK call and close below may change errno.
  const int problem = errno;
  struct flock holder {};
  holder.l_type = F_WRLCK;
  holder.l_whence = SEEK_SET;
  const bool known = (problem == EACCES || problem == EAGAIN) && fcntl(fd_, F_GETLK, &holder) == 0 &&
                     holder.l_type != F_UNLCK;
  // A constructor that throws runs no destructor, so the descriptor is closed here.
  close(fd_);
  fd_ = -1;
  if (known)
    throw fatal_error("catalogue " + out + " is being written by another run (process " +
                      std::to_string(holder.l_pid) + "): wait for it to end, or give another folder");
  throw fatal_error("catalogue " + out + " cannot be locked: " + std::strerror(problem));
}

void catalog_lock::release() {
  if (fd_ >= 0) close(fd_);  // which lets the lock go
  fd_ = -1;
}
