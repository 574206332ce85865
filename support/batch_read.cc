#include "support/batch_read.h"

#include <unistd.h>
#ifdef BANDPEEL_IO_URING
#include <liburing.h>
#endif

#include <algorithm>
#include <array>
#include <cerrno>

namespace {

// Reads in flight at once: enough to make a system call's cost small
// against the copying (measured: 16 and 64 alike).
constexpr unsigned depth = 32;

}  // namespace

#ifdef BANDPEEL_IO_URING
struct batch_read::ring {
  io_uring uring{};
  std::array<int, depth> results{};
};

batch_read::batch_read(int fd) : fd_(fd) {
  auto r = std::make_unique<ring>();
  if (io_uring_queue_init(depth, &r->uring, 0) == 0) ring_ = std::move(r);
}

batch_read::~batch_read() {
  if (ring_) io_uring_queue_exit(&ring_->uring);
}
#else
struct batch_read::ring {
  std::array<int, depth> results{};
};

batch_read::batch_read(int fd) : fd_(fd) {}

batch_read::~batch_read() = default;
#endif

// The rest of a piece from byte `done` on, by pread(); false where the file
// does not hold it.
bool batch_read::read_one(std::uint64_t offset, std::size_t length, unsigned char* to, std::size_t done) const {
  while (done < length) {
    const ssize_t got = pread(fd_, to + done, length - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

std::size_t batch_read::read(std::uint64_t first, std::uint64_t stride, std::size_t length, std::size_t count,
                             unsigned char* to) {
  std::size_t whole = 0;
  while (whole < count) {
    const std::size_t n = ring_ ? std::min<std::size_t>(depth, count - whole) : 1;
#ifdef BANDPEEL_IO_URING
    if (ring_) {
      io_uring* u = &ring_->uring;
      for (std::size_t k = 0; k < n; ++k) {
        io_uring_sqe* sqe = io_uring_get_sqe(u);
        const std::size_t i = whole + k;
        io_uring_prep_read(sqe, fd_, to + i * length, static_cast<unsigned>(length), first + i * stride);
        io_uring_sqe_set_data64(sqe, k);
        ring_->results[k] = -1;
      }
      int submitted = io_uring_submit(u);
      while (submitted == -EINTR) submitted = io_uring_submit(u);
      if (submitted != static_cast<int>(n)) {
        // the ring refuses now: this batch and the rest are read plainly
        // (only the reads it took are waited for)
        for (int k = 0; k < submitted; ++k) {
          io_uring_cqe* cqe = nullptr;
          while (io_uring_wait_cqe(u, &cqe) == -EINTR) {
          }
          if (cqe != nullptr) io_uring_cqe_seen(u, cqe);
        }
        io_uring_queue_exit(u);
        ring_.reset();
        continue;
      }
      // every read asked for is answered before the next batch
      for (std::size_t seen = 0; seen < n;) {
        io_uring_cqe* cqe = nullptr;
        const int waited = io_uring_wait_cqe(u, &cqe);
        if (waited == -EINTR) continue;
        if (waited < 0) {
          // the ring fails: closed (which ends the reads it holds), and
          // this batch and the rest read plainly
          io_uring_queue_exit(u);
          ring_.reset();
          break;
        }
        const auto k = static_cast<std::size_t>(io_uring_cqe_get_data64(cqe));
        if (k < n) ring_->results[k] = cqe->res;
        io_uring_cqe_seen(u, cqe);
        ++seen;
      }
      if (!ring_) continue;
    }
#endif
    for (std::size_t k = 0; k < n; ++k) {
      const std::size_t i = whole;
      const int got = ring_ ? ring_->results[k] : -1;
      // a short or failed answer (the file's end, an interruption) is read
      // again plainly, from where it stopped
      if (static_cast<std::size_t>(got < 0 ? 0 : got) < length &&
          !read_one(first + i * stride, length, to + i * length, got < 0 ? 0 : static_cast<std::size_t>(got)))
        return whole;
      ++whole;
    }
  }
  return whole;
}
