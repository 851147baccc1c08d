#include "api/fork_handlers.hpp"

#include <pthread.h>

#include <atomic>

#include "api/ordered_stream.hpp"
#include "api/release_later.hpp"
#include "api/worker_pool.hpp"
#include "document/pdf_document.hpp"

namespace quarnel {

namespace {

// Constant-initialised and never destroyed: threads may still start while the process ends.
pthread_rwlock_t g_thread_start = PTHREAD_RWLOCK_INITIALIZER;

void before_fork() {
  pthread_rwlock_wrlock(&g_thread_start);
  detail::documents_before_fork();
}

void after_fork_in_parent() {
  detail::documents_after_fork_in_parent();
  pthread_rwlock_unlock(&g_thread_start);
}

void after_fork_in_child() {
  detail::documents_after_fork_in_child();
  detail::helpers_after_fork_in_child();
  detail::live_streams_after_fork_in_child();
  detail::releases_after_fork_in_child();
  // Made anew: the lock records its writer by thread id, which the child's thread no longer has.
  pthread_rwlock_init(&g_thread_start, nullptr);
}

std::atomic<bool> g_installed{false};

}  // namespace

namespace detail {

ThreadStartHold::ThreadStartHold() { pthread_rwlock_rdlock(&g_thread_start); }
ThreadStartHold::~ThreadStartHold() { pthread_rwlock_unlock(&g_thread_start); }

}  // namespace detail

void install_fork_handlers() {
  if (g_installed.exchange(true, std::memory_order_acq_rel)) return;
  pthread_atfork(before_fork, after_fork_in_parent, after_fork_in_child);
}

}  // namespace quarnel
