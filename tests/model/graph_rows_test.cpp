/*
 * Checks two parts of the graph rows: `is_exact_composition_candidate`, which accepts a replay
 * composition row only when its launch counts add up in the form its boundary policy requires, and
 * the name functions for each enumeration. The name functions are expected to give a fixed text
 * for an out-of-range value.
 */
#include <gtest/gtest.h>

#include "model/graph_rows.hpp"
#include "model/profile_rows.hpp"

namespace quillmoth {
namespace {

// Builds a row whose occurrence ids are both valid (0 for the first launch, 2 for the pattern's
// first launch). Only the counts and the boundary policy vary, so each case below differs from its
// neighbours only in those arguments.
ReplayCompositionCandidateRow candidate(CompositionBoundaryPolicy boundary, std::uint32_t segment,
                                        std::uint32_t leading, std::uint32_t pattern, std::uint32_t repeats,
                                        std::uint32_t trailing) {
  ReplayCompositionCandidateRow row;
  row.first_launch_occurrence_id = GraphLaunchOccurrenceId{0};
  row.pattern_first_launch_occurrence_id = GraphLaunchOccurrenceId{2};
  row.segment_launch_count = segment;
  row.leading_launch_count = leading;
  row.pattern_length = pattern;
  row.full_repeat_count = repeats;
  row.trailing_launch_count = trailing;
  row.boundary_policy = boundary;
  return row;
}

TEST(ExactCompositionCandidate, CountsAndBoundaryPolicyDecide) {
  using B = CompositionBoundaryPolicy;
  struct Case {
    const char* what;
    ReplayCompositionCandidateRow row;
    bool exact;
  };
  // Same counts as the accepted periodic case. Only the identity policy is changed, so rejecting
  // it shows the identity policy alone can refuse a row.
  ReplayCompositionCandidateRow unavailable = candidate(B::exact_periodic_suffix, 15, 2, 4, 3, 1);
  unavailable.identity_policy = CompositionIdentityPolicy::unavailable;
  ReplayCompositionCandidateRow no_pattern_first = candidate(B::exact_periodic_suffix, 15, 2, 4, 3, 1);
  // A default-constructed occurrence id is what the case list calls invalid. Everything else
  // matches the accepted periodic row.
  no_pattern_first.pattern_first_launch_occurrence_id = GraphLaunchOccurrenceId{};
  // Periodic rows must satisfy segment = leading + pattern × repeats + trailing and have at least
  // three repeats. For example, 2 + 4×3 + 1 = 15 is accepted, while 2 + 4×2 + 1 = 11 adds up but
  // is refused. One-shot rows need no leading or trailing launches, and direct launches need a
  // pattern of 1. The last two cases add up to zero. With 65536 × 65536, the product wraps to 0 in
  // 32 bits, so a sum done in 32 bits would match a segment of 0. Both must still be refused.
  const Case cases[] = {
      {"periodic, three repeats", candidate(B::exact_periodic_suffix, 15, 2, 4, 3, 1), true},
      {"periodic, two repeats", candidate(B::exact_periodic_suffix, 11, 2, 4, 2, 1), false},
      {"periodic, segment does not add up", candidate(B::exact_periodic_suffix, 16, 2, 4, 3, 1), false},
      {"one-shot leading", candidate(B::exact_one_shot_leading_composition, 5, 0, 5, 1, 0), true},
      {"one-shot with a trailing launch", candidate(B::exact_one_shot_leading_composition, 6, 0, 5, 1, 1), false},
      {"direct observed launch", candidate(B::direct_observed_graph_launch, 1, 0, 1, 1, 0), true},
      {"direct launch with pattern 2", candidate(B::direct_observed_graph_launch, 2, 0, 2, 1, 0), false},
      {"incomplete evidence", candidate(B::incomplete_launch_evidence, 15, 2, 4, 3, 1), false},
      {"unknown boundary value", candidate(static_cast<B>(9), 15, 2, 4, 3, 1), false},
      {"identity unavailable", unavailable, false},
      {"pattern-first launch invalid", no_pattern_first, false},
      {"zero repeats", candidate(B::exact_periodic_suffix, 0, 0, 4, 0, 0), false},
      {"32-bit product wraps to zero", candidate(B::exact_periodic_suffix, 0, 0, 65536, 65536, 0), false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_exact_composition_candidate(c.row), c.exact) << c.what;
}

// Each out-of-range cast checks the fallback text its function returns. The fallbacks differ per
// enumeration, for example "exact_periodic_suffix" for the boundary policy and "unknown" for the
// lane basis. A change to any fallback shows up here.
TEST(EnumerationTexts, KnownValuesAndFallbacks) {
  struct Case {
    std::string_view got;
    std::string_view want;
  };
  const Case cases[] = {
      {composition_boundary_policy_name(CompositionBoundaryPolicy::exact_periodic_suffix), "exact_periodic_suffix"},
      {composition_boundary_policy_name(static_cast<CompositionBoundaryPolicy>(200)), "exact_periodic_suffix"},
      {composition_boundary_policy_name(CompositionBoundaryPolicy::direct_observed_graph_launch),
       "direct_observed_graph_launch"},
      {composition_identity_policy_name(static_cast<CompositionIdentityPolicy>(7)), "graph_connection"},
      {composition_identity_policy_name(CompositionIdentityPolicy::cuda_graph_node_set), "cuda_graph_node_set"},
      {replay_composition_status_name(static_cast<ReplayCompositionStatus>(9)), "unrecognized_incomplete_tail"},
      {replay_composition_status_name(ReplayCompositionStatus::unrecognized_insufficient_repeat_evidence),
       "unrecognized_insufficient_repeat_evidence"},
      {composition_shape_policy_name(static_cast<CompositionShapePolicy>(3)), "unclassified"},
      {composition_shape_policy_name(CompositionShapePolicy::head_repeated_layer_tail), "head_repeated_layer_tail"},
      {composition_order_policy_name(static_cast<CompositionOrderPolicy>(2)), "device_execution_order"},
      {composition_order_policy_name(CompositionOrderPolicy::host_submission_order), "host_submission_order"},
      {slot_role_text(SlotRole::tail), "tail"},
      {slot_role_text(static_cast<SlotRole>(99)), "unclassified"},
      {work_kind_text(WorkKind::data_move), "data_move"},
      {work_kind_text(static_cast<WorkKind>(3)), "compute"},
      {lane_basis_text(LaneBasis::captured_stream_set), "captured_stream_set"},
      {lane_basis_text(static_cast<LaneBasis>(3)), "unknown"},
      {clock_domain_text(static_cast<ClockDomain>(2)), "unknown"},
      {protected_interval_kind_text(static_cast<ProtectedIntervalKind>(3)), "unknown"},
      {host_match_policy_text(HostMatchPolicy::notify_ordered_fallback), "notify_ordered_fallback"},
      {host_match_policy_text(static_cast<HostMatchPolicy>(9)), "unmatched"},
      {identity_association_text(IdentityAssociation::record_model_stream), "record_model_stream"},
      {identity_association_text(static_cast<IdentityAssociation>(4)), "none"},
      {runtime_provider_text(RuntimeProvider::ascend), "ascend"},
      {runtime_provider_text(static_cast<RuntimeProvider>(3)), "unknown"},
      {clock_domain_text(ClockDomain::profiler_host), "profiler_host"},
      {correlation_kind_text(static_cast<CorrelationKind>(0)), "unsupported"},
      {correlation_kind_text(CorrelationKind::cuda_correlation_id), "cuda_correlation_id"},
      {protected_interval_kind_text(ProtectedIntervalKind::user_window), "user_window"},
      {protected_interval_boundary_text(IntervalBoundaryPolicy::block_any_overlap), "block_any_overlap"},
      {protected_interval_boundary_text(static_cast<IntervalBoundaryPolicy>(3)), "unknown"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

}  // namespace
}  // namespace quillmoth
