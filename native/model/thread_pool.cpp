#include "model/thread_pool.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace quillmoth {

void ThreadPool::parallel_for(std::uint64_t count, const std::function<void(unsigned long)>& fn) const {
  if (count == 0) return;
  if (thread_count_ == 1 || count == 1) {
    for (std::uint64_t i = 0; i < count; ++i) fn(i);
    return;
  }

  std::atomic<std::uint64_t> next{0};
  std::mutex failure_mutex;
  std::exception_ptr failure;
  auto worker = [&] {
    for (;;) {
      const std::uint64_t index = next.fetch_add(1);
      if (index >= count) return;
      try {
        fn(index);
      } catch (...) {
        const std::lock_guard<std::mutex> lock(failure_mutex);
        if (!failure) failure = std::current_exception();
      }
    }
  };

  // When the system refuses a thread, the threads already started finish all
  // the work between them (the refused one never takes an index); with none
  // started the refusal is reported.
  const std::uint64_t wanted = std::min(thread_count_, count);
  std::vector<std::thread> threads;
  threads.reserve(wanted);
  std::exception_ptr start_failure;
  for (std::uint64_t t = 0; t < wanted; ++t) {
    try {
      threads.emplace_back(worker);
    } catch (const std::system_error&) {
      start_failure = std::current_exception();
      break;
    }
  }
  for (std::thread& thread : threads) thread.join();
  if (threads.empty() && start_failure) std::rethrow_exception(start_failure);
  if (failure) std::rethrow_exception(failure);
}

}  // namespace quillmoth
