#include "relations/collective_repeat_labels.hpp"

#include <algorithm>
#include <limits>
#include <span>
#include <tuple>

#include "model/join_texts.hpp"
#include "model/sha1.hpp"
#include "relations/collective_index.hpp"

namespace quillmoth {

namespace collective_detail {

namespace {

// One anchored observation of a node's earliest iteration.
struct FirstIterationObservation {
  std::uint32_t anchor_order = 0;
  std::uint32_t anchor = 0;  // position in the input's anchors
};

// What the node-anchor rows of one repeat node id show.
struct RepeatGroupState {
  bool holds_collective = false;
  std::uint32_t first_iteration = std::numeric_limits<std::uint32_t>::max();
  std::vector<FirstIterationObservation> first;  // of `first_iteration`
};

// The length of the shortest unit that, repeated, gives the whole motif:
// the motif's shortest period when that divides its length (prefix
// function, linear), else the whole motif.
std::size_t repeating_unit_length(std::span<const std::uint32_t> motif) {
  const std::size_t n = motif.size();
  if (n == 0) return 0;
  std::vector<std::size_t> border(n, 0);
  for (std::size_t i = 1; i < n; ++i) {
    std::size_t k = border[i - 1];
    while (k > 0 && motif[i] != motif[k]) k = border[k - 1];
    if (motif[i] == motif[k]) ++k;
    border[i] = k;
  }
  const std::size_t period = n - border[n - 1];
  return n % period == 0 ? period : n;
}

std::vector<RepeatGroupState> scan_repeat_groups(CollectiveInputIndex& index) {
  std::vector<RepeatGroupState> groups(index.repeat_group_count());
  for (const VizNodeAnchorRow& row : index.input().viz_node_anchors) {
    const NodeIdEntry entry = index.node_entry_of(row);
    if (entry.repeat_group == kNoRow) continue;
    const std::uint32_t anchor = index.observe(row.anchor_id);
    if (anchor == kNoRow) continue;
    RepeatGroupState& group = groups[entry.repeat_group];
    group.holds_collective = group.holds_collective || index.facts(anchor).collective();
    const auto iteration = static_cast<std::uint32_t>(row.occurrence_idx);
    if (iteration < group.first_iteration) {
      group.first_iteration = iteration;
      group.first.clear();
    }
    if (iteration == group.first_iteration) {
      group.first.push_back({static_cast<std::uint32_t>(row.anchor_order), anchor});
    }
  }
  return groups;
}

// The label of a group's first iteration: its observations in anchor order,
// then start time, anchor index and anchor id.
std::string repeat_label_of(const CollectiveInputIndex& index, RepeatGroupState& group) {
  // Observations of the all-ones iteration only count as a first iteration
  // numbered 0, which none of them is.
  if (group.first_iteration == std::numeric_limits<std::uint32_t>::max()) group.first.clear();
  std::vector<FirstIterationObservation>& first = group.first;
  std::sort(first.begin(), first.end(), [&](const FirstIterationObservation& a, const FirstIterationObservation& b) {
    if (a.anchor_order != b.anchor_order) return a.anchor_order < b.anchor_order;
    const AnchorFacts& fa = index.facts(a.anchor);
    const AnchorFacts& fb = index.facts(b.anchor);
    if (fa.start_ns != fb.start_ns) return fa.start_ns < fb.start_ns;
    if (fa.anchor_idx != fb.anchor_idx) return fa.anchor_idx < fb.anchor_idx;
    if (a.anchor == b.anchor) return false;
    return index.input().anchors[a.anchor].anchor_id < index.input().anchors[b.anchor].anchor_id;
  });
  std::vector<std::uint32_t> motif;
  motif.reserve(first.size());
  for (const FirstIterationObservation& observation : first) motif.push_back(index.facts(observation.anchor).element);
  const std::size_t unit = repeating_unit_length(motif);
  std::vector<std::string_view> elements;
  elements.reserve(unit);
  for (std::size_t i = 0; i < unit; ++i) elements.push_back(index.text(motif[i]));
  const std::string label_text = unit == 0 ? "collectives=" : "motif=" + join_texts(elements, "|");
  return "M" + zero_padded_decimal(unit, 4) + ":" + sha1_hex(label_text).substr(0, 10);
}

}  // namespace

std::vector<CollectiveRepeatRegion> build_repeat_labels(CollectiveInputIndex& index) {
  std::vector<RepeatGroupState> groups = scan_repeat_groups(index);
  std::vector<std::string> labels(groups.size());
  const CollectiveTagMemberInput& input = index.input();
  std::vector<CollectiveRepeatRegion> regions;
  for (const VizNodeRow& node : input.viz_nodes) {
    if (!is_repeat_node(node)) continue;
    const std::uint32_t group = index.node_entry(node.node_id).repeat_group;
    if (!groups[group].holds_collective) continue;
    if (labels[group].empty()) labels[group] = repeat_label_of(index, groups[group]);
    const auto db_idx = static_cast<std::uint32_t>(node.db_idx);
    const auto device_id = static_cast<std::uint32_t>(node.device_id);
    regions.push_back({input.db_name, db_idx, device_id, collective_member_key(input, db_idx, device_id),
                       node.node_id, node.local_node_id, node.first_anchor_idx, labels[group], 0, {}});
  }
  // The node id last: regions alike in every other key (one loop seen in two
  // views) keep one order whatever order their nodes came in, and so one
  // occurrence number each when they are paired.
  std::sort(regions.begin(), regions.end(), [](const CollectiveRepeatRegion& a, const CollectiveRepeatRegion& b) {
    return std::tie(a.db_idx, a.device_id, a.first_anchor_idx, a.local_node_id, a.node_id) <
           std::tie(b.db_idx, b.device_id, b.first_anchor_idx, b.local_node_id, b.node_id);
  });
  return regions;
}

}  // namespace collective_detail

std::vector<CollectiveRepeatRegion> build_repeat_labels(const CollectiveTagMemberInput& input) {
  collective_detail::CollectiveInputIndex index(input);
  return collective_detail::build_repeat_labels(index);
}

}  // namespace quillmoth
