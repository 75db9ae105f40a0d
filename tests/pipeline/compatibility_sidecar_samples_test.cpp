#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "anchors/anchor_test_support.hpp"
#include "pipeline/compatibility_sidecar.hpp"
#include "pipeline/graph_replay_views.hpp"
#include "pipeline/structural_rows_fixture.hpp"
#include "pipeline/symbol_normalization_tables.hpp"
#include "schema/schema_test_support.hpp"
#include "schema/sidecar_connection.hpp"
#include "support/fixtures.hpp"
#include "support/sample_profiles.hpp"

namespace quillmoth {
namespace {

using testing::query_rows;
using testing::TempDir;

// The system's stages, with those not built yet doing nothing, so that a
// real profile goes through every stage that exists.
class AvailableStages final : public SidecarStages {
 public:
  SymbolNormalizationRows build_symbol_normalizations(const NativeIr& p, std::uint32_t db) override {
    return real_->build_symbol_normalizations(p, db);
  }
  RuntimeDeviceRows build_runtime_device_rows(const NativeIr& p, std::uint32_t db) override {
    return real_->build_runtime_device_rows(p, db);
  }
  void write_metadata_table(std::string_view out, const std::vector<MetadataEntry>& e) override {
    real_->write_metadata_table(out, e);
  }
  void write_runtime_device_tables(std::string_view out, const RuntimeDeviceRows& r) override {
    real_->write_runtime_device_tables(out, r);
  }
  TimelineEventRows build_timeline_event_rows(const NativeIr& p, std::uint32_t db) override {
    return real_->build_timeline_event_rows(p, db);
  }
  void write_event_table(std::string_view out, const SidecarEventRowList& r) override { real_->write_event_table(out, r); }
  void write_event_source_table(std::string_view out, const EventSourceRowList& r) override {
    real_->write_event_source_table(out, r);
  }
  void write_graph_rows(std::string_view, const NativeIr&, const std::string&, std::uint32_t,
                        const ReplayBodyRecoveryConfig&) override {}
  SidecarAnchorRowList build_sidecar_anchor_rows(const NativeIr& p, std::uint32_t db) override {
    return real_->build_sidecar_anchor_rows(p, db);
  }
  void write_anchor_table(std::string_view out, const SidecarAnchorRowList& r) override { real_->write_anchor_table(out, r); }
  void write_event_reconciliation_tables(std::string_view out, const NativeIr& p, std::uint32_t db) override {
    real_->write_event_reconciliation_tables(out, p, db);
  }
  void write_symbol_normalization_tables(std::string_view, const SymbolNormalizationRows&) override {}
  AnchorWindows build_attributed_anchor_windows(const NativeIr& p, EvidenceRoleConfig c, std::uint32_t db) override {
    return real_->build_attributed_anchor_windows(p, std::move(c), db);
  }
  void write_anchor_aux_tables(std::string_view out, const AnchorWindows& w) override {
    real_->write_anchor_aux_tables(out, w);
  }
  AnchorCostBreakdownRowList build_anchor_cost_breakdown(const NativeIr& p, const AnchorWindows& w) override {
    return real_->build_anchor_cost_breakdown(p, w);
  }
  void write_anchor_cost_breakdown_table(std::string_view out, const AnchorCostBreakdownRowList& r) override {
    real_->write_anchor_cost_breakdown_table(out, r);
  }
  void import_scheduler_context(std::string_view out, const std::vector<std::string>& paths) override {
    real_->import_scheduler_context(out, paths);
  }
  std::map<std::string, std::string> load_step_partition_maps(std::string_view out) override {
    return real_->load_step_partition_maps(out);
  }
  const std::vector<DeviceStructureResult>& recover_device_structures(const NativeIr& p,
                                                                      const AnalysisOptions& o) override {
    return real_->recover_device_structures(p, o);
  }
  NativeReportTree build_native_report_tree(const DeviceTreeRequest& r) override {
    return real_->build_native_report_tree(r);
  }
  VizNodeAnchorRows take_viz_node_anchor_rows(const DeviceTreeRequest& r, NativeReportTree& tree) override {
    return real_->take_viz_node_anchor_rows(r, tree);
  }
  AnchorTree build_anchor_tree(const DeviceTreeRequest& r) override { return real_->build_anchor_tree(r); }
  void add_device_positions(const DeviceTreeRequest&) override {}
  void write_loop_viz_node_tables(std::string_view out, const LoopVizNodeRows& r) override {
    real_->write_loop_viz_node_tables(out, r);
  }
  void write_viz_node_anchor_tables(std::string_view out, const VizNodeAnchorRows& r) override {
    real_->write_viz_node_anchor_tables(out, r);
  }
  void write_collectives(std::string_view, const CollectiveStageInput&) override {}
  void write_semantic_tree_table(std::string_view, const std::vector<SemanticTreeRow>&) override {}
  void write_semantic_node_tables(std::string_view, const SemanticNodeRows&) override {}
  void write_position_tables(std::string_view) override {}
  void create_structural_views(std::string_view out, bool timings, DiagnosticsSink& diagnostics) override {
    quillmoth::create_structural_views(out, timings, diagnostics, testing::available_view_creators());
  }
  void materialize_evidence_roles(std::string_view, const NativeIr&, EvidenceRoleConfig, std::uint32_t,
                                  const AnchorWindows*, bool, DiagnosticsSink&) override {}
  void write_structural_order(std::string_view out, const NativeIr& p, bool host_launch_order) override {
    real_->write_structural_order(out, p, host_launch_order);
  }

 private:
  std::unique_ptr<SidecarStages> real_ = profile_sidecar_stages();
};

// Every row of every table, table by table in name order.
std::vector<std::string> dump_tables(const std::string& path) {
  std::vector<std::string> dump;
  for (const std::string& table :
       query_rows(path, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")) {
    dump.push_back("# " + table);
    for (const std::string& row : query_rows(path, "SELECT * FROM \"" + table + "\" ORDER BY rowid")) dump.push_back(row);
  }
  return dump;
}

// The run's options for the Gaussian elimination sample.
AnalysisOptions gaussian_options() {
  AnalysisOptions options;
  options.rules = testing::run_rule_set();
  options.source_kind = "cuda_nsys_sqlite";
  options.source_path = "gaussian-elimination.sqlite";
  return options;
}

// The Gaussian elimination through every stage that exists: its metadata,
// its tree over the anchors the anchor writer stored, and a rerun into the
// same file that changes nothing.
TEST(CompatibilitySidecarSamples, GaussianEliminationWritesTheSameDatabaseTwice) {
  const TempDir dir;
  testing::AbsentSamples absent;
  std::optional<NativeIr> profile = testing::anchored_sample(dir, "nsys/gaussian-elimination.sqlite", absent);
  if (!profile) GTEST_SKIP() << "absent from ../shared/samples:" << absent.names();
  const AnalysisOptions options = gaussian_options();
  const std::string path = dir.file("c.db");
  AvailableStages stages;
  materialize_compatibility_sidecar(path, *profile, options, stages);
  EXPECT_EQ(query_rows(path, "SELECT COUNT(*) FROM quillmoth_metadata"), std::vector<std::string>{"49"});
  EXPECT_EQ(query_rows(path, "SELECT value FROM quillmoth_metadata WHERE key = 'trace_event_count'"),
            std::vector<std::string>{"32779"});
  EXPECT_EQ(query_rows(path, "SELECT local_node_id, kind, repeat_count, loop_depth FROM quillmoth_v_tree_node "
                             "ORDER BY display_order"),
            (std::vector<std::string>{"N001|seq|NULL|0", "N002|repeat|4095|1", "N003|atom|NULL|1",
                                      "N004|atom|NULL|1"}));
  EXPECT_EQ(query_rows(path, "SELECT anchor_count FROM quillmoth_tree_node_occurrence WHERE local_node_id = 'N002'"),
            std::vector<std::string>{"8190"});
  EXPECT_EQ(query_rows(path, "SELECT COUNT(*) FROM quillmoth_v_runtime_call_family"),
            std::vector<std::string>{"16393"});
  const std::vector<std::string> first = dump_tables(path);
  AvailableStages again;
  materialize_compatibility_sidecar(path, *profile, options, again);
  EXPECT_TRUE(dump_tables(path) == first) << "a rerun changed the database";
}

// Every sample goes through the structural views phase; each bubble is
// one placement of its right anchor, and its position sums it.
TEST(CompatibilitySidecarSamples, StructuralViewsPassOnEverySample) {
  const char* samples[] = {"nsys/nsight-2025.5.2-graph-trace.sqlite", "ascend/level0_rank0_ascend_pytorch_profiler_0.db",
                           "ascend/level0_rank1_ascend_pytorch_profiler_1.db",
                           "ascend/level1_rank0_ascend_pytorch_profiler_0.db"};
  testing::AbsentSamples absent;
  for (const char* sample : samples) {
    SCOPED_TRACE(sample);
    const TempDir dir;
    std::optional<NativeIr> profile = testing::anchored_sample(dir, sample, absent);
    if (!profile) continue;
    AnalysisOptions options;
    options.rules = testing::run_rule_set();
    options.source_path = sample;
    const std::string path = dir.file("c.db");
    AvailableStages stages;
    materialize_compatibility_sidecar(path, *profile, options, stages);
    EXPECT_EQ(query_rows(path, "SELECT COUNT(*) FROM quillmoth_v_runtime_call_family"),
              query_rows(path, "SELECT COUNT(*) FROM quillmoth_runtime_call"));
    EXPECT_EQ(query_rows(path, "SELECT COUNT(*) FROM quillmoth_structure_bubble_occurrence"),
              query_rows(path, "SELECT COALESCE(SUM(bubble_occurrence_count), 0) FROM quillmoth_structure_bubble_position"));
  }
  QUILLMOTH_SKIP_IF_SAMPLES_ABSENT(absent);
}

// The Gaussian elimination's anchors under the default symbol rules, then
// placed on its tree by the symbol views: its two kernels each make one
// variant at their place in the repeat.
TEST(CompatibilitySidecarSamples, GaussianEliminationSymbolsAndTheirVariantCost) {
  const TempDir dir;
  testing::AbsentSamples absent;
  std::optional<NativeIr> profile = testing::anchored_sample(dir, "nsys/gaussian-elimination.sqlite", absent);
  if (!profile) GTEST_SKIP() << "absent from ../shared/samples:" << absent.names();
  const AnalysisOptions options = gaussian_options();
  const std::string path = dir.file("c.db");
  AvailableStages stages;
  materialize_compatibility_sidecar(path, *profile, options, stages);
  write_symbol_normalization_tables(path, build_anchor_symbol_normalizations(*profile, 0));
  EXPECT_EQ(query_rows(path, "SELECT structural_symbol, count(*) FROM quillmoth_anchor_symbol_normalization "
                             "GROUP BY 1 ORDER BY 1"),
            (std::vector<std::string>{"Fan1|4095", "Fan2|4095"}));
  {
    const OutputConnection db = open_compatibility_sidecar(path);
    create_symbol_normalization_views(db.handle());
  }
  EXPECT_EQ(query_rows(path, "SELECT local_node_id, anchor_order, structural_symbol, outcome, occurrence_count "
                             "FROM quillmoth_v_symbol_variant_cost ORDER BY local_node_id"),
            (std::vector<std::string>{"N003|1|Fan1|identity|4095", "N004|1|Fan2|identity|4095"}));
}

}  // namespace
}  // namespace quillmoth
