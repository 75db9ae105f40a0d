#include <gtest/gtest.h>

#include <cstddef>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "evidence_roles/evidence_role_rows.hpp"
#include "model/enum_words.hpp"
#include "anchors/sidecar_anchor_rows.hpp"
#include "model/anchor_rows.hpp"
#include "model/event_reconciliation_types.hpp"
#include "model/symbol_normalization_types.hpp"
#include "relations/runtime_device_records.hpp"
#include "rules/structural_symbol_manifest.hpp"
#include "rules/structural_symbol_resolution.hpp"

namespace quillmoth {
namespace {

// One word table as the test reads it: each entry's value code and word.
struct WordTable {
  const char* name;
  std::vector<unsigned> codes;
  std::vector<std::string_view> words;
  std::set<std::string_view> shared_words;  // words several values are written as on purpose
};

template <class Enum, std::size_t N>
WordTable word_table(const char* name, const EnumWord<Enum> (&entries)[N], std::set<std::string_view> shared = {}) {
  WordTable table{name, {}, {}, std::move(shared)};
  for (const EnumWord<Enum>& entry : entries) {
    table.codes.push_back(static_cast<unsigned>(entry.value));
    table.words.push_back(entry.word);
  }
  return table;
}

// Every value of each enumeration has its entry, in declaration order, and
// its own word unless the vocabulary shares it on purpose (representative
// and direct anchors are both placements of kind "anchor"; a classification
// support state falls back to "supported"; the graph anchor kinds share the
// role "graph").
TEST(EnumWords, EveryValueHasItsOwnWord) {
  const WordTable tables[] = {
      word_table("EvidenceSourceDomain", kEvidenceSourceDomainWords),
      word_table("EvidenceRole", kEvidenceRoleWords),
      word_table("EvidenceSupport", kEvidenceSupportWords, {"supported"}),
      word_table("EvidenceReason", kEvidenceReasonWords),
      word_table("EvidencePlacementKind", kEvidencePlacementKindWords, {"anchor"}),
      word_table("EvidenceIssueCode", kEvidenceIssueCodeWords),
      word_table("ReconciliationStatus", kReconciliationStatusWords),
      word_table("ReconciliationMemberRole", kReconciliationMemberRoleWords),
      word_table("ReconciliationReason", kReconciliationReasonWords),
      word_table("RelationWord", runtime_device_detail::kRelationWords),
      word_table("ObservedSymbolSource", kObservedSymbolSourceWords),
      word_table("SymbolNormalizationOutcome", kSymbolNormalizationOutcomeWords),
      word_table("SymbolNormalizationOutcome reason", kSymbolNormalizationOutcomeReasonWords),
      word_table("SymbolRuleField", kSymbolRuleFieldWords),
      word_table("SymbolMatchMode", kSymbolMatchModeWords),
      word_table("FlatAnchorKind role", kAnchorRoleWords, {"graph"}),
  };
  for (const WordTable& table : tables) {
    std::set<std::string_view> seen;
    for (std::size_t i = 0; i < table.codes.size(); ++i) {
      EXPECT_EQ(table.codes[i], i) << table.name << " lists its values out of declaration order";
      const bool fresh = seen.insert(table.words[i]).second;
      EXPECT_TRUE(fresh || table.shared_words.contains(table.words[i]))
          << table.name << " writes two values as \"" << table.words[i] << "\"";
    }
  }
}

TEST(EnumWords, CodeOutsideTheTableReadsAsTheFallback) {
  EXPECT_EQ(evidence_role_text(static_cast<EvidenceRole>(200)), "unknown_anchor");
  EXPECT_EQ(evidence_role_text(EvidenceRole::protected_boundary), "protected_boundary");
  EXPECT_EQ(evidence_placement_kind_text(EvidencePlacementKind::direct_anchor), "anchor");
  EXPECT_EQ(enum_word(kReconciliationReasonWords, static_cast<ReconciliationReason>(99), "fallback"), "fallback");
  EXPECT_EQ(runtime_device_detail::relation_word(static_cast<runtime_device_detail::RelationWord>(29)), "unknown");
  EXPECT_EQ(observed_symbol_source_text(static_cast<ObservedSymbolSource>(12)), "unknown");
  EXPECT_EQ(symbol_outcome_text(static_cast<SymbolNormalizationOutcome>(5)), "unsupported");
  EXPECT_EQ(symbol_outcome_reason_text(static_cast<SymbolNormalizationOutcome>(5)), "missing_observed_symbol");
  EXPECT_EQ(symbol_rule_field_text(static_cast<SymbolRuleField>(9)), "selected");
  EXPECT_EQ(symbol_match_mode_text(static_cast<SymbolMatchMode>(7)), "exact");
  EXPECT_EQ(anchor_role_word(static_cast<FlatAnchorKind>(8)), "unknown");
}

// A manifest word reads back as the value written with it; any other text,
// including a word in another case, names no value.
TEST(EnumWords, ManifestWordsReadBackAsTheirValues) {
  for (const EnumWord<SymbolRuleField>& entry : kSymbolRuleFieldWords) {
    EXPECT_EQ(symbol_rule_field_from_text(symbol_rule_field_text(entry.value)), entry.value) << entry.word;
  }
  for (const EnumWord<SymbolMatchMode>& entry : kSymbolMatchModeWords) {
    EXPECT_EQ(symbol_match_mode_from_text(symbol_match_mode_text(entry.value)), entry.value) << entry.word;
  }
  const char* unknown[] = {"", "Exact", "op_name ", "unknown", "contains"};
  for (const char* text : unknown) {
    EXPECT_FALSE(symbol_rule_field_from_text(text).has_value()) << '"' << text << '"';
    EXPECT_FALSE(symbol_match_mode_from_text(text).has_value()) << '"' << text << '"';
  }
}

}  // namespace
}  // namespace quillmoth
