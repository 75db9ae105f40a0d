/*
 * Declares the column lists and schemas of the replay body pattern tables. Each table has a
 * function returning a function-local static ColumnList, which holds a table name, an
 * insert-failure message and member-to-column bindings in column order. A companion function
 * derives a TableSchema from that list, also once. A final helper names a run's support status
 * from its domain counts.
 */
#include "replay/replay_body_pattern_columns.hpp"

#include "schema/schema_columns.hpp"

namespace quillmoth {

using namespace schema_columns;

// Repeated structure recovered inside replay bodies: one run, its domains,
// pattern definitions and occurrences, body positions (copied from the
// replay cost aggregates), their refinements and members, and issues.

const ColumnList<ReplayBodyPatternRunRow>& replay_body_pattern_run_columns() {
  using Row = ReplayBodyPatternRunRow;
  // Built on the first call and then returned by reference. Each field<&Row::member> binds a row
  // member to a column made by text, integer or real. The order of the bindings is the table's
  // column order.
  static const ColumnList<Row> list{"quillmoth_replay_body_pattern_run",
      "failed to insert replay-body pattern run",
      {field<&Row::run_id>(text("run_id")), field<&Row::db_idx>(integer("db_idx")),
       field<&Row::support_status>(text("support_status")), field<&Row::reason_codes>(text("reason_codes")),
       field<&Row::grammar_mode>(text("grammar_mode")), field<&Row::source_relation>(text("source_relation")),
       field<&Row::position_count>(integer("position_count")),
       field<&Row::supported_domain_count>(integer("supported_domain_count")),
       field<&Row::rejected_domain_count>(integer("rejected_domain_count"))}};
  return list;
}

const TableSchema& replay_body_pattern_run_table_schema() {
  // Derived from the column list, so the schema cannot name a column the list lacks, nor order
  // them differently.
  static const TableSchema schema = table_schema_of(replay_body_pattern_run_columns());
  return schema;
}

const ColumnList<ReplayBodyPatternDomainRow>& replay_body_pattern_domain_columns() {
  using Row = ReplayBodyPatternDomainRow;
  // grammar_description_ratio is the only real column in this table; every column is non-nullable.
  static const ColumnList<Row> list{"quillmoth_replay_body_pattern_domain",
      "failed to insert replay-body domain",
      {field<&Row::domain_id>(text("domain_id")), field<&Row::run_id>(text("run_id")),
       field<&Row::db_idx>(integer("db_idx")), field<&Row::device_id>(integer("device_id")),
       field<&Row::graph_template_id>(integer("graph_template_id")), field<&Row::slot_role>(text("slot_role")),
       field<&Row::aggregation_scope>(text("aggregation_scope")),
       field<&Row::replay_body_template_id>(integer("replay_body_template_id")),
       field<&Row::stream_id>(integer("stream_id")), field<&Row::support_status>(text("support_status")),
       field<&Row::reason_code>(text("reason_code")), field<&Row::position_count>(integer("position_count")),
       field<&Row::grammar_mode>(text("grammar_mode")), field<&Row::grammar_stop_reason>(text("grammar_stop_reason")),
       field<&Row::grammar_live_node_count>(integer("grammar_live_node_count")),
       field<&Row::grammar_macro_def_count>(integer("grammar_macro_def_count")),
       field<&Row::grammar_description_element_count>(integer("grammar_description_element_count")),
       field<&Row::grammar_description_ratio>(real("grammar_description_ratio")),
       field<&Row::grammar_step_count>(integer("grammar_step_count")),
       field<&Row::pattern_definition_count>(integer("pattern_definition_count")),
       field<&Row::pattern_occurrence_count>(integer("pattern_occurrence_count"))}};
  return list;
}

const TableSchema& replay_body_pattern_domain_table_schema() {
  static const TableSchema schema = table_schema_of(replay_body_pattern_domain_columns());
  return schema;
}

const ColumnList<ReplayBodyPatternDefinitionRow>& replay_body_pattern_definition_columns() {
  using Row = ReplayBodyPatternDefinitionRow;
  // repeat_count is the only nullable column here, bound with integer_or_null.
  static const ColumnList<Row> list{"quillmoth_replay_body_pattern_definition",
      "failed to insert replay-body pattern definition",
      {field<&Row::pattern_id>(text("pattern_id")), field<&Row::domain_id>(text("domain_id")),
       field<&Row::db_idx>(integer("db_idx")), field<&Row::device_id>(integer("device_id")),
       field<&Row::local_pattern_id>(text("local_pattern_id")), field<&Row::node_kind>(text("node_kind")),
       field<&Row::label>(text("label")), field<&Row::category>(text("category")),
       field<&Row::repeat_count>(integer_or_null("repeat_count")),
       field<&Row::display_depth>(integer("display_depth")), field<&Row::loop_depth>(integer("loop_depth")),
       field<&Row::occurrence_count>(integer("occurrence_count")),
       field<&Row::positions_per_occurrence>(integer("positions_per_occurrence")),
       field<&Row::visibility_reason>(text("visibility_reason"))}};
  return list;
}

const TableSchema& replay_body_pattern_definition_table_schema() {
  static const TableSchema schema = table_schema_of(replay_body_pattern_definition_columns());
  return schema;
}

const ColumnList<ReplayBodyPatternOccurrenceRow>& replay_body_pattern_occurrence_columns() {
  using Row = ReplayBodyPatternOccurrenceRow;
  // parent_occurrence_id is the only nullable column. position_start and position_end_exclusive
  // bound the occurrence's positions, with the end excluded, beside position_count.
  static const ColumnList<Row> list{"quillmoth_replay_body_pattern_occurrence",
      "failed to insert replay-body pattern occurrence",
      {field<&Row::occurrence_id>(text("occurrence_id")), field<&Row::pattern_id>(text("pattern_id")),
       field<&Row::domain_id>(text("domain_id")),
       field<&Row::parent_occurrence_id>(text_or_null("parent_occurrence_id")),
       field<&Row::db_idx>(integer("db_idx")), field<&Row::device_id>(integer("device_id")),
       field<&Row::occurrence_index>(integer("occurrence_index")), field<&Row::edge_order>(integer("edge_order")),
       field<&Row::repeat_iteration>(integer("repeat_iteration")),
       field<&Row::position_start>(integer("position_start")),
       field<&Row::position_end_exclusive>(integer("position_end_exclusive")),
       field<&Row::position_count>(integer("position_count")),
       field<&Row::duration_p25_sum_ns>(integer("duration_p25_sum_ns")),
       field<&Row::duration_median_sum_ns>(integer("duration_median_sum_ns")),
       field<&Row::duration_p75_sum_ns>(integer("duration_p75_sum_ns")),
       field<&Row::scheduled_work_share_ppm_sum>(integer("scheduled_work_share_ppm_sum")),
       field<&Row::scheduled_work_share_supported>(integer("scheduled_work_share_supported"))}};
  return list;
}

const TableSchema& replay_body_pattern_occurrence_table_schema() {
  static const TableSchema schema = table_schema_of(replay_body_pattern_occurrence_columns());
  return schema;
}

const ColumnList<ReplayBodyPositionRow>& replay_body_position_columns() {
  using Row = ReplayBodyPositionRow;
  // None of these columns is nullable, the three duration quantiles included.
  static const ColumnList<Row> list{"quillmoth_replay_body_position",
      "failed to insert replay-body Position",
      {field<&Row::position_id>(text("position_id")), field<&Row::domain_id>(text("domain_id")),
       field<&Row::db_idx>(integer("db_idx")), field<&Row::device_id>(integer("device_id")),
       field<&Row::position_ordinal>(integer("position_ordinal")), field<&Row::aggregate_id>(text("aggregate_id")),
       field<&Row::identity>(text("identity")), field<&Row::kind>(text("kind")),
       field<&Row::member_occurrence_count>(integer("member_occurrence_count")),
       field<&Row::replay_unit_count>(integer("replay_unit_count")),
       field<&Row::launch_member_count>(integer("launch_member_count")),
       field<&Row::duration_p25_ns>(integer("duration_p25_ns")),
       field<&Row::duration_median_ns>(integer("duration_median_ns")),
       field<&Row::duration_p75_ns>(integer("duration_p75_ns")),
       field<&Row::scheduled_work_share_ppm>(integer("scheduled_work_share_ppm")),
       field<&Row::scheduled_work_share_supported>(integer("scheduled_work_share_supported"))}};
  return list;
}

const TableSchema& replay_body_position_table_schema() {
  static const TableSchema schema = table_schema_of(replay_body_position_columns());
  return schema;
}

const ColumnList<ReplayBodyPositionRefinementRow>& replay_body_position_refinement_columns() {
  using Row = ReplayBodyPositionRefinementRow;
  // Six columns, none nullable, keyed by parent position and slot ordinal.
  static const ColumnList<Row> list{"quillmoth_replay_body_position_refinement",
      "failed to insert replay-body Position refinement",
      {field<&Row::parent_position_id>(text("parent_position_id")),
       field<&Row::slot_ordinal>(integer("slot_ordinal")), field<&Row::child_position_id>(text("child_position_id")),
       field<&Row::domain_id>(text("domain_id")), field<&Row::db_idx>(integer("db_idx")),
       field<&Row::device_id>(integer("device_id"))}};
  return list;
}

const TableSchema& replay_body_position_refinement_table_schema() {
  static const TableSchema schema = table_schema_of(replay_body_position_refinement_columns());
  return schema;
}

const ColumnList<ReplayBodyPositionMemberRow>& replay_body_position_member_columns() {
  using Row = ReplayBodyPositionMemberRow;
  // Every child_ and terminal_ column is nullable; the parent, slot, order, kind, domain and
  // device columns are not.
  static const ColumnList<Row> list{"quillmoth_replay_body_position_member",
      "failed to insert replay-body Position member",
      {field<&Row::parent_position_id>(text("parent_position_id")),
       field<&Row::parent_occurrence_id>(text("parent_occurrence_id")),
       field<&Row::slot_ordinal>(integer("slot_ordinal")), field<&Row::member_order>(integer("member_order")),
       field<&Row::member_kind>(text("member_kind")),
       field<&Row::child_position_id>(text_or_null("child_position_id")),
       field<&Row::child_occurrence_id>(text_or_null("child_occurrence_id")),
       field<&Row::terminal_position_id>(text_or_null("terminal_position_id")),
       field<&Row::terminal_position_ordinal>(integer_or_null("terminal_position_ordinal")),
       field<&Row::terminal_aggregate_id>(text_or_null("terminal_aggregate_id")),
       field<&Row::domain_id>(text("domain_id")), field<&Row::db_idx>(integer("db_idx")),
       field<&Row::device_id>(integer("device_id"))}};
  return list;
}

const TableSchema& replay_body_position_member_table_schema() {
  static const TableSchema schema = table_schema_of(replay_body_position_member_columns());
  return schema;
}

const ColumnList<ReplayBodyPatternIssueRow>& replay_body_pattern_issue_columns() {
  using Row = ReplayBodyPatternIssueRow;
  // domain_id and device_id are nullable, so an issue row needs only its run, code and detail.
  static const ColumnList<Row> list{"quillmoth_replay_body_pattern_issue",
      "failed to insert replay-body pattern issue",
      {field<&Row::issue_id>(text("issue_id")), field<&Row::run_id>(text("run_id")),
       field<&Row::domain_id>(text_or_null("domain_id")), field<&Row::db_idx>(integer("db_idx")),
       field<&Row::device_id>(integer_or_null("device_id")), field<&Row::code>(text("code")),
       field<&Row::detail>(text("detail"))}};
  return list;
}

const TableSchema& replay_body_pattern_issue_table_schema() {
  static const TableSchema schema = table_schema_of(replay_body_pattern_issue_columns());
  return schema;
}

// Zero supported domains gives "unsupported" whatever the rejected count, (0,0) included.
// Otherwise any rejection gives "partial": (2,0) is supported and (2,1) is partial.
std::string_view replay_body_pattern_run_support_status(std::uint64_t supported_domain_count,
                                                        std::uint64_t rejected_domain_count) {
  if (supported_domain_count == 0) return "unsupported";
  return rejected_domain_count == 0 ? "supported" : "partial";
}

}  // namespace quillmoth
