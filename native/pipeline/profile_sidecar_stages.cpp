/*
 * Implements SidecarStages for a profile, mostly by forwarding each stage to the free function
 * that does the work, passing along the output path, profile and database index. Some state
 * persists across calls. Device structures come either from an injected source or from recovery
 * kept in recovered_. An auxiliary-link index is cached per AnchorWindows address. A PositionModel
 * grows with each add_device_positions call and is handed off, then emptied, by
 * write_position_tables. The reference returned by recover_device_structures stays tied to
 * recovered_ until the next recovery or release_device_structures, and positions must be added for
 * every device tree before write_position_tables.
 */
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "evidence_roles/evidence_role_stage.hpp"
#include "pipeline/evidence_role_configuration.hpp"
#include "pipeline/graph_tables.hpp"
#include "pipeline/position_model.hpp"
#include "pipeline/position_tables.hpp"
#include "pipeline/report_tree_tables.hpp"
#include "pipeline/semantic_tree_tables.hpp"
#include "pipeline/sidecar_stages.hpp"
#include "pipeline/structural_views.hpp"
#include "pipeline/symbol_normalization_tables.hpp"
#include "relations/global_collective_rows.hpp"
#include "replay/exact_graph_rows.hpp"
#include "replay/graph_replay_rows.hpp"
#include "replay/replay_body_pattern_tables.hpp"
#include "replay/replay_cost_tables.hpp"
#include "writers/anchor_cost_writer.hpp"
#include "writers/collective_writers.hpp"
#include "writers/event_reconciliation_tables.hpp"
#include "writers/metadata_writer.hpp"
#include "writers/runtime_device_writers.hpp"
#include "writers/structural_order_writer.hpp"
#include "writers/timeline_writers.hpp"

namespace quillmoth {

namespace {

class ProfileSidecarStages final : public SidecarStages {
 public:
  // Either input_structures_ or release_input_structures_ may be empty; each is tested before it
  // is called. scheduler_context_ is used without such a test.
  ProfileSidecarStages(InputStructureSource input_structures, SchedulerContextOperations scheduler_context,
                       std::function<void()> release_input_structures)
      : input_structures_(std::move(input_structures)),
        scheduler_context_(std::move(scheduler_context)),
        release_input_structures_(std::move(release_input_structures)) {}

  SymbolNormalizationRows build_symbol_normalizations(const NativeIr& profile, std::uint32_t db_idx) override {
    return build_anchor_symbol_normalizations(profile, db_idx);
  }
  RuntimeDeviceRows build_runtime_device_rows(const NativeIr& profile, std::uint32_t db_idx) override {
    // The namespace qualification is needed here and in the other forwarders: an unqualified call
    // inside the class finds the member of the same name first and hides the free function.
    return quillmoth::build_runtime_device_rows(profile, db_idx);
  }
  void write_metadata_table(std::string_view out, const std::vector<MetadataEntry>& entries) override {
    quillmoth::write_metadata_table(out, entries);
  }
  void write_runtime_device_tables(std::string_view out, const RuntimeDeviceRows& rows) override {
    quillmoth::write_runtime_device_tables(out, rows);
  }

  TimelineEventRows build_timeline_event_rows(const NativeIr& profile, std::uint32_t db_idx) override {
    return quillmoth::build_timeline_event_rows(profile, db_idx);
  }
  void write_event_table(std::string_view out, const SidecarEventRowList& rows) override {
    quillmoth::write_event_table(out, rows);
  }
  void write_event_source_table(std::string_view out, const EventSourceRowList& rows) override {
    quillmoth::write_event_source_table(out, rows);
  }

  void write_graph_rows(std::string_view out, const NativeIr& profile, const std::string& source_kind,
                        std::uint32_t db_idx, const ReplayBodyRecoveryConfig& replay_body) override {
    // Each row set is built and written within one full expression, so only one set is alive at a
    // time. The replay analysis is computed once and shared by the cost writer and the
    // body-pattern writer.
    write_graph_replay_tables(out, build_graph_replay_rows(profile, source_kind, db_idx));
    write_exact_graph_tables(out, build_exact_graph_rows(profile, source_kind, db_idx));
    const ExactReplayAnalysis replay_analysis = validate_exact_replay_units(profile);
    write_replay_cost_tables(out, profile, replay_analysis, db_idx);
    write_replay_body_pattern_tables(out, profile, replay_analysis, db_idx, replay_body);
  }

  SidecarAnchorRowList build_sidecar_anchor_rows(const NativeIr& profile, std::uint32_t db_idx) override {
    return quillmoth::build_sidecar_anchor_rows(profile, db_idx);
  }
  void write_anchor_table(std::string_view out, const SidecarAnchorRowList& rows) override {
    quillmoth::write_anchor_table(out, rows);
  }
  void write_event_reconciliation_tables(std::string_view out, const NativeIr& profile,
                                         std::uint32_t db_idx) override {
    quillmoth::write_event_reconciliation_tables(out, profile, db_idx);
  }
  void write_symbol_normalization_tables(std::string_view out, const SymbolNormalizationRows& rows) override {
    quillmoth::write_symbol_normalization_tables(out, rows);
  }

  AnchorWindows build_attributed_anchor_windows(const NativeIr& profile, EvidenceRoleConfig config,
                                                std::uint32_t db_idx) override {
    return quillmoth::build_attributed_anchor_windows(profile, rule_policy_set_of(std::move(config)), db_idx);
  }
  void write_anchor_aux_tables(std::string_view out, const AnchorWindows& windows) override {
    quillmoth::write_anchor_aux_tables(out, windows);
  }
  AnchorCostBreakdownRowList build_anchor_cost_breakdown(const NativeIr& profile,
                                                         const AnchorWindows& windows) override {
    return quillmoth::build_anchor_cost_breakdown(profile, windows);
  }
  void write_anchor_cost_breakdown_table(std::string_view out, const AnchorCostBreakdownRowList& rows) override {
    quillmoth::write_anchor_cost_breakdown_table(out, rows);
  }

  void import_scheduler_context(std::string_view out, const std::vector<std::string>& context_paths) override {
    // With no context paths the import is not called at all, so the sidecar is left untouched.
    if (context_paths.empty()) return;
    scheduler_context_.import(std::string(out), context_paths);
  }
  std::map<std::string, std::string> load_step_partition_maps(std::string_view out) override {
    return scheduler_context_.load_step_partition_maps(std::string(out));
  }

  const std::vector<DeviceStructureResult>& recover_device_structures(const NativeIr& profile,
                                                                      const AnalysisOptions& options) override {
    // An injected source is used only when no step partition map is set; its structures are
    // returned as they are. Otherwise structures are recovered from the profile into recovered_,
    // replacing any earlier recovery, and the reference stays valid until
    // release_device_structures resets it.
    if (input_structures_ && options.step_partition_map.empty()) return input_structures_();
    recovered_ = quillmoth::recover_device_structures(profile, options);
    return *recovered_;
  }
  NativeReportTree build_native_report_tree(const DeviceTreeRequest& request) override {
    // The aux-link index for request.windows is built once and reused by the report tree, the
    // node-anchor rows and the anchor tree.
    return quillmoth::build_native_report_tree(request.device->graph, request.device->tokens, aux_links(request),
                                               request.db_idx, "native_report_tree", request.device_qualified, false);
  }
  // Made from the device's structure and the links, which outlive the
  // pipeline's reading of the rows.
  VizNodeAnchorRows take_viz_node_anchor_rows(const DeviceTreeRequest& request, NativeReportTree&) override {
    return make_viz_node_anchor_rows(request.device->graph, request.device->tokens, aux_links(request),
                                     request.db_idx, "native_report_tree", request.device_qualified);
  }
  AnchorTree build_anchor_tree(const DeviceTreeRequest& request) override {
    return quillmoth::build_anchor_tree(request.device->graph, request.device->tokens, aux_links(request),
                                        request.db_idx, request.tree_name, "anchor_tree", request.device_qualified);
  }
  void add_device_positions(const DeviceTreeRequest& request) override {
    // Models are appended in call order, so positions_ holds the device trees in the order their
    // requests arrive.
    positions_.append(build_position_model(request.device->graph, request.device->tokens, request.db_idx,
                                           request.tree_name, "anchor_tree", request.device_qualified));
  }
  void write_loop_viz_node_tables(std::string_view out, const LoopVizNodeRows& rows) override {
    quillmoth::write_loop_viz_node_tables(out, rows);
  }
  void write_viz_node_anchor_tables(std::string_view out, const VizNodeAnchorRows& rows) override {
    quillmoth::write_viz_node_anchor_tables(out, rows);
  }
  void release_device_structures() override {
    // The recovered structures are dropped first; the release callback then runs only when one was
    // supplied. The cached aux-link index is kept.
    recovered_.reset();
    if (release_input_structures_) release_input_structures_();
  }

  // The one database being written is the whole run: its member rows go
  // to the link table.
  void write_collectives(std::string_view out, const CollectiveStageInput& input) override {
    // This is a single input entry for this database. Events and anchors go through sourced_rows,
    // and the tree's nodes and node-anchor list are passed as they stand; only the member_rows of
    // the result are written.
    const std::vector<CollectiveTagMemberInput> inputs = {
        {input.db_name, input.db_idx, 0, sourced_rows(*input.events), sourced_rows(*input.anchors), input.tree->nodes,
         input.node_anchors->node_anchors}};
    const GlobalCollectiveRows rows =
        build_global_collective_rows(inputs, {input.run_name, input.expected_world_size});
    write_collective_global_link_table(out, rows.member_rows);
  }

  void write_semantic_tree_table(std::string_view out, const std::vector<SemanticTreeRow>& rows) override {
    quillmoth::write_semantic_tree_table(out, rows);
  }
  void write_semantic_node_tables(std::string_view out, const SemanticNodeRows& rows) override {
    quillmoth::write_semantic_node_tables(out, rows);
  }
  // The model has no reader after its tables; a later run of the stages
  // starts a model of its own.
  void write_position_tables(std::string_view out) override {
    // std::exchange empties positions_ before the write starts, so the accumulated model is gone
    // even if the write throws, and later add_device_positions calls start from an empty model.
    const PositionModel model = std::exchange(positions_, PositionModel());
    write_position_sidecar_tables(out, model);
  }
  void create_structural_views(std::string_view out, bool timings, DiagnosticsSink& diagnostics) override {
    quillmoth::create_structural_views(out, timings, diagnostics);
  }

  void materialize_evidence_roles(std::string_view out, const NativeIr& profile, EvidenceRoleConfig config,
                                  std::uint32_t db_idx, const AnchorWindows* windows, bool timings,
                                  DiagnosticsSink& diagnostics) override {
    // When no windows were built, the overload taking false is called instead of the one taking
    // windows.
    if (windows != nullptr) {
      quillmoth::materialize_evidence_roles(out, profile, std::move(config), db_idx, *windows, timings, diagnostics);
    } else {
      quillmoth::materialize_evidence_roles(out, profile, std::move(config), db_idx, false, timings, diagnostics);
    }
  }
  void write_structural_order(std::string_view out, const NativeIr& profile, bool host_launch_order) override {
    quillmoth::write_structural_order(out, profile, host_launch_order);
  }

 private:
  // The auxiliary links by anchor, indexed once for all devices' trees.
  const AuxLinkIndex& aux_links(const DeviceTreeRequest& request) {
    // The cache is keyed by the windows' address, not their contents. The first call with windows
    // indexes them. A null request.windows matches the initial null and returns the empty index
    // without dereferencing.
    if (indexed_windows_ != request.windows) {
      aux_links_ = index_aux_links_by_anchor(*request.windows);
      indexed_windows_ = request.windows;
    }
    return aux_links_;
  }

  InputStructureSource input_structures_;
  SchedulerContextOperations scheduler_context_;
  std::function<void()> release_input_structures_;
  // Empty until the first recovery and again after release_device_structures.
  std::optional<std::vector<DeviceStructureResult>> recovered_;
  // The address of the windows aux_links_ was last built from; it is not owned here.
  const AnchorWindows* indexed_windows_ = nullptr;
  AuxLinkIndex aux_links_;
  PositionModel positions_;  // every device tree's, in tree order
};

}  // namespace

// The three arguments are moved into the stages, which the caller owns through the base-class
// pointer.
std::unique_ptr<SidecarStages> profile_sidecar_stages(InputStructureSource input_structures,
                                                      SchedulerContextOperations scheduler_context,
                                                      std::function<void()> release_input_structures) {
  return std::make_unique<ProfileSidecarStages>(std::move(input_structures), std::move(scheduler_context),
                                                std::move(release_input_structures));
}

}  // namespace quillmoth
