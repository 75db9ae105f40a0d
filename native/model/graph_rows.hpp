#pragma once

#include <cstdint>
#include <string_view>

#include "model/ids.hpp"

namespace quillmoth {

// One distinct graph: what a replay unit replays.
struct GraphTemplateRow {
  GraphTemplateId id;
  SourceRefId source_ref_id;
  std::uint64_t body_sequence_hash = 0;
  std::uint32_t capture_group_size = 0;
};

// One distinct capture-slot text (the operator calls inside one capture window).
struct GraphSlotTemplateRow {
  GraphSlotTemplateId id;
  SourceRefId source_ref_id;
  std::uint64_t text_hash = 0;
  SymbolId text_symbol;
};

// One ACLGraph capture: a model captured on a device.
struct CapturedGraphInstanceRow {
  CapturedGraphInstanceId id;
  SourceRefId source_ref_id;
  std::int64_t source_row_id = 0;
  std::uint32_t device_id = 0;
  std::int64_t model_id = -1;
  std::int64_t capture_timestamp = -1;
  std::int64_t capture_slot_index = -1;
  GraphSlotTemplateId graph_slot_template_id;
  std::uint32_t captured_stream_count = 0;
  bool slots_aligned = false;
};

// One stream taking part in a capture.
struct CapturedGraphStreamRow {
  CapturedGraphStreamId id;
  CapturedGraphInstanceId captured_graph_instance_id;
  SourceRefId source_ref_id;
  std::int64_t source_row_id = 0;
  std::int64_t original_stream_id = -1;
  std::int64_t stream_id = 0;
};

// How a launch was matched to its host call; other values read as "unmatched".
enum class HostMatchPolicy : std::uint8_t {
  unmatched = 0,
  notify_completion_adjacent = 1,
  notify_ordered_fallback = 2,
  cuda_runtime_correlation = 3,
};

// How a launch's captured graph instance was found; other values read as "none".
enum class IdentityAssociation : std::uint8_t {
  none = 0,
  record_model_id = 1,
  record_model_stream = 2,
  cuda_graph_node_set = 3,
};

// One observed launch (replay) of a graph on a device.
struct GraphLaunchOccurrenceRow {
  GraphLaunchOccurrenceId id;
  SourceRefId source_ref_id;
  SourceRefId host_api_source_ref_id;
  std::uint32_t device_id = 0;
  std::int64_t host_api_source_row_id = -1;
  std::int64_t correlation_id = -1;
  std::int64_t record_connection_id = -1;
  std::int64_t model_id = -1;
  StreamId launch_stream_id;
  StreamId capture_stream_id;
  CapturedGraphInstanceId captured_graph_instance_id;
  TaskId model_execute_task_id;
  TaskId notify_wait_task_id;
  TaskId notify_record_task_id;
  std::int64_t start_ns = 0;
  std::int64_t end_ns = 0;
  std::int64_t notify_gap_ns = -1;
  HostMatchPolicy host_match_policy = HostMatchPolicy::unmatched;
  IdentityAssociation identity_association = IdentityAssociation::none;
};

// One host launch batch: the executions between two synchronisations on one host thread.
struct GraphLaunchActivityRow {
  GraphLaunchActivityId id;
  SourceRefId source_ref_id;
  std::uint64_t global_tid = 0;
  std::int64_t first_execute_rowid = 0;
  std::int64_t last_execute_rowid = 0;
  std::int64_t synchronize_rowid = -1;
  SymbolId synchronize_api;
  std::int64_t start_ns = 0;
  std::int64_t end_ns = 0;
  std::uint32_t execute_count = 0;
  std::uint32_t member_count = 0;
  bool unterminated = false;
};

struct GraphLaunchActivityMemberRow {
  GraphLaunchActivityMemberId id;
  GraphLaunchActivityId graph_launch_activity_id;
  GraphLaunchOccurrenceId graph_launch_occurrence_id;
  std::uint32_t execute_index = 0;
};

// What the lanes of a body template stand for; other values read as "unknown".
enum class LaneBasis : std::uint8_t {
  model_stream = 0,
  captured_stream_set = 1,
  cuda_graph = 2,
};

// One distinct device body shape, shared by launches.
struct ReplayBodyTemplateRow {
  ReplayBodyTemplateId id;
  SourceRefId source_ref_id;
  std::uint64_t body_sequence_hash = 0;
  SymbolId label;
  std::uint32_t compute_member_count = 0;
  std::uint32_t communication_member_count = 0;
  std::uint32_t data_move_member_count = 0;
  std::uint32_t lane_count = 0;
  LaneBasis lane_basis = LaneBasis::model_stream;
};

// The device work of one launch.
struct GraphLaunchBodyRow {
  GraphLaunchBodyId id;
  GraphLaunchOccurrenceId graph_launch_occurrence_id;
  ReplayBodyTemplateId replay_body_template_id;
  TaskId first_task_id;
  TaskId last_task_id;
  std::uint32_t compute_member_count = 0;
  std::uint32_t communication_member_count = 0;
  std::uint32_t data_move_member_count = 0;
  std::uint32_t lane_count = 0;
};

// The kind of device work of a body member; other values read as "compute".
enum class WorkKind : std::uint8_t {
  compute = 0,
  communication = 1,
  data_move = 2,
};

// One device task of a launch body.
struct GraphLaunchBodyMemberRow {
  GraphLaunchBodyMemberId id;
  GraphLaunchBodyId graph_launch_body_id;
  TaskId task_id;
  std::uint32_t lane_ordinal = 0;
  std::uint32_t task_ordinal = 0;
  WorkKind work_kind = WorkKind::compute;
  std::int64_t graph_node_id = -1;
  std::int64_t original_graph_node_id = -1;
};

enum class CompositionIdentityPolicy : std::uint8_t {
  captured_graph_instance = 0,
  graph_connection = 1,
  unavailable = 2,
  cuda_graph_node_set = 3,
};

enum class CompositionOrderPolicy : std::uint8_t {
  device_execution_order = 0,
  host_submission_order = 1,
};

enum class CompositionShapePolicy : std::uint8_t {
  unclassified = 0,
  head_repeated_layer_tail = 1,
  single_graph = 2,
};

enum class CompositionBoundaryPolicy : std::uint8_t {
  exact_periodic_suffix = 0,
  exact_one_shot_leading_composition = 1,
  incomplete_launch_evidence = 2,
  direct_observed_graph_launch = 3,
};

enum class ReplayCompositionStatus : std::uint8_t {
  recognized_complete_pattern = 0,
  unrecognized_leading_context = 1,
  unrecognized_incomplete_tail = 2,
  unrecognized_missing_body_evidence = 3,
  unrecognized_body_mismatch = 4,
  unrecognized_missing_completion_evidence = 5,
  unrecognized_missing_body_capability = 6,
  unrecognized_ambiguous_launch_evidence = 7,
  unrecognized_insufficient_repeat_evidence = 8,
};

// One stretch of launches found to follow a pattern.
struct ReplayCompositionCandidateRow {
  ReplayCompositionCandidateId id;
  SourceRefId source_ref_id;
  std::uint32_t device_id = 0;
  GraphLaunchOccurrenceId first_launch_occurrence_id;
  GraphLaunchOccurrenceId pattern_first_launch_occurrence_id;
  std::uint32_t segment_launch_count = 0;
  std::uint32_t leading_launch_count = 0;
  std::uint32_t pattern_length = 0;
  std::uint32_t full_repeat_count = 0;
  std::uint32_t trailing_launch_count = 0;
  std::uint64_t evidence_hash = 0;
  CompositionIdentityPolicy identity_policy = CompositionIdentityPolicy::captured_graph_instance;
  CompositionOrderPolicy order_policy = CompositionOrderPolicy::device_execution_order;
  CompositionShapePolicy shape_policy = CompositionShapePolicy::unclassified;
  CompositionBoundaryPolicy boundary_policy = CompositionBoundaryPolicy::exact_periodic_suffix;
};

// The part of a composition pattern a slot plays; other values read as
// "unclassified".
enum class SlotRole : std::uint8_t {
  unclassified = 0,
  head = 1,
  layer = 2,
  tail = 3,
  graph = 4,
  cuda_graph = 5,
  generic_slot = 6,
};

// One position of a candidate's pattern.
struct ReplayCompositionSlotRow {
  ReplayCompositionSlotId id;
  ReplayCompositionCandidateId candidate_id;
  std::uint32_t slot_index = 0;
  CapturedGraphInstanceId captured_graph_instance_id;
  GraphSlotTemplateId graph_slot_template_id;
  ReplayBodyTemplateId replay_body_template_id;
  SlotRole slot_role = SlotRole::unclassified;
  std::int64_t record_connection_id = -1;
};

// One contiguous run of launches of a candidate (leading context, one repeat, or the tail).
struct ReplayCompositionRegionRow {
  ReplayCompositionRegionId id;
  ReplayCompositionCandidateId candidate_id;
  std::uint32_t region_order = 0;
  GraphLaunchOccurrenceId first_launch_occurrence_id;
  GraphLaunchOccurrenceId last_launch_occurrence_id;
  std::int64_t start_ns = 0;
  std::int64_t end_ns = 0;
  std::uint32_t observed_launch_count = 0;
  std::uint32_t expected_launch_count = 0;
  ReplayCompositionStatus status = ReplayCompositionStatus::recognized_complete_pattern;
};

struct ReplayCompositionRegionMemberRow {
  ReplayCompositionRegionMemberId id;
  ReplayCompositionRegionId region_id;
  std::uint32_t member_order = 0;
  GraphLaunchOccurrenceId graph_launch_occurrence_id;
  std::int64_t slot_index = -1;  // -1: the launch fills no slot
};

// One recognised replay of a graph. A unit with a composition region is exact.
struct ReplayUnitRow {
  ReplayUnitId id;
  GraphTemplateId graph_template_id;
  SourceRefId source_ref_id;
  AnchorId first_anchor_id;
  AnchorId last_anchor_id;
  TraceEventId launch_trace_event_id;
  ReplayCompositionRegionId replay_composition_region_id;
};

struct ReplayUnitLaunchMemberRow {
  ReplayUnitLaunchMemberId id;
  ReplayUnitId replay_unit_id;
  std::uint32_t member_order = 0;
  GraphLaunchOccurrenceId graph_launch_occurrence_id;
  ReplayCompositionSlotId replay_composition_slot_id;
};

std::string_view composition_identity_policy_name(CompositionIdentityPolicy policy);
std::string_view composition_order_policy_name(CompositionOrderPolicy policy);
std::string_view composition_shape_policy_name(CompositionShapePolicy policy);
std::string_view composition_boundary_policy_name(CompositionBoundaryPolicy policy);
std::string_view replay_composition_status_name(ReplayCompositionStatus status);
std::string_view slot_role_text(SlotRole slot_role);
std::string_view work_kind_text(WorkKind work_kind);
std::string_view host_match_policy_text(HostMatchPolicy policy);
std::string_view identity_association_text(IdentityAssociation association);
std::string_view lane_basis_text(LaneBasis lane_basis);

// Whether a composition candidate's counts describe an exact replay.
bool is_exact_composition_candidate(const ReplayCompositionCandidateRow& candidate);

}  // namespace quillmoth
