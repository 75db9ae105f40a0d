#pragma once

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillmoth {

// The first words of the text ids that name rows of the output tables: a
// prefix and a number in decimal ("event-12", "graph-body-member-3"). Rows
// written by different stages, and the views over them, join on equal text,
// so every stage builds and reads these ids from the constants below.

// Profile rows.
inline constexpr std::string_view kEventIdPrefix = "event-";
inline constexpr std::string_view kAnchorIdPrefix = "anchor-";
inline constexpr std::string_view kTaskIdPrefix = "task-";
inline constexpr std::string_view kRawSourceIdPrefix = "raw-source-";
inline constexpr std::string_view kReportNodeIdPrefix = "node-";
inline constexpr std::string_view kBubbleIdPrefix = "bubble-";

// Graph launches, their bodies and replays.
inline constexpr std::string_view kGraphLaunchIdPrefix = "graph-launch-";
inline constexpr std::string_view kGraphLaunchOccurrenceIdPrefix = "graph-launch-occurrence-";
inline constexpr std::string_view kGraphBodyMemberIdPrefix = "graph-body-member-";
inline constexpr std::string_view kReplayUnitIdPrefix = "replay-unit-";
inline constexpr std::string_view kAclGraphTemplateIdPrefix = "aclgraph-template-";
inline constexpr std::string_view kAclGraphReplayUnitIdPrefix = "aclgraph-replay-unit-";
inline constexpr std::string_view kNativeGraphTemplateIdPrefix = "native-graph-template-";
inline constexpr std::string_view kAclGraphReconstructionRegionIdPrefix = "aclgraph-reconstruction-region-";
inline constexpr std::string_view kAclGraphCompositionCandidateIdPrefix = "aclgraph-composition-candidate-";
inline constexpr std::string_view kReplayCostUnitIdPrefix = "replay-cost-unit-";
inline constexpr std::string_view kReplayCostIssueIdPrefix = "replay-cost-issue-";
inline constexpr std::string_view kReplayCostAggregateIdPrefix = "replay-cost-aggregate-";
inline constexpr std::string_view kReplayBodyPatternRunIdPrefix = "replay-body-pattern-run-";
inline constexpr std::string_view kReplayBodyPatternIssueIdPrefix = "replay-body-pattern-issue-";
inline constexpr std::string_view kReplayBodyDomainIdPrefix = "replay-body-domain-";

// Runtime-device relations.
inline constexpr std::string_view kRuntimeCallIdPrefix = "runtime-call-";
inline constexpr std::string_view kRuntimeDeviceRelationIdPrefix = "runtime-device-relation-";
inline constexpr std::string_view kDeviceWorkEventIdPrefix = "device-work-event-";
inline constexpr std::string_view kDeviceWorkGraphLaunchIdPrefix = "device-work-graph-launch-";
inline constexpr std::string_view kAnchorHostIntervalIdPrefix = "anchor-host-interval-";

// Evidence roles and event reconciliation.
inline constexpr std::string_view kReconciliationDecisionIdPrefix = "reconciliation-decision-";
inline constexpr std::string_view kProtectedIntervalIdPrefix = "protected-interval-";
inline constexpr std::string_view kRoleDecisionIdPrefix = "role-decision-";
inline constexpr std::string_view kRoleIssueIdPrefix = "role-issue-";

// Sets `out` to `prefix` and `number` in decimal, reusing its storage, for
// writers that format several ids per row of large tables.
inline void assign_prefixed_id(std::string& out, std::string_view prefix, std::uint64_t number) {
  char digits[20];
  const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
  out.assign(prefix);
  out.append(digits, end);
}

// `prefix` and `number` in decimal.
inline std::string prefixed_id(std::string_view prefix, std::uint64_t number) {
  std::string text;
  assign_prefixed_id(text, prefix, number);
  return text;
}

// The number of a text id made by prefixed_id with `prefix`; nothing when the
// text has another prefix, no digits, anything after them or a number beyond
// 32 bits.
inline std::optional<std::uint32_t> parse_prefixed_id(std::string_view text, std::string_view prefix) {
  if (!text.starts_with(prefix)) return std::nullopt;
  text.remove_prefix(prefix.size());
  std::uint32_t value = 0;
  const auto [stop, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || stop != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace quillmoth
