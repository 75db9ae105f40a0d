#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "anchors/row_list.hpp"
#include "anchors/sidecar_anchor_rows.hpp"
#include "anchors/timeline_event_rows.hpp"
#include "loop_tree/report_tree.hpp"

namespace quillmoth {

// One database given to the collective matcher: its timeline events, its
// anchors and the display rows of its loop tree (all devices). The matcher
// only reads them; the event, anchor and node-anchor rows are made when
// read (sourced_rows of the builders' lists, or held_rows) and the display
// nodes are the caller's, which must outlive the input.
struct CollectiveTagMemberInput {
  std::string db_name;  // names the database in member keys and rows; must not be empty
  std::uint32_t db_idx = 0;
  std::uint32_t device_id = 0;  // with db_idx, the member of an input without display nodes
  SourcedRowList<SidecarEventRow> events;
  SourcedRowList<SidecarAnchorRow> anchors;
  std::span<const VizNodeRow> viz_nodes;
  SourcedRowList<VizNodeAnchorRow> viz_node_anchors;
};

// `value` in decimal, filled with '0' on the left to at least `width` digits.
std::string zero_padded_decimal(std::uint64_t value, std::size_t width);

// "rank0.db:db03:dev12": the database name, its index with at least two
// digits and the device.
std::string collective_member_key(const CollectiveTagMemberInput& input, std::uint32_t db_idx,
                                  std::uint32_t device_id);

// What an observation is called: the event's label, raw label or symbol,
// the first that is not empty, else the anchor's label.
std::string_view collective_display_label(const SidecarEventRow& event, const SidecarAnchorRow& anchor);

// The event's family or op type, the first that is not empty, else the
// anchor's family.
std::string_view collective_display_family(const SidecarEventRow& event, const SidecarAnchorRow& anchor);

// Whether an anchored event is a collective operation: its role (the
// anchor's when the event has none) or semantic role says "collective", or
// a communication (or unclassified) one names HCCL or a collective
// operation. Compute work never is.
bool is_collective_observation(const SidecarEventRow& event, const SidecarAnchorRow& anchor);

// "allReduce", "allGather", "allToAll", "reduceScatter" or "broadcast" when
// the family or label names one of them in any case and spelling
// ("all_reduce", "all2all"); otherwise the family (the label when the family
// is empty) with every run of bytes other than ASCII letters and digits as
// one "_" ("send/recv pair" gives "send_recv_pair"), or "collective" when
// nothing is left.
std::string normalize_collective_op_type(std::string_view family, std::string_view label);

// A loop-tree node that stands for a repeated region: kind "repeat" or
// node type "Repeat", exactly.
bool is_repeat_node(const VizNodeRow& node);

}  // namespace quillmoth
