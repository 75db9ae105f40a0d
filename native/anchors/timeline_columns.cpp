/*
 * Defines the column lists of the five sidecar timeline tables. Each list is a function-local
 * static built on its first call, and it names the table, the insert failure message, and each
 * column with its row member and SQL kind. The insert_* writers pass a row and its list to
 * insert_row. The *_table_schema functions derive each table's schema once from the same list, so
 * a table's definition and its inserts always share one column order and change together.
 */
#include "anchors/timeline_columns.hpp"

#include "schema/schema_columns.hpp"

namespace quillmoth {

using namespace schema_columns;

const ColumnList<SidecarEventRow>& event_columns() {
  using Row = SidecarEventRow;
  // The first argument is the table name and the second the prefix of the insert error. The field
  // order below is the column order, matching the member order of SidecarEventRow.
  static const ColumnList<Row> list{"quillmoth_event", "failed to insert compatibility event row",
      {field<&Row::event_id>(text("event_id")), field<&Row::db_idx>(integer("db_idx")),
       field<&Row::device_id>(integer("device_id")), field<&Row::step_idx>(integer("step_idx")),
       field<&Row::source_table>(text("source_table")), field<&Row::source_key>(text("source_key")),
       field<&Row::stream_id>(integer_or_null("stream_id")), field<&Row::start_ns>(integer_or_null("start_ns")),
       field<&Row::end_ns>(integer_or_null("end_ns")), field<&Row::dur_us>(real_or_null("dur_us")),
       field<&Row::category>(text_or_null("category")), field<&Row::role>(text_or_null("role")),
       field<&Row::semantic_role>(text_or_null("semantic_role")),
       field<&Row::semantic_role_reason>(text_or_null("semantic_role_reason")),
       field<&Row::symbol>(text_or_null("symbol")), field<&Row::label>(text_or_null("label")),
       field<&Row::raw_label>(text_or_null("raw_label")), field<&Row::op_type>(text_or_null("op_type")),
       field<&Row::compute_task_type>(text_or_null("compute_task_type")),
       field<&Row::family>(text_or_null("family")), field<&Row::task_type>(text_or_null("task_type")),
       field<&Row::raw_json>(text_or_null("raw_json"))}};
  return list;
}

const ColumnList<EventSourceRow>& event_source_columns() {
  using Row = EventSourceRow;
  // The event source table repeats the event's id, database, device and source location, plus the
  // source's ordinal and role.
  static const ColumnList<Row> list{"quillmoth_event_source", "failed to insert compatibility event source row",
      {field<&Row::event_id>(text("event_id")), field<&Row::source_ordinal>(integer("source_ordinal")),
       field<&Row::db_idx>(integer("db_idx")), field<&Row::device_id>(integer("device_id")),
       field<&Row::source_table>(text("source_table")), field<&Row::source_key>(text("source_key")),
       field<&Row::source_role>(text_or_null("source_role")), field<&Row::raw_json>(text_or_null("raw_json"))}};
  return list;
}

const ColumnList<SidecarAnchorRow>& anchor_columns() {
  using Row = SidecarAnchorRow;
  // The anchor table keys each anchor by anchor_id and holds its own anchor_idx and the event_id
  // and step_idx of the event it refers to.
  static const ColumnList<Row> list{"quillmoth_anchor", "failed to insert compatibility anchor row",
      {field<&Row::anchor_id>(text("anchor_id")), field<&Row::db_idx>(integer("db_idx")),
       field<&Row::device_id>(integer("device_id")), field<&Row::anchor_idx>(integer("anchor_idx")),
       field<&Row::event_id>(text("event_id")), field<&Row::step_idx>(integer("step_idx")),
       field<&Row::symbol>(text_or_null("symbol")), field<&Row::role>(text_or_null("role")),
       field<&Row::label>(text_or_null("label")), field<&Row::family>(text_or_null("family")),
       field<&Row::start_ns>(integer_or_null("start_ns")), field<&Row::end_ns>(integer_or_null("end_ns")),
       field<&Row::dur_us>(real_or_null("dur_us"))}};
  return list;
}

const ColumnList<AnchorAuxSlotRow>& anchor_aux_slot_columns() {
  using Row = AnchorAuxSlotRow;
  // The aux slot's step range, event count and duration columns take the *_or_null kinds, unlike
  // the anchor's own indices.
  static const ColumnList<Row> list{"quillmoth_anchor_aux_slot", "failed to insert compatibility anchor aux slot row",
      {field<&Row::anchor_id>(text("anchor_id")), field<&Row::db_idx>(integer("db_idx")),
       field<&Row::device_id>(integer("device_id")), field<&Row::anchor_idx>(integer("anchor_idx")),
       field<&Row::anchor_step_idx>(integer("anchor_step_idx")),
       field<&Row::aux_start_step_idx>(integer_or_null("aux_start_step_idx")),
       field<&Row::aux_end_step_idx>(integer_or_null("aux_end_step_idx")),
       field<&Row::aux_event_count>(integer_or_null("aux_event_count")),
       field<&Row::aux_dur_us>(real_or_null("aux_dur_us")), field<&Row::raw_json>(text_or_null("raw_json"))}};
  return list;
}

const ColumnList<AuxLinkRow>& aux_link_columns() {
  using Row = AuxLinkRow;
  // Each link row pairs an anchor_id with one aux_event_id, and aux_order gives the link's place
  // among the anchor's links.
  static const ColumnList<Row> list{"quillmoth_aux_link", "failed to insert compatibility aux link row",
      {field<&Row::anchor_id>(text("anchor_id")), field<&Row::aux_event_id>(text("aux_event_id")),
       field<&Row::db_idx>(integer("db_idx")), field<&Row::device_id>(integer("device_id")),
       field<&Row::aux_order>(integer("aux_order")), field<&Row::aux_step_idx>(integer("aux_step_idx")),
       field<&Row::link_type>(text("link_type")), field<&Row::reason>(text_or_null("reason")),
       field<&Row::aux_kind>(text_or_null("aux_kind")), field<&Row::aux_dur_us>(real_or_null("aux_dur_us")),
       field<&Row::raw_json>(text_or_null("raw_json"))}};
  return list;
}

void insert_event_row(SidecarStatement& statement, const SidecarEventRow& row) {
  // The first call of each list function builds the list, so the first insert into a table pays
  // that cost and later inserts reuse it.
  insert_row(statement, event_columns(), row);
}

void insert_event_source_row(SidecarStatement& statement, const EventSourceRow& row) {
  insert_row(statement, event_source_columns(), row);
}

void insert_anchor_row(SidecarStatement& statement, const SidecarAnchorRow& row) {
  insert_row(statement, anchor_columns(), row);
}

void insert_anchor_aux_slot_row(SidecarStatement& statement, const AnchorAuxSlotRow& row) {
  insert_row(statement, anchor_aux_slot_columns(), row);
}

void insert_aux_link_row(SidecarStatement& statement, const AuxLinkRow& row) {
  insert_row(statement, aux_link_columns(), row);
}

const TableSchema& event_table_schema() {
  // Built on first use from the column list, which also builds the list itself if no insert has
  // run yet.
  static const TableSchema schema = table_schema_of(event_columns());
  return schema;
}

const TableSchema& event_source_table_schema() {
  static const TableSchema schema = table_schema_of(event_source_columns());
  return schema;
}

const TableSchema& anchor_table_schema() {
  static const TableSchema schema = table_schema_of(anchor_columns());
  return schema;
}

const TableSchema& anchor_aux_slot_table_schema() {
  static const TableSchema schema = table_schema_of(anchor_aux_slot_columns());
  return schema;
}

const TableSchema& aux_link_table_schema() {
  static const TableSchema schema = table_schema_of(aux_link_columns());
  return schema;
}

}  // namespace quillmoth
