#include "pipeline/compatibility_sidecar.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "anchors/anchor_test_support.hpp"
#include "support/fixtures.hpp"
#include "support/golden_file.hpp"

namespace quillmoth {
namespace {

using testing::message_of;

// Stages that record each call, with what the pipeline handed over, and
// return empty rows: the pipeline's own order and choices are what show.
class RecordingStages final : public SidecarStages {
 public:
  std::vector<std::string> calls;
  std::vector<std::uint32_t> devices = {0};
  std::map<std::string, std::string> step_map;
  std::vector<MetadataEntry> metadata;
  AnalysisOptions recovery_options;
  std::vector<DeviceTreeRequest> tree_requests;
  CollectiveStageInput collective_input;
  std::string collective_db_name;
  std::string collective_run_name;
  bool evidence_with_windows = false;

  SymbolNormalizationRows build_symbol_normalizations(const NativeIr&, std::uint32_t) override {
    calls.push_back("build_symbol_normalizations");
    SymbolNormalizationRows rows;
    rows.policies.push_back({"symbols", "2", "structural_symbol", "symbols.yaml", "abc", "description"});
    return rows;
  }
  RuntimeDeviceRows build_runtime_device_rows(const NativeIr&, std::uint32_t) override {
    calls.push_back("build_runtime_device_rows");
    return {};
  }
  void write_metadata_table(std::string_view, const std::vector<MetadataEntry>& entries) override {
    calls.push_back("write_metadata_table");
    metadata = entries;
  }
  void write_runtime_device_tables(std::string_view, const RuntimeDeviceRows&) override {
    calls.push_back("write_runtime_device_tables");
  }
  TimelineEventRows build_timeline_event_rows(const NativeIr&, std::uint32_t) override {
    calls.push_back("build_timeline_event_rows");
    return {};
  }
  void write_event_table(std::string_view, const SidecarEventRowList&) override { calls.push_back("write_event_table"); }
  void write_event_source_table(std::string_view, const EventSourceRowList&) override {
    calls.push_back("write_event_source_table");
  }
  void write_graph_rows(std::string_view, const NativeIr&, const std::string&, std::uint32_t,
                        const ReplayBodyRecoveryConfig& config) override {
    calls.push_back("write_graph_rows max_rounds=" + std::to_string(config.max_rounds));
  }
  SidecarAnchorRowList build_sidecar_anchor_rows(const NativeIr&, std::uint32_t) override {
    calls.push_back("build_sidecar_anchor_rows");
    return {};
  }
  void write_anchor_table(std::string_view, const SidecarAnchorRowList&) override { calls.push_back("write_anchor_table"); }
  void write_event_reconciliation_tables(std::string_view, const NativeIr&, std::uint32_t) override {
    calls.push_back("write_event_reconciliation_tables");
  }
  void write_symbol_normalization_tables(std::string_view, const SymbolNormalizationRows&) override {
    calls.push_back("write_symbol_normalization_tables");
  }
  AnchorWindows build_attributed_anchor_windows(const NativeIr&, EvidenceRoleConfig, std::uint32_t) override {
    calls.push_back("build_attributed_anchor_windows");
    return {};
  }
  void write_anchor_aux_tables(std::string_view, const AnchorWindows&) override {
    calls.push_back("write_anchor_aux_tables");
  }
  AnchorCostBreakdownRowList build_anchor_cost_breakdown(const NativeIr&, const AnchorWindows&) override {
    calls.push_back("build_anchor_cost_breakdown");
    return {};
  }
  void write_anchor_cost_breakdown_table(std::string_view, const AnchorCostBreakdownRowList&) override {
    calls.push_back("write_anchor_cost_breakdown_table");
  }
  void import_scheduler_context(std::string_view, const std::vector<std::string>& paths) override {
    calls.push_back("import_scheduler_context files=" + std::to_string(paths.size()));
  }
  std::map<std::string, std::string> load_step_partition_maps(std::string_view) override {
    calls.push_back("load_step_partition_maps");
    return step_map;
  }
  const std::vector<DeviceStructureResult>& recover_device_structures(const NativeIr&,
                                                                      const AnalysisOptions& options) override {
    calls.push_back("recover_device_structures");
    recovery_options = options;
    structures_.clear();
    for (const std::uint32_t device : devices) structures_.push_back({.device_id = device});
    return structures_;
  }
  NativeReportTree build_native_report_tree(const DeviceTreeRequest& request) override {
    calls.push_back("build_native_report_tree");
    tree_requests.push_back(request);
    NativeReportTree tree;
    tree.nodes.resize(1);
    tree.node_anchors.resize(2);
    return tree;
  }
  AnchorTree build_anchor_tree(const DeviceTreeRequest& request) override {
    calls.push_back("build_anchor_tree " + request.tree_name);
    return {};
  }
  void add_device_positions(const DeviceTreeRequest& request) override {
    calls.push_back("add_device_positions " + request.tree_name);
  }
  void write_loop_viz_node_tables(std::string_view, const LoopVizNodeRows& rows) override {
    calls.push_back("write_loop_viz_node_tables nodes=" + std::to_string(rows.nodes.size()));
  }
  void write_viz_node_anchor_tables(std::string_view, const VizNodeAnchorRows& rows) override {
    calls.push_back("write_viz_node_anchor_tables node_anchors=" + std::to_string(rows.node_anchors.size()));
  }
  void write_collectives(std::string_view, const CollectiveStageInput& input) override {
    calls.push_back("write_collectives node_anchors=" + std::to_string(input.node_anchors->node_anchors.size()));
    collective_db_name = input.db_name;
    collective_run_name = input.run_name;
  }
  void write_semantic_tree_table(std::string_view, const std::vector<SemanticTreeRow>&) override {
    calls.push_back("write_semantic_tree_table");
  }
  void write_semantic_node_tables(std::string_view, const SemanticNodeRows&) override {
    calls.push_back("write_semantic_node_tables");
  }
  void write_position_tables(std::string_view) override { calls.push_back("write_position_tables"); }
  void create_structural_views(std::string_view, bool, DiagnosticsSink&) override {
    calls.push_back("create_structural_views");
  }
  void materialize_evidence_roles(std::string_view, const NativeIr&, EvidenceRoleConfig, std::uint32_t,
                                  const AnchorWindows* windows, bool, DiagnosticsSink&) override {
    calls.push_back(windows != nullptr ? "materialize_evidence_roles with windows"
                                       : "materialize_evidence_roles without windows");
  }
  void write_structural_order(std::string_view, const NativeIr&, bool host_launch_order) override {
    calls.push_back(std::string("write_structural_order host_launch_order=") + (host_launch_order ? "1" : "0"));
  }

 private:
  std::vector<DeviceStructureResult> structures_;
};

// The options of a compatibility database of one input, under the shipped
// rule set and with timing lines kept.
struct PipelineRun {
  NativeIr profile;
  CollectedDiagnostics diagnostics;
  AnalysisOptions options;
  RecordingStages stages;

  PipelineRun() {
    options.rules = testing::run_rule_set();
    options.source_path = "/data/prof.db";
    options.timings = true;
    options.diagnostics = &diagnostics;
  }
  void run(std::string_view out = "/tmp/out/compat.db") {
    materialize_compatibility_sidecar(out, profile, options, stages);
  }
  std::vector<std::string> timing_keys() const {
    std::vector<std::string> keys;
    for (const std::string& line : diagnostics.lines()) keys.push_back(line.substr(0, line.find('=')));
    return keys;
  }
};

TEST(CompatibilitySidecar, RunsEveryStageInOrderWithItsTimingLine) {
  PipelineRun run;
  run.run();
  EXPECT_EQ(run.stages.calls, (std::vector<std::string>{
                                  "build_symbol_normalizations",
                                  "build_runtime_device_rows",
                                  "write_metadata_table",
                                  "write_runtime_device_tables",
                                  "build_timeline_event_rows",
                                  "write_event_table",
                                  "write_event_source_table",
                                  "write_graph_rows max_rounds=10000",
                                  "build_sidecar_anchor_rows",
                                  "write_anchor_table",
                                  "write_event_reconciliation_tables",
                                  "write_symbol_normalization_tables",
                                  "build_attributed_anchor_windows",
                                  "write_anchor_aux_tables",
                                  "build_anchor_cost_breakdown",
                                  "write_anchor_cost_breakdown_table",
                                  "recover_device_structures",
                                  "build_native_report_tree",
                                  "build_anchor_tree native-report-tree",
                                  "add_device_positions native-report-tree",
                                  "write_loop_viz_node_tables nodes=1",
                                  "write_viz_node_anchor_tables node_anchors=2",
                                  "write_collectives node_anchors=2",
                                  "write_semantic_tree_table",
                                  "write_semantic_node_tables",
                                  "write_position_tables",
                                  "create_structural_views",
                                  "materialize_evidence_roles with windows",
                                  "write_structural_order host_launch_order=0",
                              }));
  EXPECT_EQ(run.timing_keys(), (std::vector<std::string>{
                                   "timing sidecar_symbol_rows_ms",
                                   "timing runtime_device_rows_ms",
                                   "timing runtime_device_write_ms",
                                   "timing sidecar_timeline_rows_ms",
                                   "timing sidecar_timeline_write_ms",
                                   "timing sidecar_graph_rows_write_ms",
                                   "timing sidecar_anchor_rows_write_ms",
                                   "timing sidecar_aux_rows_write_ms",
                                   "timing sidecar_structural_rows_write_ms",
                                   "timing sidecar_collective_rows_write_ms",
                                   "timing structural_views_ms",
                                   "timing sidecar_semantic_rows_views_ms",
                                   "timing sidecar_evidence_role_ms",
                               }));
  EXPECT_EQ(run.stages.collective_db_name, "compat.db");
  EXPECT_EQ(run.stages.collective_run_name, "prof.db");
}

TEST(CompatibilitySidecar, SwitchedOffStagesLeaveNoCallAndNoTimingLine) {
  PipelineRun run;
  run.options.collectives_enabled = false;
  run.options.structural_views_enabled = false;
  run.options.timings = false;
  run.options.rules.pair_host_launches = true;
  run.run();
  for (const std::string& call : run.stages.calls) {
    EXPECT_EQ(call.find("collectives"), std::string::npos) << call;
    EXPECT_NE(call, "create_structural_views");
  }
  EXPECT_EQ(run.stages.calls.back(), "write_structural_order host_launch_order=1");
  EXPECT_TRUE(run.diagnostics.lines().empty());
}

TEST(CompatibilitySidecar, WithoutAuxiliaryAttributionEveryStageGetsEmptyWindows) {
  PipelineRun run;
  run.options.loop_tree_aux = false;
  run.run();
  const std::vector<std::string>& calls = run.stages.calls;
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "build_attributed_anchor_windows"), 0);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "write_anchor_aux_tables"), 1);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "materialize_evidence_roles without windows"), 1);
  ASSERT_EQ(run.stages.tree_requests.size(), 1u);
  EXPECT_TRUE(run.stages.tree_requests[0].windows->aux_links.empty());
}

TEST(CompatibilitySidecar, NamesTheTreesOfSeveralDevicesAfterTheirDevice) {
  struct Case {
    std::vector<std::uint32_t> devices;
    std::vector<std::string> tree_names;
    bool device_qualified;
  };
  const Case cases[] = {
      {{3}, {"native-report-tree"}, false},
      {{0, 1}, {"native-report-tree-d0", "native-report-tree-d1"}, true},
      {{}, {}, false},
  };
  for (const Case& c : cases) {
    PipelineRun run;
    run.stages.devices = c.devices;
    run.run();
    std::vector<std::string> names;
    for (const DeviceTreeRequest& request : run.stages.tree_requests) {
      names.push_back(request.tree_name);
      EXPECT_EQ(request.device_qualified, c.device_qualified);
    }
    EXPECT_EQ(names, c.tree_names);
    const auto& calls = run.stages.calls;
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "write_loop_viz_node_tables nodes=" + std::to_string(c.devices.size())), 1)
        << "every device's rows go to one writer call";
  }
}

// The scheduler context belongs to the augmented database only; under a
// step partition its map must assign some work.
TEST(CompatibilitySidecar, ImportsSchedulerContextOnlyIntoAnEmbeddedSource) {
  struct Case {
    const char* what;
    bool source_embedded;
    const char* partition_by;
    std::map<std::string, std::string> step_map;
    std::vector<std::string> context_calls;
    const char* message;
  };
  const Case cases[] = {
      {"a compatibility database never imports", false, "scheduler_step", {}, {}, "<no exception>"},
      {"an embedded source imports its files", true, "", {}, {"import_scheduler_context files=1"}, "<no exception>"},
      {"a partition without assigned work fails after the import", true, "scheduler_step", {},
       {"import_scheduler_context files=1", "load_step_partition_maps"},
       "scheduler_step partition requires supported, closed step/device evidence"},
      {"a partition with assigned work reaches recovery", true, "scheduler_step", {{"event-1", "[\"r\",\"s\"]"}},
       {"import_scheduler_context files=1", "load_step_partition_maps"}, "<no exception>"},
  };
  for (const Case& c : cases) {
    PipelineRun run;
    run.options.source_embedded = c.source_embedded;
    run.options.match_rules.partition_by = c.partition_by;
    run.options.context_paths = {"steps.jsonl"};
    run.stages.step_map = c.step_map;
    EXPECT_EQ(message_of([&] { run.run(); }), c.message) << c.what;
    std::vector<std::string> context_calls;
    for (const std::string& call : run.stages.calls) {
      if (call.rfind("import_", 0) == 0 || call.rfind("load_step", 0) == 0) context_calls.push_back(call);
    }
    EXPECT_EQ(context_calls, c.context_calls) << c.what;
    if (std::string(c.message) == "<no exception>") {
      EXPECT_EQ(run.stages.recovery_options.step_partition_map, c.step_map) << c.what;
    }
  }
}

// The configuration must be the classification policy the run announced;
// the first disagreeing value stops the run before anything is written.
TEST(CompatibilitySidecar, ChecksTheEvidenceRoleConfigurationBeforeAnyWrite) {
  struct Case {
    const char* policy_id;
    const char* policy_version;
    const char* manifest_sha256;
    const char* message;
  };
  const SignalPolicy policy = testing::run_rule_set().signal_policy;
  const Case cases[] = {
      {"", "", "", "<no exception>"},
      {policy.policy_id.c_str(), policy.policy_version.c_str(), policy.manifest_sha256.c_str(), "<no exception>"},
      {"other", "0", "stale", "evidence_role_policy_id disagrees with evidence_role_config"},
      {"", "0", "stale", "evidence_role_policy_version disagrees with evidence_role_config"},
      {policy.policy_id.c_str(), "", "stale", "evidence_role_manifest_sha256 disagrees with evidence_role_config"},
  };
  for (const Case& c : cases) {
    PipelineRun run;
    run.options.evidence_role_policy_id = c.policy_id;
    run.options.evidence_role_policy_version = c.policy_version;
    run.options.evidence_role_manifest_sha256 = c.manifest_sha256;
    EXPECT_EQ(message_of([&] { run.run(); }), c.message);
    if (std::string(c.message) != "<no exception>") EXPECT_TRUE(run.stages.calls.empty());
  }
}

// Without --match-rules and --rules-config the run writes 49 entries; each
// optional section adds its own.
TEST(RunMetadata, HoldsTheFixedEntriesThenTheOptionalOnes) {
  PipelineRun run;
  run.run();
  std::string keys;
  for (const MetadataEntry& entry : run.stages.metadata) keys += entry.key + "\n";
  EXPECT_EQ(keys, testing::golden_text("tests/pipeline/golden/run_metadata_keys.txt", keys));
  EXPECT_EQ(run.stages.metadata.size(), 49u);

  struct Case {
    const char* key;
    const char* value;
  };
  const std::map<std::string, std::string> values = [&] {
    std::map<std::string, std::string> map;
    for (const MetadataEntry& entry : run.stages.metadata) map[entry.key] = entry.value;
    return map;
  }();
  const Case cases[] = {
      {"match_rules_yaml", ""},       {"artifact_kind", "compatibility_database"},
      {"source_embedded", "false"},   {"source_size_bytes", "0"},
      {"trace_event_count", "0"},     {"unrecognized_replay_composition_region_count", "0"},
      {"symbol_normalization_policy_id", "symbols"}, {"symbol_normalization_decision_count", "0"},
      {"anchor_host_activity_materialization_state", "query_time_only"},
  };
  for (const Case& c : cases) EXPECT_EQ(values.at(c.key), c.value) << c.key;

  PipelineRun full;
  full.options.match_rules.partition_by = "scheduler_step";
  full.options.model_structure.unit_id = "decode_layer";
  full.options.analysis_rules_yaml = "schema: quillmoth-analysis-rules-v1\n";
  full.options.source_embedded = true;
  full.stages.step_map = {{"event-1", "[\"run\",\"step\"]"}};
  full.run();
  ASSERT_EQ(full.stages.metadata.size(), 54u);
  std::vector<std::string> optional;
  for (std::size_t i = 34; i < 39; ++i) optional.push_back(full.stages.metadata[i].key + "=" + full.stages.metadata[i].value);
  EXPECT_EQ(optional, (std::vector<std::string>{"candidate_partition_by=scheduler_step",
                                                "model_structure_semantics=marked_units_and_adjacent_compositions_v1",
                                                "model_structure_rule_id=decode_layer",
                                                "analysis_rules_yaml=schema: quillmoth-analysis-rules-v1\n",
                                                "analysis_rules_semantics=quillmoth-analysis-rules-v1"}));
  EXPECT_EQ(full.stages.metadata[14].value, "true");
}

TEST(FileNameOrDefault, TakesTheLastComponent) {
  struct Case {
    const char* path;
    const char* expected;
  };
  const Case cases[] = {
      {"", "fallback"},           {"compat.db", "compat.db"},       {"/tmp/out/compat.db", "compat.db"},
      {"C:\\runs\\a.db", "a.db"}, {"mixed/dir\\b.db", "b.db"},     {"/tmp/out/", "fallback"},
      {"dir\\", "fallback"},      {"/", "fallback"},
  };
  for (const Case& c : cases) EXPECT_EQ(file_name_or_default(c.path, "fallback"), c.expected) << c.path;
}

}  // namespace
}  // namespace quillmoth
