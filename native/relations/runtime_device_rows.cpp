#include "relations/runtime_device_rows.hpp"

#include <filesystem>
#include <map>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "anchors/row_text_ids.hpp"
#include "model/json_text.hpp"
#include "relations/anchor_runtime_relations.hpp"

namespace quillmoth {

namespace {

std::string decimal_or_empty(std::int64_t value) { return value < 0 ? std::string() : std::to_string(value); }

double duration_us(std::int64_t start_ns, std::int64_t end_ns) {
  return static_cast<double>(end_ns - start_ns) / 1000.0;
}

std::string_view provider_word(RuntimeProvider provider) {
  switch (provider) {
    case RuntimeProvider::cuda: return "cuda";
    case RuntimeProvider::ascend: return "ascend";
    default: return "unknown";
  }
}

std::string_view kind_word(CorrelationKind kind) {
  switch (kind) {
    case CorrelationKind::cuda_correlation_id: return "cuda_correlation_id";
    case CorrelationKind::ascend_connection_id: return "ascend_connection_id";
    default: return "unsupported";
  }
}

std::string_view launch_policy_word(HostMatchPolicy policy) {
  switch (policy) {
    case HostMatchPolicy::notify_completion_adjacent: return "ascend_notify_completion_adjacent";
    case HostMatchPolicy::notify_ordered_fallback: return "ascend_notify_ordered_fallback";
    case HostMatchPolicy::cuda_runtime_correlation: return "cuda_graph_launch_correlation";
    default: return "unmatched_graph_launch";
  }
}

std::string_view cardinality_word(std::uint32_t runtime_count, std::uint32_t device_count) {
  if (runtime_count == 0 || device_count == 0) return "open";
  if (runtime_count == 1) return device_count == 1 ? "one_to_one" : "one_to_many";
  return device_count == 1 ? "many_to_one" : "many_to_many";
}

// The three relation source texts of every source reference, by position.
struct RelationSourceTexts {
  std::vector<std::string> runtime_call;
  std::vector<std::string> device_event;
  std::vector<std::string> graph_launch;
};

RelationSourceTexts build_relation_source_texts(const NativeIr& profile) {
  RelationSourceTexts texts;
  const std::size_t count = profile.source_refs.size();
  texts.runtime_call.reserve(count);
  texts.device_event.reserve(count);
  texts.graph_launch.reserve(count);
  for (const SourceRefRow& source : profile.source_refs) {
    texts.runtime_call.push_back(format_relation_source_ref_json(source, "runtime_call"));
    texts.device_event.push_back(format_relation_source_ref_json(source, "device_event"));
    texts.graph_launch.push_back(format_relation_source_ref_json(source, "graph_launch"));
  }
  return texts;
}

bool source_in_range(const NativeIr& profile, SourceRefId id) {
  return id.valid() && id.value < profile.source_refs.size();
}

// Provider code 1 CUDA, 2 Ascend; the key orders by code, then correlation id.
using CorrelationKey = std::pair<std::uint8_t, std::int64_t>;
using SourceRowKey = std::pair<std::uint32_t, std::int64_t>;

struct DeviceWorkEntry {
  std::size_t position = 0;
  std::uint32_t device_id = 0;
};

struct MatchingState {
  std::map<SourceRowKey, std::vector<std::uint32_t>> runtime_calls_by_source_row;
  std::map<CorrelationKey, std::vector<std::uint32_t>> runtime_calls_by_correlation;
  std::map<CorrelationKey, std::vector<DeviceWorkEntry>> device_work_by_correlation;
};

SidecarRuntimeCallRow make_runtime_call_row(const NativeIr& profile, const RuntimeCallRow& call, std::int32_t db_idx,
                                            const RelationSourceTexts& texts) {
  const SourceRefRow& source = profile.source_refs.at(call.source_ref_id);
  SidecarRuntimeCallRow row;
  row.runtime_call_id = format_runtime_call_id(call.id.value);
  row.db_idx = db_idx;
  row.provider = provider_word(call.provider);
  row.clock_domain = call.clock_domain == ClockDomain::profiler_host ? "profiler_host" : "unknown";
  row.source_table = source.source_table;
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
  row.match_policy = kind_word(call.correlation_kind);
  row.raw_json = texts.runtime_call.at(call.source_ref_id.value);
  return row;
}

void build_runtime_call_rows(const NativeIr& profile, std::int32_t db_idx, const RelationSourceTexts& texts,
                             RuntimeDeviceRows& rows, MatchingState& state) {
  rows.runtime_calls.reserve(profile.runtime_calls.size());
  for (const RuntimeCallRow& call : profile.runtime_calls) {
    if (!source_in_range(profile, call.source_ref_id)) {
      throw std::invalid_argument("RuntimeCallRow source_ref_id is out of range");
    }
    rows.runtime_calls.push_back(make_runtime_call_row(profile, call, db_idx, texts));
    state.runtime_calls_by_source_row[{call.source_ref_id.value, call.source_row_id}].push_back(call.id.value);
    if (call.correlation_id >= 0 && call.correlation_kind != CorrelationKind::unsupported) {
      const CorrelationKey key{static_cast<std::uint8_t>(call.provider), call.correlation_id};
      state.runtime_calls_by_correlation[key].push_back(call.id.value);
    }
  }
}

// The provider of a device task by its source table: 1 CUDA, 2 Ascend, 0 a
// table that holds no device work (host runtime calls among them).
std::uint8_t task_provider_code(std::string_view table) {
  if (table.starts_with("CUPTI_ACTIVITY_KIND_")) return table == "CUPTI_ACTIVITY_KIND_RUNTIME" ? 0 : 1;
  if (table == "TASK" || table == "AscendTask") return 2;
  return 0;
}

void build_task_device_work(const NativeIr& profile, std::int32_t db_idx, const RelationSourceTexts& texts,
                            RuntimeDeviceRows& rows, MatchingState& state) {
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
    const SourceRefRow& source = profile.source_refs.at(task.source_ref_id);
    const std::uint8_t provider = task_provider_code(source.source_table);
    if (provider == 0) continue;

    DeviceWorkRow row;
    row.device_work_id = format_device_work_event_id(event.id.value);
    row.db_idx = db_idx;
    row.provider = provider == 1 ? "cuda" : "ascend";
    row.device_id = event.device_id;
    row.work_kind = "event";
    row.event_id = format_trace_event_id(event.id);
    row.task_id = "task-" + std::to_string(task.id.value);
    row.source_table = source.source_table;
    row.source_key = format_source_key(event.source_row_id);
    row.start_ns = event.start_ns;
    row.end_ns = event.end_ns;
    row.dur_us = duration_us(event.start_ns, event.end_ns);
    row.symbol = task.op_name.valid() ? profile.symbols.at(task.op_name) : profile.symbols.text_or_empty(event.raw_name);
    row.raw_json = texts.device_event.at(task.source_ref_id.value);
    const std::size_t position = rows.device_work.size();
    std::string device_work_id = row.device_work_id;
    rows.device_work.push_back(std::move(row));

    if (task.connection_id < 0) {
      append_runtime_device_relation(rows, db_idx, {}, std::move(device_work_id), "provider_correlation",
                                     "missing_provider_identifier", "open", "missing_device_identifier", 0, 1, -1, {});
      continue;
    }
    state.device_work_by_correlation[{provider, task.connection_id}].push_back({position, event.device_id});
  }
}

void match_key(RuntimeDeviceRows& rows, std::int32_t db_idx, const NativeIr& profile, const CorrelationKey& key,
               const std::vector<std::uint32_t>& calls, const std::vector<DeviceWorkEntry>& work) {
  const auto r_count = static_cast<std::uint32_t>(calls.size());
  const auto d_count = static_cast<std::uint32_t>(work.size());
  const std::int64_t correlation = key.second;
  auto append = [&](std::string call_id, std::string work_id, std::string_view policy, std::string_view evidence,
                    std::string_view support) {
    append_runtime_device_relation(rows, db_idx, std::move(call_id), std::move(work_id), "provider_correlation",
                                   std::string(policy), std::string(evidence), std::string(support), r_count,
                                   d_count, correlation, {});
  };
  if (work.empty()) {
    for (std::uint32_t call : calls) {
      append(rows.runtime_calls[call].runtime_call_id, {}, rows.runtime_calls[call].match_policy, "open",
             "unmatched_runtime_call");
    }
    return;
  }
  if (calls.empty()) {
    const std::string_view policy = key.first == 1 ? "cuda_correlation_id" : "ascend_connection_id";
    for (const DeviceWorkEntry& entry : work) {
      append({}, rows.device_work[entry.position].device_work_id, policy, "open", "unmatched_device_work");
    }
    return;
  }
  if (calls.size() == 1) {
    const RuntimeCallRow& call = profile.runtime_calls.at(RuntimeCallId{calls.front()});
    bool several_devices = false;
    for (const DeviceWorkEntry& entry : work) several_devices |= entry.device_id != work.front().device_id;
    for (const DeviceWorkEntry& entry : work) {
      std::string_view evidence = "direct_provider_identifier";
      std::string_view support = "supported_exact";
      if (!call.has_device_id && several_devices) {
        evidence = "candidate_provider_identifier";
        support = "ambiguous_device_scope";
      } else if (call.has_device_id && call.device_id != entry.device_id) {
        evidence = "rejected_provider_identifier";
        support = "device_scope_mismatch";
      }
      append(rows.runtime_calls[call.id.value].runtime_call_id, rows.device_work[entry.position].device_work_id,
             kind_word(call.correlation_kind), evidence, support);
    }
    return;
  }
  for (const DeviceWorkEntry& entry : work) {
    const DeviceWorkRow& device_work = rows.device_work[entry.position];
    const bool synchronisation =
        device_work.provider == "cuda" && device_work.source_table == "CUPTI_ACTIVITY_KIND_SYNCHRONIZATION";
    std::size_t contained_count = 0;
    std::uint32_t contained = 0;
    if (synchronisation) {
      for (std::uint32_t call : calls) {
        const RuntimeCallRow& candidate = profile.runtime_calls.at(RuntimeCallId{call});
        if (candidate.start_ns <= device_work.start_ns && candidate.end_ns >= device_work.end_ns) {
          ++contained_count;
          contained = call;
        }
      }
    }
    const std::string device_work_id = device_work.device_work_id;
    for (std::uint32_t call : calls) {
      const SidecarRuntimeCallRow& call_row = rows.runtime_calls[call];
      if (contained_count != 1) {
        append(call_row.runtime_call_id, device_work_id, call_row.match_policy, "candidate_provider_identifier",
               "ambiguous_runtime_candidates");
      } else if (call == contained) {
        append(call_row.runtime_call_id, device_work_id, "cuda_correlation_id_time_containment",
               "direct_identifier_time_disambiguated", "supported_deterministic");
      } else {
        append(call_row.runtime_call_id, device_work_id, "cuda_correlation_id_time_containment",
               "rejected_by_time_containment", "rejected_reused_correlation_id");
      }
    }
  }
}

void match_correlations(const NativeIr& profile, std::int32_t db_idx, RuntimeDeviceRows& rows,
                        const MatchingState& state) {
  static const std::vector<std::uint32_t> no_calls;
  static const std::vector<DeviceWorkEntry> no_work;
  auto calls = state.runtime_calls_by_correlation.begin();
  auto work = state.device_work_by_correlation.begin();
  const auto calls_end = state.runtime_calls_by_correlation.end();
  const auto work_end = state.device_work_by_correlation.end();
  while (calls != calls_end || work != work_end) {
    const bool take_calls = work == work_end || (calls != calls_end && calls->first <= work->first);
    const bool take_work = calls == calls_end || (work != work_end && work->first <= calls->first);
    const CorrelationKey key = take_calls ? calls->first : work->first;
    match_key(rows, db_idx, profile, key, take_calls ? calls->second : no_calls, take_work ? work->second : no_work);
    if (take_calls) ++calls;
    if (take_work) ++work;
  }
}

void append_unusable_runtime_calls(const NativeIr& profile, std::int32_t db_idx, RuntimeDeviceRows& rows) {
  for (const RuntimeCallRow& call : profile.runtime_calls) {
    std::string_view support;
    if (call.correlation_id < 0) {
      support = "missing_runtime_identifier";
    } else if (call.correlation_kind == CorrelationKind::unsupported) {
      support = "unsupported_provider_schema";
    } else {
      continue;
    }
    append_runtime_device_relation(rows, db_idx, rows.runtime_calls[call.id.value].runtime_call_id, {},
                                   "provider_correlation", std::string(kind_word(call.correlation_kind)), "open",
                                   std::string(support), 1, 0, call.correlation_id, {});
  }
}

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

void append_graph_launch_relations(const NativeIr& profile, std::int32_t db_idx, RuntimeDeviceRows& rows,
                                   const MatchingState& state, const GraphLaunchOccurrenceRow& launch,
                                   const std::string& device_work_id) {
  const std::string policy(launch_policy_word(launch.host_match_policy));
  const std::vector<std::uint32_t>* candidates = nullptr;
  if (launch.host_api_source_ref_id.valid()) {
    if (launch.host_api_source_ref_id.value >= profile.source_refs.size()) {
      throw std::invalid_argument("GraphLaunchOccurrenceRow host_api_source_ref_id is out of range");
    }
    if (launch.host_api_source_row_id >= 0) {
      const auto found =
          state.runtime_calls_by_source_row.find({launch.host_api_source_ref_id.value, launch.host_api_source_row_id});
      if (found != state.runtime_calls_by_source_row.end()) candidates = &found->second;
    }
  }
  if (candidates == nullptr || launch.host_match_policy == HostMatchPolicy::unmatched) {
    append_runtime_device_relation(rows, db_idx, {}, device_work_id, "graph_launch", policy, "open",
                                   "unmatched_graph_launch", 0, 1, launch.correlation_id, {});
    return;
  }
  const auto count = static_cast<std::uint32_t>(candidates->size());
  const bool single = count == 1;
  const bool exact = launch.host_match_policy == HostMatchPolicy::cuda_runtime_correlation;
  for (std::uint32_t call : *candidates) {
    append_runtime_device_relation(
        rows, db_idx, rows.runtime_calls[call].runtime_call_id, device_work_id, "graph_launch", policy,
        !single ? "candidate_adapter_relation" : (exact ? "exact_provider_identifier" : "validated_adapter_relation"),
        !single ? "ambiguous_runtime_candidates" : (exact ? "supported_exact" : "supported_deterministic"), count, 1,
        launch.correlation_id, {});
  }
}

void build_graph_launch_device_work(const NativeIr& profile, std::int32_t db_idx, const RelationSourceTexts& texts,
                                    RuntimeDeviceRows& rows, const MatchingState& state) {
  for (const GraphLaunchOccurrenceRow& launch : profile.graph_launch_occurrences) {
    if (!source_in_range(profile, launch.source_ref_id)) {
      throw std::invalid_argument("GraphLaunchOccurrenceRow source_ref_id is out of range");
    }
    const SourceRefRow& launch_source = profile.source_refs.at(launch.source_ref_id);
    const std::string_view provider = graph_launch_provider(launch, launch_source.source_table);
    const SourceRefRow* source = &launch_source;
    std::string source_key;
    if (launch.model_execute_task_id.valid()) {
      if (launch.model_execute_task_id.value >= profile.tasks.size()) {
        throw std::invalid_argument("GraphLaunchOccurrenceRow model_execute_task_id is out of range");
      }
      const TaskRow& task = profile.tasks.at(launch.model_execute_task_id);
      if (!source_in_range(profile, task.source_ref_id)) {
        throw std::invalid_argument("graph launch model-execute task has invalid source_ref_id");
      }
      source = &profile.source_refs.at(task.source_ref_id);
      if (!task.trace_event_id.valid() || task.trace_event_id.value >= profile.trace_events.size()) {
        throw std::invalid_argument("graph launch model-execute task has invalid trace_event_id");
      }
      const TraceEventRow& event = profile.trace_events.at(task.trace_event_id);
      if (event.source_ref_id != task.source_ref_id) {
        throw std::invalid_argument("graph launch model-execute task and referenced event have different source_ref_id");
      }
      source_key = format_source_key(event.source_row_id);
    } else {
      source_key = launch.host_api_source_row_id >= 0 ? std::to_string(launch.host_api_source_row_id)
                                                      : std::to_string(launch.id.value);
    }
    DeviceWorkRow row;
    row.device_work_id = format_device_work_graph_launch_id(launch.id.value);
    row.db_idx = db_idx;
    row.provider = provider;
    row.device_id = launch.device_id;
    row.work_kind = "graph_launch";
    row.graph_launch_occurrence_id = launch.id.value;
    row.source_table = source->source_table;
    row.source_key = std::move(source_key);
    row.start_ns = launch.start_ns;
    row.end_ns = launch.end_ns;
    row.dur_us = duration_us(launch.start_ns, launch.end_ns);
    row.symbol = "graph_launch";
    row.raw_json = texts.graph_launch.at(source->id.value);
    rows.device_work.push_back(std::move(row));
    append_graph_launch_relations(profile, db_idx, rows, state, launch, rows.device_work.back().device_work_id);
  }
}

std::string prefixed_decimal(std::string_view prefix, std::uint32_t id) {
  std::string text(prefix);
  text += std::to_string(id);
  return text;
}

// The row position an id text carries after its prefix, or npos.
std::size_t position_of(std::string_view id, std::string_view prefix) {
  if (!id.starts_with(prefix) || id.size() == prefix.size()) return std::string_view::npos;
  std::size_t position = 0;
  for (const char digit : id.substr(prefix.size())) {
    if (digit < '0' || digit > '9' || position > (std::string_view::npos - 9) / 10) return std::string_view::npos;
    position = position * 10 + static_cast<std::size_t>(digit - '0');
  }
  return position;
}

template <class Row, class Field>
const Row& checked_row(const std::vector<Row>& rows, std::string_view id, std::string_view prefix, Field field,
                       const char* failure) {
  const std::size_t position = position_of(id, prefix);
  if (position >= rows.size() || rows[position].*field != id) throw std::out_of_range(failure);
  return rows[position];
}

}  // namespace

std::string format_runtime_call_id(std::uint32_t id) { return prefixed_decimal("runtime-call-", id); }
std::string format_device_work_event_id(std::uint32_t id) { return prefixed_decimal("device-work-event-", id); }
std::string format_device_work_graph_launch_id(std::uint32_t id) {
  return prefixed_decimal("device-work-graph-launch-", id);
}

std::string format_relation_source_ref_json(const SourceRefRow& row, std::string_view relation_object) {
  std::string path = row.source_path;
  std::error_code error;
  if (std::filesystem::is_regular_file(row.source_path, error) && !error) {
    const std::filesystem::path absolute = std::filesystem::absolute(row.source_path, error);
    if (!error) path = absolute.lexically_normal().string();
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

void append_runtime_device_relation(RuntimeDeviceRows& rows, std::int32_t db_idx, std::string runtime_call_id,
                                    std::string device_work_id, std::string relation_kind, std::string match_policy,
                                    std::string evidence_level, std::string support_state,
                                    std::uint32_t runtime_candidate_count, std::uint32_t device_candidate_count,
                                    std::int64_t correlation_id, std::string raw_json) {
  RuntimeDeviceRelationRow row;
  row.relation_id = "runtime-device-relation-" + std::to_string(rows.relations.size());
  row.db_idx = db_idx;
  row.runtime_call_id = std::move(runtime_call_id);
  row.device_work_id = std::move(device_work_id);
  row.relation_kind = std::move(relation_kind);
  row.match_policy = std::move(match_policy);
  row.evidence_level = std::move(evidence_level);
  row.support_state = std::move(support_state);
  row.cardinality = cardinality_word(runtime_candidate_count, device_candidate_count);
  row.runtime_candidate_count = runtime_candidate_count;
  row.device_candidate_count = device_candidate_count;
  row.correlation_id = decimal_or_empty(correlation_id);
  row.raw_json = std::move(raw_json);
  rows.relations.push_back(std::move(row));
}

const RuntimeDeviceRelationRow& relation_by_id(const RuntimeDeviceRows& rows, std::string_view relation_id) {
  return checked_row(rows.relations, relation_id, "runtime-device-relation-", &RuntimeDeviceRelationRow::relation_id,
                     "relation_id names no runtime-device relation");
}

const SidecarRuntimeCallRow& runtime_call_by_id(const RuntimeDeviceRows& rows, std::string_view runtime_call_id) {
  return checked_row(rows.runtime_calls, runtime_call_id, "runtime-call-", &SidecarRuntimeCallRow::runtime_call_id,
                     "runtime_call_id names no runtime call");
}

RuntimeDeviceRows build_runtime_device_rows(const NativeIr& profile, std::int32_t db_idx) {
  RuntimeDeviceRows rows;
  const RelationSourceTexts texts = build_relation_source_texts(profile);
  MatchingState state;
  build_runtime_call_rows(profile, db_idx, texts, rows, state);
  build_task_device_work(profile, db_idx, texts, rows, state);
  match_correlations(profile, db_idx, rows, state);
  append_unusable_runtime_calls(profile, db_idx, rows);
  build_graph_launch_device_work(profile, db_idx, texts, rows, state);
  build_anchor_runtime_relations(profile, rows);
  build_anchor_host_intervals(profile, db_idx, rows);
  return rows;
}

}  // namespace quillmoth
