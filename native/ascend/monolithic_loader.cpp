/*
 * Builds a NativeIr profile from one Ascend SQLite database in a fixed sequence of timed steps. It
 * first lists every table and view, then checks each optional table for its required columns and
 * skips the steps of any table that fails; a TASK table with incomplete columns is an error
 * instead. The string dictionary feeds the symbol table that all later loaders share. Compute and
 * communication task info are loaded before the task rows that consume them. The ACLGraph stages
 * then run in order, each reading rows appended by the stages before it.
 */
#include "ascend/monolithic_loader.hpp"

#include <optional>
#include <set>
#include <stdexcept>
#include <string_view>

#include "ascend/aclgraph_api_metadata.hpp"
#include "ascend/capture_dictionary.hpp"
#include "ascend/capture_instances.hpp"
#include "ascend/capture_stream_info.hpp"
#include "ascend/communication_ops.hpp"
#include "ascend/composition_candidates.hpp"
#include "ascend/exact_compositions.hpp"
#include "ascend/graph_replay_units.hpp"
#include "ascend/launch_activities.hpp"
#include "ascend/launch_bodies.hpp"
#include "ascend/launch_occurrences.hpp"
#include "ascend/required_columns.hpp"
#include "ascend/runtime_calls.hpp"
#include "ascend/string_dictionary.hpp"
#include "ascend/task_info.hpp"
#include "ascend/task_rows.hpp"
#include "model/timing.hpp"

namespace quillmoth::ascend_sqlite_detail {

namespace {

template <std::size_t N>
bool gate_open(const ReadOnlyDatabase& db, const AscendTableInventory& inventory, const std::string& table,
               const char* const (&columns)[N]) {
  // The column check runs only when the table is in the inventory, because && short-circuits, so
  // an absent table is never queried.
  return inventory.contains(table) && has_required_columns(db, table, columns, N);
}

}  // namespace

AscendTableInventory read_ascend_table_inventory(const ReadOnlyDatabase& db, const AscendLoadOptions& options,
                                                 NativeIr& profile) {
  AscendTableInventory inventory;
  // ORDER BY name fixes the order in which the source references are appended, so the same file
  // always yields the same SourceRefIds.
  const ProfileStatement statement(db,
                                   "SELECT name FROM sqlite_master WHERE type IN ('table', 'view') ORDER BY name");
  while (sqlite_profile_detail::step_row(statement, "failed to read Ascend SQLite inventory: ")) {
    std::string name = column_text(statement, 0);
    // Row id 0 makes the reference point at the whole table rather than at one row.
    const SourceRefId id = profile.source_refs.append({
        .source_kind = options.source_kind,
        .source_path = options.db_path,
        .source_table = name,
        .source_row_id = 0,
    });
    // try_emplace keeps the first SourceRefId if a name were seen twice; has_any_table records
    // that the loop ran at least once.
    inventory.tables.try_emplace(std::move(name), id);
    inventory.has_any_table = true;
  }
  return inventory;
}

NativeIr load_monolithic_ascend_profile(const AscendLoadOptions& options) {
  StepTimings timings;
  // When the caller supplies a database it is reused; otherwise one is opened here and owned by
  // `opened`, which lives until return, so the reference below stays valid for every step.
  std::optional<ReadOnlyDatabase> opened;
  timings.run(TimingKey::load_sqlite_open_ms, [&] {
    if (options.database == nullptr) opened.emplace(options.db_path);
  });
  const ReadOnlyDatabase& db = opened ? *opened : *options.database;
  NativeIr profile;

  AscendTableInventory inventory;
  timings.run(TimingKey::load_inventory_ms, [&] { inventory = read_ascend_table_inventory(db, options, profile); });
  // A database with no tables still gets one source reference, naming sqlite_schema, so the
  // profile is never left without a source for the file.
  if (!inventory.has_any_table) {
    profile.source_refs.append({
        .source_kind = options.source_kind,
        .source_path = options.db_path,
        .source_table = std::string("sqlite_schema"),
        .source_row_id = 0,
    });
  }
  const bool has_task = inventory.contains("TASK");
  // A missing TASK table is allowed and only skips the task-derived steps; a TASK table present
  // with incomplete columns throws invalid_argument with the path.
  if (has_task && !has_required_columns(db, "TASK", kTaskRequiredColumns, kTaskRequiredColumnCount)) {
    throw std::invalid_argument("Ascend SQLite profile has an incompatible TASK schema: " + options.db_path);
  }
  const bool string_gate = gate_open(db, inventory, "STRING_IDS", kStringIdsRequiredColumns);
  const bool compute_gate = gate_open(db, inventory, "COMPUTE_TASK_INFO", kComputeTaskInfoRequiredColumns);
  const bool communication_task_gate =
      gate_open(db, inventory, "COMMUNICATION_TASK_INFO", kCommunicationTaskInfoRequiredColumns);
  const bool cann_api_gate = gate_open(db, inventory, "CANN_API", kCannApiRequiredColumns);
  const bool communication_op_gate = gate_open(db, inventory, "COMMUNICATION_OP", kCommunicationOpRequiredColumns);

  AscendStringDictionary dictionary;
  timings.run(TimingKey::load_string_ids_ms, [&] {
    // Without STRING_IDS the dictionary stays default-constructed, yet the symbols below are built
    // over it either way.
    if (string_gate) dictionary = load_ascend_string_ids(db, profile);
  });
  // Built after the dictionary step so that it sees the loaded IDs; every later loader interns
  // through it.
  StringIdSymbols symbols(profile, dictionary);
  timings.run(TimingKey::load_runtime_calls_ms, [&] {
    if (cann_api_gate) load_cann_api_runtime_calls(db, options, symbols, inventory.source_ref("CANN_API"));
  });
  ComputeTaskInfoMap compute_info;
  timings.run(TimingKey::load_compute_info_ms, [&] {
    if (compute_gate) compute_info = load_compute_task_info(db, options, symbols);
  });
  AclGraphCannApiMetadata metadata;
  timings.run(TimingKey::load_cann_api_metadata_ms, [&] {
    // metadata later supplies the capture slots, launch batches and execute calls; it stays
    // default-constructed when the CANN_API gate is closed.
    if (cann_api_gate) metadata = load_aclgraph_cann_api_metadata(db, dictionary);
  });
  CommunicationTaskInfoMap communication_info;
  timings.run(TimingKey::load_communication_task_info_ms, [&] {
    if (!communication_task_gate) return;
    // taskType is an optional column, so the loader is told whether it exists rather than assuming
    // it.
    const bool has_task_type = ascend_table_has_column(db, "COMMUNICATION_TASK_INFO", "taskType");
    communication_info = load_communication_task_info(db, symbols, has_task_type);
  });

  StreamIdCache streams;
  ConnectionTaskIndex connections;
  timings.run(TimingKey::load_task_rows_ms, [&] {
    if (!has_task) return;
    CommunicationOpPreview operations;
    // The communication op preview is read before the task rows so that its connection ids and
    // operation count are available to them. The connection index is filled here and read again by
    // the communication op step.
    if (communication_op_gate) operations = preview_communication_ops(db);
    connections = ConnectionTaskIndex(std::move(operations.connection_ids));
    load_ascend_task_rows(db, options, symbols, streams, connections, compute_info, communication_info,
                          inventory.source_ref("TASK"), operations.operation_count);
    // Only the task row loader reads these maps, so they are reset right after it to release their
    // memory.
    compute_info = ComputeTaskInfoMap();
    communication_info = CommunicationTaskInfoMap();
  });
  // Runs after the task rows because it reuses the streams and connections those rows filled.
  timings.run(TimingKey::load_communication_op_rows_ms, [&] {
    if (!communication_op_gate) return;
    load_communication_op_rows(db, symbols, streams, connections, inventory.source_ref("COMMUNICATION_OP"),
                               ascend_table_has_column(db, "COMMUNICATION_OP", "opType"),
                               ascend_table_has_column(db, "COMMUNICATION_OP", "deviceId"));
  });

  // ACLGraph reconstruction: capture records, captured graphs, their
  // launches on the device, the launch bodies, the host launch batches, the
  // patterns the launches repeat and the graph replay units.
  const SourceRefId host_api_source = cann_api_gate ? inventory.source_ref("CANN_API") : SourceRefId();
  const std::string stream_info_path = locate_stream_info_db(options.db_path);
  // The usability check runs outside any timed step; when it fails, capture stays empty apart from
  // what CANN_API adds below.
  const bool stream_info_usable = capture_stream_info_usable(stream_info_path, *options.diagnostics);
  CaptureStreamInformation capture;
  timings.run(TimingKey::load_stream_info_capture_ms, [&] {
    if (stream_info_usable) capture = load_capture_stream_info_or_empty(stream_info_path, *options.diagnostics);
  });
  timings.run(TimingKey::load_cann_api_capture_slots_ms, [&] {
    if (!cann_api_gate) return;
    // CANN_API capture slots replace any slots from the stream info, and the dictionary is
    // re-rendered from them. metadata.capture_slots is left moved-from.
    capture.capture_slots = std::move(metadata.capture_slots);
    capture.capture_dictionary = render_capture_dictionary(capture.capture_slots, capture.capture_group_size);
  });
  CapturedGraphLookup captured;
  timings.run(TimingKey::load_aclgraph_capture_instances_ms, [&] {
    // With no model captures no capture source reference is appended and captured stays empty.
    if (capture.model_captures.empty()) return;
    const SourceRefId capture_source = profile.source_refs.append({
        .source_kind = options.source_kind,
        .source_path = stream_info_path,
        .source_table = std::string("CaptureStreamInfo"),
        .source_row_id = 0,
    });
    captured = build_captured_graph_instances(profile, capture, capture_source, host_api_source);
  });
  timings.run(TimingKey::load_aclgraph_launch_occurrences_ms, [&] {
    // Depends only on TASK; the lookup may be empty, in which case launches are still recorded
    // without a captured graph.
    if (has_task) build_aclgraph_launch_occurrences(profile, streams, captured, metadata, host_api_source);
  });
  LaunchesWithoutBodyCapability launches_without_body_capability;
  timings.run(TimingKey::load_aclgraph_launch_bodies_ms, [&] {
    // Runs unconditionally and returns the launches lacking body evidence; the replay unit step
    // uses them to exclude devices.
    launches_without_body_capability = build_aclgraph_launch_bodies(profile, compute_gate, communication_task_gate);
  });
  timings.run(TimingKey::load_aclgraph_launch_activities_ms, [&] {
    if (cann_api_gate) build_aclgraph_launch_activities(profile, metadata.launch_batches, host_api_source);
  });
  timings.run(TimingKey::load_replay_composition_candidates_ms, [&] {
    find_replay_composition_candidates(profile, launches_without_body_capability);
  });
  // A device gets its replay units from its exact compositions or, failing
  // those and when every launch of it has usable body evidence, from the
  // tasks on its capture streams; never from both.
  timings.run(TimingKey::load_aclgraph_replay_units_ms, [&] {
    // Example: capture streams exist on devices 0, 1 and 2, device 0 has exact compositions and a
    // launch on device 2 lacks body evidence; only device 1 then gets units from its capture
    // streams.
    const std::set<std::uint32_t> exact_devices =
        recognize_exact_replay_compositions(profile, options.source_kind, options.db_path);
    CaptureStreamsByDevice remaining = capture.capture_streams_by_device;
    for (const std::uint32_t device : exact_devices) remaining.erase(device);
    for (const GraphLaunchOccurrenceId launch : launches_without_body_capability) {
      remaining.erase(profile.graph_launch_occurrences.at(launch).device_id);
    }
    // With no device left no unit source reference is appended.
    if (remaining.empty()) return;
    const SourceRefId unit_source = profile.source_refs.append({
        .source_kind = options.source_kind,
        .source_path = stream_info_path,
        .source_table = std::string(kAclGraphReplayUnitSource),
        .source_row_id = 0,
    });
    build_graph_replay_units(profile, remaining, metadata.execute_calls, unit_source, capture.capture_group_size,
                             capture.capture_dictionary);
  });

  // Timings are written only when requested, and only after every step has run.
  if (options.timings) timings.write_to(*options.diagnostics);
  return profile;
}

}  // namespace quillmoth::ascend_sqlite_detail
