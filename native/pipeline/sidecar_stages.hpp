#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
#include "pipeline/position_model.hpp"
#include "relations/runtime_device_rows.hpp"
#include "rules_config/analysis_options.hpp"
#include "writers/metadata_writer.hpp"

namespace quillmoth {

// The scheduler context import and its step partition maps, which belong to
// the augmented database built above the pipeline and are handed in by it.
struct SchedulerContextOperations {
  std::function<void(const std::string&, const std::vector<std::string>&)> import;
  std::function<std::map<std::string, std::string>(const std::string&)> load_step_partition_maps;
};

// The devices' structures that the input's other outputs share.
using InputStructureSource = std::function<const std::vector<DeviceStructureResult>&()>;

struct SidecarPipeline;

// What one run of the pipeline shares between its stages: what the run was
// asked for, and the rows each stage leaves for the later ones. A stage
// empties the rows whose last reader it is.
struct SidecarRun {
  std::string_view out;
  const NativeIr& profile;
  const AnalysisOptions& options;
  const SidecarPipeline& pipeline;
  EvidenceRoleConfig config;
  // Structure recovery reads the configuration in place of the rule set,
  // and under a scheduler-step partition the steps the context assigns.
  AnalysisOptions recovery;
  std::vector<MetadataEntry> metadata;

  SymbolNormalizationRows symbol_rows;
  RuntimeDeviceRows runtime_rows;
  TimelineEventRows timeline;
  SidecarAnchorRowList anchor_rows;
  AnchorWindows windows;

  // The structures recovered by this run, when the input's were not taken.
  std::optional<std::vector<DeviceStructureResult>> recovered;
  bool structures_released = false;
  // Every device's trees, each device's rows after the previous one's.
  LoopVizNodeRows tree;
  VizNodeAnchorRows node_anchors;
  AnchorTree anchor_tree;
  PositionModel positions;
};

// One stage of the pipeline: its name, the key its time is written under
// (none for a stage not timed on its own), when it runs (always when null)
// and what it does.
struct PipelineStage {
  std::string_view name;
  std::optional<TimingKey> timing;
  bool (*runs)(const SidecarRun&) = nullptr;
  std::function<void(SidecarRun&)> run;
};

// The stages of a real run, in the order they run: "symbol_rows",
// "runtime_device_rows", "runtime_device_write" (with the metadata),
// "timeline_rows", "timeline_write", "graph_rows", "anchor_rows", "aux_rows",
// "scheduler_context" (embedded sources), "structural_rows", "collectives",
// "release_structures", "semantic_rows_views", "evidence_roles",
// "structural_order".
const std::vector<PipelineStage>& compatibility_pipeline_stages();

// The stages one run goes through and what the caller hands in to them.
// When `input_structures` is given, structure recovery takes the structures
// it gives instead of recovering again, unless the options carry a step
// partition map. Only the augmented database imports context files and
// loads step partition maps, and it always hands in `scheduler_context`;
// running the scheduler context stage without it is a logic error
// (std::bad_function_call). Once the structures have had their last reader
// the run drops those it recovered itself and calls
// `release_input_structures`, when given.
struct SidecarPipeline {
  std::vector<PipelineStage> stages = compatibility_pipeline_stages();
  InputStructureSource input_structures;
  SchedulerContextOperations scheduler_context;
  std::function<void()> release_input_structures;
};

// The action of the stage named `name`; std::logic_error for a name the
// pipeline lacks.
const std::function<void(SidecarRun&)>& stage_action(const SidecarPipeline& pipeline, std::string_view name);

// Replaces the action of the stage named `name`, keeping its place, timing
// key and condition; std::logic_error for a name the pipeline lacks.
void replace_stage(SidecarPipeline& pipeline, std::string_view name, std::function<void(SidecarRun&)> action);

}  // namespace quillmoth
