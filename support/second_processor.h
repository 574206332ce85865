// A second processor kept busy alongside the caller's, and the handing of
// work between the two threads.
//
// On the machines measured (virtual ones, two processors), a thread that
// sleeps takes up to a millisecond to wake, longer than the caller takes to
// hand over many pieces of work; and a new thread starts on its maker's
// processor, where it waits for a turn for milliseconds. So a waiting
// thread looks for its work for a while before it sleeps, and a helper is
// placed off its maker's processor from the start.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

namespace second_processor {

// True where the calling thread may run on two processors or more.
bool available();

// Keeps `helper` off the processor the caller runs on (a hint: nothing
// where it cannot be done).
void keep_off_callers(std::thread& helper);

// Called first on a helper thread: signals are for the threads that made
// it (an interrupted read there stops a run, a Python program's handlers
// run there), never for the helper.
void leave_signals();

// A helper thread of ours that works on the second processor, counted
// process-wide while this lives: a tile compressor, a reader of half the
// batches, a counter of values. A helper that shares its caller's work
// takes it on only while no other one is about (users() counts it too):
// two would contend for one processor, and where several conversions run
// at once (a Python program's threads), their own threads fill the
// processors already.
class user {
 public:
  user();
  ~user();
  user(const user&) = delete;
  user& operator=(const user&) = delete;
};
int users();

// How long a helper with nothing to do looks for work before it sleeps:
// longer than the walk takes between two batches, short enough that a
// helper left idle (its work done, the run going on) spends little of its
// processor. A caller waiting on a helper's answer looks for 2 ms.
constexpr std::chrono::microseconds helper_look{500};

// One side's wait on a count the other side raises: `sleeps` says it
// sleeps, `bell` is rung to wake it.
struct waiter {
  std::atomic<bool> sleeps{false};
  std::atomic<std::uint32_t> bell{0};

  // Waits until `done(count's value)`: looks for `look` (2 ms by default),
  // then sleeps until rung.
  template <class Done>
  void wait_for(const std::atomic<std::uint64_t>& count, Done done,
                std::chrono::microseconds look = std::chrono::milliseconds(2)) {
    const auto until = std::chrono::steady_clock::now() + look;
    for (unsigned k = 1;; ++k) {
      if (done(count.load(std::memory_order_acquire))) return;
      pause();
      if (k % 64 == 0) {
        if (std::chrono::steady_clock::now() > until) break;
        yield();  // to anything else that would run here
      }
    }
    for (;;) {
      const std::uint32_t rung = bell.load();
      sleeps.store(true);
      // a ring after this look ends the sleep at once
      if (done(count.load())) break;
      bell.wait(rung);
    }
    sleeps.store(false);
  }

  // Wakes the waiter if it sleeps; called after the count it waits on
  // changed. `always` rings even where it does not say it sleeps.
  void ring(bool always = false) {
    if (!always && !sleeps.load()) return;
    bell.fetch_add(1);
    bell.notify_all();
  }

 private:
  static void pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
  static void yield();
};

}  // namespace second_processor
