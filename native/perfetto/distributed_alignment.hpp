#pragma once

#include <cstdint>
#include <deque>
#include <limits>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "perfetto/clock_model.hpp"
#include "perfetto/export_records.hpp"
#include "model/sqlite_connection.hpp"

namespace quillmoth {

// The prefix of every failed query on a rank timeline database.
inline constexpr std::string_view kDistributedQueryFailed = "distributed Perfetto export query failed: ";

// The texts and coordinates of one atom node of a rank timeline, kept once
// however many occurrences the node has.
struct DistributedTimelineNode {
  std::string node_id;
  std::string local_node_id;
  std::string view_name;
  std::string rooted_role_path;
  std::string label;
  std::string event_category;
  std::int64_t database_index = 0;  // unsigned 32-bit in the tables, held whole
  std::int64_t device_id = 0;
  std::int32_t tree_depth = 0;
};

// One atom occurrence of a rank timeline. Source times are on the rank's own
// clock; the mapped ones on the display clock, computed once by the plan.
struct DistributedTimelineEvent {
  std::uint32_t node = 0;  // index into the rank's nodes
  std::uint32_t repeat_context_size = 0;
  std::uint64_t repeat_context_offset = 0;  // into the rank's repeat_context_bytes
  std::int64_t occurrence_idx = 0;
  std::int64_t start_ns = 0;
  std::int64_t end_ns = 0;
  std::int64_t mapped_start_ns = 0;
  std::int64_t mapped_end_ns = 0;
  std::int64_t anchor_start_idx = 0;
  std::int64_t anchor_end_idx = 0;
  std::int64_t anchor_count = 0;
  double compute_us = 0;
  double comm_us = 0;
  double idle_us = 0;
  double total_us = 0;
  double self_us = 0;
  std::int64_t aux_events = 0;
  double aux_us = 0;
};

// One --distributed-rank input after reading: its atom occurrences by start,
// end, node id and occurrence.
struct DistributedRankTimeline {
  std::int32_t rank = 0;
  std::string timeline_db_path;    // as given on the command line
  std::string timeline_db_sha256;  // of the file's bytes, lower-case hex
  std::int64_t source_anchor_ns = 0;  // start of the rank's first event
  std::vector<DistributedTimelineNode> nodes;
  std::string repeat_context_bytes;  // every event's repeat context, end to end
  // A deque grows without moving what it holds, so reading millions of
  // events never holds two copies of them.
  std::deque<DistributedTimelineEvent> events;

  const DistributedTimelineNode& node_of(const DistributedTimelineEvent& event) const { return nodes[event.node]; }
  std::string_view repeat_context_of(const DistributedTimelineEvent& event) const {
    return std::string_view(repeat_context_bytes).substr(event.repeat_context_offset, event.repeat_context_size);
  }
};

// How rank timelines are placed on one display clock: by each rank's first
// event, or by a receipt's end-affine clock models. Without rank inputs the
// plan is empty and min_mapped_start_ns stays INT64_MAX.
struct DistributedAlignmentPlan {
  bool has_rank_timelines = false;
  std::int32_t reference_rank = 0;
  std::int64_t display_reference_anchor_ns = 0;  // the reference rank's source_anchor_ns
  std::int64_t min_mapped_start_ns = std::numeric_limits<std::int64_t>::max();
  std::string alignment = "none";  // "first_timeline_event_per_rank" or "collective_end_affine_clock_model"
  std::string evidence_status = "none";
  std::string boundary;  // what the alignment claims, in one sentence
  std::string clock_model_path;
  std::string clock_model_sha256;
  std::map<std::int32_t, ClockModel> clock_models;  // one per non-reference rank, from the receipt
  std::vector<DistributedRankTimeline> ranks;        // ascending by rank

  // A timestamp of the rank's clock on the display clock: shifted by the
  // rank's first event without clock models, else the reference rank as it
  // is and every other rank through its model. Throws std::invalid_argument
  // when the rank has no model or the model cannot map `t`.
  std::int64_t map_distributed_timestamp(const DistributedRankTimeline& rank, std::int64_t t) const;
};

// Checks the rank inputs and the clock-model receipt, reads every rank's atom
// occurrences and maps them onto the display clock, before any output exists.
// Input defects throw std::invalid_argument; failures to open or query a rank
// database throw SqliteError.
DistributedAlignmentPlan build_distributed_alignment(const PerfettoExportOptions& options);

// The query that reads a rank's atom occurrences, for the benchmark's floor.
const char* distributed_rank_event_query_sql();

// The files the plan reads: every rank database, then the receipt if any.
std::vector<std::string> distributed_input_paths(const PerfettoExportOptions& options);

// Prepares a query on a rank database; a refusal throws SqliteError
// "distributed Perfetto export query failed: " + SQLite's message + "\n" + SQL.
SqliteStatement prepare_distributed_statement(const SqliteConnection& db, const std::string& sql);

// Whether the rank database has a schema object of that name (of any kind).
bool distributed_table_exists(const SqliteConnection& db, std::string_view name);

}  // namespace quillmoth
