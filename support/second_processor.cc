/*
 * Places helper threads by the caller's affinity mask and counts them process-wide.
 */
#include "support/second_processor.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>

namespace second_processor {

namespace {
std::atomic<int> helpers{0};
}  // namespace

user::user() { helpers.fetch_add(1); }
user::~user() { helpers.fetch_sub(1); }
// Relaxed is enough: the count orders no other memory.
int users() { return helpers.load(std::memory_order_relaxed); }

bool available() {
  cpu_set_t set;
  CPU_ZERO(&set);
  return sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) >= 2;
}

void keep_off_callers(std::thread& helper) {
  cpu_set_t set;
  CPU_ZERO(&set);
  const int here = sched_getcpu();
  if (here < 0 || sched_getaffinity(0, sizeof set, &set) != 0 || CPU_COUNT(&set) < 2 || !CPU_ISSET(here, &set))
    return;
  // With {0, 1} allowed and the caller on 0, the helper gets {1}; a set of one would be left
  // empty.
  CPU_CLR(here, &set);
  pthread_setaffinity_np(helper.native_handle(), sizeof set, &set);  // its failure costs only time
}

void leave_signals() {
  sigset_t all;
  sigfillset(&all);
  // The mask is per thread, so other threads can still take signals sent to the process.
  pthread_sigmask(SIG_BLOCK, &all, nullptr);
}

void waiter::yield() { sched_yield(); }

}  // namespace second_processor
