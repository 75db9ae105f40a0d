/*
 * Turns the profile's token rows into structural projection tokens, optionally for one device
 * only, and attaches cost figures to each token. measure_gaps handles every token that starts
 * after all earlier tokens of its device have ended. It sweeps that device's trace events across
 * the gap, splits the gap into compute, communication and idle time, and counts the events it
 * overlaps. measure_self_time then hands each stretch of a device's timeline to a single active
 * token. An optional CostAttributionMask, built by the attributed entry points, decides which
 * events a gap may count. group_projection_streams splits the finished tokens into one stream per
 * device, sorted by device id.
 */
#include "structure/structural_projection.hpp"

#include <algorithm>
#include <limits>
#include <functional>
#include <queue>
#include <stdexcept>
#include <unordered_map>
#include <utility>

#include "model/ascii_case.hpp"

namespace quillmoth {

namespace {

// Marks an event without a task row, and also an owner lookup on a heap with no active token.
constexpr std::uint32_t kNoTask = std::numeric_limits<std::uint32_t>::max();

// What an event adds to a gap besides its count and busy time.
enum class GapWork : std::uint8_t { unknown, compute, communication, wait };

struct GapFigures {
  double compute = 0;
  double comm = 0;
  double idle = 0;
  double events = 0;
  double busy = 0;
};

struct DeviceEvent {
  std::int64_t start_ns = 0;
  std::int64_t end_ns = 0;
  TraceEventId id;
};

// The links the gap figures read, checked once: which events are anchors,
// which have a task (the first task row of an event wins) and which are
// communication operations.
struct EventIndex {
  std::vector<std::uint8_t> is_anchor_event;
  std::vector<std::uint32_t> task_of_event;
  std::vector<std::uint8_t> is_communication_event;
  std::vector<GapWork> work;  // classified on first use
};

// Builds the per-event lookups once so the sweep can test anchors, tasks and communication in
// constant time. Anchor rows without a trace event are skipped, but task and communication rows
// must name an event in range.
EventIndex build_event_index(const NativeIr& profile) {
  const std::size_t event_count = profile.trace_events.size();
  EventIndex index;
  index.is_anchor_event.assign(event_count, 0);
  index.task_of_event.assign(event_count, kNoTask);
  index.is_communication_event.assign(event_count, 0);
  index.work.assign(event_count, GapWork::unknown);
  for (const AnchorRow& anchor : profile.anchors) {
    if (!anchor.trace_event_id.valid()) continue;
    if (anchor.trace_event_id.value >= event_count) {
      throw std::invalid_argument("AnchorRow trace_event_id is out of range");
    }
    index.is_anchor_event[anchor.trace_event_id.value] = 1;
  }
  for (const TaskRow& task : profile.tasks) {
    if (!task.trace_event_id.valid() || task.trace_event_id.value >= event_count) {
      throw std::invalid_argument("TaskRow trace_event_id is out of range");
    }
    std::uint32_t& slot = index.task_of_event[task.trace_event_id.value];
    // Only the first task row naming an event is kept.
    if (slot == kNoTask) slot = task.id.value;
  }
  for (const CommunicationOpRow& op : profile.communication_ops) {
    if (!op.trace_event_id.valid() || op.trace_event_id.value >= event_count) {
      throw std::invalid_argument("CommunicationOpRow trace_event_id is out of range");
    }
    index.is_communication_event[op.trace_event_id.value] = 1;
  }
  return index;
}

// Memoized per event through index.work, so an event counted in several gaps is classified once.
GapWork classify_gap_work(const NativeIr& profile, EventIndex& index, TraceEventId id) {
  GapWork& work = index.work[id.value];
  if (work != GapWork::unknown) return work;
  const std::uint32_t task_id = index.task_of_event[id.value];
  const TaskRow* task = task_id == kNoTask ? nullptr : &profile.tasks.at(TaskId{task_id});
  // Communication is tested first: an event listed as a communication op, or whose task has a
  // valid comm_name, is never classed as wait.
  if (index.is_communication_event[id.value] != 0 || (task != nullptr && task->comm_name.valid())) {
    work = GapWork::communication;
  } else if (is_wait_event(profile, profile.trace_events.at(id), task)) {
    work = GapWork::wait;
  } else {
    work = GapWork::compute;
  }
  return work;
}

// The events of one device that a gap may count, sorted by (start, end, id),
// and whether the device has any event at all.
struct DeviceTimeline {
  std::vector<DeviceEvent> events;
  bool has_events = false;
};

std::unordered_map<std::uint32_t, DeviceTimeline> build_device_timelines(const NativeIr& profile,
                                                                         const EventIndex& index,
                                                                         std::optional<std::uint32_t> only_device) {
  std::unordered_map<std::uint32_t, DeviceTimeline> timelines;
  for (const TraceEventRow& event : profile.trace_events) {
    if (only_device && event.device_id != *only_device) continue;
    DeviceTimeline& timeline = timelines[event.device_id];
    // Set before the anchor skip, so a device whose only events are anchors still has a timeline;
    // its gaps then come out entirely idle.
    timeline.has_events = true;
    // Anchor events are never gap work; leaving them out keeps the sweep small.
    if (index.is_anchor_event[event.id.value] != 0) continue;
    timeline.events.push_back({event.start_ns, event.end_ns, event.id});
  }
  for (auto& [device, timeline] : timelines) {
    // GapSweep relies on start order to admit events as gaps advance; end and id make the order
    // deterministic.
    std::sort(timeline.events.begin(), timeline.events.end(), [](const DeviceEvent& a, const DeviceEvent& b) {
      if (a.start_ns != b.start_ns) return a.start_ns < b.start_ns;
      if (a.end_ns != b.end_ns) return a.end_ns < b.end_ns;
      return a.id.value < b.id.value;
    });
  }
  return timelines;
}

// Nanoseconds to microseconds: a difference of 2500 gives 2.5.
double us_between(std::int64_t from, std::int64_t to) { return static_cast<double>(to - from) / 1000.0; }

// Walks the gaps of one device in time order. The gaps never overlap and
// come in ascending order, so events enter an active set (ordered by end)
// once, when a gap reaches their start, and leave it once a gap begins at or
// after their end: every event is visited only by the gaps it overlaps.
class GapSweep {
 public:
  GapSweep(const NativeIr& profile, EventIndex& index, const DeviceTimeline* timeline, const CostAttributionMask* mask)
      : profile_(profile), index_(index), timeline_(timeline), mask_(mask) {}

  // Gaps must be asked for in ascending, non-overlapping order on one sweep, since next_ and
  // active_ only move forward.
  GapFigures figures(std::int64_t g0, std::int64_t g1) {
    GapFigures figures;
    const double gap = us_between(g0, g1);
    // A device with no trace events makes the whole gap idle.
    if (timeline_ == nullptr || !timeline_->has_events) {
      figures.idle = gap;
      return figures;
    }
    const std::vector<DeviceEvent>& events = timeline_->events;
    // Admits every event that starts before the gap's end into the min-heap keyed by end time.
    while (next_ < events.size() && events[next_].start_ns < g1) {
      active_.emplace_back(events[next_].end_ns, next_);
      std::push_heap(active_.begin(), active_.end(), std::greater<>{});
      ++next_;
    }
    // Drops events that ended at or before the gap's start; with gaps ascending, those events
    // cannot reach any later gap either.
    while (!active_.empty() && active_.front().first <= g0) {
      std::pop_heap(active_.begin(), active_.end(), std::greater<>{});
      active_.pop_back();
    }
    candidates_.clear();
    for (const auto& [end_ns, position] : active_) candidates_.push_back(position);
    // Sorting heap positions restores timeline order, so sums and boundaries do not depend on the
    // heap layout.
    std::sort(candidates_.begin(), candidates_.end());

    boundaries_.clear();
    for (const std::size_t position : candidates_) {
      const DeviceEvent& event = events[position];
      if (mask_ != nullptr && !mask_->is_attributed(event.id)) continue;
      const std::int64_t lo = std::max(event.start_ns, g0);
      const std::int64_t hi = std::min(event.end_ns, g1);
      // Skips events whose clipped part is empty, such as a zero-length event.
      if (lo >= hi) continue;
      figures.events += 1.0;
      figures.busy += us_between(lo, hi);
      const GapWork work = classify_gap_work(profile_, index_, event.id);
      // Wait events count toward events and busy but add no boundary, so their time stays idle
      // unless other work covers it.
      if (work == GapWork::wait) continue;
      const bool comm = work == GapWork::communication;
      boundaries_.push_back({lo, comm, +1});
      boundaries_.push_back({hi, comm, -1});
    }
    // Sorted by time only; the loop below applies boundaries with the same time together, so their
    // order among themselves does not matter.
    std::sort(boundaries_.begin(), boundaries_.end(),
              [](const Boundary& a, const Boundary& b) { return a.time < b.time; });
    std::int64_t prev = g0;
    int comm_depth = 0;
    int compute_depth = 0;
    for (std::size_t i = 0; i < boundaries_.size();) {
      const std::int64_t t = boundaries_[i].time;
      // Communication takes precedence, so time when both kinds are active counts as comm. E.g.
      // gap [0, 10000) ns with compute [0, 6000) and comm [4000, 8000) gives compute 4 us, comm 4
      // us and idle 10 - 8 = 2 us.
      if (comm_depth > 0) {
        figures.comm += us_between(prev, t);
      } else if (compute_depth > 0) {
        figures.compute += us_between(prev, t);
      }
      for (; i < boundaries_.size() && boundaries_[i].time == t; ++i) {
        (boundaries_[i].comm ? comm_depth : compute_depth) += boundaries_[i].delta;
      }
      prev = t;
    }
    // The clamp keeps idle time from going negative.
    figures.idle = std::max(0.0, gap - figures.comm - figures.compute);
    return figures;
  }

 private:
  struct Boundary {
    std::int64_t time = 0;
    bool comm = false;
    int delta = 0;
  };

  const NativeIr& profile_;
  EventIndex& index_;
  const DeviceTimeline* timeline_;
  const CostAttributionMask* mask_;
  std::size_t next_ = 0;
  std::vector<std::pair<std::int64_t, std::size_t>> active_;  // min-heap by end
  std::vector<std::size_t> candidates_;
  std::vector<Boundary> boundaries_;
};

void measure_gaps(const NativeIr& profile, const CostAttributionMask* mask, std::optional<std::uint32_t> only_device,
                  const std::vector<StructuralProjectionToken>& tokens, std::vector<GapFigures>& gaps) {
  EventIndex index = build_event_index(profile);
  const std::unordered_map<std::uint32_t, DeviceTimeline> timelines =
      build_device_timelines(profile, index, only_device);
  std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> tokens_of_device;
  // Token indexes are grouped by device, and each device gets its own GapSweep because a sweep's
  // state only moves forward in time.
  for (std::uint32_t i = 0; i < tokens.size(); ++i) tokens_of_device[tokens[i].device_id].push_back(i);

  for (auto& [device, order] : tokens_of_device) {
    // Sorted by start, end, anchor id and index, so the gaps come out in the ascending order the
    // sweep requires.
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
      const StructuralProjectionToken& x = tokens[a];
      const StructuralProjectionToken& y = tokens[b];
      if (x.start_ns != y.start_ns) return x.start_ns < y.start_ns;
      if (x.end_ns != y.end_ns) return x.end_ns < y.end_ns;
      if (x.anchor_id.value != y.anchor_id.value) return x.anchor_id.value < y.anchor_id.value;
      return a < b;
    });
    const auto found = timelines.find(device);
    GapSweep sweep(profile, index, found == timelines.end() ? nullptr : &found->second, mask);
    // Starting at the first token's start means the first token on a device never gets a gap, and
    // its figures stay zero.
    std::int64_t covered_until = tokens[order.front()].start_ns;
    for (const std::uint32_t i : order) {
      // A gap opens only when a token starts after every earlier token on its device has ended.
      // E.g. for tokens [0,5), [3,8) and [10,12), covered_until goes to 5 and then 8, and only the
      // third token gets the gap [8,10).
      if (covered_until < tokens[i].start_ns) gaps[i] = sweep.figures(covered_until, tokens[i].start_ns);
      covered_until = std::max(covered_until, tokens[i].end_ns);
    }
  }
}

// Gives each stretch of a device's timeline to one active token: the
// collective with the smallest anchor id, else any token with the smallest
// anchor id.
void measure_self_time(std::vector<StructuralProjectionToken>& tokens) {
  struct Entry {
    std::int64_t time = 0;
    std::uint32_t token = 0;
    bool is_start = false;
  };
  std::unordered_map<std::uint32_t, std::vector<Entry>> entries_of_device;
  for (std::uint32_t i = 0; i < tokens.size(); ++i) {
    const StructuralProjectionToken& token = tokens[i];
    if (token.end_ns < token.start_ns) throw std::invalid_argument("StructuralProjectionToken has negative duration");
    // Zero-length tokens are left out of the sweep and keep zero self time.
    if (token.end_ns == token.start_ns) continue;
    std::vector<Entry>& entries = entries_of_device[token.device_id];
    entries.push_back({token.start_ns, i, true});
    entries.push_back({token.end_ns, i, false});
  }
  std::vector<double> self(tokens.size(), 0.0);
  std::vector<std::uint8_t> active(tokens.size(), 0);
  // Min-heaps by (anchor id, token index); an ended token leaves its heap
  // once it reaches the top.
  using ActiveHeap = std::priority_queue<std::pair<std::uint32_t, std::uint32_t>,
                                         std::vector<std::pair<std::uint32_t, std::uint32_t>>, std::greater<>>;
  // Removal is lazy: ended tokens are popped only when they reach the top, and a heap with no
  // active token yields kNoTask.
  const auto owner = [&](ActiveHeap& heap) {
    while (!heap.empty() && active[heap.top().second] == 0) heap.pop();
    return heap.empty() ? kNoTask : heap.top().second;
  };
  for (auto& [device, entries] : entries_of_device) {
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.time < b.time; });
    ActiveHeap collectives;
    ActiveHeap others;
    // A device gets an entry list only when it has a token of positive length, which pushes two
    // entries, so front() always has an element.
    std::int64_t prev = entries.front().time;
    for (std::size_t i = 0; i < entries.size();) {
      const std::int64_t t = entries[i].time;
      // The stretch since the previous time goes to the owner chosen before the events at t are
      // applied. E.g. for a non-collective token A over [0, 10000) ns and a collective B over
      // [4000, 6000), A gets 4 + 4 = 8 us and B gets 2 us.
      std::uint32_t holder = owner(collectives);
      if (holder == kNoTask) holder = owner(others);
      if (holder != kNoTask) self[holder] += us_between(prev, t);
      // All starts and ends at t are applied together, so the unstable sort's order among equal
      // times does not change the result.
      for (; i < entries.size() && entries[i].time == t; ++i) {
        const std::uint32_t index = entries[i].token;
        const StructuralProjectionToken& token = tokens[index];
        if (entries[i].is_start) {
          active[index] = 1;
          (token.anchor_kind == AnchorKind::collective ? collectives : others).emplace(token.anchor_id.value, index);
        } else {
          active[index] = 0;
        }
      }
      prev = t;
    }
  }
  // Self times are written back only after every device is done.
  for (std::size_t i = 0; i < tokens.size(); ++i) tokens[i].self_us = self[i];
}

}  // namespace

std::string_view anchor_kind_name(AnchorKind kind) {
  switch (kind) {
    case AnchorKind::exec: return "exec";
    case AnchorKind::graph_h: return "graph_h";
    case AnchorKind::graph_l: return "graph_l";
    case AnchorKind::graph_t: return "graph_t";
    case AnchorKind::graph_template: return "graph_template";
    case AnchorKind::graph_launch_activity: return "graph_launch_activity";
    case AnchorKind::collective: return "collective";
    case AnchorKind::unknown: break;
  }
  return "unknown";
}

// sync and unknown codes both map to AnchorKind::unknown.
AnchorKind anchor_kind_of_code(FlatAnchorKind code) {
  switch (code) {
    case FlatAnchorKind::exec: return AnchorKind::exec;
    case FlatAnchorKind::graph_template: return AnchorKind::graph_template;
    case FlatAnchorKind::collective: return AnchorKind::collective;
    case FlatAnchorKind::graph_h: return AnchorKind::graph_h;
    case FlatAnchorKind::graph_l: return AnchorKind::graph_l;
    case FlatAnchorKind::graph_t: return AnchorKind::graph_t;
    case FlatAnchorKind::unknown:
    case FlatAnchorKind::sync: break;
  }
  return AnchorKind::unknown;
}

bool is_wait_event(const NativeIr& profile, const TraceEventRow& event, const TaskRow* task) {
  // The name and the task's texts are joined by blanks before the search, so
  // a match never spans two of them: each can be searched alone.
  if (ascii_contains_ci(profile.symbols.text_or_empty(event.raw_name), "wait")) return true;
  // Without a task, only the event name is searched.
  if (task == nullptr) return false;
  return ascii_contains_ci(profile.symbols.text_or_empty(task->task_type), "wait") ||
         ascii_contains_ci(profile.symbols.text_or_empty(task->op_name), "wait") ||
         ascii_contains_ci(profile.symbols.text_or_empty(task->op_type), "wait");
}

std::vector<StructuralProjectionToken> build_structural_projection(const NativeIr& profile,
                                                                   const CostAttributionMask* mask,
                                                                   std::optional<std::uint32_t> only_device) {
  std::vector<StructuralProjectionToken> tokens;
  tokens.reserve(profile.tokens.size());
  for (const TokenRow& row : profile.tokens) {
    // Checked before at(), so a bad anchor id raises this message.
    if (!row.anchor_id.valid() || row.anchor_id.value >= profile.anchors.size()) {
      throw std::invalid_argument("TokenRow anchor_id is out of range");
    }
    const AnchorRow& anchor = profile.anchors.at(row.anchor_id);
    if (only_device && anchor.device_id != *only_device) {
      // Tokens of other devices are still checked for negative duration, so this error does not
      // depend on the device filter.
      if (row.end_ns < row.start_ns) throw std::invalid_argument("StructuralProjectionToken has negative duration");
      continue;
    }
    StructuralProjectionToken token;
    token.sequence_index = row.sequence_index;
    token.device_id = anchor.device_id;
    token.symbol = row.symbol;
    token.symbol_text = profile.symbols.text_or_empty(row.symbol);
    token.anchor_kind = anchor_kind_of_code(anchor.anchor_kind);
    token.anchor_kind_text = anchor_kind_name(token.anchor_kind);
    token.anchor_id = row.anchor_id;
    token.start_ns = row.start_ns;
    token.end_ns = row.end_ns;
    tokens.push_back(std::move(token));
  }
  std::vector<GapFigures> gaps(tokens.size());
  // Tokens that get no gap keep the zero figures that gaps starts with.
  if (!tokens.empty()) measure_gaps(profile, mask, only_device, tokens, gaps);
  measure_self_time(tokens);
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    StructuralProjectionToken& token = tokens[i];
    // Every token returned is marked as measured, including tokens whose gap figures stay zero.
    token.cost_measured = true;
    token.aux_compute_us = gaps[i].compute;
    token.aux_comm_us = gaps[i].comm;
    token.idle_us = gaps[i].idle;
    token.aux_events = gaps[i].events;
    token.aux_us = gaps[i].busy;
  }
  return tokens;
}

StructuralProjectionStreams group_projection_streams(const std::vector<StructuralProjectionToken>& tokens) {
  // Copies the tokens so the moving overload can run without touching the caller's vector.
  std::vector<StructuralProjectionToken> copy = tokens;
  return group_projection_streams(std::move(copy));
}

StructuralProjectionStreams group_projection_streams(std::vector<StructuralProjectionToken>&& tokens) {
  // Count each device's tokens first, so that every stream is sized once.
  std::unordered_map<std::uint32_t, std::size_t> stream_of_device;
  StructuralProjectionStreams streams;
  std::vector<std::size_t> counts;
  for (const StructuralProjectionToken& token : tokens) {
    // A device seen for the first time gets the next stream index, so streams start in first-seen
    // order.
    const auto [it, added] = stream_of_device.emplace(token.device_id, streams.size());
    if (added) {
      streams.push_back({token.device_id, {}});
      counts.push_back(0);
    }
    ++counts[it->second];
  }
  for (std::size_t s = 0; s < streams.size(); ++s) streams[s].tokens.reserve(counts[s]);
  for (StructuralProjectionToken& token : tokens) {
    // Tokens keep their original relative order inside each stream.
    streams[stream_of_device.at(token.device_id)].tokens.push_back(std::move(token));
  }
  // Swapping with an empty vector releases the buffer of the moved-from argument.
  std::vector<StructuralProjectionToken>().swap(tokens);
  // The streams are reordered only after filling, once stream_of_device indexes are no longer
  // needed.
  std::sort(streams.begin(), streams.end(), [](const StructuralProjectionStream& a, const StructuralProjectionStream& b) {
    return a.device_id < b.device_id;
  });
  return streams;
}

std::vector<StructuralProjectionToken> build_attributed_structural_projection(const NativeIr& profile,
                                                                              RulePolicySet rules) {
  // The mask lives in this frame, and its address is used only during the projection call below.
  CostAttributionMask mask = attribute_cost(profile, std::move(rules));
  return build_structural_projection(profile, &mask);
}

StructuralProjectionStreams build_projection_streams(const NativeIr& profile) {
  return group_projection_streams(build_structural_projection(profile));
}

StructuralProjectionStreams build_attributed_projection_streams(const NativeIr& profile, RulePolicySet rules,
                                                                std::optional<std::uint32_t> only_device) {
  CostAttributionMask mask = attribute_cost(profile, std::move(rules));
  return group_projection_streams(build_structural_projection(profile, &mask, only_device));
}

}  // namespace quillmoth
