#include "tasks/thread_pool.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <latch>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace {

// Holds a pool's worker inside a task until opened, so that later submissions queue up.
class Gate {
public:
  void block(ThreadPool& pool) {
    pool.submit(100, [this] {
      entered.count_down();
      opened.wait();
    });
    entered.wait();
  }
  void open() { opened.count_down(); }

private:
  std::latch entered{1};
  std::latch opened{1};
};

TEST(ThreadPool, OneWorkerTakesHigherPrioritiesFirst) {
  ThreadPool pool(1);
  Gate gate;
  gate.block(pool);
  std::mutex mutex;
  std::vector<int> order;
  for (int priority : {1, 2, 1, 2})
    pool.submit(priority, [&, priority] {
      std::lock_guard lock(mutex);
      order.push_back(priority);
    });
  gate.open();
  pool.waitIdle();
  EXPECT_EQ(order, (std::vector<int>{2, 2, 1, 1}));
}

// A render hands out its regions row by row and relies on them being taken in that order.
TEST(ThreadPool, EqualPrioritiesRunInSubmissionOrder) {
  ThreadPool pool(1);
  Gate gate;
  gate.block(pool);
  std::mutex mutex;
  std::vector<int> order;
  for (int i = 0; i < 40; ++i)
    pool.submit(i % 3 == 0 ? 2 : 1, [&, i] {
      std::lock_guard lock(mutex);
      order.push_back(i);
    });
  gate.open();
  pool.waitIdle();
  std::vector<int> expected;
  for (int first : {0, 1})
    for (int i = 0; i < 40; ++i)
      if ((i % 3 == 0) == (first == 0)) expected.push_back(i);
  EXPECT_EQ(order, expected);
}

// Posted functions share the queue with submitted tasks: the same priorities, the same
// order among equals, each run once with its own context, waited for by waitIdle, and one
// that throws leaves the worker running.
TEST(ThreadPool, PostedFunctionsQueueWithSubmittedTasks) {
  struct Step {
    std::mutex* mutex;
    std::vector<int>* order;
    int id;
  };
  ThreadPool pool(1);
  Gate gate;
  gate.block(pool);
  std::mutex mutex;
  std::vector<int> order;
  std::vector<Step> steps;
  for (int id = 0; id < 6; ++id) steps.push_back({&mutex, &order, id});
  auto record = [](void* context) {
    const Step& step = *static_cast<Step*>(context);
    std::lock_guard lock(*step.mutex);
    step.order->push_back(step.id);
  };
  pool.post(1, record, &steps[0]);
  pool.submit(1, [&] { record(&steps[1]); });
  pool.post(2, record, &steps[2]);
  pool.post(1, [](void*) { throw std::runtime_error("posted task failed"); }, nullptr);
  pool.post(1, record, &steps[3]);
  pool.post(2, record, &steps[4]);
  gate.open();
  pool.waitIdle();
  EXPECT_EQ(order, (std::vector<int>{2, 4, 0, 1, 3}));
}

// A batch goes in as one step, in its order, among the other tasks by priority; its tasks
// reach a sleeping pool's workers, and an empty batch is nothing.
TEST(ThreadPool, PostAllQueuesABatchInItsOrder) {
  struct Step {
    std::mutex* mutex;
    std::vector<int>* order;
    int id;
  };
  auto record = [](void* context) {
    const Step& step = *static_cast<Step*>(context);
    std::lock_guard lock(*step.mutex);
    step.order->push_back(step.id);
  };
  std::mutex mutex;
  std::vector<int> order;
  std::vector<Step> steps;
  for (int id = 0; id < 8; ++id) steps.push_back({&mutex, &order, id});
  std::vector<void*> contexts;
  for (auto& step : steps) contexts.push_back(&step);

  ThreadPool pool(1);
  Gate gate;
  gate.block(pool);
  pool.post(1, record, contexts[0]);
  pool.postAll(2, record, contexts.data() + 1, 3);
  pool.postAll(2, record, contexts.data(), 0);
  pool.post(3, record, contexts[4]);
  pool.postAll(1, record, contexts.data() + 5, 2);
  gate.open();
  pool.waitIdle();
  EXPECT_EQ(order, (std::vector<int>{4, 1, 2, 3, 0, 5, 6}));

  // Workers asleep on an empty queue all wake for a batch.
  ThreadPool sleeping(2);
  sleeping.waitIdle();
  std::atomic<int> ran{0};
  std::vector<std::atomic<int>*> counters(64, &ran);
  sleeping.postAll(1, [](void* counter) { ++*static_cast<std::atomic<int>*>(counter); },
                   reinterpret_cast<void* const*>(counters.data()), counters.size());
  sleeping.waitIdle();
  EXPECT_EQ(ran.load(), 64);
}

// waitIdle() is woken only when the pool runs dry, and then surely: tasks that keep the
// pool busy from two workers while several threads wait.
TEST(ThreadPool, WaitIdleFromSeveralThreadsSeesThePoolRunDry) {
  ThreadPool pool(2);
  std::atomic<int> ran{0};
  std::function<void(int)> spawn = [&](int depth) {
    ++ran;
    if (depth < 6) {
      pool.submit(1, spawn, depth + 1);
      pool.submit(1, spawn, depth + 1);
    }
  };
  pool.submit(1, spawn, 0);
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i) waiters.emplace_back([&] { pool.waitIdle(); });
  pool.waitIdle();
  for (auto& waiter : waiters) waiter.join();
  EXPECT_EQ(ran.load(), 127);
  EXPECT_EQ(pool.activeCount(), 0);
}

TEST(ThreadPool, WaitIdleOnNewPoolReturns) {
  ThreadPool pool(2);
  pool.waitIdle();
  EXPECT_EQ(pool.activeCount(), 0);
  EXPECT_EQ(pool.workerCount(), 2u);
}

TEST(ThreadPool, WaitIdleCoversTasksSubmittedByTasks) {
  ThreadPool pool(1);
  std::atomic<int> depth{0};
  // Each task submits the next; a single worker means each is still queued when its parent ends.
  std::function<void()> chain = [&] {
    if (++depth < 50) pool.submit(1, chain);
  };
  pool.submit(1, chain);
  pool.waitIdle();
  EXPECT_EQ(depth.load(), 50);
}

TEST(ThreadPool, DestructionRunsEveryQueuedTask) {
  std::atomic<int> ran{0};
  std::vector<std::future<void>> futures;
  {
    ThreadPool pool(1);
    Gate gate;
    gate.block(pool);
    for (int i = 0; i < 100; ++i) futures.push_back(pool.submit(i % 3, [&] { ++ran; }));
    gate.open();
  }
  EXPECT_EQ(ran.load(), 100);
  for (auto& future : futures) EXPECT_NO_THROW(future.get());
}

TEST(ThreadPool, ThrowingTaskLeavesPoolWorking) {
  ThreadPool pool(1);
  auto failed = pool.submit(1, [] { throw std::runtime_error("task failed"); });
  std::atomic<bool> later{false};
  auto next = pool.submit(1, [&] { later = true; });
  pool.waitIdle();
  EXPECT_THROW(failed.get(), std::runtime_error);
  next.get();
  EXPECT_TRUE(later.load());
}

TEST(ThreadPool, SubmitBindsArguments) {
  ThreadPool pool(2);
  std::atomic<int> sum{0};
  auto add = [&sum](int a, const std::string& b) { sum += a + static_cast<int>(b.size()); };
  pool.submit(1, add, 3, std::string("four")).get();
  EXPECT_EQ(sum.load(), 7);
}

// Two tasks that each wait for the other to have started: both see the other only when two
// workers run them at once. (The wait is bounded so that a pool running tasks one after
// the other fails the test instead of hanging it; the bound never decides a passing run.)
TEST(ThreadPool, WorkersRunAtTheSameTime) {
  ThreadPool pool(2);
  std::mutex mutex;
  std::condition_variable changed;
  int started = 0;
  auto meetTheOther = [&] {
    std::unique_lock lock(mutex);
    ++started;
    changed.notify_all();
    return changed.wait_for(lock, std::chrono::seconds(60), [&] { return started == 2; });
  };
  bool aMet = false, bMet = false;
  auto a = pool.submit(1, [&] { aMet = meetTheOther(); });
  auto b = pool.submit(1, [&] { bMet = meetTheOther(); });
  a.get();
  b.get();
  EXPECT_TRUE(aMet);
  EXPECT_TRUE(bMet);
}

TEST(ThreadPool, ActiveCountsRunningTasks) {
  ThreadPool pool(1);
  Gate gate;
  gate.block(pool);
  EXPECT_EQ(pool.activeCount(), 1);
  gate.open();
  pool.waitIdle();
  EXPECT_EQ(pool.activeCount(), 0);
}

TEST(ThreadPool, WaitIdleReleasesTaskState) {
  ThreadPool pool(1);
  auto held = std::make_shared<int>(1);
  pool.submit(1, [held] {});
  pool.waitIdle();
  EXPECT_EQ(held.use_count(), 1);
}

TEST(ThreadPool, AffinityMasksCycleOverThe32FirstProcessors) {
  // Worker 32 and on repeat the masks of workers 0 and on; processors 32+ are never named.
  for (std::size_t i = 0; i < 40; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(ThreadPool::affinityMask(i), uint64_t(1) << (i % 32));
    EXPECT_EQ(ThreadPool::affinityMask(i) >> 32, 0u);
  }
}

#if defined(__linux__)
// An unpinned pool's workers may run on every processor the process may use; by default
// worker i runs on processor i (when the process may use it).
TEST(ThreadPool, WorkersArePinnedUnlessAskedNotTo) {
  cpu_set_t mine;
  ASSERT_EQ(sched_getaffinity(0, sizeof mine, &mine), 0);
  auto processorsOfAWorker = [](bool pinned) {
    ThreadPool pool(1, pinned);
    cpu_set_t set;
    CPU_ZERO(&set);
    pool.submit(1, [&] { sched_getaffinity(0, sizeof set, &set); }).get();
    return set;
  };
  cpu_set_t free = processorsOfAWorker(false);
  EXPECT_TRUE(CPU_EQUAL(&free, &mine));
  if (CPU_ISSET(0, &mine)) {
    cpu_set_t pinned = [] {
      ThreadPool pool(1);
      cpu_set_t set;
      CPU_ZERO(&set);
      pool.submit(1, [&] { sched_getaffinity(0, sizeof set, &set); }).get();
      return set;
    }();
    EXPECT_EQ(CPU_COUNT(&pinned), 1);
    EXPECT_TRUE(CPU_ISSET(0, &pinned));
  }
}
#endif

TEST(ThreadPool, MoreWorkersThanProcessorsStillRun) {
  // On a machine with fewer processors the surplus workers of a pinned pool keep the
  // default affinity.
  ThreadPool pool(40, true);
  std::atomic<int> ran{0};
  for (int i = 0; i < 200; ++i) pool.submit(1, [&] { ++ran; });
  pool.waitIdle();
  EXPECT_EQ(ran.load(), 200);
  EXPECT_EQ(pool.workerCount(), 40u);
}

}  // namespace
