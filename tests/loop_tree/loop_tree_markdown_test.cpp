#include "loop_tree/loop_tree_markdown.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace quillmoth {
namespace {

// The expanded root walks the edges of the selected db index only, at
// 2147483648 and 4294967295 as at 0: an edge of a neighbouring db index
// between the same node ids moves no node.
TEST(ExpandedTreeRows, FollowTheEdgesOfTheSelectedDbIndexOnly) {
  const std::string view = "native_report_tree";
  for (const std::uint32_t db_idx : {0u, 2147483648u, 4294967295u}) {
    LoopTreeRows rows;
    for (const char* id : {"n1", "n2", "n3"}) {
      VizNodeRow& node = rows.nodes.emplace_back();
      node.node_id = id;
      node.local_node_id = id;
      node.db_idx = db_idx;
      node.view_name = view;
    }
    rows.edges.push_back({"n1", "n2", db_idx, 0, view, 1});
    rows.edges.push_back({"n1", "n3", db_idx, 0, view, 2});
    rows.edges.push_back({"n2", "n3", db_idx ^ 1u, 0, view, 1});
    std::vector<const VizNodeRow*> selected;
    for (const VizNodeRow& node : rows.nodes) selected.push_back(&node);

    std::vector<std::string> walked;
    for (const ExpandedTreeRow& row : build_expanded_tree_rows(rows, selected, db_idx, false, 0)) {
      walked.push_back(row.node->node_id + ":" + std::to_string(row.depth));
    }
    EXPECT_EQ(walked, (std::vector<std::string>{"n1:0", "n2:1", "n3:1"})) << db_idx;
  }
}

}  // namespace
}  // namespace quillmoth
