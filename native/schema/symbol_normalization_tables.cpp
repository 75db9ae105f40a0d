/*
 * Gives the three symbol-normalisation tables their schemas, each a function-local static built on
 * the first call and returned by reference, so every caller shares one instance. Each schema is
 * initialised with only a name and columns, so its primary_key is empty and render_create_table
 * emits no key clause.
 */
#include "schema/schema_columns.hpp"
#include "schema/table_schemas.hpp"

namespace quillmoth {

using namespace schema_columns;

// The structural-symbol policy in force, its rules (the manifest's and the
// four built-in ones) and one normalisation decision per anchor.

const TableSchema& symbol_normalization_policy_table_schema() {
  // The policy table holds text columns only.
  static const TableSchema schema{"quillmoth_symbol_normalization_policy",
      {text("policy_id"), text("policy_version"), text("policy_kind"), text("source_manifest"),
       text("manifest_sha256"), text("description")}};
  return schema;
}

const TableSchema& symbol_normalization_rule_table_schema() {
  // precedence and source_line are the only integer columns. Every other rule field, including
  // required_fields, is stored as text.
  static const TableSchema schema{"quillmoth_symbol_normalization_rule",
      {text("policy_id"), text("policy_version"), text("rule_id"), integer("precedence"), text("provider_scope"),
       text("source_domain"), text("match_mode"), text("match_expression"), text("structural_symbol"),
       text("required_fields"), text("rule_origin"), text("rule_origin_sha256"), integer("source_line"),
       text("description")}};
  return schema;
}

const TableSchema& anchor_symbol_normalization_table_schema() {
  // event_id, observed_symbol, structural_symbol and candidate_rule_ids are the nullable columns,
  // because text_or_null marks them so. Every other column is rendered NOT NULL.
  static const TableSchema schema{"quillmoth_anchor_symbol_normalization",
      {text("anchor_id"), integer("db_idx"), integer("device_id"), integer("anchor_idx"), text_or_null("event_id"),
       text("source_path"), text("source_table"), text("source_key"), text_or_null("observed_symbol"),
       text("observed_symbol_source"), text_or_null("structural_symbol"), text("policy_id"), text("policy_version"),
       text("rule_id"), text_or_null("candidate_rule_ids"), text("outcome"), text("reason_code")}};
  return schema;
}

}  // namespace quillmoth
