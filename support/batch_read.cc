#include "support/batch_read.h"

#include <unistd.h>
#ifdef BANDPEEL_IO_URING
#include <liburing.h>
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <optional>
#include <system_error>
#include <thread>

#include "support/second_processor.h"

namespace {

// Reads in flight at once: enough to make a system call's cost small
// against the copying (measured: 16 and 64 alike).
constexpr unsigned depth = 32;

// Pieces a batch has at least before half of them go to the second
// processor: below, handing them over costs more than it saves.
constexpr std::size_t split_from = 8;

}  // namespace

#ifdef BANDPEEL_IO_URING
struct batch_read::ring {
  io_uring uring{};
  std::array<int, depth> results{};
};

std::unique_ptr<batch_read::ring> batch_read::make_ring() {
  auto r = std::make_unique<ring>();
  if (io_uring_queue_init(depth, &r->uring, 0) != 0) return nullptr;
  return r;
}

void batch_read::close_ring(std::unique_ptr<ring>& r) {
  if (r) io_uring_queue_exit(&r->uring);
  r.reset();
}
#else
struct batch_read::ring {
  std::array<int, depth> results{};
};

std::unique_ptr<batch_read::ring> batch_read::make_ring() { return nullptr; }

void batch_read::close_ring(std::unique_ptr<ring>& r) { r.reset(); }
#endif

// The second processor's half of a batch: a thread with a ring of its own.
// The caller asks (raising `asked`) and the thread answers (raising
// `answered`); the pieces are the caller's until it is answered.
struct batch_read::helper {
  std::unique_ptr<ring> own;
  std::atomic<std::uint64_t> asked{0}, answered{0};
  second_processor::waiter thread_waits, caller_waits;
  std::atomic<bool> stopping{false};
  std::uint64_t first = 0, stride = 0;
  std::size_t length = 0, count = 0, whole = 0;
  unsigned char* to = nullptr;
  std::optional<second_processor::user> on_second;  // while the thread lives
  std::thread thread;
};

batch_read::batch_read(int fd) : fd_(fd), ring_(make_ring()), two_processors_(second_processor::available()) {}

batch_read::~batch_read() {
  if (helper_ && helper_->thread.joinable()) {
    helper_->stopping.store(true);
    helper_->thread_waits.ring(true);
    helper_->thread.join();
  }
  if (helper_) close_ring(helper_->own);
  close_ring(ring_);
}

// The rest of a piece from byte `done` on, by pread(); false where the file
// does not hold it.
bool batch_read::read_one(int fd, std::uint64_t offset, std::size_t length, unsigned char* to, std::size_t done) {
  while (done < length) {
    const ssize_t got = pread(fd, to + done, length - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

std::size_t batch_read::read(std::uint64_t first, std::uint64_t stride, std::size_t length, std::size_t count,
                             unsigned char* to) {
  if (count < split_from || !ring_ || !start_helper() || second_processor::users() > 1)
    return read_on(fd_, ring_, first, stride, length, count, to);
  // the second half on the other processor, the first here
  helper& h = *helper_;
  const std::size_t half = count / 2;
  h.first = first + half * stride;
  h.stride = stride;
  h.length = length;
  h.count = count - half;
  h.to = to + half * length;
  const std::uint64_t job = h.asked.load(std::memory_order_relaxed) + 1;
  h.asked.store(job);
  h.thread_waits.ring();
  const std::size_t mine = read_on(fd_, ring_, first, stride, length, half, to);
  h.caller_waits.wait_for(h.answered, [job](std::uint64_t answered) { return answered == job; });
  return mine < half ? mine : half + h.whole;
}

// Starts the helper at the first batch worth halving; false where there is
// none (one processor, no ring or no thread to be had).
bool batch_read::start_helper() {
  if (helper_) return helper_->thread.joinable();
  if (!two_processors_ || second_processor::users() > 0) return false;
  helper_ = std::make_unique<helper>();
  helper_->own = make_ring();
  if (!helper_->own) return false;
  try {
    helper_->thread = std::thread([h = helper_.get(), fd = fd_] {
      second_processor::leave_signals();
      for (std::uint64_t done = 0;;) {
        h->thread_waits.wait_for(
            h->asked,
            [&](std::uint64_t asked) { return asked > done || h->stopping.load(std::memory_order_relaxed); },
            second_processor::helper_look);
        if (h->asked.load(std::memory_order_acquire) == done) return;  // stopping
        h->whole = read_on(fd, h->own, h->first, h->stride, h->length, h->count, h->to);
        h->answered.store(++done);
        h->caller_waits.ring();
      }
    });
  } catch (const std::system_error&) {
    close_ring(helper_->own);
    return false;
  }
  helper_->on_second.emplace();
  second_processor::keep_off_callers(helper_->thread);
  return true;
}

std::size_t batch_read::read_on(int fd, std::unique_ptr<ring>& r, std::uint64_t first, std::uint64_t stride,
                                std::size_t length, std::size_t count, unsigned char* to) {
  std::size_t whole = 0;
  while (whole < count) {
    const std::size_t n = r ? std::min<std::size_t>(depth, count - whole) : 1;
#ifdef BANDPEEL_IO_URING
    if (r) {
      io_uring* u = &r->uring;
      for (std::size_t k = 0; k < n; ++k) {
        io_uring_sqe* sqe = io_uring_get_sqe(u);
        const std::size_t i = whole + k;
        io_uring_prep_read(sqe, fd, to + i * length, static_cast<unsigned>(length), first + i * stride);
        io_uring_sqe_set_data64(sqe, k);
        r->results[k] = -1;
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
        close_ring(r);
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
          close_ring(r);
          break;
        }
        const auto k = static_cast<std::size_t>(io_uring_cqe_get_data64(cqe));
        if (k < n) r->results[k] = cqe->res;
        io_uring_cqe_seen(u, cqe);
        ++seen;
      }
      if (!r) continue;
    }
#endif
    for (std::size_t k = 0; k < n; ++k) {
      const std::size_t i = whole;
      const int got = r ? r->results[k] : -1;
      // a short or failed answer (the file's end, an interruption) is read
      // again plainly, from where it stopped
      if (static_cast<std::size_t>(got < 0 ? 0 : got) < length &&
          !read_one(fd, first + i * stride, length, to + i * length, got < 0 ? 0 : static_cast<std::size_t>(got)))
        return whole;
      ++whole;
    }
  }
  return whole;
}
