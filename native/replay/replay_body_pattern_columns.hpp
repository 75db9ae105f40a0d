/*
 * Declares one row struct for each of the eight replay-body tables, plus accessors for their
 * column lists and table schemas. The writer fills one row per table row and binds it through the
 * matching column list. Text fields are string_views into strings the writer or the recovery owns,
 * so a row is only valid while those strings live. Integer fields are int64 to fit SQLite INTEGER.
 * The std::optional fields are the ones a row may leave empty.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "schema/output_columns.hpp"

namespace quillmoth {

// One row of each replay-body table, as the writer binds it: the texts view
// ids formatted for the row and words of the profile or the recovery, which
// outlive the insert of the row.

struct ReplayBodyPatternRunRow {
  // run_id is built from db_idx, and the domain and issue rows of the same pass repeat it.
  std::string_view run_id;
  std::int64_t db_idx = 0;
  std::string_view support_status;
  // Run reason codes joined with commas, empty when the run has none.
  std::string_view reason_codes;
  std::string_view grammar_mode;
  std::string_view source_relation;
  // position_count is the sum of the Position counts of every domain in the run, added with an
  // overflow check.
  std::int64_t position_count = 0;
  std::int64_t supported_domain_count = 0;
  std::int64_t rejected_domain_count = 0;
};

// One row per recovered domain, whether supported or not.
struct ReplayBodyPatternDomainRow {
  std::string_view domain_id;
  std::string_view run_id;
  std::int64_t db_idx = 0;
  std::int64_t device_id = 0;
  std::int64_t graph_template_id = 0;
  std::string_view slot_role;
  std::string_view aggregation_scope;
  std::int64_t replay_body_template_id = 0;
  std::int64_t stream_id = 0;
  std::string_view support_status;
  std::string_view reason_code;
  std::int64_t position_count = 0;
  std::string_view grammar_mode;
  std::string_view grammar_stop_reason;
  std::int64_t grammar_live_node_count = 0;
  std::int64_t grammar_macro_def_count = 0;
  std::int64_t grammar_description_element_count = 0;
  // Positions divided by the live nodes plus macro defs, and 0.0 when both counts are zero; for
  // example 120 Positions over 20 + 10 elements gives 4.0.
  double grammar_description_ratio = 0.0;
  std::int64_t grammar_step_count = 0;
  // Both pattern counts are written as 0 for a domain that is not supported, since no definition
  // or occurrence rows are written for it.
  std::int64_t pattern_definition_count = 0;
  std::int64_t pattern_occurrence_count = 0;
};

struct ReplayBodyPatternDefinitionRow {
  std::string_view pattern_id;
  std::string_view domain_id;
  std::int64_t db_idx = 0;
  std::int64_t device_id = 0;
  std::string_view local_pattern_id;
  std::string_view node_kind;
  std::string_view label;
  std::string_view category;
  // Left empty when the definition's repeat_count is 0.
  std::optional<std::int64_t> repeat_count;
  std::int64_t display_depth = 0;
  std::int64_t loop_depth = 0;
  std::int64_t occurrence_count = 0;
  // The Position count shared by every occurrence of this definition, or 0 when it has none.
  std::int64_t positions_per_occurrence = 0;
  std::string_view visibility_reason;
};

struct ReplayBodyPatternOccurrenceRow {
  std::string_view occurrence_id;
  std::string_view pattern_id;
  std::string_view domain_id;
  // Left empty for an occurrence whose parent id is not valid, which is a root.
  std::optional<std::string_view> parent_occurrence_id;
  std::int64_t db_idx = 0;
  std::int64_t device_id = 0;
  std::int64_t occurrence_index = 0;
  std::int64_t edge_order = 0;
  std::int64_t repeat_iteration = 0;
  std::int64_t position_start = 0;
  // The span is half-open, so position_count = end - start; for example [2, 5) covers Positions 2,
  // 3 and 4.
  std::int64_t position_end_exclusive = 0;
  std::int64_t position_count = 0;
  // Each sum adds the matching Position figure over the span, taken as a difference of prefix
  // sums.
  std::int64_t duration_p25_sum_ns = 0;
  std::int64_t duration_median_sum_ns = 0;
  std::int64_t duration_p75_sum_ns = 0;
  std::int64_t scheduled_work_share_ppm_sum = 0;
  // 1 only when no Position in the span has an unsupported share; an empty span gives 1.
  std::int64_t scheduled_work_share_supported = 0;
};

struct ReplayBodyPositionRow {
  std::string_view position_id;
  std::string_view domain_id;
  std::int64_t db_idx = 0;
  std::int64_t device_id = 0;
  // Ordinal of this Position within its domain; aggregate_id names the cost aggregate at that
  // Position.
  std::int64_t position_ordinal = 0;
  std::string_view aggregate_id;
  // Empty when the aggregate's symbol id is invalid or outside the profile's symbol table.
  std::string_view identity;
  std::string_view kind;
  std::int64_t member_occurrence_count = 0;
  std::int64_t replay_unit_count = 0;
  std::int64_t launch_member_count = 0;
  std::int64_t duration_p25_ns = 0;
  std::int64_t duration_median_ns = 0;
  std::int64_t duration_p75_ns = 0;
  std::int64_t scheduled_work_share_ppm = 0;
  std::int64_t scheduled_work_share_supported = 0;
};

// The writer fills both ids with format_replay_body_pattern_id, using the slot's parent and child
// values.
struct ReplayBodyPositionRefinementRow {
  std::string_view parent_position_id;
  std::int64_t slot_ordinal = 0;
  std::string_view child_position_id;
  std::string_view domain_id;
  std::int64_t db_idx = 0;
  std::int64_t device_id = 0;
};

// child_occurrence members set the two child fields, and all other kinds set the three terminal
// fields; the other group stays empty.
struct ReplayBodyPositionMemberRow {
  std::string_view parent_position_id;
  std::string_view parent_occurrence_id;
  std::int64_t slot_ordinal = 0;
  std::int64_t member_order = 0;
  std::string_view member_kind;
  std::optional<std::string_view> child_position_id;
  std::optional<std::string_view> child_occurrence_id;
  std::optional<std::string_view> terminal_position_id;
  std::optional<std::int64_t> terminal_position_ordinal;
  std::optional<std::string_view> terminal_aggregate_id;
  std::string_view domain_id;
  std::int64_t db_idx = 0;
  std::int64_t device_id = 0;
};

struct ReplayBodyPatternIssueRow {
  std::string_view issue_id;
  std::string_view run_id;
  // domain_id and device_id stay empty for an issue that belongs to no known domain.
  std::optional<std::string_view> domain_id;
  std::int64_t db_idx = 0;
  std::optional<std::int64_t> device_id;
  std::string_view code;
  std::string_view detail;
};

// The column lists of the tables, in table column order, and the schemas
// derived from them.
const ColumnList<ReplayBodyPatternRunRow>& replay_body_pattern_run_columns();
const ColumnList<ReplayBodyPatternDomainRow>& replay_body_pattern_domain_columns();
const ColumnList<ReplayBodyPatternDefinitionRow>& replay_body_pattern_definition_columns();
const ColumnList<ReplayBodyPatternOccurrenceRow>& replay_body_pattern_occurrence_columns();
const ColumnList<ReplayBodyPositionRow>& replay_body_position_columns();
const ColumnList<ReplayBodyPositionRefinementRow>& replay_body_position_refinement_columns();
const ColumnList<ReplayBodyPositionMemberRow>& replay_body_position_member_columns();
const ColumnList<ReplayBodyPatternIssueRow>& replay_body_pattern_issue_columns();

// Listed in the same table order as the column lists above.
const TableSchema& replay_body_pattern_run_table_schema();
const TableSchema& replay_body_pattern_domain_table_schema();
const TableSchema& replay_body_pattern_definition_table_schema();
const TableSchema& replay_body_pattern_occurrence_table_schema();
const TableSchema& replay_body_position_table_schema();
const TableSchema& replay_body_position_refinement_table_schema();
const TableSchema& replay_body_position_member_table_schema();
const TableSchema& replay_body_pattern_issue_table_schema();

// "supported" when every domain of a replay-body pattern run is supported,
// "partial" when some are rejected, "unsupported" when none is supported
// (also when the run has no domain at all).
std::string_view replay_body_pattern_run_support_status(std::uint64_t supported_domain_count,
                                                        std::uint64_t rejected_domain_count);

}  // namespace quillmoth
