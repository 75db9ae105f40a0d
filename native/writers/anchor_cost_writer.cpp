/*
 * Rewrites the anchor cost breakdown table in the sidecar: rewrite_table_family recreates its
 * schema, and fill_table inserts each row through insert_anchor_cost_breakdown_row.
 */
#include "writers/anchor_cost_writer.hpp"

#include "schema/sidecar_transaction.hpp"
#include "writers/table_fill.hpp"

namespace quillmoth {

void write_anchor_cost_breakdown_table(std::string_view path, const AnchorCostBreakdownRowList& rows) {
  rewrite_table_family(path, {anchor_cost_breakdown_table_schema()}, [&](sqlite3* db) {
    writers_detail::fill_table(db, anchor_cost_breakdown_columns(), rows, &insert_anchor_cost_breakdown_row);
  });
}

}  // namespace quillmoth
