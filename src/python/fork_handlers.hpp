// The module's fork handlers, next to the core's (api/fork_handlers.hpp): a forked child starts
// with a fresh release gate and no live async queues, since their parent's threads are gone, and
// with a new list of deferred buffer releases when a parent's thread held the list's lock.
#pragma once

namespace quarnel::python {

// Makes the release gate and registers the core's fork handlers and the module's; once, first
// thing as the module is imported, before any thread of the library exists.
void install_fork_handlers();

void async_queues_after_fork_in_child();      // stream_async.cpp
void deferred_buffers_after_fork_in_child();  // input.cpp

}  // namespace quarnel::python
