/*
 * Binds each replay cost row struct to its table: a table name, a shared insert error text "replay
 * cost insert failed", and one column per field with its name and SQL type, then derives a
 * TableSchema from each list. Seven tables are covered: unit, launch, stream, member, aggregate,
 * aggregate member and issue. Every list and schema is a function-local static, built once on the
 * first call under C++'s thread-safe static initialization and returned by reference afterwards.
 * Each schema getter builds from its own column getter, so the created table and the bound inserts
 * share one column order.
 */
#include "replay/replay_cost_columns.hpp"

#include "schema/schema_columns.hpp"

namespace quillmoth {

using namespace schema_columns;

// Device cost of exact replay units per unit, launch, lane, member task and
// repeated position. Every column is NOT NULL except the launch of an issue
// that concerns no single launch; a missing slot is -1, never NULL.

const ColumnList<ReplayCostUnitRow>& replay_cost_unit_columns() {
  using Row = ReplayCostUnitRow;
  // The unit table has nine columns; the order of the field entries is the table's column order,
  // and support_status and reason_codes are the only texts.
  static const ColumnList<Row> list{"quillmoth_replay_cost_unit", "replay cost insert failed",
      {field<&Row::cost_unit_id>(text("cost_unit_id")), field<&Row::db_idx>(integer("db_idx")),
       field<&Row::device_id>(integer("device_id")), field<&Row::replay_unit_id>(integer("replay_unit_id")),
       field<&Row::graph_template_id>(integer("graph_template_id")),
       field<&Row::launch_member_count>(integer("launch_member_count")),
       field<&Row::resolved_launch_count>(integer("resolved_launch_count")),
       field<&Row::support_status>(text("support_status")), field<&Row::reason_codes>(text("reason_codes"))}};
  // The reference stays valid for the life of the program, so callers may keep it.
  return list;
}

const TableSchema& replay_cost_unit_table_schema() {
  // The schema is derived from the same list the inserts bind, so adding a field entry above
  // changes both at once.
  static const TableSchema schema = table_schema_of(replay_cost_unit_columns());
  return schema;
}

const ColumnList<ReplayCostLaunchRow>& replay_cost_launch_columns() {
  using Row = ReplayCostLaunchRow;
  // Twenty-two columns; replay_unit_id and graph_template_id come last, after the cost sums,
  // rather than beside the ids as in the unit table.
  static const ColumnList<Row> list{"quillmoth_replay_cost_launch", "replay cost insert failed",
      {field<&Row::launch_id>(text("launch_id")), field<&Row::cost_unit_id>(text("cost_unit_id")),
       field<&Row::db_idx>(integer("db_idx")), field<&Row::device_id>(integer("device_id")),
       field<&Row::member_order>(integer("member_order")),
       field<&Row::graph_launch_occurrence_id>(integer("graph_launch_occurrence_id")),
       field<&Row::composition_slot_id>(integer("composition_slot_id")), field<&Row::slot_role>(text("slot_role")),
       field<&Row::slot_order>(integer("slot_order")),
       field<&Row::replay_body_template_id>(integer("replay_body_template_id")),
       field<&Row::body_id>(integer("body_id")), field<&Row::support_status>(text("support_status")),
       field<&Row::reason_code>(text("reason_code")), field<&Row::member_count>(integer("member_count")),
       field<&Row::task_sum_ns>(integer("task_sum_ns")), field<&Row::busy_union_ns>(integer("busy_union_ns")),
       field<&Row::envelope_ns>(integer("envelope_ns")), field<&Row::compute_ns>(integer("compute_ns")),
       field<&Row::communication_ns>(integer("communication_ns")), field<&Row::data_move_ns>(integer("data_move_ns")),
       field<&Row::replay_unit_id>(integer("replay_unit_id")),
       field<&Row::graph_template_id>(integer("graph_template_id"))}};
  return list;
}

const TableSchema& replay_cost_launch_table_schema() {
  // Built on first call from replay_cost_launch_columns, which is itself initialized then if not
  // yet.
  static const TableSchema schema = table_schema_of(replay_cost_launch_columns());
  return schema;
}

const ColumnList<ReplayCostStreamRow>& replay_cost_stream_columns() {
  using Row = ReplayCostStreamRow;
  // Twelve columns, one row per stream of a launch, keyed by launch_id; unlike the launch table it
  // has no envelope_ns or ids of the cost unit.
  static const ColumnList<Row> list{"quillmoth_replay_cost_stream", "replay cost insert failed",
      {field<&Row::launch_id>(text("launch_id")), field<&Row::db_idx>(integer("db_idx")),
       field<&Row::device_id>(integer("device_id")), field<&Row::stream_id>(integer("stream_id")),
       field<&Row::lane_ordinal>(integer("lane_ordinal")), field<&Row::lane_consistent>(integer("lane_consistent")),
       field<&Row::member_count>(integer("member_count")), field<&Row::task_sum_ns>(integer("task_sum_ns")),
       field<&Row::busy_union_ns>(integer("busy_union_ns")), field<&Row::compute_ns>(integer("compute_ns")),
       field<&Row::communication_ns>(integer("communication_ns")), field<&Row::data_move_ns>(integer("data_move_ns"))}};
  return list;
}

const TableSchema& replay_cost_stream_table_schema() {
  static const TableSchema schema = table_schema_of(replay_cost_stream_columns());
  return schema;
}

const ColumnList<ReplayCostMemberRow>& replay_cost_member_columns() {
  using Row = ReplayCostMemberRow;
  // Twenty-five columns, the widest list: one row per member task with its launch, slot, body,
  // lane and ordinal placement, its absolute and launch-relative times, and its share of the
  // body's scheduled work.
  static const ColumnList<Row> list{"quillmoth_replay_cost_member", "replay cost insert failed",
      {field<&Row::member_id>(text("member_id")), field<&Row::launch_id>(text("launch_id")),
       field<&Row::cost_unit_id>(text("cost_unit_id")), field<&Row::db_idx>(integer("db_idx")),
       field<&Row::device_id>(integer("device_id")), field<&Row::composition_slot_id>(integer("composition_slot_id")),
       field<&Row::slot_role>(text("slot_role")), field<&Row::slot_order>(integer("slot_order")),
       field<&Row::replay_body_template_id>(integer("replay_body_template_id")),
       field<&Row::body_id>(integer("body_id")), field<&Row::stream_id>(integer("stream_id")),
       field<&Row::lane_ordinal>(integer("lane_ordinal")), field<&Row::task_ordinal>(integer("task_ordinal")),
       field<&Row::kind>(text("kind")), field<&Row::event_id>(text("event_id")),
       field<&Row::identity>(text("identity")), field<&Row::raw_task_id>(integer("raw_task_id")),
       field<&Row::start_ns>(integer("start_ns")), field<&Row::end_ns>(integer("end_ns")),
       field<&Row::duration_ns>(integer("duration_ns")), field<&Row::relative_start_ns>(integer("relative_start_ns")),
       field<&Row::relative_end_ns>(integer("relative_end_ns")),
       field<&Row::scheduled_work_share_ppm>(integer("scheduled_work_share_ppm")),
       field<&Row::scheduled_work_share_supported>(integer("scheduled_work_share_supported")),
       field<&Row::scheduled_work_denominator_body_task_sum_ns>(integer("scheduled_work_denominator_body_task_sum_ns"))}};
  return list;
}

const TableSchema& replay_cost_member_table_schema() {
  static const TableSchema schema = table_schema_of(replay_cost_member_columns());
  return schema;
}

const ColumnList<ReplayCostAggregateRow>& replay_cost_aggregate_columns() {
  using Row = ReplayCostAggregateRow;
  // Twenty-three columns; graph_template_id, device_id, slot_role, aggregation_scope,
  // replay_body_template_id and stream_id are the six fields replay-body recovery groups domains
  // by, stored here with the slot role and scope as text.
  static const ColumnList<Row> list{"quillmoth_replay_cost_aggregate", "replay cost insert failed",
      {field<&Row::aggregate_id>(text("aggregate_id")), field<&Row::db_idx>(integer("db_idx")),
       field<&Row::device_id>(integer("device_id")), field<&Row::graph_template_id>(integer("graph_template_id")),
       field<&Row::slot_role>(text("slot_role")), field<&Row::aggregation_scope>(text("aggregation_scope")),
       field<&Row::replay_body_template_id>(integer("replay_body_template_id")),
       field<&Row::stream_id>(integer("stream_id")), field<&Row::task_ordinal>(integer("task_ordinal")),
       field<&Row::identity>(text("identity")), field<&Row::kind>(text("kind")),
       field<&Row::member_occurrence_count>(integer("member_occurrence_count")),
       field<&Row::replay_unit_count>(integer("replay_unit_count")),
       field<&Row::launch_member_count>(integer("launch_member_count")),
       field<&Row::kind_consistent>(integer("kind_consistent")),
       field<&Row::lane_consistent>(integer("lane_consistent")),
       field<&Row::distribution_supported>(integer("distribution_supported")),
       field<&Row::duration_p25_ns>(integer("duration_p25_ns")),
       field<&Row::duration_median_ns>(integer("duration_median_ns")),
       field<&Row::duration_p75_ns>(integer("duration_p75_ns")),
       field<&Row::scheduled_work_share_ppm>(integer("scheduled_work_share_ppm")),
       field<&Row::scheduled_work_share_supported>(integer("scheduled_work_share_supported")),
       field<&Row::scheduled_work_denominator_body_task_sum_ns>(integer("scheduled_work_denominator_body_task_sum_ns"))}};
  return list;
}

const TableSchema& replay_cost_aggregate_table_schema() {
  static const TableSchema schema = table_schema_of(replay_cost_aggregate_columns());
  return schema;
}

const ColumnList<ReplayCostAggregateMemberRow>& replay_cost_aggregate_member_columns() {
  using Row = ReplayCostAggregateMemberRow;
  // Five columns linking each aggregate to its contributing members, with contributor_order giving
  // their order within the aggregate.
  static const ColumnList<Row> list{"quillmoth_replay_cost_aggregate_member", "replay cost insert failed",
      {field<&Row::aggregate_id>(text("aggregate_id")), field<&Row::member_id>(text("member_id")),
       field<&Row::db_idx>(integer("db_idx")), field<&Row::device_id>(integer("device_id")),
       field<&Row::contributor_order>(integer("contributor_order"))}};
  return list;
}

const TableSchema& replay_cost_aggregate_member_table_schema() {
  static const TableSchema schema = table_schema_of(replay_cost_aggregate_member_columns());
  return schema;
}

const ColumnList<ReplayCostIssueRow>& replay_cost_issue_columns() {
  using Row = ReplayCostIssueRow;
  // launch_id is bound with text_or_null, the only column here that can be NULL; every other issue
  // column is required.
  static const ColumnList<Row> list{"quillmoth_replay_cost_issue", "replay cost insert failed",
      {field<&Row::issue_id>(text("issue_id")), field<&Row::db_idx>(integer("db_idx")),
       field<&Row::device_id>(integer("device_id")), field<&Row::code>(text("code")),
       field<&Row::replay_unit_id>(integer("replay_unit_id")), field<&Row::launch_id>(text_or_null("launch_id")),
       field<&Row::detail>(text("detail"))}};
  return list;
}

const TableSchema& replay_cost_issue_table_schema() {
  static const TableSchema schema = table_schema_of(replay_cost_issue_columns());
  // Returned by reference like the others; repeated calls give the same object.
  return schema;
}

}  // namespace quillmoth
