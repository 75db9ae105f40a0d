/*
 * Declares five graph-replay table schemas. Each is built once, as a function-local static on the
 * first call, and returned by reference. Each schema is a table name and an ordered column list,
 * and code that binds rows by position must follow these orders exactly. Replay, launch and body
 * member ids are text, while unit, template, occurrence and body ids are integers.
 */
#include "schema/schema_columns.hpp"
#include "schema/table_schemas.hpp"

namespace quillmoth {

using namespace schema_columns;

// Graph replays with the work they enclose, ACLGraph reconstruction regions,
// and the launches and body members of exact replay units. Note the column
// order: a launch lists replay_body_template_id before body_id, a body member
// body_id before replay_body_template_id.

const TableSchema& cuda_graph_replay_table_schema() {
  // 21 columns. Only graph_event_id, db_idx, device_id, graph_event_idx, event_id and step_idx are
  // required. graph_provider may be NULL here, unlike in the region, launch and body member
  // tables.
  static const TableSchema schema{"quillmoth_cuda_graph_replay",
      {text("graph_event_id"), integer("db_idx"), integer("device_id"), text_or_null("graph_provider"),
       text_or_null("graph_kind"), integer("graph_event_idx"), text("event_id"), integer("step_idx"),
       integer_or_null("stream_id"), text_or_null("correlation_id"), text_or_null("graph_id"),
       text_or_null("graph_exec_id"), text_or_null("context_id"), integer_or_null("start_ns"),
       integer_or_null("end_ns"), real_or_null("dur_us"), integer_or_null("enclosed_event_count"),
       real_or_null("enclosed_event_us"), integer_or_null("enclosed_kernel_count"),
       real_or_null("enclosed_kernel_us"), text_or_null("raw_json")}};
  return schema;
}

const TableSchema& cuda_graph_envelope_table_schema() {
  // 23 columns. Besides the ids and indexes, both event ids, both step indexes and relation are
  // required. All times, offsets and graph identifiers may be NULL.
  static const TableSchema schema{"quillmoth_cuda_graph_envelope",
      {text("envelope_id"), integer("db_idx"), integer("device_id"), text_or_null("graph_provider"),
       text_or_null("graph_kind"), integer("envelope_idx"), text("graph_event_id"), text("child_event_id"),
       integer("graph_step_idx"), integer("child_step_idx"), text("relation"), text_or_null("stream_relation"),
       text_or_null("graph_id"), text_or_null("graph_exec_id"), text_or_null("graph_correlation_id"),
       integer_or_null("graph_start_ns"), integer_or_null("graph_end_ns"), integer_or_null("child_start_ns"),
       integer_or_null("child_end_ns"), real_or_null("start_offset_us"), real_or_null("end_offset_us"),
       real_or_null("child_dur_us"), text_or_null("raw_json")}};
  return schema;
}

const TableSchema& aclgraph_reconstruction_region_table_schema() {
  // Only raw_json may be NULL. Every region row must therefore carry its policies, its launch
  // occurrence bounds, its observed and expected launch counts and a full time span.
  static const TableSchema schema{"quillmoth_aclgraph_reconstruction_region",
      {text("region_id"), integer("db_idx"), integer("device_id"), text("graph_provider"), text("candidate_id"),
       integer("region_order"), text("status"), text("boundary_policy"), text("order_policy"),
       text("identity_policy"), text("shape_policy"), integer("first_launch_occurrence_id"),
       integer("last_launch_occurrence_id"), integer("observed_launch_count"), integer("expected_launch_count"),
       integer("start_ns"), integer("end_ns"), real("dur_us"), text_or_null("raw_json")}};
  return schema;
}

const TableSchema& graph_launch_table_schema() {
  // 20 columns. anchor_id may be NULL, so a launch row can be written without an anchor.
  // slot_order, the times and correlation_id may also be NULL.
  static const TableSchema schema{"quillmoth_graph_launch",
      {text("launch_id"), integer("db_idx"), integer("device_id"), text("graph_provider"), text("graph_event_id"),
       text_or_null("anchor_id"), integer("replay_unit_id"), integer("graph_template_id"),
       integer("graph_launch_occurrence_id"), integer("replay_body_template_id"), integer("body_id"),
       integer("member_order"), integer_or_null("slot_order"), text_or_null("correlation_id"),
       text_or_null("match_policy"), text_or_null("association_policy"), integer_or_null("start_ns"),
       integer_or_null("end_ns"), real_or_null("dur_us"), text("evidence_level")}};
  return schema;
}

const TableSchema& graph_body_member_table_schema() {
  // 30 columns. Alongside launch_id, a row repeats its launch's graph event, unit, template,
  // occurrence and body ids. event_id, task_id, kind and the lane and task ordinals are required.
  static const TableSchema schema{"quillmoth_graph_body_member",
      {text("member_id"), text("launch_id"), integer("db_idx"), integer("device_id"), text("graph_provider"),
       text("graph_event_id"), integer("replay_unit_id"), integer("graph_template_id"),
       integer("graph_launch_occurrence_id"), integer("body_id"), integer("replay_body_template_id"),
       integer("member_order"), integer_or_null("slot_order"), integer("lane_ordinal"), integer("task_ordinal"),
       text("kind"), text("event_id"), integer("task_id"), text_or_null("source_table"),
       integer_or_null("source_row_id"), integer_or_null("raw_task_id"), integer_or_null("start_ns"),
       integer_or_null("end_ns"), real_or_null("dur_us"), text_or_null("correlation_id"),
       integer_or_null("graph_node_id"), integer_or_null("original_graph_node_id"), text_or_null("match_policy"),
       text_or_null("association_policy"), text("evidence_level")}};
  return schema;
}

}  // namespace quillmoth
