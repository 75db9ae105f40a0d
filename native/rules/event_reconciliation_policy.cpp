/*
 * Turns a policy source into a checked, ordered event-reconciliation policy. The manifest parser
 * reads the schema from the "# key=value" metadata lines and picks the version 1 or version 2
 * header. That header must be the first non-comment line; each later row is parsed into a rule,
 * and then the source hash is stamped on all of them. The policy constructor checks metadata,
 * checks every rule by its source domain and for unique ids, then sorts by priority. Loaders go
 * from a path through load_policy_file to that parser, and overlays merge two built policies by
 * rule id and run the constructor again.
 */
#include "rules/event_reconciliation_policy.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <unordered_set>
#include <utility>

#include "model/sha256.hpp"
#include "rules/default_manifest_search.hpp"
#include "rules/policy_file.hpp"
#include "rules/rule_text.hpp"

namespace quillmoth {

namespace {

// Only the two reconciliation schema texts pass; any other text, empty included, is unsupported.
bool is_supported_schema(std::string_view schema) {
  return schema == kEventReconciliationSchemaV1 || schema == kEventReconciliationSchemaV2;
}

// A task rule names a task type and two different context ids and leaves both communication
// columns empty. Its identity_policy may be empty or the task identity text.
bool is_valid_task_rule(const EventReconciliationRule& rule) {
  return !rule.task_type.empty() && rule.generic_context_id != rule.concrete_context_id && rule.task_op_type.empty() &&
         rule.communication_op_name_prefix.empty() &&
         (rule.identity_policy.empty() || rule.identity_policy == kReconciliationTaskIdentity);
}

// A communication rule is the reverse shape: no task type and both communication columns set.
// Unlike a task rule, identity_policy must be exactly the communication identity text; empty
// fails.
bool is_valid_communication_rule(const EventReconciliationRule& rule) {
  return rule.task_type.empty() && !rule.task_op_type.empty() && !rule.communication_op_name_prefix.empty() &&
         rule.identity_policy == kReconciliationCommunicationIdentity;
}

// The version 2 header is the kind's rule field list; version 1 lacks the
// three columns of communication rules.
const std::vector<std::string>& header_v2() { return policy_rule_fields(kEventReconciliationPolicyKind); }

// Built once as a copy of the version 2 list with the three communication columns removed, so the
// other nine keep their order and note moves to index 8.
const std::vector<std::string>& header_v1() {
  static const std::vector<std::string> header = [] {
    std::vector<std::string> fields = header_v2();
    std::erase_if(fields, [](const std::string& field) {
      return field == "task_op_type" || field == "communication_op_name_prefix" || field == "identity_policy";
    });
    return fields;
  }();
  return header;
}

// A base-10 number as the standard long long conversion reads it; its own
// "stoll" errors escape, trailing characters name the column.
std::int64_t parse_int64_field(const std::string& text, std::string_view column, const std::string& at_line) {
  std::size_t used = 0;
  const long long value = std::stoll(text, &used, 10);
  // stoll may stop early, so "12abc" reads 12 with used 2; comparing used with the full length
  // rejects it. Text with no leading number, or past the long long range, throws stoll's own
  // invalid_argument or out_of_range instead.
  if (used != text.size()) throw std::invalid_argument("invalid " + std::string(column) + " at line " + at_line);
  return value;
}

double parse_fraction_field(const std::string& text, const std::string& at_line) {
  std::size_t used = 0;
  const double value = std::stod(text, &used);
  // isfinite rejects "nan" and "inf", which stod accepts. "0.5" passes, while "1.5" or "0.5x"
  // throws the same range message.
  if (used != text.size() || !std::isfinite(value) || value < 0.0 || value > 1.0) {
    throw std::invalid_argument("min_contained_fraction must be in [0,1] at line " + at_line);
  }
  return value;
}

// One rule row, its fields in header order (version 1 has no task_op_type,
// communication_op_name_prefix and identity_policy columns).
EventReconciliationRule parse_reconciliation_rule_line(const std::vector<std::string>& fields, bool version2,
                                                       const PolicySource& source, std::uint64_t line) {
  const std::string at_line = std::to_string(line);
  EventReconciliationRule rule;
  // Read as 64 bits first so a value such as 3000000000 is reported as out of range instead of
  // wrapping when narrowed to int32.
  const std::int64_t priority = parse_int64_field(fields[0], "priority", at_line);
  if (priority < std::numeric_limits<std::int32_t>::min() || priority > std::numeric_limits<std::int32_t>::max()) {
    throw std::invalid_argument("priority out of range at line " + at_line);
  }
  rule.priority = static_cast<std::int32_t>(priority);
  rule.rule_id = fields[1];
  rule.provider_scope = fields[2];
  rule.source_domain = fields[3];
  rule.task_type = fields[4];
  rule.generic_context_id = parse_int64_field(fields[5], "generic_context_id", at_line);
  rule.concrete_context_id = parse_int64_field(fields[6], "concrete_context_id", at_line);
  rule.min_contained_fraction = parse_fraction_field(fields[7], at_line);
  // Index 8 is task_op_type in version 2 but note in version 1. The caller has already matched the
  // field count to that header, so every index here is in range.
  if (version2) {
    rule.task_op_type = fields[8];
    rule.communication_op_name_prefix = fields[9];
    rule.identity_policy = fields[10];
    rule.note = fields[11];
  } else {
    rule.note = fields[8];
  }
  // The source hash is left unset here; the manifest parser stamps it on all rules once every row
  // has been read.
  rule.rule_origin = source.source_path;
  rule.source_line = line;
  return rule;
}

}  // namespace

void validate_event_reconciliation_rules(const std::vector<EventReconciliationRule>& rules) {
  std::unordered_set<std::string> rule_ids;
  rule_ids.reserve(rules.size());
  for (const EventReconciliationRule& rule : rules) {
    const std::string line = std::to_string(rule.source_line);
    if (rule.rule_id.empty() || rule.provider_scope.empty()) {
      throw std::invalid_argument("event-reconciliation rule has invalid required fields at line " + line);
    }
    // Only "ascend" and "any" pass; an empty scope has already failed above with the
    // required-fields message.
    if (rule.provider_scope != "ascend" && rule.provider_scope != "any") {
      throw std::invalid_argument("unsupported event-reconciliation provider_scope at line " + line);
    }
    // The domain decides which shape check applies; any other domain text is unsupported.
    if (rule.source_domain == kReconciliationTaskDomain) {
      if (!is_valid_task_rule(rule)) {
        throw std::invalid_argument("invalid task event-reconciliation rule at line " + line);
      }
    } else if (rule.source_domain == kReconciliationCommunicationDomain) {
      if (!is_valid_communication_rule(rule)) {
        throw std::invalid_argument("invalid task+communication_op reconciliation rule at line " + line);
      }
    } else {
      throw std::invalid_argument("unsupported event-reconciliation source_domain at line " + line);
    }
    // The duplicate check runs after the shape checks, so a rule that is both malformed and a
    // duplicate reports the shape fault. This message names the id, not a line.
    if (!rule_ids.insert(rule.rule_id).second) {
      throw std::invalid_argument("duplicate event-reconciliation rule_id: " + rule.rule_id);
    }
  }
}

EventReconciliationPolicy::EventReconciliationPolicy(std::string manifest_schema_in, std::string policy_id_in,
                                                     std::string policy_version_in, std::string source_manifest_in,
                                                     std::string manifest_sha256_in, std::string unmatched_behavior_in,
                                                     std::vector<EventReconciliationRule> rules_in)
    : EventReconciliationPolicyRecord{std::move(manifest_schema_in), std::move(policy_id_in),
                                      std::move(policy_version_in), std::move(source_manifest_in),
                                      std::move(manifest_sha256_in), std::move(unmatched_behavior_in),
                                      std::move(rules_in)} {
  // Metadata is checked before any rule, and unmatched_behavior must be exactly "independent".
  if (!is_supported_schema(manifest_schema) || policy_id.empty() || policy_version.empty() ||
      unmatched_behavior != kUnmatchedIndependent) {
    throw std::invalid_argument("invalid event-reconciliation policy metadata");
  }
  validate_event_reconciliation_rules(rules);
  // A stable sort keeps equal priorities in input order: ids a, b, c with priorities 5, 9, 5 end
  // as b, a, c. Validation runs first, so fault messages follow the order given.
  std::stable_sort(rules.begin(), rules.end(), [](const EventReconciliationRule& a, const EventReconciliationRule& b) {
    return a.priority > b.priority;
  });
}

std::string read_manifest_metadata(const PolicySource& source, const std::string& key) {
  // The key must be followed directly by '=', so "# policy_id = x" is not found, while whitespace
  // after '=' is trimmed from the value. Every line is scanned, rows included.
  const std::string spaced = "# " + key + "=";
  const std::string tight = "#" + key + "=";
  for (const std::string& line : source.lines) {
    const std::string trimmed = trim_whitespace(line);
    if (trimmed.starts_with(spaced)) return trim_whitespace(std::string_view(trimmed).substr(spaced.size()));
    if (trimmed.starts_with(tight)) return trim_whitespace(std::string_view(trimmed).substr(tight.size()));
  }
  throw std::invalid_argument("event-reconciliation manifest missing metadata: " + key);
}

EventReconciliationPolicy parse_event_reconciliation_manifest(const PolicySource& source) {
  // The schema is read before any row because it decides which header, and so which field count,
  // the rows must match.
  std::string schema = read_manifest_metadata(source, "manifest_schema");
  if (!is_supported_schema(schema)) {
    throw std::invalid_argument("unsupported event-reconciliation manifest schema: " + schema);
  }
  const bool version2 = schema == kEventReconciliationSchemaV2;
  const std::vector<std::string>& header = version2 ? header_v2() : header_v1();
  bool header_seen = false;
  std::vector<EventReconciliationRule> rules;
  for (std::size_t i = 0; i < source.lines.size(); ++i) {
    const std::string trimmed = trim_whitespace(source.lines[i]);
    // Blank lines and every line starting with '#' after trimming are skipped, metadata lines
    // included. Fields are split from the untrimmed line.
    if (trimmed.empty() || trimmed.front() == '#') continue;
    const std::uint64_t line = source.line_numbers[i];
    const std::vector<std::string> fields = split_manifest_fields(source.lines[i]);
    // The first remaining line must equal the schema's header field for field, in order, and is
    // not parsed as a rule.
    if (!header_seen) {
      if (fields != header) {
        throw std::invalid_argument("invalid event-reconciliation manifest header at line " + std::to_string(line));
      }
      header_seen = true;
      continue;
    }
    if (fields.size() != header.size()) {
      throw std::invalid_argument("event-reconciliation rule has the wrong field count at line " +
                                  std::to_string(line));
    }
    rules.push_back(parse_reconciliation_rule_line(fields, version2, source, line));
  }
  // A file of only comments and metadata has no header and is rejected. A header with no rows
  // passes and yields a policy with no rules.
  if (!header_seen) throw std::invalid_argument("event-reconciliation manifest is empty: " + source.source_path);
  for (EventReconciliationRule& rule : rules) rule.rule_origin_sha256 = source.sha256;
  // These keys are read after the rows, so a malformed row is reported before missing metadata;
  // the constructor then checks their values.
  std::string policy_id = read_manifest_metadata(source, "policy_id");
  std::string policy_version = read_manifest_metadata(source, "policy_version");
  std::string unmatched_behavior = read_manifest_metadata(source, "unmatched_behavior");
  return EventReconciliationPolicy(std::move(schema), std::move(policy_id), std::move(policy_version),
                                   source.source_path, source.sha256, std::move(unmatched_behavior), std::move(rules));
}

EventReconciliationPolicy load_event_reconciliation_manifest(const std::string& path) {
  return parse_event_reconciliation_manifest(load_policy_file(path, kEventReconciliationPolicyKind));
}

EventReconciliationPolicy load_default_event_reconciliation_manifest(const std::string& invocation_path) {
  return load_event_reconciliation_manifest(find_default_manifest(
      "QUILLMOTH_EVENT_RECONCILIATION_RULES", "default_event_reconciliation_rules.yaml",
      "default event-reconciliation manifest not found; set QUILLMOTH_EVENT_RECONCILIATION_RULES or pass "
      "--event-reconciliation-rules",
      invocation_path));
}

EventReconciliationPolicy extend_event_reconciliation_policy(const EventReconciliationPolicy& base,
                                                             const EventReconciliationPolicy& overlay) {
  // Each overlay rule first removes every rule with its id from the copy and is then appended, so
  // a replaced rule leaves its old place. Example: base A (priority 10) and B (5) with overlay B
  // (20) gives [A, B'], which the constructor sorts to [B', A]. At equal priority, kept base rules
  // come before overlay rules.
  std::vector<EventReconciliationRule> rules = base.rules;
  rules.reserve(base.rules.size() + overlay.rules.size());
  for (const EventReconciliationRule& rule : overlay.rules) {
    std::erase_if(rules, [&rule](const EventReconciliationRule& kept) { return kept.rule_id == rule.rule_id; });
    rules.push_back(rule);
  }
  // The merged schema is version 2 when either input is, else version 1.
  const bool v2 =
      base.manifest_schema == kEventReconciliationSchemaV2 || overlay.manifest_schema == kEventReconciliationSchemaV2;
  // The combined hash is the SHA-256 of the two hex digests joined by ':', not of any file text.
  // unmatched_behavior comes from the base alone, and the constructor re-runs every check on the
  // merged list.
  return EventReconciliationPolicy(
      std::string(v2 ? kEventReconciliationSchemaV2 : kEventReconciliationSchemaV1),
      base.policy_id + "+overlay:" + overlay.policy_id, base.policy_version + "+" + overlay.policy_version,
      base.source_manifest + ";" + overlay.source_manifest,
      sha256_hex(base.manifest_sha256 + ":" + overlay.manifest_sha256), base.unmatched_behavior, std::move(rules));
}

}  // namespace quillmoth
