/*
 * Maps the names observed on task and communication-operation rows to structural symbols, using
 * the rules of a manifest. For each row, every manifest rule becomes a candidate paired with the
 * names its field offers. select_structural_symbol_rule tries these candidates in manifest order
 * and keeps the matches of the first matching priority, giving a canonicalized, conflict or
 * fallback decision. A fallback keeps the row's selected name, which is the first name present in
 * a fixed order for each row kind. StructuralSymbolResolver memoizes decisions per source and
 * names, and interns new structural texts into the profile's symbol table as the free functions
 * do.
 */
#include "rules/structural_symbol_resolution.hpp"

#include <array>
#include <string>
#include <tuple>

#include "model/ascii_case.hpp"
#include "model/hash_combine.hpp"
#include "rules/rule_text.hpp"

namespace quillmoth {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Calls `test` on each "|"-separated alternative of the pattern, trimmed;
// true as soon as one passes.
template <class Test>
bool any_alternative(std::string_view pattern, Test test) {
  // Each pass tests the text before the next bar, or the whole rest once no bar is left. For "A |
  // B" it tests "A" and then "B". An empty pattern is tested once as "", and a trailing bar adds a
  // final "" alternative.
  while (true) {
    const std::size_t bar = pattern.find('|');
    if (test(trim_whitespace_view(pattern.substr(0, bar)))) return true;
    if (bar == std::string_view::npos) return false;
    pattern.remove_prefix(bar + 1);
  }
}

// "1234_5_1": a per-instance number that names no kind of work.
bool is_opaque_numeric_instance(std::string_view name) {
  // A leading digit is required, so "_12" fails at once. A name made of digits only, such as
  // "1234", fails at the end because it has no underscore, and "12a_3" fails on the letter.
  if (name.empty() || !is_digit(name.front())) return false;
  bool has_underscore = false;
  for (char c : name) {
    if (c == '_') {
      has_underscore = true;
    } else if (!is_digit(c)) {
      return false;
    }
  }
  return has_underscore;
}

// Only these exact spellings count, compared case-sensitively; ascend_kernel_base_name uses them
// to accept an ND/NZ-suffixed name that carries no other decoration.
bool is_matmul_head(std::string_view head) {
  static constexpr std::array<std::string_view, 6> kHeads = {
      "MatMulV1", "MatMulV2", "MatMulV3", "BatchMatMulV1", "BatchMatMulV2", "BatchMatMulV3",
  };
  for (std::string_view known : kHeads) {
    if (head == known) return true;
  }
  return false;
}

std::string_view provider_text(const NativeIr& profile, SourceRefId source_ref) {
  // A row without a valid source reference gets an empty provider, which only the provider-neutral
  // scope covers for certain.
  if (!source_ref.valid()) return {};
  return profile.source_refs.at(source_ref).source_kind;
}

// A symbol rule's scope is a piece of the source kind, in any case
// ("Ascend" covers "ascend_sqlite_hot_path"), unlike the fixed families of
// the signal and reconciliation rules; "provider-neutral" covers every kind.
bool symbol_rule_scope_covers_kind(std::string_view scope, std::string_view source_kind) {
  // Comparing with the neutral scope first means the substring search is skipped for neutral
  // rules.
  return scope == kProviderNeutralScope || ascii_contains_ci(source_kind, scope);
}

// The domain must be equal exactly ("task" or "communication", as passed by the resolve
// functions); only the provider scope is matched loosely.
bool rule_applies(const StructuralSymbolRule& rule, std::string_view provider, std::string_view source_domain) {
  return rule.source_domain == source_domain && symbol_rule_scope_covers_kind(rule.provider_scope, provider);
}

// A name field of a row kind and the source recorded with its names.
template <class Row>
struct NameField {
  // A pointer to the SymbolId member to read from a row, so one table drives both lookup and
  // source tagging.
  SymbolId Row::*member;
  ObservedSymbolSource source;
};

using TaskField = NameField<TaskRow>;
using CommunicationField = NameField<CommunicationOpRow>;

constexpr TaskField kTaskOpType{&TaskRow::op_type, ObservedSymbolSource::task_op_type};
constexpr TaskField kTaskOpName{&TaskRow::op_name, ObservedSymbolSource::task_op_name};
constexpr TaskField kTaskCommName{&TaskRow::comm_name, ObservedSymbolSource::task_comm_name};
constexpr TaskField kTaskTaskType{&TaskRow::task_type, ObservedSymbolSource::task_task_type};
constexpr TaskField kTaskComputeType{&TaskRow::compute_task_type, ObservedSymbolSource::task_compute_task_type};
constexpr CommunicationField kOpName{&CommunicationOpRow::op_name, ObservedSymbolSource::communication_op_name};
constexpr CommunicationField kOpType{&CommunicationOpRow::op_type, ObservedSymbolSource::communication_op_type};
constexpr CommunicationField kLinkedName{&CommunicationOpRow::linked_task_name,
                                         ObservedSymbolSource::communication_linked_task_name};
constexpr CommunicationField kLinkedType{&CommunicationOpRow::linked_task_type,
                                         ObservedSymbolSource::communication_linked_task_type};

// The name a fallback keeps: the first present in this order.
const std::vector<TaskField> kTaskSelectionOrder = {kTaskOpType, kTaskOpName, kTaskCommName, kTaskTaskType};
// compute_task_type is absent from the task order, so a task whose only name is compute_task_type
// falls back as a missing observed symbol.
const std::vector<CommunicationField> kCommunicationSelectionOrder = {kOpType, kLinkedType, kLinkedName, kOpName};

// The names each rule field offers, indexed by SymbolRuleField ("selected"
// is the selected observation, handled apart).
const std::array<std::vector<TaskField>, 9> kTaskNamesOfField = {{
    {},
    {kTaskOpName, kTaskOpType, kTaskComputeType, kTaskCommName, kTaskTaskType},
    {kTaskOpName},
    {kTaskOpType},
    {kTaskTaskType},
    {kTaskComputeType},
    {kTaskCommName},
    {},
    {},
}};
// Indices 4 to 6 are empty because a communication row has no such fields; index 1 offers every
// name of the row, which for a task is five names and so fills OfferedSymbols exactly.
const std::array<std::vector<CommunicationField>, 9> kCommunicationNamesOfField = {{
    {},
    {kOpName, kOpType, kLinkedName, kLinkedType},
    {kOpName},
    {kOpType},
    {},
    {},
    {},
    {kLinkedName},
    {kLinkedType},
}};

// Returns the default ObservedSymbol, with an invalid symbol and source unknown, when no field in
// the order holds a valid name.
template <class Row>
ObservedSymbol first_present(const std::vector<NameField<Row>>& order, const Row& row) {
  for (const NameField<Row>& field : order) {
    if ((row.*field.member).valid()) return ObservedSymbol{row.*field.member, field.source};
  }
  return ObservedSymbol{};
}

// The selection is added even when its symbol is invalid; select_structural_symbol_rule skips
// invalid offers.
OfferedSymbols offered_selection(ObservedSymbol selected) {
  OfferedSymbols offered;
  offered.add(selected.symbol, selected.source);
  return offered;
}

// Invalid names are added too, and the matching loop filters them out. An index past the table
// gives an empty offer, so such a rule can never match.
template <class Row>
OfferedSymbols offered_names(const std::array<std::vector<NameField<Row>>, 9>& names_of_field, SymbolRuleField field,
                             const Row& row) {
  OfferedSymbols offered;
  const auto index = static_cast<std::uint32_t>(field);
  if (index >= names_of_field.size()) return offered;
  for (const NameField<Row>& name : names_of_field[index]) offered.add(row.*name.member, name.source);
  return offered;
}

// structural_text is a view into the rule's structural symbol or into the matched observed name.
// It is only turned into a symbol id once a single match is known.
struct RuleMatch {
  const StructuralSymbolRule* rule;
  ObservedSymbol observed;
  std::string_view structural_text;
};

// Builds one candidate per manifest rule, in manifest order, whether or not the rule applies to
// this row; provider and domain are filtered during selection.
std::vector<SymbolRuleCandidate> task_candidates(const StructuralSymbolManifest& manifest, const TaskRow& task) {
  std::vector<SymbolRuleCandidate> candidates;
  candidates.reserve(manifest.rules.size());
  for (const StructuralSymbolRule& rule : manifest.rules) {
    candidates.push_back(SymbolRuleCandidate{&rule, offered_task_symbols(rule.field, task)});
  }
  return candidates;
}

std::vector<SymbolRuleCandidate> communication_candidates(const StructuralSymbolManifest& manifest,
                                                          const CommunicationOpRow& op) {
  std::vector<SymbolRuleCandidate> candidates;
  candidates.reserve(manifest.rules.size());
  for (const StructuralSymbolRule& rule : manifest.rules) {
    candidates.push_back(SymbolRuleCandidate{&rule, offered_communication_symbols(rule.field, op)});
  }
  return candidates;
}

}  // namespace

// Enumerators without a word map to the fallback text given as the last argument.
std::string_view observed_symbol_source_text(ObservedSymbolSource source) { return enum_word(kObservedSymbolSourceWords, source, "unknown"); }

std::string_view symbol_outcome_text(SymbolNormalizationOutcome outcome) { return enum_word(kSymbolNormalizationOutcomeWords, outcome, "unsupported"); }

std::string_view symbol_outcome_reason_text(SymbolNormalizationOutcome outcome) {
  return enum_word(kSymbolNormalizationOutcomeReasonWords, outcome, "missing_observed_symbol");
}

ObservedSymbol selected_task_observation(const TaskRow& task) { return first_present(kTaskSelectionOrder, task); }

ObservedSymbol selected_communication_observation(const CommunicationOpRow& op) {
  return first_present(kCommunicationSelectionOrder, op);
}

OfferedSymbols offered_task_symbols(SymbolRuleField field, const TaskRow& task) {
  if (field == SymbolRuleField::selected) return offered_selection(selected_task_observation(task));
  return offered_names(kTaskNamesOfField, field, task);
}

OfferedSymbols offered_communication_symbols(SymbolRuleField field, const CommunicationOpRow& op) {
  if (field == SymbolRuleField::selected) return offered_selection(selected_communication_observation(op));
  return offered_names(kCommunicationNamesOfField, field, op);
}

// An invalid name leaves structural_symbol and observed_symbol at their defaults, and only the
// source is recorded.
SymbolNormalizationDecision make_fallback_symbol_decision(SymbolId observed, ObservedSymbolSource source) {
  SymbolNormalizationDecision decision;
  decision.observed_symbol_source = source;
  if (!observed.valid()) {
    decision.rule_id = kMissingObservedSymbolRuleId;
    decision.outcome = SymbolNormalizationOutcome::unsupported;
    return decision;
  }
  decision.structural_symbol = observed;
  decision.observed_symbol = observed;
  decision.rule_id = kIdentityPreserveRuleId;
  decision.outcome = SymbolNormalizationOutcome::identity;
  return decision;
}

// The symbol is recorded unchecked; the outcome is synthetic rather than canonicalized because no
// manifest rule chose it.
SymbolNormalizationDecision make_replay_composition_slot_symbol_decision(SymbolId symbol, ObservedSymbolSource source) {
  SymbolNormalizationDecision decision;
  decision.structural_symbol = symbol;
  decision.observed_symbol = symbol;
  decision.observed_symbol_source = source;
  decision.rule_id = kReplayCompositionSlotRuleId;
  decision.outcome = SymbolNormalizationOutcome::synthetic;
  return decision;
}

// A name with no "_" or one that starts with "_" has no head, so it is never reduced.
std::optional<std::string_view> ascend_kernel_base_name(std::string_view name) {
  const std::size_t first = name.find('_');
  if (first == std::string_view::npos || first == 0) return std::nullopt;
  const std::string_view head = name.substr(0, first);
  const std::string_view rest = name.substr(first + 1);
  // The second token runs up to the next "_" or to the end of the name. For "MatMulV2_ND" it is
  // "ND", and for "Add_x_y" it is "x".
  const std::string_view second = rest.substr(0, rest.find('_'));
  // The hash test needs exactly 32 characters, all ASCII letters or digits; a 31-character token
  // or one with a "-" is not taken as a hash.
  bool hash_decorated = second.size() == 32;
  for (char c : second) hash_decorated = hash_decorated && is_ascii_alnum(c);
  const bool variant_decorated = name.find("_high_performance_") != std::string_view::npos ||
                                 name.find("_high_precision_") != std::string_view::npos ||
                                 name.find("_optional_") != std::string_view::npos;
  const bool decorated = hash_decorated || variant_decorated;
  // An ND/NZ second token alone does not decorate. "MatMulV2_ND_..." reduces to "MatMulV2", while
  // "Conv_ND" stays whole unless it also carries a hash or a variant word.
  if (second == "ND" || second == "NZ") {
    if (is_matmul_head(head) || decorated) return head;
    return std::nullopt;
  }
  // For example, "Relu_high_precision_f16" reduces to "Relu" because it carries a variant word.
  if (decorated) return head;
  return std::nullopt;
}

std::optional<std::string_view> match_structural_symbol_rule(const StructuralSymbolRule& rule,
                                                             std::string_view observed) {
  const std::string_view symbol = rule.structural_symbol;
  bool matched = false;
  switch (rule.match) {
    case SymbolMatchMode::exact:
      matched = observed == rule.pattern;
      break;
    case SymbolMatchMode::exact_any:
      matched = any_alternative(rule.pattern, [&](std::string_view alt) { return observed == alt; });
      break;
    case SymbolMatchMode::contains_ci:
      matched = ascii_contains_ci(observed, rule.pattern);
      break;
    case SymbolMatchMode::contains_any_ci:
      matched = any_alternative(rule.pattern, [&](std::string_view alt) { return ascii_contains_ci(observed, alt); });
      break;
    case SymbolMatchMode::opaque_numeric_instance:
      matched = is_opaque_numeric_instance(observed);
      break;
    case SymbolMatchMode::ascend_kernel_base_exact_any: {
      // An undecorated name is compared whole, so the rule's alternatives can list either base
      // names or plain names.
      const std::string_view base = ascend_kernel_base_name(observed).value_or(observed);
      matched = any_alternative(rule.pattern, [&](std::string_view alt) { return base == alt; });
      break;
    }
    case SymbolMatchMode::ascend_decorated_kernel:
      // This mode ignores the pattern and the rule's structural symbol; the structural text is the
      // base name itself, a view into `observed`, and a plain name gives no match.
      return ascend_kernel_base_name(observed);
  }
  if (!matched) return std::nullopt;
  return symbol;
}

SymbolNormalizationDecision select_structural_symbol_rule(NativeIr& profile, std::string_view provider,
                                                          std::string_view source_domain,
                                                          const std::vector<SymbolRuleCandidate>& candidates,
                                                          ObservedSymbol selected) {
  std::vector<RuleMatch> matches;
  for (const SymbolRuleCandidate& candidate : candidates) {
    const StructuralSymbolRule& rule = *candidate.rule;
    // Candidates must come in manifest order, with all rules of one priority adjacent and the
    // deciding priority first. After the first match, the loop stops at the first rule of another
    // priority. With rules A and B at priority 10 that both match, and C at priority 20 after
    // them, C is never tried and the result is a conflict "A|B".
    if (!matches.empty() && rule.priority != matches.front().rule->priority) break;
    if (!rule_applies(rule, provider, source_domain)) continue;
    for (const ObservedSymbol& offered : candidate.offered) {
      if (!offered.symbol.valid()) continue;
      const std::optional<std::string_view> text =
          match_structural_symbol_rule(rule, profile.symbols.at(offered.symbol));
      if (!text) continue;
      // Only the first offered name that matches counts, so one rule yields at most one match
      // however many of its names match.
      matches.push_back(RuleMatch{&rule, offered, *text});
      break;
    }
  }
  if (matches.empty()) return make_fallback_symbol_decision(selected.symbol, selected.source);
  SymbolNormalizationDecision decision;
  if (matches.size() == 1) {
    const RuleMatch& match = matches.front();
    // Interning happens only here, so a conflict or fallback adds nothing to the symbol table.
    decision.structural_symbol = profile.symbols.intern(match.structural_text);
    // The observed name is the offered name that matched, which may differ from the row's selected
    // name.
    decision.observed_symbol = match.observed.symbol;
    decision.observed_symbol_source = match.observed.source;
    decision.rule_id = match.rule->rule_id;
    decision.candidate_rule_ids = match.rule->rule_id;
    decision.outcome = SymbolNormalizationOutcome::canonicalized;
    return decision;
  }
  // A conflict keeps the selected name unchanged and lists every matching rule id, joined by "|"
  // in manifest order.
  decision.structural_symbol = selected.symbol;
  decision.observed_symbol = selected.symbol;
  decision.observed_symbol_source = selected.source;
  decision.rule_id = kRuleConflictRuleId;
  for (const RuleMatch& match : matches) {
    if (!decision.candidate_rule_ids.empty()) decision.candidate_rule_ids += '|';
    decision.candidate_rule_ids += match.rule->rule_id;
  }
  decision.outcome = SymbolNormalizationOutcome::conflict;
  return decision;
}

SymbolNormalizationDecision resolve_task_structural_symbol(NativeIr& profile, const TaskRow& task,
                                                           const StructuralSymbolManifest& manifest) {
  const std::string_view provider = provider_text(profile, task.source_ref_id);
  return select_structural_symbol_rule(profile, provider, "task", task_candidates(manifest, task),
                                       selected_task_observation(task));
}

SymbolNormalizationDecision resolve_communication_op_structural_symbol(NativeIr& profile, const CommunicationOpRow& op,
                                                                       const StructuralSymbolManifest& manifest) {
  const std::string_view provider = provider_text(profile, op.source_ref_id);
  return select_structural_symbol_rule(profile, provider, "communication", communication_candidates(manifest, op),
                                       selected_communication_observation(op));
}

SymbolNormalizationPolicy describe_symbol_normalization_policy(const StructuralSymbolManifest& manifest) {
  SymbolNormalizationPolicy policy;
  policy.policy_id = manifest.policy_id;
  policy.policy_version = manifest.policy_version;
  policy.policy_kind = kSymbolPolicyKind;
  policy.source_manifest = manifest.source_manifest;
  policy.manifest_sha256 = manifest.manifest_sha256;
  policy.rules.reserve(manifest.rules.size());
  for (const StructuralSymbolRule& rule : manifest.rules) {
    // emplace_back keeps the policy's rules in manifest order, which is also the order selection
    // tries them in.
    SymbolNormalizationPolicyRule& described = policy.rules.emplace_back();
    described.priority = rule.priority;
    described.rule_id = rule.rule_id;
    described.provider_scope = rule.provider_scope;
    described.source_domain = rule.source_domain;
    described.field = symbol_rule_field_text(rule.field);
    described.match = symbol_match_mode_text(rule.match);
    described.pattern = rule.pattern;
    described.structural_symbol = rule.structural_symbol;
    // The only required field of a rule is its one match field.
    described.required_fields = described.field;
    described.note = rule.note;
    described.rule_origin = rule.rule_origin;
    described.rule_origin_sha256 = rule.rule_origin_sha256;
    described.source_line = rule.source_line;
  }
  return policy;
}

std::size_t StructuralSymbolResolver::KeyHash::operator()(const Key& key) const noexcept {
  // std::apply unpacks the five name values so that they are hashed along with the source
  // reference.
  return std::apply([&](auto... names) { return hash_fields(key.source_ref, names...); }, key.names);
}

StructuralSymbolResolver::StructuralSymbolResolver(NativeIr& profile, const StructuralSymbolManifest& manifest)
    : profile_(profile), manifest_(manifest) {}

const SymbolNormalizationDecision& StructuralSymbolResolver::resolve_task(const TaskRow& task) {
  // All five names are part of the key, compute_task_type included, because field index 1 offers
  // it and it can change which rule matches.
  const Key key{task.source_ref_id.value,
                {task.op_type.value, task.op_name.value, task.comm_name.value, task.task_type.value,
                 task.compute_task_type.value}};
  if (const auto it = task_cache_.find(key); it != task_cache_.end()) return it->second;
  // The reference stays valid across later inserts, because std::unordered_map rehashing does not
  // move its elements.
  return task_cache_.emplace(key, resolve_task_structural_symbol(profile_, task, manifest_)).first->second;
}

const SymbolNormalizationDecision& StructuralSymbolResolver::resolve_communication_op(const CommunicationOpRow& op) {
  // A communication row has four names, so the fifth slot is fixed to the invalid value. Keeping a
  // separate cache stops these keys from meeting task keys of the same numbers, which are decided
  // in another domain.
  const Key key{op.source_ref_id.value,
                {op.op_name.value, op.op_type.value, op.linked_task_name.value, op.linked_task_type.value,
                 SymbolId::kInvalidValue}};
  if (const auto it = communication_cache_.find(key); it != communication_cache_.end()) return it->second;
  return communication_cache_.emplace(key, resolve_communication_op_structural_symbol(profile_, op, manifest_))
      .first->second;
}

}  // namespace quillmoth
