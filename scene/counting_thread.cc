#include "scene/counting_thread.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

#include "support/fatal_error.h"
#include "support/second_processor.h"

namespace {

// Values gathered before a batch goes to the thread: about a read's worth.
// At most `batch_pieces` pieces, so that the batches waiting stay small.
constexpr std::size_t batch_bytes = 128 * 1024;
constexpr std::size_t batch_pieces = 256;
// Batches the thread may be behind before the caller counts for itself.
constexpr std::uint64_t lag_limit = 4;
// One read takes the pieces within this span, gaps and all, unless a gap
// is wider than `widest_gap` (another band's records, with one band
// counted): then the pieces after it are read on their own.
constexpr std::size_t span_bytes = 256 * 1024;
constexpr std::uint64_t widest_gap = 16 * 1024;

}  // namespace

counting_thread::counting_thread(int fd) : fd_(fd) {}

// Starts the thread, at the first piece it is handed; false where the
// system gives none.
bool counting_thread::start() {
  if (thread_.joinable()) return true;
  if (no_thread_ || second_processor::users() > 0) return false;
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    no_thread_ = true;  // the caller counts every piece
    return false;
  }
  on_second_.emplace();
  second_processor::keep_off_callers(thread_);
  return true;
}

counting_thread::~counting_thread() {
  if (!thread_.joinable()) return;
  stopping_.store(true);
  thread_waits_.ring(true);
  thread_.join();
}

bool counting_thread::add(std::size_t c, std::uint64_t at, std::size_t n) {
  if (!start()) return false;
  // While the thread is behind, or another helper is about, the caller
  // counts (the bytes are in its processor's cache): the two share the
  // work as their pace allows.
  if (second_processor::users() > 1) return false;
  if (handed_.load(std::memory_order_relaxed) - counted_.load(std::memory_order_relaxed) >= lag_limit) return false;
  pending_.push_back({c, at, n});
  pending_bytes_ += n;
  if (pending_bytes_ >= batch_bytes || pending_.size() >= batch_pieces) hand_over();
  return true;
}

void counting_thread::hand_over() {
  if (pending_.empty()) return;
  const std::uint64_t h = handed_.load(std::memory_order_relaxed);
  caller_waits_.wait_for(counted_, [h](std::uint64_t counted) { return h - counted < slots; });
  // the slot's emptied batch becomes the next one gathered
  std::swap(ring_[h % slots], pending_);
  pending_.clear();
  pending_bytes_ = 0;
  handed_.store(h + 1);
  thread_waits_.ring();
}

std::array<histogram, 3> counting_thread::counts() {
  std::array<histogram, 3> h{};
  if (!thread_.joinable()) return h;
  hand_over();
  const std::uint64_t all = handed_.load(std::memory_order_relaxed);
  caller_waits_.wait_for(counted_, [all](std::uint64_t counted) { return counted == all; });
  if (short_read_.load()) pm_error("EOF / read error reading a record");
  for (std::size_t c = 0; c < 3; ++c) h[c] = values_[c].total();
  return h;
}

void counting_thread::run() {
  second_processor::leave_signals();
  for (std::uint64_t next = 0;; ++next) {
    thread_waits_.wait_for(
        handed_, [&](std::uint64_t handed) { return handed > next || stopping_.load(std::memory_order_relaxed); },
        second_processor::helper_look);
    if (handed_.load(std::memory_order_acquire) == next) return;  // stopping, with nothing left
    std::vector<piece>& pieces = ring_[next % slots];
    if (!short_read_.load(std::memory_order_relaxed)) count(pieces);
    pieces.clear();
    counted_.store(next + 1);
    caller_waits_.ring();
  }
}

// Reads the pieces' bytes, a span at a time, and counts them. Sets
// short_read_ where the file no longer holds them.
void counting_thread::count(const std::vector<piece>& pieces) {
  for (std::size_t i = 0; i < pieces.size();) {
    const std::uint64_t start = pieces[i].at;
    std::uint64_t end = start + pieces[i].n;
    std::size_t j = i + 1;
    for (; j < pieces.size(); ++j) {
      const piece& p = pieces[j];
      if (p.at < start || p.at > end + widest_gap || p.at + p.n - start > span_bytes) break;
      end = std::max(end, p.at + p.n);
    }
    const auto length = static_cast<std::size_t>(end - start);
    if (bytes_.size() < length) bytes_.resize(length);
    for (std::size_t done = 0; done < length;) {
      const ssize_t got = pread(fd_, bytes_.data() + done, length - done, static_cast<off_t>(start + done));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        short_read_.store(true);
        return;
      }
      done += static_cast<std::size_t>(got);
    }
    for (; i < j; ++i) values_[pieces[i].channel].add(bytes_.data() + (pieces[i].at - start), pieces[i].n);
  }
}
