#pragma once

#include <bit>
#include <cstdint>
#include <vector>

namespace quillmoth::grammar_engine_detail {

// Which slots are still live, with the number of live slots before any slot:
// the dense index a node at that slot has in the current live sequence.
class GrammarLiveRank {
 public:
  explicit GrammarLiveRank(std::uint64_t slots) : words_((slots + 63) / 64, ~std::uint64_t{0}), tree_(words_.size() + 1) {
    if (slots % 64 != 0) words_.back() = (std::uint64_t{1} << (slots % 64)) - 1;
    // A Fenwick tree over the live counts of the 64-slot words, built in place.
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
    std::uint64_t before = static_cast<std::uint64_t>(std::popcount(words_[slot / 64] & ((std::uint64_t{1} << (slot % 64)) - 1)));
    for (std::size_t i = slot / 64; i > 0; i -= i & (~i + 1)) before += tree_[i];
    return before;
  }

 private:
  std::vector<std::uint64_t> words_;
  std::vector<std::uint32_t> tree_;
};

}  // namespace quillmoth::grammar_engine_detail
