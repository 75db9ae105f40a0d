#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "model/ids.hpp"
#include "model/native_ir.hpp"
#include "rules/structural_symbol_manifest.hpp"
#include "model/symbol_normalization_types.hpp"

namespace quillmoth {

inline constexpr std::string_view kSymbolPolicyKind = "explicit_aliases_with_identity_fallback";
inline constexpr std::string_view kIdentityPreserveRuleId = "fallback.identity-preserve";
inline constexpr std::string_view kMissingObservedSymbolRuleId = "fallback.missing-observed-symbol";
inline constexpr std::string_view kRuleConflictRuleId = "fallback.rule-conflict";
inline constexpr std::string_view kReplayCompositionSlotRuleId = "analysis.replay-composition-slot";

// Texts of the enumerations; values without an entry give "unknown",
// "unsupported" and "missing_observed_symbol".
std::string_view observed_symbol_source_text(ObservedSymbolSource source);
std::string_view symbol_outcome_text(SymbolNormalizationOutcome outcome);
std::string_view symbol_outcome_reason_text(SymbolNormalizationOutcome outcome);

// One observed name of a row and the field it came from.
struct ObservedSymbol {
  SymbolId symbol;
  ObservedSymbolSource source = ObservedSymbolSource::unknown;
};

// The names a rule's field offers for one row, in the order they are tried
// (at most the five names of a task).
struct OfferedSymbols {
  std::array<ObservedSymbol, 5> items{};
  std::size_t count = 0;

  void add(SymbolId symbol, ObservedSymbolSource source) { items[count++] = ObservedSymbol{symbol, source}; }
  const ObservedSymbol* begin() const { return items.data(); }
  const ObservedSymbol* end() const { return items.data() + count; }
};

// One manifest rule with the names its field offers for the row at hand.
struct SymbolRuleCandidate {
  const StructuralSymbolRule* rule = nullptr;
  OfferedSymbols offered;
};

// The name every fallback keeps: for a task the first present of op_type,
// op_name, comm_name, task_type; for a communication operation of op_type,
// linked_task_type, linked_task_name, op_name.
ObservedSymbol selected_task_observation(const TaskRow& task);
ObservedSymbol selected_communication_observation(const CommunicationOpRow& op);

// The names a field offers for a row (nothing where the row kind lacks it).
OfferedSymbols offered_task_symbols(SymbolRuleField field, const TaskRow& task);
OfferedSymbols offered_communication_symbols(SymbolRuleField field, const CommunicationOpRow& op);

// Identity when the name exists ("fallback.identity-preserve"), unsupported
// when it does not ("fallback.missing-observed-symbol").
SymbolNormalizationDecision make_fallback_symbol_decision(SymbolId observed, ObservedSymbolSource source);

// The symbol the analysis generated for a replay composition slot.
SymbolNormalizationDecision make_replay_composition_slot_symbol_decision(SymbolId symbol, ObservedSymbolSource source);

// The operator a decorated Ascend kernel name reduces to: the text before
// the first "_" when the second token is a 32-character alphanumeric hash,
// when the name carries a variant word, or (after ND/NZ) when the head is a
// matrix-multiply operator. A view into `name`; none for a plain name.
std::optional<std::string_view> ascend_kernel_base_name(std::string_view name);

// The structural text a rule gives an observed name, none when it does not
// match; a view into the rule or into `observed`.
std::optional<std::string_view> match_structural_symbol_rule(const StructuralSymbolRule& rule,
                                                             std::string_view observed);

// The decision for one row: the highest-priority matching rule decides; rules
// of that priority that match too make a conflict; no match keeps the
// selected name. Interns a new structural text into the profile's symbols.
SymbolNormalizationDecision select_structural_symbol_rule(NativeIr& profile, std::string_view provider,
                                                          std::string_view source_domain,
                                                          const std::vector<SymbolRuleCandidate>& candidates,
                                                          ObservedSymbol selected);

SymbolNormalizationDecision resolve_task_structural_symbol(NativeIr& profile, const TaskRow& task,
                                                           const StructuralSymbolManifest& manifest);
SymbolNormalizationDecision resolve_communication_op_structural_symbol(NativeIr& profile, const CommunicationOpRow& op,
                                                                       const StructuralSymbolManifest& manifest);

// The printable description of a manifest.
SymbolNormalizationPolicy describe_symbol_normalization_policy(const StructuralSymbolManifest& manifest);

// Resolves every row of one profile under one manifest, deciding each
// distinct combination of (source, names) once: a profile of millions of
// tasks with a few thousand distinct names costs about the distinct names.
// Gives the same decisions, and interns the same texts in the same order, as
// the per-row functions. The profile and the manifest must outlive it.
class StructuralSymbolResolver {
 public:
  StructuralSymbolResolver(NativeIr& profile, const StructuralSymbolManifest& manifest);

  const SymbolNormalizationDecision& resolve_task(const TaskRow& task);
  const SymbolNormalizationDecision& resolve_communication_op(const CommunicationOpRow& op);

  // Distinct combinations decided so far.
  std::size_t cached_decisions() const { return task_cache_.size() + communication_cache_.size(); }

 private:
  struct Key {
    std::uint32_t source_ref = 0;
    std::array<std::uint32_t, 5> names{};
    friend bool operator==(const Key&, const Key&) = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& key) const noexcept;
  };

  NativeIr& profile_;
  const StructuralSymbolManifest& manifest_;
  std::unordered_map<Key, SymbolNormalizationDecision, KeyHash> task_cache_;
  std::unordered_map<Key, SymbolNormalizationDecision, KeyHash> communication_cache_;
};

}  // namespace quillmoth
