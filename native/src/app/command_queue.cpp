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

size_t CommandQueue::close() {
  std::deque<Job> dropped;
  {
    std::lock_guard<std::mutex> lock(mu_);
    closed_ = true;
    dropped.swap(jobs_);
  }
  cv_.notify_one();
  return dropped.size();  // destroyed here, on the caller's thread, outside the lock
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
    }
    try {
      job();
    } catch (...) {
      // A job answers its own call; one that throws must not end the worker.
    }
  }
}

}  // namespace fq::app
