/*
 * Produces the rows that report how anchors got their structural symbols: one policy row, the
 * policy's rules followed by the built-in rules, and one record per anchor made when read.
 * build_anchor_symbol_normalizations resolves the policy in effect and copies its identity into
 * the policy row and every rule row. It then validates each anchor's references before wrapping
 * the profile in an AnchorRows that the RowList reads on demand. AnchorRows holds its own copies
 * of the policy id and version. Every other view in a record points into the profile, which must
 * outlive the list.
 */
#include "anchors/symbol_normalization_rows.hpp"

#include <memory>
#include <stdexcept>

#include "anchors/row_text_ids.hpp"
#include "rules/structural_symbol_manifest.hpp"
#include "rules/structural_symbol_resolution.hpp"

namespace quillmoth {

namespace {

// Fixed text written as the description of the single policy row, whichever policy is in effect.
constexpr std::string_view kPolicyDescription =
    "Versioned structural comparison symbols; concrete provider identity and source provenance remain available.";

// The rules behind the decisions the structural-symbol resolution makes
// without a policy rule, so that every rule id an anchor carries has a row.
struct BuiltInRule {
  std::int32_t precedence;
  std::string_view rule_id;
  std::string_view source_domain;
  std::string_view match_mode;
  std::string_view match_expression;
  // Written to the rule row as it stands; the missing-symbol rule leaves it empty.
  std::string_view structural_symbol;
  std::string_view required_fields;
  std::string_view description;
};

constexpr BuiltInRule kBuiltInRules[] = {
    {-100, "analysis.replay-composition-slot", "analysis", "typed_synthesis", "committed replay composition slot",
     "<role-derived>", "recognized replay composition slot", "Name an analyzer-supported replay composition position."},
    {-1000, "fallback.identity-preserve", "selected observed symbol", "identity_fallback", "no explicit rule matched",
     "<observed-symbol>", "one observed symbol", "Preserve unfamiliar symbols rather than guessing equivalence."},
    {-1010, "fallback.missing-observed-symbol", "selected observed symbol", "typed_unsupported",
     "no observed symbol available", "", "none", "Record unsupported structural identity without silent guessing."},
    {-1020, "fallback.rule-conflict", "selected observed symbol", "typed_conflict",
     "multiple equal-precedence rules matched", "<observed-symbol>", "one observed symbol and multiple rule matches",
     "Preserve the observed symbol when policy rules are ambiguous."},
};

SymbolNormalizationPolicy policy_in_effect(const NativeIr& profile) {
  // A stored policy is recognised by a non-empty policy_id. Otherwise the default manifest is
  // searched for with an empty program path and described, and that search may throw.
  if (!profile.symbol_normalization_policy.policy_id.empty()) return profile.symbol_normalization_policy;
  return describe_symbol_normalization_policy(load_default_structural_symbol_manifest(""));
}

void add_rule_rows(const SymbolNormalizationPolicy& policy, std::vector<SymbolNormalizationRuleRow>& rows) {
  // Reserves room for the policy's rules plus the four built-ins appended after them.
  rows.reserve(policy.rules.size() + std::size(kBuiltInRules));
  for (const SymbolNormalizationPolicyRule& rule : policy.rules) {
    // Renames the policy rule fields to the table's columns: priority becomes precedence, match
    // becomes match_mode, pattern becomes match_expression and note becomes description.
    rows.push_back(SymbolNormalizationRuleRow{
        .policy_id = policy.policy_id,
        .policy_version = policy.policy_version,
        .rule_id = rule.rule_id,
        .precedence = rule.priority,
        .provider_scope = rule.provider_scope,
        .source_domain = rule.source_domain,
        .match_mode = rule.match,
        .match_expression = rule.pattern,
        .structural_symbol = rule.structural_symbol,
        .required_fields = rule.required_fields,
        .rule_origin = rule.rule_origin,
        .rule_origin_sha256 = rule.rule_origin_sha256,
        .source_line = static_cast<std::int64_t>(rule.source_line),
        .description = rule.note,
    });
  }
  // Built-ins come after the policy's own rules, so the rule table lists policy rules first.
  for (const BuiltInRule& rule : kBuiltInRules) {
    rows.push_back(SymbolNormalizationRuleRow{
        .policy_id = policy.policy_id,
        .policy_version = policy.policy_version,
        .rule_id = std::string(rule.rule_id),
        .precedence = rule.precedence,
        .provider_scope = std::string(kProviderNeutralScope),
        .source_domain = std::string(rule.source_domain),
        .match_mode = std::string(rule.match_mode),
        .match_expression = std::string(rule.match_expression),
        .structural_symbol = std::string(rule.structural_symbol),
        .required_fields = std::string(rule.required_fields),
        .rule_origin = "analysis",
        .rule_origin_sha256 = "",
        .source_line = 0,
        .description = std::string(rule.description),
    });
  }
}

}  // namespace

namespace symbol_normalization_rows_detail {

// Indexes source_refs and trace_events without bounds checks, relying on the validation done in
// build_anchor_symbol_normalizations.
AnchorSymbolNormalizationRow AnchorRows::row(std::size_t id) const {
  const AnchorRow& anchor = profile->anchors[id];
  const SourceRefRow& source = profile->source_refs[anchor.source_ref_id.value];
  const InternTable<SymbolId>& symbols = profile->symbols;
  AnchorSymbolNormalizationRow row;
  row.anchor_id = format_anchor_id(anchor.anchor_id);
  row.db_idx = db_idx;
  row.device_id = anchor.device_id;
  row.anchor_idx = anchor_idx_of(anchor.anchor_id);
  // The key starts as the source reference's row id and is replaced by the trace event's row id
  // when there is one. For example, an anchor on event 7 whose source_row_id is 42 gets "42".
  auto source_value = static_cast<std::uint64_t>(source.source_row_id);
  if (anchor.trace_event_id.valid()) {
    row.event_id = format_trace_event_id(anchor.trace_event_id);
    source_value = static_cast<std::uint64_t>(profile->trace_events[anchor.trace_event_id.value].source_row_id);
  }
  row.source_path = source.source_path;
  row.source_table = source.source_table;
  row.source_key = std::to_string(source_value);
  row.observed_symbol = symbols.text_or_empty(anchor.observed_symbol);
  // The anchor stores the source as a raw code, which is cast to the enum only to look up its
  // word.
  row.observed_symbol_source =
      observed_symbol_source_text(static_cast<ObservedSymbolSource>(anchor.observed_symbol_source));
  row.structural_symbol = symbols.text_or_empty(anchor.symbol);
  row.policy_id = policy_id;
  row.policy_version = policy_version;
  // Both the chosen rule and the candidate list are looked up through the anchor table's rule
  // text, so an empty id list yields an empty view and a NULL column.
  row.rule_id = profile->anchors.rule_text(anchor.symbol_rule_id);
  row.outcome = symbol_outcome_text(anchor.symbol_outcome);
  row.candidate_rule_ids = profile->anchors.rule_text(anchor.symbol_candidate_rule_ids);
  // The reason code is derived from the outcome alone, so two anchors with equal outcomes always
  // share a reason code.
  row.reason_code = symbol_outcome_reason_text(anchor.symbol_outcome);
  return row;
}

}  // namespace symbol_normalization_rows_detail

SymbolNormalizationRows build_anchor_symbol_normalizations(const NativeIr& profile, std::uint32_t db_idx) {
  SymbolNormalizationRows rows;
  {
    const SymbolNormalizationPolicy policy = policy_in_effect(profile);
    rows.policies.push_back(SymbolNormalizationPolicyRow{policy.policy_id, policy.policy_version, policy.policy_kind,
                                                         policy.source_manifest, policy.manifest_sha256,
                                                         std::string(kPolicyDescription)});
    add_rule_rows(policy, rows.rules);
  }
  for (const AnchorRow& anchor : profile.anchors) {
    // Unlike the trace event, a source reference is required, because row() always reads one; an
    // invalid id fails here too.
    if (!anchor.source_ref_id.valid() || anchor.source_ref_id.value >= profile.source_refs.size()) {
      throw std::invalid_argument("AnchorRow source_ref_id is out of range for symbol lineage");
    }
    if (anchor.trace_event_id.valid() && anchor.trace_event_id.value >= profile.trace_events.size()) {
      throw std::invalid_argument("AnchorRow trace_event_id is out of range for symbol lineage");
    }
    // These lookups discard their results and run only so that bad symbol or rule ids throw now
    // instead of while rows are read.
    profile.symbols.text_or_empty(anchor.observed_symbol);
    profile.symbols.text_or_empty(anchor.symbol);
    profile.anchors.rule_text(anchor.symbol_rule_id);
    profile.anchors.rule_text(anchor.symbol_candidate_rule_ids);
  }
  // The policy id and version are copied as strings into AnchorRows, so the records' views of them
  // stay valid even if rows.policies is later moved or cleared.
  rows.anchors = AnchorSymbolNormalizationRowList(std::make_shared<const symbol_normalization_rows_detail::AnchorRows>(
      symbol_normalization_rows_detail::AnchorRows{&profile, db_idx, rows.policies.front().policy_id,
                                                   rows.policies.front().policy_version}));
  return rows;
}

}  // namespace quillmoth
