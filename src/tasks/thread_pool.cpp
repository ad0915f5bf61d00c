#include "tasks/thread_pool.h"

#include <algorithm>

#include "base/platform.h"

namespace {

// The heap keeps the largest priority at the front and, among equal priorities, the task
// submitted first: a render hands out its regions in the order it wants them drawn.
constexpr auto runsLater = [](const auto& a, const auto& b) {
  return a.priority != b.priority ? a.priority < b.priority : a.sequence > b.sequence;
};

}  // namespace

ThreadPool::ThreadPool(int n, bool pinned) {
  workers.reserve(static_cast<std::size_t>(std::max(n, 1)));
  try {
    for (int i = 0; i < std::max(n, 1); ++i) {
      workers.emplace_back([this] { workerLoop(); });
      // A refused mask (a processor this process may not use) leaves the worker unpinned.
      if (pinned) platform::setThreadAffinity(workers.back(), affinityMask(static_cast<std::size_t>(i)));
    }
  } catch (...) {
    // The destructor does not run for a half-built pool: stop and join what was started.
    {
      std::lock_guard lock(mutex);
      stop = true;
    }
    taskAvailable.notify_all();
    for (auto& worker : workers) worker.join();
    throw;
  }
}

ThreadPool::~ThreadPool() {
  {
    std::lock_guard lock(mutex);
    stop = true;
  }
  taskAvailable.notify_all();
  for (auto& worker : workers) worker.join();
}

uint64_t ThreadPool::affinityMask(std::size_t i) { return uint64_t(1) << (i % 32); }

void ThreadPool::enqueue(Entry entry) {
  bool wake;
  {
    std::lock_guard lock(mutex);
    entry.sequence = submitted++;
    tasks.push_back(std::move(entry));
    std::push_heap(tasks.begin(), tasks.end(), runsLater);
    // A busy worker comes back for the task by itself.
    wake = sleepingWorkers > 0;
  }
  if (wake) taskAvailable.notify_one();
}

void ThreadPool::postAll(int32_t priority, void (*run)(void*), void* const* contexts, std::size_t count) {
  if (count == 0) return;
  int32_t sleeping;
  {
    std::lock_guard lock(mutex);
    tasks.reserve(tasks.size() + count);  // the only step that can throw
    for (std::size_t i = 0; i < count; ++i) {
      tasks.push_back({priority, submitted++, nullptr, run, contexts[i]});
      std::push_heap(tasks.begin(), tasks.end(), runsLater);
    }
    sleeping = sleepingWorkers;
  }
  if (sleeping == 0) return;
  if (count >= static_cast<std::size_t>(sleeping)) taskAvailable.notify_all();
  else
    for (std::size_t i = 0; i < count; ++i) taskAvailable.notify_one();
}

void ThreadPool::waitIdle() {
  std::unique_lock lock(mutex);
  ++idleWaiters;
  taskDone.wait(lock, [this] { return active.load() == 0 && tasks.empty(); });
  --idleWaiters;
}

void ThreadPool::workerLoop() {
  std::unique_lock lock(mutex);
  while (!stop || !tasks.empty()) {
    if (tasks.empty()) {
      ++sleepingWorkers;
      taskAvailable.wait(lock);
      --sleepingWorkers;
      continue;
    }
    std::pop_heap(tasks.begin(), tasks.end(), runsLater);
    std::function<void()> task = std::move(tasks.back().task);
    void (*run)(void*) = tasks.back().run;
    void* context = tasks.back().context;
    tasks.pop_back();
    ++active;
    lock.unlock();
    try {
      if (run) run(context);
      else task();
    } catch (...) {
      // Submitted tasks keep their exceptions in their futures; anything else must not
      // end the worker.
    }
    // Drop what the task holds before it stops counting as active, so that once waitIdle()
    // returns no task still owns a region file or a render buffer.
    task = nullptr;
    lock.lock();
    --active;
    // waitIdle() cares only for the moment the pool runs dry.
    if (idleWaiters > 0 && active.load() == 0 && tasks.empty()) taskDone.notify_all();
  }
  lock.unlock();
  taskAvailable.notify_all();
}
