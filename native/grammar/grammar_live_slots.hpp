#pragma once

#include <bit>
#include <cstdint>
#include <vector>

namespace quillmoth::grammar_engine_detail {

inline constexpr std::uint32_t kNoSlot = 0xffffffffu;

// Which slots still start a live node, one bit each: the live sequence in
// order (the next and previous live slot of any slot) and the dense index of
// a live node (the live slots before it, from a Fenwick tree over the live
// counts of the 64-slot words). A merge kills the slots of all but its first
// part.
class GrammarLiveSlots {
 public:
  explicit GrammarLiveSlots(std::uint64_t slots) : words_((slots + 63) / 64, ~std::uint64_t{0}), tree_(words_.size() + 1) {
    if (slots % 64 != 0) words_.back() = (std::uint64_t{1} << (slots % 64)) - 1;
    for (std::size_t i = 1; i < tree_.size(); ++i) {
      tree_[i] += static_cast<std::uint32_t>(std::popcount(words_[i - 1]));
      const std::size_t parent = i + (i & (~i + 1));
      if (parent < tree_.size()) tree_[parent] += tree_[i];
    }
  }

  void kill(std::uint32_t slot) {
    words_[slot / 64] &= ~(std::uint64_t{1} << (slot % 64));
    for (std::size_t i = slot / 64 + 1; i < tree_.size(); i += i & (~i + 1)) tree_[i] -= 1;
  }

  // The live slots before `slot`.
  std::uint64_t rank(std::uint32_t slot) const {
    const std::uint64_t below = (std::uint64_t{1} << (slot % 64)) - 1;
    auto before = static_cast<std::uint64_t>(std::popcount(words_[slot / 64] & below));
    for (std::size_t i = slot / 64; i > 0; i -= i & (~i + 1)) before += tree_[i];
    return before;
  }

  // The first live slot after `slot`, or kNoSlot.
  std::uint32_t next(std::uint32_t slot) const {
    std::size_t word = slot / 64;
    std::uint64_t bits = slot % 64 == 63 ? 0 : words_[word] & (~std::uint64_t{0} << (slot % 64 + 1));
    while (bits == 0) {
      if (++word == words_.size()) return kNoSlot;
      bits = words_[word];
    }
    return static_cast<std::uint32_t>(word * 64 + static_cast<std::size_t>(std::countr_zero(bits)));
  }

  // The last live slot before `slot`, or kNoSlot.
  std::uint32_t prev(std::uint32_t slot) const {
    std::size_t word = slot / 64;
    std::uint64_t bits = words_[word] & ((std::uint64_t{1} << (slot % 64)) - 1);
    while (bits == 0) {
      if (word == 0) return kNoSlot;
      bits = words_[--word];
    }
    return static_cast<std::uint32_t>(word * 64 + 63 - static_cast<std::size_t>(std::countl_zero(bits)));
  }

 private:
  std::vector<std::uint64_t> words_;
  std::vector<std::uint32_t> tree_;
};

}  // namespace quillmoth::grammar_engine_detail
