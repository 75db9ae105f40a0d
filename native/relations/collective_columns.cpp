/*
 * Declares the column lists and table schemas for the global collective link, member and summary
 * tables. The link and member lists share one column set taken from GlobalCollectiveMemberRow and
 * differ only in table name and insert error text. Each list and schema is a function-local static
 * built on first use. Each schema is derived from its list, so a table's shape and its insert
 * columns come from one definition. ensure_global_collective_tables creates the summary and member
 * tables and then, in a separate transaction, their indexes.
 */
#include "relations/global_collective_rows.hpp"
#include "schema/schema_columns.hpp"
#include "schema/sidecar_transaction.hpp"
#include "schema/sql_objects.hpp"

namespace quillmoth {

using namespace schema_columns;

namespace {

// The columns the link and member tables share; every text, empty ones
// included, is stored as it is.
std::vector<OutputColumn<GlobalCollectiveMemberRow>> collective_member_row_columns() {
  using Row = GlobalCollectiveMemberRow;
  // Field order here is column order for both the derived schema and the insert. Identity and
  // position columns are always bound, while source, timing and validation columns use the
  // nullable column kinds.
  return {field<&Row::candidate_collective_key>(text("candidate_collective_key")),
          field<&Row::db_name>(text("db_name")), field<&Row::db_idx>(integer("db_idx")),
          field<&Row::device_id>(integer("device_id")), field<&Row::member_id>(text("member_id")),
          field<&Row::pair_id>(text("pair_id")), field<&Row::local_node_id>(text("local_node_id")),
          field<&Row::occurrence_idx>(integer("occurrence_idx")),
          field<&Row::idx_in_occurrence>(integer("idx_in_occurrence")), field<&Row::op_type>(text("op_type")),
          field<&Row::anchor_id>(text("anchor_id")), field<&Row::event_id>(text("event_id")),
          field<&Row::source_table>(text_or_null("source_table")),
          field<&Row::source_key>(text_or_null("source_key")),
          field<&Row::connection_id>(text_or_null("connection_id")), field<&Row::op_id>(text_or_null("op_id")),
          field<&Row::start_ns>(integer_or_null("start_ns")), field<&Row::end_ns>(integer_or_null("end_ns")),
          field<&Row::dur_us>(real_or_null("dur_us")),
          field<&Row::validation_status>(text_or_null("validation_status")),
          field<&Row::confidence>(real_or_null("confidence"))};
}

}  // namespace

// Every call returns the same static list, which is built on the first call.
const ColumnList<GlobalCollectiveMemberRow>& collective_global_link_columns() {
  static const ColumnList<GlobalCollectiveMemberRow> list{"quillmoth_collective_global_link",
                                                          "failed to insert compatibility collective link row",
                                                          collective_member_row_columns(), TextBinding::copy};
  return list;
}

const ColumnList<GlobalCollectiveMemberRow>& global_collective_member_columns() {
  static const ColumnList<GlobalCollectiveMemberRow> list{
      "quillmoth_global_collective_member", "failed to insert compatibility global collective member row",
      collective_member_row_columns(), TextBinding::copy};
  return list;
}

const ColumnList<GlobalCollectiveSummaryRow>& global_collective_summary_columns() {
  using Row = GlobalCollectiveSummaryRow;
  // Built inline because only the summary table uses this column set.
  static const ColumnList<Row> list{"quillmoth_global_collective_summary",
      "failed to insert compatibility global collective summary row",
      {field<&Row::candidate_collective_key>(text("candidate_collective_key")), field<&Row::pair_id>(text("pair_id")),
       field<&Row::occurrence_idx>(integer("occurrence_idx")), field<&Row::op_type>(text("op_type")),
       field<&Row::idx_in_occurrence>(integer("idx_in_occurrence")),
       field<&Row::member_count>(integer("member_count")),
       field<&Row::expected_world_size>(integer("expected_world_size")),
       field<&Row::start_skew_us>(real_or_null("start_skew_us")),
       field<&Row::duration_skew_us>(real_or_null("duration_skew_us")),
       field<&Row::connection_ids>(text_or_null("connection_ids")), field<&Row::op_ids>(text_or_null("op_ids")),
       field<&Row::members>(text_or_null("members")), field<&Row::missing_members>(text_or_null("missing_members")),
       field<&Row::validation_status>(text_or_null("validation_status")),
       field<&Row::confidence>(real_or_null("confidence"))},
      TextBinding::copy};
  return list;
}

const TableSchema& collective_global_link_table_schema() {
  // Derived from the column list, so adding a field there changes both the CREATE TABLE statement
  // and the INSERT.
  static const TableSchema schema = table_schema_of(collective_global_link_columns());
  return schema;
}

const TableSchema& global_collective_member_table_schema() {
  static const TableSchema schema = table_schema_of(global_collective_member_columns());
  return schema;
}

const TableSchema& global_collective_summary_table_schema() {
  static const TableSchema schema = table_schema_of(global_collective_summary_columns());
  return schema;
}

// Summary first, then member; the link table's schema is not in this list, so
// ensure_global_collective_tables does not create it.
std::vector<TableSchema> global_collective_table_schemas() {
  return {global_collective_summary_table_schema(), global_collective_member_table_schema()};
}

void create_global_collective_indexes(sqlite3* db) {
  create_sql_object_group(db, SqlObjectGroup::global_collective_indexes, kSidecarExecError);
}

// Runs in two steps: the tables are ensured first, then a separate connection adds the indexes in
// their own transaction.
void ensure_global_collective_tables(std::string_view path) {
  ensure_compatibility_tables(path, global_collective_table_schemas());
  OutputConnection connection = open_compatibility_sidecar(path);
  // An index failure rolls back only the index transaction; the tables ensured above are left in
  // place.
  run_sidecar_transaction(connection.handle(), [&] { create_global_collective_indexes(connection.handle()); });
  // Closed explicitly once the index transaction has finished.
  connection.close();
}

}  // namespace quillmoth
