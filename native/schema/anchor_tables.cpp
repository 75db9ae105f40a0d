/*
 * Declares the schemas of four anchor tables. Each is built once, as a function-local static on
 * the first call, and returned by reference, so all callers share one TableSchema for the life of
 * the program. A schema is a table name plus an ordered column list from the schema_columns
 * helpers, and the _or_null helpers give the columns that may be NULL.
 */
#include "schema/schema_columns.hpp"
#include "schema/table_schemas.hpp"

namespace quillmoth {

using namespace schema_columns;

// Anchors, the auxiliary events attached to each anchor's window, and the
// per-anchor cost split.

const TableSchema& anchor_table_schema() {
  // A function-local static is initialised on the first call only, and C++11 and later make that
  // initialisation thread-safe.
  static const TableSchema schema{"quillmoth_anchor",
      {text("anchor_id"), integer("db_idx"), integer("device_id"), integer("anchor_idx"), text("event_id"),
       integer("step_idx"), text_or_null("symbol"), text_or_null("role"), text_or_null("label"),
       text_or_null("family"), integer_or_null("start_ns"), integer_or_null("end_ns"), real_or_null("dur_us")}};
  return schema;
}

const TableSchema& anchor_aux_slot_table_schema() {
  // Refers to its anchor by anchor_id and anchor_step_idx. The auxiliary step range and event
  // count may be NULL.
  static const TableSchema schema{"quillmoth_anchor_aux_slot",
      {text("anchor_id"), integer("db_idx"), integer("device_id"), integer("anchor_idx"),
       integer("anchor_step_idx"), integer_or_null("aux_start_step_idx"), integer_or_null("aux_end_step_idx"),
       integer_or_null("aux_event_count"), real_or_null("aux_dur_us"), text_or_null("raw_json")}};
  return schema;
}

const TableSchema& aux_link_table_schema() {
  static const TableSchema schema{"quillmoth_aux_link",
      {text("anchor_id"), text("aux_event_id"), integer("db_idx"), integer("device_id"), integer("aux_order"),
       integer("aux_step_idx"), text("link_type"), text_or_null("reason"), text_or_null("aux_kind"),
       real_or_null("aux_dur_us"), text_or_null("raw_json")}};
  return schema;
}

const TableSchema& anchor_cost_breakdown_table_schema() {
  // Unlike the other three tables, a row here carries anchor_idx alone, with no anchor_id, db_idx
  // or device_id, and every column is required.
  static const TableSchema schema{"quillmoth_anchor_cost_breakdown",
      {integer("anchor_idx"), text("symbol"), text("anchor_kind"), real("total_us"), real("self_us"),
       real("aux_us"), real("graph_child_us"), real("residual_us"), integer("raw_child_task_count"),
       text("top_ops"), text("diagnostic_flags")}};
  return schema;
}

}  // namespace quillmoth
