#pragma once

#include <cstdint>
#include <functional>

namespace quillmoth {

// Runs a function for every index of a range on up to `thread_count`
// threads. Threads live only for one call; the first failure is rethrown on
// the caller's thread once every index has run.
class ThreadPool {
 public:
  explicit ThreadPool(std::uint64_t thread_count) : thread_count_(thread_count == 0 ? 1 : thread_count) {}

  std::uint64_t thread_count() const { return thread_count_; }

  void parallel_for(std::uint64_t count, const std::function<void(unsigned long)>& fn) const;

 private:
  std::uint64_t thread_count_;
};

}  // namespace quillmoth
