// A mutex whose waiter spins a little before it sleeps. The caches that every worker of a call
// looks into for each font and each object hold their lock for a lookup or an insert, well under
// a microsecond: with std::mutex a worker that found it held went to sleep in the kernel and was
// woken again, and on a file whose fonts share their parts eight workers spent more time in
// those sleeps and wake-ups than in the work (50% more futex calls, a third more CPU).
#pragma once

#include <pthread.h>

namespace quarnel {

class AdaptiveMutex {
 public:
  AdaptiveMutex() = default;
  AdaptiveMutex(const AdaptiveMutex&) = delete;
  AdaptiveMutex& operator=(const AdaptiveMutex&) = delete;
  ~AdaptiveMutex() { pthread_mutex_destroy(&m_); }

  void lock() { pthread_mutex_lock(&m_); }
  bool try_lock() { return pthread_mutex_trylock(&m_) == 0; }
  void unlock() { pthread_mutex_unlock(&m_); }

 private:
  pthread_mutex_t m_ = PTHREAD_ADAPTIVE_MUTEX_INITIALIZER_NP;
};

}  // namespace quarnel
