#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/enum_words.hpp"
#include "model/ids.hpp"
#include "model/intern_table.hpp"
#include "model/typed_table.hpp"
#include "model/symbol_normalization_types.hpp"

namespace quillmoth {

// Anchor kind codes of an AnchorRow. The codes index fixed tables (the
// anchors' sort priority, the sidecar role words), so every code 0..7 keeps
// its slot: `unknown` is an unset kind, `sync` a synchronisation anchor no
// stage builds yet. Values outside 0..7 stay representable and read as
// "unknown".
enum class FlatAnchorKind : std::uint32_t {
  unknown = 0,
  exec = 1,
  graph_template = 2,
  collective = 3,
  sync = 4,
  graph_h = 5,
  graph_l = 6,
  graph_t = 7,
};

// The role word the sidecar anchors table writes for each kind; the graph
// kinds all share "graph".
inline constexpr EnumWord<FlatAnchorKind> kAnchorRoleWords[] = {
    {FlatAnchorKind::unknown, "unknown"},
    {FlatAnchorKind::exec, "compute"},
    {FlatAnchorKind::graph_template, "graph"},
    {FlatAnchorKind::collective, "comm"},
    {FlatAnchorKind::sync, "sync"},
    {FlatAnchorKind::graph_h, "graph"},
    {FlatAnchorKind::graph_l, "graph"},
    {FlatAnchorKind::graph_t, "graph"},
};

// The structural kind word of an anchor kind code: "exec", "graph_template",
// "collective", "graph_h", "graph_l", "graph_t"; every other code "unknown".
std::string_view flat_anchor_kind_text(FlatAnchorKind kind);

// A rule-id text of an AnchorTable. Anchors share a handful of rule ids, so
// each row holds the id of its text rather than the text.
struct AnchorRuleTextIdTag {
  static constexpr std::string_view name = "AnchorRuleTextId";
};
using AnchorRuleTextId = Id<AnchorRuleTextIdTag>;

// One unit of device work that the analysis treats as a step.
struct AnchorRow {
  AnchorId anchor_id;
  SourceRefId source_ref_id;
  TraceEventId trace_event_id;
  ReplayUnitId replay_unit_id;
  ReplayUnitLaunchMemberId replay_member_id;
  FlatAnchorKind anchor_kind{};
  SymbolId symbol;           // structural symbol; also the token's symbol
  SymbolId observed_symbol;
  ObservedSymbolSource observed_symbol_source = ObservedSymbolSource::unknown;
  AnchorRuleTextId symbol_rule_id;             // text: AnchorTable::rule_text
  AnchorRuleTextId symbol_candidate_rule_ids;  // "|"-joined rule ids; text: AnchorTable::rule_text
  SymbolNormalizationOutcome symbol_outcome = SymbolNormalizationOutcome::unsupported;
  std::uint32_t device_id = 0;
  std::uint32_t stream_id = 0;
  std::int64_t start_ns = 0;
  std::int64_t end_ns = 0;
};

// One token of the grammar input; as built, token i stands for anchor i.
struct TokenRow {
  TokenId token_id;
  AnchorId anchor_id;
  SymbolId symbol;
  std::uint32_t device_id = 0;
  std::uint32_t sequence_index = 0;
  RuntimeCallId host_runtime_call_id;  // the launch call in host-launch order; kept before the times for a 40-byte row
  std::int64_t start_ns = 0;
  std::int64_t end_ns = 0;
};

// The anchors of a profile. Appending applies the identity-preserving
// fallback: an unresolved decision (outcome unsupported) that has only one of
// its two symbols takes that symbol for both, under rule
// "fallback.identity-preserve" with outcome identity.
class AnchorTable : public TypedTable<AnchorId, AnchorRow> {
 public:
  // Assigns the row's id, applies the fallback to the caller's record (only
  // once there is room for it) and stores a copy.
  AnchorId append(AnchorRow& row) {
    ensure_room();
    apply_identity_fallback(row);
    row.anchor_id = AnchorId{static_cast<std::uint32_t>(rows_.size())};
    rows_.push_back(row);
    return row.anchor_id;
  }
  AnchorId append(AnchorRow&& row) {
    AnchorRow stored = std::move(row);
    return append(stored);
  }

  // Takes rows built elsewhere, whose rule ids are texts of this table, as
  // the whole content of an empty table: each gets its index as its id and
  // the fallback above. Spares a copy of a table of millions of anchors.
  void assign_rows(std::vector<AnchorRow>&& rows) {
    if (!rows_.empty()) throw std::logic_error("AnchorTable::assign_rows expects an empty table");
    if (rows.size() > capacity_) typed_table_detail::throw_exhausted();
    for (std::size_t i = 0; i < rows.size(); ++i) {
      apply_identity_fallback(rows[i]);
      rows[i].anchor_id = AnchorId{static_cast<std::uint32_t>(i)};
    }
    rows_ = std::move(rows);
  }

  // A copy with the same ids and rule texts.
  AnchorTable clone() const {
    AnchorTable copy;
    copy.rows_ = rows_;
    copy.capacity_ = capacity_;
    copy.rule_texts_ = rule_texts_.clone();
    return copy;
  }

  // The id of a rule-id text, adding the text when it is new.
  AnchorRuleTextId intern_rule_text(std::string_view text) { return rule_texts_.intern(text); }

  // The text of a rule-id field; the invalid id reads as the empty text.
  const std::string& rule_text(AnchorRuleTextId id) const {
    static const std::string kEmpty;
    return id.valid() ? rule_texts_.at(id) : kEmpty;
  }

 private:
  void apply_identity_fallback(AnchorRow& row) {
    if (row.symbol_outcome != SymbolNormalizationOutcome::unsupported) return;
    if (row.symbol.valid() == row.observed_symbol.valid()) return;
    if (row.symbol.valid()) {
      row.observed_symbol = row.symbol;
    } else {
      row.symbol = row.observed_symbol;
    }
    row.symbol_rule_id = intern_rule_text("fallback.identity-preserve");
    row.symbol_outcome = SymbolNormalizationOutcome::identity;
  }

  InternTable<AnchorRuleTextId> rule_texts_;
};

inline TokenId& row_id_field(TokenRow& row) { return row.token_id; }

using TokenTable = TypedTable<TokenId, TokenRow>;

}  // namespace quillmoth
