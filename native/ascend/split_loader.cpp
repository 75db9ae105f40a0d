#include "ascend/split_loader.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ascend/capture_dictionary.hpp"
#include "ascend/capture_instances.hpp"
#include "ascend/capture_stream_info.hpp"
#include "ascend/composition_candidates.hpp"
#include "ascend/exact_compositions.hpp"
#include "ascend/launch_activities.hpp"
#include "ascend/launch_bodies.hpp"
#include "ascend/launch_occurrences.hpp"
#include "ascend/split_api_calls.hpp"
#include "ascend/split_communication_ops.hpp"
#include "ascend/split_inventory.hpp"
#include "ascend/split_tables.hpp"
#include "ascend/split_task_rows.hpp"

namespace quillmoth {

namespace {

using namespace ascend_sqlite_detail;

// The optional tables a split profile is expected to have, in the order the
// warning names the missing ones.
constexpr std::string_view kOptionalSplitTables[] = {"ApiData", "HostTask", "TaskInfo"};

void check_device_task_tables(const std::vector<const SplitTableInventory*>& device_tasks,
                              const std::string& directory) {
  if (device_tasks.empty()) {
    throw std::invalid_argument(
        "split SQLite profile is missing required device_*/sqlite/ascend_task.db:AscendTask table: " + directory);
  }
  for (const SplitTableInventory* table : device_tasks) {
    if (!split_table_is_usable(table, kAscendTaskRequiredColumns)) {
      throw std::invalid_argument("split SQLite profile has an incompatible AscendTask schema: " +
                                  table->database_path);
    }
  }
}

void warn_of_split_fallback(const std::vector<SplitTableInventory>& inventory, const AscendLoadOptions& options) {
  std::string line = "using Ascend split SQLite fallback: " + options.db_path;
  std::string missing;
  for (const std::string_view table : kOptionalSplitTables) {
    if (find_split_table(inventory, table) == nullptr) {
      missing += ' ';
      missing += table;
    }
  }
  if (!missing.empty()) line += " (missing optional tables:" + missing + ")";
  options.diagnostics->warning(line);
}

// One SourceRefRow per table of the directory, in inventory order, also for
// tables no step reads.
SplitSourceRefMap register_split_sources(const std::vector<SplitTableInventory>& inventory,
                                         const AscendLoadOptions& options, NativeIr& profile) {
  SplitSourceRefMap source_refs;
  for (const SplitTableInventory& table : inventory) {
    const SourceRefId id =
        profile.source_refs.append({
            .source_kind = options.source_kind,
            .source_path = table.database_path,
            .source_table = table.table_name,
            .source_row_id = 0,
        });
    source_refs.try_emplace(split_source_key(table), id);
    if (options.timings) {
      options.diagnostics->inventory("split_inventory db=" + table.database_path + " table=" + table.table_name +
                                     " rows=" + std::to_string(table.row_count));
    }
  }
  return source_refs;
}

// At most as many collectives as rows of the larger operator table kind.
std::size_t operator_row_bound(const std::vector<SplitTableInventory>& inventory) {
  std::size_t hccl_op = 0;
  std::size_t single_device = 0;
  for (const SplitTableInventory& table : inventory) {
    if (table.table_name == "HCCLOP") hccl_op += static_cast<std::size_t>(table.row_count);
    if (table.table_name == "HCCLOpSingleDevice") single_device += static_cast<std::size_t>(table.row_count);
  }
  return std::max(hccl_op, single_device);
}

// What the ACLGraph reconstruction reads of a split profile.
struct SplitAclGraphEvidence {
  bool has_compute_task_information = false;        // a usable TaskInfo
  bool has_communication_task_information = false;  // HCCLTaskSingleDevice tables, all usable
  AclGraphCannApiMetadata metadata;                 // from the ApiData calls
  SourceRefId api_data_source_ref;                  // in place of the CANN_API source; invalid without ApiData
  const SplitTableInventory* capture_stream_info = nullptr;  // the first CaptureStreamInfo table
  SourceRefId capture_stream_info_source_ref;
};

// The monolithic loader's ACLGraph steps on the split evidence, in their
// order. The capture records come from the directory's own
// CaptureStreamInfo table; like a stream_info.db beside a monolithic
// database it is optional evidence, so an unreadable one is ignored with a
// warning. Launch occurrences are always built (the AscendTask tables are
// required), launch activities only with ApiData. Replay units come only
// from exact compositions, with the directory as their source path: a split
// profile has no stream_info.db of its own to cut capture streams from.
void reconstruct_split_aclgraph(NativeIr& profile, const StreamIdCache& streams, SplitAclGraphEvidence& evidence,
                                const AscendLoadOptions& options) {
  CaptureStreamInformation capture;
  if (evidence.capture_stream_info != nullptr) {
    const std::string& path = evidence.capture_stream_info->database_path;
    if (capture_stream_info_usable(path, *options.diagnostics)) {
      capture = load_capture_stream_info_or_empty(path, *options.diagnostics);
    }
  }
  capture.capture_slots = std::move(evidence.metadata.capture_slots);
  capture.capture_dictionary = render_capture_dictionary(capture.capture_slots, capture.capture_group_size);

  CapturedGraphLookup captured;
  if (!capture.model_captures.empty()) {
    captured = build_captured_graph_instances(profile, capture, evidence.capture_stream_info_source_ref,
                                              evidence.api_data_source_ref);
  }
  build_aclgraph_launch_occurrences(profile, streams, captured, evidence.metadata, evidence.api_data_source_ref);
  const LaunchesWithoutBodyCapability launches_without_body_capability = build_aclgraph_launch_bodies(
      profile, evidence.has_compute_task_information, evidence.has_communication_task_information);
  if (evidence.api_data_source_ref.valid()) {
    build_aclgraph_launch_activities(profile, evidence.metadata.launch_batches, evidence.api_data_source_ref);
  }
  find_replay_composition_candidates(profile, launches_without_body_capability);
  recognize_exact_replay_compositions(profile, options.source_kind, options.db_path);
}

}  // namespace

NativeIr load_ascend_split_profile(const AscendLoadOptions& options) {
  const std::vector<SplitTableInventory> inventory = inventory_split_profile_databases(options.db_path);
  const std::vector<const SplitTableInventory*> device_tasks = find_split_tables(inventory, "AscendTask");
  check_device_task_tables(device_tasks, options.db_path);
  warn_of_split_fallback(inventory, options);

  NativeIr profile;
  const SplitSourceRefMap source_refs = register_split_sources(inventory, options, profile);
  SplitAclGraphEvidence evidence;

  StreamIdCache streams;
  {
    // The name maps and task records are released before the host calls load.
    const SplitTableInventory* task_info_table = find_split_table(inventory, "TaskInfo");
    evidence.has_compute_task_information = split_table_is_usable(task_info_table, kTaskInfoRequiredColumns);
    const SplitTaskInfoMap task_info =
        load_split_task_info(evidence.has_compute_task_information ? task_info_table : nullptr, profile);

    const std::vector<const SplitTableInventory*> hccl_task_tables =
        find_split_tables(inventory, "HCCLTaskSingleDevice");
    const std::vector<const SplitTableInventory*> usable_hccl_task_tables =
        select_usable_split_tables(hccl_task_tables, kHcclTaskSingleDeviceRequiredColumns);
    evidence.has_communication_task_information =
        !hccl_task_tables.empty() && usable_hccl_task_tables.size() == hccl_task_tables.size();
    const SplitHcclTaskMap hccl_tasks = load_split_hccl_task_info(usable_hccl_task_tables, profile);

    const SplitTableInventory* host_task_table = find_split_table(inventory, "HostTask");
    const SplitHostTaskTypes host_task_types = load_split_host_task_types(
        split_table_is_usable(host_task_table, kHostTaskRequiredColumns) ? host_task_table : nullptr);

    const SplitTaskRecords records = load_split_task_rows(device_tasks, source_refs, task_info, hccl_tasks,
                                                          host_task_types, profile, streams,
                                                          operator_row_bound(inventory));
    load_split_communication_ops(inventory, source_refs, group_split_communication_tasks(records), profile,
                                 streams);
  }

  const SplitTableInventory* api_data = find_split_table(inventory, "ApiData");
  if (split_table_is_usable(api_data, kApiDataRequiredColumns)) {
    evidence.api_data_source_ref = lookup_split_source_ref(source_refs, api_data);
    load_split_api_runtime_calls(api_data, evidence.api_data_source_ref, profile);
    evidence.metadata = load_split_api_metadata(api_data, evidence.api_data_source_ref, profile);
  }
  evidence.capture_stream_info = find_split_table(inventory, "CaptureStreamInfo");
  evidence.capture_stream_info_source_ref = lookup_split_source_ref(source_refs, evidence.capture_stream_info);
  reconstruct_split_aclgraph(profile, streams, evidence, options);
  return profile;
}

}  // namespace quillmoth
