// Tests that fork skip under ThreadSanitizer, which refuses to start threads in a child forked
// from a process that has threads.
#pragma once

#include <gtest/gtest.h>

#if defined(__SANITIZE_THREAD__)
#define QUARNEL_SKIP_FORK_UNDER_TSAN() \
  GTEST_SKIP() << "ThreadSanitizer refuses new threads in a child forked from a threaded process"
#else
#define QUARNEL_SKIP_FORK_UNDER_TSAN() static_cast<void>(0)
#endif
