#include "pipeline/compatibility_sidecar.hpp"

#include <stdexcept>
#include <utility>

#include "model/timing.hpp"
#include "pipeline/evidence_role_configuration.hpp"
#include "pipeline/run_metadata.hpp"

namespace quillmoth {

namespace {

// Writes a stage's time when timing lines are asked for.
class StageTimer {
 public:
  explicit StageTimer(const AnalysisOptions& options) : options_(options) {}
  void done(TimingKey key) const {
    if (options_.timings) options_.diagnostics->timing(key, watch_.elapsed_ms());
  }

 private:
  const AnalysisOptions& options_;
  Stopwatch watch_;
};

// The trees of every device, each device's rows after the previous one's.
struct StructuralRows {
  LoopVizNodeRows tree;
  VizNodeAnchorRows node_anchors;
  AnchorTree anchor_tree;
};

void append_report_tree(StructuralRows& rows, NativeReportTree& device) {
  append_rows(rows.tree.nodes, device.nodes);
  append_rows(rows.tree.edges, device.edges);
  append_rows(rows.tree.loops, device.loops);
}

void append_anchor_tree(StructuralRows& rows, AnchorTree&& device) {
  append_rows(rows.anchor_tree.trees, device.trees);
  append_rows(rows.anchor_tree.nodes, device.nodes);
  append_rows(rows.anchor_tree.edges, device.edges);
}

StructuralRows write_structural_rows(std::string_view out, const NativeIr& profile, const AnalysisOptions& recovery,
                                     const AnchorWindows& windows, SidecarStages& stages) {
  StructuralRows rows;
  const std::vector<DeviceStructureResult>& devices = stages.recover_device_structures(profile, recovery);
  const bool device_qualified = devices.size() > 1;
  // The node-anchor rows, one per token and covering occurrence, stay
  // lists made when read, device after device.
  std::vector<SourcedRowList<VizNodeAnchorRow>> node_anchors;
  std::vector<SourcedRowList<AnchorPrimaryNodeRow>> primary_nodes;
  for (const DeviceStructureResult& device : devices) {
    DeviceTreeRequest request{&device, &windows, recovery.db_index, "native-report-tree", device_qualified};
    if (device_qualified) request.tree_name += "-d" + std::to_string(device.device_id);
    NativeReportTree tree = stages.build_native_report_tree(request);
    VizNodeAnchorRows anchored = stages.take_viz_node_anchor_rows(request, tree);
    node_anchors.push_back(std::move(anchored.node_anchors));
    primary_nodes.push_back(std::move(anchored.primary_nodes));
    append_report_tree(rows, tree);
    append_anchor_tree(rows, stages.build_anchor_tree(request));
    stages.add_device_positions(request);
  }
  rows.node_anchors = {concatenated_rows(std::move(node_anchors)), concatenated_rows(std::move(primary_nodes))};
  stages.write_loop_viz_node_tables(out, rows.tree);
  stages.write_viz_node_anchor_tables(out, rows.node_anchors);
  return rows;
}

}  // namespace

std::string file_name_or_default(std::string_view path, std::string_view fallback) {
  const std::size_t separator = path.find_last_of("/\\");
  if (path.empty()) return std::string(fallback);
  if (separator == std::string_view::npos) return std::string(path);
  const std::string_view name = path.substr(separator + 1);
  return std::string(name.empty() ? fallback : name);
}

void materialize_compatibility_sidecar(std::string_view out, const NativeIr& profile, const AnalysisOptions& options,
                                       SidecarStages& stages) {
  const std::uint32_t db_idx = options.db_index;
  const EvidenceRoleConfig config = build_evidence_role_config(options.rules);
  check_evidence_role_config_value("evidence_role_policy_id", options.evidence_role_policy_id,
                                   config.policy.policy_id);
  check_evidence_role_config_value("evidence_role_policy_version", options.evidence_role_policy_version,
                                   config.policy.policy_version);
  check_evidence_role_config_value("evidence_role_manifest_sha256", options.evidence_role_manifest_sha256,
                                   config.policy.manifest_sha256);

  std::vector<MetadataEntry> metadata = build_run_metadata(options, profile, config);

  StageTimer symbol_timer(options);
  SymbolNormalizationRows symbol_rows = stages.build_symbol_normalizations(profile, db_idx);
  symbol_timer.done(TimingKey::sidecar_symbol_rows_ms);
  append_symbol_normalization_metadata(metadata, symbol_rows);

  {
    StageTimer build_timer(options);
    RuntimeDeviceRows runtime_rows = stages.build_runtime_device_rows(profile, db_idx);
    build_timer.done(TimingKey::runtime_device_rows_ms);
    append_runtime_device_metadata(metadata, runtime_rows);
    StageTimer write_timer(options);
    stages.write_metadata_table(out, metadata);
    stages.write_runtime_device_tables(out, runtime_rows);
    write_timer.done(TimingKey::runtime_device_write_ms);
  }

  StageTimer timeline_timer(options);
  TimelineEventRows timeline = stages.build_timeline_event_rows(profile, db_idx);
  timeline_timer.done(TimingKey::sidecar_timeline_rows_ms);
  StageTimer timeline_write_timer(options);
  stages.write_event_table(out, timeline.events);
  stages.write_event_source_table(out, timeline.sources);
  timeline_write_timer.done(TimingKey::sidecar_timeline_write_ms);

  StageTimer graph_timer(options);
  const ReplayBodyRecoveryConfig replay_body{0, options.target_nodes_per_chunk, options.worker_count,
                                             options.full_discovery_cap, 10000};
  stages.write_graph_rows(out, profile, options.source_kind, db_idx, replay_body);
  graph_timer.done(TimingKey::sidecar_graph_rows_write_ms);

  StageTimer anchor_timer(options);
  SidecarAnchorRowList anchor_rows = stages.build_sidecar_anchor_rows(profile, db_idx);
  stages.write_anchor_table(out, anchor_rows);
  stages.write_event_reconciliation_tables(out, profile, db_idx);
  stages.write_symbol_normalization_tables(out, symbol_rows);
  symbol_rows = {};
  anchor_timer.done(TimingKey::sidecar_anchor_rows_write_ms);

  StageTimer aux_timer(options);
  const AnchorWindows windows =
      options.loop_tree_aux ? stages.build_attributed_anchor_windows(profile, config, db_idx) : AnchorWindows{};
  stages.write_anchor_aux_tables(out, windows);
  stages.write_anchor_cost_breakdown_table(out, stages.build_anchor_cost_breakdown(profile, windows));
  aux_timer.done(TimingKey::sidecar_aux_rows_write_ms);

  // Structure recovery reads the configuration in place of the rule set,
  // and under a scheduler-step partition the steps the context assigns.
  AnalysisOptions recovery = options;
  recovery.rules = rule_policy_set_of(config);
  if (options.source_embedded) {
    stages.import_scheduler_context(out, options.context_paths);
    if (!options.match_rules.partition_by.empty()) {
      recovery.step_partition_map = stages.load_step_partition_maps(out);
      if (recovery.step_partition_map.empty()) {
        throw std::invalid_argument("scheduler_step partition requires supported, closed step/device evidence");
      }
    }
  }

  StageTimer structural_timer(options);
  StructuralRows structural = write_structural_rows(out, profile, recovery, windows, stages);
  structural_timer.done(TimingKey::sidecar_structural_rows_write_ms);

  if (options.collectives_enabled) {
    StageTimer collective_timer(options);
    const CollectiveStageInput input{
        options.db_label.empty() ? file_name_or_default(out, "native_sidecar.db") : options.db_label,
        db_idx,
        &timeline.events,
        &anchor_rows,
        &structural.tree,
        &structural.node_anchors,
        options.run_name.empty() ? file_name_or_default(options.source_path, "quillmoth_run") : options.run_name,
        options.expected_world_size};
    stages.write_collectives(out, input);
    collective_timer.done(TimingKey::sidecar_collective_rows_write_ms);
  }
  // The event, anchor and node-anchor rows have had their last reader, and
  // with the node-anchor rows the devices' structures.
  timeline = {};
  anchor_rows = {};
  structural.node_anchors = {};
  stages.release_device_structures();

  StageTimer semantic_timer(options);
  stages.write_semantic_tree_table(out, structural.anchor_tree.trees);
  stages.write_semantic_node_tables(out, collect_semantic_tree_rows(structural.anchor_tree));
  stages.write_position_tables(out);
  if (options.structural_views_enabled) {
    StageTimer views_timer(options);
    stages.create_structural_views(out, options.timings, *options.diagnostics);
    views_timer.done(TimingKey::structural_views_ms);
  }
  semantic_timer.done(TimingKey::sidecar_semantic_rows_views_ms);

  StageTimer evidence_timer(options);
  stages.materialize_evidence_roles(out, profile, config, db_idx, options.loop_tree_aux ? &windows : nullptr,
                                    options.timings, *options.diagnostics);
  evidence_timer.done(TimingKey::sidecar_evidence_role_ms);

  stages.write_structural_order(out, profile, config.host_launch_order);
}

void materialize_compatibility_sidecar(std::string_view out, const NativeIr& profile, const AnalysisOptions& options) {
  const std::unique_ptr<SidecarStages> stages = profile_sidecar_stages();
  materialize_compatibility_sidecar(out, profile, options, *stages);
}

}  // namespace quillmoth
