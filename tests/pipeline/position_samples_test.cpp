/*
 * Checks the Position tables and their views for a recorded Gaussian elimination profile, skipping
 * when the sample file is absent. The profile is anchored, its per-device structures are
 * recovered, and each device gets an anchor tree and a Position model. These are appended into one
 * tree set and one model, and all are written into a single sidecar. The queries then check row
 * counts, the edge roles, the readable repeat line and the edge view against numbers derived from
 * 4095 rounds of two kernels.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "anchors/anchor_windows.hpp"
#include "loop_tree/anchor_tree.hpp"
#include "loop_tree/device_structures.hpp"
#include "pipeline/position_model.hpp"
#include "pipeline/position_tables.hpp"
#include "pipeline/semantic_tree_tables.hpp"
#include "schema/schema_test_support.hpp"
#include "support/fixtures.hpp"
#include "support/sample_profiles.hpp"

namespace quillmoth {
namespace {

using testing::query_rows;

// The Gaussian elimination's tree is one sequence over a repeat of 4095
// rounds of Fan1 then Fan2: 8190 atoms under 4095 + 2 structural nodes. Its
// semantic and Position tables are written as the pipeline writes them.
TEST(PositionSamples, GaussianEliminationPositions) {
  const testing::TempDir dir;
  testing::AbsentSamples absent;
  std::optional<NativeIr> profile = testing::anchored_sample(dir, "nsys/gaussian-elimination.sqlite", absent);
  if (!profile) GTEST_SKIP() << "samples absent:" << absent.names();
  AnalysisOptions options;
  options.rules = testing::run_rule_set();
  const std::vector<DeviceStructureResult> devices = recover_device_structures(*profile, options);
  const AuxLinkIndex aux_links = index_aux_links_by_anchor(build_attributed_anchor_windows(*profile, options.rules, 0));
  // Device suffixes are added only when more than one device was recovered, so a single-device run
  // keeps the plain tree id that the views' expected rows use.
  const bool device_qualified = devices.size() > 1;
  AnchorTree trees;
  PositionModel positions;
  for (const DeviceStructureResult& device : devices) {
    std::string tree_id = "native-report-tree";
    if (device_qualified) tree_id += "-d" + std::to_string(device.device_id);
    AnchorTree tree =
        build_anchor_tree(device.graph, device.tokens, aux_links, 0, tree_id, "anchor_tree", device_qualified);
    append_rows(trees.trees, tree.trees);
    append_rows(trees.nodes, tree.nodes);
    append_rows(trees.edges, tree.edges);
    // Appending every device's model means one write covers all devices; writing per device would
    // replace the rows of the device written before.
    positions.append(build_position_model(device.graph, device.tokens, 0, tree_id, "anchor_tree", device_qualified));
  }
  const std::string path = dir.file("gaussian.db");
  // The semantic tables go in before the Position tables, so the views the Position writer builds
  // have nodes to join.
  write_semantic_tree_table(path, trees.trees);
  write_semantic_node_tables(path, collect_semantic_tree_rows(trees));
  write_position_sidecar_tables(path, positions);

  // Occurrences are 8190 atoms plus the sequence and repeat, giving 8192. Edges are 8190
  // repeat-to-atom plus one sequence-to-repeat, giving 8191. Members are those 8191 child edges
  // plus one terminal token per atom: 8191 + 8190 = 16381.
  EXPECT_EQ(query_rows(path, "SELECT (SELECT count(*) FROM quillmoth_position_occurrence), (SELECT count(*) FROM "
                             "quillmoth_position_member), (SELECT count(*) FROM quillmoth_execution_tree_edge)"),
            std::vector<std::string>{"8192|16381|8191"});
  // The three roles are sequence to repeat (1 edge) and repeat to Fan1 and repeat to Fan2 (4095
  // each). Each is filled the same number of times in every parent, so all are uniform.
  EXPECT_EQ(query_rows(path, "SELECT concrete_edge_count, population_support FROM quillmoth_v_tree_edge_role "
                             "ORDER BY 1"),
            (std::vector<std::string>{"1|uniform", "4095|uniform", "4095|uniform"}));
  // The readable line carries the repeat count and the total anchors below it, 2 × 4095 = 8190.
  EXPECT_EQ(query_rows(path, "SELECT count(*) FROM quillmoth_v_semantic_tree_readable "
                             "WHERE line LIKE '%N002 Repeat x4095 | Rep x4095 | anchors=8190%'"),
            std::vector<std::string>{"1"});
  EXPECT_EQ(query_rows(path, "SELECT count(*) FROM quillmoth_v_tree_edge"), std::vector<std::string>{"8191"});
}

}  // namespace
}  // namespace quillmoth
