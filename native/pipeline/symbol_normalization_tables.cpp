/*
 * Binds each of the three kinds of symbol-normalization row through its own table's column list.
 * It also supplies the table schemas to the templated writer in the header. The row-struct
 * overload at the end unpacks the three lists and forwards them to that writer.
 */
#include "pipeline/symbol_normalization_tables.hpp"

namespace quillmoth {

namespace symbol_normalization_tables_detail {

void insert_policy_row(SidecarStatement& statement, const SymbolNormalizationPolicyRow& row) {
  insert_row(statement, symbol_normalization_policy_columns(), row);
}

void insert_rule_row(SidecarStatement& statement, const SymbolNormalizationRuleRow& row) {
  insert_row(statement, symbol_normalization_rule_columns(), row);
}

void insert_anchor_row(SidecarStatement& statement, const AnchorSymbolNormalizationRow& row) {
  insert_row(statement, anchor_symbol_normalization_columns(), row);
}

// Policy, rule and anchor order, the reverse of the order in which the tables are cleared.
std::vector<TableSchema> table_schemas() {
  return {symbol_normalization_policy_table_schema(), symbol_normalization_rule_table_schema(),
          anchor_symbol_normalization_table_schema()};
}

}  // namespace symbol_normalization_tables_detail

void write_symbol_normalization_tables(std::string_view path, const SymbolNormalizationRows& rows) {
  write_symbol_normalization_tables(path, rows.policies, rows.rules, rows.anchors);
}

}  // namespace quillmoth
