#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "anchors/anchor_test_support.hpp"
#include "pipeline/compatibility_sidecar.hpp"
#include "schema/schema_test_support.hpp"
#include "support/fixtures.hpp"
#include "support/sample_profiles.hpp"

namespace quillmoth {
namespace {

using testing::query_rows;
using testing::TempDir;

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

// The Gaussian elimination through every stage: its metadata, its tree over
// the anchors the anchor writer stored, and a rerun into the same file that
// changes nothing in any table.
TEST(CompatibilitySidecarSamples, GaussianEliminationWritesTheSameDatabaseTwice) {
  const TempDir dir;
  testing::AbsentSamples absent;
  std::optional<NativeIr> profile = testing::anchored_sample(dir, "nsys/gaussian-elimination.sqlite", absent);
  if (!profile) GTEST_SKIP() << "absent from ../shared/samples:" << absent.names();
  const AnalysisOptions options = gaussian_options();
  const std::string path = dir.file("c.db");
  materialize_compatibility_sidecar(path, *profile, options);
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
  // The stages after the tree: symbols, the semantic tree, the Positions and
  // the evidence roles, each with its rows.
  EXPECT_EQ(query_rows(path, "SELECT (SELECT COUNT(*) FROM quillmoth_anchor_symbol_normalization), "
                             "(SELECT COUNT(*) FROM quillmoth_semantic_node), "
                             "(SELECT COUNT(*) FROM quillmoth_position_occurrence), "
                             "(SELECT COUNT(*) FROM quillmoth_position_member), "
                             "(SELECT COUNT(*) FROM quillmoth_evidence_role_decision)"),
            std::vector<std::string>{"8190|4|8192|16381|32779"});
  const std::vector<std::string> first = dump_tables(path);
  materialize_compatibility_sidecar(path, *profile, options);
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
    materialize_compatibility_sidecar(path, *profile, options);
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
  materialize_compatibility_sidecar(path, *profile, options);
  EXPECT_EQ(query_rows(path, "SELECT structural_symbol, count(*) FROM quillmoth_anchor_symbol_normalization "
                             "GROUP BY 1 ORDER BY 1"),
            (std::vector<std::string>{"Fan1|4095", "Fan2|4095"}));
  EXPECT_EQ(query_rows(path, "SELECT local_node_id, anchor_order, structural_symbol, outcome, occurrence_count "
                             "FROM quillmoth_v_symbol_variant_cost ORDER BY local_node_id"),
            (std::vector<std::string>{"N003|1|Fan1|identity|4095", "N004|1|Fan2|identity|4095"}));
}

}  // namespace
}  // namespace quillmoth
