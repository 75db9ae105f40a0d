/*
 * Builds the Perfetto trace-event JSON document of a timeline database. Before any output exists,
 * export_perfetto_timeline checks the output path against every input, opens the database and
 * refuses it without the two tree views, loads nodes and occurrences, derives the repeat-body
 * windows and fixes a time origin. It then opens the writer with that origin and writes the
 * opening of the traceEvents array. Each track writer appends its events and adds its counts to
 * one shared summary. Finally a metadata object built from that summary and the alignment plan
 * closes the document, and the sink is finished.
 */
#include "perfetto/perfetto_export.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <vector>

#include "perfetto/distributed_alignment.hpp"
#include "perfetto/distributed_rank_tracks.hpp"
#include "perfetto/execution_tree_nodes.hpp"
#include "perfetto/execution_tree_tracks.hpp"
#include "perfetto/perfetto_output_sink.hpp"
#include "perfetto/raw_provider_tracks.hpp"
#include "perfetto/repeat_body_windows.hpp"
#include "perfetto/replay_timeline_tracks.hpp"
#include "perfetto/runtime_context_tracks.hpp"
#include "perfetto/timeline_database.hpp"
#include "perfetto/trace_writer.hpp"
#include "perfetto/tree_node_occurrences.hpp"

namespace quillmoth {

namespace {

// The origin is the earliest start over the tree occurrences, the raw provider tables (only when
// those tracks are included) and the plan's minimum mapped start. Example: occurrences at 500 and
// 300 with a plan minimum of 200 give 200.
std::int64_t export_time_origin(const SqliteConnection& db, const OccurrenceMap& occurrences,
                                bool include_raw_provider_tracks, const DistributedAlignmentPlan& plan) {
  std::int64_t origin = std::numeric_limits<std::int64_t>::max();
  for (const auto& [key, list] : occurrences) {
    for (const TreeNodeOccurrence& o : list) origin = std::min(origin, o.start_ns);
  }
  // The running minimum is passed in because raw_provider_time_origin returns the smaller of it
  // and the raw tables' earliest start.
  if (include_raw_provider_tracks) origin = raw_provider_time_origin(db, origin);
  origin = std::min(origin, plan.min_mapped_start_ns);
  // When nothing had a start, the sentinel is still in place; it is reported as 0 so that
  // timestamps are not shifted by it.
  return origin == std::numeric_limits<std::int64_t>::max() ? 0 : origin;
}

// Each member is written with a leading comma, so it may only follow a member already in the
// object; in closing_text "format" always comes first.
void append_member(std::string& out, std::string_view name, std::uint64_t value) {
  out += ",\"";
  out += name;
  out += "\":";
  out += std::to_string(value);
}

void append_member(std::string& out, std::string_view name, std::string_view text) {
  out += ",\"";
  out += name;
  out += "\":";
  append_json_quote(out, text);
}

std::string closing_text(const std::string& timeline_db_path, std::int64_t time_origin_ns,
                         const PerfettoExportSummary& summary, const DistributedAlignmentPlan& plan) {
  // The leading "]" closes the traceEvents array opened in export_perfetto_timeline, so this text
  // must be the last thing written before finish.
  std::string out = "],\"displayTimeUnit\":\"ns\",\"metadata\":{\"format\":";
  append_json_quote(out, "QuillMoth queryable database timeline Perfetto export");
  append_member(out, "analysis_db", timeline_db_path);
  // Written without append_member, whose numeric overload takes std::uint64_t, so a negative
  // origin keeps its sign; the same applies to the reference rank below.
  out += ",\"time_origin_ns\":" + std::to_string(time_origin_ns);
  append_member(out, "repeat_body_slices", summary.repeat_body_slices);
  append_member(out, "replay_structure_slices", summary.replay_structure_slices);
  append_member(out, "replay_member_slices", summary.replay_member_slices);
  append_member(out, "motif_classes", summary.motif_classes);
  append_member(out, "distributed_alignment", plan.alignment);
  append_member(out, "distributed_alignment_evidence_status", plan.evidence_status);
  append_member(out, "distributed_alignment_boundary", plan.boundary);
  append_member(out, "distributed_clock_model_path", plan.clock_model_path);
  append_member(out, "distributed_clock_model_sha256", plan.clock_model_sha256);
  out += ",\"distributed_reference_rank\":" + std::to_string(plan.reference_rank);
  append_member(out, "distributed_rank_tracks", summary.distributed_rank_tracks);
  out += "}}";
  return out;
}

}  // namespace

PerfettoExportSummary export_perfetto_timeline(const std::string& timeline_db_path, const std::string& output_path,
                                               const PerfettoExportOptions& options) {
  const DistributedAlignmentPlan plan = build_distributed_alignment(options);
  std::vector<std::string> inputs = distributed_input_paths(options);
  inputs.push_back(timeline_db_path);
  // The timeline is appended so that it is checked together with the rank inputs, before the
  // database is opened or any output file is made.
  check_perfetto_output_differs(output_path, inputs);
  const SqliteConnection db = open_timeline_database(timeline_db_path);
  // Both tree objects must exist. Otherwise the export throws before the writer, and with it the
  // output file, is created.
  if (!timeline_table_exists(db, "quillmoth_v_tree_node") ||
      !timeline_table_exists(db, "quillmoth_tree_node_occurrence")) {
    throw std::invalid_argument("input is not a QuillMoth queryable database timeline with tree occurrence views");
  }
  const NodeMap nodes = load_nodes(db);
  const OccurrenceMap occurrences = load_node_occurrences(db);
  const std::vector<TreeSliceWindow> windows = derive_repeat_body_windows(nodes, occurrences);
  // The origin is fixed before the writer is made, because the writer takes it at construction.
  const std::int64_t time_origin_ns = export_time_origin(db, occurrences, options.include_raw_provider_tracks, plan);

  TraceWriter writer(output_path, time_origin_ns);
  // This array stays open across every track writer below; closing_text ends it.
  writer.sink().write("{\"traceEvents\":[");
  PerfettoExportSummary summary;
  write_execution_tree_tracks(writer, nodes, occurrences, windows, plan.has_rank_timelines, summary);
  // The raw tracks are written under the same option that decided whether raw tables took part in
  // the origin.
  if (options.include_raw_provider_tracks) write_raw_provider_tracks(db, writer, summary);
  write_replay_timeline_tracks(db, writer, summary);
  write_runtime_context_tracks(db, writer);
  write_distributed_rank_tracks(plan, writer, summary);
  // These plan values are copied into the summary for the caller; the metadata reads them straight
  // from the plan.
  summary.distributed_alignment = plan.alignment;
  summary.distributed_clock_model_sha256 = plan.clock_model_sha256;
  writer.sink().write(closing_text(timeline_db_path, time_origin_ns, summary, plan));
  // The output path changes only here. An exception anywhere above means this call never runs.
  writer.sink().finish();
  return summary;
}

}  // namespace quillmoth
