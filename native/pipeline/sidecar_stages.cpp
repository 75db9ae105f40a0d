/*
 * Defines the stages of a sidecar run and the table that orders them. Each stage is a function
 * over one SidecarRun. Builder stages leave rows in its fields, writer stages turn those rows into
 * tables at run.out, and a stage that is a field's last reader resets that field to free its
 * memory. The table's order carries these dependencies: the metadata is written only after the
 * symbol and runtime stages have appended to it, and structures are released only after the
 * collectives have read the rows built from them. Callers look stages up by name to run or replace
 * their action.
 */
#include "pipeline/sidecar_stages.hpp"

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "evidence_roles/evidence_role_stage.hpp"
#include "model/timing.hpp"
#include "pipeline/compatibility_sidecar.hpp"
#include "pipeline/evidence_role_configuration.hpp"
#include "pipeline/graph_tables.hpp"
#include "pipeline/position_tables.hpp"
#include "pipeline/report_tree_tables.hpp"
#include "pipeline/run_metadata.hpp"
#include "pipeline/semantic_tree_tables.hpp"
#include "pipeline/structural_views.hpp"
#include "pipeline/symbol_normalization_tables.hpp"
#include "relations/global_collective_rows.hpp"
#include "replay/exact_graph_rows.hpp"
#include "replay/graph_replay_rows.hpp"
#include "replay/replay_body_pattern_tables.hpp"
#include "replay/replay_cost_tables.hpp"
#include "writers/event_reconciliation_tables.hpp"
#include "writers/anchor_cost_writer.hpp"
#include "writers/collective_writers.hpp"
#include "writers/metadata_writer.hpp"
#include "writers/runtime_device_writers.hpp"
#include "writers/structural_order_writer.hpp"
#include "writers/timeline_writers.hpp"

namespace quillmoth {

namespace {

// The symbol rows are kept in the run until the anchor_rows stage writes and empties them. Only
// their metadata is recorded now.
void build_symbol_rows_stage(SidecarRun& run) {
  run.symbol_rows = build_anchor_symbol_normalizations(run.profile, run.options.db_index);
  append_symbol_normalization_metadata(run.metadata, run.symbol_rows);
}

// Appends to run.metadata, so this stage must run before runtime_device_write, which writes the
// metadata table once.
void build_runtime_rows_stage(SidecarRun& run) {
  run.runtime_rows = build_runtime_device_rows(run.profile, run.options.db_index);
  append_runtime_device_metadata(run.metadata, run.runtime_rows);
}

void write_metadata_and_runtime_device_tables_stage(SidecarRun& run) {
  write_metadata_table(run.out, run.metadata);
  write_runtime_device_tables(run.out, run.runtime_rows);
  // The runtime rows have no later reader, so they are emptied as soon as their tables are
  // written.
  run.runtime_rows = {};
}

void build_timeline_rows_stage(SidecarRun& run) {
  // The timeline stays in the run after its tables are written, because the collectives stage
  // reads its events. It is released by release_structures.
  run.timeline = build_timeline_event_rows(run.profile, run.options.db_index);
}

void write_timeline_tables_stage(SidecarRun& run) {
  write_event_table(run.out, run.timeline.events);
  write_event_source_table(run.out, run.timeline.sources);
}

// Graph replays, exact graph launches, replay costs and replay bodies, each
// built and written in turn.
void write_graph_rows_stage(SidecarRun& run) {
  const AnalysisOptions& options = run.options;
  write_graph_replay_tables(run.out, build_graph_replay_rows(run.profile, options.source_kind, options.db_index));
  write_exact_graph_tables(run.out, build_exact_graph_rows(run.profile, options.source_kind, options.db_index));
  // The exact replay validation is done once and shared by the replay cost tables and the replay
  // body tables.
  const ExactReplayAnalysis replay_analysis = validate_exact_replay_units(run.profile);
  write_replay_cost_tables(run.out, run.profile, replay_analysis, options.db_index);
  const ReplayBodyRecoveryConfig replay_body{0, options.target_nodes_per_chunk, options.worker_count,
                                             options.full_discovery_cap, 10000};
  write_replay_body_pattern_tables(run.out, run.profile, replay_analysis, options.db_index, replay_body);
}

void write_anchor_rows_stage(SidecarRun& run) {
  // The anchor rows are kept for the collectives stage. The symbol rows, written here, have no
  // reader after this stage.
  run.anchor_rows = build_sidecar_anchor_rows(run.profile, run.options.db_index);
  write_anchor_table(run.out, run.anchor_rows);
  write_event_reconciliation_tables(run.out, run.profile, run.options.db_index);
  write_symbol_normalization_tables(run.out, run.symbol_rows);
  run.symbol_rows = {};
}

// Without auxiliary attribution every later stage reads empty windows.
void write_aux_rows_stage(SidecarRun& run) {
  if (run.options.loop_tree_aux) {
    run.windows = build_attributed_anchor_windows(run.profile, rule_policy_set_of(run.config), run.options.db_index);
  }
  // The aux and cost breakdown tables are written even when no windows were built, in which case
  // they come from the empty default windows.
  write_anchor_aux_tables(run.out, run.windows);
  write_anchor_cost_breakdown_table(run.out, build_anchor_cost_breakdown(run.profile, run.windows));
}

// Imports the context files into the output; under a step partition the
// context must assign some work.
void import_scheduler_context_stage(SidecarRun& run) {
  const SchedulerContextOperations& operations = run.pipeline.scheduler_context;
  // The operations take const std::string&, so the output path view is copied once.
  const std::string out(run.out);
  if (!run.options.context_paths.empty()) operations.import(out, run.options.context_paths);
  // Step partition maps are loaded only when the match rules partition by something. An empty
  // result then throws, so a partitioned run never recovers structures without assigned steps.
  if (run.options.match_rules.partition_by.empty()) return;
  run.recovery.step_partition_map = operations.load_step_partition_maps(out);
  if (run.recovery.step_partition_map.empty()) {
    throw std::invalid_argument("scheduler_step partition requires supported, closed step/device evidence");
  }
}

// Returns the input's structures only when the pipeline supplies them and no step partition map
// was loaded. Otherwise it recovers them from the profile with run.recovery and stores them in
// run.recovered, which owns them. Either way the returned reference must not be used after
// release_structures.
const std::vector<DeviceStructureResult>& device_structures(SidecarRun& run) {
  if (run.pipeline.input_structures && run.recovery.step_partition_map.empty()) {
    return run.pipeline.input_structures();
  }
  run.recovered = recover_device_structures(run.profile, run.recovery);
  return *run.recovered;
}

// The report tree, anchor tree and Positions of every device, the trees
// named after their device when there are several. The node-anchor rows, one
// per token and covering occurrence, are made from the device's structure
// and stay lists made when read, device after device.
void write_structural_rows_stage(SidecarRun& run) {
  const std::vector<DeviceStructureResult>& devices = device_structures(run);
  // Trees and positions are qualified by device only when there is more than one device. For
  // example, device_id 3 names its anchor tree "native-report-tree-d3".
  const bool device_qualified = devices.size() > 1;
  const std::uint32_t db_idx = run.recovery.db_index;
  // The aux link index is built once from the windows and shared by every device's builders. With
  // loop_tree_aux off, it indexes empty windows.
  const AuxLinkIndex aux_links = index_aux_links_by_anchor(run.windows);
  std::vector<SourcedRowList<VizNodeAnchorRow>> node_anchors;
  std::vector<SourcedRowList<AnchorPrimaryNodeRow>> primary_nodes;
  for (const DeviceStructureResult& device : devices) {
    std::string tree_name = "native-report-tree";
    if (device_qualified) tree_name += "-d" + std::to_string(device.device_id);
    // The report tree passes the fixed label "native_report_tree", while the anchor tree and
    // positions take the device-qualified tree_name.
    NativeReportTree tree = build_native_report_tree(device.graph, device.tokens, aux_links, db_idx,
                                                     "native_report_tree", device_qualified, false);
    VizNodeAnchorRows anchored = make_viz_node_anchor_rows(device.graph, device.tokens, aux_links, db_idx,
                                                           "native_report_tree", device_qualified);
    // Each device's node-anchor lists are collected separately and concatenated once after the
    // loop, instead of growing one list per device.
    node_anchors.push_back(std::move(anchored.node_anchors));
    primary_nodes.push_back(std::move(anchored.primary_nodes));
    // run.tree, run.anchor_tree and run.positions accumulate across devices, so each device's rows
    // follow the previous device's.
    append_rows(run.tree.nodes, tree.nodes);
    append_rows(run.tree.edges, tree.edges);
    append_rows(run.tree.loops, tree.loops);
    AnchorTree anchor_tree = build_anchor_tree(device.graph, device.tokens, aux_links, db_idx, tree_name,
                                               "anchor_tree", device_qualified);
    append_rows(run.anchor_tree.trees, anchor_tree.trees);
    append_rows(run.anchor_tree.nodes, anchor_tree.nodes);
    append_rows(run.anchor_tree.edges, anchor_tree.edges);
    run.positions.append(
        build_position_model(device.graph, device.tokens, db_idx, tree_name, "anchor_tree", device_qualified));
  }
  run.node_anchors = {concatenated_rows(std::move(node_anchors)), concatenated_rows(std::move(primary_nodes))};
  // The report tree and node-anchor tables are written once, after every device is built. The
  // anchor tree and positions wait for the semantic stage.
  write_loop_viz_node_tables(run.out, run.tree);
  write_viz_node_anchor_tables(run.out, run.node_anchors);
}

// The one database being written is the whole run: its member rows go to
// the link table.
void write_collectives_stage(SidecarRun& run) {
  const AnalysisOptions& options = run.options;
  // When no label or name is given, the file name of the output, or of the source, is used,
  // falling back to "native_sidecar.db" or "quillmoth_run".
  const std::string db_name =
      options.db_label.empty() ? file_name_or_default(run.out, "native_sidecar.db") : options.db_label;
  const std::string run_name =
      options.run_name.empty() ? file_name_or_default(options.source_path, "quillmoth_run") : options.run_name;
  const std::vector<CollectiveTagMemberInput> inputs = {{db_name, options.db_index, 0,
                                                         sourced_rows(run.timeline.events),
                                                         sourced_rows(run.anchor_rows), run.tree.nodes,
                                                         run.node_anchors.node_anchors}};
  const GlobalCollectiveRows rows = build_global_collective_rows(inputs, {run_name, options.expected_world_size});
  // Only the member rows of the global collective rows are written by this stage.
  write_collective_global_link_table(run.out, rows.member_rows);
}

// The event, anchor and node-anchor rows have had their last reader, and
// with the node-anchor rows the devices' structures.
void release_structures_stage(SidecarRun& run) {
  // Must run after structural_rows and collectives and before any stage that reads these fields.
  // The anchor tree and positions are not released here, since the semantic stage still needs
  // them.
  run.timeline = {};
  run.anchor_rows = {};
  run.node_anchors = {};
  run.recovered.reset();
  if (run.pipeline.release_input_structures) run.pipeline.release_input_structures();
  // Records that the structures are gone, so a device_structures reference from earlier must not
  // be used from here on.
  run.structures_released = true;
}

// The Position model has no reader after its tables.
void write_semantic_rows_and_views_stage(SidecarRun& run) {
  write_semantic_tree_table(run.out, run.anchor_tree.trees);
  // Each writer opens its own transaction, so the tree table and the node and edge tables are
  // committed separately.
  write_semantic_node_tables(run.out, collect_semantic_tree_rows(run.anchor_tree));
  // std::exchange moves the Position model out and leaves an empty model in the run, freeing it
  // once its tables are written.
  write_position_sidecar_tables(run.out, std::exchange(run.positions, PositionModel()));
  if (!run.options.structural_views_enabled) return;
  // The diagnostics pointer is dereferenced without a check, so it must be set whenever structural
  // views are enabled.
  DiagnosticsSink& diagnostics = *run.options.diagnostics;
  run_timed(run.options.timings, diagnostics, TimingKey::structural_views_ms,
            [&] { create_structural_views(run.out, run.options.timings, diagnostics); });
}

void write_evidence_roles_stage(SidecarRun& run) {
  const AnalysisOptions& options = run.options;
  if (options.loop_tree_aux) {
    materialize_evidence_roles(run.out, run.profile, run.config, options.db_index, run.windows, options.timings,
                               *options.diagnostics);
  } else {
    // Without auxiliary attribution, the other overload is called with false in place of the
    // windows.
    materialize_evidence_roles(run.out, run.profile, run.config, options.db_index, false, options.timings,
                               *options.diagnostics);
  }
}

void write_structural_order_rows_stage(SidecarRun& run) {
  write_structural_order(run.out, run.profile, run.config.host_launch_order);
}

// These predicates serve as the `runs` condition of their stages in the table below.
bool source_embedded(const SidecarRun& run) { return run.options.source_embedded; }
bool collectives_enabled(const SidecarRun& run) { return run.options.collectives_enabled; }

// A template so that the same linear search returns a const stage for stage_action and a mutable
// one for replace_stage. The first stage with the name wins.
template <class Pipeline>
auto& find_stage(Pipeline& pipeline, std::string_view name) {
  for (auto& stage : pipeline.stages) {
    if (stage.name == name) return stage;
  }
  throw std::logic_error("no pipeline stage named " + std::string(name));
}

}  // namespace

const std::vector<PipelineStage>& compatibility_pipeline_stages() {
  // Built once on first call. Each SidecarPipeline copies it by default, so changes through
  // replace_stage touch only that pipeline's copy. Three stages have no timing key of their own.
  static const std::vector<PipelineStage> stages = {
      {"symbol_rows", TimingKey::sidecar_symbol_rows_ms, nullptr, build_symbol_rows_stage},
      {"runtime_device_rows", TimingKey::runtime_device_rows_ms, nullptr, build_runtime_rows_stage},
      {"runtime_device_write", TimingKey::runtime_device_write_ms, nullptr, write_metadata_and_runtime_device_tables_stage},
      {"timeline_rows", TimingKey::sidecar_timeline_rows_ms, nullptr, build_timeline_rows_stage},
      {"timeline_write", TimingKey::sidecar_timeline_write_ms, nullptr, write_timeline_tables_stage},
      {"graph_rows", TimingKey::sidecar_graph_rows_write_ms, nullptr, write_graph_rows_stage},
      {"anchor_rows", TimingKey::sidecar_anchor_rows_write_ms, nullptr, write_anchor_rows_stage},
      {"aux_rows", TimingKey::sidecar_aux_rows_write_ms, nullptr, write_aux_rows_stage},
      {"scheduler_context", std::nullopt, source_embedded, import_scheduler_context_stage},
      {"structural_rows", TimingKey::sidecar_structural_rows_write_ms, nullptr, write_structural_rows_stage},
      {"collectives", TimingKey::sidecar_collective_rows_write_ms, collectives_enabled, write_collectives_stage},
      {"release_structures", std::nullopt, nullptr, release_structures_stage},
      {"semantic_rows_views", TimingKey::sidecar_semantic_rows_views_ms, nullptr, write_semantic_rows_and_views_stage},
      {"evidence_roles", TimingKey::sidecar_evidence_role_ms, nullptr, write_evidence_roles_stage},
      {"structural_order", std::nullopt, nullptr, write_structural_order_rows_stage},
  };
  return stages;
}

const std::function<void(SidecarRun&)>& stage_action(const SidecarPipeline& pipeline, std::string_view name) {
  // The reference points into the pipeline's stage vector, so it stays valid only while that
  // vector is not changed.
  return find_stage(pipeline, name).run;
}

void replace_stage(SidecarPipeline& pipeline, std::string_view name, std::function<void(SidecarRun&)> action) {
  // Only the action is swapped. The stage keeps its position, timing key and run condition.
  find_stage(pipeline, name).run = std::move(action);
}

}  // namespace quillmoth
