#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "model/event_reconciliation_types.hpp"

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

// When two observations of a profile are one piece of work: the fields of
// its record, checked. Default-constructed it is the unloaded policy (empty
// policy_id, no rules); every other is built by the validating constructor,
// whose rules are in rule order: priority descending, equal priorities in
// the order given.
struct EventReconciliationPolicy : EventReconciliationPolicyRecord {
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
