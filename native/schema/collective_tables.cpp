/*
 * Declares the schemas of the global collective tables and creates the summary and member tables,
 * with their index group, in a sidecar file. ensure_global_collective_tables creates any missing
 * tables first and only then builds the indexes inside a sidecar transaction. The link table's
 * schema is available to callers, but it is not among the tables this file creates.
 */
#include <sqlite3.h>

#include "schema/schema_columns.hpp"
#include "schema/sidecar_transaction.hpp"
#include "schema/sql_objects.hpp"
#include "schema/table_schemas.hpp"

namespace quillmoth {

using namespace schema_columns;

// Candidate global collectives matched across input databases.

namespace {

// The link table, in the main schema, and the member table share one column
// list, so one member record fills a row of either.
std::vector<ColumnSchema> collective_member_columns() {
  // Returns a fresh vector on each call. Each of the two static schemas below is built from its
  // own call, so they never share storage.
  return {text("candidate_collective_key"), text("db_name"), integer("db_idx"), integer("device_id"),
          text("member_id"), text("pair_id"), text("local_node_id"), integer("occurrence_idx"),
          integer("idx_in_occurrence"), text("op_type"), text("anchor_id"), text("event_id"),
          text_or_null("source_table"), text_or_null("source_key"), text_or_null("connection_id"),
          text_or_null("op_id"), integer_or_null("start_ns"), integer_or_null("end_ns"), real_or_null("dur_us"),
          text_or_null("validation_status"), real_or_null("confidence")};
}

}  // namespace

const TableSchema& collective_global_link_table_schema() {
  static const TableSchema schema{"quillmoth_collective_global_link", collective_member_columns()};
  return schema;
}

const TableSchema& global_collective_summary_table_schema() {
  // Has its own column list. Apart from the key, pair, occurrence, op type, index and the two
  // counts, every column may be NULL.
  static const TableSchema schema{"quillmoth_global_collective_summary",
      {text("candidate_collective_key"), text("pair_id"), integer("occurrence_idx"), text("op_type"),
       integer("idx_in_occurrence"), integer("member_count"), integer("expected_world_size"),
       real_or_null("start_skew_us"), real_or_null("duration_skew_us"), text_or_null("connection_ids"),
       text_or_null("op_ids"), text_or_null("members"), text_or_null("missing_members"),
       text_or_null("validation_status"), real_or_null("confidence")}};
  return schema;
}

const TableSchema& global_collective_member_table_schema() {
  static const TableSchema schema{"quillmoth_global_collective_member", collective_member_columns()};
  return schema;
}

// Returns copies of the two static schemas, summary first and then member; the link table is left
// out.
std::vector<TableSchema> global_collective_table_schemas() {
  return {global_collective_summary_table_schema(), global_collective_member_table_schema()};
}

void create_global_collective_indexes(sqlite3* db) {
  create_sql_object_group(db, SqlObjectGroup::global_collective_indexes, kSidecarExecError);
}

void ensure_global_collective_tables(std::string_view path) {
  // The tables come first, in a step of their own, so the indexes are created against tables that
  // already exist.
  ensure_compatibility_tables(path, global_collective_table_schemas());
  OutputConnection connection = open_compatibility_sidecar(path);
  // Index creation runs in one sidecar transaction on a newly opened connection, which is closed
  // explicitly once the transaction ends.
  run_sidecar_transaction(connection.handle(), [&] { create_global_collective_indexes(connection.handle()); });
  connection.close();
}

}  // namespace quillmoth
