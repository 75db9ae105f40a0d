/*
 * Declares the column layouts of the three symbol normalisation tables: policy, rule and
 * per-anchor record. Each function builds a function-local static ColumnList that names the table,
 * the insert failure message and the field-to-column bindings in table column order. Each schema
 * function derives its TableSchema from the matching list once. Because writers bind rows through
 * these lists and create tables from the schemas, adding a field to a list changes the insert and
 * the table definition together.
 */
#include "anchors/symbol_normalization_columns.hpp"

#include "schema/schema_columns.hpp"

namespace quillmoth {

using namespace schema_columns;

const ColumnList<SymbolNormalizationPolicyRow>& symbol_normalization_policy_columns() {
  using Row = SymbolNormalizationPolicyRow;
  // All six policy fields are plain text columns, so an empty field is stored as empty text, never
  // NULL.
  static const ColumnList<Row> list{"quillmoth_symbol_normalization_policy",
      "failed to insert symbol normalization policy row",
      {field<&Row::policy_id>(text("policy_id")), field<&Row::policy_version>(text("policy_version")),
       field<&Row::policy_kind>(text("policy_kind")), field<&Row::source_manifest>(text("source_manifest")),
       field<&Row::manifest_sha256>(text("manifest_sha256")), field<&Row::description>(text("description"))}};
  return list;
}

const ColumnList<SymbolNormalizationRuleRow>& symbol_normalization_rule_columns() {
  using Row = SymbolNormalizationRuleRow;
  // precedence and source_line are the only integer columns. Every other field is text kept as it
  // is, so a built-in rule's empty rule_origin_sha256 is written as empty text.
  static const ColumnList<Row> list{"quillmoth_symbol_normalization_rule",
      "failed to insert symbol normalization rule row",
      {field<&Row::policy_id>(text("policy_id")), field<&Row::policy_version>(text("policy_version")),
       field<&Row::rule_id>(text("rule_id")), field<&Row::precedence>(integer("precedence")),
       field<&Row::provider_scope>(text("provider_scope")), field<&Row::source_domain>(text("source_domain")),
       field<&Row::match_mode>(text("match_mode")), field<&Row::match_expression>(text("match_expression")),
       field<&Row::structural_symbol>(text("structural_symbol")),
       field<&Row::required_fields>(text("required_fields")), field<&Row::rule_origin>(text("rule_origin")),
       field<&Row::rule_origin_sha256>(text("rule_origin_sha256")), field<&Row::source_line>(integer("source_line")),
       field<&Row::description>(text("description"))}};
  return list;
}

// A record is made when read and lives until its insert has returned, and
// its views point at the profile's names and the policy's identity, so every
// text is bound in place.
const ColumnList<AnchorSymbolNormalizationRow>& anchor_symbol_normalization_columns() {
  using Row = AnchorSymbolNormalizationRow;
  // Only the four text_or_null columns turn an empty view into NULL. For example, an anchor
  // without a trace event gets a NULL event_id, while an empty source_table would still be stored
  // as empty text.
  static const ColumnList<Row> list{"quillmoth_anchor_symbol_normalization",
      "failed to insert anchor symbol normalization row",
      {field<&Row::anchor_id>(text("anchor_id")), field<&Row::db_idx>(integer("db_idx")),
       field<&Row::device_id>(integer("device_id")), field<&Row::anchor_idx>(integer("anchor_idx")),
       field<&Row::event_id>(text_or_null("event_id"), NullRule::empty_text),
       field<&Row::source_path>(text("source_path")), field<&Row::source_table>(text("source_table")),
       field<&Row::source_key>(text("source_key")),
       field<&Row::observed_symbol>(text_or_null("observed_symbol"), NullRule::empty_text),
       field<&Row::observed_symbol_source>(text("observed_symbol_source")),
       field<&Row::structural_symbol>(text_or_null("structural_symbol"), NullRule::empty_text),
       field<&Row::policy_id>(text("policy_id")), field<&Row::policy_version>(text("policy_version")),
       field<&Row::rule_id>(text("rule_id")),
       field<&Row::candidate_rule_ids>(text_or_null("candidate_rule_ids"), NullRule::empty_text),
       field<&Row::outcome>(text("outcome")), field<&Row::reason_code>(text("reason_code"))},
      TextBinding::borrow_views};
  // The list is built on the first call; C++ makes that static initialisation happen once even
  // with concurrent callers.
  return list;
}

const TableSchema& symbol_normalization_policy_table_schema() {
  // The schema is taken from the same static list the writer binds with, so the table's columns
  // and the insert's parameters cannot drift apart.
  static const TableSchema schema = table_schema_of(symbol_normalization_policy_columns());
  return schema;
}

const TableSchema& symbol_normalization_rule_table_schema() {
  // Derived once on first call, like the policy schema above.
  static const TableSchema schema = table_schema_of(symbol_normalization_rule_columns());
  return schema;
}

const TableSchema& anchor_symbol_normalization_table_schema() {
  // Derived once on first call from the record column list, including its nullable columns.
  static const TableSchema schema = table_schema_of(anchor_symbol_normalization_columns());
  return schema;
}

}  // namespace quillmoth
