/*
 * Declares four table schemas. Each is built once, as a function-local static on the first call,
 * and returned by reference to every caller.
 */
#include "schema/schema_columns.hpp"
#include "schema/table_schemas.hpp"

namespace quillmoth {

using namespace schema_columns;

// Run metadata, the event timeline with each event's source records, and the
// structural order of each device's tokens.

const TableSchema& metadata_table_schema() {
  // Both columns are required text, so any metadata value is stored as text.
  static const TableSchema schema{"quillmoth_metadata",
      {text("key"), text("value")}};
  return schema;
}

const TableSchema& event_table_schema() {
  // 22 columns. Only event_id, db_idx, device_id, step_idx, source_table and source_key are
  // required; everything else may be NULL.
  static const TableSchema schema{"quillmoth_event",
      {text("event_id"), integer("db_idx"), integer("device_id"), integer("step_idx"), text("source_table"),
       text("source_key"), integer_or_null("stream_id"), integer_or_null("start_ns"), integer_or_null("end_ns"),
       real_or_null("dur_us"), text_or_null("category"), text_or_null("role"), text_or_null("semantic_role"),
       text_or_null("semantic_role_reason"), text_or_null("symbol"), text_or_null("label"),
       text_or_null("raw_label"), text_or_null("op_type"), text_or_null("compute_task_type"),
       text_or_null("family"), text_or_null("task_type"), text_or_null("raw_json")}};
  return schema;
}

const TableSchema& event_source_table_schema() {
  // source_ordinal sets the order of an event's several source records under one event_id.
  static const TableSchema schema{"quillmoth_event_source",
      {text("event_id"), integer("source_ordinal"), integer("db_idx"), integer("device_id"), text("source_table"),
       text("source_key"), text_or_null("source_role"), text_or_null("raw_json")}};
  return schema;
}

const TableSchema& structural_order_table_schema() {
  // Refers to anchors by anchor_id and has no db_idx or device_id columns. The runtime source and
  // the host launch time may be NULL.
  static const TableSchema schema{"quillmoth_structural_order",
      {integer("structural_idx"), text("anchor_id"), text("order_basis"), text_or_null("runtime_source_path"),
       text_or_null("runtime_source_table"), integer_or_null("runtime_source_row"),
       integer_or_null("host_launch_start_ns")}};
  return schema;
}

}  // namespace quillmoth
