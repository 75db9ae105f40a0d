#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/native_ir.hpp"

namespace quillmoth {

// The verdict on every exact graph replay unit of a profile, the cost of each
// launch that resolves completely and of each of its body members, the cost
// of each body position over all replays, and the problems met on the way.
// Inconsistent profile rows become issues and reason codes, never throws.

struct ReplayCostStream {
  std::uint32_t stream_id = 0;
  std::uint32_t lane_ordinal = 0;  // of the stream's first member
  bool lane_consistent = true;     // every member has that lane ordinal
  std::uint32_t member_count = 0;
  std::int64_t task_sum_ns = 0;
  std::int64_t busy_union_ns = 0;
  std::int64_t compute_ns = 0;
  std::int64_t communication_ns = 0;
  std::int64_t data_move_ns = 0;
};

struct ReplayCostLaunch {
  ReplayUnitLaunchMemberId launch_member_id;
  std::uint32_t member_order = 0;
  GraphLaunchOccurrenceId graph_launch_occurrence_id;  // as recorded
  ReplayCompositionSlotId composition_slot_id;         // as recorded
  SlotRole slot_role = SlotRole::unclassified;         // 0 until the slot resolves
  std::uint32_t slot_order = 0;
  ReplayBodyTemplateId replay_body_template_id;  // invalid until the slot resolves
  GraphLaunchBodyId body_id;                     // valid only when supported
  bool supported = false;
  std::string_view reason_code;  // first failed check; empty when supported
  std::uint32_t member_count = 0;
  std::int64_t task_sum_ns = 0;
  std::int64_t busy_union_ns = 0;
  std::int64_t envelope_ns = 0;
  std::int64_t compute_ns = 0;
  std::int64_t communication_ns = 0;
  std::int64_t data_move_ns = 0;
  std::vector<ReplayCostStream> streams;  // ascending stream_id; supported launches only
};

struct ReplayCostUnit {
  ReplayUnitId replay_unit_id;
  GraphTemplateId graph_template_id;  // as recorded, also when invalid
  SourceRefId source_ref_id;
  std::uint32_t launch_member_count = 0;
  std::uint32_t resolved_launch_count = 0;
  bool all_launches_resolved = false;
  std::vector<std::string_view> reason_codes;  // ascending, each once
  std::vector<ReplayCostLaunch> launches;      // by (member_order, launch_member_id)
};

// "supported" when every launch resolved, "partial" when some did,
// "unsupported" otherwise (no launch members included).
std::string_view replay_unit_support_status(const ReplayCostUnit& unit);

struct ReplayCostMember {
  ReplayUnitId replay_unit_id;
  ReplayUnitLaunchMemberId launch_member_id;
  std::uint32_t member_order = 0;
  GraphLaunchOccurrenceId graph_launch_occurrence_id;
  ReplayCompositionSlotId composition_slot_id;
  SlotRole slot_role = SlotRole::unclassified;
  WorkKind kind = WorkKind::compute;
  bool scheduled_work_share_supported = false;
  std::uint32_t slot_order = 0;
  ReplayBodyTemplateId replay_body_template_id;
  GraphLaunchBodyId body_id;
  GraphLaunchBodyMemberId body_member_id;
  std::uint32_t device_id = 0;
  std::uint32_t stream_id = 0;
  std::uint32_t lane_ordinal = 0;
  std::uint32_t task_ordinal = 0;
  TaskId task_id;
  TraceEventId trace_event_id;
  SourceRefId source_ref_id;
  SymbolId identity;  // op_name, else comm_name; invalid when neither or out of range
  std::int64_t raw_task_id = 0;
  std::int64_t start_ns = 0;
  std::int64_t end_ns = 0;
  std::int64_t duration_ns = 0;
  std::int64_t relative_start_ns = 0;  // from the launch start (earliest member start)
  std::int64_t relative_end_ns = 0;
  std::int64_t scheduled_work_share_ppm = 0;
  std::int64_t scheduled_work_denominator_body_task_sum_ns = 0;
};

// The single aggregation scope: every slot role of a position collapsed.
enum class AggregationScope : std::uint8_t { role_collapsed = 0 };

struct ReplayCostAggregate {
  GraphTemplateId graph_template_id;
  std::uint32_t device_id = 0;
  SlotRole slot_role = SlotRole::unclassified;
  AggregationScope aggregation_scope = AggregationScope::role_collapsed;
  ReplayBodyTemplateId replay_body_template_id;
  std::uint32_t stream_id = 0;
  std::uint32_t task_ordinal = 0;
  SymbolId identity;
  WorkKind kind = WorkKind::compute;  // of the first contributor
  std::uint32_t member_occurrence_count = 0;
  std::uint32_t replay_unit_count = 0;
  std::uint32_t launch_member_count = 0;
  bool kind_consistent = true;
  bool lane_consistent = true;
  bool distribution_supported = true;
  bool scheduled_work_share_supported = false;
  std::int64_t duration_p25_ns = 0;
  std::int64_t duration_median_ns = 0;
  std::int64_t duration_p75_ns = 0;
  std::int64_t scheduled_work_share_ppm = 0;
  std::int64_t scheduled_work_denominator_body_task_sum_ns = 0;
};

struct ReplayCostIssue {
  std::string code;
  ReplayUnitId replay_unit_id;                // invalid: no unit
  ReplayUnitLaunchMemberId launch_member_id;  // invalid: no launch
  std::string detail;
};

struct ExactReplayAnalysis {
  std::vector<ReplayCostUnit> units;  // unit i has replay_unit_id i
  std::vector<ReplayCostMember> members;
  std::vector<ReplayCostAggregate> aggregates;
  std::vector<ReplayCostIssue> issues;  // in the order raised
  std::vector<std::string> reason_codes;  // "no_replay_units" for a profile without units
  std::uint32_t resolved_launch_count = 0;
  std::uint32_t unresolved_launch_count = 0;
  std::uint32_t supported_unit_count = 0;
  std::uint32_t partial_unit_count = 0;
  std::uint32_t unsupported_unit_count = 0;

  void add_issue(std::string code, ReplayUnitId replay_unit_id, ReplayUnitLaunchMemberId launch_member_id,
                 std::string detail) {
    issues.push_back({std::move(code), replay_unit_id, launch_member_id, std::move(detail)});
  }
};

ExactReplayAnalysis validate_exact_replay_units(const NativeIr& profile);

// Vocabulary shared with the replay cost and replay-body writers.
inline std::string_view slot_role_name(SlotRole role) { return slot_role_text(role); }
inline std::string_view work_kind_name(WorkKind kind) { return work_kind_text(kind); }
inline std::string_view aggregation_scope_name() { return "role_collapsed"; }

// The key an aggregate is ordered by: template, device, slot role, body
// template, stream, task ordinal, identity, all unsigned.
bool aggregate_key_less(const ReplayCostAggregate& a, const ReplayCostAggregate& b);

// Statistics of the analysis.

// floor(numerator * 1000000 / denominator) without a wider product; throws
// std::invalid_argument "scheduled-work share numerator exceeds its
// denominator" when numerator > denominator. The denominator is never 0.
std::uint64_t scheduled_work_share_ppm(std::uint64_t numerator, std::uint64_t denominator);

// Length of the union of [start, end) intervals; touching intervals merge,
// a reversed pair adds nothing of its own. At least one interval. A union
// longer than INT64_MAX ns is held at INT64_MAX.
std::int64_t interval_union_length(std::vector<std::pair<std::int64_t, std::int64_t>> intervals);

// The element at (q * (n - 1) + 2) / 4 of the sorted values; 0 when empty.
std::int64_t pick_quartile(std::vector<std::int64_t>& values, std::uint32_t quartile);

// The median of the values (sorted in place), the floor of the mean of the
// two middle ones for an even count; 0 when empty.
std::int64_t pick_median(std::vector<std::int64_t>& values);

// A body member with its task and the task's trace event, all resolved.
struct ResolvedBodyMember {
  const GraphLaunchBodyMemberRow* member = nullptr;
  const TaskRow* task = nullptr;
  const TraceEventRow* event = nullptr;
};

struct BodySummary {
  std::uint32_t member_count = 0;
  std::int64_t task_sum_ns = 0;
  std::int64_t busy_union_ns = 0;
  std::int64_t envelope_ns = 0;
  std::int64_t compute_ns = 0;
  std::int64_t communication_ns = 0;
  std::int64_t data_move_ns = 0;
  bool sums_clipped = false;  // a duration or sum passed INT64_MAX ns and is held there
};

// Clipped durations summed, in total and by kind, their busy union and the
// span from the first start to the last end.
BodySummary summarize_body_members(const std::vector<ResolvedBodyMember>& members);

// The summary of one stream's members (in member order) appended to `streams`.
void append_stream_summary(const std::vector<ResolvedBodyMember>& stream_members,
                           std::vector<ReplayCostStream>& streams);

}  // namespace quillmoth
