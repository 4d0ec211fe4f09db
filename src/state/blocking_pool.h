// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "state/result.h"

namespace ombrelin {

// Threads for work that blocks (database calls, peer calls, waits for the user). A task goes to an
// idle worker when there is one; otherwise a new worker is started, so a long call never keeps
// the next one waiting. Only when `max_workers` are busy does a task queue. A worker that has been
// idle for `keep_alive` ends.
class BlockingPool {
 public:
  using Task = std::function<void()>;
  // Starts a thread running the body; a thread that cannot be started is a failure with a text.
  using ThreadStarter = std::function<Status(std::function<void()>)>;

  struct Options {
    std::size_t max_workers = 512;
    std::chrono::milliseconds keep_alive = std::chrono::seconds(10);
    ThreadStarter start_thread;  // empty: a detached std::thread
  };

  explicit BlockingPool(Options options);
  // Runs what is queued and waits for every worker to end.
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // Hands `task` to a worker. Fails, without running the task, when a worker was needed and could
  // not be started. Whatever escapes a task is caught and logged; the worker goes on.
  Status submit(Task task);

  std::size_t workers() const;
  std::size_t idle_workers() const;

 private:
  struct Shared {
    mutable std::mutex mutex;
    std::condition_variable work_ready;
    std::condition_variable all_ended;
    std::deque<Task> queue;
    std::size_t workers = 0;
    std::size_t idle = 0;
    bool stopping = false;
    std::chrono::milliseconds keep_alive{};
  };

  static void work(const std::shared_ptr<Shared>& shared);
  static void run_task(Task& task);

  std::size_t max_workers_;
  ThreadStarter start_thread_;
  std::shared_ptr<Shared> shared_;
};

// The process-wide pool that serves ipc_invoke; never torn down.
BlockingPool& blocking_pool();

}  // namespace ombrelin
