/*
 * Makes the release gate at import and again in each forked child, where it precedes the reset of
 * async queues and deferred buffers.
 */
#include "fork_handlers.hpp"

#include <pthread.h>

#include "api/fork_handlers.hpp"
#include "interruptible.hpp"

namespace quarnel::python {

namespace {

void after_fork_in_child() {
  make_release_gate();
  async_queues_after_fork_in_child();
  deferred_buffers_after_fork_in_child();
}

}  // namespace

void install_fork_handlers() {
  make_release_gate();
  quarnel::install_fork_handlers();
  pthread_atfork(nullptr, nullptr, after_fork_in_child);
}

}  // namespace quarnel::python
