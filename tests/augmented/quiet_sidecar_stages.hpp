/*
 * Overrides the sidecar stage interface so that every build method returns an empty result and
 * most writers do nothing, while four overrides record what they are handed. The metadata writer
 * stores the entries and the output path, then calls the library's write_metadata_table so the
 * table still reaches disk. The scheduler-context import keeps the path list, the collectives
 * writer keeps the database name from its input, and the structural-order step throws when
 * fail_at_structural_order is set. A test passes an instance to the pipeline, runs it, then reads
 * these fields, mostly through metadata_value.
 */
#pragma once

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "pipeline/sidecar_stages.hpp"
#include "writers/metadata_writer.hpp"

namespace quillmoth::testing {

// Pipeline stages that build nothing and write only quillmoth_metadata (with
// the real writer), so that publication can be shown whole on a small
// profile. They keep what the pipeline handed over, and fail on request.
class QuietSidecarStages final : public SidecarStages {
 public:
  // Copy of the entries from the most recent write_metadata_table call; each call overwrites it.
  std::vector<MetadataEntry> metadata;
  // db_name from the last CollectiveStageInput given to write_collectives; it stays empty if that
  // stage never runs.
  std::string collective_db_name;
  // Paths from the last import_scheduler_context call, replaced on each call.
  std::vector<std::string> context_paths;
  // Owned copy of the output path from the last metadata write, taken from the string_view
  // argument.
  std::string written_path;
  // Set before a run to make write_structural_order throw std::runtime_error, so a test can see
  // how a failure in a late stage is handled.
  bool fail_at_structural_order = false;

  // Linear search that returns the value of the first entry with the key. A duplicated key yields
  // its first value. A missing key yields the marker "<absent>", so absence reads differently from
  // an empty value.
  std::string metadata_value(const std::string& key) const {
    for (const MetadataEntry& entry : metadata) {
      if (entry.key == key) return entry.value;
    }
    return "<absent>";
  }

  SymbolNormalizationRows build_symbol_normalizations(const NativeIr&, std::uint32_t) override { return {}; }
  RuntimeDeviceRows build_runtime_device_rows(const NativeIr&, std::uint32_t) override { return {}; }
  // The fields are recorded before the real write, so they hold the entries even if that write
  // throws. The qualified name reaches the free function in namespace quillmoth instead of
  // recursing into this override.
  void write_metadata_table(std::string_view out, const std::vector<MetadataEntry>& entries) override {
    metadata = entries;
    written_path = out;
    quillmoth::write_metadata_table(out, entries);
  }
  void write_runtime_device_tables(std::string_view, const RuntimeDeviceRows&) override {}
  TimelineEventRows build_timeline_event_rows(const NativeIr&, std::uint32_t) override { return {}; }
  void write_event_table(std::string_view, const SidecarEventRowList&) override {}
  void write_event_source_table(std::string_view, const EventSourceRowList&) override {}
  void write_graph_rows(std::string_view, const NativeIr&, const std::string&, std::uint32_t,
                        const ReplayBodyRecoveryConfig&) override {}
  SidecarAnchorRowList build_sidecar_anchor_rows(const NativeIr&, std::uint32_t) override { return {}; }
  void write_anchor_table(std::string_view, const SidecarAnchorRowList&) override {}
  void write_event_reconciliation_tables(std::string_view, const NativeIr&, std::uint32_t) override {}
  void write_symbol_normalization_tables(std::string_view, const SymbolNormalizationRows&) override {}
  AnchorWindows build_attributed_anchor_windows(const NativeIr&, EvidenceRoleConfig, std::uint32_t) override {
    return {};
  }
  void write_anchor_aux_tables(std::string_view, const AnchorWindows&) override {}
  AnchorCostBreakdownRowList build_anchor_cost_breakdown(const NativeIr&, const AnchorWindows&) override { return {}; }
  void write_anchor_cost_breakdown_table(std::string_view, const AnchorCostBreakdownRowList&) override {}
  void import_scheduler_context(std::string_view, const std::vector<std::string>& paths) override {
    context_paths = paths;
  }
  std::map<std::string, std::string> load_step_partition_maps(std::string_view) override { return {}; }
  // Returns a reference to a member that no shown code fills, so callers get an empty list that
  // stays valid for as long as this object lives.
  const std::vector<DeviceStructureResult>& recover_device_structures(const NativeIr&,
                                                                      const AnalysisOptions&) override {
    return structures_;
  }
  NativeReportTree build_native_report_tree(const DeviceTreeRequest&) override { return {}; }
  AnchorTree build_anchor_tree(const DeviceTreeRequest&) override { return {}; }
  void add_device_positions(const DeviceTreeRequest&) override {}
  void write_loop_viz_node_tables(std::string_view, const LoopVizNodeRows&) override {}
  void write_viz_node_anchor_tables(std::string_view, const VizNodeAnchorRows&) override {}
  void write_collectives(std::string_view, const CollectiveStageInput& input) override {
    collective_db_name = input.db_name;
  }
  void write_semantic_tree_table(std::string_view, const std::vector<SemanticTreeRow>&) override {}
  void write_semantic_node_tables(std::string_view, const SemanticNodeRows&) override {}
  void write_position_tables(std::string_view) override {}
  void create_structural_views(std::string_view, bool, DiagnosticsSink&) override {}
  void materialize_evidence_roles(std::string_view, const NativeIr&, EvidenceRoleConfig, std::uint32_t,
                                  const AnchorWindows*, bool, DiagnosticsSink&) override {}
  // Throws only when the flag is set; otherwise it does nothing, like the other writers.
  void write_structural_order(std::string_view, const NativeIr&, bool) override {
    if (fail_at_structural_order) throw std::runtime_error("structural order failed");
  }

 private:
  std::vector<DeviceStructureResult> structures_;
};

}  // namespace quillmoth::testing
