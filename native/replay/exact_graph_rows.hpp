#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "anchors/row_list.hpp"
#include "model/native_ir.hpp"
#include "schema/output_columns.hpp"

namespace quillmoth {

// One launch of an exact replay unit, in the column order of
// quillmoth_graph_launch. Words view fixed texts or the builder's copy of the
// source kind; ids are formed when the row is read.
struct ExactGraphLaunchRow {
  std::string launch_id;  // kGraphLaunchIdPrefix + N, N the launch member id
  std::uint32_t db_idx = 0;
  std::uint32_t device_id = 0;  // of the launch occurrence
  std::string_view graph_provider;
  std::string graph_event_id;  // the unit's launch event
  std::string anchor_id;       // empty (NULL) without an anchor
  std::uint32_t replay_unit_id = 0;
  std::uint32_t graph_template_id = 0;
  std::uint32_t graph_launch_occurrence_id = 0;
  std::uint32_t replay_body_template_id = 0;
  std::uint32_t body_id = 0;
  std::uint32_t member_order = 0;
  std::int64_t slot_order = -1;  // negative is NULL
  std::string correlation_id;    // empty (NULL) when the occurrence has none
  std::string_view match_policy;
  std::string_view association_policy;
  std::int64_t start_ns = 0;
  std::int64_t end_ns = 0;
  double dur_us = 0.0;
  std::string_view evidence_level;  // "exact_direct"
};

// One device task of a launch body, in the column order of
// quillmoth_graph_body_member; the launch's fields repeat its launch row.
struct ExactGraphBodyMemberRow {
  std::string member_id;  // kGraphBodyMemberIdPrefix + N, N the body member id
  std::string launch_id;
  std::uint32_t db_idx = 0;
  std::uint32_t device_id = 0;  // the occurrence's, not the task's
  std::string_view graph_provider;
  std::string graph_event_id;
  std::uint32_t replay_unit_id = 0;
  std::uint32_t graph_template_id = 0;
  std::uint32_t graph_launch_occurrence_id = 0;
  std::uint32_t body_id = 0;
  std::uint32_t replay_body_template_id = 0;
  std::uint32_t member_order = 0;
  std::int64_t slot_order = -1;  // negative is NULL
  std::uint32_t lane_ordinal = 0;
  std::uint32_t task_ordinal = 0;
  std::string_view kind;  // work kind word
  std::string event_id;   // the task's trace event
  std::uint32_t task_id = 0;
  std::string_view source_table;  // of the task's source, stored also when empty
  std::int64_t source_row_id = 0;
  std::int64_t raw_task_id = 0;
  std::int64_t start_ns = 0;
  std::int64_t end_ns = 0;
  double dur_us = 0.0;
  std::string correlation_id;             // as the launch row
  std::int64_t graph_node_id = -1;        // negative is NULL
  std::int64_t original_graph_node_id = -1;  // negative is NULL
  std::string_view match_policy;
  std::string_view association_policy;
  std::string_view evidence_level;
};

namespace exact_graph_rows_detail {

// What the builder checked and kept: one entry per launch and per body
// member, enough to make each row from the profile when it is read.
struct LaunchEntry {
  ReplayUnitLaunchMemberId launch_member_id;
  GraphLaunchBodyId body_id;
  AnchorId anchor_id;
};

struct BodyMemberEntry {
  GraphLaunchBodyMemberId body_member_id;
  std::uint32_t launch = 0;  // index into the launch entries
};

struct ExactGraphIndex {
  const NativeIr* profile = nullptr;
  std::uint32_t db_idx = 0;
  std::string source_kind;
  std::vector<std::string_view> unit_providers;  // by replay unit id
  std::vector<LaunchEntry> launches;
  std::vector<BodyMemberEntry> body_members;

  ExactGraphLaunchRow launch_row(std::size_t index) const;
  ExactGraphBodyMemberRow body_member_row(std::size_t index) const;
};

struct LaunchRows {
  std::shared_ptr<const ExactGraphIndex> index;
  std::size_t size() const { return index->launches.size(); }
  ExactGraphLaunchRow row(std::size_t i) const { return index->launch_row(i); }
};

struct BodyMemberRows {
  std::shared_ptr<const ExactGraphIndex> index;
  std::size_t size() const { return index->body_members.size(); }
  ExactGraphBodyMemberRow row(std::size_t i) const { return index->body_member_row(i); }
};

}  // namespace exact_graph_rows_detail

using ExactGraphLaunchRowList = RowList<exact_graph_rows_detail::LaunchRows>;
using ExactGraphBodyMemberRowList = RowList<exact_graph_rows_detail::BodyMemberRows>;

// Launch rows by replay unit, then member order; body member rows grouped by
// launch in the same order, by body member id within a launch. Rows are made
// when read (see RowList), so the profile must stay unchanged meanwhile.
struct ExactGraphRows {
  ExactGraphLaunchRowList launches;
  ExactGraphBodyMemberRowList body_members;
};

// The launches and body members of every exact replay unit. Any inconsistent
// row throws std::invalid_argument "exact graph SQL: ..." and nothing is
// returned. `source_kind` is the run's resolved source kind; it decides the
// graph provider of units not recognised from their source table.
ExactGraphRows build_exact_graph_rows(const NativeIr& profile, std::string_view source_kind, std::uint32_t db_idx);
ExactGraphRows build_exact_graph_rows(NativeIr&& profile, std::string_view source_kind, std::uint32_t db_idx) = delete;

// The graph provider of a replay unit from its source table and the run's
// source kind: "aclgraph" for ACLGraph units, "cuda" for CUDA ones, else the
// source kind itself (a view of `source_kind`).
std::string_view replay_unit_graph_provider(std::string_view source_table, std::string_view source_kind);

// The column lists of the two tables, in table column order.
const ColumnList<ExactGraphLaunchRow>& exact_graph_launch_columns();
const ColumnList<ExactGraphBodyMemberRow>& exact_graph_body_member_columns();

}  // namespace quillmoth
