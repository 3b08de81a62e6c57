#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "support/fifo_lock.hpp"

using namespace corvane;

// Waiters are served strictly in arrival order, whatever the scheduler does.
TEST(FifoLock, WaitersAreServedInArrivalOrder) {
  FifoLocked<std::vector<int>> locked;
  auto first = locked.lock();
  std::vector<std::thread> threads;
  for (int i = 0; i < 20; ++i) {
    threads.emplace_back([&locked, i] {
      auto g = locked.lock();
      g->push_back(i);
    });
    // Let thread i take its place in the queue before the next one arrives.
    while (locked.mutex().queued() < static_cast<std::uint64_t>(i + 2)) std::this_thread::yield();
  }
  first.unlock();
  for (auto& t : threads) t.join();
  auto g = locked.lock();
  std::vector<int> expected;
  for (int i = 0; i < 20; ++i) expected.push_back(i);
  EXPECT_EQ(*g, expected);
}

TEST(FifoLock, GuardMovesAndUnlocksOnce) {
  FifoLocked<int> locked(1);
  {
    auto g = locked.lock();
    auto moved = std::move(g);
    *moved = 2;
  }
  EXPECT_EQ(*locked.lock(), 2);
  EXPECT_EQ(locked.mutex().queued(), 0u);
}
