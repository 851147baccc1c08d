// The calling thread, and so every worker the roads start from it, on one CPU while the guard
// lives: the roads size their pools by the calling thread's affinity, so they run with one
// worker, one page in flight at a time, and no two workers can race to make one structure (which
// the caches allow, each keeping one).
#pragma once

#include <sched.h>

namespace quarnel::test {

class OneWorker {
 public:
  OneWorker() {
    sched_getaffinity(0, sizeof saved_, &saved_);
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (CPU_ISSET(cpu, &saved_)) {
        CPU_SET(cpu, &one);
        break;
      }
    }
    sched_setaffinity(0, sizeof one, &one);
  }
  ~OneWorker() { sched_setaffinity(0, sizeof saved_, &saved_); }
  OneWorker(const OneWorker&) = delete;
  OneWorker& operator=(const OneWorker&) = delete;

 private:
  cpu_set_t saved_;
};

}  // namespace quarnel::test
