// The window's worker: one command at a time, in arrival order, and a
// shutdown that lets the running command finish and drops the rest.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

#include "command_queue.h"

using fq::app::CommandQueue;

TEST(CommandQueue, RunsJobsOneAtATimeInArrivalOrderOffTheCallersThread) {
  CommandQueue queue;
  std::vector<int> order;  // touched by the worker only, read after finish()
  std::atomic<int> running{0};
  std::atomic<int> overlaps{0};
  std::atomic<bool> on_caller{false};
  const auto caller = std::this_thread::get_id();
  for (int i = 0; i < 200; ++i) {
    ASSERT_TRUE(queue.push([&, i] {
      if (running.fetch_add(1) != 0) overlaps++;
      struct Leave {
        std::atomic<int>& n;
        ~Leave() { n.fetch_sub(1); }
      } leave{running};
      if (std::this_thread::get_id() == caller) on_caller = true;
      if (i % 50 == 7) throw std::runtime_error("a failing job");  // must not stop the worker
      if (i % 10 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      order.push_back(i);
    }));
  }
  std::promise<void> last;
  queue.push([&] { last.set_value(); });
  last.get_future().wait();
  EXPECT_EQ(queue.finish(), 0u);

  std::vector<int> expected;
  for (int i = 0; i < 200; ++i) {
    if (i % 50 != 7) expected.push_back(i);
  }
  EXPECT_EQ(order, expected);
  EXPECT_EQ(overlaps, 0);
  EXPECT_FALSE(on_caller);
}

TEST(CommandQueue, FinishWaitsForTheRunningJobAndDropsTheQueuedOnes) {
  CommandQueue queue;
  std::promise<void> started, release;
  std::atomic<bool> first_done{false}, later_ran{false};
  queue.push([&] {
    started.set_value();
    release.get_future().wait();
    first_done = true;
  });
  started.get_future().wait();
  queue.push([&] { later_ran = true; });

  auto finishing = std::async(std::launch::async, [&] { return queue.finish(); });
  size_t accepted_while_closing = 0;
  // Jobs pushed until finish() closes the queue are dropped with the rest.
  while (queue.push([&] { later_ran = true; })) ++accepted_while_closing;
  EXPECT_NE(finishing.wait_for(std::chrono::milliseconds(50)), std::future_status::ready);
  release.set_value();
  const size_t dropped = finishing.get();
  EXPECT_TRUE(first_done);
  EXPECT_FALSE(later_ran);
  EXPECT_EQ(dropped, 1u + accepted_while_closing);
}
