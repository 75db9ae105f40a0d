/*
 * Builds the lookup tables the collective matcher reads from one input. Events and anchors are
 * found by id text through RowIdIndex, and display nodes by node id through a map whose keys are
 * views of the input's node_id strings. Each anchor's verdict is worked out on its first observe
 * call and cached in facts_. The input must outlive the index, since input_ and the nodes_ keys
 * point into it. Element and op-type texts are interned, so equal texts share one number.
 */
#include "relations/collective_index.hpp"
#include "model/row_id_prefixes.hpp"


namespace quillmoth::collective_detail {

std::uint32_t RowIdIndex::number_of(std::string_view id) const {
  // The id must be strictly longer than the prefix, so the bare prefix has no number.
  if (id.size() <= prefix_.size() || id.substr(0, prefix_.size()) != prefix_) return kNoRow;
  const std::string_view digits = id.substr(prefix_.size());
  // At most ten digits keeps the value within 64 bits. A leading zero is refused so that each
  // number has only one spelling: prefix+"12" is 12, but prefix+"012" is kNoRow.
  if (digits.size() > 10 || (digits.size() > 1 && digits[0] == '0')) return kNoRow;
  std::uint64_t number = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return kNoRow;
    number = number * 10 + static_cast<std::uint64_t>(c - '0');
  }
  // kNoRow itself cannot be a row number, so 4294967295 and anything larger also map to kNoRow.
  return number < kNoRow ? static_cast<std::uint32_t>(number) : kNoRow;
}

void RowIdIndex::add(std::uint32_t position, std::string_view id) {
  // Only an id naming its own position sets a bit. Any other id goes to others_, including one
  // naming another row's position. There insert_or_assign lets the later, higher position replace
  // an earlier one.
  if (number_of(id) == position) {
    positional_[position] = true;
    return;
  }
  others_.insert_or_assign(std::string(id), position);
}

std::uint32_t RowIdIndex::find(std::string_view id) const {
  std::uint32_t found = kNoRow;
  const std::uint32_t number = number_of(id);
  if (number < positional_.size() && positional_[number]) found = number;
  if (others_.empty()) return found;
  // A later row with the same text wins over the row at the id's position.
  if (const auto it = others_.find(std::string(id)); it != others_.end()) {
    // Row 3 with prefix+"3" sets bit 3, and row 7 carrying the same text is kept in others_ as 7,
    // so find returns 7. If instead rows 2 and 5 both carry prefix+"5", the bit gives 5 and the
    // map's 2 loses.
    if (found == kNoRow || it->second > found) found = it->second;
  }
  return found;
}

std::uint32_t TextInterner::intern(std::string text) {
  // A text seen before keeps its first number, and a new text gets texts_.size(). texts_ points at
  // the map's own key, which stays in place when the unordered_map rehashes.
  const auto [it, added] = ids_.try_emplace(std::move(text), static_cast<std::uint32_t>(texts_.size()));
  if (added) texts_.push_back(&it->first);
  return it->second;
}

CollectiveInputIndex::CollectiveInputIndex(const CollectiveTagMemberInput& input)
    : input_(&input), events_(kEventIdPrefix, input.events.size()), anchors_(kAnchorIdPrefix, input.anchors.size()) {
  for (std::size_t i = 0; i < input.events.size(); ++i) {
    events_.add(static_cast<std::uint32_t>(i), input.events[i].event_id);
  }
  for (std::size_t i = 0; i < input.anchors.size(); ++i) {
    anchors_.add(static_cast<std::uint32_t>(i), input.anchors[i].anchor_id);
  }
  // Every entry starts as kUnseenEvent until observe fills it.
  facts_.resize(input.anchors.size());
  nodes_.reserve(input.viz_nodes.size());
  for (std::size_t i = 0; i < input.viz_nodes.size(); ++i) {
    const VizNodeRow& node = input.viz_nodes[i];
    NodeIdEntry& entry = nodes_[node.node_id];
    entry.last_node = static_cast<std::uint32_t>(i);
    // Repeat groups are numbered in the order their ids first show a repeat node. For nodes
    // A(repeat), B, A(repeat), C(repeat), A is group 0, C is group 1 and B keeps kNoRow.
    if (is_repeat_node(node) && entry.repeat_group == kNoRow) entry.repeat_group = repeat_group_count_++;
  }
}

NodeIdEntry CollectiveInputIndex::node_entry(std::string_view node_id) const {
  const auto it = nodes_.find(node_id);
  return it == nodes_.end() ? NodeIdEntry{} : it->second;
}

NodeIdEntry CollectiveInputIndex::node_entry_of(const VizNodeAnchorRow& row) {
  // The previous id is kept as an owned copy. The first row, or a row whose node id differs from
  // the previous one, does a fresh lookup.
  if (!has_last_node_ || row.node_id != last_node_id_) {
    last_entry_ = node_entry(row.node_id);
    last_node_id_ = row.node_id;
    has_last_node_ = true;
  }
  return last_entry_;
}

std::uint32_t CollectiveInputIndex::observe(std::string_view anchor_id) {
  const std::uint32_t position = anchors_.find(anchor_id);
  if (position == kNoRow) return kNoRow;
  AnchorFacts& facts = facts_[position];
  // Only the first call for an anchor computes its facts; later calls reuse them.
  if (facts.event == kUnseenEvent) {
    const SidecarAnchorRow anchor = input_->anchors[position];
    facts.event = events_.find(anchor.event_id);
    // facts.event is now kNoRow, so later calls for this anchor skip the block and also return
    // kNoRow without retrying.
    if (facts.event == kNoRow) return kNoRow;
    const SidecarEventRow event = input_->events[facts.event];
    facts.anchor_idx = anchor.anchor_idx;
    facts.start_ns = event.start_ns;
    const std::string_view family = collective_display_family(event, anchor);
    std::string element(event.role.empty() ? anchor.role : event.role);
    std::string label(collective_display_label(event, anchor));
    // A collective gets the element "collective:family:op" and an interned op_type. Any other
    // anchor gets "role:family:label" and keeps op_type at kNoRow.
    if (is_collective_observation(event, anchor)) {
      label = normalize_collective_op_type(family, label);
      facts.op_type = interner_.intern(label);
      element = "collective";
    }
    element += ':';
    element += family;
    element += ':';
    element += label;
    facts.element = interner_.intern(std::move(element));
  }
  return facts.event == kNoRow ? kNoRow : position;
}

}  // namespace quillmoth::collective_detail
