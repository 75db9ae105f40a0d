#pragma once

#include "anchors/symbol_normalization_rows.hpp"
#include "schema/output_columns.hpp"

namespace quillmoth {

// The columns the symbol normalisation writer binds, in table column order. The
// policy and rule rows store every text as it is; a normalisation record
// stores an empty event id, observed symbol, structural symbol or candidate
// rule list as NULL.
const ColumnList<SymbolNormalizationPolicyRow>& symbol_normalization_policy_columns();
const ColumnList<SymbolNormalizationRuleRow>& symbol_normalization_rule_columns();
const ColumnList<AnchorSymbolNormalizationRow>& anchor_symbol_normalization_columns();

// The tables' schemas, derived from the column lists above.
const TableSchema& symbol_normalization_policy_table_schema();
const TableSchema& symbol_normalization_rule_table_schema();
const TableSchema& anchor_symbol_normalization_table_schema();

}  // namespace quillmoth
