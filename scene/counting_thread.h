// Values counted on a second processor while the walk goes on.
//
// A histogram of every pixel costs about what reading the file does. Where
// the walk reads a regular file, the place in the file of each piece of
// values is handed here, and a thread of our own reads those bytes again
// (from the system's cache, into its own processor's) and counts them. Its
// reads are its own so that no byte crosses from one processor's cache to
// the other's: counting bytes another processor has just written measured
// twice as slow as reading them afresh.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <thread>
#include <vector>

#include "scene/histogram.h"
#include "support/second_processor.h"

class counting_thread {
 public:
  // Counts values that `fd` (a regular file, read with pread) holds, on a
  // thread started at the first add(). No thread where the system gives
  // none: add() then takes nothing.
  explicit counting_thread(int fd);
  ~counting_thread();
  counting_thread(const counting_thread&) = delete;
  counting_thread& operator=(const counting_thread&) = delete;

  // Takes the n values at byte `at` of the file into channel c: false
  // where there is no thread to count them.
  bool add(std::size_t c, std::uint64_t at, std::size_t n);

  // Waits until every value handed in is counted (and may be called again),
  // then gives each channel's counts. Fatal where the file no longer holds
  // bytes it held when the walk read them.
  std::array<histogram, 3> counts();

 private:
  struct piece {
    std::size_t channel;
    std::uint64_t at;
    std::size_t n;
  };
  // Batches handed over and not yet counted, at most (64 MiB of a scene's
  // file); the walk waits beyond. The thread starts late (up to a
  // millisecond on a virtual machine) and counts at about the walk's pace,
  // so the walk should not have to wait on it.
  static constexpr std::size_t slots = 512;

  bool start();
  void hand_over();
  void run();
  void count(const std::vector<piece>& pieces);

  int fd_;
  std::vector<piece> pending_;  // the caller's, not handed over yet
  std::size_t pending_bytes_ = 0;
  // A ring of batches between the two threads, neither of which locks
  // anything: the caller fills slot handed_ % slots and counts it handed,
  // the thread counts slot counted_ % slots and counts it counted. Each
  // waits on the other's count (see second_processor.h).
  std::array<std::vector<piece>, slots> ring_{};
  std::atomic<std::uint64_t> handed_{0}, counted_{0};
  second_processor::waiter thread_waits_, caller_waits_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> short_read_{false};
  // the thread's own, read by the caller once it has counted all
  std::array<value_counter, 3> values_{};
  std::vector<unsigned char> bytes_;
  bool no_thread_ = false;
  std::optional<second_processor::user> on_second_;  // while the thread lives
  std::thread thread_;
};
