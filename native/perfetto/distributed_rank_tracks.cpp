/*
 * Writes the mapped rank events as complete slices of one trace process. For each rank it builds
 * the shared head and tail of the args JSON once and the quoted node fragments once per node. It
 * then places every event on a lane by its mapped times and gives each new lane a thread. Each
 * slice's args object is spliced together from head, event members, node fragments and tail, and
 * the summary counts ranks and slices.
 */
#include "perfetto/distributed_rank_tracks.hpp"

#include <cstdio>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "perfetto/lane_packer.hpp"

namespace quillmoth {

namespace {

// Every distributed slice goes into this one process; thread ids are counted within it across all
// ranks.
constexpr int kDistributedPid = 120;
constexpr std::string_view kFirstEventProcess =
    "QuillMoth \xc2\xb7 distributed flat timeline events \xc2\xb7 first-event normalized";
constexpr std::string_view kClockModelProcess =
    "QuillMoth \xc2\xb7 distributed flat timeline events \xc2\xb7 collective-end affine aligned";
constexpr std::string_view kSliceCategory = "quillmoth.distributed_timeline_event";

// Every member starts with a comma, so it can only follow a member already written; each args
// object therefore opens with the literal semantic_kind member of rank_args_head.
void append_key(std::string& out, std::string_view key) {
  out += ",\"";
  out += key;
  out += "\":";
}

void append_text_member(std::string& out, std::string_view key, std::string_view text) {
  append_key(out, key);
  append_json_quote(out, text);
}

void append_integer_member(std::string& out, std::string_view key, std::int64_t value) {
  append_key(out, key);
  append_decimal(out, value);
}

void append_number_member(std::string& out, std::string_view key, double value) {
  append_key(out, key);
  append_trace_number(out, value);
}

// The args members that every event of a rank shares, from semantic_kind to
// display_reference_rank (without the closing brace).
std::string rank_args_head(const DistributedAlignmentPlan& plan, const DistributedRankTimeline& rank) {
  std::string out = "{\"semantic_kind\":\"distributed_quillmoth_timeline_event\"";
  append_integer_member(out, "rank", rank.rank);
  append_text_member(out, "source_timeline_db", rank.timeline_db_path);
  append_text_member(out, "source_timeline_db_sha256", rank.timeline_db_sha256);
  append_text_member(out, "alignment", plan.alignment);
  append_integer_member(out, "display_reference_rank", plan.reference_rank);
  return out;
}

// The closing members that tell how the rank was placed, with the final "}".
std::string rank_args_tail(const DistributedAlignmentPlan& plan, const DistributedRankTimeline& rank) {
  std::string out;
  // There are three placements: under first-event alignment the two anchors are written; under
  // models the reference rank gets fixed identity texts; every other rank gets its own model's
  // fields. Both model cases end with the receipt digest.
  if (plan.clock_models.empty()) {
    append_integer_member(out, "source_anchor_ns", rank.source_anchor_ns);
    append_integer_member(out, "display_reference_anchor_ns", plan.display_reference_anchor_ns);
  } else if (rank.rank == plan.reference_rank) {
    append_text_member(out, "clock_model_status", "reference_identity");
    append_text_member(out, "clock_model_marker_contract", "reference-rank-identity");
    append_text_member(out, "clock_model_metric", "end");
    append_text_member(out, "clock_model_receipt_sha256", plan.clock_model_sha256);
  } else {
    const auto found = plan.clock_models.find(rank.rank);
    if (found == plan.clock_models.end()) {
      throw std::invalid_argument("missing distributed clock model for rank " + std::to_string(rank.rank));
    }
    const ClockModel& model = found->second;
    append_text_member(out, "clock_model_status", clock_model_status_name(model.status));
    append_text_member(out, "clock_model_marker_contract", model.marker_contract);
    append_text_member(out, "clock_model_metric", "end");
    // The model's long doubles are written as JSON strings through format_long_double, so all 21
    // significant digits are kept rather than those of a JSON number.
    append_text_member(out, "clock_model_scale", format_long_double(model.scale));
    append_text_member(out, "clock_model_reference_source_ns", format_long_double(model.reference_source_ns));
    append_text_member(out, "clock_model_reference_target_ns", format_long_double(model.reference_target_ns));
    append_text_member(out, "clock_model_receipt_sha256", plan.clock_model_sha256);
  }
  out += '}';
  return out;
}

// A node's members of the args object, quoted once per rank: those between
// source_end_ns and occurrence_idx, between occurrence_idx and
// repeat_context, and between repeat_context and anchor_start_idx.
struct NodeArgs {
  // The fields are fragments that each start with a comma, spliced between event members by
  // append_event_args; building them once per node means its texts are quoted once, not once per
  // occurrence.
  std::string ids;
  std::string coordinates;
  std::string role;
};

NodeArgs node_args(const DistributedTimelineNode& node) {
  NodeArgs args;
  append_text_member(args.ids, "node_id", node.node_id);
  append_text_member(args.ids, "local_node_id", node.local_node_id);
  append_integer_member(args.coordinates, "database_index", node.database_index);
  append_integer_member(args.coordinates, "device_id", node.device_id);
  append_text_member(args.coordinates, "view_name", node.view_name);
  append_text_member(args.role, "rooted_role_path", node.rooted_role_path);
  append_integer_member(args.role, "tree_depth", node.tree_depth);
  append_text_member(args.role, "event_category", node.event_category);
  return args;
}

void append_event_args(std::string& out, const DistributedRankTimeline& rank, const NodeArgs& node,
                       const DistributedTimelineEvent& event) {
  // The member order here, with the node fragments in between, fixes the key order of every
  // slice's args object.
  append_integer_member(out, "source_start_ns", event.start_ns);
  append_integer_member(out, "source_end_ns", event.end_ns);
  out += node.ids;
  append_integer_member(out, "occurrence_idx", event.occurrence_idx);
  out += node.coordinates;
  append_text_member(out, "repeat_context", rank.repeat_context_of(event));
  out += node.role;
  append_integer_member(out, "anchor_start_idx", event.anchor_start_idx);
  append_integer_member(out, "anchor_end_idx", event.anchor_end_idx);
  append_integer_member(out, "anchor_count", event.anchor_count);
  append_number_member(out, "compute_us", event.compute_us);
  append_number_member(out, "comm_us", event.comm_us);
  append_number_member(out, "idle_us", event.idle_us);
  append_number_member(out, "total_us", event.total_us);
  append_number_member(out, "self_us", event.self_us);
  append_integer_member(out, "aux_events", event.aux_events);
  append_number_member(out, "aux_us", event.aux_us);
}

}  // namespace

std::string format_long_double(long double value) {
  char text[64];
  // %.21Lg gives up to 21 significant digits, drops trailing zeros and switches to exponent form
  // for very large or small magnitudes.
  const int size = std::snprintf(text, sizeof text, "%.21Lg", value);
  return std::string(text, static_cast<std::size_t>(size));
}

void write_distributed_rank_tracks(const DistributedAlignmentPlan& plan, RawTraceWriter& writer,
                                   PerfettoExportSummary& summary) {
  if (plan.ranks.empty()) return;
  // The process name states which alignment placed the slices, using the same test on clock_models
  // as rank_args_tail.
  writer.write_process_metadata(kDistributedPid, plan.clock_models.empty() ? kFirstEventProcess : kClockModelProcess,
                                1);
  // next_tid runs across all ranks, so every lane of every rank gets a distinct thread id; lane
  // numbers restart per rank because each rank gets a fresh LanePacker.
  int next_tid = 1;
  std::string args;
  for (const DistributedRankTimeline& rank : plan.ranks) {
    const std::string head = rank_args_head(plan, rank);
    const std::string tail = rank_args_tail(plan, rank);
    const std::string thread_prefix = "timeline events \xc2\xb7 rank " + std::to_string(rank.rank) + " \xc2\xb7 lane ";
    std::vector<NodeArgs> nodes;
    nodes.reserve(rank.nodes.size());
    for (const DistributedTimelineNode& node : rank.nodes) nodes.push_back(node_args(node));
    LanePacker lanes;
    std::vector<int> lane_tids;
    for (const DistributedTimelineEvent& event : rank.events) {
      // Events are placed by their mapped times, in the rank's source order; a placement that
      // opens a lane writes that lane's thread metadata before its first slice.
      const LanePacker::Placement lane = lanes.place(event.mapped_start_ns, event.mapped_end_ns);
      if (lane.created) {
        // lane_tids is indexed by lane number below, so it relies on new lanes being numbered in
        // creation order from 0.
        lane_tids.push_back(next_tid);
        writer.write_thread_metadata(kDistributedPid, next_tid, thread_prefix + std::to_string(lane.lane), next_tid);
        ++next_tid;
      }
      // args is reused across events to keep its capacity; each slice's args is head, then event
      // members, then tail.
      args.assign(head);
      append_event_args(args, rank, nodes[event.node], event);
      args += tail;
      writer.write_complete_slice(kDistributedPid, lane_tids[static_cast<std::size_t>(lane.lane)],
                                  rank.node_of(event).label, event.mapped_start_ns, event.mapped_end_ns,
                                  kSliceCategory, args);
      ++summary.distributed_timeline_slices;
    }
    // One track is counted per rank even though a rank may spread over several lane threads.
    ++summary.distributed_rank_tracks;
  }
}

}  // namespace quillmoth
