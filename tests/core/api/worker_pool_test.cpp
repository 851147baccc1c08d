#include "api/worker_pool.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "api/channel.hpp"
#include "api/fork_guard.hpp"
#include "utils/cancel.hpp"

namespace quarnel {
namespace {

// Runs a loop and records, per item, which state (participant) ran it.
struct LoopRecord {
  std::vector<std::atomic<int>> hits;
  std::mutex mu;
  std::set<int*> states;
  std::set<std::thread::id> threads;
  explicit LoopRecord(std::size_t n) : hits(n) {}

  void run(WorkerPool& pool) {
    pool.parallel_for(
        hits.size(), [] { return std::make_unique<int>(0); },
        [&](std::unique_ptr<int>& state, std::size_t i) {
          ++*state;
          hits[i].fetch_add(1);
          std::lock_guard lock(mu);
          states.insert(state.get());
          threads.insert(std::this_thread::get_id());
        });
  }
};

TEST(WorkerPoolTest, EveryItemOnceAndAtMostOneStatePerThread) {
  struct Case {
    std::size_t threads, items;
    std::chrono::microseconds grace;
  };
  const Case cases[] = {
      {4, 1000, std::chrono::microseconds(0)}, {4, 1000, kHelperGracePeriod},
      {8, 3, std::chrono::microseconds(0)},    {3, 1, std::chrono::microseconds(0)},
      {1, 50, std::chrono::microseconds(0)},   {64, 200, std::chrono::microseconds(0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.threads << " threads, " << c.items << " items");
    WorkerPool pool(c.threads, c.grace);
    LoopRecord rec(c.items);
    rec.run(pool);
    for (auto& h : rec.hits) EXPECT_EQ(h.load(), 1);
    EXPECT_GE(rec.states.size(), 1u);
    EXPECT_LE(rec.states.size(), std::min(c.threads, c.items));
    EXPECT_EQ(rec.states.size(), rec.threads.size());
  }
}

// A loop that ends within the grace period runs on the calling thread alone.
TEST(WorkerPoolTest, ShortLoopStaysOnTheCallingThread) {
  WorkerPool pool(8, std::chrono::hours(1));
  LoopRecord rec(100);
  rec.run(pool);
  ASSERT_EQ(rec.threads.size(), 1u);
  EXPECT_EQ(*rec.threads.begin(), std::this_thread::get_id());
}

// Item 0 waits until another participant has run an item: the loop ends only if a helper
// really joins. The wait is bounded so that a fault fails the test instead of hanging it.
bool helpers_join(std::size_t threads,
                  std::chrono::microseconds grace = std::chrono::microseconds(0)) {
  WorkerPool pool(threads, grace);
  std::mutex mu;
  std::condition_variable cv;
  bool other_ran = false;
  bool joined = true;
  pool.parallel_for(
      2, [] { return 0; },
      [&](int&, std::size_t i) {
        std::unique_lock lock(mu);
        if (i == 1) {
          other_ran = true;
          cv.notify_all();
          return;
        }
        joined = cv.wait_for(lock, std::chrono::seconds(30), [&] { return other_ran; });
      });
  return joined;
}

TEST(WorkerPoolTest, HelpersJoinLongLoops) {
  for (int round = 0; round < 20; ++round) ASSERT_TRUE(helpers_join(2)) << "round " << round;
  EXPECT_GE(helper_thread_count(), 1u);
}

// With every helper asleep, the end of the grace period must still bring them in.
TEST(WorkerPoolTest, HelpersJoinOnceTheGracePeriodEnds) {
  for (int round = 0; round < 5; ++round)
    ASSERT_TRUE(helpers_join(4, std::chrono::milliseconds(2))) << "round " << round;
}

// Context switches of every thread of the process but the calling one.
std::uint64_t switches_of_other_threads() {
  std::uint64_t total = 0;
  const std::string self = std::to_string(gettid());
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    if (task.path().filename() == self) continue;
    std::ifstream status(task.path() / "status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
          line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
        total += std::stoull(line.substr(line.find(':') + 1));
    }
  }
  return total;
}

// A loop that ends within its grace period must not wake a helper: on small documents that
// wake-up was a large part of a call.
TEST(WorkerPoolTest, ShortLoopsWakeNoHelper) {
  ASSERT_TRUE(helpers_join(8));  // helpers exist and sleep
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  WorkerPool pool(8, std::chrono::hours(1));
  const std::uint64_t before = switches_of_other_threads();
  for (int round = 0; round < 2000; ++round) {
    LoopRecord rec(8);
    rec.run(pool);
  }
  EXPECT_LT(switches_of_other_threads() - before, 200u);
}

TEST(WorkerPoolTest, ConcurrentLoopsFromSeveralThreads) {
  std::vector<std::unique_ptr<LoopRecord>> recs;
  for (int t = 0; t < 6; ++t) recs.push_back(std::make_unique<LoopRecord>(500));
  {
    std::vector<std::jthread> callers;
    for (auto& rec : recs) {
      callers.emplace_back([&rec] {
        WorkerPool pool(4, std::chrono::microseconds(0));
        for (int round = 0; round < 10; ++round) {
          for (auto& h : rec->hits) h.store(0);
          rec->run(pool);
          for (auto& h : rec->hits) ASSERT_EQ(h.load(), 1);
        }
      });
    }
  }
  for (auto& rec : recs) EXPECT_LE(rec->threads.size(), 4u * 10u);
}

// Helpers started while several loops ran at once end once idle; those a single loop uses stay.
TEST(WorkerPoolTest, SpareHelpersEndWhenIdle) {
  const std::size_t usual = default_thread_count() - 1;
  {
    std::vector<std::jthread> callers;
    for (int t = 0; t < 6; ++t) {
      callers.emplace_back([] {
        WorkerPool pool(4, std::chrono::microseconds(0));
        pool.parallel_for(
            64, [] { return 0; },
            [](int&, std::size_t) { std::this_thread::sleep_for(std::chrono::milliseconds(1)); });
      });
    }
  }
  ASSERT_GT(helper_thread_count(), usual);  // the loops overlapped and asked for more
  const auto until = std::chrono::steady_clock::now() + 4 * kHelperIdleTimeout;
  while (helper_thread_count() > usual && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_LE(helper_thread_count(), usual);
  EXPECT_TRUE(helpers_join(4));  // and the set still serves loops
}

// A child forked after the helpers started has none of their threads; its loops must still
// get helpers (and not wait forever for threads that do not exist).
TEST(WorkerPoolTest, ForkedChildStartsItsOwnHelpers) {
  QUARNEL_SKIP_FORK_UNDER_TSAN();
  ASSERT_TRUE(helpers_join(4));
  ASSERT_GE(helper_thread_count(), 1u);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const bool ok = helpers_join(4) && helpers_join(3);
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(helpers_join(4));  // the parent's helpers are untouched
}

TEST(WorkerPoolTest, StopSkipsItemsNotStarted) {
  WorkerPool pool(1);
  std::atomic<bool> stop{false};
  int done = 0;
  pool.parallel_for(
      100, [] { return 0; },
      [&](int&, std::size_t i) {
        ++done;
        if (i == 9) stop = true;
      },
      &stop);
  EXPECT_EQ(done, 10);
}

// The caller, done with its own items, waits for a helper whose item runs until the call is
// cancelled. Only the caller polls its token (the Python layer's look for Ctrl-C), so the wait
// must poll it: the helper then sees the token set while it is still on its item. The helper
// gives up after a while so that a wait that never polls fails instead of hanging.
TEST(WorkerPoolTest, WaitingCallerPollsItsCancelToken) {
  struct Watch {
    CancelToken token;
    std::atomic<int> polls{0};
  } watch;
  watch.token.set_poll(
      [](void* w) {
        auto* self = static_cast<Watch*>(w);
        // The first polls come while the caller is on its own item; the request comes later,
        // once the caller can only be waiting.
        if (++self->polls == 3) self->token.request();
      },
      &watch, std::chrono::milliseconds(0));
  ScopedCancelToken scope(watch.token);
  const std::thread::id caller = std::this_thread::get_id();
  std::atomic<bool> helper_in{false};
  std::atomic<bool> helper_saw_request{false};
  WorkerPool pool(2, std::chrono::microseconds(0));
  pool.parallel_for(
      2, [] { return 0; },
      [&](int&, std::size_t) {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        if (std::this_thread::get_id() == caller) {
          // Hold the caller's item until a helper has the other one.
          while (!helper_in && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          cancel_requested(&watch.token);
          cancel_requested(&watch.token);
          return;
        }
        helper_in = true;
        while (!watch.token.requested() && std::chrono::steady_clock::now() < give_up)
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        helper_saw_request = watch.token.requested();
      });
  ASSERT_TRUE(helper_in);
  EXPECT_TRUE(helper_saw_request);
  EXPECT_GE(watch.polls.load(), 3);
}

TEST(WorkerPoolTest, ThreadCountIsPositive) { EXPECT_GE(default_thread_count(), 1u); }

TEST(ChannelTest, BoundedFifoAndClose) {
  Channel<int> ch(2);
  std::jthread producer([&] {
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(ch.send(i));
    ch.close();
  });
  for (int i = 0; i < 100; ++i) EXPECT_EQ(ch.receive(), i);
  EXPECT_EQ(ch.receive(), std::nullopt);
  EXPECT_FALSE(ch.send(1));
}

}  // namespace
}  // namespace quarnel
