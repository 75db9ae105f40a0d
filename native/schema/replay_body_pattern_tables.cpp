/*
 * Defines eight table schemas for repeated patterns in replay bodies, plus a helper that derives a
 * run's support status from its domain counts. Each schema is a function-local static built on
 * first call and shared by every caller. The tables are linked by text ids. Domains name their
 * run_id. Definitions, occurrences, positions, refinements and members name their domain_id.
 * Occurrences also name their pattern_id. Issues name their run and, optionally, a domain.
 */
#include "schema/schema_columns.hpp"
#include "schema/table_schemas.hpp"

namespace quillmoth {

using namespace schema_columns;

// Repeated structure recovered inside replay bodies: one run, its domains,
// pattern definitions and occurrences, body positions (copied from the
// replay cost aggregates), their refinements and members, and issues.

const TableSchema& replay_body_pattern_run_table_schema() {
  // A run row stores the same two domain counts that replay_body_pattern_run_support_status takes.
  static const TableSchema schema{"quillmoth_replay_body_pattern_run",
      {text("run_id"), integer("db_idx"), text("support_status"), text("reason_codes"), text("grammar_mode"),
       text("source_relation"), integer("position_count"), integer("supported_domain_count"),
       integer("rejected_domain_count")}};
  return schema;
}

const TableSchema& replay_body_pattern_domain_table_schema() {
  // This table has 21 columns. grammar_description_ratio is its only real-valued column, and every
  // column is NOT NULL.
  static const TableSchema schema{"quillmoth_replay_body_pattern_domain",
      {text("domain_id"), text("run_id"), integer("db_idx"), integer("device_id"), integer("graph_template_id"),
       text("slot_role"), text("aggregation_scope"), integer("replay_body_template_id"), integer("stream_id"),
       text("support_status"), text("reason_code"), integer("position_count"), text("grammar_mode"),
       text("grammar_stop_reason"), integer("grammar_live_node_count"), integer("grammar_macro_def_count"),
       integer("grammar_description_element_count"), real("grammar_description_ratio"),
       integer("grammar_step_count"), integer("pattern_definition_count"), integer("pattern_occurrence_count")}};
  return schema;
}

const TableSchema& replay_body_pattern_definition_table_schema() {
  // repeat_count is the only nullable column, so a definition row may leave it NULL.
  static const TableSchema schema{"quillmoth_replay_body_pattern_definition",
      {text("pattern_id"), text("domain_id"), integer("db_idx"), integer("device_id"), text("local_pattern_id"),
       text("node_kind"), text("label"), text("category"), integer_or_null("repeat_count"),
       integer("display_depth"), integer("loop_depth"), integer("occurrence_count"),
       integer("positions_per_occurrence"), text("visibility_reason")}};
  return schema;
}

const TableSchema& replay_body_pattern_occurrence_table_schema() {
  // parent_occurrence_id may be NULL. The duration and share columns hold sums over the positions
  // in [position_start, position_end_exclusive).
  static const TableSchema schema{"quillmoth_replay_body_pattern_occurrence",
      {text("occurrence_id"), text("pattern_id"), text("domain_id"), text_or_null("parent_occurrence_id"),
       integer("db_idx"), integer("device_id"), integer("occurrence_index"), integer("edge_order"),
       integer("repeat_iteration"), integer("position_start"), integer("position_end_exclusive"),
       integer("position_count"), integer("duration_p25_sum_ns"), integer("duration_median_sum_ns"),
       integer("duration_p75_sum_ns"), integer("scheduled_work_share_ppm_sum"),
       integer("scheduled_work_share_supported")}};
  return schema;
}

const TableSchema& replay_body_position_table_schema() {
  // The three duration quantiles are stored per position, not summed, and all columns are NOT
  // NULL.
  static const TableSchema schema{"quillmoth_replay_body_position",
      {text("position_id"), text("domain_id"), integer("db_idx"), integer("device_id"), integer("position_ordinal"),
       text("aggregate_id"), text("identity"), text("kind"), integer("member_occurrence_count"),
       integer("replay_unit_count"), integer("launch_member_count"), integer("duration_p25_ns"),
       integer("duration_median_ns"), integer("duration_p75_ns"), integer("scheduled_work_share_ppm"),
       integer("scheduled_work_share_supported")}};
  return schema;
}

const TableSchema& replay_body_position_refinement_table_schema() {
  // This mirrors the tree refinement table but is keyed by domain_id instead of tree and view,
  // with no nullable column.
  static const TableSchema schema{"quillmoth_replay_body_position_refinement",
      {text("parent_position_id"), integer("slot_ordinal"), text("child_position_id"), text("domain_id"),
       integer("db_idx"), integer("device_id")}};
  return schema;
}

const TableSchema& replay_body_position_member_table_schema() {
  // The child columns and the terminal columns are nullable, so a member row can carry one group
  // and leave the other NULL.
  static const TableSchema schema{"quillmoth_replay_body_position_member",
      {text("parent_position_id"), text("parent_occurrence_id"), integer("slot_ordinal"), integer("member_order"),
       text("member_kind"), text_or_null("child_position_id"), text_or_null("child_occurrence_id"),
       text_or_null("terminal_position_id"), integer_or_null("terminal_position_ordinal"),
       text_or_null("terminal_aggregate_id"), text("domain_id"), integer("db_idx"), integer("device_id")}};
  return schema;
}

const TableSchema& replay_body_pattern_issue_table_schema() {
  // domain_id and device_id are nullable, so an issue row may leave its domain and device NULL.
  static const TableSchema schema{"quillmoth_replay_body_pattern_issue",
      {text("issue_id"), text("run_id"), text_or_null("domain_id"), integer("db_idx"), integer_or_null("device_id"),
       text("code"), text("detail")}};
  return schema;
}

std::string_view replay_body_pattern_run_support_status(std::uint64_t supported_domain_count,
                                                        std::uint64_t rejected_domain_count) {
  // No supported domain gives "unsupported" whatever the rejected count is. For example, (0, 0)
  // and (0, 4) both give "unsupported".
  if (supported_domain_count == 0) return "unsupported";
  // With at least one supported domain: (3, 0) gives "supported" and (3, 2) gives "partial".
  return rejected_domain_count == 0 ? "supported" : "partial";
}

}  // namespace quillmoth
