#include "api/worker_pool.hpp"

#include "api/fork_handlers.hpp"
#include <malloc.h>
#include <pthread.h>  // pthread_getattr_default_np
#include <sched.h>
#include <sys/resource.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

#include "utils/cancel.hpp"
#include "utils/thread_state.hpp"

namespace quarnel {

std::size_t default_thread_count() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) != 0) return 1;
  int n = CPU_COUNT(&set);
  return n > 0 ? static_cast<std::size_t>(n) : 1;
}

namespace {

// What a thread needs besides its stack before its first page: its malloc arena's first
// chunks and the runtime's thread-locals. Generous, as the check is only made under a limit.
constexpr std::size_t kThreadHeadroom = std::size_t{16} << 20;

std::size_t default_stack_size() {
  pthread_attr_t attr;
  std::size_t size = std::size_t{8} << 20;
  if (pthread_getattr_default_np(&attr) == 0) {
    std::size_t s = 0;
    if (pthread_attr_getstacksize(&attr, &s) == 0 && s != 0) size = s;
    pthread_attr_destroy(&attr);
  }
  return size;
}

// The process's mapped address space in bytes, or 0 when it cannot be read.
std::size_t mapped_bytes() {
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return 0;
  unsigned long pages = 0;
  const bool ok = std::fscanf(f, "%lu", &pages) == 1;
  std::fclose(f);
  const long page = sysconf(_SC_PAGESIZE);
  return ok && page > 0 ? static_cast<std::size_t>(pages) * static_cast<std::size_t>(page) : 0;
}

using Clock = std::chrono::steady_clock;

// One parallel loop open for helpers. It lives on its caller's stack; the caller leaves only
// once no helper is inside it.
struct OpenLoop {
  detail::ParticipantRef participant;
  Clock::time_point helpers_from;  // end of the grace period
  std::size_t wanted;              // helpers that may still join
  std::size_t active = 0;          // helpers inside the participant
};

// The process-wide helper threads. Threads are added when a loop asks for more helpers than
// are idle, up to a bound, so that calls made at once from several threads each find helpers;
// those beyond what one loop asks for end once they have been idle for a while.
class HelperSet {
 public:
  void run(std::size_t helpers, std::chrono::microseconds grace,
           detail::ParticipantRef participant) {
    OpenLoop loop{participant, Clock::now() + grace, helpers};
    {
      std::unique_lock lock(mu_);
      if (shutting_down_) {
        lock.unlock();
        participant();
        return;
      }
      loops_.push_back(&loop);
      add_threads(helpers, lock);
      // Without the alarm, one helper watches the grace period and wakes the others when it
      // ends.
      if (!arm_alarm(loop.helpers_from)) wake_.notify_one();
    }
    participant();
    std::unique_lock lock(mu_);
    loops_.erase(std::find(loops_.begin(), loops_.end(), &loop));
    wait_for_helpers(loop, lock);
    if (shutting_down_ && loops_.empty()) ended_.notify_all();
  }

  // The caller, its own part done, waits for the helpers still on an item. The token of its
  // call is polled only on this thread, and a helper's page can run for seconds: the wait
  // looks at the token every few milliseconds, so that a set token reaches the helpers (which
  // look at it inside their pages) while they work rather than once they are done.
  void wait_for_helpers(const OpenLoop& loop, std::unique_lock<std::mutex>& lock) {
    auto done = [&] { return loop.active == 0; };
    const CancelToken* cancel = current_cancel_token();
    if (cancel == nullptr) return left_.wait(lock, done);
    while (!left_.wait_for(lock, kCancelLookInterval, done)) {
      // The poll may take the interpreter lock: never with this set's lock held.
      lock.unlock();
      cancel_requested(cancel);
      lock.lock();
    }
  }

  std::size_t size() {
    std::lock_guard lock(mu_);
    return threads_.size();
  }

  // Wakes every helper and waits, up to `patience`, for all of them to end; then joins them,
  // or, if some are still inside a loop, leaves them all running. Later loops run on their
  // calling thread alone.
  void shut_down(std::chrono::milliseconds patience) {
    std::vector<std::thread> threads;
    bool all_ended = false;
    {
      std::unique_lock lock(mu_);
      shutting_down_ = true;
      threads.swap(threads_);
      if (timekeeper_.joinable()) threads.push_back(std::move(timekeeper_));
      wake_.notify_all();
      if (alarm_fd_ >= 0) {
        // Fires at once: the timekeeper wakes, sees the shutdown and ends.
        itimerspec now{};
        now.it_value.tv_nsec = 1;
        timerfd_settime(alarm_fd_, 0, &now, nullptr);
      }
      // Callers still on a page are waited for too: the static data of the library goes
      // with the exit.
      all_ended = ended_.wait_for(lock, patience, [&] { return running_ == 0 && loops_.empty(); }) ||
                  running_ == 0;
    }
    for (auto& t : threads) {
      if (all_ended) {
        t.join();
      } else {
        t.detach();
      }
    }
  }

 private:
  // The end of a grace period is signalled by a kernel timer: the loop's caller arms it (one
  // system call, no thread woken, none at all while an earlier alarm is pending) and the
  // timekeeper thread, blocked on it, wakes the helpers once a loop has run past its grace
  // period. A short loop then costs no thread a wake-up. False when there is no timer (it could
  // not be made, or the timekeeper not started).
  bool arm_alarm(Clock::time_point at) {
    if (alarm_fd_ == kAlarmUntried) start_timekeeper();
    if (alarm_fd_ < 0) return false;
    if (alarm_armed_ && alarm_at_ <= at) return true;
    const auto ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
    itimerspec when{};
    when.it_value.tv_sec = static_cast<time_t>(ns / 1000000000);
    when.it_value.tv_nsec = static_cast<long>(ns % 1000000000);
    if (when.it_value.tv_sec == 0 && when.it_value.tv_nsec == 0) when.it_value.tv_nsec = 1;
    if (timerfd_settime(alarm_fd_, TFD_TIMER_ABSTIME, &when, nullptr) != 0) return false;
    alarm_armed_ = true;
    alarm_at_ = at;
    return true;
  }

  // The library's steady clock must be the timer's (CLOCK_MONOTONIC) for absolute alarms.
  void start_timekeeper() {
    alarm_fd_ = kAlarmUnavailable;
    if (!std::is_same_v<Clock, std::chrono::steady_clock> || !room_for_another_thread()) return;
    const int fd = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
    if (fd < 0) return;
    try {
      timekeeper_ = start_thread([this, fd] { timekeeper_main(fd); });
    } catch (...) {
      close(fd);
      return;
    }
    ++running_;
    alarm_fd_ = fd;
  }

  void timekeeper_main(int fd) {
    touch_thread_state();
    for (;;) {
      std::uint64_t expirations = 0;
      const ssize_t got = read(fd, &expirations, sizeof expirations);
      std::unique_lock lock(mu_);
      if (got < 0 && errno != EINTR && errno != EAGAIN) {
        // The timer is unusable: from now on callers wake a helper to watch the grace period,
        // and those in their grace period now get theirs.
        alarm_fd_ = kAlarmUnavailable;
        wake_.notify_one();
      }
      if (shutting_down_ || alarm_fd_ < 0) {
        if (--running_ == 0) ended_.notify_all();
        return;
      }
      if (got < 0) continue;
      alarm_armed_ = false;
      const Clock::time_point now = Clock::now();
      Clock::time_point earliest = Clock::time_point::max();
      bool ready = false;
      for (OpenLoop* loop : loops_) {
        if (loop->wanted == 0) continue;
        if (loop->helpers_from <= now) {
          ready = true;
        } else {
          earliest = std::min(earliest, loop->helpers_from);
        }
      }
      if (ready) wake_.notify_all();
      if (earliest != Clock::time_point::max()) arm_alarm(earliest);
    }
  }

  // Enough threads for `helpers` idle ones, within the bound. A thread that cannot be started
  // leaves the loop with fewer helpers.
  void add_threads(std::size_t helpers, std::unique_lock<std::mutex>&) {
    const std::size_t bound = std::max<std::size_t>(64, 4 * default_thread_count());
    while (idle_ < helpers && threads_.size() < bound && room_for_another_thread()) {
      try {
        threads_.reserve(threads_.size() + 1);  // so that the started thread is never dropped
        threads_.push_back(start_thread([this] { helper_main(); }));
      } catch (...) {
        return;
      }
      ++idle_;
      ++running_;
    }
  }

  void helper_main() {
    touch_thread_state();
    bool worked = false;  // since this helper last gave its memory back
    std::unique_lock lock(mu_);
    for (;;) {
      if (shutting_down_) {
        if (--running_ == 0) ended_.notify_all();
        return;
      }
      const Clock::time_point now = Clock::now();
      OpenLoop* pick = nullptr;
      Clock::time_point earliest = Clock::time_point::max();
      for (OpenLoop* loop : loops_) {
        if (loop->wanted == 0) continue;
        if (loop->helpers_from <= now) {
          pick = loop;
          break;
        }
        earliest = std::min(earliest, loop->helpers_from);
      }
      if (pick == nullptr) {
        if (earliest != Clock::time_point::max()) {
          wake_.wait_until(lock, earliest);
        } else if (!worked && threads_.size() <= usual_size()) {
          wake_.wait(lock);
        } else if (wake_.wait_for(lock, kHelperIdleTimeout) == std::cv_status::timeout &&
                   !shutting_down_ && !wanted()) {
          // Idle for a while: a spare helper ends, the others give their memory back once.
          if (threads_.size() > usual_size()) {
            retire(lock);
            return;
          }
          worked = false;
          lock.unlock();
          release_free_memory();
          lock.lock();
        }
        continue;
      }
      worked = true;
      --pick->wanted;
      ++pick->active;
      --idle_;
      if (pick->wanted > 0) wake_.notify_all();
      lock.unlock();
      pick->participant();
      lock.lock();
      ++idle_;
      if (--pick->active == 0) left_.notify_all();
    }
  }

  // The helpers a single loop asks for; more are started only while several run at once.
  static std::size_t usual_size() { return default_thread_count() - 1; }

  bool wanted() const {
    return std::any_of(loops_.begin(), loops_.end(), [](const OpenLoop* l) { return l->wanted > 0; });
  }

  // Ends the calling idle helper: it leaves the set (detached, as nothing will join it) and
  // gives its memory back on its way out.
  void retire(std::unique_lock<std::mutex>& lock) {
    const auto self = std::find_if(threads_.begin(), threads_.end(), [](const std::thread& t) {
      return t.get_id() == std::this_thread::get_id();
    });
    if (self != threads_.end()) {
      self->detach();
      threads_.erase(self);
    }
    --idle_;
    lock.unlock();
    release_free_memory();
    lock.lock();
    if (--running_ == 0) ended_.notify_all();
  }

  std::mutex mu_;
  std::condition_variable wake_;  // helpers wait here for loops
  std::condition_variable left_;  // callers wait here for their helpers to leave
  std::condition_variable ended_;  // shut_down waits here for the helpers to end
  std::vector<OpenLoop*> loops_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  std::size_t running_ = 0;  // helper threads (and the timekeeper) started and not yet ended
  static constexpr int kAlarmUntried = -2;
  static constexpr int kAlarmUnavailable = -1;
  int alarm_fd_ = kAlarmUntried;
  bool alarm_armed_ = false;
  Clock::time_point alarm_at_{};
  std::thread timekeeper_;
  bool shutting_down_ = false;
};

// The set of this process. A forked child has none of its parent's threads, so the child
// forgets the inherited set (leaking it: its lock may have been held by a thread that does not
// exist there) and starts its own on first need.
std::atomic<HelperSet*> g_helpers{nullptr};

// Calls of release_free_memory waiting for a pass; one that a parent's thread was making at a
// fork would otherwise stop every pass in the child.
std::atomic<unsigned> g_trim_requests{0};

void shut_down_helpers_at_exit() { stop_helper_threads(); }

HelperSet& helper_set() {
  HelperSet* set = g_helpers.load(std::memory_order_acquire);
  if (set != nullptr) return *set;
  // A flag, not a guard another thread could wait on (and a forked child inherit held).
  static std::atomic<bool> exit_hook{false};
  if (!exit_hook.exchange(true, std::memory_order_acq_rel)) std::atexit(shut_down_helpers_at_exit);
  // Never deleted: helpers may still be waking when the process ends.
  auto* fresh = new HelperSet();
  if (g_helpers.compare_exchange_strong(set, fresh, std::memory_order_acq_rel)) return *fresh;
  delete fresh;  // another thread installed one first; this one never started a thread
  return *set;
}

}  // namespace

bool room_for_another_thread() {
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return true;
  const std::size_t used = mapped_bytes();
  const std::size_t need = default_stack_size() + kThreadHeadroom;
  return used != 0 && used < limit.rlim_cur && limit.rlim_cur - used > need;
}

namespace detail {

std::atomic<bool> g_process_ending{false};

void helpers_after_fork_in_child() {
  g_helpers.store(nullptr, std::memory_order_relaxed);
  g_trim_requests.store(0, std::memory_order_relaxed);
}

void run_participants(std::size_t helpers, std::chrono::microseconds grace,
                      ParticipantRef participant) {
  helper_set().run(helpers, grace, participant);
}

}  // namespace detail

void stop_helper_threads() {
  detail::g_process_ending.store(true, std::memory_order_relaxed);
  if (HelperSet* set = g_helpers.load(std::memory_order_acquire)) {
    set->shut_down(std::chrono::milliseconds(500));
  }
}

void release_free_memory() {
#if defined(__GLIBC__)
  // Requests that arrive during a pass ask for one more; their memory may have been freed
  // after the pass went by its arena.
  std::atomic<unsigned>& requests = g_trim_requests;
  unsigned seen = requests.fetch_add(1, std::memory_order_acq_rel);
  if (seen != 0) return;
  seen = 1;
  for (;;) {
    malloc_trim(0);
    if (requests.compare_exchange_strong(seen, 0, std::memory_order_acq_rel)) return;
    // `seen` now holds the current count: those requests are served by the next pass.
  }
#endif
}

std::size_t helper_thread_count() {
  HelperSet* set = g_helpers.load(std::memory_order_acquire);
  return set != nullptr ? set->size() : 0;
}

}  // namespace quarnel
