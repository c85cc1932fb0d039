// The window's worker: one command at a time, in arrival order, and a
// shutdown that lets the running command finish and drops the rest.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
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
  // Bounded in time and in memory: a queue that never closes fails here.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (queue.push([&] { later_ran = true; })) {
    if (++accepted_while_closing >= 1'000'000 || std::chrono::steady_clock::now() > deadline) {
      release.set_value();  // lets finish() end, so the test can
      FAIL() << "finish() never closed the queue: " << accepted_while_closing << " jobs accepted";
    }
    std::this_thread::yield();  // the closing thread gets its turn even on a busy machine
  }
  EXPECT_NE(finishing.wait_for(std::chrono::milliseconds(50)), std::future_status::ready);
  release.set_value();
  const size_t dropped = finishing.get();
  EXPECT_TRUE(first_done);
  EXPECT_FALSE(later_ran);
  EXPECT_EQ(dropped, 1u + accepted_while_closing);
}

// The only job is still running when the queue closes: nothing is queued,
// yet the queue is not idle. when_idle waits for that job, and is called
// once, on the worker, after the job has ended; with nothing running it is
// called at once, on the caller's thread.
TEST(CommandQueue, CloseTellsIdleOnlyOnceTheRunningJobHasEnded) {
  CommandQueue queue;
  std::promise<void> started, release;
  std::atomic<bool> job_ended{false}, ended_before_idle{false}, idle_on_caller{true};
  std::promise<void> idle;
  std::atomic<int> idle_calls{0};
  const auto caller = std::this_thread::get_id();
  queue.push([&] {
    started.set_value();
    release.get_future().wait();
    job_ended = true;
  });
  started.get_future().wait();
  EXPECT_EQ(queue.close([&] {
    ended_before_idle = job_ended.load();
    idle_on_caller = std::this_thread::get_id() == caller;
    if (++idle_calls == 1) idle.set_value();
  }), 0u);
  EXPECT_EQ(idle_calls, 0) << "idle while the job still runs";
  release.set_value();
  ASSERT_EQ(idle.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready)
      << "never told that the job ended";
  queue.finish();
  EXPECT_EQ(idle_calls, 1);
  EXPECT_TRUE(ended_before_idle);
  EXPECT_FALSE(idle_on_caller);

  CommandQueue empty;
  int told = 0;
  empty.close([&] { ++told; });
  EXPECT_EQ(told, 1) << "nothing runs: idle at once";
}
