#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace quillmoth::ascend_sqlite_detail {

// A map from a key to the record of the first row read for it, for tables
// of millions of rows read once and then looked up once per task. Records
// sit in one array in insertion order and an open-addressing table of
// 32-bit positions finds them: no allocation per entry. `Hash` must mix
// every bit of the key into the low bits of its result.
template <class Key, class Value, class Hash>
class FirstRowMap {
 public:
  void reserve(std::size_t count) {
    entries_.reserve(count);
    if (count * 2 > slots_.size()) rebuild(slot_count_for(count));
  }

  // Adds the record unless the key has one already; true when added.
  bool add(const Key& key, const Value& value) {
    if ((entries_.size() + 1) * 2 > slots_.size()) rebuild(slot_count_for(entries_.size() + 1));
    std::size_t slot = first_slot(key);
    for (; slots_[slot] != kEmpty; slot = (slot + 1) & (slots_.size() - 1)) {
      if (entries_[slots_[slot]].first == key) return false;
    }
    slots_[slot] = static_cast<std::uint32_t>(entries_.size());
    entries_.emplace_back(key, value);
    return true;
  }

  // The record of the key, or null.
  const Value* find(const Key& key) const {
    if (entries_.empty()) return nullptr;
    for (std::size_t slot = first_slot(key); slots_[slot] != kEmpty; slot = (slot + 1) & (slots_.size() - 1)) {
      const auto& entry = entries_[slots_[slot]];
      if (entry.first == key) return &entry.second;
    }
    return nullptr;
  }

  std::size_t size() const { return entries_.size(); }

 private:
  static constexpr std::uint32_t kEmpty = 0xFFFFFFFFu;

  static std::size_t slot_count_for(std::size_t count) {
    std::size_t slots = 16;
    while (slots < count * 2) slots *= 2;
    return slots;
  }

  std::size_t first_slot(const Key& key) const { return Hash{}(key) & (slots_.size() - 1); }

  void rebuild(std::size_t slot_count) {
    slots_.assign(slot_count, kEmpty);
    for (std::uint32_t i = 0; i < entries_.size(); ++i) {
      std::size_t slot = first_slot(entries_[i].first);
      while (slots_[slot] != kEmpty) slot = (slot + 1) & (slots_.size() - 1);
      slots_[slot] = i;
    }
  }

  std::vector<std::pair<Key, Value>> entries_;
  std::vector<std::uint32_t> slots_;
};

}  // namespace quillmoth::ascend_sqlite_detail
