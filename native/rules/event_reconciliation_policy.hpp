#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quillmoth {

struct PolicySource;

inline constexpr std::string_view kEventReconciliationSchemaV1 = "quillmoth.event-reconciliation-policy/v1";
inline constexpr std::string_view kEventReconciliationSchemaV2 = "quillmoth.event-reconciliation-policy/v2";
inline constexpr std::string_view kUnmatchedIndependent = "independent";
inline constexpr std::string_view kReconciliationTaskDomain = "task";
inline constexpr std::string_view kReconciliationCommunicationDomain = "task+communication_op";
inline constexpr std::string_view kReconciliationTaskIdentity =
    "same_source_ref,device,stream,raw_task_id,raw_connection_id";
inline constexpr std::string_view kReconciliationCommunicationIdentity = "same_input,device,unique_containment";

// One rule of an event-reconciliation manifest. A task rule pairs the timing
// envelope of a task type (no operator fields, the generic context id) with
// its semantic detail (operator fields, the concrete context id); a
// task+communication_op rule pairs a communication operation whose name has
// the prefix with the one task of the op type that contains it.
struct EventReconciliationRule {
  std::int32_t priority = 0;
  std::string rule_id;
  std::string provider_scope;  // "ascend" or "any"
  std::string source_domain;   // "task" or "task+communication_op"
  std::string task_type;
  std::int64_t generic_context_id = 0;
  std::int64_t concrete_context_id = 0;
  double min_contained_fraction = 0.0;
  std::string task_op_type;
  std::string communication_op_name_prefix;
  std::string identity_policy;
  std::string note;
  std::string rule_origin;
  std::string rule_origin_sha256;
  std::uint64_t source_line = 0;
};

// When two observations of a profile are one piece of work. Default-
// constructed it is the unloaded policy (empty policy_id, no rules); every
// other is built by the validating constructor, whose rules are in rule
// order: priority descending, equal priorities in the order given.
struct EventReconciliationPolicy {
  std::string manifest_schema;
  std::string policy_id;
  std::string policy_version;
  std::string source_manifest;
  std::string manifest_sha256;
  std::string unmatched_behavior = std::string(kUnmatchedIndependent);
  std::vector<EventReconciliationRule> rules;

  EventReconciliationPolicy() = default;
  EventReconciliationPolicy(std::string manifest_schema, std::string policy_id, std::string policy_version,
                            std::string source_manifest, std::string manifest_sha256, std::string unmatched_behavior,
                            std::vector<EventReconciliationRule> rules);
};

// Checks the rules in the order given; throws std::invalid_argument at the
// first fault.
void validate_event_reconciliation_rules(const std::vector<EventReconciliationRule>& rules);

// The value of a "# KEY=value" (or "#KEY=value") line; the first such line
// wins. Throws when no line gives the key.
std::string read_manifest_metadata(const PolicySource& source, const std::string& key);

// Reads the lines of an "event_reconciliation" policy file (schema v1 or v2).
EventReconciliationPolicy parse_event_reconciliation_manifest(const PolicySource& source);

// Loads a manifest file (TAB-separated, or YAML by its extension).
EventReconciliationPolicy load_event_reconciliation_manifest(const std::string& path);

// The manifest QUILLMOTH_EVENT_RECONCILIATION_RULES names, else the first
// default file found; `invocation_path` may be empty.
EventReconciliationPolicy load_default_event_reconciliation_manifest(const std::string& invocation_path);

// The base's rules with each overlay rule replacing the base rules of its id
// (or added), validated and ordered again.
EventReconciliationPolicy extend_event_reconciliation_policy(const EventReconciliationPolicy& base,
                                                             const EventReconciliationPolicy& overlay);

}  // namespace quillmoth
