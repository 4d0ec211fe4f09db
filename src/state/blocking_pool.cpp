// SPDX-License-Identifier: MIT
#include "state/blocking_pool.h"

#include <exception>
#include <utility>

#include "state/log.h"
#include "state/task.h"

namespace ombrelin {
namespace {

// Runs blocking tasks on threads that are started on demand and end after idling. submit() either
// queues a task or gives it to a new worker, which runs it first and then takes queued ones in
// work(). The counters, queue and stop flag live in Shared under one mutex; each worker holds its
// own reference, so they outlast the pool object while a worker is still leaving.
constexpr std::string_view kTag = "[pool]";

}  // namespace

// A limit of 0 becomes 1; otherwise tasks would be queued with no worker to run them.
BlockingPool::BlockingPool(Options options)
    : max_workers_(options.max_workers == 0 ? 1 : options.max_workers),
      start_thread_(std::move(options.start_thread)),
      shared_(std::make_shared<Shared>()) {
  shared_->keep_alive = options.keep_alive;
  if (!start_thread_) {
    start_thread_ = [](std::function<void()> body) {
      return spawn_detached(kTag, std::move(body));
    };
  }
}

BlockingPool::~BlockingPool() {
  std::unique_lock lock(shared_->mutex);
  shared_->stopping = true;
  shared_->work_ready.notify_all();
  shared_->all_ended.wait(lock, [&] { return shared_->workers == 0; });
}

Status BlockingPool::submit(Task task) {
  {
    std::lock_guard lock(shared_->mutex);
    if (shared_->stopping) return fail("the blocking pool is shutting down");
    // An idle worker that no queued task has claimed yet takes it.
    const bool worker_free = shared_->idle > shared_->queue.size();
    // With 2 idle workers and 2 queued tasks both are spoken for, so a third task starts a new
    // worker unless the limit is reached.
    if (worker_free || shared_->workers >= max_workers_) {
      shared_->queue.push_back(std::move(task));
      shared_->work_ready.notify_one();
      return {};
    }
    // Counted before the thread exists, so parallel calls keep to the limit and the destructor
    // waits for it; a failed start takes it back below.
    ++shared_->workers;
  }
  auto first = std::make_shared<Task>(std::move(task));
  Status started = start_thread_([shared = shared_, first]() mutable {
    run_task(*first);
    first.reset();  // what the task holds goes now, not when the worker ends after idling
    work(shared);
  });
  if (!started) {
    std::lock_guard lock(shared_->mutex);
    --shared_->workers;
    shared_->all_ended.notify_all();
    return fail("failed to start a worker thread: " + started.error());
  }
  return {};
}

void BlockingPool::work(const std::shared_ptr<Shared>& shared) {
  std::unique_lock lock(shared->mutex);
  while (true) {
    if (!shared->queue.empty()) {
      Task task = std::move(shared->queue.front());
      shared->queue.pop_front();
      lock.unlock();
      run_task(task);
      lock.lock();
      continue;
    }
    // Tested only once the queue is empty, so tasks accepted before the shutdown still run.
    if (shared->stopping) break;
    ++shared->idle;
    const bool woken = shared->work_ready.wait_for(
        lock, shared->keep_alive, [&] { return !shared->queue.empty() || shared->stopping; });
    --shared->idle;
    // Reached with the lock held and the queue empty, so a worker that times out leaves no task
    // behind.
    if (!woken) break;
  }
  --shared->workers;
  shared->all_ended.notify_all();
}

void BlockingPool::run_task(Task& task) {
  try {
    task();
  } catch (const std::exception& error) {
    log_err(std::string(kTag) + " task failed: " + error.what());
  } catch (...) {
    log_err(std::string(kTag) + " task failed");
  }
}

std::size_t BlockingPool::workers() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->workers;
}

std::size_t BlockingPool::idle_workers() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->idle;
}

BlockingPool& blocking_pool() {
  // Left alive at exit: a worker may still be inside a long call when the process ends.
  static BlockingPool* const pool = new BlockingPool(BlockingPool::Options{});
  return *pool;
}

}  // namespace ombrelin
