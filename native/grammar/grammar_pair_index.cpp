/*
 * Indexes every occurrence of each adjacent symbol pair. A linear-probing table maps the packed
 * (a, b) key to a pair id. Each pair record heads a doubly linked list of its occurrences,
 * threaded through at_ by slot. A max-heap ranks pairs by count and first slot. add and remove_at
 * keep the lists, counts and table in step, and free a pair's id and key when its count reaches
 * zero; pairs that reach two occurrences wait in reached_two_ until queue_added_pairs pushes them,
 * and best drops or requeues heap entries whose recorded key no longer matches the pair.
 */
#include "grammar/grammar_pair_index.hpp"

#include <algorithm>
#include <bit>

#include "model/huge_pages.hpp"

namespace quillmoth::grammar_engine_detail {

namespace {

constexpr std::uint64_t kEmptyKey = ~std::uint64_t{0};

// a fills the high half and b the low half, so (a, b) and (b, a) get different keys; a = 1, b = 2
// gives 0x100000002.
std::uint64_t key_of(SymbolId a, SymbolId b) { return (std::uint64_t{a.value} << 32) | b.value; }

// The slot where a key's probe starts in a table of `slots` (a power of two):
// the top bits of a Fibonacci multiply, which spread keys that differ only
// in their low symbol.
std::size_t home_slot(std::uint64_t key, std::size_t slots) {
  // countr_zero of a power of two is its log2, so a 64-entry table shifts by 58 and keeps the top
  // 6 bits, a slot in 0..63.
  return static_cast<std::size_t>((key * 0x9e3779b97f4a7c15ull) >> (64 - std::countr_zero(slots)));
}

// Lower priority: fewer occurrences, or as many with a later first one.
bool lower_priority(const auto& x, const auto& y) {
  if (x.count != y.count) return x.count < y.count;
  if (x.head != y.head) return x.head > y.head;
  // This serves as the heap's less-than, so the front has the highest count, then the lowest head,
  // then the lowest pair id, which fixes the order when keys tie.
  return x.pair > y.pair;
}

}  // namespace

GrammarPairIndex::GrammarPairIndex(std::uint32_t slots) : table_(64, TableEntry{kEmptyKey, 0}) {
  reserve_prefaulted(at_, slots);
  at_.resize(slots);
}

std::uint32_t GrammarPairIndex::find_or_insert(SymbolId a, SymbolId b) {
  // Growing before the probe keeps the load at most half, so the probe below always reaches an
  // empty entry: with 64 entries and used_ at 32, the table first doubles to 128.
  if ((used_ + 1) * 2 > table_.size()) grow_table();
  const std::uint64_t key = key_of(a, b);
  const std::size_t mask = table_.size() - 1;
  std::size_t at = home_slot(key, table_.size());
  for (; table_[at].key != kEmptyKey; at = (at + 1) & mask) {
    if (table_[at].key == key) return table_[at].id;
  }
  std::uint32_t id = 0;
  if (!free_pairs_.empty()) {
    id = free_pairs_.back();
    free_pairs_.pop_back();
  } else {
    id = static_cast<std::uint32_t>(pairs_.size());
    pairs_.emplace_back();
  }
  pairs_[id] = Pair{a, b, 0, kNoSlot, kNoSlot, 0, kNoSlot};
  table_[at] = {key, id};
  ++used_;
  return id;
}

void GrammarPairIndex::grow_table() {
  std::vector<TableEntry> table(table_.size() * 2, TableEntry{kEmptyKey, 0});
  const std::size_t mask = table.size() - 1;
  for (const TableEntry& entry : table_) {
    if (entry.key == kEmptyKey) continue;
    std::size_t at = home_slot(entry.key, table.size());
    while (table[at].key != kEmptyKey) at = (at + 1) & mask;
    table[at] = entry;
  }
  table_ = std::move(table);
}

// Linear probing without tombstones: the entries after the erased one move
// back when their home lies at or before the hole.
void GrammarPairIndex::erase_key(std::uint64_t key) {
  const std::size_t mask = table_.size() - 1;
  const auto home = [&](std::uint64_t k) { return home_slot(k, table_.size()); };
  std::size_t hole = home(key);
  while (table_[hole].key != key) hole = (hole + 1) & mask;
  for (std::size_t at = (hole + 1) & mask; table_[at].key != kEmptyKey; at = (at + 1) & mask) {
    const std::size_t wanted = home(table_[at].key);
    // Whether `wanted` lies cyclically in (hole, at]: then the entry stays.
    const bool stays = hole <= at ? (wanted > hole && wanted <= at) : (wanted > hole || wanted <= at);
    if (stays) continue;
    // Example: with the hole at 5, an entry at 6 whose home is 5 moves into 5 and 6 becomes the
    // hole; a later entry at 7 whose home is 7 stays.
    table_[hole] = table_[at];
    hole = at;
  }
  table_[hole].key = kEmptyKey;
  --used_;
}

void GrammarPairIndex::add(SymbolId a, SymbolId b, std::uint32_t slot) {
  const std::uint32_t id = find_or_insert(a, b);
  Pair& pair = pairs_[id];
  at_[slot] = {id, kNoSlot, pair.tail};
  if (pair.tail != kNoSlot) {
    at_[pair.tail].next = slot;
  } else {
    pair.head = slot;
  }
  pair.tail = slot;
  // Only the step to exactly two records the id, so each crossing records it once; a pair that
  // falls below two and rises again is recorded again.
  if (++pair.count == 2) reached_two_.push_back(id);
}

void GrammarPairIndex::remove_at(std::uint32_t slot) {
  const SlotOccurrence occurrence = at_[slot];
  const std::uint32_t id = occurrence.pair;
  if (id == kNoSlot) return;
  Pair& pair = pairs_[id];
  if (occurrence.prev != kNoSlot) {
    at_[occurrence.prev].next = occurrence.next;
  } else {
    pair.head = occurrence.next;
  }
  if (occurrence.next != kNoSlot) {
    at_[occurrence.next].prev = occurrence.prev;
  } else {
    pair.tail = occurrence.prev;
  }
  at_[slot] = SlotOccurrence{};
  if (--pair.count == 0) {
    // The key is erased before the record is reset, because key_of needs pair.a and pair.b.
    erase_key(key_of(pair.a, pair.b));
    pair = Pair{};
    free_pairs_.push_back(id);
  }
}

void GrammarPairIndex::queue(std::uint32_t id) {
  Pair& pair = pairs_[id];
  pair.queued_count = pair.count;
  pair.queued_head = pair.head;
  heap_.push_back({pair.count, pair.head, id});
  std::push_heap(heap_.begin(), heap_.end(), lower_priority<HeapEntry, HeapEntry>);
}

void GrammarPairIndex::requeue_all() {
  heap_.clear();
  for (std::uint32_t id = 0; id < pairs_.size(); ++id) {
    Pair& pair = pairs_[id];
    if (pair.count < 2) continue;
    pair.queued_count = pair.count;
    pair.queued_head = pair.head;
    heap_.push_back({pair.count, pair.head, id});
  }
  std::make_heap(heap_.begin(), heap_.end(), lower_priority<HeapEntry, HeapEntry>);
}

void GrammarPairIndex::queue_added_pairs() {
  for (const std::uint32_t id : reached_two_) {
    if (pairs_[id].count >= 2) queue(id);
  }
  reached_two_.clear();
}

std::uint32_t GrammarPairIndex::best() {
  while (!heap_.empty()) {
    const HeapEntry top = heap_.front();
    const Pair& pair = pairs_[top.pair];
    // A top entry counts only if it matches the live count and head. It is left in place, so
    // whatever the caller then does to that pair decides the next call. For example, an entry (5,
    // 10) for a pair now at count 3, head 12 is popped and requeued as (3, 12), and one for a pair
    // below two is just dropped.
    if (pair.count >= 2 && pair.count == top.count && pair.head == top.head) return top.pair;
    std::pop_heap(heap_.begin(), heap_.end(), lower_priority<HeapEntry, HeapEntry>);
    heap_.pop_back();
    // Requeue under the pair's current key unless an entry with that key is
    // already waiting.
    if (pair.count >= 2 && (pair.queued_count != pair.count || pair.queued_head != pair.head)) queue(top.pair);
  }
  return kNoSlot;
}

}  // namespace quillmoth::grammar_engine_detail
