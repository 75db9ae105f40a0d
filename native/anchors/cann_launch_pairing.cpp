/*
 * Reorders an Ascend profile's tokens to follow the host launch calls that started their device
 * work, in three passes over shared lookups. Source refs get dense path numbers, launch calls are
 * grouped by (path, connection id), and every trace event gets a connection id. Each token then
 * looks up its anchor's event's group and tentatively takes the group's single call, and calls
 * looked up by several tokens lose their pairings. A final pass copies tokens into a fresh table:
 * it sorts each run of paired tokens by call start, or, when the run fails the thread and timing
 * checks, copies it in place with no call.
 */
#include "anchors/cann_launch_pairing.hpp"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "model/hash_combine.hpp"

namespace quillmoth {

namespace {

// Dense numbers for the distinct source_path texts of the profile's sources,
// so that launch groups key by number rather than by text.
class SourcePaths {
 public:
  explicit SourcePaths(const NativeIr& profile) : profile_(profile) {
    std::unordered_map<std::string_view, std::uint32_t> numbers;
    path_of_source_.reserve(profile.source_refs.size());
    for (const SourceRefRow& source : profile.source_refs) {
      // The value is the map's size before the insertion, so a new path gets the next number and a
      // repeated one keeps its first: paths a, b, a give 0, 1, 0.
      const auto entry = numbers.try_emplace(source.source_path, static_cast<std::uint32_t>(numbers.size())).first;
      path_of_source_.push_back(entry->second);
    }
  }
  // Throws "SourceRefId is out of range" for a source the profile lacks.
  std::uint32_t of(SourceRefId source) const {
    // The checked lookup is made only for its out-of-range throw, so the unchecked index below
    // cannot run past path_of_source_.
    profile_.source_refs.at(source);
    return path_of_source_[source.value];
  }

 private:
  const NativeIr& profile_;
  std::vector<std::uint32_t> path_of_source_;
};

struct LaunchKey {
  std::uint32_t path = 0;
  std::int64_t connection_id = 0;
  friend bool operator==(const LaunchKey&, const LaunchKey&) = default;
};

struct LaunchKeyHash {
  std::size_t operator()(const LaunchKey& key) const noexcept {
    return hash_fields(key.connection_id, key.path);
  }
};

// The launch calls of one (database, connection id): only a key with a
// single call can pair.
struct LaunchGroup {
  std::uint32_t count = 0;
  RuntimeCallId call;
};

bool is_cann_launch_call(const NativeIr& profile, const RuntimeCallRow& call, const SourceRefRow& source) {
  if (call.provider != RuntimeProvider::ascend || call.clock_domain != ClockDomain::profiler_host ||
      call.correlation_kind != CorrelationKind::ascend_connection_id || source.source_table != "CANN_API" ||
      call.correlation_id < 0) {
    return false;
  }
  return call.api_name.valid() && profile.symbols.at(call.api_name) == "launch";
}

std::unordered_map<LaunchKey, LaunchGroup, LaunchKeyHash> cann_launch_groups(const NativeIr& profile,
                                                                             const SourcePaths& paths) {
  std::unordered_map<LaunchKey, LaunchGroup, LaunchKeyHash> groups;
  for (const RuntimeCallRow& call : profile.runtime_calls) {
    const SourceRefRow& source = profile.source_refs.at(call.source_ref_id);
    if (!is_cann_launch_call(profile, call, source)) continue;
    LaunchGroup& group = groups[LaunchKey{paths.of(call.source_ref_id), call.correlation_id}];
    // Every matching call counts, but only the first one seen is kept; a group whose count ends
    // above one is never used for pairing.
    if (group.count++ == 0) group.call = call.id;
  }
  return groups;
}

// The connection id of every trace event: its task's, replaced by its
// communication operation's; -1 for the others.
std::vector<std::int64_t> event_connection_ids(const NativeIr& profile) {
  std::vector<std::int64_t> connection(profile.trace_events.size(), -1);
  const auto note = [&](TraceEventId event, std::int64_t id) {
    if (event.valid() && event.value < connection.size()) connection[event.value] = id;
  };
  for (const TaskRow& task : profile.tasks) note(task.trace_event_id, task.connection_id);
  // Communication operations are noted after tasks, so an event named by both takes the
  // operation's connection id.
  for (const CommunicationOpRow& op : profile.communication_ops) note(op.trace_event_id, op.connection_id);
  return connection;
}

bool on_same_thread(const RuntimeCallRow& a, const RuntimeCallRow& b) {
  return a.global_tid == b.global_tid && a.thread_id == b.thread_id && a.process_id == b.process_id;
}

}  // namespace

void pair_cann_launches(NativeIr& profile) {
  if (!profile.protected_intervals.empty() || !profile.replay_units.empty()) return;
  const SourcePaths paths(profile);
  const auto groups = cann_launch_groups(profile, paths);
  const std::vector<std::int64_t> connection_of_event = event_connection_ids(profile);

  // Tentative pairing, then only calls that a single token names.
  std::vector<RuntimeCallId> paired(profile.tokens.size());
  std::vector<std::uint32_t> claims(profile.runtime_calls.size(), 0);
  for (const TokenRow& token : profile.tokens) {
    const AnchorRow& anchor = profile.anchors.at(token.anchor_id);
    const TraceEventId event = anchor.trace_event_id;
    if (!event.valid() || event.value >= connection_of_event.size()) continue;
    const std::int64_t connection = connection_of_event[event.value];
    if (connection < 0) continue;
    // The key uses the anchor's source path with the event's connection id, so a call pairs only
    // with tokens whose anchor comes from the same path.
    const auto group = groups.find(LaunchKey{paths.of(anchor.source_ref_id), connection});
    if (group == groups.end() || group->second.count != 1) continue;
    const RuntimeCallRow& call = profile.runtime_calls[group->second.call.value];
    // The claim is counted before the checks below, so a token that fails them still makes a
    // shared call unusable for every other token.
    ++claims[call.id.value];
    const bool launched_first = call.start_ns <= token.start_ns;
    const bool known_thread = call.global_tid >= 0 || call.thread_id >= 0;
    const bool same_device = !call.has_device_id || call.device_id == token.device_id;
    if (launched_first && known_thread && same_device) paired[token.token_id.value] = call.id;
  }
  for (RuntimeCallId& call : paired) {
    // Example: two tokens whose events lead to the same single-call group both claim it, so
    // neither keeps the pairing.
    if (call.valid() && claims[call.value] > 1) call = RuntimeCallId{};
  }

  TokenTable reordered;
  reordered.reserve(profile.tokens.size());
  const auto copy = [&](const TokenRow& token, RuntimeCallId call) {
    reordered.append({
        .anchor_id = token.anchor_id,
        .symbol = token.symbol,
        .device_id = token.device_id,
        .sequence_index = static_cast<std::uint32_t>(reordered.size()),
        .host_runtime_call_id = call,
        .start_ns = token.start_ns,
        .end_ns = token.end_ns,
    });
  };
  std::vector<std::size_t> run;
  const std::size_t count = profile.tokens.size();
  for (std::size_t p = 0; p < count;) {
    const TokenRow& head = profile.tokens[p];
    if (!paired[p].valid()) {
      copy(head, RuntimeCallId{});
      ++p;
      continue;
    }
    const RuntimeCallRow& head_call = profile.runtime_calls[paired[p].value];
    const std::uint32_t head_path = paths.of(head_call.source_ref_id);
    run.assign(1, p);
    std::size_t q = p + 1;
    // A run ends at the first unpaired token, a token of another device, or a call whose source
    // path differs from the head call's.
    for (; q < count && paired[q].valid() && profile.tokens[q].device_id == head.device_id &&
           paths.of(profile.runtime_calls[paired[q].value].source_ref_id) == head_path;
         ++q) {
      run.push_back(q);
    }
    const auto call_of = [&](std::size_t position) -> const RuntimeCallRow& {
      return profile.runtime_calls[paired[position].value];
    };
    // Example: a run at positions 4, 5, 6 whose calls start at 30, 10, 20 sorts to 5, 6, 4 and is
    // copied in that order.
    std::sort(run.begin(), run.end(),
              [&](std::size_t a, std::size_t b) { return call_of(a).start_ns < call_of(b).start_ns; });
    bool reorderable = true;
    for (std::size_t i = 0; i < run.size() && reorderable; ++i) {
      // Each call must match the head call's global thread, thread and process; after sorting,
      // equal starts sit next to each other, so any tie fails the check.
      reorderable = on_same_thread(call_of(run[i]), head_call) &&
                    (i == 0 || call_of(run[i]).start_ns != call_of(run[i - 1]).start_ns);
    }
    if (reorderable) {
      for (const std::size_t position : run) copy(profile.tokens[position], paired[position]);
    } else {
      // A rejected run keeps its original order and loses every pairing, not just the offending
      // one.
      for (std::size_t position = p; position < q; ++position) copy(profile.tokens[position], RuntimeCallId{});
    }
    p = q;
  }
  // The table is replaced only after the last copy, so a throw from any lookup above leaves the
  // profile's tokens as they were.
  profile.tokens = std::move(reordered);
}

}  // namespace quillmoth
