#include "api/worker_pool.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <thread>

#include "api/channel.hpp"

namespace quarnel {
namespace {

TEST(WorkerPoolTest, EveryItemOnceAndStatePerWorker) {
  WorkerPool pool(4);
  std::vector<std::atomic<int>> hits(1000);
  std::mutex mu;
  std::set<int*> states;
  pool.parallel_for(
      hits.size(), [] { return std::make_unique<int>(0); },
      [&](std::unique_ptr<int>& state, std::size_t i) {
        ++*state;
        hits[i].fetch_add(1);
        std::lock_guard lock(mu);
        states.insert(state.get());
      });
  for (auto& h : hits) EXPECT_EQ(h.load(), 1);
  EXPECT_GE(states.size(), 1u);
  EXPECT_LE(states.size(), 4u);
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
