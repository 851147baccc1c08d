/* A C allocator that fails one allocation on demand, for the tests' allocation matrices: loaded
 * with LD_PRELOAD into a child process, it passes every call on to glibc until armed, then makes
 * exactly one chosen call return NULL with errno ENOMEM. Python's own failure hook reaches only
 * Python's allocator; this one reaches malloc, calloc, realloc and the aligned forms, and through
 * malloc every `operator new` of the C++ runtime.
 *
 * Control, from the process itself (ctypes.CDLL(None) finds these, the library being global):
 *   quarnel_failalloc_arm(n, other_threads)  the allocation numbered n (from 0) after this call
 *                                            fails; with other_threads set, only allocations
 *                                            made by threads other than the caller count
 *   quarnel_failalloc_arm_on(n, which, tid)  the same, counting the allocations of one thread:
 *                                            which 0 any thread, 1 threads other than the
 *                                            caller, 2 the caller alone, 3 the thread whose
 *                                            kernel id (gettid) is tid alone
 *   quarnel_failalloc_count()                allocations counted since the last arm
 *   quarnel_failalloc_fired()                1 once the armed failure has happened
 *   quarnel_failalloc_disarm()               stop counting and failing
 *
 * glibc exports its allocator under __libc_* names, so no dlsym (which itself allocates) is
 * needed to reach the real functions. */
#define _GNU_SOURCE
#include <errno.h>
#include <pthread.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>
#include <unistd.h>

extern void* __libc_malloc(size_t);
extern void* __libc_calloc(size_t, size_t);
extern void* __libc_realloc(void*, size_t);
extern void* __libc_memalign(size_t, size_t);

#define EXPORT __attribute__((visibility("default")))

static int armed;         /* 0 off, 1 counting */
static long target;       /* the number of the allocation that fails */
static long counted;      /* allocations counted since arming */
static int fired;
enum { ANY_THREAD, OTHER_THREADS, THIS_THREAD, ONE_THREAD };
static int which;         /* whose allocations count */
static pthread_t armer;
static pid_t chosen;      /* ONE_THREAD's kernel thread id */

/* True when this allocation is the one to fail. Atomic builtins: workers allocate at once. */
static int should_fail(void) {
  if (!__atomic_load_n(&armed, __ATOMIC_ACQUIRE)) return 0;
  switch (which) {
    case OTHER_THREADS:
      if (pthread_equal(pthread_self(), armer)) return 0;
      break;
    case THIS_THREAD:
      if (!pthread_equal(pthread_self(), armer)) return 0;
      break;
    case ONE_THREAD:
      if (gettid() != chosen) return 0;
      break;
    default:
      break;
  }
  long n = __atomic_fetch_add(&counted, 1, __ATOMIC_ACQ_REL);
  if (n != target) return 0;
  __atomic_store_n(&armed, 0, __ATOMIC_RELEASE);
  __atomic_store_n(&fired, 1, __ATOMIC_RELEASE);
  errno = ENOMEM;
  return 1;
}

EXPORT void quarnel_failalloc_arm_on(long n, int whose, long tid) {
  __atomic_store_n(&armed, 0, __ATOMIC_RELEASE);
  target = n;
  counted = 0;
  fired = 0;
  which = whose;
  chosen = (pid_t)tid;
  armer = pthread_self();
  __atomic_store_n(&armed, 1, __ATOMIC_RELEASE);
}

EXPORT void quarnel_failalloc_arm(long n, int others) {
  quarnel_failalloc_arm_on(n, others ? OTHER_THREADS : ANY_THREAD, 0);
}

EXPORT long quarnel_failalloc_count(void) { return __atomic_load_n(&counted, __ATOMIC_ACQUIRE); }
EXPORT int quarnel_failalloc_fired(void) { return __atomic_load_n(&fired, __ATOMIC_ACQUIRE); }
EXPORT void quarnel_failalloc_disarm(void) { __atomic_store_n(&armed, 0, __ATOMIC_RELEASE); }

EXPORT void* malloc(size_t size) { return should_fail() ? NULL : __libc_malloc(size); }
EXPORT void* calloc(size_t n, size_t size) { return should_fail() ? NULL : __libc_calloc(n, size); }
EXPORT void* realloc(void* p, size_t size) {
  /* realloc(p, 0) frees: never a failure point, as nothing is allocated. */
  if (p != NULL && size == 0) return __libc_realloc(p, 0);
  return should_fail() ? NULL : __libc_realloc(p, size);
}
EXPORT void* memalign(size_t align, size_t size) {
  return should_fail() ? NULL : __libc_memalign(align, size);
}
EXPORT void* aligned_alloc(size_t align, size_t size) {
  return should_fail() ? NULL : __libc_memalign(align, size);
}
EXPORT int posix_memalign(void** out, size_t align, size_t size) {
  if (align < sizeof(void*) || (align & (align - 1)) != 0) return EINVAL;
  if (should_fail()) return ENOMEM;
  void* p = __libc_memalign(align, size);
  if (p == NULL) return ENOMEM;
  *out = p;
  return 0;
}
EXPORT void* valloc(size_t size) { return should_fail() ? NULL : __libc_memalign(4096, size); }
EXPORT void* pvalloc(size_t size) {
  return should_fail() ? NULL : __libc_memalign(4096, (size + 4095) & ~(size_t)4095);
}
