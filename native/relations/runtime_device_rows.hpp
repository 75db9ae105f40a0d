#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "anchors/row_list.hpp"
#include "model/native_ir.hpp"
#include "schema/output_columns.hpp"

namespace quillmoth {

// Texts marked "empty is NULL" are stored as NULL by the row writers; every
// other text is stored as it is, also when empty.

// One host runtime (API) call, in the column order of quillmoth_runtime_call.
struct SidecarRuntimeCallRow {
  std::string runtime_call_id;
  std::uint32_t db_idx = 0;
  std::string provider;
  std::string clock_domain;
  std::string source_table;
  std::string source_key;
  std::int64_t start_ns = 0;
  std::int64_t end_ns = 0;
  double dur_us = 0.0;
  std::string api_name;        // empty is NULL
  std::string api_type;        // empty is NULL
  std::string process_id;      // empty is NULL
  std::string thread_id;       // empty is NULL
  std::string global_tid;      // empty is NULL
  std::string context_id;      // empty is NULL
  std::string device_id;       // empty is NULL
  std::string correlation_id;  // empty is NULL
  std::string match_policy;
  std::string raw_json;  // empty is NULL
};

// One device task or graph launch, in the column order of quillmoth_device_work.
struct DeviceWorkRow {
  std::string device_work_id;
  std::uint32_t db_idx = 0;
  std::string provider;
  std::uint32_t device_id = 0;
  std::string work_kind;  // "event" or "graph_launch"
  std::string event_id;   // empty is NULL
  std::string task_id;    // empty is NULL
  std::int64_t graph_launch_occurrence_id = -1;  // negative is NULL
  std::string source_table;
  std::string source_key;
  std::int64_t start_ns = 0;
  std::int64_t end_ns = 0;
  double dur_us = 0.0;
  std::string symbol;    // empty is NULL
  std::string raw_json;  // empty is NULL
};

// One pairing (or non-pairing) of a runtime call with device work, in the
// column order of quillmoth_runtime_device_relation.
struct RuntimeDeviceRelationRow {
  std::string relation_id;
  std::uint32_t db_idx = 0;
  std::string runtime_call_id;  // empty is NULL
  std::string device_work_id;   // empty is NULL
  std::string relation_kind;
  std::string match_policy;
  std::string evidence_level;
  std::string support_state;
  std::string cardinality;
  std::uint32_t runtime_candidate_count = 0;
  std::uint32_t device_candidate_count = 0;
  std::string correlation_id;  // empty is NULL
  std::string raw_json;        // empty is NULL
};

// A relation reached from an anchor, in the column order of
// quillmoth_anchor_runtime_relation.
struct AnchorRuntimeRelationRow {
  std::string anchor_id;
  std::string relation_id;
  std::string runtime_call_id;  // empty is NULL
  std::string device_work_id;
  std::string endpoint_kind;  // "event" or "graph_launch"
};

// The host gap between the launch calls of two neighbouring anchors of one
// device, in the column order of quillmoth_anchor_host_interval.
struct AnchorHostIntervalRow {
  std::string interval_id;
  std::uint32_t db_idx = 0;
  std::uint32_t device_id = 0;
  std::string left_anchor_id;
  std::string right_anchor_id;
  std::string left_runtime_call_id;   // empty is NULL
  std::string right_runtime_call_id;  // empty is NULL
  std::uint32_t left_endpoint_count = 0;
  std::uint32_t right_endpoint_count = 0;
  std::string provider;       // empty is NULL
  std::string clock_domain;   // empty is NULL
  std::string host_start_ns;  // decimal; empty is NULL
  std::string host_end_ns;    // decimal; empty is NULL
  std::string scope_policy;
  std::string process_id;  // empty is NULL
  std::string thread_id;   // empty is NULL
  std::string support_state;
};

// The rows of the five runtime tables of one profile. The builder keeps
// compact records (row numbers and vocabulary codes) and each list makes its
// rows when read, from those records and the profile, which must stay
// unchanged while the lists live. held_rows() makes a list of rows given
// whole.
struct RuntimeDeviceRows {
  SourcedRowList<SidecarRuntimeCallRow> runtime_calls;
  SourcedRowList<DeviceWorkRow> device_work;
  SourcedRowList<RuntimeDeviceRelationRow> relations;
  SourcedRowList<AnchorRuntimeRelationRow> anchor_runtime_relations;
  SourcedRowList<AnchorHostIntervalRow> anchor_host_intervals;
};

// Relates the profile's host runtime calls to the device work they launched
// (tasks by provider correlation id, graph launches by their host API row)
// and carries the relations over to the anchors and their host gaps. Every
// runtime call and device work row is named by at least one relation;
// unpaired ones get a row with the reason as support state. Inconsistent
// profile rows throw std::invalid_argument naming the row type and field.
RuntimeDeviceRows build_runtime_device_rows(const NativeIr& profile, std::uint32_t db_idx);
RuntimeDeviceRows build_runtime_device_rows(NativeIr&& profile, std::uint32_t db_idx) = delete;

// kRuntimeCallIdPrefix, kDeviceWorkEventIdPrefix or kDeviceWorkGraphLaunchIdPrefix and N; any
// value, the invalid id included, is written as its unsigned decimal.
std::string format_runtime_call_id(std::uint32_t id);
std::string format_device_work_event_id(std::uint32_t id);
std::string format_device_work_graph_launch_id(std::uint32_t id);

// {"source_ref_id":N,"source_path":"PATH","relation_object":"WORD"}. PATH is
// made absolute and normal only when it names an existing regular file.
std::string format_relation_source_ref_json(const SourceRefRow& row, std::string_view relation_object);

// The rows named by an id text of the bundle, found by the number the id
// carries. An id that names no row throws std::out_of_range.
RuntimeDeviceRelationRow relation_by_id(const RuntimeDeviceRows& rows, std::string_view relation_id);
SidecarRuntimeCallRow runtime_call_by_id(const RuntimeDeviceRows& rows, std::string_view runtime_call_id);

// The column lists of the five tables, in table column order.
const ColumnList<SidecarRuntimeCallRow>& runtime_call_columns();
const ColumnList<DeviceWorkRow>& device_work_columns();
const ColumnList<RuntimeDeviceRelationRow>& runtime_device_relation_columns();
const ColumnList<AnchorRuntimeRelationRow>& anchor_runtime_relation_columns();
const ColumnList<AnchorHostIntervalRow>& anchor_host_interval_columns();

// The tables' schemas, derived from the column lists above.
const TableSchema& runtime_call_table_schema();
const TableSchema& device_work_table_schema();
const TableSchema& runtime_device_relation_table_schema();
const TableSchema& anchor_runtime_relation_table_schema();
const TableSchema& anchor_host_interval_table_schema();
// Created empty: the views compute host activity at query time.
const TableSchema& anchor_host_activity_table_schema();
const TableSchema& anchor_host_api_summary_table_schema();

}  // namespace quillmoth
