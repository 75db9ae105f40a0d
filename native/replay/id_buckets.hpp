#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace quillmoth::replay_detail {

// The row ids of a profile table grouped by a key id below `key_count`, each
// group in row id order; built in two passes over the table instead of one
// scan of it per key. Rows whose key is not below `key_count` (the invalid id
// included) join no group.
class IdBuckets {
 public:
  IdBuckets() = default;

  template <class Table, class KeyOf>
  IdBuckets(const Table& table, std::size_t key_count, KeyOf key_of) : offsets_(key_count + 1, 0) {
    for (const auto& row : table) {
      const std::uint32_t key = key_of(row);
      if (key < key_count) ++offsets_[key + 1];
    }
    for (std::size_t k = 0; k < key_count; ++k) offsets_[k + 1] += offsets_[k];
    ids_.resize(offsets_[key_count]);
    std::vector<std::uint32_t> next(offsets_.begin(), offsets_.end() - 1);
    std::uint32_t id = 0;
    for (const auto& row : table) {
      const std::uint32_t key = key_of(row);
      if (key < key_count) ids_[next[key]++] = id;
      ++id;
    }
  }

  // The row ids of one key, empty for a key out of range.
  std::span<const std::uint32_t> of(std::uint32_t key) const {
    if (key + std::size_t{1} >= offsets_.size()) return {};
    return {ids_.data() + offsets_[key], ids_.data() + offsets_[key + 1]};
  }

 private:
  std::vector<std::uint32_t> offsets_;
  std::vector<std::uint32_t> ids_;
};

}  // namespace quillmoth::replay_detail
