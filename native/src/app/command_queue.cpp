#include "command_queue.h"

#include <exception>

namespace fq::app {

CommandQueue::CommandQueue() : worker_([this] { run(); }) {}

CommandQueue::~CommandQueue() { finish(); }

bool CommandQueue::push(Job job) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (closed_) return false;
    jobs_.push_back(std::move(job));
  }
  cv_.notify_one();
  return true;
}

size_t CommandQueue::close(std::function<void()> when_idle) {
  std::deque<Job> dropped;
  bool idle_now = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    closed_ = true;
    dropped.swap(jobs_);
    if (when_idle) {
      if (busy_) {
        idle_.push_back(std::move(when_idle));
      } else {
        idle_now = true;
      }
    }
  }
  cv_.notify_one();
  const size_t count = dropped.size();
  dropped.clear();  // destroyed here, on the caller's thread, outside the lock
  if (idle_now) when_idle();
  return count;
}

size_t CommandQueue::finish() {
  const size_t dropped = close();
  if (worker_.joinable()) worker_.join();
  return dropped;
}

void CommandQueue::run() {
  for (;;) {
    Job job;
    {
      std::unique_lock<std::mutex> lock(mu_);
      cv_.wait(lock, [this] { return closed_ || !jobs_.empty(); });
      if (jobs_.empty()) return;  // closed and nothing left
      job = std::move(jobs_.front());
      jobs_.pop_front();
      busy_ = true;
    }
    try {
      job();
    } catch (...) {
      // A job answers its own call; one that throws must not end the worker.
    }
    job = nullptr;  // what the job held goes before anyone is told it ended
    std::vector<std::function<void()>> idle;
    {
      std::lock_guard<std::mutex> lock(mu_);
      busy_ = false;
      idle.swap(idle_);
    }
    for (auto& f : idle) f();
  }
}

}  // namespace fq::app
