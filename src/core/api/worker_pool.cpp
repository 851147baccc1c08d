#include "api/worker_pool.hpp"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>

namespace quarnel {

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

}  // namespace

std::size_t default_thread_count() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) != 0) return 1;
  int n = CPU_COUNT(&set);
  return n > 0 ? static_cast<std::size_t>(n) : 1;
}

bool room_for_another_thread() {
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return true;
  const std::size_t used = mapped_bytes();
  const std::size_t need = default_stack_size() + kThreadHeadroom;
  return used != 0 && used < limit.rlim_cur && limit.rlim_cur - used > need;
}

}  // namespace quarnel
