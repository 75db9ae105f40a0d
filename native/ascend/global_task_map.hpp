#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "model/huge_pages.hpp"

namespace quillmoth::ascend_sqlite_detail {

// A read-mostly map from globalTaskId to a small record, built once from a
// table read and then looked up once per TASK row. Records sit in one
// sorted array (no per-entry allocation); a directory of about one bucket
// per two keys over the key range narrows each lookup to a few neighbours.
// A key absent from the map reads as a default record.
template <class Info>
class GlobalTaskMap {
 public:
  void reserve(std::size_t count) { reserve_with_huge_pages(entries_, count); }

  // Records are added in read order; when a key repeats, the first one added wins.
  void add(std::int64_t global_task_id, const Info& info) { entries_.push_back(Entry{global_task_id, info}); }

  // Sorts (keeping read order among equal keys), drops repeats and builds the directory.
  void seal() {
    const auto by_key = [](const Entry& a, const Entry& b) { return a.key < b.key; };
    if (!std::is_sorted(entries_.begin(), entries_.end(), by_key)) {
      std::stable_sort(entries_.begin(), entries_.end(), by_key);
    }
    const auto same_key = [](const Entry& a, const Entry& b) { return a.key == b.key; };
    entries_.erase(std::unique(entries_.begin(), entries_.end(), same_key), entries_.end());
    build_directory();
  }

  Info find(std::int64_t global_task_id) const {
    if (entries_.empty() || global_task_id < entries_.front().key || global_task_id > entries_.back().key) {
      return Info{};
    }
    const std::uint64_t bucket = offset(global_task_id) >> shift_;
    const auto first = entries_.begin() + static_cast<std::ptrdiff_t>(directory_[bucket]);
    const auto last = entries_.begin() + static_cast<std::ptrdiff_t>(directory_[bucket + 1]);
    const auto it = std::lower_bound(first, last, global_task_id,
                                     [](const Entry& e, std::int64_t key) { return e.key < key; });
    return (it != last && it->key == global_task_id) ? it->info : Info{};
  }

  std::size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    std::int64_t key;
    Info info;
  };

  // Distance from the smallest key, exact in unsigned arithmetic for any two signed keys.
  std::uint64_t offset(std::int64_t key) const {
    return static_cast<std::uint64_t>(key) - static_cast<std::uint64_t>(entries_.front().key);
  }

  void build_directory() {
    directory_.clear();
    if (entries_.empty()) return;
    const std::uint64_t span = offset(entries_.back().key);
    const std::uint64_t wanted_buckets = std::max<std::uint64_t>(1, entries_.size() / 2);
    shift_ = 0;
    while (shift_ < 63 && (span >> shift_) >= wanted_buckets) ++shift_;
    const std::uint64_t buckets = (span >> shift_) + 1;
    directory_.assign(buckets + 1, 0);
    std::size_t index = 0;
    for (std::uint64_t bucket = 0; bucket <= buckets; ++bucket) {
      while (index < entries_.size() && (offset(entries_[index].key) >> shift_) < bucket) ++index;
      directory_[bucket] = static_cast<std::uint32_t>(index);
    }
  }

  std::vector<Entry> entries_;
  std::vector<std::uint32_t> directory_;  // directory_[b]: first entry of bucket b
  unsigned shift_ = 0;
};

}  // namespace quillmoth::ascend_sqlite_detail
