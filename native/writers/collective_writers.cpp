/*
 * Writes collective rows into sidecar tables. Three row writers bind a row to a prepared statement
 * through the matching column list, and fill_table runs one writer over a whole row list. The link
 * table is rebuilt from its full schema by rewrite_table_family. The global summary and member
 * tables are different: each writer first makes sure both tables exist, and then refill_tables,
 * which is given only table names, empties and refills the named tables.
 */
#include "writers/collective_writers.hpp"

#include "relations/global_collective_rows.hpp"
#include "schema/sidecar_transaction.hpp"
#include "writers/table_fill.hpp"

namespace quillmoth {

using writers_detail::fill_table;

// The link rows and the global member rows share GlobalCollectiveMemberRow, but this writer binds
// them through the link table's column list, so the same row lands in different columns here.
void insert_collective_link_row(SidecarStatement& statement, const GlobalCollectiveMemberRow& row) {
  insert_row(statement, collective_global_link_columns(), row);
}

void insert_global_collective_member_row(SidecarStatement& statement, const GlobalCollectiveMemberRow& row) {
  insert_row(statement, global_collective_member_columns(), row);
}

void insert_global_collective_summary_row(SidecarStatement& statement, const GlobalCollectiveSummaryRow& row) {
  insert_row(statement, global_collective_summary_columns(), row);
}

// The table family is rebuilt from its full schema, so this call needs no ensure step first.
void write_collective_global_link_table(std::string_view path, const std::vector<GlobalCollectiveMemberRow>& rows) {
  rewrite_table_family(path, {collective_global_link_table_schema()}, [&](sqlite3* db) {
    fill_table(db, collective_global_link_columns(), rows, &insert_collective_link_row);
  });
}

void write_global_collective_summary_table(std::string_view path,
                                           const std::vector<GlobalCollectiveSummaryRow>& rows) {
  // refill_tables is given only the table's name and not its schema, so the tables must be created
  // beforehand.
  ensure_global_collective_tables(path);
  refill_tables(path, {global_collective_summary_table_schema().name}, [&](sqlite3* db) {
    fill_table(db, global_collective_summary_columns(), rows, &insert_global_collective_summary_row);
  });
}

void write_global_collective_member_table(std::string_view path, const std::vector<GlobalCollectiveMemberRow>& rows) {
  ensure_global_collective_tables(path);
  refill_tables(path, {global_collective_member_table_schema().name}, [&](sqlite3* db) {
    fill_table(db, global_collective_member_columns(), rows, &insert_global_collective_member_row);
  });
}

void write_global_collective_tables(std::string_view path, const GlobalCollectiveRows& rows) {
  ensure_global_collective_tables(path);
  // Both names go to one refill_tables call, so the summary and member refills share one
  // transaction; the summary rows are filled first and the member rows after.
  refill_tables(path, {global_collective_member_table_schema().name, global_collective_summary_table_schema().name},
                [&](sqlite3* db) {
                  fill_table(db, global_collective_summary_columns(), rows.summary_rows,
                             &insert_global_collective_summary_row);
                  fill_table(db, global_collective_member_columns(), rows.member_rows,
                             &insert_global_collective_member_row);
                });
}

}  // namespace quillmoth
