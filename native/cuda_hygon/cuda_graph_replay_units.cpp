/*
 * Turns each CUDA graph launch and its kernel, copy and communication children into replay rows in
 * the profile. Every launch gets an occurrence, a composition candidate, a region and a region
 * member; a launch with a built body also gets a body, body members and a slot, and an exact
 * repeat gets a replay unit. load_cuda_graph_replay_units loads launches and children, then groups
 * the children in place by (process, correlation id). For each launch it calls
 * build_cuda_graph_signatures, which yields a raw node set, a stream-shape text and a lane listing
 * that are interned in a TextPool. It then counts each node set's shapes and repeats, downgrading
 * launches that fail, before ReplayUnitWriter writes rows in launch order and shares templates per
 * shape.
 */
#include <algorithm>
#include <charconv>
#include <set>

#include "cuda_hygon/cuda_graph_access.hpp"
#include "model/hash_combine.hpp"
#include "model/signature_hash.hpp"

namespace quillmoth::cuda_nsys_detail {

namespace {

using Status = ReplayCompositionStatus;

// One stream of a launch body: its children's node lines and labels.
struct Lane {
  // One line per child in sorted order: kind word, tab, label, tab, then node= and the node's rank
  // among the launch's node ids.
  std::string node_text;
  // Child labels joined by newlines; this breaks ties when sorting lanes and forms the lane's part
  // of the listing.
  std::string names_text;
};

// Launches and their children meet by correlation id within one process:
// CUPTI hands out correlation ids per process.
using LaunchKey = std::pair<std::int64_t, std::int64_t>;  // (process, correlation id)

struct LaunchKeyHash {
  std::size_t operator()(const LaunchKey& key) const {
    return hash_fields(key.first, key.second);
  }
};

// Signature texts kept once each: a graph replayed thousands of times has
// thousands of equal texts.
class TextPool {
 public:
  // Moves the text into the map on first sight and gives it the next dense id. texts_ points at
  // the map's keys, which stay put across rehashing because unordered_map elements do not move, so
  // at() finds a text by id.
  std::uint32_t intern(std::string&& text) {
    const auto [it, inserted] = ids_.try_emplace(std::move(text), static_cast<std::uint32_t>(texts_.size()));
    if (inserted) texts_.push_back(&it->first);
    return it->second;
  }
  const std::string& at(std::uint32_t id) const { return *texts_[id]; }

 private:
  std::unordered_map<std::string, std::uint32_t> ids_;
  std::vector<const std::string*> texts_;
};

// The pooled texts of a launch whose signatures were built.
struct LaunchTexts {
  bool has_body = false;
  std::int64_t process_id = -1;  // graph node ids, like correlation ids, are numbered per process
  // These three ids index the TextPool and are meaningful only when has_body is true.
  std::uint32_t raw_node_set = 0;
  std::uint32_t observed_stream_set = 0;
  std::uint32_t lane_listing = 0;
};

// Appends a number in decimal without a temporary string.
template <class Integer>
void append_decimal(std::string& text, Integer value) {
  // 24 characters hold any 64-bit integer in decimal, sign included, so to_chars cannot run out of
  // room.
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  text.append(digits, end);
}

// The order of a launch's children: by time, device, stream and row, a
// kernel before a copy of the same row number.
bool child_before(const CudaGraphChild& a, const CudaGraphChild& b) {
  // Asking cuda_activity_before in both directions detects a tie. Only a tie reaches the kind
  // test, where false < true puts the non-copy first.
  if (cuda_activity_before(a, b)) return true;
  if (cuda_activity_before(b, a)) return false;
  return (a.kind == CudaGraphChildKind::memcpy) < (b.kind == CudaGraphChildKind::memcpy);
}

// A child fits a launch only when its placement was readable and it sits on the launch's device
// and context. It must also have a non-negative node id and be matched to both a task and a trace
// event.
bool is_valid_child_of(const CudaGraphChild& child, std::uint32_t device_id, std::int64_t context_id) {
  return child.placement_valid && child.device_id == device_id && child.context_id == context_id &&
         child.graph_node_id >= 0 && child.task_id.valid() && child.trace_event_id.valid();
}

// Distinct values, ascending; a value's position is its index.
template <class T>
std::vector<T> sorted_distinct(std::vector<T> values) {
  std::sort(values.begin(), values.end());
  values.erase(std::unique(values.begin(), values.end()), values.end());
  return values;
}

template <class T>
std::uint32_t position_of(const std::vector<T>& sorted, T value) {
  // Index of value in a sorted_distinct vector. The callers look up only values drawn from the
  // same children the vector was built from, so the value is present.
  return static_cast<std::uint32_t>(std::lower_bound(sorted.begin(), sorted.end(), value) - sorted.begin());
}

std::vector<std::uint32_t> distinct_streams(std::span<const CudaGraphChild> children) {
  std::vector<std::uint32_t> streams;
  streams.reserve(children.size());
  for (const CudaGraphChild& child : children) streams.push_back(child.stream_id);
  return sorted_distinct(std::move(streams));
}

// Everything the step appends for one launch, in the order it appends them.
class ReplayUnitWriter {
 public:
  // Holds references only, so profile, options, originals and texts must outlive the writer. Its
  // caches make each shape's templates, and the one replay-unit source ref, be appended at most
  // once.
  ReplayUnitWriter(NativeIr& profile, const CudaNsysLoadOptions& options, const CudaOriginalNodeIds& originals,
                   const TextPool& texts)
      : profile_(profile), options_(options), originals_(originals), texts_(texts) {}

  void write(const CudaGraphLaunchAnalysis& analysis, const LaunchTexts& launch_texts,
             std::uint64_t evidence_hash) {
    // A launch without a body gets pattern length 0, unavailable identity, no slot and member slot
    // index -1. Recognised means the status is still recognized_complete_pattern after the repeat
    // checks.
    const bool has_body = launch_texts.has_body;
    const bool recognised = analysis.status == Status::recognized_complete_pattern;
    ReplayBodyTemplateId body_template;
    if (has_body) body_template = body_template_of(analysis, launch_texts);
    const GraphLaunchOccurrenceId occurrence = append_occurrence(analysis, has_body);
    if (has_body) append_body(analysis, occurrence, body_template);

    // Device and times come back from the occurrence just appended, so a launch without a body has
    // device 0 and the host call's times on its region.
    const auto& occurrence_row = profile_.graph_launch_occurrences.at(occurrence);
    const ReplayCompositionCandidateId candidate = profile_.replay_composition_candidates.append({
        .source_ref_id = analysis.launch.source_ref_id,
        .device_id = occurrence_row.device_id,
        .first_launch_occurrence_id = occurrence,
        .pattern_first_launch_occurrence_id = occurrence,
        .segment_launch_count = 1u,
        .leading_launch_count = 0u,
        .pattern_length = has_body ? 1u : 0u,
        .full_repeat_count = recognised ? 1u : 0u,
        .trailing_launch_count = 0u,
        .evidence_hash = evidence_hash,
        .identity_policy =
            has_body ? CompositionIdentityPolicy::cuda_graph_node_set : CompositionIdentityPolicy::unavailable,
        .order_policy = CompositionOrderPolicy::host_submission_order,
        .shape_policy = recognised ? CompositionShapePolicy::single_graph : CompositionShapePolicy::unclassified,
        .boundary_policy = CompositionBoundaryPolicy::direct_observed_graph_launch,
    });
    ReplayCompositionSlotId slot;
    if (has_body) {
      slot = profile_.replay_composition_slots.append({
          .candidate_id = candidate,
          .slot_index = 0u,
          .replay_body_template_id = body_template,
          .slot_role = SlotRole::cuda_graph,
          .record_connection_id = -1,
      });
    }
    const ReplayCompositionRegionId region = profile_.replay_composition_regions.append({
        .candidate_id = candidate,
        .region_order = 0u,
        .first_launch_occurrence_id = occurrence,
        .last_launch_occurrence_id = occurrence,
        .start_ns = occurrence_row.start_ns,
        .end_ns = occurrence_row.end_ns,
        .observed_launch_count = 1u,
        .expected_launch_count = 1u,
        .status = analysis.status,
    });
    profile_.replay_composition_region_members.append({
        .region_id = region,
        .member_order = 0u,
        .graph_launch_occurrence_id = occurrence,
        .slot_index = std::int64_t{has_body ? 0 : -1},
    });
    if (recognised) append_replay_unit(analysis, launch_texts, occurrence, slot, region);
  }

 private:
  ReplayBodyTemplateId body_template_of(const CudaGraphLaunchAnalysis& analysis, const LaunchTexts& launch_texts) {
    // Keyed by the interned shape id, so launches with the same stream shape share one template,
    // whose label and counts come from the first launch of that shape.
    const auto [it, inserted] = body_templates_.try_emplace(launch_texts.observed_stream_set);
    if (!inserted) return it->second;
    const SymbolId label = profile_.symbols.intern(texts_.at(launch_texts.lane_listing));
    it->second = profile_.replay_body_templates.append({
        .source_ref_id = analysis.children.front().source_ref_id,
        .body_sequence_hash = signature_hash(texts_.at(launch_texts.observed_stream_set)),
        .label = label,
        .compute_member_count = analysis.compute_count,
        .communication_member_count = analysis.communication_count,
        .data_move_member_count = analysis.data_move_count,
        .lane_count = analysis.lane_count,
        .lane_basis = LaneBasis::cuda_graph,
    });
    return it->second;
  }

  GraphLaunchOccurrenceId append_occurrence(const CudaGraphLaunchAnalysis& analysis, bool has_body) {
    const CudaGraphLaunch& launch = analysis.launch;
    // Without a body the device is 0 and no stream is looked up; with a body, the launch stream is
    // that of the first child after sorting.
    const std::uint32_t device_id = has_body ? analysis.device_id : 0u;
    const StreamId stream = has_body ? find_stream(device_id, analysis.children.front().stream_id) : StreamId{};
    return profile_.graph_launch_occurrences.append({
        .source_ref_id = launch.source_ref_id,
        .host_api_source_ref_id = launch.source_ref_id,
        .device_id = device_id,
        .host_api_source_row_id = launch.source_row_id,
        .correlation_id = launch.correlation_id,
        .record_connection_id = -1,
        .model_id = -1,
        .launch_stream_id = stream,
        .start_ns = has_body ? analysis.start_ns : launch.start_ns,
        .end_ns = has_body ? analysis.end_ns : launch.end_ns,
        .notify_gap_ns = -1,
        .host_match_policy = has_body ? HostMatchPolicy::cuda_runtime_correlation : HostMatchPolicy::unmatched,
        .identity_association = has_body ? IdentityAssociation::cuda_graph_node_set : IdentityAssociation::none,
    });
  }

  void append_body(const CudaGraphLaunchAnalysis& analysis, GraphLaunchOccurrenceId occurrence,
                   ReplayBodyTemplateId body_template) {
    const GraphLaunchBodyId body = profile_.graph_launch_bodies.append({
        .graph_launch_occurrence_id = occurrence,
        .replay_body_template_id = body_template,
        .first_task_id = analysis.first_task_id,
        .last_task_id = analysis.last_task_id,
        .compute_member_count = analysis.compute_count,
        .communication_member_count = analysis.communication_count,
        .data_move_member_count = analysis.data_move_count,
        .lane_count = analysis.lane_count,
    });
    // Lane ordinals number the streams in ascending order, whatever the
    // order of the lanes in the signature text.
    const std::vector<std::uint32_t> streams = distinct_streams(analysis.children);
    std::vector<std::uint32_t> members_per_lane(streams.size(), 0);
    for (const CudaGraphChild& child : analysis.children) {
      const std::uint32_t lane = position_of(streams, child.stream_id);
      // Nodes absent from originals, including those found ambiguous, get -1.
      const auto original = originals_.find(child.graph_node_id);
      const WorkKind kind = child.kind == CudaGraphChildKind::communication ? WorkKind::communication
                                : child.kind == CudaGraphChildKind::kernel      ? WorkKind::compute
                                                                                : WorkKind::data_move;
      profile_.graph_launch_body_members.append({
          .graph_launch_body_id = body,
          .task_id = child.task_id,
          .lane_ordinal = lane,
          .task_ordinal = members_per_lane[lane]++,
          .work_kind = kind,
          .graph_node_id = child.graph_node_id,
          .original_graph_node_id = original == originals_.end() ? std::int64_t{-1} : original->second,
      });
    }
  }

  void append_replay_unit(const CudaGraphLaunchAnalysis& analysis, const LaunchTexts& launch_texts,
                          GraphLaunchOccurrenceId occurrence, ReplayCompositionSlotId slot,
                          ReplayCompositionRegionId region) {
    // The replay-unit source ref is appended on the first recognised launch and reused after that,
    // so a profile without one gets no such row.
    if (!unit_source_.valid()) {
      unit_source_ = profile_.source_refs.append({
          .source_kind = options_.source_kind,
          .source_path = options_.db_path,
          .source_table = std::string(kCudaGraphReplayUnitSource),
          .source_row_id = 0,
      });
    }
    // Graph templates are shared per stream shape, as body templates are.
    const auto [it, inserted] = graph_templates_.try_emplace(launch_texts.observed_stream_set);
    if (inserted) {
      it->second = profile_.graph_templates.append(
          unit_source_, signature_hash(texts_.at(launch_texts.observed_stream_set)), 1u);
    }
    const GraphTemplateId graph_template = it->second;
    // Templates are numbered from 1 by id value, so template id 0 gives the name CUDAGraph
    // ExactT1.
    const SymbolId name = profile_.symbols.intern("CUDAGraph ExactT" + std::to_string(graph_template.value + 1u));
    const TraceEventId event = profile_.trace_events.append({
        .source_ref_id = unit_source_,
        .source_row_id = std::int64_t{region.value} + 1,
        .device_id = analysis.device_id,
        .stream_id = analysis.children.front().stream_id,
        .start_ns = analysis.start_ns,
        .end_ns = analysis.end_ns,
        .raw_name = name,
    });
    const ReplayUnitId unit = profile_.replay_units.append({
        .graph_template_id = graph_template,
        .source_ref_id = unit_source_,
        .launch_trace_event_id = event,
        .replay_composition_region_id = region,
    });
    profile_.replay_unit_launch_members.append({
        .replay_unit_id = unit,
        .member_order = 0u,
        .graph_launch_occurrence_id = occurrence,
        .replay_composition_slot_id = slot,
    });
  }

  // The first stream row of (device, stream) among the rows loaded so far.
  StreamId find_stream(std::uint32_t device_id, std::uint32_t stream_id) {
    // The cache is filled from all stream rows on first use, and try_emplace keeps the first row
    // for each (device, stream) pair. Stream rows added later are not seen, and when
    // profile.streams is empty the scan repeats on each call and finds nothing.
    if (streams_.empty()) {
      for (const StreamRow& row : profile_.streams) streams_.try_emplace({row.device_id, row.stream_id}, row.id);
    }
    const auto it = streams_.find({device_id, std::int64_t{stream_id}});
    return it == streams_.end() ? StreamId{} : it->second;
  }

  NativeIr& profile_;
  const CudaNsysLoadOptions& options_;
  const CudaOriginalNodeIds& originals_;
  const TextPool& texts_;
  SourceRefId unit_source_;
  std::unordered_map<std::uint32_t, ReplayBodyTemplateId> body_templates_;  // by observed stream set
  std::unordered_map<std::uint32_t, GraphTemplateId> graph_templates_;      // by observed stream set
  // Keyed by (device, stream number) from the stream rows and filled by find_stream.
  std::map<std::pair<std::uint32_t, std::int64_t>, StreamId> streams_;
};

}  // namespace

// Sorts a launch's children in place and requires all of them to be valid for the first child's
// device and context. It fills the time span, task range, per-kind counts and lane count, then
// writes the raw node set, the observed stream set and the lane listing. Status is set only on
// failure: missing body evidence for no children, or ambiguous launch evidence for any invalid
// child, and either case returns before writing texts.
void build_cuda_graph_signatures(CudaGraphLaunchAnalysis& analysis) {
  std::span<CudaGraphChild> children = analysis.children;
  if (children.empty()) {
    analysis.status = Status::unrecognized_missing_body_evidence;
    return;
  }
  // After sorting, the device, context, start and first task come from the first child;
  // last_task_id ends as the last child in sorted order, not the highest task id.
  std::sort(children.begin(), children.end(), child_before);
  const CudaGraphChild& first = children.front();
  const std::int64_t context_id = first.context_id;
  analysis.device_id = first.device_id;
  analysis.start_ns = first.start_ns;
  analysis.end_ns = first.end_ns;
  analysis.first_task_id = analysis.last_task_id = first.task_id;
  std::vector<std::int64_t> node_ids;
  node_ids.reserve(children.size());
  for (const CudaGraphChild& child : children) {
    if (!is_valid_child_of(child, analysis.device_id, context_id)) {
      analysis.status = Status::unrecognized_ambiguous_launch_evidence;
      return;
    }
    node_ids.push_back(child.graph_node_id);
    // min and max are both needed because a child sorted later can still end before an earlier
    // one.
    analysis.start_ns = std::min(analysis.start_ns, child.start_ns);
    analysis.end_ns = std::max(analysis.end_ns, child.end_ns);
    analysis.last_task_id = child.task_id;
    if (child.kind == CudaGraphChildKind::communication) {
      ++analysis.communication_count;
    } else if (child.kind == CudaGraphChildKind::kernel) {
      ++analysis.compute_count;
    } else {
      ++analysis.data_move_count;
    }
  }
  node_ids = sorted_distinct(std::move(node_ids));
  const std::vector<std::uint32_t> streams = distinct_streams(children);
  analysis.lane_count = static_cast<std::uint32_t>(streams.size());

  // cuda_graph_raw_node_set_v1 / device=0 / context=1 / one line per node id.
  std::string& raw = analysis.raw_node_set;
  raw = "cuda_graph_raw_node_set_v1\ndevice=";
  append_decimal(raw, analysis.device_id);
  raw += "\ncontext=";
  append_decimal(raw, context_id);
  raw += '\n';
  for (const std::int64_t node_id : node_ids) {
    append_decimal(raw, node_id);
    raw += '\n';
  }

  // Node lines name nodes by their rank among the launch's node ids, and the
  // lanes are ordered by their content, so neither absolute node ids nor
  // stream numbers enter the shape.
  std::vector<Lane> lanes(streams.size());
  for (const CudaGraphChild& child : children) {
    Lane& lane = lanes[position_of(streams, child.stream_id)];
    lane.node_text += cuda_graph_child_kind_word(child.kind);
    lane.node_text += '\t';
    lane.node_text += child.label;
    lane.node_text += "\tnode=";
    // For example, node ids 17 and 42 become node=0 and node=1, so replays whose node ids are all
    // shifted still give the same lines here.
    append_decimal(lane.node_text, position_of(node_ids, child.graph_node_id));
    lane.node_text += '\n';
    if (!lane.names_text.empty()) lane.names_text += '\n';
    lane.names_text += child.label;
  }
  // Sorting by node text and then by names makes the shape text independent of stream numbers;
  // lanes equal in both are interchangeable.
  std::sort(lanes.begin(), lanes.end(), [](const Lane& a, const Lane& b) {
    if (a.node_text != b.node_text) return a.node_text < b.node_text;
    return a.names_text < b.names_text;
  });
  std::string& observed = analysis.observed_stream_set;
  observed = "cuda_graph_observed_stream_set_v1\nstream_count=";
  // stream_count equals lane_count, and each lane's lines are wrapped in lane_begin and lane_end.
  append_decimal(observed, lanes.size());
  observed += '\n';
  std::string& listing = analysis.lane_listing;
  listing.clear();
  for (std::size_t i = 0; i < lanes.size(); ++i) {
    observed += "lane_begin\n";
    observed += lanes[i].node_text;
    observed += "lane_end\n";
    // The listing numbers lanes by sorted position, as lane 0: followed by its labels, and becomes
    // the body template's label. Body members instead number lanes by ascending stream.
    if (i != 0) listing += '\n';
    listing += "lane ";
    append_decimal(listing, i);
    listing += ":\n";
    listing += lanes[i].names_text;
  }
}

// A launch is an exact replay when its children form a consistent body whose
// exact node set was launched at least twice, always with the same shape.
// Every launch still gets its occurrence, candidate and region, so the
// reason a launch was not recognised stays visible.
void load_cuda_graph_replay_units(const ReadOnlyDatabase& db, NativeIr& profile, const CudaNsysLoadOptions& options,
                                  const CudaStringTable& strings) {
  // When the node events table is absent or empty, nothing is written, not even occurrences.
  if (!list_contains(list_cuda_tables(db), kCudaGraphNodeEventsTable) ||
      count_cuda_table_rows(db, kCudaGraphNodeEventsTable) <= 0) {
    return;
  }
  const bool capable = probe_cuda_graph_node_capability(db);
  const std::vector<CudaGraphLaunch> launches = load_cuda_graph_launch_apis(db, profile, strings);
  if (launches.empty()) return;
  // Original ids are read even without capability, though only body members use them.
  const CudaOriginalNodeIds originals = load_cuda_graph_node_original_ids(db);
  // Without capability every launch lacks a body; its children are not read.
  CudaGraphChildren children;
  if (capable) {
    load_cuda_graph_kernel_children(db, profile, children);
    load_cuda_graph_memcpy_children(db, profile, children);
  }

  // Processes are told apart only when every launch and child names its
  // process; an export without global ids groups by correlation id alone.
  const bool by_process =
      std::all_of(launches.begin(), launches.end(), [](const CudaGraphLaunch& l) { return l.process_id >= 0; }) &&
      std::all_of(children.rows.begin(), children.rows.end(),
                  [](const CudaGraphChild& c) { return c.process_id >= 0; });
  // key_of serves both launches and children, since both carry process_id and correlation_id;
  // without by_process every key has process -1.
  const auto key_of = [by_process](const auto& row) {
    return LaunchKey{by_process ? row.process_id : -1, row.correlation_id};
  };
  // The launch of each key; a key that two launch calls share is ambiguous.
  constexpr std::uint32_t kAmbiguous = 0xFFFFFFFFu;
  std::unordered_map<LaunchKey, std::uint32_t, LaunchKeyHash> launch_of_key;
  launch_of_key.reserve(launches.size());
  for (std::uint32_t i = 0; i < launches.size(); ++i) {
    // A second launch with the same key marks the key ambiguous instead of replacing the first, so
    // every launch with that key is later rejected and its children fall into the no-launch
    // bucket.
    const auto [it, inserted] = launch_of_key.try_emplace(key_of(launches[i]), i);
    if (!inserted) it->second = kAmbiguous;
  }
  // Children grouped by launch in place, each moved about once (a fresh
  // copy of millions of children costs more than the grouping); children of
  // no launch, or of an ambiguous one, gather at the end. The order within a
  // launch does not matter: its build sorts its children by a total order.
  const std::uint32_t no_launch = static_cast<std::uint32_t>(launches.size());
  std::vector<std::uint32_t> launch_of_child(children.rows.size(), no_launch);
  // offsets holds a leading zero, one slot per launch and one for the no-launch bucket. After the
  // prefix sum, launch i owns [offsets[i], offsets[i+1]), and offsets[no_launch] counts the
  // children that found a launch. For example, two launches with child owners 1, 0, none, 0 give
  // counts 0,2,1,1 and then offsets 0,2,3,4.
  std::vector<std::size_t> offsets(launches.size() + 2, 0);
  for (std::size_t c = 0; c < children.rows.size(); ++c) {
    const auto it = launch_of_key.find(key_of(children.rows[c]));
    if (it != launch_of_key.end() && it->second != kAmbiguous) launch_of_child[c] = it->second;
    ++offsets[launch_of_child[c] + 1];
  }
  for (std::size_t i = 1; i < offsets.size(); ++i) offsets[i] += offsets[i - 1];
  {
    // next[b] is the first unsettled position of bucket b. Each swap places one child in its
    // owner's next slot and brings another child to c to be tested, so the loop performs at most
    // one swap per child.
    std::vector<std::size_t> next(offsets.begin(), offsets.end() - 1);
    for (std::uint32_t launch = 0; launch <= no_launch; ++launch) {
      while (next[launch] < offsets[launch + 1]) {
        const std::size_t c = next[launch];
        const std::uint32_t owner = launch_of_child[c];
        if (owner == launch) {
          ++next[launch];
          continue;
        }
        const std::size_t target = next[owner]++;
        std::swap(children.rows[c], children.rows[target]);
        std::swap(launch_of_child[c], launch_of_child[target]);
      }
    }
  }

  std::vector<CudaGraphLaunchAnalysis> analyses(launches.size());
  std::vector<LaunchTexts> texts(launches.size());
  TextPool pool;
  for (std::size_t i = 0; i < launches.size(); ++i) {
    CudaGraphLaunchAnalysis& analysis = analyses[i];
    analysis.launch = launches[i];
    // Without capability no children were loaded, so every launch gets missing body capability.
    if (!capable) {
      analysis.status = Status::unrecognized_missing_body_capability;
      continue;
    }
    const LaunchKey key = key_of(analysis.launch);
    // at() finds the key because every launch's key was inserted above.
    if (launch_of_key.at(key) == kAmbiguous) {
      analysis.status = Status::unrecognized_ambiguous_launch_evidence;
      continue;
    }
    // The span views the grouped rows in place, so the sort inside build_cuda_graph_signatures
    // reorders children.rows only within this launch's range.
    analysis.children = std::span<CudaGraphChild>(children.rows.data() + offsets[i], offsets[i + 1] - offsets[i]);
    build_cuda_graph_signatures(analysis);
    if (analysis.status != Status::recognized_complete_pattern) continue;
    // The texts are moved into the pool, and from here on the writer reads them only by pool id.
    texts[i] = LaunchTexts{true, key.first, pool.intern(std::move(analysis.raw_node_set)),
                           pool.intern(std::move(analysis.observed_stream_set)),
                           pool.intern(std::move(analysis.lane_listing))};
  }

  // How often each exact node set of a process was seen with each shape, and
  // the hash of the two texts together that names the pair.
  struct PairSeen {
    std::uint32_t count = 0;
    std::uint64_t evidence_hash = 0;
  };
  using NodeSetKey = std::pair<std::int64_t, std::uint32_t>;  // (process, raw node set)
  // pairs counts launches per (node set, shape), and shapes_of_node_set collects the shapes seen
  // for each node set. A pair's evidence hash is computed once, on its first launch, from the raw
  // and shape texts joined.
  std::map<std::pair<NodeSetKey, std::uint32_t>, PairSeen> pairs;
  std::map<NodeSetKey, std::set<std::uint32_t>> shapes_of_node_set;
  for (const LaunchTexts& t : texts) {
    if (!t.has_body) continue;
    const NodeSetKey node_set{t.process_id, t.raw_node_set};
    PairSeen& seen = pairs[{node_set, t.observed_stream_set}];
    if (seen.count++ == 0) seen.evidence_hash = signature_hash(pool.at(t.raw_node_set) + pool.at(t.observed_stream_set));
    shapes_of_node_set[node_set].insert(t.observed_stream_set);
  }

  // One occurrence per launch and at most one body member per child that found a launch, which is
  // the count offsets[no_launch] holds.
  profile.graph_launch_occurrences.reserve(profile.graph_launch_occurrences.size() + launches.size());
  profile.graph_launch_body_members.reserve(profile.graph_launch_body_members.size() + offsets[no_launch]);
  ReplayUnitWriter writer(profile, options, originals, pool);
  for (std::size_t i = 0; i < analyses.size(); ++i) {
    CudaGraphLaunchAnalysis& analysis = analyses[i];
    const LaunchTexts& t = texts[i];
    // All launches without a body share this hash of the empty text.
    std::uint64_t evidence_hash = signature_hash("");
    if (t.has_body) {
      const NodeSetKey node_set{t.process_id, t.raw_node_set};
      const PairSeen& seen = pairs.at({node_set, t.observed_stream_set});
      // A node set with several shapes takes precedence over too few repeats. For example, a node
      // set seen three times with shape A and once with shape B marks all four launches as body
      // mismatch, while a node set seen once with one shape gets insufficient repeat evidence.
      if (shapes_of_node_set.at(node_set).size() > 1) {
        analysis.status = Status::unrecognized_body_mismatch;
      } else if (seen.count < 2) {
        analysis.status = Status::unrecognized_insufficient_repeat_evidence;
      }
      evidence_hash = seen.evidence_hash;
    }
    writer.write(analysis, t, evidence_hash);
  }
}

}  // namespace quillmoth::cuda_nsys_detail
