#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "anchors/cost_attribution.hpp"
#include "anchors/task_classification.hpp"
#include "model/native_ir.hpp"
#include "rules_config/rule_policy_set.hpp"

namespace quillmoth {

// The auxiliary events linked to one anchor (a row of
// quillmoth_anchor_aux_slot; fields in column order).
struct AnchorAuxSlotRow {
  std::string anchor_id;                // kAnchorIdPrefix + N
  std::uint32_t db_idx = 0;
  std::uint32_t device_id = 0;          // the anchor's device
  std::uint32_t anchor_idx = 0;         // AnchorId + 1
  std::uint32_t anchor_step_idx = 0;    // the anchor's trace event, kNoEventStepIdx without one
  std::uint32_t aux_start_step_idx = 0;  // smallest TraceEventId linked
  std::uint32_t aux_end_step_idx = 0;    // largest TraceEventId linked
  std::uint32_t aux_event_count = 0;
  double aux_dur_us = 0.0;              // sum of the links' durations
  std::string_view raw_json;            // always empty
};

// One auxiliary event linked to an anchor (a row of quillmoth_aux_link;
// fields in column order). `aux_kind` views the profile's symbol table.
struct AuxLinkRow {
  std::string anchor_id;     // kAnchorIdPrefix + N
  std::string aux_event_id;  // kEventIdPrefix + N
  std::uint32_t db_idx = 0;
  std::uint32_t device_id = 0;  // the event's device
  std::uint32_t aux_order = 0;  // 1 for the anchor's first link, in event order
  std::uint32_t aux_step_idx = 0;  // the event's TraceEventId
  std::string_view link_type = "prelude";
  std::string_view reason = "unanchored_event_before_anchor";
  std::string_view aux_kind;  // the event's raw name, empty without one
  double aux_dur_us = 0.0;
  std::string_view raw_json;  // always empty
};

// The auxiliary events of a profile linked to anchors: one slot per anchor
// with at least one link, in AnchorId order, and one link per linked event,
// in TraceEventId order.
struct AnchorWindows {
  std::vector<AnchorAuxSlotRow> aux_slots;
  std::vector<AuxLinkRow> aux_links;
};

// Links every trace event that is no anchor's, no runtime call's and no
// reconciliation duplicate (and, with a mask, is attributed) to the first
// anchor of its device, by start time then AnchorId, that starts at or after
// the event ends; an event ending after its device's last anchor starts, or
// on a device without anchors, stays unlinked. Among anchors of equal start
// only the first by AnchorId receives links.
// Throws std::invalid_argument "AnchorRow trace_event_id is out of range";
// a mask shorter than the trace events throws std::out_of_range
// "cost-attribution event id is out of range"; a raw name outside the
// symbol table throws "SymbolId is out of range".
AnchorWindows assign_anchor_windows(const NativeIr& profile, std::uint32_t db_idx, const CostAttributionMask* mask);

// The windows of every remaining event, without a mask.
AnchorWindows build_anchor_windows(const NativeIr& profile, std::uint32_t db_idx);

// The windows of the events attribute_cost attributes under the rule set
// (the caller's copy); `classified` as for attribute_cost. Failures of
// attribute_cost pass through.
AnchorWindows build_attributed_anchor_windows(const NativeIr& profile, RulePolicySet rules, std::uint32_t db_idx,
                                              const TaskClassifications* classified = nullptr);

}  // namespace quillmoth
