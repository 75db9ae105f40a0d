/*
 * Pins down which columns of several table schemas may hold NULL, the names and nullability at a
 * few fixed column positions, and the support status derived from counts of supported and rejected
 * domains.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "schema/sidecar_connection.hpp"
#include "schema/sidecar_transaction.hpp"
#include "schema/table_schemas.hpp"
#include "support/fixtures.hpp"

namespace quillmoth {
namespace {

using testing::message_of;
using testing::TempDir;

// Returns the nullable column names in schema order, so each case checks order as well as
// membership.
std::vector<std::string> nullable_columns(const TableSchema& schema) {
  std::vector<std::string> names;
  for (const ColumnSchema& column : schema.columns) {
    if (column.nullable) names.push_back(column.name);
  }
  return names;
}

TEST(TableFamilies, NullableColumnsAreExactlyTheDeclaredOnes) {
  struct Case {
    const TableSchema& schema;
    std::vector<std::string> nullable;
  };
  const std::vector<Case> cases = {
      {replay_cost_unit_table_schema(), {}},
      {replay_cost_launch_table_schema(), {}},
      {replay_cost_member_table_schema(), {}},
      {replay_cost_issue_table_schema(), {"launch_id"}},
      {anchor_cost_breakdown_table_schema(), {}},
      {event_reconciliation_rule_table_schema(), {}},
      {position_occurrence_table_schema(), {"parent_occurrence_id"}},
      {position_member_table_schema(),
       {"child_position_id", "child_occurrence_id", "terminal_token_ordinal", "terminal_anchor_id"}},
      {execution_tree_edge_role_table_schema(), {}},
      {aux_link_table_schema(), {"reason", "aux_kind", "aux_dur_us", "raw_json"}},
      {replay_body_pattern_issue_table_schema(), {"domain_id", "device_id"}},
      {event_reconciliation_decision_table_schema(),
       {"canonical_event_id", "envelope_event_id", "canonical_anchor_id", "canonical_start_ns", "canonical_end_ns",
        "contained_fraction"}},
  };
  // An empty expected list means every column of that schema is NOT NULL.
  for (const Case& c : cases) EXPECT_EQ(nullable_columns(c.schema), c.nullable) << c.schema.name;

  // The graph provider is optional on replay rows only.
  EXPECT_TRUE(cuda_graph_replay_table_schema().columns[3].nullable);
  EXPECT_FALSE(graph_launch_table_schema().columns[3].nullable);
  // A launch lists the body template before the body, a body member after it.
  EXPECT_EQ(graph_launch_table_schema().columns[9].name, "replay_body_template_id");
  EXPECT_EQ(graph_body_member_table_schema().columns[9].name, "body_id");
}

TEST(ReplayBodyPatternRun, SupportStatusCountsDomains) {
  struct Case {
    std::uint64_t supported;
    std::uint64_t rejected;
    const char* status;
  };
  // No supported domain gives "unsupported" whatever the rejected count. Supported with none
  // rejected gives "supported", and both nonzero give "partial".
  const std::vector<Case> cases = {
      {0, 0, "unsupported"},  // a run without any domain supports nothing
      {0, 3, "unsupported"},
      {2, 0, "supported"},
      {2, 1, "partial"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(replay_body_pattern_run_support_status(c.supported, c.rejected), c.status)
        << c.supported << " supported, " << c.rejected << " rejected";
  }
}

}  // namespace
}  // namespace quillmoth
