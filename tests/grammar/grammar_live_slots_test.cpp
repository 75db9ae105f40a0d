/*
 * Checks GrammarLiveSlots against a plain vector<bool> model, where next, prev and rank come from
 * linear scans of the model. The first test covers sizes on each side of a 64-slot word and checks
 * every slot after each round of up to three random kills. The second builds 70,000 slots and
 * checks rank at word, block and group edges and at random probes, once before each of four kill
 * batches. Slot 0 stays live in both tests.
 */
#include "grammar/grammar_live_slots.hpp"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace quillmoth::grammar_engine_detail {
namespace {

TEST(GrammarLiveSlots, NavigatesAndRanksLikeAPlainListAcrossWords) {
  // A fixed seed, so a failing kill order can be replayed.
  std::mt19937 random(3);
  for (const std::uint32_t slots : {1u, 63u, 64u, 65u, 300u}) {
    GrammarLiveSlots live(slots);
    std::vector<bool> alive(slots, true);
    for (std::uint32_t round = 0; round < slots; ++round) {
      for (std::uint32_t slot = 0; slot < slots; ++slot) {
        // kNoSlot is the expected answer when no live slot lies past this slot in that direction,
        // for example prev(0).
        std::uint32_t want_next = kNoSlot, want_prev = kNoSlot;
        std::uint64_t want_rank = 0;
        for (std::uint32_t s = slot + 1; s < slots && want_next == kNoSlot; ++s) {
          if (alive[s]) want_next = s;
        }
        // Counts down from slot to 1 and tests s - 1, so the unsigned index never wraps; for slot
        // 0 the loop does not run.
        for (std::uint32_t s = slot; s > 0 && want_prev == kNoSlot; --s) {
          if (alive[s - 1]) want_prev = s - 1;
        }
        // Live slots strictly before this one: with every slot live, rank(slot) is slot, and
        // killing slot 2 makes rank(5) equal 4.
        for (std::uint32_t s = 0; s < slot; ++s) want_rank += alive[s];
        ASSERT_EQ(live.next(slot), want_next) << slots << " slots, slot " << slot;
        ASSERT_EQ(live.prev(slot), want_prev) << slots << " slots, slot " << slot;
        ASSERT_EQ(live.rank(slot), want_rank) << slots << " slots, slot " << slot;
      }
      // Kill a few live slots, slot 0 never (it starts the sequence).
      for (int k = 0; k < 3 && slots > 1; ++k) {
        // The draw falls in [1, slots - 1]; the slots > 1 guard keeps the modulus from being zero
        // when there is a single slot.
        const std::uint32_t slot = 1 + static_cast<std::uint32_t>(random() % (slots - 1));
        // A draw that hits a dead slot is skipped, so kill is only called on live slots and a
        // round may kill fewer than three.
        if (alive[slot]) {
          alive[slot] = false;
          live.kill(slot);
        }
      }
      // Stops after 22 checked rounds, because each round scans every slot linearly and 300 rounds
      // would be slow.
      if (round > 20) break;
    }
  }
}

// Ranks sum whole groups of 32,768 slots and blocks of 512 before the
// slot's word: sizes past two groups, killed in batches, checked at the
// edges of words, blocks and groups and at random slots.
TEST(GrammarLiveSlots, RanksAcrossBlocksAndGroups) {
  // 70,000 is 2 × 32,768 + 4,464, so the last group is partly filled.
  constexpr std::uint32_t kSlots = 70000;
  std::mt19937 random(7);
  GrammarLiveSlots live(kSlots);
  std::vector<bool> alive(kSlots, true);
  // 63/64 straddle a word edge, 511/512/513 a block edge, and 32767/32768/32769 and 65535/65536
  // group edges.
  std::vector<std::uint32_t> probes = {0, 1, 63, 64, 511, 512, 513, 32767, 32768, 32769, 65535, 65536, kSlots - 1};
  for (int k = 0; k < 200; ++k) probes.push_back(static_cast<std::uint32_t>(random() % kSlots));
  for (int batch = 0; batch < 4; ++batch) {
    // Prefix sums: before[s] counts live slots in [0, s), which is the rank expected for slot s.
    std::vector<std::uint64_t> before(kSlots + 1, 0);
    for (std::uint32_t s = 0; s < kSlots; ++s) before[s + 1] = before[s] + alive[s];
    // The check comes before the kills, so batch 0 tests the state with every slot live.
    for (const std::uint32_t slot : probes) ASSERT_EQ(live.rank(slot), before[slot]) << "batch " << batch << ", slot " << slot;
    for (int k = 0; k < 20000; ++k) {
      // 20,000 draws per batch; draws that land on dead slots are skipped.
      const std::uint32_t slot = 1 + static_cast<std::uint32_t>(random() % (kSlots - 1));
      if (!alive[slot]) continue;
      alive[slot] = false;
      live.kill(slot);
    }
  }
}

}  // namespace
}  // namespace quillmoth::grammar_engine_detail
