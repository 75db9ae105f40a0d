/*
 * Defines the seven schemas of replay cost tables, each a function-local static built on first
 * call and returned by reference. The tables are linked by text ids. Launch rows name their
 * cost_unit_id. Stream rows and member rows name their launch_id, and members also name their
 * cost_unit_id. Aggregate members pair an aggregate_id with a member_id. Issue rows refer to a
 * replay_unit_id and, optionally, a launch_id.
 */
#include "schema/schema_columns.hpp"
#include "schema/table_schemas.hpp"

namespace quillmoth {

using namespace schema_columns;

// Device cost of exact replay units per unit, launch, lane, member task and
// repeated position. Every column is NOT NULL except the launch of an issue
// that concerns no single launch; a missing slot is -1, never NULL.

const TableSchema& replay_cost_unit_table_schema() {
  // One row per cost unit. It holds the launch counts and a support status with its reason codes.
  static const TableSchema schema{"quillmoth_replay_cost_unit",
      {text("cost_unit_id"), integer("db_idx"), integer("device_id"), integer("replay_unit_id"),
       integer("graph_template_id"), integer("launch_member_count"), integer("resolved_launch_count"),
       text("support_status"), text("reason_codes")}};
  return schema;
}

const TableSchema& replay_cost_launch_table_schema() {
  // This table has 22 columns. Each launch row repeats the replay_unit_id and graph_template_id
  // that its unit row holds, and carries a single reason_code where the unit has reason_codes.
  static const TableSchema schema{"quillmoth_replay_cost_launch",
      {text("launch_id"), text("cost_unit_id"), integer("db_idx"), integer("device_id"), integer("member_order"),
       integer("graph_launch_occurrence_id"), integer("composition_slot_id"), text("slot_role"),
       integer("slot_order"), integer("replay_body_template_id"), integer("body_id"), text("support_status"),
       text("reason_code"), integer("member_count"), integer("task_sum_ns"), integer("busy_union_ns"),
       integer("envelope_ns"), integer("compute_ns"), integer("communication_ns"), integer("data_move_ns"),
       integer("replay_unit_id"), integer("graph_template_id")}};
  return schema;
}

const TableSchema& replay_cost_stream_table_schema() {
  // A stream row has no id of its own. It is tied to its launch by launch_id, and stream_id and
  // lane_ordinal name the lane within that launch.
  static const TableSchema schema{"quillmoth_replay_cost_stream",
      {text("launch_id"), integer("db_idx"), integer("device_id"), integer("stream_id"), integer("lane_ordinal"),
       integer("lane_consistent"), integer("member_count"), integer("task_sum_ns"), integer("busy_union_ns"),
       integer("compute_ns"), integer("communication_ns"), integer("data_move_ns")}};
  return schema;
}

const TableSchema& replay_cost_member_table_schema() {
  // This table has 25 columns. Each member stores both its absolute start, end and duration and
  // its start and end relative to the launch.
  static const TableSchema schema{"quillmoth_replay_cost_member",
      {text("member_id"), text("launch_id"), text("cost_unit_id"), integer("db_idx"), integer("device_id"),
       integer("composition_slot_id"), text("slot_role"), integer("slot_order"), integer("replay_body_template_id"),
       integer("body_id"), integer("stream_id"), integer("lane_ordinal"), integer("task_ordinal"), text("kind"),
       text("event_id"), text("identity"), integer("raw_task_id"), integer("start_ns"), integer("end_ns"),
       integer("duration_ns"), integer("relative_start_ns"), integer("relative_end_ns"),
       integer("scheduled_work_share_ppm"), integer("scheduled_work_share_supported"),
       integer("scheduled_work_denominator_body_task_sum_ns")}};
  return schema;
}

const TableSchema& replay_cost_aggregate_table_schema() {
  // This table has 23 columns. An aggregate groups members by template, slot, body, stream, task
  // ordinal and identity, and it stores three duration quantiles and the consistency flags as
  // integer columns.
  static const TableSchema schema{"quillmoth_replay_cost_aggregate",
      {text("aggregate_id"), integer("db_idx"), integer("device_id"), integer("graph_template_id"),
       text("slot_role"), text("aggregation_scope"), integer("replay_body_template_id"), integer("stream_id"),
       integer("task_ordinal"), text("identity"), text("kind"), integer("member_occurrence_count"),
       integer("replay_unit_count"), integer("launch_member_count"), integer("kind_consistent"),
       integer("lane_consistent"), integer("distribution_supported"), integer("duration_p25_ns"),
       integer("duration_median_ns"), integer("duration_p75_ns"), integer("scheduled_work_share_ppm"),
       integer("scheduled_work_share_supported"), integer("scheduled_work_denominator_body_task_sum_ns")}};
  return schema;
}

const TableSchema& replay_cost_aggregate_member_table_schema() {
  // A link table: one row per contributing member of an aggregate, ordered by contributor_order.
  static const TableSchema schema{"quillmoth_replay_cost_aggregate_member",
      {text("aggregate_id"), text("member_id"), integer("db_idx"), integer("device_id"),
       integer("contributor_order")}};
  return schema;
}

const TableSchema& replay_cost_issue_table_schema() {
  // replay_unit_id is NOT NULL here, unlike launch_id.
  static const TableSchema schema{"quillmoth_replay_cost_issue",
      {text("issue_id"), integer("db_idx"), integer("device_id"), text("code"), integer("replay_unit_id"),
       text_or_null("launch_id"), text("detail")}};
  return schema;
}

}  // namespace quillmoth
