/*
 * Turns one input into the member rows of paired collective operations. collect_slots walks the
 * node-anchor rows and keeps collective anchors listed under repeat nodes, reducing them to one
 * slot per (anchor, occurrence). build_collective_member_rows then drops slots whose node has no
 * pair id and groups the rest by (device, local node, occurrence, op type). It numbers each group
 * from 1 and fills one row per slot from the anchor, its event and the node. observe is called in
 * collect_slots, so the facts read later are already made. Rows are returned in
 * sort_collective_member_rows order.
 */
#include "relations/collective_member_rows.hpp"

#include <algorithm>
#include <limits>
#include <tuple>

#include "relations/collective_index.hpp"

namespace quillmoth {

namespace collective_detail {

namespace {

// One collective anchor in one occurrence, with the node-anchor row and
// the repeat node it was listed under.
struct CollectiveSlot {
  std::uint32_t anchor = 0;  // position in the input's anchors
  std::uint32_t occurrence = 0;
  std::uint32_t row = 0;   // position in the node-anchor rows
  std::uint32_t node = 0;  // position in the display nodes
  std::uint32_t anchor_order = 0;  // the row's order in its coverage
};

// Whether `candidate` is the node an anchor listed under both counts for:
// fewer anchors (none counting as the most), a deeper level, a smaller
// local node id.
bool preferred_node(const VizNodeRow& candidate, const VizNodeRow& held) {
  // A count of 0 maps to the largest uint32, so a node without a count loses to any node with one.
  const auto anchors = [](const VizNodeRow& node) {
    return node.anchor_count == 0 ? std::numeric_limits<std::uint32_t>::max() : node.anchor_count;
  };
  // A candidate with 3 anchors beats a held node with 5, but 0 against 5 leaves the held node.
  // With equal counts, level 4 beats level 2, and then local id "a" beats "b".
  if (anchors(candidate) != anchors(held)) return anchors(candidate) < anchors(held);
  const auto candidate_level = static_cast<std::uint32_t>(candidate.level);
  const auto held_level = static_cast<std::uint32_t>(held.level);
  if (candidate_level != held_level) return candidate_level > held_level;
  // On a full tie the answer is false, so the node already held stays.
  return candidate.local_node_id < held.local_node_id;
}

// Every collective anchor of a repeat node per occurrence, once.
std::vector<CollectiveSlot> collect_slots(CollectiveInputIndex& index) {
  const CollectiveTagMemberInput& input = index.input();
  std::vector<CollectiveSlot> listed;
  for (std::size_t i = 0; i < input.viz_node_anchors.size(); ++i) {
    const VizNodeAnchorRow& row = input.viz_node_anchors[i];
    // This is the last display node with the row's node id. The repeat test and the slot's node
    // position both use that node.
    const std::uint32_t node = index.node_entry_of(row).last_node;
    if (node == kNoRow || !is_repeat_node(input.viz_nodes[node])) continue;
    const std::uint32_t anchor = index.observe(row.anchor_id);
    // Anchors with no event, or with no op type, give no slot.
    if (anchor == kNoRow || !index.facts(anchor).collective()) continue;
    listed.push_back({anchor, static_cast<std::uint32_t>(row.occurrence_idx), static_cast<std::uint32_t>(i), node,
                      static_cast<std::uint32_t>(row.anchor_order)});
  }
  // Sorting by anchor, occurrence and row puts every listing of one anchor in one occurrence side
  // by side, in row order. This lets the loop below compare each listing only with the last kept
  // slot.
  std::sort(listed.begin(), listed.end(), [](const CollectiveSlot& a, const CollectiveSlot& b) {
    return std::tie(a.anchor, a.occurrence, a.row) < std::tie(b.anchor, b.occurrence, b.row);
  });
  std::vector<CollectiveSlot> slots;
  for (const CollectiveSlot& slot : listed) {
    if (!slots.empty() && slots.back().anchor == slot.anchor && slots.back().occurrence == slot.occurrence) {
      // A later listing replaces the kept one only if its node is strictly preferred. For example,
      // take one anchor in occurrence 2, listed at row 4 under a 10-anchor node and at row 9 under
      // a 3-anchor node: the row-9 slot is kept.
      if (preferred_node(input.viz_nodes[slot.node], input.viz_nodes[slots.back().node])) slots.back() = slot;
      continue;
    }
    slots.push_back(slot);
  }
  return slots;
}

}  // namespace

std::vector<GlobalCollectiveMemberRow> build_collective_member_rows(CollectiveInputIndex& index,
                                                                    std::string_view run_name,
                                                                    const CollectivePairMap& pair_map) {
  const CollectiveTagMemberInput& input = index.input();
  std::vector<CollectiveSlot> slots = collect_slots(index);

  // The pair id of each slot's node, looked up once per node.
  std::vector<const std::string*> pair_of_node(input.viz_nodes.size(), nullptr);
  std::vector<bool> node_looked_up(input.viz_nodes.size(), false);
  // Each node is looked up in pair_map once, by (db_name, node_id). The answer is remembered as a
  // pointer to the map's value, or null, and is shared by the erase below and the row loop.
  const auto pair_id_of = [&](std::uint32_t node) {
    if (!node_looked_up[node]) {
      node_looked_up[node] = true;
      const auto it = pair_map.find({input.db_name, input.viz_nodes[node].node_id});
      if (it != pair_map.end()) pair_of_node[node] = &it->second;
    }
    return pair_of_node[node];
  };
  // Slots whose node's region has no pair id produce no row.
  std::erase_if(slots, [&](const CollectiveSlot& slot) { return pair_id_of(slot.node) == nullptr; });

  const auto& nodes = input.viz_nodes;
  // op_type is set for every slot here, because only collective anchors became slots.
  const auto group_key = [&](const CollectiveSlot& slot) {
    const VizNodeRow& node = nodes[slot.node];
    return std::make_tuple(static_cast<std::uint32_t>(node.device_id), std::string_view(node.local_node_id),
                           slot.occurrence, std::string_view(index.text(index.facts(slot.anchor).op_type)));
  };
  // Within a group, operations are ordered by the row's anchor_order, then by the event's start,
  // then by the anchor id text.
  std::sort(slots.begin(), slots.end(), [&](const CollectiveSlot& a, const CollectiveSlot& b) {
    const auto ka = group_key(a);
    const auto kb = group_key(b);
    if (ka != kb) return ka < kb;
    if (a.anchor_order != b.anchor_order) return a.anchor_order < b.anchor_order;
    const std::int64_t start_a = index.facts(a.anchor).start_ns;
    const std::int64_t start_b = index.facts(b.anchor).start_ns;
    if (start_a != start_b) return start_a < start_b;
    // Two slots of one anchor never reach the id comparison, which keeps the comparator
    // irreflexive.
    if (a.anchor == b.anchor) return false;
    return input.anchors[a.anchor].anchor_id < input.anchors[b.anchor].anchor_id;
  });

  std::vector<GlobalCollectiveMemberRow> rows;
  rows.reserve(slots.size());
  std::uint32_t idx_in_occurrence = 0;
  for (std::size_t i = 0; i < slots.size(); ++i) {
    const CollectiveSlot& slot = slots[i];
    // The numbering restarts at 1 when the group key changes. The op type is part of the key, so
    // if a group sorts as allGather c, allReduce a, allReduce b, then c is 1, a is 1 and b is 2.
    idx_in_occurrence = (i > 0 && group_key(slots[i - 1]) == group_key(slot)) ? idx_in_occurrence + 1 : 1;
    const VizNodeRow& node = nodes[slot.node];
    const AnchorFacts& facts = index.facts(slot.anchor);
    const SidecarAnchorRow anchor = input.anchors[slot.anchor];
    // facts.event is a real event row, because a collective verdict is only reached after the
    // event was found.
    const SidecarEventRow event = input.events[facts.event];
    GlobalCollectiveMemberRow& row = rows.emplace_back();
    row.pair_id = *pair_id_of(slot.node);
    row.op_type = index.text(facts.op_type);
    row.occurrence_idx = slot.occurrence;
    row.idx_in_occurrence = idx_in_occurrence;
    // The key carries the pair id rather than the device or node, so the same numbered operation
    // of one occurrence gets one key on every member.
    row.candidate_collective_key =
        candidate_collective_key(run_name, row.pair_id, slot.occurrence, row.op_type, idx_in_occurrence);
    row.db_name = input.db_name;
    row.db_idx = static_cast<std::uint32_t>(node.db_idx);
    row.device_id = static_cast<std::uint32_t>(node.device_id);
    row.member_id = collective_member_key(input, row.db_idx, row.device_id);
    row.local_node_id = node.local_node_id;
    row.anchor_id = anchor.anchor_id;
    row.event_id = anchor.event_id;
    row.source_table = event.source_table;
    row.source_key = event.source_key;
    row.start_ns = event.start_ns;
    row.end_ns = event.end_ns;
    row.dur_us = event.dur_us;
  }
  // The rows were built group by group and are re-sorted here into the published order.
  sort_collective_member_rows(rows);
  return rows;
}

}  // namespace collective_detail

std::string candidate_collective_key(std::string_view run_name, std::string_view pair_id,
                                     std::uint32_t occurrence_idx, std::string_view op_type,
                                     std::uint32_t idx_in_occurrence) {
  // Run "R", pair "LP_M012_04_abcdef", occurrence 4, allReduce and index 2 give
  // "R:LP_M012_04_abcdef:occ_000004:allReduce:idx_0002". Wider numbers keep all their digits.
  std::string key(run_name);
  key += ':';
  key += pair_id;
  key += ":occ_";
  key += zero_padded_decimal(occurrence_idx, 6);
  key += ':';
  key += op_type;
  key += ":idx_";
  key += zero_padded_decimal(idx_in_occurrence, 4);
  return key;
}

void sort_collective_member_rows(std::vector<GlobalCollectiveMemberRow>& rows) {
  // Rows sharing one candidate key are ordered by database, device, local node and anchor id, so
  // each candidate's members sit together in a fixed order.
  std::sort(rows.begin(), rows.end(), [](const GlobalCollectiveMemberRow& a, const GlobalCollectiveMemberRow& b) {
    return std::tie(a.candidate_collective_key, a.db_name, a.device_id, a.local_node_id, a.anchor_id) <
           std::tie(b.candidate_collective_key, b.db_name, b.device_id, b.local_node_id, b.anchor_id);
  });
}

std::vector<GlobalCollectiveMemberRow> build_collective_member_rows(const CollectiveTagMemberInput& input,
                                                                    std::string_view run_name,
                                                                    const CollectivePairMap& pair_map) {
  // This overload builds its own index for the call. The detail overload takes an index built
  // elsewhere.
  collective_detail::CollectiveInputIndex index(input);
  return collective_detail::build_collective_member_rows(index, run_name, pair_map);
}

}  // namespace quillmoth
