#pragma once

#include <cstdint>
#include <vector>

#include "grammar/grammar_live_slots.hpp"
#include "model/ids.hpp"

namespace quillmoth::grammar_engine_detail {

// Every occurrence of every adjacent pair of the live sequence, by pair, and
// the pairs ordered by the pair producer's choice: most occurrences first,
// then the earliest first occurrence. Nodes are addressed by slot, a number
// that orders them like the live sequence; one occurrence starts at a slot.
//
// A pair's occurrences are kept in a list by slot. New occurrences only ever
// come with a new symbol, all of them in the pass that makes the symbol, so
// they are appended in slot order and a pair's ranking key only worsens
// afterwards: its count falls and its first slot moves right. The ranking is
// therefore a heap whose entries may be stale, refreshed when they surface.
class GrammarPairIndex {
 public:
  struct Pair {
    SymbolId a;
    SymbolId b;
    std::uint32_t count = 0;  // 0: the record is free
    std::uint32_t head = kNoSlot;
    std::uint32_t tail = kNoSlot;
    std::uint32_t queued_count = 0;  // the key of its latest heap entry
    std::uint32_t queued_head = kNoSlot;
  };

  explicit GrammarPairIndex(std::uint32_t slots);

  // Appends an occurrence of (a, b) at `slot`, after every earlier one.
  void add(SymbolId a, SymbolId b, std::uint32_t slot);
  // Removes the occurrence starting at `slot`, if there is one.
  void remove_at(std::uint32_t slot);
  // Queues every pair that reached two occurrences since the last call.
  void queue_added_pairs();

  // The best pair with two occurrences or more, or kNoSlot.
  std::uint32_t best();

  // Renumbering after the sequence dropped its dead slots, in two steps:
  // move_occurrence(old, fresh, new_slot) for every live slot in order
  // (fresh <= old; new_slot maps any live old slot or kNoSlot), then
  // finish_renumbering(slots, new_slot). The heap is rebuilt from the pairs'
  // current keys, so no entry names a slot that is gone.
  template <class NewSlot>
  void move_occurrence(std::uint32_t old, std::uint32_t fresh, NewSlot new_slot) {
    SlotOccurrence occurrence = at_[old];
    if (occurrence.pair != kNoSlot) {
      occurrence.next = new_slot(occurrence.next);
      occurrence.prev = new_slot(occurrence.prev);
    }
    at_[fresh] = occurrence;
  }
  template <class NewSlot>
  void finish_renumbering(std::uint32_t slots, NewSlot new_slot) {
    at_.resize(slots);
    for (Pair& pair : pairs_) {
      if (pair.count == 0) continue;
      pair.head = new_slot(pair.head);
      pair.tail = new_slot(pair.tail);
    }
    requeue_all();
  }

  const Pair& pair(std::uint32_t id) const { return pairs_[id]; }
  std::uint32_t next_occurrence(std::uint32_t slot) const { return at_[slot].next; }
  // Starts loading the occurrence at `slot` into the cache.
  void prefetch(std::uint32_t slot) const { __builtin_prefetch(&at_[slot], 1); }

 private:
  struct HeapEntry {
    std::uint32_t count;
    std::uint32_t head;
    std::uint32_t pair;
  };

  std::uint32_t find_or_insert(SymbolId a, SymbolId b);
  void erase_key(std::uint64_t key);
  void grow_table();
  void queue(std::uint32_t id);
  void requeue_all();

  // By slot: the pair whose occurrence starts there and that occurrence's
  // neighbours in the pair's list, side by side so one touch of a slot
  // reaches all three.
  struct SlotOccurrence {
    std::uint32_t pair = kNoSlot;
    std::uint32_t next = kNoSlot;
    std::uint32_t prev = kNoSlot;
  };
  std::vector<SlotOccurrence> at_;
  std::vector<Pair> pairs_;
  std::vector<std::uint32_t> free_pairs_;
  std::vector<std::uint32_t> reached_two_;
  std::vector<HeapEntry> heap_;
  // Open addressing from (a, b) to the pair id, key and id side by side so
  // a probe touches one cache line; kEmptyKey marks a free entry
  // ((invalid, invalid) is never a pair: its symbols are equal).
  struct TableEntry {
    std::uint64_t key;
    std::uint32_t id;
  };
  std::vector<TableEntry> table_;
  std::size_t used_ = 0;
};

}  // namespace quillmoth::grammar_engine_detail
