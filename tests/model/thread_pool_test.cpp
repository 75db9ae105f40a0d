/*
 * Checks ThreadPool::parallel_for: that every index in [0, count) is called exactly once, which
 * threads run the calls, and how an exception from the function ends the call. run passes a
 * function that records each index and the thread that ran it into Observed under a mutex. The
 * caller then compares the record with what each case expects.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "model/thread_pool.hpp"

namespace quillmoth {
namespace {

// The mutex guards both containers. indices keeps the order in which calls took the lock, and
// threads keeps each distinct thread id.
struct Observed {
  std::mutex mutex;
  std::vector<unsigned long> indices;
  std::set<std::thread::id> threads;
};

// Every call takes the lock before recording, so concurrent calls cannot corrupt the containers.
void run(const ThreadPool& pool, std::uint64_t count, Observed& seen) {
  pool.parallel_for(count, [&](unsigned long i) {
    const std::lock_guard<std::mutex> lock(seen.mutex);
    seen.indices.push_back(i);
    seen.threads.insert(std::this_thread::get_id());
  });
}

TEST(ThreadPool, ThreadCountAndWhereCallsRun) {
  struct Case {
    const char* what;
    std::uint64_t threads;
    std::uint64_t count;
    bool on_caller;
    std::size_t max_threads;
  };
  // A pool of 0 or a count of 1 runs on the caller, in order. Otherwise the work runs on pool
  // threads only, and no more threads run than the count or the pool size allows. For example, a
  // pool of 8 with count 3 uses at most 3 threads.
  const Case cases[] = {
      {"pool of 0 runs as one thread", 0, 10, true, 1},
      {"count 1 on a pool of 8", 8, 1, true, 1},
      {"pool of 8, count 3", 8, 3, false, 3},
      {"pool of 2, count 100", 2, 100, false, 2},
  };
  for (const Case& c : cases) {
    const ThreadPool pool(c.threads);
    Observed seen;
    run(pool, c.count, seen);
    // A multiset keeps duplicates, so its size and the count of each index together show that
    // every index ran exactly once.
    std::multiset<unsigned long> got(seen.indices.begin(), seen.indices.end());
    ASSERT_EQ(got.size(), c.count) << c.what;
    for (unsigned long i = 0; i < c.count; ++i) EXPECT_EQ(got.count(i), 1u) << c.what << " index " << i;
    EXPECT_LE(seen.threads.size(), c.max_threads) << c.what;
    if (c.on_caller) {
      // max_threads is 1 in these cases, so the set's first element is its only thread.
      EXPECT_EQ(*seen.threads.begin(), std::this_thread::get_id()) << c.what;
      for (unsigned long i = 0; i < c.count; ++i) EXPECT_EQ(seen.indices[i], i) << c.what << ": in order";
    } else {
      EXPECT_EQ(seen.threads.count(std::this_thread::get_id()), 0u) << c.what << ": the caller only waits";
    }
  }
  // A pool asked for 0 threads reports 1.
  EXPECT_EQ(ThreadPool(0).thread_count(), 1u);
}

TEST(ThreadPool, ZeroCountNeverCalls) {
  bool called = false;
  ThreadPool(4).parallel_for(0, [&](unsigned long) { called = true; });
  EXPECT_FALSE(called);
}

// A one-thread pool calls in order on the caller, so the throw at index 3 stops the loop before
// index 4.
TEST(ThreadPool, SequentialFailureStopsAtOnce) {
  std::vector<unsigned long> called;
  EXPECT_THROW(ThreadPool(1).parallel_for(10,
                                          [&](unsigned long i) {
                                            called.push_back(i);
                                            if (i == 3) throw std::runtime_error("index 3");
                                          }),
               std::runtime_error);
  EXPECT_EQ(called, (std::vector<unsigned long>{0, 1, 2, 3}));
}

// With four threads, every index still runs after a failure, and exactly one of the two exceptions
// reaches the caller. Timing decides which one, so both are accepted.
TEST(ThreadPool, ThreadedFailureRunsEveryIndexAndReportsOneException) {
  std::atomic<int> calls{0};
  try {
    ThreadPool(4).parallel_for(10, [&](unsigned long i) {
      ++calls;
      if (i == 3) throw std::runtime_error("index 3");
      if (i == 7) throw std::runtime_error("index 7");
    });
    FAIL() << "no exception";
  } catch (const std::runtime_error& error) {
    const std::string message = error.what();
    EXPECT_TRUE(message == "index 3" || message == "index 7") << message;
  }
  EXPECT_EQ(calls.load(), 10);
}

TEST(ThreadPool, EmptyFunctionFailsLikeAnyOtherCall) {
  // An empty std::function throws std::bad_function_call when it is called, and that propagates
  // just like an exception thrown by a real function.
  EXPECT_THROW(ThreadPool(2).parallel_for(3, std::function<void(unsigned long)>{}), std::bad_function_call);
}

}  // namespace
}  // namespace quillmoth
