// A fixed set of worker threads taking tasks from one priority queue (a larger priority
// runs first; equal priorities in the order submitted). Worker i is pinned to logical
// processor i mod 32 unless the pool is made unpinned (on a machine shared with other busy
// work, a pinned worker cannot leave a busy processor). submit() hands back a future;
// post() queues a plain function without allocating, for the many small tasks of a render
// (postAll() a batch of them under one lock); waitIdle() waits until nothing is queued or
// running, and is woken only then; destruction runs every queued task, then joins the workers.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class ThreadPool {
public:
  // Starts n workers (n >= 1), each pinned to its processor unless `pinned` is false. If a worker
  // cannot be created, the ones already started are stopped and joined and the error
  // leaves the constructor.
  explicit ThreadPool(int n, bool pinned = true);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  template <class F, class... Args> std::future<void> submit(int32_t priority, F&& f, Args&&... args) {
    auto task = std::make_shared<std::packaged_task<void()>>(
        [f = std::forward<F>(f), ... args = std::forward<Args>(args)]() mutable { std::invoke(f, args...); });
    std::future<void> future = task->get_future();
    enqueue({priority, 0, [task] { (*task)(); }, nullptr, nullptr});
    return future;
  }

  // Queues run(context). Allocates nothing once the queue has held as many tasks before,
  // so a render can hand out a task per chunk. The caller keeps `context` alive until run
  // has returned; an exception leaving run is dropped (catch what must be reported).
  void post(int32_t priority, void (*run)(void*), void* context) { enqueue({priority, 0, nullptr, run, context}); }
  // Queues run(contexts[i]) for each i < count, in that order, as one step: one lock and
  // one wake-up for the lot. Nothing is queued when it throws.
  void postAll(int32_t priority, void (*run)(void*), void* const* contexts, std::size_t count);

  void waitIdle();  // never call from a worker
  int32_t activeCount() const { return active.load(); }
  std::size_t workerCount() const { return workers.size(); }

  // The affinity mask of worker i in a pinned pool: 1 << (i mod 32).
  static uint64_t affinityMask(std::size_t i);

private:
  struct Entry {
    int32_t priority;
    uint64_t sequence;  // submission order, which breaks ties between equal priorities
    std::function<void()> task;      // from submit()
    void (*run)(void*) = nullptr;    // from post(), with its context
    void* context = nullptr;
  };
  void enqueue(Entry entry);
  void workerLoop();

  std::vector<std::thread> workers;
  std::vector<Entry> tasks;  // max-heap on priority, then on early submission
  uint64_t submitted = 0;
  std::mutex mutex;
  std::condition_variable taskAvailable;
  std::condition_variable taskDone;
  bool stop = false;
  int32_t sleepingWorkers = 0;  // waiting on taskAvailable
  int32_t idleWaiters = 0;      // waiting on taskDone
  std::atomic<int32_t> active{0};
};
