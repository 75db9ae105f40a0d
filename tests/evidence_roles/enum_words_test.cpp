#include <gtest/gtest.h>

#include <cstddef>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "evidence_roles/evidence_role_rows.hpp"
#include "model/enum_words.hpp"
#include "model/event_reconciliation_types.hpp"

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
// support state falls back to "supported").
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
}

}  // namespace
}  // namespace quillmoth
