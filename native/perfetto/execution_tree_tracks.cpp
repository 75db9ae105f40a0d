/*
 * Writes the execution-tree process of a Perfetto trace: its process record, then one slice per
 * tree window, then, unless rank timelines are present, every atom occurrence as a flat timeline
 * event, and finally the count of distinct repeat shapes. Tree slices are grouped into tracks by
 * database, device, view and depth, and timeline events by database, device and view. Each track
 * spreads its intervals over lanes with a LanePacker. Whenever place reports a created lane, the
 * next tid is taken and its thread name is written before the first slice on that lane.
 */
#include "perfetto/execution_tree_tracks.hpp"

#include "perfetto/lane_packer.hpp"

#include <algorithm>
#include <functional>
#include <map>
#include <queue>
#include <set>
#include <string>
#include <tuple>
#include <utility>

namespace quillmoth {

namespace {

// Both families share this pid. Their tids stay apart because tree tids count up from 1 and
// timeline-event tids start at kFirstTimelineEventTid.
constexpr int kExecutionTreePid = 110;
constexpr int kFirstTimelineEventTid = 900000;

// tids grows by one for each created lane, and is indexed by the lane number that place returns.
struct TreeTrack {
  LanePacker lanes;
  std::vector<int> tids;  // by lane
};

using TreeTrackKey = std::tuple<std::int64_t, std::int64_t, std::string_view, std::int32_t>;

// Yields e.g. "db 2 · device 0 · " followed by the view name. db and device are held as int64, so
// values of 2147483648 and above print positive.
std::string track_prefix(const Node& n) {
  return "db " + std::to_string(n.db_idx) + " · device " + std::to_string(n.device_id) + " · " + n.view_name;
}

// The first matching case names the slice. A derived repeat body gives e.g. "n3 · motif B · body
// 2/3". A model_rule node leads with its label. Any other non-root node shows its kind, and a root
// is marked "root".
std::string tree_slice_name(const TreeSliceWindow& w) {
  const Node& n = *w.node;
  if (w.derived_repeat_body) {
    return n.local_node_id + " · motif " + n.motif_alias + " · body " + std::to_string(w.body_ordinal) + "/" +
           std::to_string(n.repeat_count);
  }
  if (n.category == "model_rule") return n.label + " · " + n.local_node_id;
  if (!n.parent_node_id.empty()) return n.local_node_id + " · " + n.kind;
  return n.local_node_id + " · root";
}

// Tracks are made on first use. One tid counter, starting at 1, runs across all tree tracks, so
// tids are numbered in the order their lanes first appear in `windows`.
void write_tree_slices(RawTraceWriter& writer, const std::vector<TreeSliceWindow>& windows,
                       PerfettoExportSummary& summary) {
  std::map<TreeTrackKey, TreeTrack> tracks;
  int next_tid = 1;
  std::string args;
  for (const TreeSliceWindow& w : windows) {
    const Node& n = *w.node;
    // The key holds a string_view into the node's view_name, so `nodes` must outlive this map.
    // That holds within the call.
    TreeTrack& track = tracks[{n.db_idx, n.device_id, n.view_name, n.tree_depth}];
    const LanePacker::Placement lane = track.lanes.place(w.occurrence.start_ns, w.occurrence.end_ns);
    if (lane.created) {
      track.tids.push_back(next_tid++);
      writer.write_thread_metadata(kExecutionTreePid, track.tids.back(),
                                   "subtree " + track_prefix(n) + " · depth " + std::to_string(n.tree_depth) +
                                       " · lane " + std::to_string(lane.lane),
                                   track.tids.back());
    }
    args.clear();
    append_occurrence_slice_args(args, w);
    const char* category = w.derived_repeat_body ? "quillmoth.repeat_body_window" : "quillmoth.structural_interval";
    writer.write_complete_slice(kExecutionTreePid, track.tids[static_cast<std::size_t>(lane.lane)],
                                tree_slice_name(w), w.occurrence.start_ns, w.occurrence.end_ns, category, args);
    // Exactly one of the two counters is incremented per window, chosen by whether it is a derived
    // repeat body.
    ++(w.derived_repeat_body ? summary.repeat_body_slices : summary.structural_interval_slices);
  }
}

// One atom occurrence of a timeline-event track, with its times beside the
// pointers so that sorting a track seldom follows them.
struct TimelineEvent {
  std::int64_t start_ns;
  std::int64_t end_ns;
  const Node* node;
  const TreeNodeOccurrence* occurrence;
};

// The atoms' occurrences of each (database, device, view), each track on
// lanes of its own; a track's first lane exists as soon as it has an atom,
// with occurrences or not.
void write_timeline_events(RawTraceWriter& writer, const NodeMap& nodes, const OccurrenceMap& occurrences,
                           PerfettoExportSummary& summary) {
  using TrackKey = std::tuple<std::int64_t, std::int64_t, std::string_view>;
  // tracks and first_atom are parallel vectors indexed by the number track_of gives. Tracks are
  // numbered in the order their first atom is met.
  std::vector<std::vector<TimelineEvent>> tracks;
  std::map<TrackKey, std::size_t> track_of;
  std::vector<const Node*> first_atom;
  // The map is walked in ascending key order, which makes track numbers and tids the same on every
  // run.
  for (const auto& [key, node] : nodes) {
    if (node.kind != "atom") continue;
    const auto [entry, created] = track_of.try_emplace({node.db_idx, node.device_id, node.view_name}, tracks.size());
    if (created) {
      tracks.emplace_back();
      first_atom.push_back(&node);
    }
    const auto list = occurrences.find(key);
    // An atom without occurrences still created its track above, so that track gets a lane 0 name
    // with no slices on it.
    if (list == occurrences.end()) continue;
    std::vector<TimelineEvent>& events = tracks[entry->second];
    // The stored pointers refer into `nodes` and `occurrences`, which both outlive this function.
    for (const TreeNodeOccurrence& o : list->second) events.push_back({o.start_ns, o.end_ns, &node, &o});
  }
  int next_tid = kFirstTimelineEventTid;
  std::string args;
  for (std::size_t t = 0; t < tracks.size(); ++t) {
    std::vector<TimelineEvent>& events = tracks[t];
    // Ties on start and end fall back to node key and occurrence index. This gives a total order,
    // so output does not depend on sort stability.
    std::sort(events.begin(), events.end(), [](const TimelineEvent& a, const TimelineEvent& b) {
      if (a.start_ns != b.start_ns) return a.start_ns < b.start_ns;
      if (a.end_ns != b.end_ns) return a.end_ns < b.end_ns;
      return std::tie(a.node->key, a.occurrence->occurrence_idx) < std::tie(b.node->key, b.occurrence->occurrence_idx);
    });
    // Any atom of the track would do here, since all of them share its database, device and view.
    const std::string name = "timeline events · " + track_prefix(*first_atom[t]) + " · lane ";
    std::vector<int> tids;
    const auto add_lane = [&] {
      tids.push_back(next_tid++);
      writer.write_thread_metadata(kExecutionTreePid, tids.back(), name + std::to_string(tids.size() - 1),
                                   tids.back());
    };
    // Lane 0 is named up front, even for a track with no events.
    add_lane();
    LanePacker lanes;
    for (const TimelineEvent& e : events) {
      const LanePacker::Placement lane = lanes.place(e.occurrence->start_ns, e.occurrence->end_ns);
      // Lane 0 already has its tid, so only later created lanes call add_lane.
      if (lane.created && lane.lane > 0) add_lane();
      args.clear();
      append_occurrence_slice_args(args, *e.node, *e.occurrence, false, 0);
      writer.write_complete_slice(kExecutionTreePid, tids[static_cast<std::size_t>(lane.lane)], e.node->label,
                                  e.occurrence->start_ns, e.occurrence->end_ns, "quillmoth.timeline_event", args);
      ++summary.timeline_event_slices;
    }
  }
}

}  // namespace

// The process record goes first, then the tree slices, then the timeline events.
void write_execution_tree_tracks(RawTraceWriter& writer, const NodeMap& nodes, const OccurrenceMap& occurrences,
                                 const std::vector<TreeSliceWindow>& windows, bool has_rank_timelines,
                                 PerfettoExportSummary& summary) {
  writer.write_process_metadata(kExecutionTreePid, "QuillMoth · execution tree + flat timeline events", 0);
  write_tree_slices(writer, windows, summary);
  if (!has_rank_timelines) write_timeline_events(writer, nodes, occurrences, summary);
  // Repeat nodes with the same shape digest count once. The string_views point into `nodes`, which
  // outlives the set.
  std::set<std::string_view> shapes;
  for (const auto& [key, node] : nodes) {
    if (node.kind == "repeat") shapes.insert(node.topology_signature_sha256);
  }
  summary.motif_classes = shapes.size();
}

}  // namespace quillmoth
