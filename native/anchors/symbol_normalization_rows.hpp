#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "anchors/row_list.hpp"
#include "model/native_ir.hpp"

namespace quillmoth {

// The structural-symbol policy the anchors were named under (a row of
// quillmoth_symbol_normalization_policy).
struct SymbolNormalizationPolicyRow {
  std::string policy_id;
  std::string policy_version;
  std::string policy_kind;
  std::string source_manifest;
  std::string manifest_sha256;
  std::string description;
};

// One rule of that policy, or one of the four built-in rules that name the
// decisions no policy rule makes (a row of
// quillmoth_symbol_normalization_rule).
struct SymbolNormalizationRuleRow {
  std::string policy_id;
  std::string policy_version;
  std::string rule_id;
  std::int32_t precedence = 0;
  std::string provider_scope;
  std::string source_domain;
  std::string match_mode;
  std::string match_expression;
  std::string structural_symbol;
  std::string required_fields;
  std::string rule_origin;
  std::string rule_origin_sha256;
  std::int64_t source_line = 0;
  std::string description;
};

// How one anchor's structural symbol was decided, tied to its event and
// source (a row of quillmoth_anchor_symbol_normalization). Texts view the
// profile's tables, fixed words, or the policy identity the row list holds.
struct AnchorSymbolNormalizationRow {
  std::string anchor_id;  // kAnchorIdPrefix + N
  std::uint32_t db_idx = 0;
  std::uint32_t device_id = 0;
  std::uint32_t anchor_idx = 0;  // AnchorId + 1
  std::string event_id;          // kEventIdPrefix + N, empty without a trace event
  std::string_view source_path;  // of the anchor's source reference, as stored
  std::string_view source_table;
  std::string source_key;  // the event's source row id, else the source reference's row key
  std::string_view observed_symbol;
  std::string_view observed_symbol_source;
  std::string_view structural_symbol;
  std::string_view policy_id;
  std::string_view policy_version;
  std::string_view rule_id;
  std::string_view outcome;
  std::string_view candidate_rule_ids;  // "|"-joined
  std::string_view reason_code;
};

namespace symbol_normalization_rows_detail {

struct AnchorRows {
  const NativeIr* profile = nullptr;
  std::uint32_t db_idx = 0;
  std::string policy_id;
  std::string policy_version;
  std::size_t size() const { return profile->anchors.size(); }
  AnchorSymbolNormalizationRow row(std::size_t anchor) const;
};

}  // namespace symbol_normalization_rows_detail

using AnchorSymbolNormalizationRowList = RowList<symbol_normalization_rows_detail::AnchorRows>;

// The policy row (exactly one), its rules followed by the built-in ones, and
// one row per anchor in AnchorId order, made when read (see RowList).
struct SymbolNormalizationRows {
  std::vector<SymbolNormalizationPolicyRow> policies;
  std::vector<SymbolNormalizationRuleRow> rules;
  AnchorSymbolNormalizationRowList anchors;
};

// Reports the structural-symbol policy the profile's anchors were built
// under (the description build_flat_anchors stored; the default manifest,
// found without a program path, when none is stored) and every anchor's
// decision. Throws std::invalid_argument "AnchorRow source_ref_id is out of
// range for symbol lineage" or "AnchorRow trace_event_id is out of range for
// symbol lineage"; a failing default manifest search and names outside the
// symbol table throw their own errors.
SymbolNormalizationRows build_anchor_symbol_normalizations(const NativeIr& profile, std::uint32_t db_idx);
SymbolNormalizationRows build_anchor_symbol_normalizations(NativeIr&& profile, std::uint32_t db_idx) = delete;

}  // namespace quillmoth
