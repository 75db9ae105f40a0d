/*
 * Declares the column lists of five graph tables: graph replay, graph envelope, ACLGraph
 * reconstruction region, exact graph launch and exact graph body member. Each list names the table
 * and the message an insert failure carries. It then lists each column in order, with the row
 * field it reads and its kind. The schema functions below derive each TableSchema from the same
 * list, so a table and its column list come from one source. Every list and schema is a
 * function-local static, built on the first call and returned by reference afterwards.
 */
#include "replay/exact_graph_rows.hpp"
#include "replay/graph_replay_rows.hpp"
#include "schema/schema_columns.hpp"

namespace quillmoth {

using namespace schema_columns;

// The graph tables bind every text in place: their rows are made when read
// and live until their insert has returned, and the texts they view are the
// profile's or fixed words.

const ColumnList<GraphReplayRow>& graph_replay_columns() {
  using Row = GraphReplayRow;
  // Arguments in order: the table name, the text an insert failure carries, the columns in their
  // declared order (each tying a row field to a column name and kind), and the text binding mode.
  static const ColumnList<Row> list{"quillmoth_cuda_graph_replay", "failed to insert compatibility graph replay row",
      {field<&Row::graph_event_id>(text("graph_event_id")), field<&Row::db_idx>(integer("db_idx")),
       field<&Row::device_id>(integer("device_id")), field<&Row::graph_provider>(text_or_null("graph_provider")),
       field<&Row::graph_kind>(text_or_null("graph_kind")), field<&Row::graph_event_idx>(integer("graph_event_idx")),
       field<&Row::event_id>(text("event_id")), field<&Row::step_idx>(integer("step_idx")),
       field<&Row::stream_id>(integer_or_null("stream_id")),
       field<&Row::correlation_id>(text_or_null("correlation_id")), field<&Row::graph_id>(text_or_null("graph_id")),
       field<&Row::graph_exec_id>(text_or_null("graph_exec_id")),
       field<&Row::context_id>(text_or_null("context_id")), field<&Row::start_ns>(integer_or_null("start_ns")),
       field<&Row::end_ns>(integer_or_null("end_ns")), field<&Row::dur_us>(real_or_null("dur_us")),
       field<&Row::enclosed_event_count>(integer_or_null("enclosed_event_count")),
       field<&Row::enclosed_event_us>(real_or_null("enclosed_event_us")),
       field<&Row::enclosed_kernel_count>(integer_or_null("enclosed_kernel_count")),
       field<&Row::enclosed_kernel_us>(real_or_null("enclosed_kernel_us")),
       field<&Row::raw_json>(text_or_null("raw_json"))},
      TextBinding::borrow_views};
  return list;
}

// Built in the same shape as the replay list: a text id first, then db_idx and device_id, then the
// provider and kind columns.
const ColumnList<GraphEnvelopeRow>& graph_envelope_columns() {
  using Row = GraphEnvelopeRow;
  // Here the stream relation, graph ids, graph correlation id, both time ranges, the offsets, the
  // child duration and raw_json use an _or_null kind; the event ids, step indexes and relation use
  // plain kinds.
  static const ColumnList<Row> list{"quillmoth_cuda_graph_envelope",
      "failed to insert compatibility graph envelope row",
      {field<&Row::envelope_id>(text("envelope_id")), field<&Row::db_idx>(integer("db_idx")),
       field<&Row::device_id>(integer("device_id")), field<&Row::graph_provider>(text_or_null("graph_provider")),
       field<&Row::graph_kind>(text_or_null("graph_kind")), field<&Row::envelope_idx>(integer("envelope_idx")),
       field<&Row::graph_event_id>(text("graph_event_id")), field<&Row::child_event_id>(text("child_event_id")),
       field<&Row::graph_step_idx>(integer("graph_step_idx")), field<&Row::child_step_idx>(integer("child_step_idx")),
       field<&Row::relation>(text("relation")), field<&Row::stream_relation>(text_or_null("stream_relation")),
       field<&Row::graph_id>(text_or_null("graph_id")), field<&Row::graph_exec_id>(text_or_null("graph_exec_id")),
       field<&Row::graph_correlation_id>(text_or_null("graph_correlation_id")),
       field<&Row::graph_start_ns>(integer_or_null("graph_start_ns")),
       field<&Row::graph_end_ns>(integer_or_null("graph_end_ns")),
       field<&Row::child_start_ns>(integer_or_null("child_start_ns")),
       field<&Row::child_end_ns>(integer_or_null("child_end_ns")),
       field<&Row::start_offset_us>(real_or_null("start_offset_us")),
       field<&Row::end_offset_us>(real_or_null("end_offset_us")),
       field<&Row::child_dur_us>(real_or_null("child_dur_us")), field<&Row::raw_json>(text_or_null("raw_json"))},
      TextBinding::borrow_views};
  return list;
}

// Unlike the two compatibility lists, every column but raw_json uses a plain kind, including
// start_ns, end_ns and dur_us.
const ColumnList<AclGraphReconstructionRegionRow>& aclgraph_reconstruction_region_columns() {
  using Row = AclGraphReconstructionRegionRow;
  static const ColumnList<Row> list{"quillmoth_aclgraph_reconstruction_region",
      "failed to insert ACLGraph reconstruction region row",
      {field<&Row::region_id>(text("region_id")), field<&Row::db_idx>(integer("db_idx")),
       field<&Row::device_id>(integer("device_id")), field<&Row::graph_provider>(text("graph_provider")),
       field<&Row::candidate_id>(text("candidate_id")), field<&Row::region_order>(integer("region_order")),
       field<&Row::status>(text("status")), field<&Row::boundary_policy>(text("boundary_policy")),
       field<&Row::order_policy>(text("order_policy")), field<&Row::identity_policy>(text("identity_policy")),
       field<&Row::shape_policy>(text("shape_policy")),
       field<&Row::first_launch_occurrence_id>(integer("first_launch_occurrence_id")),
       field<&Row::last_launch_occurrence_id>(integer("last_launch_occurrence_id")),
       field<&Row::observed_launch_count>(integer("observed_launch_count")),
       field<&Row::expected_launch_count>(integer("expected_launch_count")),
       field<&Row::start_ns>(integer("start_ns")), field<&Row::end_ns>(integer("end_ns")),
       field<&Row::dur_us>(real("dur_us")), field<&Row::raw_json>(text_or_null("raw_json"))},
      TextBinding::borrow_views};
  return list;
}

// Two NullRules appear here: NullRule::empty_text on the anchor_id and correlation_id texts, and
// NullRule::negative on slot_order. Each is given only to a column of an _or_null kind.
const ColumnList<ExactGraphLaunchRow>& exact_graph_launch_columns() {
  using Row = ExactGraphLaunchRow;
  static const ColumnList<Row> list{"quillmoth_graph_launch", "failed to insert compatibility exact graph launch row",
      {field<&Row::launch_id>(text("launch_id")), field<&Row::db_idx>(integer("db_idx")),
       field<&Row::device_id>(integer("device_id")), field<&Row::graph_provider>(text("graph_provider")),
       field<&Row::graph_event_id>(text("graph_event_id")),
       field<&Row::anchor_id>(text_or_null("anchor_id"), NullRule::empty_text),
       field<&Row::replay_unit_id>(integer("replay_unit_id")),
       field<&Row::graph_template_id>(integer("graph_template_id")),
       field<&Row::graph_launch_occurrence_id>(integer("graph_launch_occurrence_id")),
       field<&Row::replay_body_template_id>(integer("replay_body_template_id")),
       field<&Row::body_id>(integer("body_id")), field<&Row::member_order>(integer("member_order")),
       field<&Row::slot_order>(integer_or_null("slot_order"), NullRule::negative),
       field<&Row::correlation_id>(text_or_null("correlation_id"), NullRule::empty_text),
       field<&Row::match_policy>(text_or_null("match_policy")),
       field<&Row::association_policy>(text_or_null("association_policy")),
       field<&Row::start_ns>(integer_or_null("start_ns")), field<&Row::end_ns>(integer_or_null("end_ns")),
       field<&Row::dur_us>(real_or_null("dur_us")), field<&Row::evidence_level>(text("evidence_level"))},
      TextBinding::borrow_views};
  return list;
}

// Shares the launch list's integer id columns and adds lane and task ordinals, kind, event and
// task ids, and the source table and row. It also adds two graph node ids that, like slot_order,
// carry NullRule::negative.
const ColumnList<ExactGraphBodyMemberRow>& exact_graph_body_member_columns() {
  using Row = ExactGraphBodyMemberRow;
  static const ColumnList<Row> list{"quillmoth_graph_body_member",
      "failed to insert compatibility exact graph body member row",
      {field<&Row::member_id>(text("member_id")), field<&Row::launch_id>(text("launch_id")),
       field<&Row::db_idx>(integer("db_idx")), field<&Row::device_id>(integer("device_id")),
       field<&Row::graph_provider>(text("graph_provider")), field<&Row::graph_event_id>(text("graph_event_id")),
       field<&Row::replay_unit_id>(integer("replay_unit_id")),
       field<&Row::graph_template_id>(integer("graph_template_id")),
       field<&Row::graph_launch_occurrence_id>(integer("graph_launch_occurrence_id")),
       field<&Row::body_id>(integer("body_id")), field<&Row::replay_body_template_id>(integer("replay_body_template_id")),
       field<&Row::member_order>(integer("member_order")),
       field<&Row::slot_order>(integer_or_null("slot_order"), NullRule::negative),
       field<&Row::lane_ordinal>(integer("lane_ordinal")), field<&Row::task_ordinal>(integer("task_ordinal")),
       field<&Row::kind>(text("kind")), field<&Row::event_id>(text("event_id")),
       field<&Row::task_id>(integer("task_id")), field<&Row::source_table>(text_or_null("source_table")),
       field<&Row::source_row_id>(integer_or_null("source_row_id")),
       field<&Row::raw_task_id>(integer_or_null("raw_task_id")), field<&Row::start_ns>(integer_or_null("start_ns")),
       field<&Row::end_ns>(integer_or_null("end_ns")), field<&Row::dur_us>(real_or_null("dur_us")),
       field<&Row::correlation_id>(text_or_null("correlation_id"), NullRule::empty_text),
       field<&Row::graph_node_id>(integer_or_null("graph_node_id"), NullRule::negative),
       field<&Row::original_graph_node_id>(integer_or_null("original_graph_node_id"), NullRule::negative),
       field<&Row::match_policy>(text_or_null("match_policy")),
       field<&Row::association_policy>(text_or_null("association_policy")),
       field<&Row::evidence_level>(text("evidence_level"))},
      TextBinding::borrow_views};
  return list;
}

// Each schema is a static built from its column list on the first call, which also builds that
// list if it does not exist yet; later calls return the same object.
const TableSchema& cuda_graph_replay_table_schema() {
  static const TableSchema schema = table_schema_of(graph_replay_columns());
  return schema;
}

const TableSchema& cuda_graph_envelope_table_schema() {
  static const TableSchema schema = table_schema_of(graph_envelope_columns());
  return schema;
}

const TableSchema& aclgraph_reconstruction_region_table_schema() {
  static const TableSchema schema = table_schema_of(aclgraph_reconstruction_region_columns());
  return schema;
}

// The exact graph launch list, under the table name quillmoth_graph_launch, feeds this schema.
const TableSchema& graph_launch_table_schema() {
  static const TableSchema schema = table_schema_of(exact_graph_launch_columns());
  return schema;
}

// The exact graph body member list, under the table name quillmoth_graph_body_member, feeds this
// schema.
const TableSchema& graph_body_member_table_schema() {
  static const TableSchema schema = table_schema_of(exact_graph_body_member_columns());
  return schema;
}

}  // namespace quillmoth
