#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "replay/replay_test_profile.hpp"
#include "schema/schema_test_support.hpp"
#include "support/fixtures.hpp"
#include "tools/dump_graph_stage.hpp"

namespace quillmoth {
namespace {

std::vector<std::string> graph_table_counts(const std::string& path) {
  return testing::query_rows(path,
                             "SELECT (SELECT count(*) FROM quillmoth_cuda_graph_replay), "
                             "(SELECT count(*) FROM quillmoth_cuda_graph_envelope), "
                             "(SELECT count(*) FROM quillmoth_aclgraph_reconstruction_region), "
                             "(SELECT count(*) FROM quillmoth_graph_launch), "
                             "(SELECT count(*) FROM quillmoth_graph_body_member)");
}

// A rejected profile ends the stage with the builder's message before either
// family is touched.
TEST(GraphStage, ARejectedProfileLeavesTheGraphTablesAsTheyWere) {
  testing::ReplayProfile p;
  const ReplayUnitId unit = p.unit();
  p.launch(unit, 0, testing::ReplayProfile::two_members());
  testing::TempDir dir;
  const std::string out = dir.file("out.db");
  tools::write_graph_stage_tables(out, p.profile, "ascend_sqlite_hot_path");
  ASSERT_EQ(graph_table_counts(out), std::vector<std::string>{"1|2|0|1|2"});

  p.launch(unit, 1, {{.start = 310, .end = 390}});
  p.profile.graph_launch_bodies.append({.graph_launch_occurrence_id = GraphLaunchOccurrenceId{1},
                                        .replay_body_template_id = ReplayBodyTemplateId{0}});
  EXPECT_EQ(testing::message_of([&] { tools::write_graph_stage_tables(out, p.profile, "ascend_sqlite_hot_path"); }),
            "exact graph SQL: exact launch occurrence has multiple bodies");
  EXPECT_EQ(graph_table_counts(out), std::vector<std::string>{"1|2|0|1|2"});
}

}  // namespace
}  // namespace quillmoth
