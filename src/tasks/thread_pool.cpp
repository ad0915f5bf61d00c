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

ThreadPool::ThreadPool(int n) {
  workers.reserve(static_cast<std::size_t>(std::max(n, 1)));
  try {
    for (int i = 0; i < std::max(n, 1); ++i) {
      workers.emplace_back([this] { workerLoop(); });
      // A refused mask (a processor this process may not use) leaves the worker unpinned.
      platform::setThreadAffinity(workers.back(), affinityMask(static_cast<std::size_t>(i)));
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
  {
    std::lock_guard lock(mutex);
    entry.sequence = submitted++;
    tasks.push_back(std::move(entry));
    std::push_heap(tasks.begin(), tasks.end(), runsLater);
  }
  taskAvailable.notify_one();
}

void ThreadPool::waitIdle() {
  std::unique_lock lock(mutex);
  taskDone.wait(lock, [this] { return active.load() == 0 && tasks.empty(); });
}

void ThreadPool::workerLoop() {
  std::unique_lock lock(mutex);
  while (!stop || !tasks.empty()) {
    if (tasks.empty()) {
      taskAvailable.wait(lock);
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
    taskDone.notify_all();
  }
  lock.unlock();
  taskAvailable.notify_all();
}
