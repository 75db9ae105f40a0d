#pragma once

#include <sqlite3.h>

#include <string_view>
#include <vector>

#include "anchors/symbol_normalization_columns.hpp"
#include "schema/sidecar_transaction.hpp"
#include "writers/table_fill.hpp"

namespace quillmoth {

// Rewrites quillmoth_symbol_normalization_policy,
// quillmoth_symbol_normalization_rule and
// quillmoth_anchor_symbol_normalization of the sidecar at `path` whole, in one
// transaction with one prepared INSERT per table, rows in list order; each
// anchor record is made, bound and let go in turn. Makes no view (the
// structural views phase does). Any failure leaves the three tables as they
// were before the call. The list form takes any lists whose elements read as
// the rows: the builder's anchor records made when read, or rows given whole.
void write_symbol_normalization_tables(std::string_view path, const SymbolNormalizationRows& rows);
template <class Policies, class Rules, class Anchors>
void write_symbol_normalization_tables(std::string_view path, const Policies& policies, const Rules& rules,
                                       const Anchors& anchors);

namespace symbol_normalization_tables_detail {

void insert_policy_row(SidecarStatement& statement, const SymbolNormalizationPolicyRow& row);
void insert_rule_row(SidecarStatement& statement, const SymbolNormalizationRuleRow& row);
void insert_anchor_row(SidecarStatement& statement, const AnchorSymbolNormalizationRow& row);
std::vector<TableSchema> table_schemas();

// Records before the rules they name, rules before their policy.
inline const std::vector<std::string_view> kClearedTables = {"quillmoth_anchor_symbol_normalization",
                                                             "quillmoth_symbol_normalization_rule",
                                                             "quillmoth_symbol_normalization_policy"};

}  // namespace symbol_normalization_tables_detail

template <class Policies, class Rules, class Anchors>
void write_symbol_normalization_tables(std::string_view path, const Policies& policies, const Rules& rules,
                                       const Anchors& anchors) {
  namespace detail = symbol_normalization_tables_detail;
  rewrite_table_family(path, detail::table_schemas(), detail::kClearedTables, [&](sqlite3* db) {
    writers_detail::fill_table(db, symbol_normalization_policy_columns(), policies, &detail::insert_policy_row);
    writers_detail::fill_table(db, symbol_normalization_rule_columns(), rules, &detail::insert_rule_row);
    writers_detail::fill_table(db, anchor_symbol_normalization_columns(), anchors, &detail::insert_anchor_row);
  });
}

}  // namespace quillmoth
