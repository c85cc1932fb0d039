// One worker thread that runs jobs one at a time, in the order they were
// pushed. The page's commands go through it so the UI thread stays free;
// a job hands its answer back to the UI thread itself.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace fq::app {

class CommandQueue {
 public:
  using Job = std::function<void()>;

  CommandQueue();
  ~CommandQueue();  // same as finish()
  CommandQueue(const CommandQueue&) = delete;
  CommandQueue& operator=(const CommandQueue&) = delete;

  // Queues a job behind every job pushed before it. After finish() the job
  // is refused (false) and never runs.
  bool push(Job job);

  // Stops taking jobs and drops the ones that have not started; the one
  // running (if any) goes on. Never waits: `when_idle` (if given) is called
  // once no job runs any more, on the worker as the running job ends, or
  // here when none is running. Returns how many queued jobs were dropped.
  size_t close(std::function<void()> when_idle = nullptr);

  // close(), then waits for the running job (if any) and ends the worker.
  // Returns how many queued jobs were dropped.
  size_t finish();

 private:
  void run();

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Job> jobs_;
  bool closed_ = false;
  bool busy_ = false;                       // a job is running
  std::vector<std::function<void()>> idle_;  // called as the running job ends
  std::thread worker_;
};

}  // namespace fq::app
