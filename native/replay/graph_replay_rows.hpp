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

// One replay of a graph (CUDA graph or ACLGraph), in the column order of
// quillmoth_cuda_graph_replay: its launch event, identities and the device
// activity its interval encloses.
struct GraphReplayRow {
  std::string graph_event_id;  // kEventIdPrefix + N of the launch event
  std::uint32_t db_idx = 0;
  std::uint32_t device_id = 0;
  std::string_view graph_provider;  // "aclgraph", "cuda" or the source kind
  std::string graph_kind;           // provider + "_graph_replay"
  std::uint32_t graph_event_idx = 0;  // the replay unit id
  std::string event_id;
  std::uint32_t step_idx = 0;
  std::int64_t stream_id = 0;
  std::string correlation_id;  // shared by every launch member, else empty
  std::string graph_id;
  std::string graph_exec_id;
  std::string_view context_id;  // always empty
  std::int64_t start_ns = 0;
  std::int64_t end_ns = 0;
  double dur_us = 0.0;
  std::uint32_t enclosed_event_count = 0;
  double enclosed_event_us = 0.0;
  std::uint32_t enclosed_kernel_count = 0;
  double enclosed_kernel_us = 0.0;
  std::string raw_json;
};

// One device event overlapping a replay's launch interval on its device, in
// the column order of quillmoth_cuda_graph_envelope.
struct GraphEnvelopeRow {
  std::string envelope_id;  // graph_event_id + "-graph-envelope-" + envelope_idx
  std::uint32_t db_idx = 0;
  std::uint32_t device_id = 0;
  std::string_view graph_provider;
  std::string graph_kind;
  std::uint32_t envelope_idx = 0;  // from 1, over the whole result
  std::string graph_event_id;
  std::string child_event_id;
  std::uint32_t graph_step_idx = 0;
  std::uint32_t child_step_idx = 0;
  std::string_view relation;         // "contains" or "time_overlap"
  std::string_view stream_relation;  // "same_stream" or "cross_stream"
  std::string graph_id;
  std::string graph_exec_id;
  std::string_view graph_correlation_id;  // always empty
  std::int64_t graph_start_ns = 0;
  std::int64_t graph_end_ns = 0;
  std::int64_t child_start_ns = 0;
  std::int64_t child_end_ns = 0;
  double start_offset_us = 0.0;  // negative when the child starts first
  double end_offset_us = 0.0;    // negative when the child ends later
  double child_dur_us = 0.0;
  std::string raw_json;
};

// One replay composition region with the policies of its candidate, in the
// column order of quillmoth_aclgraph_reconstruction_region.
struct AclGraphReconstructionRegionRow {
  std::string region_id;  // kAclGraphReconstructionRegionIdPrefix and N
  std::uint32_t db_idx = 0;
  std::uint32_t device_id = 0;
  std::string_view graph_provider;  // "cuda" or "aclgraph"
  std::string candidate_id;         // kAclGraphCompositionCandidateIdPrefix and N
  std::uint32_t region_order = 0;
  std::string_view status;
  std::string_view boundary_policy;
  std::string_view order_policy;
  std::string_view identity_policy;
  std::string_view shape_policy;
  std::uint32_t first_launch_occurrence_id = 0;
  std::uint32_t last_launch_occurrence_id = 0;
  std::uint32_t observed_launch_count = 0;
  std::uint32_t expected_launch_count = 0;
  std::int64_t start_ns = 0;
  std::int64_t end_ns = 0;
  double dur_us = 0.0;
  std::string raw_json;
};

namespace graph_replay_rows_detail {

// What the sweep found for one replay; the row's texts come from the profile.
struct ReplayEntry {
  ReplayUnitId replay_unit_id;
  std::string_view graph_provider;
  bool aclgraph = false;
  bool has_correlation = false;
  std::int64_t correlation_id = 0;
  std::uint32_t launch_member_count = 0;
  std::uint32_t enclosed_event_count = 0;
  std::uint32_t enclosed_kernel_count = 0;
  double enclosed_event_us = 0.0;
  double enclosed_kernel_us = 0.0;
};

struct EnvelopeEntry {
  std::uint32_t replay = 0;  // index into the replay entries
  TraceEventId child;
};

struct RegionEntry {
  ReplayCompositionRegionId region_id;
  std::uint32_t member_count = 0;
};

struct GraphReplayIndex {
  const NativeIr* profile = nullptr;
  std::uint32_t db_idx = 0;
  std::string source_kind;
  std::vector<ReplayEntry> replays;      // in replay order
  std::vector<EnvelopeEntry> envelopes;  // envelope_idx is the position + 1
  std::vector<RegionEntry> regions;      // in region id order

  GraphReplayRow replay_row(std::size_t index) const;
  GraphEnvelopeRow envelope_row(std::size_t index) const;
  AclGraphReconstructionRegionRow region_row(std::size_t index) const;
};

struct ReplayRows {
  std::shared_ptr<const GraphReplayIndex> index;
  std::size_t size() const { return index->replays.size(); }
  GraphReplayRow row(std::size_t i) const { return index->replay_row(i); }
};

struct EnvelopeRows {
  std::shared_ptr<const GraphReplayIndex> index;
  std::size_t size() const { return index->envelopes.size(); }
  GraphEnvelopeRow row(std::size_t i) const { return index->envelope_row(i); }
};

struct RegionRows {
  std::shared_ptr<const GraphReplayIndex> index;
  std::size_t size() const { return index->regions.size(); }
  AclGraphReconstructionRegionRow row(std::size_t i) const { return index->region_row(i); }
};

}  // namespace graph_replay_rows_detail

using GraphReplayRowList = RowList<graph_replay_rows_detail::ReplayRows>;
using GraphEnvelopeRowList = RowList<graph_replay_rows_detail::EnvelopeRows>;
using AclGraphReconstructionRegionRowList = RowList<graph_replay_rows_detail::RegionRows>;

// Replays ordered by launch device, launch start and replay unit id;
// envelopes grouped by replay in that order, each replay's in (start, end,
// event id) order; regions in region id order. Rows are made when read (see
// RowList), so the profile must stay unchanged meanwhile.
struct GraphReplayRows {
  GraphReplayRowList replays;
  GraphEnvelopeRowList envelopes;
  AclGraphReconstructionRegionRowList regions;
};

// Every replay unit as a replay row with the device events its launch
// interval overlaps, and every replay composition region. Inconsistent
// profile rows throw std::invalid_argument naming the row and field; nothing
// is returned then.
GraphReplayRows build_graph_replay_rows(const NativeIr& profile, std::string_view source_kind, std::uint32_t db_idx);
GraphReplayRows build_graph_replay_rows(NativeIr&& profile, std::string_view source_kind, std::uint32_t db_idx) = delete;

// The column lists of the three tables, in table column order.
const ColumnList<GraphReplayRow>& graph_replay_columns();
const ColumnList<GraphEnvelopeRow>& graph_envelope_columns();
const ColumnList<AclGraphReconstructionRegionRow>& aclgraph_reconstruction_region_columns();

// The tables' schemas, derived from the column lists above.
const TableSchema& cuda_graph_replay_table_schema();
const TableSchema& cuda_graph_envelope_table_schema();
const TableSchema& aclgraph_reconstruction_region_table_schema();

}  // namespace quillmoth
