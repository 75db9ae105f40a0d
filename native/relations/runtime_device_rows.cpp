/*
 * Builds the runtime-call, device-work and relation tables for one profile database by linking
 * host runtime calls to device work, either by provider correlation id or by the host row of a
 * graph launch. build_runtime_device_rows runs a fixed order of steps: per-source JSON texts, a
 * runtime-call index, device work from tasks, normalising and merging correlation keys, open
 * relations for unusable calls, and then graph launches. Device work uses one position space: task
 * positions come first and graph launches follow them, and relations store those positions or
 * kNoRow. The finished RuntimeDeviceRecords is shared by lazy row lists, which build each output
 * row from its position when it is asked for.
 */
#include "relations/runtime_device_rows.hpp"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <span>
#include <stdexcept>
#include <system_error>
#include <tuple>
#include <utility>

#include "anchors/row_text_ids.hpp"
#include "model/durations.hpp"
#include "model/json_text.hpp"
#include "model/normalised_path.hpp"
#include "model/row_id_prefixes.hpp"
#include "relations/runtime_device_records.hpp"

namespace quillmoth {

namespace runtime_device_detail {

// Looks the word up in kRelationWords, giving "unknown" for a word the table does not name.
std::string_view relation_word(RelationWord word) {
  return enum_word(kRelationWords, word, "unknown");
}

// Any provider other than CUDA or Ascend prints as "unknown".
std::string_view runtime_provider_word(RuntimeProvider provider) {
  switch (provider) {
    case RuntimeProvider::cuda: return "cuda";
    case RuntimeProvider::ascend: return "ascend";
    default: return "unknown";
  }
}

// Only the profiler_host domain has a name; every other domain prints as "unknown".
std::string_view clock_domain_word(ClockDomain clock_domain) {
  return clock_domain == ClockDomain::profiler_host ? "profiler_host" : "unknown";
}

// A negative value marks an absent field and prints as an empty string. For example, -1 gives ""
// and 42 gives "42".
std::string decimal_or_empty(std::int64_t value) { return value < 0 ? std::string() : std::to_string(value); }

}  // namespace runtime_device_detail

namespace {

using namespace runtime_device_detail;

// Maps a call's correlation kind to the match-policy word of its relations; any other kind becomes
// unsupported.
RelationWord kind_word(CorrelationKind kind) {
  switch (kind) {
    case CorrelationKind::cuda_correlation_id: return RelationWord::cuda_correlation_id;
    case CorrelationKind::ascend_connection_id: return RelationWord::ascend_connection_id;
    default: return RelationWord::unsupported;
  }
}

// Gives the policy word of a graph launch relation; any policy not listed, unmatched among them,
// gets unmatched_graph_launch.
RelationWord launch_policy_word(HostMatchPolicy policy) {
  switch (policy) {
    case HostMatchPolicy::notify_completion_adjacent: return RelationWord::ascend_notify_completion_adjacent;
    case HostMatchPolicy::notify_ordered_fallback: return RelationWord::ascend_notify_ordered_fallback;
    case HostMatchPolicy::cuda_runtime_correlation: return RelationWord::cuda_graph_launch_correlation;
    default: return RelationWord::unmatched_graph_launch;
  }
}

// A relation with no runtime candidates or no device candidates is open, whatever the other count
// is. Otherwise the counts pick the shape: 1 runtime and 3 device candidates give one_to_many, and
// 2 and 2 give many_to_many.
std::string_view cardinality_word(std::uint32_t runtime_count, std::uint32_t device_count) {
  if (runtime_count == 0 || device_count == 0) return "open";
  if (runtime_count == 1) return device_count == 1 ? "one_to_one" : "one_to_many";
  return device_count == 1 ? "many_to_one" : "many_to_many";
}

// Fills three parallel text vectors with one JSON text per source reference and relation object,
// indexed by source reference position. The row builders later read raw_json from them by
// source_ref_id, so every source reference gets an entry.
void build_relation_source_texts(RuntimeDeviceRecords& records) {
  const NativeIr& profile = *records.profile;
  const std::size_t count = profile.source_refs.size();
  records.runtime_call_texts.reserve(count);
  records.device_event_texts.reserve(count);
  records.graph_launch_texts.reserve(count);
  for (const SourceRefRow& source : profile.source_refs) {
    records.runtime_call_texts.push_back(format_relation_source_ref_json(source, "runtime_call"));
    records.device_event_texts.push_back(format_relation_source_ref_json(source, "device_event"));
    records.graph_launch_texts.push_back(format_relation_source_ref_json(source, "graph_launch"));
  }
}

// An id is usable only when it is valid and below the number of source references; rows are
// checked with this before source_refs is indexed.
bool source_in_range(const NativeIr& profile, SourceRefId id) {
  return id.valid() && id.value < profile.source_refs.size();
}

// One entry of a sorted index: the rows (runtime calls or device work
// positions) under a key, in row order within the key. Provider code 1 CUDA,
// 2 Ascend; correlation keys order by code, correlation id, then process.
// CUPTI numbers correlation ids per process, so the process is part of a CUDA
// key; it is -1 in a key whose rows do not all name their process.
struct CorrelationEntry {
  std::int64_t correlation_id = 0;
  // Holds -1 when the process is not known or is ignored, as for every Ascend entry.
  std::int64_t process = -1;
  // Holds an index into runtime_calls for a call entry, or a position in task_work for a device
  // work entry.
  std::uint32_t row = 0;
  // The provider comes first in the order, so two providers never share a key even with equal
  // correlation ids.
  std::uint8_t provider = 0;

  // Orders by the full key and then by row, so the rows of one key stay in row order.
  friend bool operator<(const CorrelationEntry& a, const CorrelationEntry& b) {
    return std::tie(a.provider, a.correlation_id, a.process, a.row) <
           std::tie(b.provider, b.correlation_id, b.process, b.row);
  }
  // Compares keys without the row; key_run_end groups runs by this.
  bool same_key(const CorrelationEntry& other) const {
    return provider == other.provider && correlation_id == other.correlation_id && process == other.process;
  }
};

// A runtime call under its (source reference, source row id).
struct SourceRowEntry {
  std::int64_t source_row_id = 0;
  std::uint32_t source_ref = 0;
  std::uint32_t call = 0;

  // Orders by source reference, source row id, then call, so all calls under one (reference, row
  // id) pair form one contiguous run that append_graph_launch_relations finds by binary search.
  friend bool operator<(const SourceRowEntry& a, const SourceRowEntry& b) {
    return std::tie(a.source_ref, a.source_row_id, a.call) < std::tie(b.source_ref, b.source_row_id, b.call);
  }
};

// Holds indexes used only while matching. The source-row index is needed until graph launches are
// matched, while the two correlation indexes are released after match_correlations.
struct MatchingState {
  std::vector<SourceRowEntry> runtime_calls_by_source_row;
  std::vector<CorrelationEntry> runtime_calls_by_correlation;
  std::vector<CorrelationEntry> device_work_by_correlation;
};

// Records one relation, using kNoRow for a missing side. The two counts are the candidate numbers
// that later choose the cardinality word.
void append_relation(RuntimeDeviceRecords& records, std::uint32_t runtime_call, std::uint32_t device_work,
                     RelationKind kind, RelationWord policy, RelationWord evidence, RelationWord support,
                     std::uint32_t runtime_count, std::uint32_t device_count) {
  records.relations.push_back({runtime_call, device_work, runtime_count, device_count, kind, policy, evidence, support});
}

// Adds every runtime call to the source-row index, but only calls with a non-negative correlation
// id and a supported kind to the correlation index; append_unusable_runtime_calls reports the
// rest. Throws invalid_argument at the first call whose source reference is out of range.
void index_runtime_calls(const NativeIr& profile, MatchingState& state) {
  state.runtime_calls_by_source_row.reserve(profile.runtime_calls.size());
  for (const RuntimeCallRow& call : profile.runtime_calls) {
    if (!source_in_range(profile, call.source_ref_id)) {
      throw std::invalid_argument("RuntimeCallRow source_ref_id is out of range");
    }
    profile.symbols.text_or_empty(call.api_name);
    profile.symbols.text_or_empty(call.api_type);
    state.runtime_calls_by_source_row.push_back({call.source_row_id, call.source_ref_id.value, call.id.value});
    if (call.correlation_id >= 0 && call.correlation_kind != CorrelationKind::unsupported) {
      // Only CUDA keys carry the process; every other provider uses -1.
      const std::int64_t process = call.provider == RuntimeProvider::cuda ? call.process_key : -1;
      state.runtime_calls_by_correlation.push_back(
          {call.correlation_id, process, call.id.value, static_cast<std::uint8_t>(call.provider)});
    }
  }
  // The correlation index is left unsorted here, because sort_correlation_keys orders it together
  // with device work.
  std::sort(state.runtime_calls_by_source_row.begin(), state.runtime_calls_by_source_row.end());
}

// The provider of a device task by its source table: 1 CUDA, 2 Ascend, 0 a
// table that holds no device work (host runtime calls among them).
std::uint8_t task_provider_code(std::string_view table) {
  if (table.starts_with("CUPTI_ACTIVITY_KIND_")) return table == "CUPTI_ACTIVITY_KIND_RUNTIME" ? 0 : 1;
  if (table == "TASK" || table == "AscendTask") return 2;
  return 0;
}

// Gives each device task a device-work position equal to its place in task_work, in task order,
// and queues it under its connection id for matching. Throws invalid_argument when a task's source
// reference or trace event is out of range, or when the two disagree on source reference.
void build_task_device_work(RuntimeDeviceRecords& records, MatchingState& state) {
  const NativeIr& profile = *records.profile;
  for (const TaskRow& task : profile.tasks) {
    if (!source_in_range(profile, task.source_ref_id)) {
      throw std::invalid_argument("TaskRow source_ref_id is out of range");
    }
    if (!task.trace_event_id.valid() || task.trace_event_id.value >= profile.trace_events.size()) {
      throw std::invalid_argument("TaskRow trace_event_id is out of range");
    }
    const TraceEventRow& event = profile.trace_events.at(task.trace_event_id);
    if (event.source_ref_id != task.source_ref_id) {
      throw std::invalid_argument("TaskRow and referenced TraceEventRow have different source_ref_id");
    }
    const std::uint8_t provider = task_provider_code(profile.source_refs.at(task.source_ref_id).source_table);
    // Host tables are skipped before a position is taken, so positions count device tasks only.
    if (provider == 0) continue;
    if (task.op_name.valid()) {
      profile.symbols.at(task.op_name);
    } else {
      profile.symbols.text_or_empty(event.raw_name);
    }
    // The position is read before the push, so it indexes the new task_work entry.
    const auto position = static_cast<std::uint32_t>(records.task_work.size());
    records.task_work.push_back(task.id.value);
    // A task without a connection id cannot be keyed, so it gets one open relation at once, with 0
    // runtime candidates and 1 device candidate.
    if (task.connection_id < 0) {
      append_relation(records, kNoRow, position, RelationKind::provider_correlation,
                      RelationWord::missing_provider_identifier, RelationWord::open,
                      RelationWord::missing_device_identifier, 0, 1);
      continue;
    }
    // As with runtime calls, only CUDA work keeps its process in the key.
    state.device_work_by_correlation.push_back({task.connection_id, provider == 1 ? task.process_key : -1, position,
                                                provider});
  }
}

// Sorts both correlation indexes by key. A correlation id keeps the
// processes of its rows apart only when every runtime call and device work
// row under it names its process; otherwise (an export or table without
// global ids) its rows share one key, as if from one process.
void sort_correlation_keys(MatchingState& state) {
  std::vector<CorrelationEntry>& calls = state.runtime_calls_by_correlation;
  std::vector<CorrelationEntry>& work = state.device_work_by_correlation;
  // The first sort ignores the process, so all entries of one (provider, correlation id) lie next
  // to each other in both lists, whatever their processes are.
  const auto by_correlation = [](const CorrelationEntry& a, const CorrelationEntry& b) {
    return std::tie(a.provider, a.correlation_id, a.row) < std::tie(b.provider, b.correlation_id, b.row);
  };
  const auto key_less = [](const CorrelationEntry& a, const CorrelationEntry& b) {
    return std::tie(a.provider, a.correlation_id) < std::tie(b.provider, b.correlation_id);
  };
  std::sort(calls.begin(), calls.end(), by_correlation);
  std::sort(work.begin(), work.end(), by_correlation);
  bool several_processes = false;
  std::size_t c = 0;
  std::size_t w = 0;
  while (c < calls.size() || w < work.size()) {
    // The head with the smaller (provider, correlation id) starts the key, and calls win a tie.
    // When one list is used up, the other list's head is taken.
    const CorrelationEntry& first = w == work.size() || (c < calls.size() && !key_less(work[w], calls[c])) ? calls[c]
                                                                                                          : work[w];
    std::size_t c_end = c;
    std::size_t w_end = w;
    while (c_end < calls.size() && !key_less(first, calls[c_end])) ++c_end;
    while (w_end < work.size() && !key_less(first, work[w_end])) ++w_end;
    const std::span<CorrelationEntry> key_calls(calls.data() + c, c_end - c);
    const std::span<CorrelationEntry> key_work(work.data() + w, w_end - w);
    const auto named = [](const CorrelationEntry& e) { return e.process >= 0; };
    // Example: CUDA id 7 with calls in processes 10 and 11 and work in process 10, all named, sets
    // several_processes and keeps the processes apart. If any of these rows had process -1, all of
    // them would be reset to -1 and match as one key.
    if (std::all_of(key_calls.begin(), key_calls.end(), named) && std::all_of(key_work.begin(), key_work.end(), named)) {
      const auto other_process = [process = first.process](const CorrelationEntry& e) { return e.process != process; };
      several_processes = several_processes || std::any_of(key_calls.begin(), key_calls.end(), other_process) ||
                          std::any_of(key_work.begin(), key_work.end(), other_process);
    } else {
      for (CorrelationEntry& entry : key_calls) entry.process = -1;
      for (CorrelationEntry& entry : key_work) entry.process = -1;
    }
    c = c_end;
    w = w_end;
  }
  // With one process per correlation id the order is already by key.
  if (!several_processes) return;
  // The full sort adds the process to the order, so match_correlations, which compares processes,
  // sees each (provider, id, process) key as one run.
  std::sort(calls.begin(), calls.end());
  std::sort(work.begin(), work.end());
}

// Resolves a task position to its trace event. Positions come from task_work, which
// build_task_device_work fills only with tasks it has checked.
const TraceEventRow& task_work_event(const RuntimeDeviceRecords& records, std::uint32_t position) {
  const NativeIr& profile = *records.profile;
  return profile.trace_events[profile.tasks[records.task_work[position]].trace_event_id.value];
}

// Only tasks from the CUDA synchronisation activity table count here; match_key uses this to
// choose calls by time containment.
bool is_synchronisation(const RuntimeDeviceRecords& records, std::uint32_t position) {
  const NativeIr& profile = *records.profile;
  const TaskRow& task = profile.tasks[records.task_work[position]];
  return profile.source_refs[task.source_ref_id.value].source_table == "CUPTI_ACTIVITY_KIND_SYNCHRONIZATION";
}

// Emits the relations for one correlation key, and each relation carries the sizes of the key's
// runs as its candidate counts. A key with calls but no work, or work but no calls, gives one open
// relation per row. A single call is linked to each work row after device-scope checks, and
// several calls give one relation for every call and work pair.
void match_key(RuntimeDeviceRecords& records, std::uint8_t provider, std::span<const CorrelationEntry> calls,
               std::span<const CorrelationEntry> work) {
  const NativeIr& profile = *records.profile;
  const auto r_count = static_cast<std::uint32_t>(calls.size());
  const auto d_count = static_cast<std::uint32_t>(work.size());
  auto append = [&](std::uint32_t call, std::uint32_t device_work, RelationWord policy, RelationWord evidence,
                    RelationWord support) {
    append_relation(records, call, device_work, RelationKind::provider_correlation, policy, evidence, support, r_count,
                    d_count);
  };
  // Example: a key with 2 calls and no work gives two open relations with counts 2 and 0, so their
  // cardinality is open.
  if (work.empty()) {
    for (const CorrelationEntry& call : calls) {
      append(call.row, kNoRow, kind_word(profile.runtime_calls[call.row].correlation_kind), RelationWord::open,
             RelationWord::unmatched_runtime_call);
    }
    return;
  }
  if (calls.empty()) {
    // No call names the correlation kind here, so the policy follows the provider code.
    const RelationWord policy = provider == 1 ? RelationWord::cuda_correlation_id : RelationWord::ascend_connection_id;
    for (const CorrelationEntry& entry : work) {
      append(kNoRow, entry.row, policy, RelationWord::open, RelationWord::unmatched_device_work);
    }
    return;
  }
  // With one call, device scope decides. A call that names its device is rejected for work on
  // another device, and a call that names no device is ambiguous only when the key's work spans
  // more than one device.
  if (calls.size() == 1) {
    const RuntimeCallRow& call = profile.runtime_calls[calls.front().row];
    const std::uint32_t first_device = task_work_event(records, work.front().row).device_id;
    bool several_devices = false;
    for (const CorrelationEntry& entry : work) several_devices |= task_work_event(records, entry.row).device_id != first_device;
    for (const CorrelationEntry& entry : work) {
      RelationWord evidence = RelationWord::direct_provider_identifier;
      RelationWord support = RelationWord::supported_exact;
      if (!call.has_device_id && several_devices) {
        evidence = RelationWord::candidate_provider_identifier;
        support = RelationWord::ambiguous_device_scope;
      } else if (call.has_device_id && call.device_id != task_work_event(records, entry.row).device_id) {
        evidence = RelationWord::rejected_provider_identifier;
        support = RelationWord::device_scope_mismatch;
      }
      append(call.id.value, entry.row, kind_word(call.correlation_kind), evidence, support);
    }
    return;
  }
  // With several calls, only a CUDA synchronisation event can single one out: it picks the call
  // whose interval contains the event's, inclusive at both ends, when exactly one does. Example:
  // calls A [0,100] and B [200,300] with an event at [210,250] make B supported_deterministic and
  // A rejected. Zero or two containing calls leave every pair ambiguous.
  for (const CorrelationEntry& entry : work) {
    const TraceEventRow& event = task_work_event(records, entry.row);
    const bool synchronisation = provider == 1 && is_synchronisation(records, entry.row);
    std::size_t contained_count = 0;
    std::uint32_t contained = 0;
    if (synchronisation) {
      for (const CorrelationEntry& call : calls) {
        const RuntimeCallRow& candidate = profile.runtime_calls[call.row];
        if (candidate.start_ns <= event.start_ns && candidate.end_ns >= event.end_ns) {
          ++contained_count;
          contained = call.row;
        }
      }
    }
    for (const CorrelationEntry& call : calls) {
      // Work that is not a synchronisation event keeps contained_count at 0, so it always takes
      // this branch.
      if (contained_count != 1) {
        append(call.row, entry.row, kind_word(profile.runtime_calls[call.row].correlation_kind),
               RelationWord::candidate_provider_identifier, RelationWord::ambiguous_runtime_candidates);
      } else if (call.row == contained) {
        append(call.row, entry.row, RelationWord::cuda_correlation_id_time_containment,
               RelationWord::direct_identifier_time_disambiguated, RelationWord::supported_deterministic);
      } else {
        append(call.row, entry.row, RelationWord::cuda_correlation_id_time_containment,
               RelationWord::rejected_by_time_containment, RelationWord::rejected_reused_correlation_id);
      }
    }
  }
}

// The end of the run of entries that share the key of `first`.
std::size_t key_run_end(const std::vector<CorrelationEntry>& entries, std::size_t first) {
  std::size_t end = first;
  while (end < entries.size() && entries[end].same_key(entries[first])) ++end;
  return end;
}

// Merges the two sorted indexes key by key, in ascending key order.
void match_correlations(RuntimeDeviceRecords& records, const MatchingState& state) {
  const std::vector<CorrelationEntry>& calls = state.runtime_calls_by_correlation;
  const std::vector<CorrelationEntry>& work = state.device_work_by_correlation;
  std::size_t c = 0;
  std::size_t w = 0;
  const auto key_less = [](const CorrelationEntry& a, const CorrelationEntry& b) {
    return std::tie(a.provider, a.correlation_id, a.process) < std::tie(b.provider, b.correlation_id, b.process);
  };
  while (c < calls.size() || w < work.size()) {
    // A run is taken from a list when its head key is not greater than the other list's head, and
    // from both lists when the keys are equal. A key found in one list only therefore reaches
    // match_key with an empty span for the other side.
    const bool take_calls = w == work.size() || (c < calls.size() && !key_less(work[w], calls[c]));
    const bool take_work = c == calls.size() || (w < work.size() && !key_less(calls[c], work[w]));
    const std::size_t c_end = take_calls ? key_run_end(calls, c) : c;
    const std::size_t w_end = take_work ? key_run_end(work, w) : w;
    // Calls and work of one key share a provider, so either head gives it.
    const std::uint8_t provider = take_calls ? calls[c].provider : work[w].provider;
    match_key(records, provider, std::span(calls).subspan(c, c_end - c), std::span(work).subspan(w, w_end - w));
    c = c_end;
    w = w_end;
  }
}

// Gives each call left out of the correlation index one open relation, with 1 runtime candidate
// and 0 device candidates. The two conditions are the opposite of the filter in
// index_runtime_calls, so a call that was matched is skipped here.
void append_unusable_runtime_calls(RuntimeDeviceRecords& records) {
  for (const RuntimeCallRow& call : records.profile->runtime_calls) {
    RelationWord support;
    if (call.correlation_id < 0) {
      support = RelationWord::missing_runtime_identifier;
    } else if (call.correlation_kind == CorrelationKind::unsupported) {
      support = RelationWord::unsupported_provider_schema;
    } else {
      continue;
    }
    append_relation(records, call.id.value, kNoRow, RelationKind::provider_correlation,
                    kind_word(call.correlation_kind), RelationWord::open, support, 1, 0);
  }
}

// Decides the provider in this order: a CUDA host policy or CUDA graph node identity, then a CUPTI
// or CUDA table name, then the Ascend notify policies or tables. Anything else is unknown.
std::string_view graph_launch_provider(const GraphLaunchOccurrenceRow& launch, std::string_view table) {
  if (launch.host_match_policy == HostMatchPolicy::cuda_runtime_correlation ||
      launch.identity_association == IdentityAssociation::cuda_graph_node_set) {
    return "cuda";
  }
  if (table.starts_with("CUPTI_") || table.find("CUDA") != std::string_view::npos) return "cuda";
  if (launch.host_match_policy == HostMatchPolicy::notify_completion_adjacent ||
      launch.host_match_policy == HostMatchPolicy::notify_ordered_fallback || table == "CANN_API" ||
      table == "ApiData" || table.find("ACLGRAPH") != std::string_view::npos) {
    return "ascend";
  }
  return "unknown";
}

// Finds the runtime calls recorded under the launch's host (source reference, source row id) and
// links each of them to the launch's device-work position. A launch with no usable host row, no
// calls under it, or an unmatched policy gets one open relation. A single candidate is exact under
// CUDA runtime correlation and validated otherwise, while several candidates are each ambiguous
// and carry the candidate count.
void append_graph_launch_relations(RuntimeDeviceRecords& records, const MatchingState& state,
                                   const GraphLaunchOccurrenceRow& launch, std::uint32_t device_work) {
  const NativeIr& profile = *records.profile;
  const RelationWord policy = launch_policy_word(launch.host_match_policy);
  std::span<const SourceRowEntry> candidates;
  if (launch.host_api_source_ref_id.valid()) {
    // A valid host reference beyond the table throws invalid_argument; an invalid reference just
    // leaves no candidates.
    if (launch.host_api_source_ref_id.value >= profile.source_refs.size()) {
      throw std::invalid_argument("GraphLaunchOccurrenceRow host_api_source_ref_id is out of range");
    }
    if (launch.host_api_source_row_id >= 0) {
      // The bounds pair the key with call 0 and with kNoRow, so the range spans every call under
      // the pair whose id lies in that interval.
      const SourceRowEntry first{launch.host_api_source_row_id, launch.host_api_source_ref_id.value, 0};
      const SourceRowEntry last{launch.host_api_source_row_id, launch.host_api_source_ref_id.value, kNoRow};
      const auto& index = state.runtime_calls_by_source_row;
      const auto begin = std::lower_bound(index.begin(), index.end(), first);
      const auto end = std::upper_bound(begin, index.end(), last);
      candidates = std::span(begin, end);
    }
  }
  if (candidates.empty() || launch.host_match_policy == HostMatchPolicy::unmatched) {
    append_relation(records, kNoRow, device_work, RelationKind::graph_launch, policy, RelationWord::open,
                    RelationWord::unmatched_graph_launch, 0, 1);
    return;
  }
  const auto count = static_cast<std::uint32_t>(candidates.size());
  const bool single = count == 1;
  const bool exact = launch.host_match_policy == HostMatchPolicy::cuda_runtime_correlation;
  for (const SourceRowEntry& candidate : candidates) {
    append_relation(records, candidate.call, device_work, RelationKind::graph_launch, policy,
                    !single ? RelationWord::candidate_adapter_relation
                            : (exact ? RelationWord::exact_provider_identifier : RelationWord::validated_adapter_relation),
                    !single ? RelationWord::ambiguous_runtime_candidates
                            : (exact ? RelationWord::supported_exact : RelationWord::supported_deterministic),
                    count, 1);
  }
}

// Must run after build_task_device_work, because each launch's position is offset by the final
// task_work size: the launch with id k sits at task_work.size() + k. Throws invalid_argument when
// the launch or its model-execute task points outside the tables, or when the task and its event
// disagree on source reference.
void build_graph_launch_device_work(RuntimeDeviceRecords& records, const MatchingState& state) {
  const NativeIr& profile = *records.profile;
  for (const GraphLaunchOccurrenceRow& launch : profile.graph_launch_occurrences) {
    if (!source_in_range(profile, launch.source_ref_id)) {
      throw std::invalid_argument("GraphLaunchOccurrenceRow source_ref_id is out of range");
    }
    if (launch.model_execute_task_id.valid()) {
      if (launch.model_execute_task_id.value >= profile.tasks.size()) {
        throw std::invalid_argument("GraphLaunchOccurrenceRow model_execute_task_id is out of range");
      }
      const TaskRow& task = profile.tasks.at(launch.model_execute_task_id);
      if (!source_in_range(profile, task.source_ref_id)) {
        throw std::invalid_argument("graph launch model-execute task has invalid source_ref_id");
      }
      if (!task.trace_event_id.valid() || task.trace_event_id.value >= profile.trace_events.size()) {
        throw std::invalid_argument("graph launch model-execute task has invalid trace_event_id");
      }
      if (profile.trace_events.at(task.trace_event_id).source_ref_id != task.source_ref_id) {
        throw std::invalid_argument("graph launch model-execute task and referenced event have different source_ref_id");
      }
    }
    const auto position = static_cast<std::uint32_t>(records.task_work.size() + launch.id.value);
    append_graph_launch_relations(records, state, launch, position);
  }
}

// Builds the output row for runtime_calls[id]. Absent numeric fields print empty, the device id
// appears only when the call has one, and raw_json is the runtime_call text of the call's source
// reference.
SidecarRuntimeCallRow make_runtime_call_row(const RuntimeDeviceRecords& records, std::size_t id) {
  const NativeIr& profile = *records.profile;
  const RuntimeCallRow& call = profile.runtime_calls[id];
  SidecarRuntimeCallRow row;
  row.runtime_call_id = format_runtime_call_id(call.id.value);
  row.db_idx = records.db_idx;
  row.provider = runtime_provider_word(call.provider);
  row.clock_domain = clock_domain_word(call.clock_domain);
  row.source_table = profile.source_refs[call.source_ref_id.value].source_table;
  row.source_key = format_source_key(call.source_row_id);
  row.start_ns = call.start_ns;
  row.end_ns = call.end_ns;
  row.dur_us = duration_us(call.start_ns, call.end_ns);
  row.api_name = profile.symbols.text_or_empty(call.api_name);
  row.api_type = profile.symbols.text_or_empty(call.api_type);
  row.process_id = decimal_or_empty(call.process_id);
  row.thread_id = decimal_or_empty(call.thread_id);
  row.global_tid = decimal_or_empty(call.global_tid);
  row.context_id = decimal_or_empty(call.context_id);
  if (call.has_device_id) row.device_id = std::to_string(call.device_id);
  row.correlation_id = decimal_or_empty(call.correlation_id);
  row.match_policy = relation_word(kind_word(call.correlation_kind));
  row.raw_json = records.runtime_call_texts[call.source_ref_id.value];
  return row;
}

// Builds the row at a task position. Only provider codes 1 and 2 reach task_work, so any task that
// is not CUDA prints as ascend.
DeviceWorkRow make_task_device_work_row(const RuntimeDeviceRecords& records, std::uint32_t position) {
  const NativeIr& profile = *records.profile;
  const TaskRow& task = profile.tasks[records.task_work[position]];
  const TraceEventRow& event = profile.trace_events[task.trace_event_id.value];
  const SourceRefRow& source = profile.source_refs[task.source_ref_id.value];
  DeviceWorkRow row;
  row.device_work_id = format_device_work_event_id(event.id.value);
  row.db_idx = records.db_idx;
  row.provider = task_provider_code(source.source_table) == 1 ? "cuda" : "ascend";
  row.device_id = event.device_id;
  row.work_kind = "event";
  row.event_id = format_trace_event_id(event.id);
  row.task_id = prefixed_id(kTaskIdPrefix, task.id.value);
  row.source_table = source.source_table;
  row.source_key = format_source_key(event.source_row_id);
  row.start_ns = event.start_ns;
  row.end_ns = event.end_ns;
  row.dur_us = duration_us(event.start_ns, event.end_ns);
  // The task's operator name is used before the event's raw name.
  row.symbol = task.op_name.valid() ? profile.symbols.at(task.op_name) : profile.symbols.text_or_empty(event.raw_name);
  row.raw_json = records.device_event_texts[task.source_ref_id.value];
  return row;
}

// Builds the row for a graph launch by its occurrence index. The provider is judged from the
// launch's own source table, but when a model-execute task exists, the task's source reference
// replaces the launch's for source_table, source_key and raw_json.
DeviceWorkRow make_graph_launch_device_work_row(const RuntimeDeviceRecords& records, std::uint32_t launch_id) {
  const NativeIr& profile = *records.profile;
  const GraphLaunchOccurrenceRow& launch = profile.graph_launch_occurrences[launch_id];
  const SourceRefRow* source = &profile.source_refs[launch.source_ref_id.value];
  const std::string_view provider = graph_launch_provider(launch, source->source_table);
  DeviceWorkRow row;
  if (launch.model_execute_task_id.valid()) {
    const TaskRow& task = profile.tasks[launch.model_execute_task_id.value];
    source = &profile.source_refs[task.source_ref_id.value];
    row.source_key = format_source_key(profile.trace_events[task.trace_event_id.value].source_row_id);
  } else {
    // Without a task, the key is the host row id, or the launch id when the host row id is
    // negative.
    row.source_key = launch.host_api_source_row_id >= 0 ? std::to_string(launch.host_api_source_row_id)
                                                        : std::to_string(launch.id.value);
  }
  row.device_work_id = format_device_work_graph_launch_id(launch.id.value);
  row.db_idx = records.db_idx;
  row.provider = provider;
  row.device_id = launch.device_id;
  row.work_kind = "graph_launch";
  row.graph_launch_occurrence_id = launch.id.value;
  row.source_table = source->source_table;
  row.start_ns = launch.start_ns;
  row.end_ns = launch.end_ns;
  row.dur_us = duration_us(launch.start_ns, launch.end_ns);
  row.symbol = "graph_launch";
  row.raw_json = records.graph_launch_texts[source->id.value];
  return row;
}

// The correlation id a relation carries: its device work's provider id, its
// runtime call's when it has no device work, its graph launch's.
std::int64_t relation_correlation_id(const RuntimeDeviceRecords& records, const RelationRecord& relation) {
  const NativeIr& profile = *records.profile;
  if (relation.kind == RelationKind::graph_launch) {
    // Graph launch positions follow the task positions, so subtracting the task count gives the
    // occurrence index.
    return profile.graph_launch_occurrences[relation.device_work - records.task_work.size()].correlation_id;
  }
  if (relation.device_work != kNoRow) return profile.tasks[records.task_work[relation.device_work]].connection_id;
  return profile.runtime_calls[relation.runtime_call].correlation_id;
}

// One list of the bundle, making row i with `Make`.
template <class Row, Row (*Make)(const RuntimeDeviceRecords&, std::size_t), std::size_t (*Count)(const RuntimeDeviceRecords&)>
class RecordRows final : public RowSource<Row> {
 public:
  // Holding the shared records keeps them alive as long as any list exists. The profile is only
  // pointed to, so it must outlive the lists.
  explicit RecordRows(std::shared_ptr<const RuntimeDeviceRecords> records) : records_(std::move(records)) {}
  std::size_t size() const override { return Count(*records_); }
  // Each call builds the row anew; nothing is cached.
  Row row(std::size_t index) const override { return Make(*records_, index); }

 private:
  std::shared_ptr<const RuntimeDeviceRecords> records_;
};

// These counters are passed to RecordRows as its Count parameter.
std::size_t runtime_call_count(const RuntimeDeviceRecords& r) { return r.profile->runtime_calls.size(); }
std::size_t device_work_count(const RuntimeDeviceRecords& r) { return r.device_work_count(); }
std::size_t relation_count(const RuntimeDeviceRecords& r) { return r.relations.size(); }
std::size_t anchor_relation_count(const RuntimeDeviceRecords& r) { return r.anchor_relations.size(); }
std::size_t interval_count(const RuntimeDeviceRecords& r) { return r.intervals.size(); }

// Splits the device-work position space: positions below the task count are tasks and the rest are
// graph launch occurrences. With 5 tasks, for example, position 7 is launch 2.
DeviceWorkRow make_device_work_row(const RuntimeDeviceRecords& records, std::size_t position) {
  const auto task_count = records.task_work.size();
  return position < task_count ? make_task_device_work_row(records, static_cast<std::uint32_t>(position))
                               : make_graph_launch_device_work_row(records, static_cast<std::uint32_t>(position - task_count));
}

RuntimeDeviceRelationRow make_relation_row_at(const RuntimeDeviceRecords& records, std::size_t position) {
  return make_relation_row(records, static_cast<std::uint32_t>(position));
}

// Wraps the shared records in a RecordRows list built from the given builder and counter.
template <class Row, Row (*Make)(const RuntimeDeviceRecords&, std::size_t), std::size_t (*Count)(const RuntimeDeviceRecords&)>
SourcedRowList<Row> record_rows(const std::shared_ptr<const RuntimeDeviceRecords>& records) {
  return SourcedRowList<Row>(std::make_shared<const RecordRows<Row, Make, Count>>(records));
}

// The row position an id text carries after its prefix, or npos.
std::size_t position_of(std::string_view id, std::string_view prefix) {
  if (!id.starts_with(prefix) || id.size() == prefix.size()) return std::string_view::npos;
  std::size_t position = 0;
  for (const char digit : id.substr(prefix.size())) {
    // The guard returns npos before position * 10 + 9 could overflow size_t. Example: the prefix
    // followed by "12" gives 12, while an empty tail or any non-digit gives npos.
    if (digit < '0' || digit > '9' || position > (std::string_view::npos - 9) / 10) return std::string_view::npos;
    position = position * 10 + static_cast<std::size_t>(digit - '0');
  }
  return position;
}

// Finds a row by the position parsed from its id, then requires the row's own id text to equal the
// given id. An id with leading zeros or another non-matching form throws out_of_range instead of
// returning a near match. npos is never below the size, so an id that cannot be parsed throws too.
template <class Row, class Field>
Row checked_row(const SourcedRowList<Row>& rows, std::string_view id, std::string_view prefix, Field field,
                const char* failure) {
  const std::size_t position = position_of(id, prefix);
  if (position >= rows.size()) throw std::out_of_range(failure);
  Row row = rows[position];
  if (row.*field != id) throw std::out_of_range(failure);
  return row;
}

}  // namespace

namespace runtime_device_detail {

// A task position is named by its task's trace event id, and a graph launch by its offset past the
// task positions.
std::string RuntimeDeviceRecords::device_work_id(std::uint32_t position) const {
  if (position < task_work.size()) {
    return format_device_work_event_id(profile->tasks[task_work[position]].trace_event_id.value);
  }
  return format_device_work_graph_launch_id(static_cast<std::uint32_t>(position - task_work.size()));
}

std::string format_relation_id(std::uint32_t position) { return prefixed_id(kRuntimeDeviceRelationIdPrefix, position); }

// kNoRow prints as an empty id.
std::string runtime_call_id_or_empty(std::uint32_t runtime_call) {
  return runtime_call == kNoRow ? std::string() : format_runtime_call_id(runtime_call);
}

// Builds the relation row at a position. A relation without device work leaves device_work_id
// empty, and a negative correlation id prints empty.
RuntimeDeviceRelationRow make_relation_row(const RuntimeDeviceRecords& records, std::uint32_t position) {
  const RelationRecord& relation = records.relations[position];
  RuntimeDeviceRelationRow row;
  row.relation_id = format_relation_id(position);
  row.db_idx = records.db_idx;
  row.runtime_call_id = runtime_call_id_or_empty(relation.runtime_call);
  if (relation.device_work != kNoRow) row.device_work_id = records.device_work_id(relation.device_work);
  row.relation_kind = relation.kind == RelationKind::graph_launch ? "graph_launch" : "provider_correlation";
  row.match_policy = relation_word(relation.match_policy);
  row.evidence_level = relation_word(relation.evidence_level);
  row.support_state = relation_word(relation.support_state);
  row.cardinality = cardinality_word(relation.runtime_candidate_count, relation.device_candidate_count);
  row.runtime_candidate_count = relation.runtime_candidate_count;
  row.device_candidate_count = relation.device_candidate_count;
  row.correlation_id = decimal_or_empty(relation_correlation_id(records, relation));
  return row;
}

}  // namespace runtime_device_detail

std::string format_runtime_call_id(std::uint32_t id) { return prefixed_id(kRuntimeCallIdPrefix, id); }
std::string format_device_work_event_id(std::uint32_t id) { return prefixed_id(kDeviceWorkEventIdPrefix, id); }
std::string format_device_work_graph_launch_id(std::uint32_t id) {
  return prefixed_id(kDeviceWorkGraphLaunchIdPrefix, id);
}

// Produces a small JSON object naming the source reference, its path and the relation object it
// feeds, such as {"source_ref_id":3,"source_path":"...","relation_object":"device_event"}. The
// path is normalised only when it names an existing regular file and normalisation succeeds;
// otherwise the stored path is written unchanged.
std::string format_relation_source_ref_json(const SourceRefRow& row, std::string_view relation_object) {
  std::string path = row.source_path;
  std::error_code error;
  if (std::filesystem::is_regular_file(row.source_path, error) && !error) {
    const std::filesystem::path normal = normalised_path(row.source_path, error);
    if (!error) path = normal.string();
  }
  std::string json = "{\"source_ref_id\":";
  json += std::to_string(row.id.value);
  json += ",\"source_path\":";
  append_json_string(json, path, InvalidUtf8::keep);
  json += ",\"relation_object\":\"";
  json += relation_object;
  json += "\"}";
  return json;
}

// Both id lookups throw out_of_range for an id that names no row.
RuntimeDeviceRelationRow relation_by_id(const RuntimeDeviceRows& rows, std::string_view relation_id) {
  return checked_row(rows.relations, relation_id, kRuntimeDeviceRelationIdPrefix, &RuntimeDeviceRelationRow::relation_id,
                     "relation_id names no runtime-device relation");
}

SidecarRuntimeCallRow runtime_call_by_id(const RuntimeDeviceRows& rows, std::string_view runtime_call_id) {
  return checked_row(rows.runtime_calls, runtime_call_id, kRuntimeCallIdPrefix, &SidecarRuntimeCallRow::runtime_call_id,
                     "runtime_call_id names no runtime call");
}

// Builds all five row lists for one profile. The profile is referenced, not copied, so it must
// outlive the result. Throws invalid_argument when rows refer outside their tables.
RuntimeDeviceRows build_runtime_device_rows(const NativeIr& profile, std::uint32_t db_idx) {
  auto records = std::make_shared<RuntimeDeviceRecords>();
  records->profile = &profile;
  records->db_idx = db_idx;
  build_relation_source_texts(*records);
  // Every device work row is named by at least one relation.
  records->relations.reserve(profile.tasks.size() + profile.graph_launch_occurrences.size());
  {
    // The matching state lives only in this block, so its indexes are freed before the anchor
    // tables are built.
    MatchingState state;
    index_runtime_calls(profile, state);
    build_task_device_work(*records, state);
    sort_correlation_keys(state);
    match_correlations(*records, state);
    // The correlation indexes are no longer needed after matching, but the source-row index stays
    // for graph launches.
    state.runtime_calls_by_correlation = {};
    state.device_work_by_correlation = {};
    // Runs after correlation matching, so these open relations come after the matched ones in
    // relation order.
    append_unusable_runtime_calls(*records);
    build_graph_launch_device_work(*records, state);
  }
  // Anchor relations and intervals are built from the finished runtime and device records.
  build_anchor_runtime_relations(*records);
  build_anchor_host_intervals(*records);

  // From here on the records are read-only and shared by every list.
  const std::shared_ptr<const RuntimeDeviceRecords> shared = std::move(records);
  RuntimeDeviceRows rows;
  rows.runtime_calls = record_rows<SidecarRuntimeCallRow, &make_runtime_call_row, &runtime_call_count>(shared);
  rows.device_work = record_rows<DeviceWorkRow, &make_device_work_row, &device_work_count>(shared);
  rows.relations = record_rows<RuntimeDeviceRelationRow, &make_relation_row_at, &relation_count>(shared);
  rows.anchor_runtime_relations =
      record_rows<AnchorRuntimeRelationRow, &make_anchor_runtime_relation_row, &anchor_relation_count>(shared);
  rows.anchor_host_intervals =
      record_rows<AnchorHostIntervalRow, &make_anchor_host_interval_row, &interval_count>(shared);
  return rows;
}

}  // namespace quillmoth
