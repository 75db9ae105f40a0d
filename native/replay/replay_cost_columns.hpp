/*
 * Declares one row struct per replay cost table and the getters that bind those structs to columns
 * and derive the table schemas. Each struct's fields follow the column order of its list, so the
 * writer fills a row and the bound list turns each field into one column value. Every integer is
 * std::int64_t to match SQLite INTEGER, including flag columns such as lane_consistent, and every
 * text is a std::string_view.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "schema/output_columns.hpp"

namespace quillmoth {

// One row of each replay cost table, as the writer binds it: the texts view
// ids formatted for the row and words of the profile, which outlive the
// insert of the row.

struct ReplayCostUnitRow {
  // A view only; the id string it refers to must be formatted and kept alive by the writer until
  // the row is inserted.
  std::string_view cost_unit_id;
  std::int64_t db_idx = 0;
  std::int64_t device_id = 0;
  std::int64_t replay_unit_id = 0;
  std::int64_t graph_template_id = 0;
  // Copied as is into the INTEGER column; a zero-initialized row writes 0 for any field left
  // unset.
  std::int64_t launch_member_count = 0;
  std::int64_t resolved_launch_count = 0;
  std::string_view support_status;
  std::string_view reason_codes;
};

struct ReplayCostLaunchRow {
  std::string_view launch_id;
  std::string_view cost_unit_id;
  std::int64_t db_idx = 0;
  std::int64_t device_id = 0;
  std::int64_t member_order = 0;
  std::int64_t graph_launch_occurrence_id = 0;
  std::int64_t composition_slot_id = 0;
  std::string_view slot_role;
  std::int64_t slot_order = 0;
  std::int64_t replay_body_template_id = 0;
  std::int64_t body_id = 0;
  std::string_view support_status;
  std::string_view reason_code;
  std::int64_t member_count = 0;
  // The four nanosecond sums task_sum_ns, busy_union_ns, envelope_ns and the per-kind split below
  // are separate columns; nothing here ties them to one another.
  std::int64_t task_sum_ns = 0;
  std::int64_t busy_union_ns = 0;
  std::int64_t envelope_ns = 0;
  std::int64_t compute_ns = 0;
  std::int64_t communication_ns = 0;
  std::int64_t data_move_ns = 0;
  std::int64_t replay_unit_id = 0;
  std::int64_t graph_template_id = 0;
};

struct ReplayCostStreamRow {
  std::string_view launch_id;
  std::int64_t db_idx = 0;
  std::int64_t device_id = 0;
  std::int64_t stream_id = 0;
  std::int64_t lane_ordinal = 0;
  std::int64_t lane_consistent = 0;
  // Member count and sums for one stream of the launch, alongside the launch-wide figures in the
  // launch row.
  std::int64_t member_count = 0;
  std::int64_t task_sum_ns = 0;
  std::int64_t busy_union_ns = 0;
  std::int64_t compute_ns = 0;
  std::int64_t communication_ns = 0;
  std::int64_t data_move_ns = 0;
};

struct ReplayCostMemberRow {
  std::string_view member_id;
  std::string_view launch_id;
  std::string_view cost_unit_id;
  std::int64_t db_idx = 0;
  std::int64_t device_id = 0;
  std::int64_t composition_slot_id = 0;
  std::string_view slot_role;
  std::int64_t slot_order = 0;
  std::int64_t replay_body_template_id = 0;
  std::int64_t body_id = 0;
  std::int64_t stream_id = 0;
  std::int64_t lane_ordinal = 0;
  std::int64_t task_ordinal = 0;
  std::string_view kind;
  std::string_view event_id;
  std::string_view identity;
  std::int64_t raw_task_id = 0;
  std::int64_t start_ns = 0;
  std::int64_t end_ns = 0;
  std::int64_t duration_ns = 0;
  // Relative times sit beside the absolute start_ns and end_ns as their own columns.
  std::int64_t relative_start_ns = 0;
  std::int64_t relative_end_ns = 0;
  std::int64_t scheduled_work_share_ppm = 0;
  std::int64_t scheduled_work_share_supported = 0;
  std::int64_t scheduled_work_denominator_body_task_sum_ns = 0;
};

struct ReplayCostAggregateRow {
  std::string_view aggregate_id;
  std::int64_t db_idx = 0;
  std::int64_t device_id = 0;
  std::int64_t graph_template_id = 0;
  std::string_view slot_role;
  std::string_view aggregation_scope;
  std::int64_t replay_body_template_id = 0;
  std::int64_t stream_id = 0;
  std::int64_t task_ordinal = 0;
  std::string_view identity;
  std::string_view kind;
  std::int64_t member_occurrence_count = 0;
  std::int64_t replay_unit_count = 0;
  std::int64_t launch_member_count = 0;
  std::int64_t kind_consistent = 0;
  std::int64_t lane_consistent = 0;
  // Stored as integers like the other flags; replay-body recovery rejects a Position whose
  // aggregate lacks kind_consistent, lane_consistent or distribution_supported.
  std::int64_t distribution_supported = 0;
  std::int64_t duration_p25_ns = 0;
  std::int64_t duration_median_ns = 0;
  std::int64_t duration_p75_ns = 0;
  std::int64_t scheduled_work_share_ppm = 0;
  std::int64_t scheduled_work_share_supported = 0;
  std::int64_t scheduled_work_denominator_body_task_sum_ns = 0;
};

struct ReplayCostAggregateMemberRow {
  std::string_view aggregate_id;
  std::string_view member_id;
  std::int64_t db_idx = 0;
  std::int64_t device_id = 0;
  // Order of the member within its aggregate, stored per link row.
  std::int64_t contributor_order = 0;
};

struct ReplayCostIssueRow {
  std::string_view issue_id;
  std::int64_t db_idx = 0;
  std::int64_t device_id = 0;
  std::string_view code;
  std::int64_t replay_unit_id = 0;
  // std::nullopt is written as NULL through text_or_null; any held view, even an empty one, is
  // written as text.
  std::optional<std::string_view> launch_id;
  std::string_view detail;
};

// The column lists of the tables, in table column order, and the schemas
// derived from them.
const ColumnList<ReplayCostUnitRow>& replay_cost_unit_columns();
// Each getter returns the same static list on every call, built on first use.
const ColumnList<ReplayCostLaunchRow>& replay_cost_launch_columns();
const ColumnList<ReplayCostStreamRow>& replay_cost_stream_columns();
const ColumnList<ReplayCostMemberRow>& replay_cost_member_columns();
const ColumnList<ReplayCostAggregateRow>& replay_cost_aggregate_columns();
const ColumnList<ReplayCostAggregateMemberRow>& replay_cost_aggregate_member_columns();
const ColumnList<ReplayCostIssueRow>& replay_cost_issue_columns();

// Each schema is derived from the matching column list, so both follow one column order.
const TableSchema& replay_cost_unit_table_schema();
const TableSchema& replay_cost_launch_table_schema();
const TableSchema& replay_cost_stream_table_schema();
const TableSchema& replay_cost_member_table_schema();
const TableSchema& replay_cost_aggregate_table_schema();
const TableSchema& replay_cost_aggregate_member_table_schema();
const TableSchema& replay_cost_issue_table_schema();

}  // namespace quillmoth
