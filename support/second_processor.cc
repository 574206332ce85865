#include "support/second_processor.h"

#include <pthread.h>
#include <sched.h>

namespace second_processor {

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
  CPU_CLR(here, &set);
  pthread_setaffinity_np(helper.native_handle(), sizeof set, &set);  // its failure costs only time
}

void waiter::yield() { sched_yield(); }

}  // namespace second_processor
