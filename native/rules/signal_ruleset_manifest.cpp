/*
 * Turns the lines of a signal classification ruleset into a SignalPolicy, accepting either the
 * 16-column form with metadata comments or the 7-column legacy form. parse_signal_ruleset decides
 * the form from the first non-blank, non-comment line and reads each later row with read_full_rule
 * or read_legacy_rule. Only after all rows are read does it gather metadata: from the '#'
 * key=value lines for the full form, or built from the file digest for the legacy one. Every
 * column word goes through parse_word or the priority parser, so each fault surfaces as
 * std::invalid_argument naming the source line.
 */
#include "rules/signal_ruleset_manifest.hpp"

#include <initializer_list>
#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

#include "model/sha256.hpp"
#include "rules/default_manifest_search.hpp"
#include "rules/rule_text.hpp"

namespace quillmoth {

namespace {

// Fixed policy_id given to every legacy ruleset, which carries no metadata of its own; only its
// version varies, by file digest.
constexpr const char* kLegacyPolicyId = "quillmoth.legacy-signal-rules";

// The seven legacy column names, compared against the header row as a whole vector, so order and
// spelling must match exactly.
const std::vector<std::string> kLegacyHeader = {"priority", "source_domain", "field", "match",
                                                "pattern",  "role",          "note"};

template <class Value>
Value parse_word(const std::string& text, std::uint64_t line, const char* message_prefix,
                 std::initializer_list<std::pair<std::string_view, Value>> words) {
  for (const auto& [word, value] : words) {
    if (text == word) return value;
  }
  throw std::invalid_argument(message_prefix + std::to_string(line) + ": " + text);
}

// A 16-column row; columns are read left to right so the leftmost bad one
// is reported.
SignalRule read_full_rule(const std::vector<std::string>& columns, std::uint64_t line) {
  // The caller has already checked the column count against the header, so indexes up to 15 are in
  // range.
  SignalRule rule;
  rule.rule_id = columns[0];
  rule.priority = parse_signal_rule_priority(columns[1], line);
  rule.provider_scope = columns[2];
  rule.source_domain = columns[3];
  rule.field = parse_signal_field(columns[4], line);
  rule.match = parse_signal_match_kind(columns[5], line);
  rule.pattern = columns[6];
  // false: the legacy word "ignore" is rejected in this form.
  rule.role = parse_signal_role(columns[7], line, false);
  rule.required_fields = columns[8];
  rule.structural_participation = parse_structural_participation(columns[9], line);
  rule.cost_treatment = parse_cost_treatment(columns[10], line);
  rule.context_treatment = parse_context_treatment(columns[11], line);
  rule.provenance_treatment = parse_provenance_treatment(columns[12], line);
  rule.missing_evidence_behavior = parse_missing_evidence_behavior(columns[13], line);
  rule.concrete_identity_behavior = parse_concrete_identity_behavior(columns[14], line);
  rule.note = columns[15];
  return rule;
}

// A legacy 7-column row: scope "any", the match field as the only required
// field, and an id derived from the rule's precedence key.
SignalRule read_legacy_rule(const std::vector<std::string>& columns, std::uint64_t line) {
  SignalRule rule;
  rule.priority = parse_signal_rule_priority(columns[0], line);
  rule.provider_scope = "any";
  rule.source_domain = columns[1];
  rule.field = parse_signal_field(columns[2], line);
  rule.match = parse_signal_match_kind(columns[3], line);
  rule.pattern = columns[4];
  // true: legacy files may say "ignore", which is read as auxiliary.
  rule.role = parse_signal_role(columns[5], line, true);
  rule.note = columns[6];
  // A legacy row names one field, so that field alone becomes the required list, spelled by
  // signal_field_text.
  rule.required_fields = std::string(signal_field_text(rule.field));
  // Only anchors take part in structural identity; auxiliary, transparent and unknown_anchor rows
  // are excluded.
  rule.structural_participation =
      rule.role == SignalRole::anchor ? StructuralParticipation::identity : StructuralParticipation::excluded;
  // Set last because the id is hashed from the precedence key of the rule as filled in above; the
  // result is "legacy." followed by a digest prefix.
  rule.rule_id = "legacy." + digest_prefix(sha256_hex(signal_rule_precedence_key(rule)));
  return rule;
}

// Both digests are the file's own, and the version embeds a prefix of it, so any edit to the file
// yields a new version; fallback fields keep their defaults.
SignalPolicyMetadata legacy_metadata(const PolicySource& source) {
  SignalPolicyMetadata metadata;
  metadata.manifest_schema = kSignalPolicyManifestSchema;
  metadata.policy_id = kLegacyPolicyId;
  metadata.policy_version = "1+sha256:" + digest_prefix(source.sha256);
  metadata.provider_scopes = "any";
  metadata.manifest_sha256 = source.sha256;
  metadata.effective_config_sha256 = source.sha256;
  return metadata;
}

bool is_blank_or_comment(const std::string& trimmed) { return trimmed.empty() || trimmed.front() == '#'; }

}  // namespace

// parse_manifest_int32 gives an empty optional for text that is not a 32-bit integer; the error
// names the line but not the text.
std::int32_t parse_signal_rule_priority(const std::string& text, std::uint64_t line) {
  const auto priority = parse_manifest_int32(text);
  if (!priority) throw std::invalid_argument("invalid signal rule priority at line " + std::to_string(line));
  return *priority;
}

SignalField parse_signal_field(const std::string& text, std::uint64_t line) {
  return parse_word<SignalField>(
      text, line, "unknown signal rule field at line ",
      {{"task_type", SignalField::task_type}, {"blob", SignalField::blob}, {"operator", SignalField::operator_}});
}

SignalMatchKind parse_signal_match_kind(const std::string& text, std::uint64_t line) {
  return parse_word<SignalMatchKind>(text, line, "unknown signal rule match at line ",
                                     {{"exact", SignalMatchKind::exact}, {"contains", SignalMatchKind::contains}});
}

// The ignore check runs before the table, so with accept_ignore false "ignore" falls through and
// throws like any unknown word.
SignalRole parse_signal_role(const std::string& text, std::uint64_t line, bool accept_ignore) {
  if (accept_ignore && text == "ignore") return SignalRole::auxiliary;
  return parse_word<SignalRole>(text, line, "unknown signal rule role at line ",
                                {{"anchor", SignalRole::anchor},
                                 {"auxiliary", SignalRole::auxiliary},
                                 {"transparent", SignalRole::transparent},
                                 {"unknown_anchor", SignalRole::unknown_anchor}});
}

StructuralParticipation parse_structural_participation(const std::string& text, std::uint64_t line) {
  return parse_word<StructuralParticipation>(
      text, line, "unknown signal structural participation at line ",
      {{"identity", StructuralParticipation::identity}, {"excluded", StructuralParticipation::excluded}});
}

CostTreatment parse_cost_treatment(const std::string& text, std::uint64_t line) {
  return parse_word<CostTreatment>(text, line, "unknown signal cost treatment at line ",
                                   {{"retained_for_attribution", CostTreatment::retained_for_attribution},
                                    {"retained_as_evidence", CostTreatment::retained_as_evidence}});
}

// The context, provenance and missing-evidence columns each accept a single word; anything else
// throws.
ContextTreatment parse_context_treatment(const std::string& text, std::uint64_t line) {
  return parse_word<ContextTreatment>(text, line, "unknown signal context treatment at line ",
                                      {{"retained", ContextTreatment::retained}});
}

ProvenanceTreatment parse_provenance_treatment(const std::string& text, std::uint64_t line) {
  return parse_word<ProvenanceTreatment>(text, line, "unknown signal provenance treatment at line ",
                                         {{"retained", ProvenanceTreatment::retained}});
}

MissingEvidenceBehavior parse_missing_evidence_behavior(const std::string& text, std::uint64_t line) {
  return parse_word<MissingEvidenceBehavior>(text, line, "unknown signal missing-evidence behavior at line ",
                                             {{"continue_or_fallback", MissingEvidenceBehavior::continue_or_fallback}});
}

ConcreteIdentityBehavior parse_concrete_identity_behavior(const std::string& text, std::uint64_t line) {
  return parse_word<ConcreteIdentityBehavior>(
      text, line, "unknown signal concrete-identity behavior at line ",
      {{"apply", ConcreteIdentityBehavior::apply},
       {"defer_to_identity_rules", ConcreteIdentityBehavior::defer_to_identity_rules}});
}

// Returns a reference into values, so callers copy it before the map goes away, as
// parse_signal_policy_metadata does.
const std::string& require_signal_policy_metadata(const std::unordered_map<std::string, std::string>& values,
                                                  const std::string& key) {
  const auto it = values.find(key);
  if (it == values.end()) throw std::invalid_argument("signal policy manifest missing metadata: " + key);
  return it->second;
}

SignalPolicyMetadata parse_signal_policy_metadata(const PolicySource& source, const std::string& digest) {
  // Allowed keys come from the classification policy kind; an unlisted key is an error rather than
  // being ignored.
  const std::set<std::string>& keys = policy_metadata_keys(kClassificationPolicyKind);
  std::unordered_map<std::string, std::string> values;
  for (const std::string& line : source.lines) {
    const std::string trimmed = trim_whitespace(line);
    // Only lines starting with '#' after trimming can hold metadata; rule rows are passed over.
    if (trimmed.empty() || trimmed.front() != '#') continue;
    auto entry = split_metadata_comment(trimmed);
    // Comments that split_metadata_comment does not read as a key and value, such as prose, are
    // skipped rather than rejected.
    if (!entry) continue;
    auto& [key, value] = *entry;
    if (!keys.contains(key)) throw std::invalid_argument("unknown signal policy metadata: " + key);
    // An empty value and a second occurrence of a key both throw, so each key has exactly one
    // usable value.
    if (value.empty() || values.contains(key)) {
      throw std::invalid_argument("invalid or duplicate signal policy metadata: " + key);
    }
    values.emplace(std::move(key), std::move(value));
  }

  SignalPolicyMetadata metadata;
  metadata.manifest_schema = require_signal_policy_metadata(values, "manifest_schema");
  metadata.policy_id = require_signal_policy_metadata(values, "policy_id");
  metadata.policy_version = require_signal_policy_metadata(values, "policy_version");
  metadata.provider_scopes = require_signal_policy_metadata(values, "provider_scopes");
  metadata.fallback_identity_role =
      parse_signal_role(require_signal_policy_metadata(values, "fallback_identity_role"), 0, false);
  metadata.fallback_cost_treatment =
      parse_cost_treatment(require_signal_policy_metadata(values, "fallback_cost_treatment"), 0);
  metadata.fallback_context_treatment =
      parse_context_treatment(require_signal_policy_metadata(values, "fallback_context_treatment"), 0);
  metadata.fallback_provenance_treatment =
      parse_provenance_treatment(require_signal_policy_metadata(values, "fallback_provenance_treatment"), 0);
  metadata.missing_evidence_behavior =
      parse_missing_evidence_behavior(require_signal_policy_metadata(values, "missing_evidence_behavior"), 0);
  // Both digests take the given value; parse_signal_ruleset passes the file's own sha256.
  metadata.manifest_sha256 = digest;
  metadata.effective_config_sha256 = digest;
  validate_signal_policy_metadata(metadata);
  return metadata;
}

SignalPolicy parse_signal_ruleset(const PolicySource& source) {
  const std::vector<std::string>& full_header = policy_rule_fields(kClassificationPolicyKind);
  // Null until the header row is seen, then points at full_header or kLegacyHeader; the form is
  // told apart by comparing this pointer.
  const std::vector<std::string>* header = nullptr;
  std::vector<SignalRule> rules;
  for (std::size_t i = 0; i < source.lines.size(); ++i) {
    const std::string& line = source.lines[i];
    // line_numbers runs parallel to lines and holds the number in the file, which error messages
    // and source_line report.
    const std::uint64_t line_number = source.line_numbers[i];
    if (is_blank_or_comment(trim_whitespace(line))) continue;
    const std::vector<std::string> fields = split_manifest_fields(line);
    // The first content row must be one of the two headers; a rule-like row in its place is
    // rejected as an invalid header.
    if (header == nullptr) {
      if (fields == full_header) {
        header = &full_header;
      } else if (fields == kLegacyHeader) {
        header = &kLegacyHeader;
      } else {
        throw std::invalid_argument("invalid signal ruleset header at line " + std::to_string(line_number));
      }
      continue;
    }
    if (fields.size() != header->size()) {
      throw std::invalid_argument("signal rule at line " + std::to_string(line_number) + " must contain " +
                                  std::to_string(header->size()) + " tab-separated fields");
    }
    SignalRule rule =
        header == &full_header ? read_full_rule(fields, line_number) : read_legacy_rule(fields, line_number);
    rule.source_line = line_number;
    // Zero-based position among rules only, so the third rule gets 2; comments and the header
    // don't count.
    rule.declaration_order = rules.size();
    rules.push_back(std::move(rule));
  }
  // A file of only blanks and comments never sets header and is rejected.
  if (header == nullptr) throw std::invalid_argument("signal classification ruleset is empty: " + source.source_path);

  // Metadata is read only after every row parses, so a bad row is reported before missing
  // metadata; legacy files ignore any '#' metadata they contain.
  SignalPolicyMetadata metadata =
      header == &full_header ? parse_signal_policy_metadata(source, source.sha256) : legacy_metadata(source);
  // Format and absolute source path are stamped after either branch, so both forms carry them.
  metadata.input_format = source.format;
  metadata.input_sources = absolute_policy_path(source.source_path);
  return build_signal_policy(std::move(metadata), std::move(rules));
}

SignalPolicy load_signal_ruleset(const std::string& path) {
  return parse_signal_ruleset(load_policy_file(path, kClassificationPolicyKind));
}

SignalPolicy load_default_signal_ruleset(const std::string& invocation_path) {
  // Arguments are the environment variable, the default file name, the error text used when
  // neither yields a file, and the invocation path.
  return load_signal_ruleset(find_default_manifest(
      kClassificationRulesVariable, kDefaultClassificationRulesFile,
      "default signal classification ruleset not found; set QUILLMOTH_CLASSIFICATION_RULES or pass "
      "--classification-rules",
      invocation_path));
}

}  // namespace quillmoth
