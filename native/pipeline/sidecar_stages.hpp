#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "anchors/anchor_cost_breakdown.hpp"
#include "anchors/anchor_windows.hpp"
#include "anchors/sidecar_anchor_rows.hpp"
#include "anchors/symbol_normalization_rows.hpp"
#include "anchors/timeline_event_rows.hpp"
#include "evidence_roles/evidence_role_config.hpp"
#include "loop_tree/anchor_tree.hpp"
#include "loop_tree/device_structures.hpp"
#include "loop_tree/report_tree.hpp"
#include "model/diagnostics.hpp"
#include "model/native_ir.hpp"
#include "relations/runtime_device_rows.hpp"
#include "replay/replay_body_recovery.hpp"
#include "rules_config/analysis_options.hpp"
#include "writers/metadata_writer.hpp"

namespace quillmoth {

// What the collective stage matches this database's collectives from. The
// rows are the pipeline's own, read in place.
struct CollectiveStageInput {
  std::string db_name;
  std::uint32_t db_idx = 0;
  const SidecarEventRowList* events = nullptr;
  const SidecarAnchorRowList* anchors = nullptr;
  const LoopVizNodeRows* tree = nullptr;
  const VizNodeAnchorRows* node_anchors = nullptr;
  std::string run_name;
  std::uint32_t expected_world_size = 0;
};

// One device's structure as the structural stages read it.
struct DeviceTreeRequest {
  const DeviceStructureResult* device = nullptr;
  const AnchorWindows* windows = nullptr;
  std::uint32_t db_idx = 0;
  std::string tree_name;  // "native-report-tree", or "native-report-tree-d3" with several devices
  bool device_qualified = false;
};

// The builders and writers the materialisation pipeline runs, one method per
// call, so that the order and arguments of the calls can be watched. Every
// writer opens the output itself and replaces its table family in one
// transaction. The profile's stages are profile_sidecar_stages().
class SidecarStages {
 public:
  virtual ~SidecarStages() = default;

  virtual SymbolNormalizationRows build_symbol_normalizations(const NativeIr& profile, std::uint32_t db_idx) = 0;
  virtual RuntimeDeviceRows build_runtime_device_rows(const NativeIr& profile, std::uint32_t db_idx) = 0;
  virtual void write_metadata_table(std::string_view out, const std::vector<MetadataEntry>& entries) = 0;
  virtual void write_runtime_device_tables(std::string_view out, const RuntimeDeviceRows& rows) = 0;

  virtual TimelineEventRows build_timeline_event_rows(const NativeIr& profile, std::uint32_t db_idx) = 0;
  virtual void write_event_table(std::string_view out, const SidecarEventRowList& rows) = 0;
  virtual void write_event_source_table(std::string_view out, const EventSourceRowList& rows) = 0;

  // Graph replays, exact graph launches, replay costs and replay bodies,
  // each built and written in turn.
  virtual void write_graph_rows(std::string_view out, const NativeIr& profile, const std::string& source_kind,
                                std::uint32_t db_idx, const ReplayBodyRecoveryConfig& replay_body) = 0;

  virtual SidecarAnchorRowList build_sidecar_anchor_rows(const NativeIr& profile, std::uint32_t db_idx) = 0;
  virtual void write_anchor_table(std::string_view out, const SidecarAnchorRowList& rows) = 0;
  virtual void write_event_reconciliation_tables(std::string_view out, const NativeIr& profile,
                                                 std::uint32_t db_idx) = 0;
  virtual void write_symbol_normalization_tables(std::string_view out, const SymbolNormalizationRows& rows) = 0;

  virtual AnchorWindows build_attributed_anchor_windows(const NativeIr& profile, EvidenceRoleConfig config,
                                                        std::uint32_t db_idx) = 0;
  virtual void write_anchor_aux_tables(std::string_view out, const AnchorWindows& windows) = 0;
  virtual AnchorCostBreakdownRowList build_anchor_cost_breakdown(const NativeIr& profile,
                                                                 const AnchorWindows& windows) = 0;
  virtual void write_anchor_cost_breakdown_table(std::string_view out, const AnchorCostBreakdownRowList& rows) = 0;

  // Imports the context files into the output; an empty list imports nothing.
  virtual void import_scheduler_context(std::string_view out, const std::vector<std::string>& context_paths) = 0;
  virtual std::map<std::string, std::string> load_step_partition_maps(std::string_view out) = 0;

  // The devices' structures, valid while the stages live.
  virtual const std::vector<DeviceStructureResult>& recover_device_structures(const NativeIr& profile,
                                                                              const AnalysisOptions& options) = 0;
  virtual NativeReportTree build_native_report_tree(const DeviceTreeRequest& request) = 0;
  // The node-anchor rows of the device's tree. By default the rows `tree`
  // was built with, taken from it; the profile's stages build trees without
  // them and make them when read from the device's structure.
  virtual VizNodeAnchorRows take_viz_node_anchor_rows(const DeviceTreeRequest& request, NativeReportTree& tree) {
    (void)request;
    return {std::move(tree.node_anchors), std::move(tree.primary_nodes)};
  }
  virtual AnchorTree build_anchor_tree(const DeviceTreeRequest& request) = 0;
  // Adds the device's Positions to the model the stages keep for
  // write_position_tables.
  virtual void add_device_positions(const DeviceTreeRequest& request) = 0;
  virtual void write_loop_viz_node_tables(std::string_view out, const LoopVizNodeRows& rows) = 0;
  virtual void write_viz_node_anchor_tables(std::string_view out, const VizNodeAnchorRows& rows) = 0;
  // The devices' structures have had their last reader in this run of the
  // stages; their memory may go.
  virtual void release_device_structures() {}

  // Matches the database's collectives and writes their link rows.
  virtual void write_collectives(std::string_view out, const CollectiveStageInput& input) = 0;

  virtual void write_semantic_tree_table(std::string_view out, const std::vector<SemanticTreeRow>& rows) = 0;
  virtual void write_semantic_node_tables(std::string_view out, const SemanticNodeRows& rows) = 0;
  virtual void write_position_tables(std::string_view out) = 0;
  virtual void create_structural_views(std::string_view out, bool timings, DiagnosticsSink& diagnostics) = 0;

  // `windows` is null for the form without anchor windows.
  virtual void materialize_evidence_roles(std::string_view out, const NativeIr& profile, EvidenceRoleConfig config,
                                          std::uint32_t db_idx, const AnchorWindows* windows, bool timings,
                                          DiagnosticsSink& diagnostics) = 0;
  virtual void write_structural_order(std::string_view out, const NativeIr& profile, bool host_launch_order) = 0;
};

// The scheduler context import and its step partition maps, which belong to
// the augmented database built above the pipeline and are handed in by it.
struct SchedulerContextOperations {
  std::function<void(const std::string&, const std::vector<std::string>&)> import;
  std::function<std::map<std::string, std::string>(const std::string&)> load_step_partition_maps;
};

// The stages of a real run: the system's builders and writers. When
// `input_structures` is given, structure recovery takes the structures it
// gives (those the input's other outputs share) instead of recovering again,
// unless the options carry a step partition map. Only the augmented database
// imports context files and loads step partition maps, and it always hands
// in the `scheduler_context` operations; calling either without them is a
// logic error (std::bad_function_call). release_device_structures
// drops the structures the stages recovered themselves and calls
// `release_input_structures`, when given.
using InputStructureSource = std::function<const std::vector<DeviceStructureResult>&()>;
std::unique_ptr<SidecarStages> profile_sidecar_stages(InputStructureSource input_structures = {},
                                                      SchedulerContextOperations scheduler_context = {},
                                                      std::function<void()> release_input_structures = {});

}  // namespace quillmoth
