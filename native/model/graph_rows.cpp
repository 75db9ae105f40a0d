/*
 * Maps the composition, slot, work-kind, host-match, identity and lane enumerations to the words
 * written for them, and judges whether a replay composition candidate's counts describe an exact
 * composition. Each name function switches over its enumerators and returns a fixed word after the
 * switch for any value outside them. In every function except lane_basis_text, that fallback word
 * is also one enumerator's word, so such a value prints as that enumerator.
 */
#include "model/graph_rows.hpp"

namespace quillmoth {

std::string_view composition_identity_policy_name(CompositionIdentityPolicy policy) {
  switch (policy) {
    case CompositionIdentityPolicy::captured_graph_instance: return "captured_graph_instance";
    case CompositionIdentityPolicy::graph_connection: return "graph_connection";
    case CompositionIdentityPolicy::unavailable: return "unavailable";
    case CompositionIdentityPolicy::cuda_graph_node_set: return "cuda_graph_node_set";
  }
  return "graph_connection";
}

std::string_view composition_order_policy_name(CompositionOrderPolicy policy) {
  switch (policy) {
    case CompositionOrderPolicy::device_execution_order: return "device_execution_order";
    case CompositionOrderPolicy::host_submission_order: return "host_submission_order";
  }
  return "device_execution_order";
}

std::string_view composition_shape_policy_name(CompositionShapePolicy policy) {
  switch (policy) {
    case CompositionShapePolicy::unclassified: return "unclassified";
    case CompositionShapePolicy::head_repeated_layer_tail: return "head_repeated_layer_tail";
    case CompositionShapePolicy::single_graph: return "single_graph";
  }
  return "unclassified";
}

std::string_view composition_boundary_policy_name(CompositionBoundaryPolicy policy) {
  switch (policy) {
    case CompositionBoundaryPolicy::exact_periodic_suffix: return "exact_periodic_suffix";
    case CompositionBoundaryPolicy::exact_one_shot_leading_composition:
      return "exact_one_shot_leading_composition";
    case CompositionBoundaryPolicy::incomplete_launch_evidence: return "incomplete_launch_evidence";
    case CompositionBoundaryPolicy::direct_observed_graph_launch: return "direct_observed_graph_launch";
  }
  return "exact_periodic_suffix";
}

std::string_view replay_composition_status_name(ReplayCompositionStatus status) {
  switch (status) {
    case ReplayCompositionStatus::recognized_complete_pattern: return "recognized_complete_pattern";
    case ReplayCompositionStatus::unrecognized_leading_context: return "unrecognized_leading_context";
    case ReplayCompositionStatus::unrecognized_incomplete_tail: return "unrecognized_incomplete_tail";
    case ReplayCompositionStatus::unrecognized_missing_body_evidence:
      return "unrecognized_missing_body_evidence";
    case ReplayCompositionStatus::unrecognized_body_mismatch: return "unrecognized_body_mismatch";
    case ReplayCompositionStatus::unrecognized_missing_completion_evidence:
      return "unrecognized_missing_completion_evidence";
    case ReplayCompositionStatus::unrecognized_missing_body_capability:
      return "unrecognized_missing_body_capability";
    case ReplayCompositionStatus::unrecognized_ambiguous_launch_evidence:
      return "unrecognized_ambiguous_launch_evidence";
    case ReplayCompositionStatus::unrecognized_insufficient_repeat_evidence:
      return "unrecognized_insufficient_repeat_evidence";
  }
  return "unrecognized_incomplete_tail";
}

std::string_view slot_role_text(SlotRole slot_role) {
  switch (slot_role) {
    case SlotRole::head: return "head";
    case SlotRole::layer: return "layer";
    case SlotRole::tail: return "tail";
    case SlotRole::graph: return "graph";
    case SlotRole::cuda_graph: return "cuda_graph";
    case SlotRole::generic_slot: return "generic_slot";
    // unclassified breaks out so that it shares the return below with any undeclared value;
    // host_match_policy_text and identity_association_text do the same.
    case SlotRole::unclassified: break;
  }
  return "unclassified";
}

std::string_view work_kind_text(WorkKind work_kind) {
  switch (work_kind) {
    case WorkKind::communication: return "communication";
    case WorkKind::data_move: return "data_move";
    // compute is both a listed case and the fallback word.
    case WorkKind::compute: break;
  }
  return "compute";
}

std::string_view host_match_policy_text(HostMatchPolicy policy) {
  switch (policy) {
    case HostMatchPolicy::notify_completion_adjacent: return "notify_completion_adjacent";
    case HostMatchPolicy::notify_ordered_fallback: return "notify_ordered_fallback";
    case HostMatchPolicy::cuda_runtime_correlation: return "cuda_runtime_correlation";
    case HostMatchPolicy::unmatched: break;
  }
  return "unmatched";
}

std::string_view identity_association_text(IdentityAssociation association) {
  switch (association) {
    case IdentityAssociation::record_model_id: return "record_model_id";
    case IdentityAssociation::record_model_stream: return "record_model_stream";
    case IdentityAssociation::cuda_graph_node_set: return "cuda_graph_node_set";
    case IdentityAssociation::none: break;
  }
  return "none";
}

std::string_view lane_basis_text(LaneBasis lane_basis) {
  switch (lane_basis) {
    case LaneBasis::model_stream: return "model_stream";
    case LaneBasis::captured_stream_set: return "captured_stream_set";
    case LaneBasis::cuda_graph: return "cuda_graph";
  }
  // No enumerator is written as "unknown"; only a value outside the three declared ones reaches
  // this line.
  return "unknown";
}

// The general checks come first: both launch occurrence ids must be set, identity must be
// available, pattern length and repeat count must be nonzero, and the launch counts must add up.
// Only then does the boundary policy apply its own shape rule.
bool is_exact_composition_candidate(const ReplayCompositionCandidateRow& c) {
  if (!c.first_launch_occurrence_id.valid() || !c.pattern_first_launch_occurrence_id.valid()) return false;
  if (c.identity_policy == CompositionIdentityPolicy::unavailable) return false;
  if (c.pattern_length == 0 || c.full_repeat_count == 0) return false;
  // The sum is computed in 64 bits so that the product cannot wrap. For example, pattern 4,
  // repeats 3, leading 1 and trailing 2 give 15, which must equal segment_launch_count.
  const std::uint64_t expected = std::uint64_t{c.pattern_length} * c.full_repeat_count +
                                 c.leading_launch_count + c.trailing_launch_count;
  if (expected != c.segment_launch_count) return false;
  switch (c.boundary_policy) {
    case CompositionBoundaryPolicy::exact_one_shot_leading_composition:
      // The whole segment must be a single pass of the pattern. For example, pattern 7 with one
      // repeat, no leading or trailing launches, and a segment of 7.
      return c.leading_launch_count == 0 && c.full_repeat_count == 1 && c.trailing_launch_count == 0 &&
             c.pattern_length == c.segment_launch_count;
    case CompositionBoundaryPolicy::direct_observed_graph_launch:
      // A direct graph launch is a one-launch segment that is its own one-launch pattern, repeated
      // once.
      return c.segment_launch_count == 1 && c.full_repeat_count == 1 && c.pattern_length == 1;
    case CompositionBoundaryPolicy::exact_periodic_suffix:
      // A periodic suffix needs at least three full repeats; two repeats with matching counts
      // still fail.
      return c.full_repeat_count > 2;
    default:
      // incomplete_launch_evidence, and any other policy, is never exact.
      return false;
  }
}

}  // namespace quillmoth
