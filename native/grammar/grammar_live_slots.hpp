#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace quillmoth::grammar_engine_detail {

inline constexpr std::uint32_t kNoSlot = 0xffffffffu;

// Which slots still start a live node, one bit each: the live sequence in
// order (the next and previous live slot of any slot) and the dense index of
// a live node (the live slots before it). A merge kills the slots of all but
// its first part, millions of times in a large run, while a dense index is
// asked once per round; so a kill updates two counters, of its block of 512
// slots and of its group of 64 blocks, and a rank adds up the groups, blocks
// and words before the slot.
class GrammarLiveSlots {
 public:
  explicit GrammarLiveSlots(std::uint64_t slots)
      : words_((slots + 63) / 64, ~std::uint64_t{0}),
        block_live_((words_.size() + kWordsPerBlock - 1) / kWordsPerBlock, 0),
        group_live_((block_live_.size() + kBlocksPerGroup - 1) / kBlocksPerGroup, 0) {
    if (slots % 64 != 0) words_.back() = (std::uint64_t{1} << (slots % 64)) - 1;
    for (std::size_t word = 0; word < words_.size(); ++word) {
      const auto live = static_cast<std::uint32_t>(std::popcount(words_[word]));
      block_live_[word / kWordsPerBlock] += static_cast<std::uint16_t>(live);
      group_live_[word / (kWordsPerBlock * kBlocksPerGroup)] += live;
    }
  }

  void kill(std::uint32_t slot) {
    const std::size_t word = slot / 64;
    words_[word] &= ~(std::uint64_t{1} << (slot % 64));
    block_live_[word / kWordsPerBlock] -= 1;
    group_live_[word / (kWordsPerBlock * kBlocksPerGroup)] -= 1;
  }

  bool live(std::uint32_t slot) const { return (words_[slot / 64] >> (slot % 64)) & 1; }

  // The live slots before `slot`.
  std::uint64_t rank(std::uint32_t slot) const {
    const std::size_t word = slot / 64;
    const std::size_t block = word / kWordsPerBlock;
    const std::size_t group = block / kBlocksPerGroup;
    std::uint64_t before = 0;
    for (std::size_t g = 0; g < group; ++g) before += group_live_[g];
    for (std::size_t b = group * kBlocksPerGroup; b < block; ++b) before += block_live_[b];
    for (std::size_t w = block * kWordsPerBlock; w < word; ++w) before += static_cast<std::uint64_t>(std::popcount(words_[w]));
    const std::uint64_t below = (std::uint64_t{1} << (slot % 64)) - 1;
    return before + static_cast<std::uint64_t>(std::popcount(words_[word] & below));
  }

  // Per word, the live slots before it: with it, rank_with(word_ranks, slot)
  // ranks any slot in constant time while no slot is killed.
  std::vector<std::uint32_t> word_ranks() const {
    std::vector<std::uint32_t> ranks;
    ranks.reserve(words_.size());
    std::uint32_t before = 0;
    for (const std::uint64_t word : words_) {
      ranks.push_back(before);
      before += static_cast<std::uint32_t>(std::popcount(word));
    }
    return ranks;
  }
  std::uint32_t rank_with(const std::vector<std::uint32_t>& word_ranks, std::uint32_t slot) const {
    const std::uint64_t below = (std::uint64_t{1} << (slot % 64)) - 1;
    return word_ranks[slot / 64] + static_cast<std::uint32_t>(std::popcount(words_[slot / 64] & below));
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
  static constexpr std::size_t kWordsPerBlock = 8;
  static constexpr std::size_t kBlocksPerGroup = 64;

  std::vector<std::uint64_t> words_;
  std::vector<std::uint16_t> block_live_;  // live slots per block of kWordsPerBlock words
  std::vector<std::uint32_t> group_live_;  // live slots per group of kBlocksPerGroup blocks
};

}  // namespace quillmoth::grammar_engine_detail
